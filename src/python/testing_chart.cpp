#include "parts/chart.hpp"
#include "python/chart_spec_parse.hpp"
#include "python/testing_hooks.hpp"

namespace vemra::testing {

// chart_part(entry, sheet_name, header_row=1, column_names=()): the chart part for one charts
// entry, or None when it is dropped.
PyObject* chart_part(PyObject*, PyObject* args) {
  PyObject* entry;
  const char* sheet_name;
  Py_ssize_t sheet_name_size;
  unsigned long long header_row = 1;
  PyObject* column_names = nullptr;
  if (!PyArg_ParseTuple(args, "Os#|KO:chart_part", &entry, &sheet_name, &sheet_name_size, &header_row, &column_names)) {
    return nullptr;
  }
  MiVector<std::string_view> names;
  if (column_names != nullptr) {
    const Py_ssize_t n = PySequence_Size(column_names);
    if (n < 0) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* name = PySequence_GetItem(column_names, i);
      if (name == nullptr) return nullptr;
      Py_ssize_t size;
      const char* text = PyUnicode_AsUTF8AndSize(name, &size);
      Py_DECREF(name);  // the list keeps the str, and so its UTF-8, alive
      if (text == nullptr) return nullptr;
      names.push_back(std::string_view(text, static_cast<size_t>(size)));
    }
  }
  auto spec = py::parse_chart_spec(entry);
  if (!spec) Py_RETURN_NONE;
  ByteBuffer part = write_chart_part(
      *spec, ChartSheet{std::string_view(sheet_name, static_cast<size_t>(sheet_name_size)), header_row, names});
  return PyUnicode_DecodeUTF8(part.data(), static_cast<Py_ssize_t>(part.size()), "strict");
}

}  // namespace vemra::testing
