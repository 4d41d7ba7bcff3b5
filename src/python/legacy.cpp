/*
 * Turns the column dicts of the write_sheet and write_sheets calls into LegacySheet columns of
 * typed values, then hands a WorkbookRequest to produce_and_deliver. Each list item goes through
 * classify_python_value, which tries None, str, bool, exact int, exact float, NumPy booleans and
 * other numbers, then datetime, date and time, and otherwise writes the value's str() text. One
 * NumpyBoolMemo is shared by all columns of a sheet so that runs of one type test the NumPy check
 * once. Warnings are collected while parsing and emitted before anything is written; any
 * conversion error fails the call with its Python exception set.
 */
#include "python/legacy.hpp"

#include <datetime.h>

#include <chrono>
#include <cmath>
#include <new>
#include <optional>
#include <string>

#include "python/binding.hpp"
#include "python/deliver_unlocked.hpp"
#include "python/raise.hpp"
#include "python/sheet_options_parse.hpp"
#include "workbook/pipeline.hpp"

namespace vemra::py {
namespace {

// The datetime C API, imported from its capsule on first need and kept for the process.
bool datetime_api_ready() {
  // On a failed import PyDateTimeAPI stays null and the import's exception is left set, so callers
  // just return false.
  if (PyDateTimeAPI != nullptr) return true;
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

// The UTF-8 buffer belongs to the str object, so the view is valid only while that str is alive;
// lone surrogates fail here with an exception.
bool text_of(PyObject* str, std::string_view& out) {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  if (s == nullptr) return false;
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

// NaN becomes an empty cell and both infinities become the same infinite value, since no sign is
// passed on.
void push_number(LegacyColumn& column, double v) {
  if (std::isfinite(v)) {
    column.values.push_back(LegacyValue::of_number(v));
  } else {
    column.values.push_back(std::isinf(v) ? LegacyValue::infinite() : LegacyValue::empty());
  }
}

bool push_date_time(PyObject* value, LegacyColumn& column) {
  using namespace std::chrono;
  const year_month_day date{year(PyDateTime_GET_YEAR(value)), month(static_cast<unsigned>(PyDateTime_GET_MONTH(value))),
                            day(static_cast<unsigned>(PyDateTime_GET_DAY(value)))};
  const int h = PyDateTime_DATE_GET_HOUR(value);
  const int m = PyDateTime_DATE_GET_MINUTE(value);
  const int s = PyDateTime_DATE_GET_SECOND(value);
  // A datetime subclass could report fields outside these ranges, and the seconds arithmetic below
  // relies on them.
  if (!date.ok() || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
    PyErr_SetString(PyExc_ValueError, "Invalid datetime");
    return false;
  }
  // Kept to the nearest millisecond. The fields are the wall-clock time of the value's own zone.
  uint32_t seconds = static_cast<uint32_t>(h * 3600 + m * 60 + s);
  uint32_t ms = static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(value) + 500) / 1000;
  year_month_day day_of = date;
  // Rounding can carry into the next day: 23:59:59.999600 gives (999600 + 500) / 1000 = 1000 ms,
  // so seconds becomes 86400, which wraps to 0 on the following date.
  if (ms == 1000) {
    ms = 0;
    if (++seconds == 86400) {
      seconds = 0;
      day_of = year_month_day(sys_days(date) + days(1));
    }
  }
  column.values.push_back(LegacyValue::of_date_time(day_of, seconds, static_cast<uint16_t>(ms)));
  return true;
}

bool push_date(PyObject* value, LegacyColumn& column) {
  using namespace std::chrono;
  const year_month_day date{year(PyDateTime_GET_YEAR(value)), month(static_cast<unsigned>(PyDateTime_GET_MONTH(value))),
                            day(static_cast<unsigned>(PyDateTime_GET_DAY(value)))};
  if (!date.ok()) {
    PyErr_SetString(PyExc_ValueError, "Invalid date");
    return false;
  }
  column.values.push_back(LegacyValue::of_date(date));
  return true;
}

bool push_time(PyObject* value, LegacyColumn& column) {
  const int h = PyDateTime_TIME_GET_HOUR(value);
  const int m = PyDateTime_TIME_GET_MINUTE(value);
  const int s = PyDateTime_TIME_GET_SECOND(value);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
    PyErr_SetString(PyExc_ValueError, "Invalid time");
    return false;
  }
  // As for date-times, microseconds and the time zone are not kept.
  column.values.push_back(LegacyValue::of_time(static_cast<uint32_t>(h * 3600 + m * 60 + s)));
  column.has_time = true;
  return true;
}

bool push_str_of(PyObject* value, LegacyColumn& column) {
  PyRef str(PyObject_Str(value));
  if (!str) return false;
  std::string_view text;
  if (!text_of(str.get(), text)) return false;
  column.push_text(text);
  return true;
}

// Integers that fit 64 bits become doubles directly; larger ones go through the float conversion.
void push_int(PyObject* value, LegacyColumn& column, bool& done) {
  int overflow = 0;
  // Values beyond 64 bits set overflow instead of raising; values within it may still round when
  // cast to double, since doubles hold integers exactly only up to 2**53.
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow == 0) {
    column.values.push_back(LegacyValue::of_number(static_cast<double>(v)));
    done = true;
    return;
  }
  const double d = PyLong_AsDouble(value);
  // An int too large for any double, such as 10**400, raises OverflowError here; it is cleared and
  // done stays false so the caller falls back to the value's str() text.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    done = false;
    return;
  }
  push_number(column, d);
  done = true;
}

// A name lookup in a dict that keeps its own reference.
// 1 found, 0 absent, -1 error.
int dict_lookup(PyObject* dict, const char* key, PyRef& out) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* v = nullptr;
  const int rc = PyDict_GetItemStringRef(dict, key, &v);
  out = PyRef(v);
  return rc;
#else
  PyRef k(PyUnicode_FromString(key));
  if (!k) return -1;
  PyObject* v = PyDict_GetItemWithError(dict, k.get());
  // GetItemWithError returns null both for a missing key and for an error, so the pending
  // exception tells them apart.
  if (v == nullptr) return PyErr_Occurred() ? -1 : 0;
  out = PyRef::borrow(v);
  return 1;
#endif
}

bool parse_column(PyObject* list, NumpyBoolMemo& memo, LegacyColumn& column) {
  // The reserve uses the starting length only as a hint; the loop bound is what counts if the list
  // changes.
  column.values.reserve(static_cast<size_t>(PyList_GET_SIZE(list)));
  // The length is read again each time: a str() or a float conversion may run code that changes
  // the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    // Typing a long column takes a while: let Ctrl-C through every 64Ki values.
    if ((i & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() < 0) return false;
#if PY_VERSION_HEX >= 0x030D0000
    // A strong reference keeps the item alive even if converting it removes it from the list.
    PyRef item(PyList_GetItemRef(list, i));
    if (!item) return false;
#else
    PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
#endif
    if (!classify_python_value(item.get(), memo, column)) return false;
  }
  return true;
}

}  // namespace

// One type is remembered at a time, so a column of one type asks the NumPy question once while
// alternating types ask again on every change.
bool NumpyBoolMemo::is_numpy_bool(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  if (type_.get() != type) {
    // Holding the type keeps its address from being reused by another type during the call.
    type_ = PyRef::borrow(type);
    numpy_bool_ = vemra::py::is_numpy_bool(value);
  }
  return numpy_bool_;
}

bool classify_python_value(PyObject* value, NumpyBoolMemo& memo, LegacyColumn& column) {
  if (value == Py_None) {
    column.values.push_back(LegacyValue::empty());
    return true;
  }
  // Text is tried before any number conversion so that numeric-looking strings stay text.
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!text_of(value, text)) return false;
    column.push_text(text);
    return true;
  }
  // bool is checked before the int branch below, where read_int64 would otherwise turn True into
  // 1.
  if (PyBool_Check(value)) {
    column.values.push_back(LegacyValue::of_boolean(value == Py_True));
    return true;
  }
  // Exact ints and floats can be neither NumPy booleans nor anything else that comes earlier.
  if (PyLong_CheckExact(value)) {
    bool done = false;
    push_int(value, column, done);
    if (done) return true;
  } else if (PyFloat_CheckExact(value)) {
    push_number(column, PyFloat_AS_DOUBLE(value));
    return true;
  } else {
    if (memo.is_numpy_bool(value)) {
      // A failed truth test is cleared and the value goes on to the int and float conversions.
      const int truth = PyObject_IsTrue(value);
      if (truth >= 0) {
        column.values.push_back(LegacyValue::of_boolean(truth != 0));
        return true;
      }
      PyErr_Clear();
    }
    // When neither conversion succeeds, control falls through to the date and time checks.
    if (auto i = read_int64(value)) {
      column.values.push_back(LegacyValue::of_number(static_cast<double>(*i)));
      return true;
    }
    if (auto d = read_float(value)) {
      push_number(column, *d);
      return true;
    }
  }
  if (!datetime_api_ready()) return false;
  // datetime must be checked before date, because every datetime is also a date.
  if (PyDateTime_Check(value)) return push_date_time(value, column);
  if (PyDate_Check(value)) return push_date(value, column);
  if (PyTime_Check(value)) return push_time(value, column);
  return push_str_of(value, column);
}

bool parse_legacy_columns(const char* fn, PyObject* columns, std::optional<std::string_view> sheet_name,
                          LegacySheet& out) {
  // With no sheet name given, the sheet is named Sheet1.
  out.name = to_mi_string(sheet_name.value_or("Sheet1"));
  // A snapshot of the items: typing a value may run code that changes the dict.
  PyRef items(PyDict_Items(columns));
  if (!items) return false;
  const Py_ssize_t count = PyList_GET_SIZE(items.get());
  out.columns.reserve(static_cast<size_t>(count));
  NumpyBoolMemo memo;
  for (Py_ssize_t i = 0; i < count; ++i) {
    // The pair, key and list are borrowed from the snapshot, which keeps them alive for the whole
    // loop.
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* list = PyTuple_GET_ITEM(pair, 1);
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%s() column name must be str, not %.200s", fn, Py_TYPE(key)->tp_name);
      return false;
    }
    std::string_view name;
    if (!text_of(key, name)) return false;
    if (!PyList_Check(list)) {
      PyErr_SetString(PyExc_TypeError, "Column must be a list");
      return false;
    }
    LegacyColumn& column = out.columns.emplace_back();
    column.name = to_mi_string(name);
    // On failure the sheet keeps the columns already parsed, and the call fails with the exception
    // set.
    if (!parse_column(list, memo, column)) return false;
  }
  return true;
}

bool parse_legacy_sheet_dict(const char* fn, PyObject* element, size_t position, LegacySheet& out,
                             ParseWarnings& warnings) {
  if (!PyDict_Check(element)) {
    PyErr_Format(PyExc_TypeError, "%s(): every sheet must be a dict, not %.200s", fn, Py_TYPE(element)->tp_name);
    return false;
  }
  PyRef name_obj;
  // The name is looked up first so that a lookup error fails before any warning is added.
  const int has_name = dict_lookup(element, "name", name_obj);
  if (has_name < 0) return false;
  {
    static constexpr std::string_view known[] = {"name", "columns"};
    EntryNotes notes;
    note_unknown_keys(element, known, notes);
    // The prefix stays set for the name warning below as well; positions in it start at 0.
    warnings.set_prefix(std::string(fn) + "(): sheet " + std::to_string(position) + ": ");
    for (const std::string& why : notes.ignored) warnings.add(why);
  }
  std::string fallback;
  std::string_view name;
  if (has_name > 0 && PyUnicode_Check(name_obj.get())) {
    if (!text_of(name_obj.get(), name)) return false;
  } else {
    // Names start at 1, so the sheet at position 0 without a str name becomes Sheet1.
    fallback = "Sheet" + std::to_string(position + 1);
    name = fallback;
    if (has_name > 0) {
      warnings.add("'name' ignored: expected str, not " + type_name(name_obj.get()) + "; the sheet is named " +
                   fallback);
    }
  }
  PyRef columns;
  const int has_columns = dict_lookup(element, "columns", columns);
  if (has_columns < 0) return false;
  if (has_columns == 0) {
    PyErr_SetString(PyExc_KeyError, "Missing 'columns' key");
    return false;
  }
  // A missing columns key is a KeyError, while a columns value that is no dict is refused by
  // convert_dict.
  if (!convert_dict({fn, "columns"}, columns.get())) return false;
  return parse_legacy_columns(fn, columns.get(), name, out);
}

PyObject* write_sheet(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr const char* fn = "write_sheet";
  static const char* const names[] = {"columns", "filename", "sheet_name", "charts"};
  const Signature sig{fn, names, 4, 2};
  PyObject* values[4];
  if (!bind_arguments(sig, args, kwargs, values)) return nullptr;

  if (!convert_dict({fn, "columns"}, values[0])) return nullptr;
  std::string filename;
  if (!convert_path({fn, "filename"}, values[1], filename)) return nullptr;
  std::optional<std::string_view> sheet_name;
  if (!is_none(values[2])) {
    std::string_view s;
    if (!convert_str({fn, "sheet_name"}, values[2], s)) return nullptr;
    sheet_name = s;
  }
  // A charts value of None is treated as if no charts were given.
  PyObject* charts_obj = is_none(values[3]) ? nullptr : values[3];
  if (charts_obj != nullptr && !convert_sequence({fn, "charts"}, charts_obj)) return nullptr;

  LegacySheet sheet;
  if (!parse_legacy_columns(fn, values[0], sheet_name, sheet)) return nullptr;
  KeywordOptions options;
  ParseWarnings warnings;
  warnings.set_prefix("write_sheet(): ");
  // The chart warnings are emitted before anything is written; if emit returns false, the call
  // fails without writing.
  if (charts_obj != nullptr &&
      (!convert_named_option(fn, "charts", charts_obj, options, warnings) || !warnings.emit())) {
    return nullptr;
  }

  // The request points into sheet and options, so both must stay alive until produce_and_deliver
  // returns.
  const SheetRequest request_sheet{sheet.name, DictRows{sheet}, options.options};
  WorkbookRequest request{{&request_sheet, 1}, 0, MemberOrder::RelationshipsLast, false};
  return produce_and_deliver(&filename, request);
}

PyObject* write_sheets(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr const char* fn = "write_sheets";
  static const char* const names[] = {"sheets_data", "filename", "num_threads"};
  const Signature sig{fn, names, 3, 3};
  PyObject* values[3];
  if (!bind_arguments(sig, args, kwargs, values)) return nullptr;

  if (!convert_sequence({fn, "sheets_data"}, values[0])) return nullptr;
  std::string filename;
  if (!convert_path({fn, "filename"}, values[1], filename)) return nullptr;
  uint64_t threads = 0;
  // The count is bounded to UINT32_MAX so that it fits the 32-bit unsigned thread count passed
  // below.
  if (!convert_uint({fn, "num_threads"}, values[2], UINT32_MAX, threads)) return nullptr;

  // The tuple snapshot fixes the count and order even if a sheet's conversion changes the given
  // sequence.
  PyRef elements(PySequence_Tuple(values[0]));
  if (!elements) return nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(elements.get());
  // Sheets are sized up front so each one parses into its own slot, and the requests built below
  // refer to them in place.
  MiVector<LegacySheet> sheets(static_cast<size_t>(count));
  ParseWarnings warnings;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const size_t position = static_cast<size_t>(i);
    if (!parse_legacy_sheet_dict(fn, PyTuple_GET_ITEM(elements.get(), i), position, sheets[position], warnings))
      return nullptr;
  }
  // The warnings of all sheets are emitted together only after every sheet has parsed, so an error
  // in any sheet fails the call before anything is written.
  if (!warnings.emit()) return nullptr;

  const SheetOptions no_options;
  MiVector<SheetRequest> requests;
  requests.reserve(sheets.size());
  // All sheets share one set of default options.
  for (const LegacySheet& sheet : sheets) requests.push_back(SheetRequest{sheet.name, DictRows{sheet}, no_options});
  WorkbookRequest request{requests, static_cast<unsigned>(threads), MemberOrder::EachSheetWithItsParts, false};
  return produce_and_deliver(&filename, request);
}

}  // namespace vemra::py
