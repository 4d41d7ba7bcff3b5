// The worksheet part of an Arrow sheet: frame, sheet-level elements and the rows.
#pragma once

#include <cstdint>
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
  int workers;  // threads of the pool the rows may render on; 2 or more renders large sheets in chunks
  const Cancellation* cancel = nullptr;  // asked between blocks of rows
};

// The complete part, as consecutive buffers (one, unless the rows rendered in parallel chunks), and
// the cells whose text was cut to the cell limit.
struct WorksheetText {
  TextSegments segments;
  TextCuts cuts;
};

// The options were validated by the pipeline; only cells whose values have no form can fail.
Result<WorksheetText> write_worksheet(const WorksheetInput& input);

// The zones of the timestamp columns of a schema, one per column, or empty when every timestamp
// column is naive or in UTC. The error names the column and the zone the database does not know.
Result<MiVector<ColumnZone>> column_zones(const arrow::Schema& schema);

// The part of a sheet without record batches or columns.
ByteBuffer write_empty_worksheet();

// The buffer reserved before writing, from the column types and the first batch's string lengths.
size_t estimate_worksheet_size(const arrow::BatchList& batches);

}  // namespace vemra
