// The list-of-dicts options: every element that is a dict and converts becomes an entry, in order;
// the others are skipped without a message.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/py_ref.hpp"
#include "base/memory.hpp"

namespace vemra::py {

// False (with a Python exception set) only when the sequence itself cannot be read. The elements
// are taken from a snapshot so that Python code run by a conversion cannot shift them.
template <class Spec, class Parse>
bool parse_entries(PyObject* seq, MiVector<Spec>& out, Parse&& parse) {
  PyRef tuple(PySequence_Tuple(seq));
  if (!tuple) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
  out.reserve(out.size() + static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(tuple.get(), i);
    if (!PyDict_Check(item)) continue;
    if (auto spec = parse(item)) out.push_back(std::move(*spec));
  }
  return true;
}

}  // namespace vemra::py
