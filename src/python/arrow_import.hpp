// Arrow input from Python: any object that offers the Arrow PyCapsule interface.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "arrow/batch.hpp"

namespace vemra::py {

// Imports every record batch of obj, through __arrow_c_array__ (tried first, one batch) or
// __arrow_c_stream__. Returns nullopt with a Python exception set on failure. Call with the
// interpreter lock held, and destroy the list with the lock held too: dropping the last
// reference to a producer's memory runs the producer's release callback, which may run Python
// code. For the same reason, destroy the list before setting a Python exception (or save and
// restore the exception around its destruction).
std::optional<arrow::BatchList> import_arrow_batches(PyObject* obj);

// Rewrites Dictionary and view columns to plain types. On failure the list is emptied (its
// batches released) and false is returned with ValueError set.
bool normalize_imported_batches(arrow::BatchList& batches);

// import_arrow_batches followed by normalize_imported_batches.
std::optional<arrow::BatchList> import_normalized_batches(PyObject* obj);

// Owns imported batches for the length of a call and drops them with a pending Python exception
// set aside, so that producers' release callbacks run in a clean interpreter state.
class BatchHolder {
 public:
  BatchHolder() = default;
  BatchHolder(const BatchHolder&) = delete;
  BatchHolder& operator=(const BatchHolder&) = delete;
  ~BatchHolder() { clear(); }

  MiVector<arrow::BatchList>& lists() { return lists_; }
  arrow::BatchList& add(arrow::BatchList list) { return lists_.emplace_back(std::move(list)); }
  void clear() {
    if (lists_.empty()) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    lists_.clear();
    PyErr_Restore(type, value, traceback);
  }

 private:
  MiVector<arrow::BatchList> lists_;
};

}  // namespace vemra::py
