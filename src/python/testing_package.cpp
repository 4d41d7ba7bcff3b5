// Hooks that write one package part from plain sheet descriptions.
#include <string>

#include "parts/package_parts.hpp"
#include "python/py_ref.hpp"
#include "python/testing_hooks.hpp"

namespace vemra::testing {
namespace {

// Decodes the writer's bytes as UTF-8 into a str. Bytes that are not valid UTF-8 raise instead of
// being replaced.
PyObject* text_of(const ByteBuffer& b) {
  return PyUnicode_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size()));
}

// A missing key counts as 0. A negative or non-int value makes PyLong_AsSize_t set an exception
// and return (size_t)-1, and read_sheets catches that through its PyErr_Occurred check.
size_t count_of(PyObject* dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict, key);
  return v == nullptr ? 0 : PyLong_AsSize_t(v);
}

// {"name": str, "tables": int, "charts": int, "images": [extension, ...]} per sheet.
bool read_sheets(PyObject* seq, MiVector<WorkbookSheetInfo>& out) {
  // PySequence_Fast accepts any sequence and gives a list or tuple that can be indexed directly.
  // The PyRef drops it on every return path.
  py::PyRef fast(PySequence_Fast(seq, "sheets must be a sequence"));
  if (!fast) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    PyObject* d = PySequence_Fast_GET_ITEM(fast.get(), i);
    if (!PyDict_Check(d)) {
      PyErr_SetString(PyExc_TypeError, "every sheet must be a dict");
      return false;
    }
    WorkbookSheetInfo info;
    if (PyObject* name = PyDict_GetItemString(d, "name")) info.name = to_mi_string(PyUnicode_AsUTF8(name));
    info.table_count = count_of(d, "tables");
    info.chart_count = count_of(d, "charts");
    if (PyObject* images = PyDict_GetItemString(d, "images")) {
      // When "images" is not a list, PyList_Size sets an error and returns -1. The loop then does
      // not run, and the PyErr_Occurred check below makes the function return false.
      for (Py_ssize_t k = 0; k < PyList_Size(images); ++k) {
        info.image_extensions.push_back(to_mi_string(PyUnicode_AsUTF8(PyList_GetItem(images, k))));
      }
    }
    // A sheet has a drawing as soon as it has charts or images. For example, charts 0 with images
    // ["png"] gives true.
    info.has_drawing = info.chart_count != 0 || !info.image_extensions.empty();
    // One check after all the conversions for this sheet catches any error they set, so a faulty
    // sheet is never appended.
    if (PyErr_Occurred()) return false;
    out.push_back(std::move(info));
  }
  return true;
}

}  // namespace

// Sheets are read before the part name is matched. A malformed sheets argument therefore fails
// even for "_rels/.rels", which ignores it, and a name matching none of the five parts raises
// ValueError.
PyObject* package_part(PyObject*, PyObject* args) {
  const char* part;
  PyObject* sheets_obj;
  int shared_strings = 0;
  if (!PyArg_ParseTuple(args, "sO|p", &part, &sheets_obj, &shared_strings)) return nullptr;
  MiVector<WorkbookSheetInfo> sheets;
  if (!read_sheets(sheets_obj, sheets)) return nullptr;
  const std::string name(part);
  if (name == "[Content_Types].xml") return text_of(write_content_types(sheets, shared_strings));
  if (name == "_rels/.rels") return text_of(write_package_rels());
  if (name == "docProps/app.xml") return text_of(write_app_properties(sheets));
  if (name == "xl/workbook.xml") return text_of(write_workbook(sheets));
  if (name == "xl/_rels/workbook.xml.rels") {
    return text_of(write_workbook_rels(sheets.size(), shared_strings, needs_theme(sheets)));
  }
  PyErr_Format(PyExc_ValueError, "no package part named %s", part);
  return nullptr;
}

PyObject* sheet_rels(PyObject*, PyObject* args) {
  PyObject* urls_obj;
  PyObject* tables_obj;
  PyObject* drawing_obj;
  if (!PyArg_ParseTuple(args, "OOO", &urls_obj, &tables_obj, &drawing_obj)) return nullptr;
  MiVector<std::string_view> urls;
  for (Py_ssize_t i = 0; i < PyList_Size(urls_obj); ++i) urls.push_back(PyUnicode_AsUTF8(PyList_GetItem(urls_obj, i)));
  MiVector<size_t> tables;
  for (Py_ssize_t i = 0; i < PyList_Size(tables_obj); ++i)
    tables.push_back(PyLong_AsSize_t(PyList_GetItem(tables_obj, i)));
  std::optional<size_t> drawing;
  if (drawing_obj != Py_None) drawing = PyLong_AsSize_t(drawing_obj);
  // This single check covers any failed string or size conversion above. The url views point into
  // the UTF-8 kept by the list's str items, which stay alive for the whole call.
  if (PyErr_Occurred()) return nullptr;
  return text_of(build_sheet_rels(urls, tables, drawing));
}

}  // namespace vemra::testing
