// The compiled part of the vemra package (vemra._vemra): six functions, the warning category, no
// module state. The package re-exports everything.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>

#include "python/docstrings.hpp"
#include "python/internal_api.hpp"
#include "python/legacy.hpp"
#include "python/write_sheet_arrow.hpp"
#include "python/write_sheets_arrow.hpp"
#include "workbook/thread_pools.hpp"

namespace {

// No C++ exception may unwind into the interpreter: running out of memory while arguments are
// converted becomes MemoryError, anything else RuntimeError. (The unlocked phase catches its own.)
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyObject* guarded(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    return F(self, args, kwargs);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
constexpr PyCFunction keywords() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded<F>));
}

PyMethodDef vemra_methods[] = {
    {"write_sheet", keywords<vemra::py::write_sheet>(), METH_VARARGS | METH_KEYWORDS, vemra::py::kWriteSheetDoc},
    {"write_sheets", keywords<vemra::py::write_sheets>(), METH_VARARGS | METH_KEYWORDS, vemra::py::kWriteSheetsDoc},
    {"write_sheet_arrow", keywords<vemra::py::write_sheet_arrow>(), METH_VARARGS | METH_KEYWORDS,
     vemra::py::kWriteSheetArrowDoc},
    {"write_sheets_arrow", keywords<vemra::py::write_sheets_arrow>(), METH_VARARGS | METH_KEYWORDS,
     vemra::py::kWriteSheetsArrowDoc},
    {"write_sheet_arrow_to_bytes", keywords<vemra::py::write_sheet_arrow_to_bytes>(), METH_VARARGS | METH_KEYWORDS,
     vemra::py::kWriteSheetArrowToBytesDoc},
    {"write_sheets_arrow_to_bytes", keywords<vemra::py::write_sheets_arrow_to_bytes>(), METH_VARARGS | METH_KEYWORDS,
     vemra::py::kWriteSheetsArrowToBytesDoc},
    {nullptr, nullptr, 0, nullptr}};

constexpr const char* kModuleDoc = "Fast .xlsx writer for Arrow data.";

constexpr const char* kWarningDoc =
    "Issued when the writer leaves out or changes part of what it was given: an entry that does not\n"
    "convert, an unknown key, a value of the wrong kind. The workbook is written without it.";

int add_warning_category(PyObject* module) {
  PyObject* warning = PyErr_NewExceptionWithDoc("vemra.VemraWarning", kWarningDoc, PyExc_UserWarning, nullptr);
  if (warning == nullptr) return -1;
  int rc = PyModule_AddObjectRef(module, "VemraWarning", warning);
  Py_DECREF(warning);
  return rc;
}

#ifdef VEMRA_TEST_HOOKS
// Test builds only: the hooks module links its own copy of the core, so process-wide state such as
// the pool cache is published here for it.
const vemra::py::InternalApi internal_api = {&vemra::thread_pool_count};

int add_internal_api(PyObject* module) {
  PyObject* capsule =
      PyCapsule_New(const_cast<vemra::py::InternalApi*>(&internal_api), vemra::py::INTERNAL_API_CAPSULE, nullptr);
  if (capsule == nullptr) return -1;
  int rc = PyModule_AddObjectRef(module, "_internal_api", capsule);
  Py_DECREF(capsule);
  return rc;
}
#define VEMRA_INTERNAL_API_SLOT {Py_mod_exec, reinterpret_cast<void*>(add_internal_api)},
#else
#define VEMRA_INTERNAL_API_SLOT
#endif

PyModuleDef_Slot vemra_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(add_warning_category)},
                                  VEMRA_INTERNAL_API_SLOT
#ifdef Py_mod_multiple_interpreters
                                  {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_mod_gil
                                  {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
                                  {0, nullptr}};

PyModuleDef vemra_module = {PyModuleDef_HEAD_INIT, "vemra._vemra", kModuleDoc, 0,      vemra_methods,
                            vemra_slots,           nullptr,        nullptr,    nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__vemra() { return PyModuleDef_Init(&vemra_module); }

#if defined(PyMODEXPORT_FUNC) && defined(Py_mod_name) && defined(Py_mod_methods) && PY_VERSION_HEX < 0x03100000
// Newer interpreters look for this export hook first; it describes the same module.
static PyModuleDef_Slot vemra_export_slots[] = {
    {Py_mod_name, const_cast<char*>("vemra._vemra")},
    {Py_mod_doc, const_cast<char*>(kModuleDoc)},
    {Py_mod_methods, vemra_methods},
    {Py_mod_exec, reinterpret_cast<void*>(add_warning_category)},
    VEMRA_INTERNAL_API_SLOT{Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr}};

PyMODEXPORT_FUNC PyModExport__vemra() { return vemra_export_slots; }
#endif
