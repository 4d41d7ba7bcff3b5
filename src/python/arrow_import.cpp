#include "python/arrow_import.hpp"

#include <new>
#include <string>

#include "arrow/import.hpp"
#include "arrow/normalize.hpp"
#include "parts/worksheet.hpp"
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

// Whether a producer's error text reports a Python KeyboardInterrupt: pyarrow passes a Python
// exception raised inside a producer on as the traceback's text, whose last line names the
// exception ("KeyboardInterrupt" or "KeyboardInterrupt: {message}").
bool reports_keyboard_interrupt(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t line = text.rfind('\n');
  std::string_view last = line == std::string_view::npos ? text : text.substr(line + 1);
  constexpr std::string_view NAME = "KeyboardInterrupt";
  return last.starts_with(NAME) && (last.size() == NAME.size() || last[NAME.size()] == ':');
}

// A stream that failed: the producer's own exception when it left one set, a signal that arrived
// meanwhile (Ctrl-C), a KeyboardInterrupt the producer reported, else ValueError with the text.
std::optional<arrow::BatchList> raise_stream_error(const std::string& message) {
  if (PyErr_Occurred()) return std::nullopt;
  if (PyErr_CheckSignals() < 0) return std::nullopt;
  if (reports_keyboard_interrupt(message)) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return std::nullopt;
  }
  return raise_value_error(message);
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
  arrow::SchemaPtr schema;
  auto batches = arrow::import_stream(stream, &schema);
  if (!batches) return raise_stream_error(batches.error().message);
  // A table with columns and no rows (a slice, a filter that matched nothing) may deliver no batch
  // at all; its header is still written.
  if (batches->empty() && schema && !schema->fields.empty()) batches->push_back(arrow::empty_batch(*schema));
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
    // A timestamp column's zone must be known before anything is written.
    if (!batches.empty()) {
      auto zones = column_zones(batches.front().schema());
      if (!zones) {
        batches.clear();
        PyErr_SetString(PyExc_ValueError, zones.error().message.c_str());
        return false;
      }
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
