// Several sheets in one workbook: one style registry and one shared-string table for all of
// them, worksheets generated and compressed in parallel on a pool of the requested size.
#pragma once

#include <span>
#include <string_view>

#include "arrow/batch.hpp"
#include "base/error.hpp"
#include "model/sheet_options.hpp"
#include "workbook/single_sheet.hpp"
#include "base/buffer.hpp"

namespace vemra {

struct SheetJob {
  std::string_view name;
  const arrow::BatchList& batches;
  const SheetOptions& options;
  size_t position;  // from 0, in list order
};

struct MultiSheetRequest {
  std::span<const SheetJob> sheets;
  unsigned num_threads;
  // The file target keeps each sheet's parts next to its worksheet; the in-memory target puts all
  // worksheets first.
  Delivery delivery;
  // Time the stages and print the report to standard error.
  bool profile;
};

// The complete archive. Runs without the interpreter lock.
Result<ByteBuffer> build_multi_sheet_workbook(const MultiSheetRequest& request);

}  // namespace vemra
