// arrow_buffer_addresses: imports Arrow data as the write functions do and reports, per batch and
// column, the addresses of the value and data buffers the writer reads, so the tests can check that
// the producer's memory is read in place.
#include <cstdint>

#include "python/arrow_import.hpp"
#include "python/py_ref.hpp"
#include "python/testing_hooks.hpp"

namespace vemra::testing {

PyObject* arrow_buffer_addresses(PyObject*, PyObject* args) {
  PyObject* data = nullptr;
  if (!PyArg_ParseTuple(args, "O:arrow_buffer_addresses", &data)) return nullptr;
  auto batches = py::import_normalized_batches(data);
  if (!batches) return nullptr;
  py::PyRef out(PyList_New(0));
  bool ok = out.get() != nullptr;
  for (const arrow::RecordBatch& batch : *batches) {
    if (!ok) break;
    py::PyRef columns(PyList_New(0));
    ok = columns.get() != nullptr;
    for (size_t i = 0; ok && i < batch.num_columns(); ++i) {
      const arrow::Column& c = batch.column(i);
      // A column read from views: its first data buffer.
      const void* data = c.views ? (c.n_variadic > 0 ? c.variadic[0] : nullptr) : c.data;
      py::PyRef pair(Py_BuildValue("(KK)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.values)),
                                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data))));
      ok = pair && PyList_Append(columns.get(), pair.get()) == 0;
    }
    ok = ok && PyList_Append(out.get(), columns.get()) == 0;
  }
  // Release callbacks may run Python code, which must not see a pending exception.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  batches.reset();
  PyErr_Restore(type, value, traceback);
  return ok ? out.release() : nullptr;
}

}  // namespace vemra::testing
