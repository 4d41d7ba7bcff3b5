// describe_arrow: imports and normalises Arrow data as the write functions do, then reports every
// batch as plain Python values, so the tests can check import and normalisation directly.
#include <cstdint>

#include "python/arrow_import.hpp"
#include "python/py_ref.hpp"
#include "python/testing_hooks.hpp"

namespace vemra::testing {

namespace {

using arrow::Column;
using arrow::TypeId;
using py::PyRef;

// Returns a new reference to cell i as a Python value, or None when the slot is null. Date, time
// and timestamp columns come out as their raw stored integers, not as date objects. A failed
// conversion returns nullptr with the Python exception set.
PyObject* cell_value(const Column& col, int64_t i) {
  if (!col.is_valid(i)) Py_RETURN_NONE;
  switch (col.id()) {
    case TypeId::Boolean:
      return PyBool_FromLong(col.bool_value(i));
    case TypeId::Int8:
      return PyLong_FromLong(col.value<int8_t>(i));
    case TypeId::Int16:
      return PyLong_FromLong(col.value<int16_t>(i));
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
      return PyLong_FromLong(col.value<int32_t>(i));
    case TypeId::Int64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
      return PyLong_FromLongLong(col.value<int64_t>(i));
    case TypeId::UInt8:
      return PyLong_FromUnsignedLong(col.value<uint8_t>(i));
    case TypeId::UInt16:
      return PyLong_FromUnsignedLong(col.value<uint16_t>(i));
    case TypeId::UInt32:
      return PyLong_FromUnsignedLong(col.value<uint32_t>(i));
    case TypeId::UInt64:
      return PyLong_FromUnsignedLongLong(col.value<uint64_t>(i));
    case TypeId::Float16:
      // The half-precision value is read as its raw 16-bit pattern and widened by half_to_float.
      return PyFloat_FromDouble(arrow::half_to_float(col.value<uint16_t>(i)));
    case TypeId::Float32:
      return PyFloat_FromDouble(col.value<float>(i));
    case TypeId::Float64:
      return PyFloat_FromDouble(col.value<double>(i));
    case TypeId::Utf8:
    case TypeId::LargeUtf8: {
      std::string_view s = col.string_at(i);
      // With "replace", invalid UTF-8 bytes become U+FFFD instead of raising, so a malformed
      // string still yields a value.
      return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    }
    case TypeId::Binary:
    case TypeId::LargeBinary: {
      std::string_view s = col.string_at(i);
      return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    // View layouts are read with view_at; otherwise this matches the Utf8 and Binary cases.
    case TypeId::Utf8View: {
      std::string_view s = col.view_at(i);
      return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    }
    case TypeId::BinaryView: {
      std::string_view s = col.view_at(i);
      return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    default: {
      // Other fixed-width layouts (decimals, durations, fixed-size binary): the raw bytes.
      int32_t width = col.type->byte_width;
      // The cell's address is the column offset plus the index, times the byte width. For example,
      // width 16, offset 2 and i 3 give byte 80.
      const char* p = static_cast<const char*>(col.values) + (col.offset + i) * width;
      return PyBytes_FromStringAndSize(p, width);
    }
  }
}

// Dictionary columns and Other types with no byte width (fixed-size binary excepted) have no
// layout that cell_value reads, so their values are reported as None.
bool has_readable_values(const Column& col) {
  if (col.id() == TypeId::Dictionary) return false;
  if (col.id() != TypeId::Other) return true;
  return col.type->byte_width > 0 || col.type->other == arrow::OtherKind::FixedSizeBinary;
}

PyObject* column_values(const Column& col) {
  if (!has_readable_values(col)) Py_RETURN_NONE;
  // PyList_SET_ITEM steals each cell's reference. On an early return, the PyRef drops the list,
  // which frees the cells already set and skips the still-empty slots.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(col.length)));
  if (!list) return nullptr;
  for (int64_t i = 0; i < col.length; ++i) {
    PyObject* v = cell_value(col, i);
    if (v == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
  }
  return list.release();
}

// Always releases value, so callers can pass a freshly created object inline. A nullptr value
// means its creation failed and the exception is already set.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) return false;
  int rc = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

PyObject* describe_column(const arrow::Field& field, const Column& col) {
  PyRef d(PyDict_New());
  if (!d) return nullptr;
  std::string_view type = field.type->display_name();
  // The || chain stops at the first failure, and the partly filled dict is released by its PyRef.
  if (!set_item(d.get(), "name", PyUnicode_FromStringAndSize(field.name.data(), field.name.size())) ||
      !set_item(d.get(), "type", PyUnicode_FromStringAndSize(type.data(), static_cast<Py_ssize_t>(type.size()))) ||
      !set_item(d.get(), "nullable", PyBool_FromLong(field.nullable)) ||
      !set_item(d.get(), "has_metadata", PyBool_FromLong(field.has_metadata)) ||
      !set_item(d.get(), "null_count", PyLong_FromLongLong(col.null_count)) ||
      !set_item(d.get(), "values", column_values(col))) {
    return nullptr;
  }
  return d.release();
}

// Builds one dict per batch holding num_rows and the list of column descriptions. Any failure
// abandons the whole list.
PyObject* describe(const arrow::BatchList& batches) {
  PyRef out(PyList_New(0));
  if (!out) return nullptr;
  for (const arrow::RecordBatch& batch : batches) {
    PyRef b(PyDict_New());
    PyRef columns(PyList_New(0));
    if (!b || !columns) return nullptr;
    for (size_t i = 0; i < batch.num_columns(); ++i) {
      PyRef c(describe_column(batch.field(i), batch.column(i)));
      if (!c || PyList_Append(columns.get(), c.get()) != 0) return nullptr;
    }
    if (!set_item(b.get(), "num_rows", PyLong_FromLongLong(batch.num_rows)) ||
        PyDict_SetItemString(b.get(), "columns", columns.get()) != 0 || PyList_Append(out.get(), b.get()) != 0) {
      return nullptr;
    }
  }
  return out.release();
}

}  // namespace

PyObject* describe_arrow(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"data", nullptr};
  PyObject* data = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:describe_arrow", const_cast<char**>(keywords), &data)) {
    return nullptr;
  }
  // describe reads the batches' memory, so it must finish before the batches are released below.
  auto batches = py::import_normalized_batches(data);
  if (!batches) return nullptr;
  PyObject* result = describe(*batches);
  // Release callbacks may run Python code, which must not see a pending exception.
  PyObject *type, *value, *traceback;
  // result may be nullptr with an exception pending. The exception is set aside while the batches
  // are freed, then restored so the caller still sees it.
  PyErr_Fetch(&type, &value, &traceback);
  batches.reset();
  PyErr_Restore(type, value, traceback);
  return result;
}

}  // namespace vemra::testing
