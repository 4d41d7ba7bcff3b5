// Everything between <sheetData> and </sheetData>: header content rows, the header row, the data
// rows and the header rows that tables starting inside the data insert. Large sheets render their
// data rows in parallel chunks whose concatenation equals the sequential output.
#pragma once

#include <cstdint>
#include <memory>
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

// The header cells of a table whose first row is the sheet's header row, or lies below it (where
// the table gets a header row of its own inserted into the data): the table's column names, one per
// column from start_col on, also past the data's columns.
struct TableHeader {
  uint64_t row;
  uint64_t start_col;
  MiVector<MiString> names;
};

// The rows below the header row where tables start, each once, ascending: those a data row would
// take, where a header row is inserted and the data moves down one row, and those below the data,
// where the header row stands on its own.
struct TableHeaderRows {
  MiVector<uint64_t> inserted;
  MiVector<uint64_t> below_data;
};
TableHeaderRows table_header_rows(const SheetOptions& options, uint64_t data_rows);

struct TableHeaders {
  MiVector<TableHeader> tables;
  TableHeaderRows rows;

  // The column name a table's header puts in the cell at row and col, or null.
  const MiString* name_at(uint64_t row, uint64_t col) const;
};

// The header cells of the sheet's tables, named as their table parts name their columns.
TableHeaders table_headers(const SheetOptions& options, const arrow::BatchList& batches);

struct SheetRowsInput {
  const arrow::BatchList& batches;
  const SheetOptions& options;
  const SheetStyleMaps& styles;
  const SharedStringTable* shared_strings;  // null when the workbook shares no string
  std::span<const uint8_t> shared_columns;  // one flag per column, or empty
  // The shared cells' indices in the table, per batch and column (see SheetStrings), or empty.
  std::span<const MiVector<uint32_t>> shared_indices;
  const TableHeaders& table_headers;
  // One per column, or empty when no timestamp column has a zone other than UTC.
  std::span<const ColumnZone> zones;
  const Cancellation* cancel = nullptr;  // asked every CANCEL_CHECK_ROWS data rows
};

// Data rows between two checks for an early stop.
inline constexpr uint64_t CANCEL_CHECK_ROWS = 2048;

// Cells that formulas, hyperlinks and cell styles put where no header or data cell is written: in
// rows below or above the data, and in columns right of it. By row, then column, ascending.
using OptionCells = MiVector<CellKey>;
OptionCells option_cells_outside_data(const SheetRowsInput& input);

struct RowRenderer;

// The rows of one sheet, written in three runs: the rows above the data, the data rows (in ranges
// that may be written concurrently and concatenate to the whole), and the rows below the data.
class SheetRows {
 public:
  explicit SheetRows(const SheetRowsInput& input);
  ~SheetRows();
  SheetRows(const SheetRows&) = delete;
  SheetRows& operator=(const SheetRows&) = delete;

  // Header content rows and the header row, with the rows of option cells among them.
  void write_rows_above(ByteBuffer& out, CellNotes& cell_notes) const;
  uint64_t data_rows() const;
  // Whether the data rows may be written in ranges: not when a table inserts a header row among them.
  bool splittable() const;
  // Data rows [begin, end) of the concatenated batches; all of them, with the tables' header rows,
  // when the rows are not splittable. What the cells changed in the data is noted in `cell_notes`.
  Result<void> write_data_rows(ByteBuffer& out, uint64_t begin, uint64_t end, CellNotes& cell_notes) const;
  // Rows below the data that hold option cells only.
  void write_rows_below(ByteBuffer& out, CellNotes& cell_notes) const;

 private:
  std::unique_ptr<RowRenderer> rows_;
};

}  // namespace vemra
