#include "python/sheet_options_parse.hpp"

#include <charconv>
#include <string>

#include "python/chart_spec_parse.hpp"
#include "python/entry_list.hpp"
#include "python/image_spec_parse.hpp"
#include "python/py_ref.hpp"
#include "python/style_specs_parse.hpp"
#include "python/table_spec_parse.hpp"
#include "base/unicode.hpp"

namespace vemra::py {

const char* const kOptionNames[kOptionCount] = {"auto_filter",
                                                "freeze_rows",
                                                "freeze_cols",
                                                "auto_width",
                                                "styled_headers",
                                                "write_header_row",
                                                "column_widths",
                                                "column_formats",
                                                "merge_cells",
                                                "data_validations",
                                                "hyperlinks",
                                                "row_heights",
                                                "cell_styles",
                                                "formulas",
                                                "conditional_formats",
                                                "tables",
                                                "charts",
                                                "images",
                                                "gridlines_visible",
                                                "zoom_scale",
                                                "tab_color",
                                                "default_row_height",
                                                "hidden_columns",
                                                "hidden_rows",
                                                "right_to_left",
                                                "data_start_row",
                                                "header_content"};

namespace {

bool entry_error(ArgName name, const char* shape) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s': every entry must be %s", name.fn, name.arg, shape);
  return false;
}

// Iterates a sequence, calling f(item) for each borrowed item; stops when f returns false.
template <class F>
bool for_each_item(PyObject* seq, F&& f) {
  PyRef fast(PySequence_Fast(seq, "expected a sequence"));
  if (!fast) return false;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  PyObject** items = PySequence_Fast_ITEMS(fast.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!f(items[i])) return false;
  }
  return true;
}

// A tuple (not a list) of exactly n items.
PyObject* const* tuple_items(PyObject* o, Py_ssize_t n) {
  if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != n) return nullptr;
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
  if (t[3] != Py_None) {
    extra = read_text(t[3]);
    if (!extra) return std::nullopt;
  }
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
// skipped in the lenient form.
template <class T, class Read>
bool parse_list(ArgName name, PyObject* seq, Strictness strictness, const char* shape, Read read, MiVector<T>& out) {
  return for_each_item(seq, [&](PyObject* item) {
    std::optional<T> v = read(item);
    if (v) {
      out.push_back(std::move(*v));
      return true;
    }
    if (strictness == Strictness::Lenient) return true;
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
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == ' ') return std::nullopt;
  double v = 0;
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
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<ColumnWidth> parse_column_width(PyObject* value) {
  if (auto text = read_str(value)) {
    if (unicode::to_lower(*text) == "auto") return ColumnWidth{ColumnWidth::Kind::Auto, 0.0};
    std::string_view t = *text;
    if (t.size() >= 2 && t.ends_with("px")) {
      while (t.ends_with("px")) t.remove_suffix(2);
      auto px = parse_decimal(t);
      return ColumnWidth{ColumnWidth::Kind::Pixels, px ? *px : 50.0};
    }
    auto chars = parse_decimal(t);
    return ColumnWidth{ColumnWidth::Kind::Characters, chars ? *chars : 8.43};
  }
  if (auto number = read_float(value)) return ColumnWidth{ColumnWidth::Kind::Characters, *number};
  return std::nullopt;
}

bool parse_merge_cells(ArgName name, PyObject* seq, Strictness strictness, MiVector<CellRange>& out) {
  return parse_list(name, seq, strictness, MERGE_SHAPE, read_merge_range, out);
}

bool parse_hyperlinks(ArgName name, PyObject* seq, Strictness strictness, MiVector<HyperlinkSpec>& out) {
  return parse_list(name, seq, strictness, HYPERLINK_SHAPE, read_cell_text_tuple<HyperlinkSpec>, out);
}

bool parse_formulas(ArgName name, PyObject* seq, Strictness strictness, MiVector<FormulaSpec>& out) {
  return parse_list(name, seq, strictness, FORMULA_SHAPE, read_cell_text_tuple<FormulaSpec>, out);
}

bool parse_row_heights(ArgName name, PyObject* dict, boost::unordered_flat_map<uint64_t, double>& out) {
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    auto row = read_uint(key, UINT64_MAX);
    auto height = read_float(value);
    if (!row || !height) {
      PyErr_Format(PyExc_TypeError, "%s() argument '%s': keys must be non-negative ints and values floats", name.fn,
                   name.arg);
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
    return row.has_value();
  });
  if (!ok) {
    PyErr_Clear();
    return std::nullopt;
  }
  return rows;
}

bool convert_keyword_options(const char* fn, PyObject* const* values, KeywordOptions& out) {
  SheetOptions& o = out.options;
  auto name = [&](OptionIndex i) { return ArgName{fn, kOptionNames[i]}; };

  struct BoolOption {
    OptionIndex index;
    bool* target;
  } bools[] = {{kAutoFilter, &o.auto_filter},
               {kAutoWidth, &o.auto_width},
               {kStyledHeaders, &o.styled_headers},
               {kWriteHeaderRow, &o.write_header_row},
               {kGridlinesVisible, &o.gridlines_visible},
               {kRightToLeft, &o.right_to_left}};
  struct UintOption {
    OptionIndex index;
    uint64_t* target;
  } uints[] = {{kFreezeRows, &o.freeze_rows}, {kFreezeCols, &o.freeze_cols}, {kDataStartRow, &o.data_start_row}};

  for (OptionIndex i = OptionIndex(0); i < kOptionCount; i = OptionIndex(i + 1)) {
    PyObject* v = values[i];
    if (v == nullptr) continue;
    for (auto& b : bools) {
      if (b.index == i && !convert_bool(name(i), v, *b.target)) return false;
    }
    for (auto& u : uints) {
      if (u.index == i && !convert_uint(name(i), v, UINT64_MAX, *u.target)) return false;
    }
    if (v == Py_None) continue;
    switch (i) {
      case kColumnWidths:
        if (!convert_dict(name(i), v)) return false;
        out.column_widths = v;
        break;
      case kColumnFormats:
        if (!convert_dict(name(i), v)) return false;
        out.column_formats = v;
        break;
      case kHiddenColumns:
        if (!convert_sequence(name(i), v)) return false;
        out.hidden_columns = v;
        break;
      case kMergeCells:
        if (!convert_sequence(name(i), v) || !parse_merge_cells(name(i), v, Strictness::Strict, o.merge_cells))
          return false;
        break;
      case kHyperlinks:
        if (!convert_sequence(name(i), v) || !parse_hyperlinks(name(i), v, Strictness::Strict, o.hyperlinks))
          return false;
        break;
      case kFormulas:
        if (!convert_sequence(name(i), v) || !parse_formulas(name(i), v, Strictness::Strict, o.formulas)) return false;
        break;
      case kHeaderContent:
        if (!convert_sequence(name(i), v) ||
            !parse_list(name(i), v, Strictness::Strict, HEADER_SHAPE, read_header_cell, o.header_content))
          return false;
        break;
      case kRowHeights:
        if (!convert_dict(name(i), v) || !parse_row_heights(name(i), v, o.row_heights)) return false;
        break;
      case kHiddenRows:
        if (!convert_sequence(name(i), v)) return false;
        if (auto rows = read_hidden_rows(v)) {
          o.hidden_rows = std::move(*rows);
        } else {
          return entry_error(name(i), "a non-negative int");
        }
        break;
      case kDataValidations:
        if (!convert_sequence(name(i), v) || !parse_validation_specs(v, o.data_validations)) return false;
        break;
      case kCellStyles:
        if (!convert_sequence(name(i), v) || !parse_cell_style_specs(v, o.cell_styles)) return false;
        break;
      case kConditionalFormats:
        if (!convert_sequence(name(i), v) || !parse_conditional_format_specs(v, o.conditional_formats)) return false;
        break;
      case kTables:
        if (!convert_sequence(name(i), v) || !parse_entries(v, o.tables, parse_table_spec)) return false;
        break;
      case kCharts:
        if (!convert_sequence(name(i), v) || !parse_entries(v, o.charts, parse_chart_spec)) return false;
        break;
      case kImages:
        if (!convert_sequence(name(i), v) || !parse_entries(v, o.images, parse_image_spec)) return false;
        break;
      case kZoomScale: {
        uint64_t z;
        if (!convert_uint(name(i), v, 65535, z)) return false;
        o.zoom_scale = static_cast<uint16_t>(z);
        break;
      }
      case kTabColor: {
        std::string_view s;
        if (!convert_str(name(i), v, s)) return false;
        o.tab_color = to_mi_string(s);
        break;
      }
      case kDefaultRowHeight: {
        double h;
        if (!convert_float(name(i), v, h)) return false;
        o.default_row_height = h;
        break;
      }
      default:
        break;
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
      if (column_names[i] == *name) {
        out = i;
        return true;
      }
    }
    std::string list = quoted_name_list(column_names);
    std::string msg = "No column named '" + std::string(*name) + "' found. Available columns are: " + list;
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return false;
  }
  if (PyBool_Check(ref)) {
    PyErr_SetString(PyExc_TypeError, "Column reference must be an int index or str name, not bool");
    return false;
  }
  auto index = read_int64(ref);
  if (!index) {
    PyErr_SetString(PyExc_TypeError, "Column reference must be an int index or a str column name");
    return false;
  }
  if (*index < 0) {
    PyErr_Format(PyExc_IndexError, "Column index %lld is negative", static_cast<long long>(*index));
    return false;
  }
  size_t count = column_names.size();
  if (static_cast<uint64_t>(*index) >= count) {
    PyErr_Format(PyExc_IndexError, "Column index %lld is out of range for a sheet with %zu columns (valid 0..%zu)",
                 static_cast<long long>(*index), count, count == 0 ? size_t{0} : count - 1);
    return false;
  }
  out = static_cast<size_t>(*index);
  return true;
}

bool resolve_column_options(const char* fn, KeywordOptions& kw, std::span<const std::string_view> column_names) {
  SheetOptions& o = kw.options;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos;
  if (kw.column_widths != nullptr) {
    auto& widths = o.column_widths.emplace();
    pos = 0;
    while (PyDict_Next(kw.column_widths, &pos, &key, &value)) {
      size_t col;
      if (!resolve_column_reference(key, column_names, col)) return false;
      if (auto width = parse_column_width(value)) widths[to_mi_string(column_names[col])] = *width;
    }
  }
  if (kw.column_formats != nullptr) {
    auto& formats = o.column_formats.emplace();
    pos = 0;
    while (PyDict_Next(kw.column_formats, &pos, &key, &value)) {
      size_t col;
      if (!resolve_column_reference(key, column_names, col)) return false;
      std::string_view text;
      std::optional<std::string_view> code;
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
      if (auto format = parse_number_format(*code)) formats[to_mi_string(column_names[col])] = std::move(*format);
    }
  }
  if (kw.hidden_columns != nullptr) {
    bool ok = for_each_item(kw.hidden_columns, [&](PyObject* item) {
      size_t col;
      if (!resolve_column_reference(item, column_names, col)) return false;
      o.hidden_columns.insert(col);
      return true;
    });
    if (!ok) return false;
  }
  return true;
}

}  // namespace vemra::py
