// _vemra_testing: reaches core routines that the public functions only use indirectly.
#include "lib/testing_hooks.hpp"

namespace {

PyMethodDef testing_methods[] = {
    {"zip_archive", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(vemra::testing::zip_archive)),
     METH_VARARGS | METH_KEYWORDS,
     "zip_archive(members, path=None)\n--\n\nBuild a ZIP archive from (name, data, level) members."},
    {"describe_arrow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(vemra::testing::describe_arrow)),
     METH_VARARGS | METH_KEYWORDS,
     "describe_arrow(data)\n--\n\nImport and normalise Arrow data; describe the batches."},
    {"thread_pool_count", vemra::testing::thread_pool_count, METH_NOARGS,
     "thread_pool_count()\n--\n\nNumber of sized worker pools created so far."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef testing_module = {PyModuleDef_HEAD_INIT, "_vemra_testing", "Internal hooks for vemra's tests.", -1,
                              testing_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__vemra_testing() { return PyModule_Create(&testing_module); }
