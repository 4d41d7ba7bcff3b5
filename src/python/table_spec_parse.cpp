#include "python/table_spec_parse.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/limits.hpp"
#include "base/unicode.hpp"
#include "python/binding.hpp"
#include "python/entry_list.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {
namespace {

// A strong reference to the value under key, or none when the key is absent. Strong because
// converting one value may run Python code (__index__) that changes the dict.
PyRef entry_value(PyObject* dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict, key);
  return PyRef::borrow(v);
}

constexpr std::string_view kTableKeys[] = {"name",
                                           "start_row",
                                           "start_col",
                                           "end_row",
                                           "end_col",
                                           "display_name",
                                           "style",
                                           "show_first_column",
                                           "show_last_column",
                                           "show_row_stripes",
                                           "show_column_stripes"};

// An absent key keeps the default; a present one must be a bool or a NumPy boolean.
bool read_flag(PyObject* dict, const char* key, bool& out, EntryNotes& notes) {
  PyRef v = entry_value(dict, key);
  if (!v) return true;
  if (convert_bool({"tables", key}, v.get(), out)) return true;
  PyErr_Clear();
  notes.skip(std::string("'") + key + "' must be a bool, not " + type_name(v.get()));
  return false;
}

// Anything but a non-negative int leaves the end open for the pipeline to complete.
uint64_t read_range_end(PyObject* dict, const char* key, EntryNotes& notes) {
  PyRef v = entry_value(dict, key);
  if (!v) return 0;
  auto end = read_uint(v.get(), UINT64_MAX);
  if (!end) {
    notes.ignore(std::string("'") + key + "' ignored: expected a non-negative int, not " + type_name(v.get()) +
                 "; the table ends with the data");
  }
  return end.value_or(0);
}

// A table's name and display name are written with "_" and the table's number appended; what
// would make them longer than a name may be is cut off.
void cut_table_name(MiString& name, const char* key, EntryNotes& notes) {
  const std::string_view kept = unicode::utf16_prefix(name, MAX_TABLE_NAME_GIVEN);
  if (kept.size() == name.size()) return;
  notes.ignore(std::string("'") + key + "' cut to its first " + std::to_string(MAX_TABLE_NAME_GIVEN) +
               " characters: with '_' and the table's number appended, a name may take at most " +
               std::to_string(MAX_NAME_LENGTH));
  name.resize(kept.size());
}

// Present and a str: replaces the default; any other value is ignored.
void read_optional_text(PyObject* dict, const char* key, MiString& out, EntryNotes& notes) {
  PyRef v = entry_value(dict, key);
  if (!v) return;
  if (auto s = read_str(v.get())) {
    out = to_mi_string(*s);
  } else {
    notes.ignore(std::string("'") + key + "' ignored: expected str, not " + type_name(v.get()));
  }
}

std::optional<uint64_t> read_required_index(PyObject* dict, const char* key, EntryNotes& notes) {
  PyRef v = entry_value(dict, key);
  if (!v) {
    notes.skip(std::string("missing key '") + key + "'");
    return std::nullopt;
  }
  auto u = read_uint(v.get(), UINT64_MAX);
  if (!u) notes.skip(std::string("'") + key + "' must be a non-negative int, not " + type_name(v.get()));
  return u;
}

}  // namespace

std::optional<TableSpec> parse_table_spec(PyObject* dict, EntryNotes& notes) {
  if (dict == nullptr || !PyDict_Check(dict)) return notes.skip("expected a dict");
  note_unknown_keys(dict, kTableKeys, notes);
  TableSpec t;

  PyRef name = entry_value(dict, "name");
  if (!name) return notes.skip("missing key 'name'");
  auto name_text = read_str(name.get());
  if (!name_text) return notes.skip("'name' must be str, not " + type_name(name.get()));
  t.name = to_mi_string(*name_text);

  auto row = read_required_index(dict, "start_row", notes);
  if (!row) return std::nullopt;
  t.start_row = *row;
  auto col = read_required_index(dict, "start_col", notes);
  if (!col) return std::nullopt;
  t.start_col = *col;

  t.end_row = read_range_end(dict, "end_row", notes);
  t.end_col = read_range_end(dict, "end_col", notes);

  cut_table_name(t.name, "name", notes);
  t.display_name = t.name;
  read_optional_text(dict, "display_name", t.display_name, notes);
  cut_table_name(t.display_name, "display_name", notes);
  read_optional_text(dict, "style", t.style, notes);

  if (!read_flag(dict, "show_first_column", t.show_first_column, notes) ||
      !read_flag(dict, "show_last_column", t.show_last_column, notes) ||
      !read_flag(dict, "show_row_stripes", t.show_row_stripes, notes) ||
      !read_flag(dict, "show_column_stripes", t.show_column_stripes, notes))
    return std::nullopt;
  return t;
}

std::optional<TableSpec> parse_table_spec(PyObject* dict) {
  EntryNotes notes;
  return parse_table_spec(dict, notes);
}

bool parse_table_specs(PyObject* seq, MiVector<TableSpec>& out, ParseWarnings& warnings) {
  return parse_entries(
      seq, out, [](PyObject* d, EntryNotes& notes) { return parse_table_spec(d, notes); }, warnings, "tables");
}

}  // namespace vemra::py
