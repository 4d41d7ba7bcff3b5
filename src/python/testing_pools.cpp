#include "python/internal_api.hpp"
#include "python/testing_hooks.hpp"

namespace vemra::testing {

// Asks the vemra module itself: this module has its own copy of the core.
PyObject* thread_pool_count(PyObject*, PyObject*) {
  auto* api = static_cast<const py::InternalApi*>(PyCapsule_Import(py::INTERNAL_API_CAPSULE, 0));
  if (api == nullptr) return nullptr;
  return PyLong_FromSize_t(api->thread_pool_count());
}

}  // namespace vemra::testing
