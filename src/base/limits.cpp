/*
 * Checks a sheet's row and column counts against the spreadsheet limits and returns either success
 * or a Validation error that names both the count and the limit.
 */
#include "base/limits.hpp"

#include <string>

namespace vemra {

Result<void> check_sheet_size(uint64_t rows, uint64_t columns) {
  // The comparison is strict, so exactly 1048576 rows passes and 1048577 fails.
  if (rows > MAX_SHEET_ROWS) {
    return WriterError::validation("Sheet has " + std::to_string(rows) +
                                   " rows (incl. header) which exceeds Excel's maximum of " +
                                   std::to_string(MAX_SHEET_ROWS) + " rows");
  }
  if (columns > MAX_SHEET_COLUMNS) {
    return WriterError::validation("Sheet has " + std::to_string(columns) +
                                   " columns which exceeds Excel's maximum of " + std::to_string(MAX_SHEET_COLUMNS) +
                                   " columns");
  }
  return {};
}

}  // namespace vemra
