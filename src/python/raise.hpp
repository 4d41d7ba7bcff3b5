// Raising the core's errors in Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace vemra::py {

// OSError with the error's display text ("IO error: ..." / "Validation error: ...").
inline PyObject* raise_os_error(const std::string& text) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message == nullptr) return nullptr;
  PyErr_SetObject(PyExc_OSError, message);
  Py_DECREF(message);
  return nullptr;
}

}  // namespace vemra::py
