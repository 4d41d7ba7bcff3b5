#include "python/chart_spec_parse.hpp"
#include "python/testing_hooks.hpp"
#include "parts/chart.hpp"

namespace vemra::testing {

// chart_part(entry, sheet_name): the chart part for one charts entry, or None when it is dropped.
PyObject* chart_part(PyObject*, PyObject* args) {
  PyObject* entry;
  const char* sheet_name;
  Py_ssize_t sheet_name_size;
  if (!PyArg_ParseTuple(args, "Os#:chart_part", &entry, &sheet_name, &sheet_name_size)) return nullptr;
  auto spec = py::parse_chart_spec(entry);
  if (!spec) Py_RETURN_NONE;
  ByteBuffer part = write_chart_part(*spec, std::string_view(sheet_name, static_cast<size_t>(sheet_name_size)));
  return PyUnicode_DecodeUTF8(part.data(), static_cast<Py_ssize_t>(part.size()), "strict");
}

}  // namespace vemra::testing
