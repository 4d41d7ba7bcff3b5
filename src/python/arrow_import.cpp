#include "python/arrow_import.hpp"

#include <new>
#include <string>

#include "arrow/import.hpp"
#include "arrow/normalize.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {

namespace {

// The attribute, or an empty reference when obj does not have it (other lookup errors stay set).
PyRef optional_attr(PyObject* obj, const char* name, bool& failed) {
  PyRef attr(PyObject_GetAttrString(obj, name));
  failed = false;
  if (!attr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
    } else {
      failed = true;
    }
  }
  return attr;
}

std::optional<arrow::BatchList> raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return std::nullopt;
}

std::optional<arrow::BatchList> import_array_form(PyObject* method) {
  PyRef result(PyObject_CallNoArgs(method));
  if (!result) return std::nullopt;
  if (!PyTuple_Check(result.get())) {
    PyErr_SetString(PyExc_TypeError, "Expected __arrow_c_array__ to return a tuple.");
    return std::nullopt;
  }
  if (PyTuple_GET_SIZE(result.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "Expected __arrow_c_array__ to return a tuple of two capsules (schema, array).");
    return std::nullopt;
  }
  // Both capsules are checked before either structure is moved out of its capsule.
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(result.get(), 0), "arrow_schema"));
  if (schema == nullptr) return std::nullopt;
  auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(result.get(), 1), "arrow_array"));
  if (array == nullptr) return std::nullopt;

  auto batch = arrow::import_record_batch(schema, array);
  if (!batch) return raise_value_error(batch.error().message);
  arrow::BatchList batches;
  batches.reserve(4);
  batches.push_back(std::move(batch).value());
  return batches;
}

std::optional<arrow::BatchList> import_stream_form(PyObject* method) {
  PyRef capsule(PyObject_CallNoArgs(method));
  if (!capsule) return std::nullopt;
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
  if (stream == nullptr) return std::nullopt;
  auto batches = arrow::import_stream(stream);
  if (!batches) return raise_value_error(batches.error().message);
  return std::move(batches).value();
}

}  // namespace

std::optional<arrow::BatchList> import_arrow_batches(PyObject* obj) {
  try {
    bool failed = false;
    PyRef array_method = optional_attr(obj, "__arrow_c_array__", failed);
    if (failed) return std::nullopt;
    if (array_method) return import_array_form(array_method.get());

    PyRef stream_method = optional_attr(obj, "__arrow_c_stream__", failed);
    if (failed) return std::nullopt;
    if (stream_method) return import_stream_form(stream_method.get());

    PyErr_SetString(PyExc_ValueError, "Expected object with __arrow_c_array__ or __arrow_c_stream__ method");
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return std::nullopt;
  }
}

bool normalize_imported_batches(arrow::BatchList& batches) {
  try {
    auto done = arrow::normalize_batches(batches);
    if (!done) {
      // Release callbacks may run Python code: let them run before the exception is set.
      batches.clear();
      PyErr_SetString(PyExc_ValueError, done.error().message.c_str());
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    batches.clear();
    PyErr_NoMemory();
    return false;
  }
}

std::optional<arrow::BatchList> import_normalized_batches(PyObject* obj) {
  auto batches = import_arrow_batches(obj);
  if (!batches) return std::nullopt;
  if (!normalize_imported_batches(*batches)) return std::nullopt;
  return batches;
}

}  // namespace vemra::py
