// The largest sheet a spreadsheet application opens.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace vemra {

inline constexpr uint64_t MAX_SHEET_ROWS = 1048576;
inline constexpr uint64_t MAX_SHEET_COLUMNS = 16384;

// Rows count the header row; the row limit is tested first.
Result<void> check_sheet_size(uint64_t rows, uint64_t columns);

}  // namespace vemra
