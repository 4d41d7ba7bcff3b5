/*
 * Turns Python call arguments and option values into C++ values. bind_arguments places positional
 * and keyword arguments into a Signature's slots as borrowed references. The convert functions
 * check one argument each and raise a TypeError naming the function and the argument. The read
 * functions return nullopt with no exception left set, for lenient reading. check_range and
 * check_uint_range either raise a ValueError or warn and report the value as ignored, depending on
 * OnBadNumber.
 */
#include "python/binding.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "python/parse_warnings.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {

bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  // Every slot starts as null, so an argument that was not passed stays null, which is_none treats
  // as None.
  for (size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
  Py_ssize_t npos = args ? PyTuple_GET_SIZE(args) : 0;
  if (static_cast<size_t>(npos) > sig.count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", sig.function, sig.count, npos);
    return false;
  }
  // The references come from the tuple and are borrowed, so they stay valid only while args is
  // alive.
  for (Py_ssize_t i = 0; i < npos; ++i) out[i] = PyTuple_GET_ITEM(args, i);

  if (kwargs != nullptr) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
        return false;
      }
      const char* k = PyUnicode_AsUTF8(key);
      // A failed UTF-8 conversion leaves Python's own exception set.
      if (k == nullptr) return false;
      size_t idx = sig.count;
      for (size_t i = 0; i < sig.count; ++i) {
        if (std::strcmp(sig.names[i], k) == 0) {
          idx = i;
          break;
        }
      }
      if (idx == sig.count) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", sig.function, k);
        return false;
      }
      // A slot already filled by a positional argument means the same argument was given twice.
      if (out[idx] != nullptr) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", sig.function, k,
                     idx + 1);
        return false;
      }
      out[idx] = value;
    }
  }
  // The required arguments are the first sig.required slots, so they must come first in the
  // signature.
  for (size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", sig.function, sig.names[i], i + 1);
      return false;
    }
  }
  return true;
}

// It always returns false, so a caller can write return type_error(...).
bool type_error(ArgName name, const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", name.fn, name.arg, expected,
               Py_TYPE(got)->tp_name);
  return false;
}

bool is_none(PyObject* o) { return o == nullptr || o == Py_None; }

bool convert_str(ArgName name, PyObject* o, std::string_view& out) {
  if (!PyUnicode_Check(o)) return type_error(name, "str", o);
  Py_ssize_t n;
  // The view points into the UTF-8 buffer that Python keeps inside the str, so it is valid only
  // while the object lives.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) return false;
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

bool convert_path(ArgName name, PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) return type_error(name, "str", o);
  PyRef encoded(PyUnicode_EncodeFSDefault(o));
  if (!encoded) return false;
  out.assign(PyBytes_AS_STRING(encoded.get()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.get())));
  return true;
}

// NumPy booleans are recognized by their type's module and name, so NumPy never has to be
// imported. Any lookup error is cleared and counts as not a NumPy bool.
bool is_numpy_bool(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  PyRef module(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  PyRef tname(PyObject_GetAttrString(type, "__name__"));
  if (!tname) {
    PyErr_Clear();
    return false;
  }
  auto m = read_str(module.get());
  auto n = read_str(tname.get());
  return m && n && *m == "numpy" && (*n == "bool_" || *n == "bool");
}

bool convert_bool(ArgName name, PyObject* o, bool& out) {
  if (PyBool_Check(o)) {
    out = (o == Py_True);
    return true;
  }
  if (is_numpy_bool(o)) {
    int t = PyObject_IsTrue(o);
    if (t < 0) return false;
    out = t != 0;
    return true;
  }
  return type_error(name, "bool", o);
}

PyRef sequence_snapshot(PyObject* seq, const char* message) {
  PyRef fast(PySequence_Fast(seq, message));
  // A tuple cannot change, and a list made from another kind of sequence is ours alone.
  if (!fast || fast.get() != seq || !PyList_Check(seq)) return fast;
  // A list passed in is copied into a tuple, so later changes the caller makes to the list are not
  // seen.
  return PyRef(PyList_AsTuple(seq));
}

PyRef dict_snapshot(PyObject* dict) { return PyRef(PyDict_Copy(dict)); }

namespace {

// o as a Python int through its __index__, or null (no error set) for a float, a str or an object
// that is not an integer.
PyRef integer_index(PyObject* o) {
  // Floats and strs are turned away before __index__ is tried, so 2.0 or "2" is never read as an
  // int.
  if (PyFloat_Check(o) || PyUnicode_Check(o) || !PyIndex_Check(o)) return PyRef();
  PyRef index(PyNumber_Index(o));
  if (!index) PyErr_Clear();
  return index;
}

}  // namespace

std::optional<uint64_t> read_uint(PyObject* o, uint64_t max) {
  PyRef index = integer_index(o);
  if (!index) return std::nullopt;
  int overflow = 0;
  // The value is first read as a long long. Only a positive overflow falls back to an unsigned
  // read, so 2**63 still fits, while 2**64 fails and gives nullopt.
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow == 0 && v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // A negative value, or one too negative to fit, is rejected and leaves no exception set.
  if (overflow < 0 || (overflow == 0 && v < 0)) return std::nullopt;
  uint64_t u;
  if (overflow > 0) {
    unsigned long long w = PyLong_AsUnsignedLongLong(index.get());
    if (w == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    u = w;
  } else {
    u = static_cast<uint64_t>(v);
  }
  if (u > max) return std::nullopt;
  return u;
}

std::optional<int64_t> read_int64(PyObject* o) {
  PyRef index = integer_index(o);
  if (!index) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

std::optional<double> read_float(PyObject* o) {
  if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
  if (PyUnicode_Check(o) || PyBytes_Check(o)) return std::nullopt;
  PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
  // Besides real floats, only objects with __float__ or __index__ are accepted. str and bytes are
  // ruled out first.
  if (nb == nullptr || (nb->nb_float == nullptr && nb->nb_index == nullptr)) return std::nullopt;
  double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

std::optional<std::string_view> read_str(PyObject* o) {
  if (!PyUnicode_Check(o)) return std::nullopt;
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(s, static_cast<size_t>(n));
}

std::optional<bool> read_bool(PyObject* o) {
  if (PyBool_Check(o)) return o == Py_True;
  if (!is_numpy_bool(o)) return std::nullopt;
  int t = PyObject_IsTrue(o);
  if (t < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return t != 0;
}

bool convert_uint(ArgName name, PyObject* o, uint64_t max, uint64_t& out) {
  auto v = read_uint(o, max);
  if (v) {
    out = *v;
    return true;
  }
  std::string expected =
      max == UINT64_MAX ? std::string("a non-negative int") : "an int from 0 to " + std::to_string(max);
  // A true int that failed must be negative or above max, so the message shows its value. With max
  // 100, -3 gives "must be an int from 0 to 100, got -3".
  if (PyLong_Check(o) && !PyBool_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, got %R", name.fn, name.arg, expected.c_str(), o);
    return false;
  }
  return type_error(name, expected.c_str(), o);
}

bool convert_float(ArgName name, PyObject* o, double& out) {
  auto v = read_float(o);
  if (!v) return type_error(name, "float", o);
  out = *v;
  return true;
}

bool convert_dict(ArgName name, PyObject* o) {
  if (!PyDict_Check(o)) return type_error(name, "dict", o);
  return true;
}

bool convert_sequence(ArgName name, PyObject* o) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return type_error(name, "a sequence", o);
  return true;
}

std::string float_text(double v) {
  // The 'r' format gives the shortest text that reads back to the same double. std::to_string is
  // used only if the conversion fails.
  char* text = PyOS_double_to_string(v, 'r', 0, 0, nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return std::to_string(v);
  }
  std::string out(text);
  PyMem_Free(text);
  return out;
}

namespace {

RangeCheck report_bad_number(std::string m, OnBadNumber on_bad) {
  if (on_bad == OnBadNumber::Fail) {
    PyErr_SetString(PyExc_ValueError, m.c_str());
    return RangeCheck::Failed;
  }
  m += "; ignored";
  // The note "; ignored" is added to the message. A warning that is turned into an error (warn_now
  // < 0) makes the check fail.
  return warn_now(m) < 0 ? RangeCheck::Failed : RangeCheck::Ignored;
}

RangeCheck report_out_of_range(std::string_view option, const std::string& value, const std::string& lo,
                               const std::string& hi, OnBadNumber on_bad) {
  return report_bad_number(std::string(option) + " " + value + " is out of range (allowed " + lo + " to " + hi + ")",
                           on_bad);
}

}  // namespace

RangeCheck check_range(std::string_view option, double value, double lo, double hi, OnBadNumber on_bad) {
  // NaN and infinities fail the isfinite test, whatever the bounds.
  if (std::isfinite(value) && value >= lo && value <= hi) return RangeCheck::InRange;
  // Bounds that cover every finite double mean only finiteness was checked, so the message says
  // "not a finite number" instead of giving a range.
  if (lo == -DBL_MAX && hi == DBL_MAX) {
    return report_bad_number(std::string(option) + " " + float_text(value) + " is not a finite number", on_bad);
  }
  return report_out_of_range(option, float_text(value), float_text(lo), float_text(hi), on_bad);
}

RangeCheck check_uint_range(std::string_view option, uint64_t value, uint64_t lo, uint64_t hi, OnBadNumber on_bad) {
  if (value >= lo && value <= hi) return RangeCheck::InRange;
  return report_out_of_range(option, std::to_string(value), std::to_string(lo), std::to_string(hi), on_bad);
}

}  // namespace vemra::py
