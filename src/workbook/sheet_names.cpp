/*
 * Checks sheet names one at a time, then as a list. A single name is tested in a fixed order:
 * empty, over 31 code points, forbidden or control characters, and the reserved word. The first
 * failure returns a validation error that quotes the name. Uniqueness is tested separately, on the
 * Unicode lower-cased names in sheet order.
 */
#include "workbook/sheet_names.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <string>

#include "base/hash.hpp"
#include "base/unicode.hpp"

namespace vemra {

namespace {

// Folds only ASCII letters, so "HISTORY" and "hIsToRy" match while names with other characters
// never do.
bool is_reserved_name(std::string_view name) {
  constexpr std::string_view RESERVED = "history";
  if (name.size() != RESERVED.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != RESERVED[i]) return false;
  }
  return true;
}

std::string quoted_message(std::string_view before, std::string_view name, std::string_view after) {
  std::string m;
  m.reserve(before.size() + name.size() + after.size());
  m.append(before).append(name).append(after);
  return m;
}

}  // namespace

Result<void> validate_sheet_name(std::string_view name, SheetNameMessages messages) {
  if (name.empty()) return WriterError::validation("Sheet name cannot be empty");
  // Counts code points, not bytes. Twenty two-byte letters make 40 bytes and pass; 32 letters
  // fail.
  if (unicode::count_code_points(name) > MAX_SHEET_NAME_CHARS) {
    return WriterError::validation(quoted_message(
        "Sheet name '", name, messages == SheetNameMessages::Arrow ? "' exceeds 31 characters" : "' exceeds 31 chars"));
  }
  // Control characters are no XML characters (or are normalised away in attributes): escaping
  // would change the name after it was checked.
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
  // The unsigned cast keeps bytes of 0x80 and above out of the control check, so non-ASCII text is
  // allowed.
  if (name.find_first_of("[]':*?/\\") != std::string_view::npos || std::ranges::any_of(name, control)) {
    return WriterError::validation(quoted_message("Sheet name '", name, "' contains invalid chars"));
  }
  if (is_reserved_name(name)) return WriterError::validation("Sheet name 'History' is reserved by Excel");
  return {};
}

Result<void> check_unique_sheet_names(std::span<const std::string_view> names) {
  // Lowered forms live in `lowered`, reserved up front so the set's views stay valid.
  MiVector<MiString> lowered;
  lowered.reserve(names.size());
  boost::unordered_flat_set<std::string_view, TextHash, TextEqual> seen;
  seen.reserve(names.size());
  for (std::string_view name : names) {
    lowered.push_back(unicode::to_lower(name));
    // The first repeat stops the loop. For ["Data", "DATA"] the error quotes "DATA" as given. An
    // empty list passes.
    if (!seen.insert(std::string_view(lowered.back())).second) {
      return WriterError::validation(
          quoted_message("Duplicate sheet name '", name, "' (names must be unique, case-insensitively)"));
    }
  }
  return {};
}

}  // namespace vemra
