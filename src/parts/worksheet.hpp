// The worksheet part of an Arrow sheet: frame, sheet-level elements and the rows.
#pragma once

#include <cstdint>
#include <span>

#include "arrow/batch.hpp"
#include "model/style_registry.hpp"
#include "base/error.hpp"
#include "model/sheet_options.hpp"
#include "base/buffer.hpp"
#include "parts/shared_strings.hpp"
#include "parts/sheet_rows.hpp"

namespace vemra {

struct WorksheetInput {
  const arrow::BatchList& batches;
  const SheetOptions& options;
  const SheetStyleMaps& styles;
  const SharedStringTable* shared_strings;  // null when the workbook shares no string
  std::span<const uint8_t> shared_columns;  // the sheet's shared-string column flags, or empty
};

// The complete part, as consecutive buffers (one, unless the rows rendered in parallel chunks).
// Reads the thread count of the pool it runs on to decide whether rows render in parallel.
Result<TextSegments> write_worksheet(const WorksheetInput& input);

// The part of a sheet without record batches or columns.
ByteBuffer write_empty_worksheet();

// The buffer reserved before writing, from the column types and the first batch's string lengths.
size_t estimate_worksheet_size(const arrow::BatchList& batches);

}  // namespace vemra
