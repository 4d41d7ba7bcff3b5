// Everything between <sheetData> and </sheetData>: header content rows, the header row, the data
// rows and the header rows that tables starting inside the data insert. Large sheets render their
// data rows in parallel chunks whose concatenation equals the sequential output.
#pragma once

#include <cstdint>
#include <span>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/xml_text.hpp"
#include "model/sheet_options.hpp"
#include "model/style_registry.hpp"
#include "parts/shared_strings.hpp"
#include "parts/time_zones.hpp"

namespace vemra {

// A table whose first row lies below the header row gets a header row of its own inside the data.
struct TableHeaderRow {
  uint64_t row;
  uint64_t start_col;
  uint64_t end_col;
};

// Below this many data rows a sheet renders on one thread.
inline constexpr uint64_t PARALLEL_ROWS_THRESHOLD = 50000;

struct SheetRowsInput {
  const arrow::BatchList& batches;
  const SheetOptions& options;
  const SheetStyleMaps& styles;
  const SharedStringTable* shared_strings;  // null when the workbook shares no string
  std::span<const uint8_t> shared_columns;  // one flag per column, or empty
  std::span<const TableHeaderRow> table_headers;
  // One per column, or empty when no timestamp column has a zone other than UTC.
  std::span<const ColumnZone> zones;
  // Expected size of the whole part, to size the buffers of parallel chunks.
  size_t size_estimate = 0;
  const Cancellation* cancel = nullptr;  // asked every CANCEL_CHECK_ROWS data rows
};

// Data rows between two checks for an early stop.
inline constexpr uint64_t CANCEL_CHECK_ROWS = 2048;

// A part's text as consecutive buffers: rows rendered in parallel chunks are kept in the buffers
// they were rendered into, never copied together.
using TextSegments = MiVector<ByteBuffer>;

// Data rows render in parallel chunks when the pool has at least two threads, no table inserts a
// header row, and the sheet has at least PARALLEL_ROWS_THRESHOLD data rows.
inline bool rows_render_in_parallel(uint64_t data_rows, bool table_headers, int workers) {
  return workers >= 2 && !table_headers && data_rows >= PARALLEL_ROWS_THRESHOLD;
}

// Cells that formulas, hyperlinks and cell styles put where no header or data cell is written: in
// rows below or above the data, and in columns right of it. By row, then column, ascending.
using OptionCells = MiVector<CellKey>;
OptionCells option_cells_outside_data(const SheetRowsInput& input);

// Appends the rows to the last buffer of `out`; parallel chunks are appended as buffers of their
// own, followed by a new buffer for whatever comes after the rows. `workers` is the thread count of
// the pool the call runs on. Cells whose text was cut to the cell limit are counted in `cuts`.
Result<void> write_sheet_rows(TextSegments& out, const SheetRowsInput& input, int workers, TextCuts& cuts);

}  // namespace vemra
