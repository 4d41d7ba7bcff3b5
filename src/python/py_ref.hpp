// Owning reference to a Python object: Py_XDECREF on destruction.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace vemra::py {

class PyRef {
 public:
  PyRef() = default;
  // Takes over a reference the caller already owns, such as a new reference from a C API call;
  // nullptr is allowed.
  explicit PyRef(PyObject* owned) : p_(owned) {}
  // For borrowed references: adds one so that the destructor's decrement balances it.
  static PyRef borrow(PyObject* p) {
    Py_XINCREF(p);
    return PyRef(p);
  }
  PyRef(const PyRef& o) : p_(o.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // The parameter is taken by value, so a copy or a move fills it and the old object is released
  // when `o` is destroyed.
  PyRef& operator=(PyRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  // Hands ownership back; the caller must drop the reference itself.
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

}  // namespace vemra::py
