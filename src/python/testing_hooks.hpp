// Internal hooks for the test suite, exported by the _vemra_testing module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::testing {

PyObject* zip_archive(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* describe_arrow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* thread_pool_count(PyObject* self, PyObject* unused);

PyObject* table_part(PyObject* self, PyObject* args);
PyObject* image_spec(PyObject* self, PyObject* args);
PyObject* drawing_part(PyObject* self, PyObject* args);
PyObject* drawing_rels(PyObject* self, PyObject* args);
PyObject* chart_part(PyObject* self, PyObject* args);

}  // namespace vemra::testing
