#include "python/table_spec_parse.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "python/binding.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {
namespace {

// A strong reference to the value under key, or none when the key is absent. Strong because
// converting one value may run Python code (__index__) that changes the dict.
PyRef entry_value(PyObject* dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict, key);
  return PyRef::borrow(v);
}

// An absent key keeps the default; a present one must be a bool or a NumPy boolean.
bool read_flag(PyObject* dict, const char* key, bool& out) {
  PyRef v = entry_value(dict, key);
  if (!v) return true;
  if (convert_bool({"tables", key}, v.get(), out)) return true;
  PyErr_Clear();
  return false;
}

// Anything but a non-negative int leaves the end open for the pipeline to complete.
uint64_t read_range_end(PyObject* dict, const char* key) {
  PyRef v = entry_value(dict, key);
  if (!v) return 0;
  return read_uint(v.get(), UINT64_MAX).value_or(0);
}

// Present and a str: replaces the default; any other value is ignored.
void read_optional_text(PyObject* dict, const char* key, MiString& out) {
  PyRef v = entry_value(dict, key);
  if (!v) return;
  if (auto s = read_str(v.get())) out = to_mi_string(*s);
}

}  // namespace

std::optional<TableSpec> parse_table_spec(PyObject* dict) {
  if (dict == nullptr || !PyDict_Check(dict)) return std::nullopt;
  TableSpec t;

  PyRef name = entry_value(dict, "name");
  if (!name) return std::nullopt;
  auto name_text = read_str(name.get());
  if (!name_text) return std::nullopt;
  t.name = to_mi_string(*name_text);

  PyRef start_row = entry_value(dict, "start_row");
  if (!start_row) return std::nullopt;
  auto row = read_uint(start_row.get(), UINT64_MAX);
  if (!row) return std::nullopt;
  t.start_row = *row;

  PyRef start_col = entry_value(dict, "start_col");
  if (!start_col) return std::nullopt;
  auto col = read_uint(start_col.get(), UINT64_MAX);
  if (!col) return std::nullopt;
  t.start_col = *col;

  t.end_row = read_range_end(dict, "end_row");
  t.end_col = read_range_end(dict, "end_col");

  t.display_name = t.name;
  read_optional_text(dict, "display_name", t.display_name);
  read_optional_text(dict, "style", t.style);

  if (!read_flag(dict, "show_first_column", t.show_first_column) ||
      !read_flag(dict, "show_last_column", t.show_last_column) ||
      !read_flag(dict, "show_row_stripes", t.show_row_stripes) ||
      !read_flag(dict, "show_column_stripes", t.show_column_stripes))
    return std::nullopt;
  return t;
}

}  // namespace vemra::py
