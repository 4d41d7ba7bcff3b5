// The rules a sheet name must follow before Excel accepts it.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/memory.hpp"

namespace vemra {

inline constexpr size_t MAX_SHEET_NAME_CHARS = 31;

// Not empty, at most 31 code points, none of []':*?/\ and not "History" in any letter case.
Result<void> validate_sheet_name(std::string_view name);

// Names in sheet order must differ after full Unicode lower-casing; the error names the first later
// name that repeats an earlier one.
Result<void> check_unique_sheet_names(std::span<const std::string_view> names);
Result<void> check_unique_sheet_names(std::span<const MiString> names);

}  // namespace vemra
