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
#include "python/py_ref.hpp"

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

// Numbers the file format can hold. A value outside [lo, hi] (or not finite) either fails the call
// (Fail: ValueError "{option} {value} is out of range (allowed {lo} to {hi})", or "{option} {value}
// is not a finite number" when the range is every finite double) or is ignored with a
// UserWarning saying so (Warn), the caller keeping its default. Failed means a Python exception is
// set (a warning turned into an error included).
// The shortest text that reads back as `v` ("nan", "inf", "1e+300").
std::string float_text(double v);

enum class OnBadNumber { Fail, Warn };
enum class RangeCheck { InRange, Ignored, Failed };
RangeCheck check_range(std::string_view option, double value, double lo, double hi, OnBadNumber on_bad);
RangeCheck check_uint_range(std::string_view option, uint64_t value, uint64_t lo, uint64_t hi, OnBadNumber on_bad);

// Private snapshots of a caller's sequence (a tuple) and dict (a copy), to read items from. Reading
// an item may run Python code (an __index__, a __float__, an Arrow producer's export) that changes
// the caller's list or dict, which would free the items still to be read. Null with a Python
// exception set when `seq` is not a sequence (`message`, as for PySequence_Fast) or memory runs out.
PyRef sequence_snapshot(PyObject* seq, const char* message);
PyRef dict_snapshot(PyObject* dict);

// Soft readers used inside option values: no exception is left set when they fail.
std::optional<uint64_t> read_uint(PyObject* o, uint64_t max);
std::optional<int64_t> read_int64(PyObject* o);
std::optional<double> read_float(PyObject* o);
std::optional<std::string_view> read_str(PyObject* o);
// Exactly a bool, or a NumPy boolean scalar; ints and other truthy values are not booleans here.
std::optional<bool> read_bool(PyObject* o);

}  // namespace vemra::py
