// write_sheets_arrow and write_sheets_arrow_to_bytes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyObject* write_sheets_arrow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_sheets_arrow_to_bytes(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace vemra::py
