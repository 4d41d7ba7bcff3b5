// The one-sheet workbook: validation, style and string prepasses, parts, archive.
#pragma once

#include <string_view>

#include "arrow/batch.hpp"
#include "base/error.hpp"
#include "model/sheet_options.hpp"
#include "base/buffer.hpp"

namespace vemra {

// The file target and the in-memory target store the same members in different orders.
enum class Delivery { File, Memory };

struct SingleSheetJob {
  const arrow::BatchList& batches;  // at least one batch, all with the first batch's schema
  std::string_view sheet_name;
  const SheetOptions& options;
};

// The complete archive. Runs without the interpreter lock.
Result<ByteBuffer> build_single_sheet_workbook(const SingleSheetJob& job, Delivery delivery);

}  // namespace vemra
