// table_part, image_spec, drawing_part, drawing_rels: the table and drawing writers and their entry
// parsers, driven directly.
#include <cstdint>
#include <string_view>
#include <utility>

#include "parts/drawing.hpp"
#include "parts/table.hpp"
#include "python/entry_list.hpp"
#include "python/image_spec_parse.hpp"
#include "python/py_ref.hpp"
#include "python/table_spec_parse.hpp"
#include "python/testing_hooks.hpp"

namespace vemra::testing {
namespace {

using py::PyRef;

// Decodes strictly, so writer output that is not valid UTF-8 raises UnicodeDecodeError rather than
// being patched.
PyObject* text_result(const ByteBuffer& b) {
  return PyUnicode_DecodeUTF8(b.data(), static_cast<Py_ssize_t>(b.size()), "strict");
}

// PyLong_AsSize_t returns (size_t)-1 with an exception for negative or non-int input. That
// exception is replaced by a TypeError naming the argument. For example, number=-1 gives "number
// must be a non-negative int". The value is returned even on failure, so callers must test ok
// first.
size_t read_size(PyObject* o, const char* what, bool& ok) {
  const size_t v = PyLong_AsSize_t(o);
  ok = !(v == static_cast<size_t>(-1) && PyErr_Occurred());
  if (!ok) PyErr_Format(PyExc_TypeError, "%s must be a non-negative int", what);
  return v;
}

// Only a list or tuple is accepted. The result is true only if the entries parse and the parse
// warnings are then emitted without error.
bool read_image_list(PyObject* seq, MiVector<ImageSpec>& out) {
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) {
    PyErr_SetString(PyExc_TypeError, "images must be a list of dicts");
    return false;
  }
  py::ParseWarnings warnings;
  return py::parse_image_specs(seq, out, warnings) && warnings.emit();
}

// Only the four anchor keys are read; a chart missing one is an error here, not a dropped entry.
bool read_chart_anchors(PyObject* seq, MiVector<ChartSpec>& out) {
  // PySequence_Tuple accepts any iterable, so chart anchors can come from a generator as well as a
  // list.
  PyRef items(PySequence_Tuple(seq));
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
    PyObject* d = PyTuple_GET_ITEM(items.get(), i);
    if (!PyDict_Check(d)) {
      PyErr_SetString(PyExc_TypeError, "charts must be dicts of anchor keys");
      return false;
    }
    ChartSpec c;
    // Each pair couples a dict key with a pointer to the ChartSpec field it fills. Fields other
    // than these four keep their default values.
    for (auto [key, field] : {std::pair{"from_col", &c.from_col}, std::pair{"from_row", &c.from_row},
                              std::pair{"to_col", &c.to_col}, std::pair{"to_row", &c.to_row}}) {
      PyObject* v = PyDict_GetItemString(d, key);
      if (v == nullptr) {
        PyErr_Format(PyExc_KeyError, "chart anchor needs '%s'", key);
        return false;
      }
      *field = PyLong_AsUnsignedLongLong(v);
      if (PyErr_Occurred()) return false;
    }
    out.push_back(std::move(c));
  }
  return true;
}

}  // namespace

PyObject* table_part(PyObject*, PyObject* args) {
  PyObject* dict;
  PyObject* number_obj;
  PyObject* names_obj;
  if (!PyArg_ParseTuple(args, "O!OO:table_part", &PyDict_Type, &dict, &number_obj, &names_obj)) return nullptr;
  bool ok;
  const size_t number = read_size(number_obj, "number", ok);
  if (!ok) return nullptr;
  // The tuple keeps the str objects alive, and with them the UTF-8 that the string_views point
  // into, until the part is written.
  PyRef names(PySequence_Tuple(names_obj));
  if (!names) return nullptr;
  MiVector<std::string_view> views;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.get()); ++i) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(names.get(), i), &n);
    if (s == nullptr) return nullptr;
    views.emplace_back(s, static_cast<size_t>(n));
  }
  auto spec = py::parse_table_spec(dict);
  if (!spec) Py_RETURN_NONE;
  return text_result(write_table_part(*spec, number, views));
}

PyObject* image_spec(PyObject*, PyObject* args) {
  PyObject* dict;
  if (!PyArg_ParseTuple(args, "O!:image_spec", &PyDict_Type, &dict)) return nullptr;
  auto spec = py::parse_image_spec(dict);
  // parse_image_spec reports two outcomes through the same empty result. With an exception set,
  // the entry was an error and the call raises; without one, the entry was dropped and the call
  // returns None.
  if (!spec && PyErr_Occurred()) return nullptr;
  if (!spec) Py_RETURN_NONE;
  const ByteBuffer& data = *spec->data;
  // The result is (extension as str, image bytes, (from_col, from_row, to_col, to_row)). The bytes
  // object is a copy, so the spec's buffer can go away when the call returns.
  return Py_BuildValue("(s#y#(KKKK))", spec->extension.data(), static_cast<Py_ssize_t>(spec->extension.size()),
                       data.data(), static_cast<Py_ssize_t>(data.size()),
                       static_cast<unsigned long long>(spec->from_col), static_cast<unsigned long long>(spec->from_row),
                       static_cast<unsigned long long>(spec->to_col), static_cast<unsigned long long>(spec->to_row));
}

PyObject* drawing_part(PyObject*, PyObject* args) {
  PyObject* charts_obj;
  PyObject* images_obj;
  if (!PyArg_ParseTuple(args, "OO:drawing_part", &charts_obj, &images_obj)) return nullptr;
  MiVector<ChartSpec> charts;
  MiVector<ImageSpec> images;
  // Chart anchors are read first. The || short-circuits, so images are not parsed when the charts
  // fail.
  if (!read_chart_anchors(charts_obj, charts) || !read_image_list(images_obj, images)) return nullptr;
  return text_result(write_drawing_part(charts, images));
}

PyObject* drawing_rels(PyObject*, PyObject* args) {
  PyObject* count_obj;
  PyObject* images_obj;
  PyObject* first_chart_obj;
  PyObject* first_image_obj;
  if (!PyArg_ParseTuple(args, "OOOO:drawing_rels", &count_obj, &images_obj, &first_chart_obj, &first_image_obj))
    return nullptr;
  bool ok;
  // The three sizes are checked in argument order, and the first bad one raises the TypeError that
  // names it.
  const size_t chart_count = read_size(count_obj, "chart_count", ok);
  if (!ok) return nullptr;
  const size_t first_chart = read_size(first_chart_obj, "first_chart", ok);
  if (!ok) return nullptr;
  const size_t first_image = read_size(first_image_obj, "first_image", ok);
  if (!ok) return nullptr;
  MiVector<ImageSpec> images;
  if (!read_image_list(images_obj, images)) return nullptr;
  return text_result(write_drawing_rels(chart_count, images, first_chart, first_image));
}

}  // namespace vemra::testing
