/*
 * Collects the parsers' warnings and sends them to Python later, and supplies the helpers that
 * phrase them. ParseWarnings::add stores each message with the prefix that is current at that
 * moment, so set_prefix must come before the messages it should start. emit issues the messages in
 * order through warn_now and empties the list only when every one got through. edit_distance and
 * closest_word build the "did you mean" hints that unknown_key and note_unknown_keys add to their
 * notes. take_error_text turns a pending exception into note text and clears it.
 */
#include "python/parse_warnings.hpp"

#include <algorithm>

#include "python/py_ref.hpp"

namespace vemra::py {

void ParseWarnings::add(std::string_view message) {
  // The prefix is copied in now, so a later set_prefix does not change messages already stored.
  std::string text = prefix_;
  text += message;
  messages_.push_back(std::move(text));
}

// `where` reads like "merge_cells[2]"; each ignored reason becomes its own message and the skip
// reason comes last, so one entry can yield several messages.
void ParseWarnings::add_entry(std::string_view option, size_t index, const EntryNotes& notes) {
  std::string where(option);
  where += '[';
  where += std::to_string(index);
  where += ']';
  for (const std::string& why : notes.ignored) add(where + ": " + why);
  if (!notes.skipped.empty()) add(where + " skipped: " + notes.skipped);
}

bool ParseWarnings::emit() {
  for (const std::string& message : messages_) {
    // On the first failure it returns at once and leaves messages_ as it is, with the exception
    // from the filter still set.
    if (warn_now(message) < 0) return false;
  }
  messages_.clear();
  return true;
}

int warn_now(const std::string& message) {
  // The category lives on the module; when it cannot be found the warning is a plain UserWarning.
  PyObject* category = PyExc_UserWarning;
  // The module is imported on every call; a failed import or a missing attribute only leaves an
  // exception, which the PyErr_Clear below drops.
  PyRef module(PyImport_ImportModule("vemra"));
  PyRef found;
  if (module) found = PyRef(PyObject_GetAttrString(module.get(), "VemraWarning"));
  if (found && PyType_Check(found.get()) &&
      PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(found.get()),
                       reinterpret_cast<PyTypeObject*>(PyExc_UserWarning))) {
    category = found.get();
  }
  // Clears any error from the import or the lookup, so PyErr_WarnEx starts with no pending
  // exception.
  PyErr_Clear();
  // Stack level 1; -1 means a warning filter turned the warning into an exception, which is left
  // set.
  return PyErr_WarnEx(category, message.c_str(), 1);
}

size_t edit_distance(std::string_view a, std::string_view b) {
  // Insertions, deletions, substitutions and swaps of two neighbours each count one.
  const size_t w = b.size() + 1;
  // Row-major table with (a.size() + 1) rows of w cells; d[i * w + j] is the distance between the
  // first i bytes of a and the first j bytes of b.
  std::vector<size_t> d((a.size() + 1) * w);
  // Against an empty prefix the distance is the other prefix's length: d[i][0] = i here and
  // d[0][j] = j on the next line.
  for (size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t best = std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1, d[(i - 1) * w + j - 1] + cost});
      // A swap of two neighbours costs one: "ab" against "ba" takes d[0][0] + 1 = 1 instead of 2
      // substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = std::min(best, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = best;
    }
  }
  // Bytes are compared, so a character of several UTF-8 bytes can count as several edits. Example:
  // "freeze_row" against "freeze_rows" is 1.
  return d[a.size() * w + b.size()];
}

std::optional<std::string_view> closest_word(std::string_view given, std::span<const std::string_view> valid) {
  // Case differences alone count as one edit, so "Column" finds "column".
  std::string lower(given);
  // Only ASCII letters are lowered, and the valid words themselves are compared as they are given.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::optional<std::string_view> best;
  size_t best_distance = SIZE_MAX;
  for (std::string_view word : valid) {
    size_t d = edit_distance(lower, word);
    // "Column" lowers to "column", whose distance 0 is raised to 1, so it still counts as one
    // change.
    if (lower != given && d == 0) d = 1;
    // Strictly less, so on a tie the word that comes first in `valid` is kept.
    if (d < best_distance) {
      best_distance = d;
      best = word;
    }
  }
  // A likely misspelling: at most a third of the longer word changed, and at least one character.
  const size_t limit = std::max<size_t>(1, std::max(given.size(), best ? best->size() : 0) / 3);
  // Example: "freeze_row" (10) with best "freeze_rows" (11): limit = max(1, 11 / 3 = 3) = 3, and
  // distance 1 passes.
  if (best && best_distance <= limit) return best;
  // Or a shortened or lengthened word: "whole" for "whole_number", "pie3d" for "pie".
  if (lower.size() >= 3) {
    for (std::string_view word : valid) {
      // Example: "whole" against "whole_number" is 7 edits, over the limit of 4, but
      // "whole_number" starts with "whole". Both words need 3 or more characters, and the first
      // such word in `valid` wins.
      if (word.size() >= 3 && (word.starts_with(lower) || std::string_view(lower).starts_with(word))) return word;
    }
  }
  return std::nullopt;
}

// With an empty `valid`, closest_word finds nothing and only the quoted text is returned.
std::string quoted_with_hint(std::string_view given, std::span<const std::string_view> valid) {
  std::string out = "'";
  out += given;
  out += '\'';
  if (auto word = closest_word(given, valid)) {
    out += "; did you mean '";
    out += *word;
    out += "'?";
  }
  return out;
}

std::string unknown_key(std::string_view key, std::span<const std::string_view> valid) {
  return "unknown key " + quoted_with_hint(key, valid);
}

// Non-str keys and keys with no UTF-8 form get a note of their own and are never matched against
// `valid`.
void note_unknown_keys(PyObject* dict, std::span<const std::string_view> valid, EntryNotes& notes) {
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      notes.ignore("key of type " + type_name(key) + " ignored: keys are str");
      continue;
    }
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (s == nullptr) {
      // The encoding error is dropped here and turned into a note, so the parse goes on.
      PyErr_Clear();
      notes.ignore("key that is not valid UTF-8 ignored");
      continue;
    }
    const std::string_view k(s, static_cast<size_t>(n));
    if (std::find(valid.begin(), valid.end(), k) == valid.end()) notes.ignore(unknown_key(k, valid));
  }
}

std::string take_error_text() {
#if PY_VERSION_HEX >= 0x030C0000
  // From 3.12 one call takes the exception object and clears the error indicator.
  PyRef value(PyErr_GetRaisedException());
#else
  PyObject *type, *raw, *traceback;
  PyErr_Fetch(&type, &raw, &traceback);
  // Normalizing makes `raw` an exception instance, whose str() is the message.
  PyErr_NormalizeException(&type, &raw, &traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  PyRef value(raw);
#endif
  std::string text;
  if (value) {
    PyRef str(PyObject_Str(value.get()));
    if (str) {
      Py_ssize_t n;
      const char* s = PyUnicode_AsUTF8AndSize(str.get(), &n);
      if (s != nullptr) text.assign(s, static_cast<size_t>(n));
    }
  }
  // Also drops any error raised by PyObject_Str or the UTF-8 conversion; in that case the text is
  // empty.
  PyErr_Clear();
  return text;
}

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

}  // namespace vemra::py
