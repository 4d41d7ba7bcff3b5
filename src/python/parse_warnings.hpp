// What the option parsers leave out, told to the caller as vemra.VemraWarning (a UserWarning).
// Messages are collected while the options are converted and emitted together once the call's
// Python values are no longer borrowed: a warning filter or hook may run any Python code.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::py {

// The notes of one entry dict: why it was dropped, or which of its parts were left out.
struct EntryNotes {
  std::string skipped;               // non-empty when the entry is dropped
  std::vector<std::string> ignored;  // keys or values of a kept entry that were not used

  // For `return notes.skip(...)` in a parser that returns an optional.
  std::nullopt_t skip(std::string why) {
    if (skipped.empty()) skipped = std::move(why);
    return std::nullopt;
  }
  void ignore(std::string why) { ignored.push_back(std::move(why)); }
};

class ParseWarnings {
 public:
  // `prefix` starts every message, e.g. "write_sheets_arrow(): sheet 1: ".
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }
  void add(std::string_view message);
  // One message per note of entry `index` of `option`.
  void add_entry(std::string_view option, size_t index, const EntryNotes& notes);
  bool empty() const { return messages_.empty(); }
  const std::vector<std::string>& messages() const { return messages_; }
  // Emits every message; false (with the exception set) when a filter turned one into an error.
  bool emit();

 private:
  std::string prefix_;
  std::vector<std::string> messages_;
};

// Levenshtein distance, for the "did you mean" hints.
size_t edit_distance(std::string_view a, std::string_view b);

// The valid word closest to `given` when it is close enough to be a likely misspelling.
std::optional<std::string_view> closest_word(std::string_view given, std::span<const std::string_view> valid);

// "'given'; did you mean 'valid'?" or "'given'" when nothing is close.
std::string quoted_with_hint(std::string_view given, std::span<const std::string_view> valid);

// "unknown key 'freeze_row'; did you mean 'freeze_rows'?"
std::string unknown_key(std::string_view key, std::span<const std::string_view> valid);

// A note for every str key of `dict` not in `valid` (and one for each key that is not a str).
void note_unknown_keys(PyObject* dict, std::span<const std::string_view> valid, EntryNotes& notes);

// The text of the pending exception, which is cleared (used when a lenient conversion fails).
std::string take_error_text();

// The type name of a Python object, for "... not int" reasons.
std::string type_name(PyObject* o);

// Warns with category vemra.VemraWarning right away; -1 when a filter raised.
int warn_now(const std::string& message);

}  // namespace vemra::py
