// write_sheet and write_sheets: the dict-based interface. Columns come as Python lists whose
// values are typed one by one while the interpreter lock is held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "parts/legacy_worksheet.hpp"
#include "python/parse_warnings.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {

PyObject* write_sheet(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_sheets(PyObject* self, PyObject* args, PyObject* kwargs);

// Remembers whether the last type seen is a NumPy boolean, so that a column of NumPy scalars asks
// for the type's module and name once rather than per value.
class NumpyBoolMemo {
 public:
  bool is_numpy_bool(PyObject* value);

 private:
  PyRef type_;
  bool numpy_bool_ = false;
};

// Types one list item and appends it to the column: None, str, bool (NumPy's included), a 64-bit
// integer, a float (NaN and infinities are empty), datetime.datetime, else the item's str(). False
// with a Python exception set ("Invalid datetime", or a failing str()).
bool classify_python_value(PyObject* value, NumpyBoolMemo& memo, LegacyColumn& column);

// A dict of column name -> list into a sheet named `sheet_name`, "Sheet1" when absent.
bool parse_legacy_columns(const char* fn, PyObject* columns, std::optional<std::string_view> sheet_name,
                          LegacySheet& out);

// One element of write_sheets' list: its "name" when that is a str, else "Sheet{position + 1}", and
// its required "columns" dict. Unknown keys and a name that is not a str go to `warnings`.
bool parse_legacy_sheet_dict(const char* fn, PyObject* element, size_t position, LegacySheet& out,
                             ParseWarnings& warnings);

}  // namespace vemra::py
