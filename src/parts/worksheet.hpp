// The worksheet part of an Arrow sheet: frame, sheet-level elements and the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/error.hpp"
#include "model/sheet_options.hpp"
#include "model/style_registry.hpp"
#include "parts/shared_strings.hpp"
#include "parts/sheet_rows.hpp"

namespace vemra {

struct WorksheetInput {
  const arrow::BatchList& batches;
  const SheetOptions& options;
  const SheetStyleMaps& styles;
  const SharedStringTable* shared_strings;  // null when the workbook shares no string
  std::span<const uint8_t> shared_columns;  // the sheet's shared-string column flags, or empty
  // The shared cells' indices in the table, per batch and column (see SheetStrings), or empty.
  std::span<const MiVector<uint32_t>> shared_indices;
  const Cancellation* cancel = nullptr;  // asked between blocks of rows
};

// The part in chunks: the frame and the rows above the data; ranges of data rows; the rows below
// the data and the rest of the part. Chunks may render concurrently, on any threads; their
// concatenation in order is the part, however many there are. The input must outlive the renderer.
// The options were validated by the pipeline; only cells whose values have no form can fail.
class WorksheetRenderer {
 public:
  static Result<WorksheetRenderer> make(const WorksheetInput& input);
  WorksheetRenderer(WorksheetRenderer&&) noexcept;
  WorksheetRenderer& operator=(WorksheetRenderer&&) noexcept;
  ~WorksheetRenderer();

  size_t chunks() const;
  // Appends chunk k to `out`; what its cells changed in the data is noted in `cell_notes`.
  Result<void> render(size_t k, ByteBuffer& out, CellNotes& cell_notes) const;
  // About the size of the whole part, and of chunk k, in bytes.
  size_t size_estimate() const;
  size_t chunk_reserve(size_t k) const;

 private:
  WorksheetRenderer();
  struct State;
  std::unique_ptr<State> state_;
};

// The complete part in one buffer, and the cells whose text was cut to the cell limit.
struct WorksheetText {
  ByteBuffer xml;
  CellNotes cell_notes;
};
Result<WorksheetText> write_worksheet(const WorksheetInput& input);

// The zones of the timestamp columns of a schema, one per column, or empty when every timestamp
// column is naive or in UTC. The error names the column and the zone the database does not know.
Result<MiVector<ColumnZone>> column_zones(const arrow::Schema& schema);

// The part of a sheet without record batches or columns.
ByteBuffer write_empty_worksheet();

// The buffer reserved before writing, from the column types and the first batch's string lengths.
size_t estimate_worksheet_size(const arrow::BatchList& batches);

}  // namespace vemra
