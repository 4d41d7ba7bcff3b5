// Argument binding for the module's functions: positional or keyword, with CPython-style messages,
// and the typed conversions every function shares. Each returns false with a Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory.hpp"

namespace vemra::py {

struct Signature {
  const char* function;      // "write_sheet_arrow"
  const char* const* names;  // parameter names in order
  size_t count;              // number of parameters
  size_t required;           // the first `required` parameters have no default
};

// Fills out[0..count) with borrowed references (nullptr: not given).
bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Conversions of one bound argument. `fn` and `arg` name the function and the parameter in messages.
struct ArgName {
  const char* fn;
  const char* arg;
};

bool type_error(ArgName name, const char* expected, PyObject* got);

bool is_none(PyObject* o);
// UTF-8 text of a str; the view stays valid while the str is alive.
bool convert_str(ArgName name, PyObject* o, std::string_view& out);
// File-system encoding of a str file name.
bool convert_path(ArgName name, PyObject* o, std::string& out);
// bool, or a NumPy boolean scalar (recognised by its type's module and name).
bool convert_bool(ArgName name, PyObject* o, bool& out);
bool is_numpy_bool(PyObject* o);
// Non-negative integer no larger than `max`.
bool convert_uint(ArgName name, PyObject* o, uint64_t max, uint64_t& out);
bool convert_float(ArgName name, PyObject* o, double& out);
bool convert_dict(ArgName name, PyObject* o);
// Any sequence other than str.
bool convert_sequence(ArgName name, PyObject* o);

// Soft readers used inside option values: no exception is left set when they fail.
std::optional<uint64_t> read_uint(PyObject* o, uint64_t max);
std::optional<int64_t> read_int64(PyObject* o);
std::optional<double> read_float(PyObject* o);
std::optional<std::string_view> read_str(PyObject* o);
// Exactly a bool, or a NumPy boolean scalar; ints and other truthy values are not booleans here.
std::optional<bool> read_bool(PyObject* o);

}  // namespace vemra::py
