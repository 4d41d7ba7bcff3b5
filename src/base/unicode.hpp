// The few Unicode character facts the writer needs: full lower-casing, the Alphabetic and
// White_Space properties, UTF-8 code point counting and East Asian display width.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/memory.hpp"

namespace vemra::unicode {

// Full Unicode lower-casing of valid UTF-8 text: one-to-many mappings included (U+0130 gives
// "i\u0307"), capital sigma lowered to final sigma at the end of a word. U+00DF stays as it is.
MiString to_lower(std::string_view utf8);

bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);

// Number of code points of valid UTF-8 text.
size_t count_code_points(std::string_view utf8);

// Number of UTF-16 code units of valid UTF-8 text, as spreadsheet applications count characters: a
// four-byte sequence is a surrogate pair.
size_t count_utf16_units(std::string_view utf8);

// The longest prefix of `utf8` within `max_units` UTF-16 code units that ends on a character
// boundary.
std::string_view utf16_prefix(std::string_view utf8, size_t max_units);

// Columns the text takes in a grid of character cells: one per code point, two for East Asian
// wide and fullwidth ones. Never more than the text's byte length (a malformed byte counts one).
size_t display_width(std::string_view utf8);

}  // namespace vemra::unicode
