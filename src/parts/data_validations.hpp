// The dataValidations element of a worksheet.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/buffer.hpp"
#include "model/option_specs.hpp"

namespace vemra {

// Appends the dataValidations element with one dataValidation per entry, in list order; appends
// nothing for no entry.
void write_data_validations(ByteBuffer& out, std::span<const ValidationSpec> validations);

// Excel keeps a list rule in one quoted formula whose text, items joined by commas with their
// double quotes doubled, holds at most this many characters (UTF-16 code units).
inline constexpr size_t MAX_LIST_FORMULA_CHARS = 255;

// Why Excel cannot keep these items as a list: an item holding a comma (Excel splits items at
// commas) or a formula longer than MAX_LIST_FORMULA_CHARS. Nothing when it can.
std::optional<std::string> list_rule_fault(const ListRule& rule);

}  // namespace vemra
