/*
 * Converts sheet options from Python values into SheetOptions, in three calling forms: keyword
 * arguments, write_sheets_arrow's sheet dicts and write_sheets_arrow_to_bytes's sheet dicts. Each
 * option has one OptionRule in OPTIONS, in signature order, which option_names exposes. The rule
 * gives the option's converter and says what a value that does not convert does in each form: fail
 * the call, or keep the default with a warning. Column maps and hidden columns stay raw Python
 * objects until resolve_column_options matches them to the column names. check_scalar_ranges,
 * note_unwritten_options and drop_unwritable_options then limit, warn about and remove what cannot
 * be written.
 */
#include "python/sheet_options_parse.hpp"

#include <array>
#include <charconv>
#include <string>
#include <type_traits>

#include "base/hash.hpp"
#include "base/limits.hpp"
#include "base/unicode.hpp"
#include "model/style_registry.hpp"
#include "parts/package_parts.hpp"
#include "python/chart_spec_parse.hpp"
#include "python/entry_list.hpp"
#include "python/image_spec_parse.hpp"
#include "python/py_ref.hpp"
#include "python/style_specs_parse.hpp"
#include "python/table_spec_parse.hpp"

namespace vemra::py {

namespace {

// Always returns false, so callers can write `return entry_error(...)`.
bool entry_error(ArgName name, const char* shape) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s': every entry must be %s", name.fn, name.arg, shape);
  return false;
}

// Iterates a snapshot of a sequence, calling f(item) for each borrowed item; stops when f returns
// false.
template <class F>
bool for_each_item(PyObject* seq, F&& f) {
  // The items are borrowed from the snapshot, which this function holds until the loop ends.
  PyRef fast = sequence_snapshot(seq, "expected a sequence");
  if (!fast) return false;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  PyObject** items = PySequence_Fast_ITEMS(fast.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // `f` may also take the item's index; parse_list uses it to number its notes, and the other
    // callers take the item alone.
    if constexpr (std::is_invocable_v<F, PyObject*, size_t>) {
      if (!f(items[i], static_cast<size_t>(i))) return false;
    } else {
      if (!f(items[i])) return false;
    }
  }
  return true;
}

// A tuple (not a list) of exactly n items.
PyObject* const* tuple_items(PyObject* o, Py_ssize_t n) {
  // A list of four items is refused: only a tuple of exactly n items passes.
  if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != n) return nullptr;
  // A pointer into the tuple's own item array, valid while `o` is alive.
  return &PyTuple_GET_ITEM(o, 0);
}

std::optional<MiString> read_text(PyObject* o) {
  auto s = read_str(o);
  if (!s) return std::nullopt;
  return to_mi_string(*s);
}

std::optional<CellRange> read_merge_range(PyObject* item) {
  PyObject* const* t = tuple_items(item, 4);
  if (t == nullptr) return std::nullopt;
  uint64_t v[4];
  for (int i = 0; i < 4; ++i) {
    // UINT64_MAX as the upper bound accepts any non-negative int that fits in 64 bits.
    auto u = read_uint(t[i], UINT64_MAX);
    if (!u) return std::nullopt;
    v[i] = *u;
  }
  return CellRange{v[0], v[1], v[2], v[3]};
}

// (row, col, text, optional text) tuples of hyperlinks and formulas.
template <class Spec>
std::optional<Spec> read_cell_text_tuple(PyObject* item) {
  PyObject* const* t = tuple_items(item, 4);
  if (t == nullptr) return std::nullopt;
  auto row = read_uint(t[0], UINT64_MAX);
  auto col = read_uint(t[1], UINT64_MAX);
  auto text = read_text(t[2]);
  std::optional<MiString> extra;
  // None in the fourth slot leaves `extra` empty; any other value must read as a str, or the whole
  // tuple is refused.
  if (t[3] != Py_None) {
    extra = read_text(t[3]);
    if (!extra) return std::nullopt;
  }
  // All four slots are read before this one check, so a bad row, column or text refuses the tuple.
  if (!row || !col || !text) return std::nullopt;
  return Spec{*row, *col, std::move(*text), std::move(extra)};
}

std::optional<HeaderContentCell> read_header_cell(PyObject* item) {
  PyObject* const* t = tuple_items(item, 3);
  if (t == nullptr) return std::nullopt;
  auto row = read_uint(t[0], UINT64_MAX);
  auto col = read_uint(t[1], UINT64_MAX);
  auto text = read_text(t[2]);
  if (!row || !col || !text) return std::nullopt;
  return HeaderContentCell{*row, *col, std::move(*text)};
}

// Converts every element with `read`; an element that does not convert fails the call, or is
// skipped (and noted) in the lenient form.
template <class T, class Read>
bool parse_list(ArgName name, PyObject* seq, Strictness strictness, const char* shape, Read read, MiVector<T>& out,
                ParseWarnings* warnings) {
  return for_each_item(seq, [&](PyObject* item, size_t index) {
    std::optional<T> v = read(item);
    if (v) {
      out.push_back(std::move(*v));
      return true;
    }
    // Lenient: the element is dropped and, when `warnings` is given, noted under its index, e.g.
    // "merge_cells[3] skipped: expected a tuple (...), got list". Returning true goes on with the
    // next element.
    if (strictness == Strictness::Lenient) {
      if (warnings != nullptr) {
        EntryNotes notes;
        notes.skip(std::string("expected ") + shape + ", got " + type_name(item));
        warnings->add_entry(name.arg, index, notes);
      }
      return true;
    }
    // Strict: a str in the tuple that has no UTF-8 form makes the call fail with that encoding
    // error, raised by the conversion, instead of the generic TypeError below.
    if (PyTuple_Check(item)) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(item); ++i) {
        PyObject* element = PyTuple_GET_ITEM(item, i);
        if (PyUnicode_Check(element) && PyUnicode_AsUTF8AndSize(element, nullptr) == nullptr) return false;
      }
    }
    return entry_error(name, shape);
  });
}

constexpr const char* MERGE_SHAPE = "a tuple (start_row, start_col, end_row, end_col) of non-negative ints";
constexpr const char* HYPERLINK_SHAPE = "a tuple (row, col, url, display_text or None)";
constexpr const char* FORMULA_SHAPE = "a tuple (row, col, formula, cached_value or None)";
constexpr const char* HEADER_SHAPE = "a tuple (row, col, text) of two non-negative ints and a str";

// Decimal float text, accepting what a strict float parser accepts ("1.5", "-2", "1e3", "inf", ".5"); no spaces.
std::optional<double> parse_decimal(std::string_view s) {
  // One leading '+' is removed because from_chars does not take one; a second '+' or a leading
  // space is refused. "+1.5" gives 1.5, and "++1" gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == ' ') return std::nullopt;
  double v = 0;
  // The whole text must be consumed, so "1.5x" is refused; from_chars does not depend on the
  // locale.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// ["a", "b \"c\""]
std::string quoted_name_list(std::span<const std::string_view> names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : names[i]) {
      // Quotes and backslashes inside a name get a backslash, so the list reads as a quoted list.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<ColumnWidth> parse_column_width(PyObject* value, std::string* fallback) {
  if (auto text = read_str(value)) {
    // Matched after lowering, so "AUTO" and "Auto" also mean automatic width.
    if (unicode::to_lower(*text) == "auto") return ColumnWidth{ColumnWidth::Kind::Auto, 0.0};
    std::string_view t = *text;
    if (t.size() >= 2 && t.ends_with("px")) {
      while (t.ends_with("px")) t.remove_suffix(2);
      auto px = parse_decimal(t);
      // With no valid words, quoted_with_hint only quotes the text.
      if (!px && fallback) *fallback = quoted_with_hint(*text, {}).append(" is not a number of pixels; 50px is used");
      return ColumnWidth{ColumnWidth::Kind::Pixels, px ? *px : 50.0};
    }
    auto chars = parse_decimal(t);
    if (!chars && fallback) {
      *fallback = quoted_with_hint(*text, {}).append(" is not a number, 'NNpx' or 'auto'; the default 8.43 is used");
    }
    // "12" gives 12 characters; "abc" gives the 8.43 default and a fallback note.
    return ColumnWidth{ColumnWidth::Kind::Characters, chars ? *chars : 8.43};
  }
  // A value that is not a str but converts to a float is a width in characters; anything else
  // returns nothing, and the caller phrases the warning.
  if (auto number = read_float(value)) return ColumnWidth{ColumnWidth::Kind::Characters, *number};
  return std::nullopt;
}

bool parse_merge_cells(ArgName name, PyObject* seq, Strictness strictness, MiVector<CellRange>& out,
                       ParseWarnings* warnings) {
  return parse_list(name, seq, strictness, MERGE_SHAPE, read_merge_range, out, warnings);
}

bool parse_hyperlinks(ArgName name, PyObject* seq, Strictness strictness, MiVector<HyperlinkSpec>& out,
                      ParseWarnings* warnings) {
  return parse_list(name, seq, strictness, HYPERLINK_SHAPE, read_cell_text_tuple<HyperlinkSpec>, out, warnings);
}

bool parse_formulas(ArgName name, PyObject* seq, Strictness strictness, MiVector<FormulaSpec>& out,
                    ParseWarnings* warnings) {
  return parse_list(name, seq, strictness, FORMULA_SHAPE, read_cell_text_tuple<FormulaSpec>, out, warnings);
}

bool parse_header_content(ArgName name, PyObject* seq, Strictness strictness, MiVector<HeaderContentCell>& out,
                          ParseWarnings* warnings) {
  return parse_list(name, seq, strictness, HEADER_SHAPE, read_header_cell, out, warnings);
}

bool parse_row_heights(ArgName name, PyObject* dict, boost::unordered_flat_map<uint64_t, double>& out) {
  PyRef own = dict_snapshot(dict);
  if (!own) return false;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(own.get(), &pos, &key, &value)) {
    auto row = read_uint(key, UINT64_MAX);
    auto height = read_float(value);
    // Any bad key or value fails the call; row heights have no lenient form.
    if (!row || !height) {
      PyErr_Format(PyExc_TypeError, "%s() argument '%s': keys must be non-negative ints and values floats", name.fn,
                   name.arg);
      return false;
    }
    // Heights from 0 to MAX_ROW_HEIGHT; with OnBadNumber::Fail, check_range leaves an exception
    // set when a height is out of range.
    if (check_range(std::string(name.fn) + "() argument '" + name.arg + "': the height of row " + std::to_string(*row),
                    *height, 0, MAX_ROW_HEIGHT, OnBadNumber::Fail) != RangeCheck::InRange) {
      return false;
    }
    out[*row] = *height;
  }
  return true;
}

std::optional<boost::unordered_flat_set<uint64_t>> read_hidden_rows(PyObject* seq) {
  boost::unordered_flat_set<uint64_t> rows;
  bool ok = for_each_item(seq, [&](PyObject* item) {
    auto row = read_uint(item, UINT64_MAX);
    if (row) rows.insert(*row);
    // Stops at the first item that is not a non-negative int.
    return row.has_value();
  });
  if (!ok) {
    // Whatever error the snapshot or the read left is cleared; convert_hidden_rows raises its own
    // TypeError instead.
    PyErr_Clear();
    return std::nullopt;
  }
  return rows;
}

namespace {

// One conversion of one option value, in one calling form.
struct Conversion {
  // Argument name used in every error and warning of this conversion.
  ArgName name;
  // Selects the list shape, the strictness and whether skipped elements are noted.
  OptionForm form;
  // Receives the notes of lenient lists and of the spec parsers.
  ParseWarnings& warnings;

  bool keyword() const { return form == OptionForm::Keyword; }
  // List options: any sequence in the keyword form, a list in sheet dicts. The elements of a
  // sheet dict's list that do not convert are skipped.
  bool list(PyObject* v) const {
    // In the keyword form any sequence passes convert_sequence; in sheet dicts, type_error runs
    // only when v is not a list.
    if (keyword()) return convert_sequence(name, v);
    return PyList_Check(v) || type_error(name, "list", v);
  }
  // Strict in the keyword form, so one bad element fails the call; lenient in both dict forms.
  Strictness strictness() const { return keyword() ? Strictness::Strict : Strictness::Lenient; }
  // Where the elements a lenient list skips are noted.
  ParseWarnings* skipped() const { return keyword() ? nullptr : &warnings; }
};

using Convert = bool (*)(const Conversion& c, PyObject* v, KeywordOptions& out);

// What a calling form does with a value that does not convert: the call fails, or the option
// keeps its default (and the error is cleared).
enum class OnBad : uint8_t { Fail, Keep };

// One row of OPTIONS.
struct OptionRule {
  const char* name;
  Convert convert;
  // The accepted values, for the warning when a sheet dict's value is ignored.
  const char* expected;
  // By form: keyword arguments, write_sheets_arrow's dicts, write_sheets_arrow_to_bytes's dicts.
  OnBad on_bad[3];
  // In the keyword form None means "not given", except for the bool and int parameters.
  bool keyword_none_is_absent;
  // Every rule in OPTIONS sets it; convert_sheet_dict_options skips the rules that leave it false.
  bool in_sheet_dict;
};

template <bool SheetOptions::*Field>
bool convert_bool_option(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return convert_bool(c.name, v, out.options.*Field);
}

template <uint64_t SheetOptions::*Field>
bool convert_uint_option(const Conversion& c, PyObject* v, KeywordOptions& out) {
  // No upper bound here; the freeze panes are bounded later by check_scalar_ranges.
  return convert_uint(c.name, v, UINT64_MAX, out.options.*Field);
}

// Column maps and hidden columns keep the Python value until the column names are known.
template <PyObject* KeywordOptions::*Field>
bool keep_column_map(const Conversion& c, PyObject* v, KeywordOptions& out) {
  if (!convert_dict(c.name, v)) return false;
  // Keeps a borrowed pointer, so the value must outlive `out`. In sheet dicts, the snapshot that
  // parse_sheet_dict holds keeps it alive.
  out.*Field = v;
  return true;
}

bool keep_hidden_columns(const Conversion& c, PyObject* v, KeywordOptions& out) {
  if (!convert_sequence(c.name, v)) return false;
  out.hidden_columns = v;
  return true;
}

// Each list converter checks the shape first; && skips the parse when the shape check fails.
bool convert_merge_cells(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_merge_cells(c.name, v, c.strictness(), out.options.merge_cells, c.skipped());
}

bool convert_hyperlinks(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_hyperlinks(c.name, v, c.strictness(), out.options.hyperlinks, c.skipped());
}

bool convert_formulas(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_formulas(c.name, v, c.strictness(), out.options.formulas, c.skipped());
}

bool convert_header_content(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_header_content(c.name, v, c.strictness(), out.options.header_content, c.skipped());
}

bool convert_row_heights(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return convert_dict(c.name, v) && parse_row_heights(c.name, v, out.options.row_heights);
}

bool convert_hidden_rows(const Conversion& c, PyObject* v, KeywordOptions& out) {
  if (!convert_sequence(c.name, v)) return false;
  auto rows = read_hidden_rows(v);
  // Any bad item gives this TypeError, after read_hidden_rows has cleared the original error.
  if (!rows) return entry_error(c.name, "a non-negative int");
  out.options.hidden_rows = std::move(*rows);
  return true;
}

bool convert_validations(const Conversion& c, PyObject* v, KeywordOptions& out) {
  // The spec parsers get `warnings` in every form and apply their own rules about what to skip.
  return c.list(v) && parse_validation_specs(v, out.options.data_validations, c.warnings);
}

bool convert_cell_styles(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_cell_style_specs(v, out.options.cell_styles, c.warnings);
}

bool convert_conditional_formats(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_conditional_format_specs(v, out.options.conditional_formats, c.warnings);
}

bool convert_tables(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_table_specs(v, out.options.tables, c.warnings);
}

bool convert_charts(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_chart_specs(v, out.options.charts, c.warnings);
}

bool convert_images(const Conversion& c, PyObject* v, KeywordOptions& out) {
  return c.list(v) && parse_image_specs(v, out.options.images, c.warnings);
}

bool convert_zoom_scale(const Conversion& c, PyObject* v, KeywordOptions& out) {
  uint64_t z;
  // The bound of 65535 keeps the cast to uint16_t exact; MIN_ZOOM to MAX_ZOOM is checked later in
  // check_scalar_ranges.
  if (!convert_uint(c.name, v, 65535, z)) return false;
  out.options.zoom_scale = static_cast<uint16_t>(z);
  return true;
}

bool convert_tab_color(const Conversion& c, PyObject* v, KeywordOptions& out) {
  std::string_view s;
  if (!convert_str(c.name, v, s)) return false;
  out.options.tab_color = to_mi_string(s);
  return true;
}

bool convert_default_row_height(const Conversion& c, PyObject* v, KeywordOptions& out) {
  double h;
  if (!convert_float(c.name, v, h)) return false;
  out.options.default_row_height = h;
  return true;
}

// Short names so the OPTIONS rows stay readable.
constexpr OnBad FAIL = OnBad::Fail;
constexpr OnBad KEEP = OnBad::Keep;

// Every option, in signature order. The flags say what a value that does not convert does in the
// keyword form, in write_sheets_arrow's dicts and in write_sheets_arrow_to_bytes's dicts.
const OptionRule OPTIONS[kOptionCount] = {
    {"auto_filter", convert_bool_option<&SheetOptions::auto_filter>, "bool", {FAIL, KEEP, FAIL}, false, true},
    {"freeze_rows",
     convert_uint_option<&SheetOptions::freeze_rows>,
     "a non-negative int",
     {FAIL, KEEP, FAIL},
     false,
     true},
    {"freeze_cols",
     convert_uint_option<&SheetOptions::freeze_cols>,
     "a non-negative int",
     {FAIL, KEEP, FAIL},
     false,
     true},
    {"auto_width", convert_bool_option<&SheetOptions::auto_width>, "bool", {FAIL, KEEP, FAIL}, false, true},
    {"styled_headers", convert_bool_option<&SheetOptions::styled_headers>, "bool", {FAIL, KEEP, FAIL}, false, true},
    {"write_header_row", convert_bool_option<&SheetOptions::write_header_row>, "bool", {FAIL, KEEP, FAIL}, false, true},
    // A value that is not a dict counts as absent in write_sheets_arrow_to_bytes.
    {"column_widths", keep_column_map<&KeywordOptions::column_widths>, "a dict", {FAIL, FAIL, KEEP}, true, true},
    {"column_formats", keep_column_map<&KeywordOptions::column_formats>, "a dict", {FAIL, FAIL, KEEP}, true, true},
    {"merge_cells", convert_merge_cells, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"data_validations", convert_validations, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"hyperlinks", convert_hyperlinks, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"row_heights", convert_row_heights, "a dict", {FAIL, FAIL, FAIL}, true, true},
    {"cell_styles", convert_cell_styles, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"formulas", convert_formulas, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"conditional_formats", convert_conditional_formats, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"tables", convert_tables, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"charts", convert_charts, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"images", convert_images, "a list", {FAIL, FAIL, FAIL}, true, true},
    {"gridlines_visible",
     convert_bool_option<&SheetOptions::gridlines_visible>,
     "bool",
     {FAIL, KEEP, KEEP},
     false,
     true},
    {"zoom_scale", convert_zoom_scale, "an int from 0 to 65535", {FAIL, KEEP, KEEP}, true, true},
    {"tab_color", convert_tab_color, "str", {FAIL, KEEP, KEEP}, true, true},
    {"default_row_height", convert_default_row_height, "a number", {FAIL, KEEP, KEEP}, true, true},
    {"hidden_columns", keep_hidden_columns, "a list of column names or indexes", {FAIL, KEEP, KEEP}, true, true},
    {"hidden_rows", convert_hidden_rows, "a list of non-negative ints", {FAIL, KEEP, KEEP}, true, true},
    {"right_to_left", convert_bool_option<&SheetOptions::right_to_left>, "bool", {FAIL, KEEP, KEEP}, false, true},
    {"data_start_row",
     convert_uint_option<&SheetOptions::data_start_row>,
     "a non-negative int",
     {FAIL, KEEP, FAIL},
     false,
     true},
    {"header_content", convert_header_content, "a list", {FAIL, FAIL, FAIL}, true, true},
};

bool convert_option(const char* fn, const OptionRule& rule, OptionForm form, PyObject* v, KeywordOptions& out,
                    ParseWarnings& warnings) {
  // {fn, rule.name} names the argument in the converter's error messages.
  if (rule.convert(Conversion{{fn, rule.name}, form, warnings}, v, out)) return true;
  // on_bad is indexed by static_cast<size_t>(form), so OptionForm's order must match the array's
  // order. Example: zoom_scale "big" in a write_sheets_arrow dict hits KEEP, the error is cleared
  // and "'zoom_scale' ignored: expected an int from 0 to 65535, not str" is noted.
  if (rule.on_bad[static_cast<size_t>(form)] == OnBad::Fail) return false;
  PyErr_Clear();
  // A sheet dict's None asks for the default, like an absent key.
  if (v != Py_None) {
    warnings.add(std::string("'") + rule.name + "' ignored: expected " + rule.expected + ", not " + type_name(v));
  }
  return true;
}

}  // namespace

const char* const* option_names() {
  // Built once from OPTIONS, so the names always follow the table's order; parse_sheet_dict uses
  // them as the valid keys of a sheet dict.
  static const auto names = [] {
    std::array<const char*, kOptionCount> all{};
    for (size_t i = 0; i < kOptionCount; ++i) all[i] = OPTIONS[i].name;
    return all;
  }();
  return names.data();
}

// values[i] belongs to OPTIONS[i], so the caller passes the keyword values in signature order.
bool convert_keyword_options(const char* fn, PyObject* const* values, KeywordOptions& out, ParseWarnings& warnings) {
  for (size_t i = 0; i < kOptionCount; ++i) {
    PyObject* v = values[i];
    // nullptr means the argument was not passed. None is skipped only for rules with
    // keyword_none_is_absent; None for a bool or int parameter reaches its converter, and the
    // keyword form fails on it.
    if (v == nullptr || (v == Py_None && OPTIONS[i].keyword_none_is_absent)) continue;
    if (!convert_option(fn, OPTIONS[i], OptionForm::Keyword, v, out, warnings)) return false;
  }
  // In the keyword form, freeze panes, zoom and default row height out of range all fail the call.
  return check_scalar_ranges(fn, out.options, OnBadNumber::Fail, OnBadNumber::Fail);
}

bool convert_named_option(const char* fn, std::string_view name, PyObject* v, KeywordOptions& out,
                          ParseWarnings& warnings) {
  for (const OptionRule& rule : OPTIONS) {
    // Linear search by name over the table.
    if (rule.name == name) return convert_option(fn, rule, OptionForm::Keyword, v, out, warnings);
  }
  // A name that is not in the table raises SystemError rather than an argument error.
  PyErr_Format(PyExc_SystemError, "%s(): no option named %.*s", fn, static_cast<int>(name.size()), name.data());
  return false;
}

bool convert_sheet_dict_options(const char* fn, PyObject* dict, OptionForm form, KeywordOptions& out,
                                ParseWarnings& warnings) {
  for (const OptionRule& rule : OPTIONS) {
    if (!rule.in_sheet_dict) continue;
    // A key that is present is converted, even when its value is None.
    PyObject* v = PyDict_GetItemString(dict, rule.name);
    // Absent keys keep their defaults; a present key, even None, goes through the rule's
    // converter.
    if (v != nullptr && !convert_option(fn, rule, form, v, out, warnings)) return false;
  }
  // Numbers outside what the format holds: freeze panes fail where the form fails on bad values,
  // and everything else keeps its default with a warning.
  const OnBadNumber freeze = form == OptionForm::SheetDictFile ? OnBadNumber::Warn : OnBadNumber::Fail;
  // In dict forms, zoom_scale and default_row_height out of range are always reset with a warning.
  return check_scalar_ranges(fn, out.options, freeze, OnBadNumber::Warn);
}

bool check_scalar_ranges(const char* fn, SheetOptions& o, OnBadNumber freeze, OnBadNumber view) {
  auto label = [&](const char* arg) { return std::string(fn) + "() argument '" + arg + "'"; };
  // A pane frozen at the sheet's edge would put its top-left cell outside the sheet.
  const struct {
    // Argument name for the message.
    const char* arg;
    // The field that is checked and, when ignored, reset.
    uint64_t* target;
    // Largest allowed value, one less than the sheet's edge.
    uint64_t max;
  } panes[] = {{"freeze_rows", &o.freeze_rows, MAX_SHEET_ROWS - 1},
               {"freeze_cols", &o.freeze_cols, MAX_SHEET_COLUMNS - 1}};
  for (const auto& p : panes) {
    // Example: freeze_rows = MAX_SHEET_ROWS exceeds MAX_SHEET_ROWS - 1; under Warn it is reset to
    // 0, which freezes nothing, and under Fail the call fails.
    switch (check_uint_range(label(p.arg), *p.target, 0, p.max, freeze)) {
      case RangeCheck::InRange:
        break;
      case RangeCheck::Ignored:
        *p.target = 0;
        break;
      case RangeCheck::Failed:
        return false;
    }
  }
  // Only checked when set; an unset zoom stays unset.
  if (o.zoom_scale) {
    switch (check_uint_range(label("zoom_scale"), *o.zoom_scale, MIN_ZOOM, MAX_ZOOM, view)) {
      case RangeCheck::InRange:
        break;
      case RangeCheck::Ignored:
        // Reset to unset, so the sheet takes the default zoom.
        o.zoom_scale.reset();
        break;
      case RangeCheck::Failed:
        return false;
    }
  }
  if (o.default_row_height) {
    switch (check_range(label("default_row_height"), *o.default_row_height, 0, MAX_ROW_HEIGHT, view)) {
      case RangeCheck::InRange:
        break;
      case RangeCheck::Ignored:
        o.default_row_height.reset();
        break;
      case RangeCheck::Failed:
        return false;
    }
  }
  return true;
}

bool resolve_column_reference(PyObject* ref, std::span<const std::string_view> column_names, size_t& out) {
  if (PyUnicode_Check(ref)) {
    std::string_view text;
    // A str that has no UTF-8 form (a lone surrogate) raises its UnicodeEncodeError.
    if (!convert_str({"column reference", "name"}, ref, text)) return false;
    std::optional<std::string_view> name = text;
    for (size_t i = 0; i < column_names.size(); ++i) {
      // The first column with that name wins when two columns share it.
      if (column_names[i] == *name) {
        out = i;
        return true;
      }
    }
    // Example: "No column named 'x' found. Available columns are: ["a", "b"]" as a ValueError.
    std::string list = quoted_name_list(column_names);
    std::string msg = "No column named '" + std::string(*name) + "' found. Available columns are: " + list;
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return false;
  }
  // Checked before the int read because bool is an int subclass; True would otherwise pick column
  // 1.
  if (PyBool_Check(ref)) {
    PyErr_SetString(PyExc_TypeError, "Column reference must be an int index or str name, not bool");
    return false;
  }
  auto index = read_int64(ref);
  if (!index) {
    PyErr_SetString(PyExc_TypeError, "Column reference must be an int index or a str column name");
    return false;
  }
  // A negative index is refused rather than counted from the end.
  if (*index < 0) {
    PyErr_Format(PyExc_IndexError, "Column index %lld is negative", static_cast<long long>(*index));
    return false;
  }
  size_t count = column_names.size();
  // With 3 columns, index 3 gives "out of range for a sheet with 3 columns (valid 0..2)"; with no
  // columns the message shows 0..0.
  if (static_cast<uint64_t>(*index) >= count) {
    PyErr_Format(PyExc_IndexError, "Column index %lld is out of range for a sheet with %zu columns (valid 0..%zu)",
                 static_cast<long long>(*index), count, count == 0 ? size_t{0} : count - 1);
    return false;
  }
  out = static_cast<size_t>(*index);
  return true;
}

namespace {

// Keeps the cell options `check` accepts (it notes why it refuses one) and, of several for one cell,
// the last, which replaces the others in the cell; past the first `most` kept, the rest are counted
// and dropped. Indexes in notes are those of the caller's list.
template <class Spec, class Check>
uint64_t keep_written_cells(MiVector<Spec>& specs, std::string_view option, ParseWarnings& warnings, Check&& check,
                            size_t most = SIZE_MAX) {
  // One flag per spec, set by `check`.
  MiVector<uint8_t> accepted(specs.size());
  boost::unordered_flat_map<CellKey, size_t, CellKeyHash> last;
  for (size_t i = 0; i < specs.size(); ++i) {
    accepted[i] = check(specs[i], i);
    // Maps each cell to the index of the last accepted spec for it; later entries overwrite
    // earlier ones.
    if (accepted[i]) last[CellKey{specs[i].row, specs[i].col}] = i;
  }
  size_t kept = 0;
  uint64_t past_most = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (!accepted[i]) continue;
    // Example: formulas[0] and formulas[2] both for one cell: index 0 is noted "formulas[0]
    // skipped: formulas[2] is for the same cell and replaces it", and index 2 is kept. Every
    // accepted cell is in `last`, so operator[] adds nothing here.
    if (const size_t later = last[CellKey{specs[i].row, specs[i].col}]; later != i) {
      EntryNotes notes;
      notes.skip(std::string(option) + "[" + std::to_string(later) + "] is for the same cell and replaces it");
      warnings.add_entry(option, i, notes);
      continue;
    }
    // The limit counts only the specs that remain after duplicates are removed: with most = 2 and
    // 4 distinct accepted cells, 2 are kept and 2 are returned.
    if (kept == most) {
      ++past_most;
      continue;
    }
    // Compacts in place and keeps the order of the kept specs.
    if (kept != i) specs[kept] = std::move(specs[i]);
    ++kept;
  }
  specs.resize(kept);
  return past_most;
}

void drop_unwritten_formulas(SheetOptions& options, size_t column_count, ParseWarnings& warnings) {
  keep_written_cells(options.formulas, "formulas", warnings, [&](const FormulaSpec& f, size_t i) {
    // A formula on a cell that holds a column's name is refused and noted.
    if (holds_column_name(options, column_count, f.row, f.col)) {
      EntryNotes notes;
      notes.skip(std::string(cell_ref(f.row, f.col).view()) + " is a header cell and holds its column's name");
      warnings.add_entry("formulas", i, notes);
      return false;
    }
    const std::string_view text = f.text();
    // Fast path: a UTF-8 text never has more UTF-16 units than bytes, so a byte length within the
    // limit is enough.
    if (text.size() <= MAX_FORMULA_LENGTH) return true;
    const uint64_t length = unicode::count_utf16_units(text);
    if (length <= MAX_FORMULA_LENGTH) return true;
    EntryNotes notes;
    notes.skip("the formula is " + std::to_string(length) +
               " characters long; a spreadsheet application reads formulas of at most " +
               std::to_string(MAX_FORMULA_LENGTH));
    warnings.add_entry("formulas", i, notes);
    return false;
  });
}

void drop_unwritten_links(SheetOptions& options, ParseWarnings& warnings) {
  auto check = [&](const HyperlinkSpec& h, size_t i) {
    if (h.row == 0) return false;  // noted with the other options on row 0
    const std::string_view url(h.url.data(), h.url.size());
    // An internal link counts the code points after its first character; any other link is
    // measured by uri_length.
    const uint64_t length = h.internal() ? unicode::count_code_points(url.substr(1)) : uri_length(url);
    if (length <= MAX_LINK_LENGTH) return true;
    EntryNotes notes;
    notes.skip(std::string(h.internal() ? "the location" : "the URL") + " is " + std::to_string(length) +
               " characters long; a spreadsheet application opens links of at most " + std::to_string(MAX_LINK_LENGTH));
    warnings.add_entry("hyperlinks", i, notes);
    return false;
  };
  const uint64_t past_most =
      keep_written_cells(options.hyperlinks, "hyperlinks", warnings, check, MAX_SHEET_HYPERLINKS);
  // One summary message instead of one per link, e.g. "hyperlinks: 3 links after the first ...
  // skipped".
  if (past_most > 0) {
    warnings.add("hyperlinks: " + std::to_string(past_most) + " link" + (past_most == 1 ? "" : "s") +
                 " after the first " + std::to_string(MAX_SHEET_HYPERLINKS) +
                 " skipped: a spreadsheet application holds at most that many in a sheet");
  }
}

}  // namespace

void drop_unwritable_options(SheetOptions& options, size_t column_count, ParseWarnings& warnings) {
  // Formulas are filtered first, then links; the two lists do not affect each other.
  drop_unwritten_formulas(options, column_count, warnings);
  drop_unwritten_links(options, warnings);
}

void note_unwritten_options(const SheetOptions& options, size_t column_count, ParseWarnings& warnings) {
  // Rows of cell options are sheet row numbers, from 1; row 0 names no row and is not written.
  auto row_zero = [&](std::string_view option, size_t index) {
    EntryNotes notes;
    notes.skip("row 0 does not exist; rows are numbered from 1 (the header is row 1)");
    warnings.add_entry(option, index, notes);
  };
  for (size_t i = 0; i < options.merge_cells.size(); ++i) {
    // Noted when either the start row or the end row is 0.
    if (options.merge_cells[i].start_row == 0 || options.merge_cells[i].end_row == 0) row_zero("merge_cells", i);
  }
  for (size_t i = 0; i < options.hyperlinks.size(); ++i) {
    if (options.hyperlinks[i].row == 0) row_zero("hyperlinks", i);
  }
  // Formulas and cell styles make cells of their own: at row 0 the call fails before anything is
  // written, so they are not noted here.
  if (options.row_heights.contains(0)) warnings.add("row_heights: row 0 ignored; rows are numbered from 1");
  if (options.hidden_rows.contains(0)) warnings.add("hidden_rows: row 0 ignored; rows are numbered from 1");
  // A tab colour that normalize_argb refuses is only noted here; options is const and keeps the
  // value.
  if (options.tab_color && !normalize_argb(*options.tab_color)) {
    warnings.add("tab_color '" + std::string(options.tab_color->data(), options.tab_color->size()) +
                 "' ignored: expected a hex colour \"RRGGBB\" or \"AARRGGBB\" (a leading # is allowed)");
  }

  // Example: with a header row of 3, header_content in rows 1 and 2 passes this check and row 3 is
  // noted.
  const uint64_t header_row = header_row_number(options);
  for (size_t i = 0; i < options.header_content.size(); ++i) {
    const HeaderContentCell& cell = options.header_content[i];
    EntryNotes notes;
    if (cell.row >= header_row) {
      notes.skip("row " + std::to_string(cell.row) + " is not above the header row " + std::to_string(header_row) +
                 " (rows are numbered from 1; data_start_row moves the header down)");
    } else if (cell.col >= column_count) {
      notes.skip("column " + std::to_string(cell.col) + " is right of the sheet's " + std::to_string(column_count) +
                 " columns");
    }
    if (!notes.skipped.empty()) warnings.add_entry("header_content", i, notes);
  }
  // A link on a cell that holds a column's name is on the name: the link's own text is not shown.
  for (size_t i = 0; i < options.hyperlinks.size(); ++i) {
    const HyperlinkSpec& h = options.hyperlinks[i];
    // Only links on cells that hold a column's name are noted; the link itself is kept.
    if (!holds_column_name(options, column_count, h.row, h.col)) continue;
    EntryNotes notes;
    notes.ignore(std::string(cell_ref(h.row, h.col).view()) +
                 " is a header cell: the link is on its column's name, and its own text is not shown");
    warnings.add_entry("hyperlinks", i, notes);
  }
  // A table's first row holds its column names only on the header row or below it (where a header
  // row of its own is inserted).
  for (size_t i = 0; i < options.tables.size(); ++i) {
    const uint64_t row = options.tables[i].start_row;
    // Tables at row 0, and tables whose first row does name their columns, get no note.
    if (row == 0 || table_names_its_columns(options, options.tables[i])) continue;
    // One wording for a table on the header row when no header row is written, the other for a
    // table above the header row.
    const std::string what = row == header_row
                                 ? " holds data (write_header_row is off), not"
                                 : " is above the header row " + std::to_string(header_row) + " and does not hold";
    warnings.add("tables[" + std::to_string(i) + "]: its first row " + std::to_string(row) + what +
                 " the table's column names; a spreadsheet application will repair the table");
  }
}

bool resolve_column_options(const char* fn, KeywordOptions& kw, std::span<const std::string_view> column_names,
                            ParseWarnings& warnings) {
  SheetOptions& o = kw.options;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos;
  if (kw.column_widths != nullptr) {
    // emplace makes the map present even when the dict is empty.
    auto& widths = o.column_widths.emplace();
    PyRef own = dict_snapshot(kw.column_widths);
    if (!own) return false;
    pos = 0;
    while (PyDict_Next(own.get(), &pos, &key, &value)) {
      size_t col;
      // A reference to a column that does not exist fails the call in every form.
      if (!resolve_column_reference(key, column_names, col)) return false;
      std::string fallback;
      if (auto width = parse_column_width(value, &fallback)) {
        // An automatic width has no number to check.
        if (width->kind != ColumnWidth::Kind::Auto) {
          const bool px = width->kind == ColumnWidth::Kind::Pixels;
          std::string label = std::string(fn) + "() argument 'column_widths': the width of column '" +
                              std::string(column_names[col]) + "'" + (px ? " in pixels" : "");
          // The pixel limit is MAX_COLUMN_WIDTH * PIXELS_PER_COLUMN_CHARACTER, and the character
          // limit is MAX_COLUMN_WIDTH.
          if (check_range(label, width->value, 0,
                          px ? MAX_COLUMN_WIDTH * PIXELS_PER_COLUMN_CHARACTER : MAX_COLUMN_WIDTH,
                          OnBadNumber::Fail) != RangeCheck::InRange) {
            return false;
          }
        }
        // Keyed by the column's name, so a name and an index for the same column share one entry,
        // and the later key in the dict wins.
        widths[to_mi_string(column_names[col])] = *width;
      } else {
        // A value of the wrong type is only noted; the column keeps no width.
        fallback = "expected a number, 'NNpx' or 'auto', not " + type_name(value) + "; the width is not set";
      }
      if (!fallback.empty()) warnings.add("column_widths['" + std::string(column_names[col]) + "']: " + fallback);
    }
  }
  if (kw.column_formats != nullptr) {
    auto& formats = o.column_formats.emplace();
    PyRef own = dict_snapshot(kw.column_formats);
    if (!own) return false;
    pos = 0;
    while (PyDict_Next(own.get(), &pos, &key, &value)) {
      size_t col;
      if (!resolve_column_reference(key, column_names, col)) return false;
      std::string_view text;
      std::optional<std::string_view> code;
      // A format that is not a str fails the call in every form.
      if (PyUnicode_Check(value)) {
        if (!convert_str({fn, "column_formats"}, value, text)) return false;
        code = text;
      }
      if (!code) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument 'column_formats': the format of column '%s' must be str, not %.200s", fn,
                     std::string(column_names[col]).c_str(), Py_TYPE(value)->tp_name);
        return false;
      }
      // A code that parse_number_format refuses is not added, and nothing is noted for it here.
      if (auto format = parse_number_format(*code)) formats[to_mi_string(column_names[col])] = std::move(*format);
    }
  }
  if (kw.hidden_columns != nullptr) {
    bool ok = for_each_item(kw.hidden_columns, [&](PyObject* item) {
      size_t col;
      if (!resolve_column_reference(item, column_names, col)) return false;
      // A set of column indexes, so a column named twice, or by both name and index, is hidden
      // once.
      o.hidden_columns.insert(col);
      return true;
    });
    // The first bad reference stops the loop, and its exception fails the call.
    if (!ok) return false;
  }
  return true;
}

}  // namespace vemra::py
