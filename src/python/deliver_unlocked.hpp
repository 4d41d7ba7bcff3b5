// The second phase of every call: produce the archive with the interpreter lock released, write it
// to its file or keep it for the bytes result, and raise the core's error as OSError. The error
// text is made before the lock is taken back.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "python/raise.hpp"
#include "workbook/deliver.hpp"
#include "base/error.hpp"
#include "base/buffer.hpp"

namespace vemra::py {

// `build` returns Result<ByteBuffer>. With a file name the result is None, otherwise bytes.
template <class Build>
PyObject* produce_and_deliver(const std::string* filename, Build&& build) {
  std::optional<ByteBuffer> archive;
  std::string error_text;
  std::string unexpected;
  bool out_of_memory = false;
  PyThreadState* saved = PyEval_SaveThread();
  try {
    auto built = build();
    if (!built) {
      error_text = built.error().display();
    } else if (filename != nullptr) {
      auto written = write_file(*filename, *built);
      if (!written) error_text = written.error().display();
    } else {
      archive.emplace(std::move(built).value());
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::exception& e) {
    unexpected = *e.what() ? e.what() : "internal error";
  }
  PyEval_RestoreThread(saved);

  if (out_of_memory) return PyErr_NoMemory();
  if (!unexpected.empty()) {
    PyErr_SetString(PyExc_RuntimeError, unexpected.c_str());
    return nullptr;
  }
  if (!error_text.empty()) return raise_os_error(error_text);
  if (filename != nullptr) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(archive->data(), static_cast<Py_ssize_t>(archive->size()));
}

}  // namespace vemra::py
