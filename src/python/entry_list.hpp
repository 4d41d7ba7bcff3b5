// The list-of-dicts options: every element that is a dict and converts becomes an entry, in order;
// the others are skipped, and each skip and each ignored key is noted for a warning. An entry whose
// parser sets a Python exception (a value the format cannot hold) fails the call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base/memory.hpp"
#include "python/parse_warnings.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {

// False (with a Python exception set) when the sequence itself cannot be read or an entry is refused. The elements
// are taken from a snapshot so that Python code run by a conversion cannot shift them.
// `parse(item, notes)` converts one dict.
template <class Spec, class Parse>
bool parse_entries(PyObject* seq, MiVector<Spec>& out, Parse&& parse, ParseWarnings& warnings,
                   std::string_view option) {
  PyRef tuple(PySequence_Tuple(seq));
  if (!tuple) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
  out.reserve(out.size() + static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(tuple.get(), i);
    EntryNotes notes;
    if (!PyDict_Check(item)) {
      notes.skip("expected a dict, got " + type_name(item));
    } else if (auto spec = parse(item, notes)) {
      out.push_back(std::move(*spec));
    } else if (PyErr_Occurred()) {
      return false;
    } else if (notes.skipped.empty()) {
      notes.skip("the entry does not convert");
    }
    if (!notes.skipped.empty() || !notes.ignored.empty()) warnings.add_entry(option, static_cast<size_t>(i), notes);
  }
  return true;
}

}  // namespace vemra::py
