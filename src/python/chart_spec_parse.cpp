#include "python/chart_spec_parse.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "python/binding.hpp"
#include "python/py_ref.hpp"
#include "parts/chart.hpp"
#include "base/unicode.hpp"

namespace vemra::py {
namespace {

using namespace std::string_view_literals;

// The value under `key`, held by a strong reference because a later conversion may run Python code
// (__index__, __float__) that changes the dict. A present None is a present value.
PyRef value_of(PyObject* dict, const char* key) {
  PyRef name(PyUnicode_FromString(key));
  if (!name) {
    PyErr_Clear();
    return {};
  }
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  if (value == nullptr) PyErr_Clear();
  return PyRef::borrow(value);
}

std::optional<ChartType> chart_type_from(std::string_view text) {
  if (text == "column"sv) return ChartType::Column;
  if (text == "bar"sv) return ChartType::Bar;
  if (text == "line"sv) return ChartType::Line;
  if (text == "pie"sv) return ChartType::Pie;
  if (text == "scatter"sv) return ChartType::Scatter;
  if (text == "area"sv) return ChartType::Area;
  return std::nullopt;
}

LegendPosition legend_position_from(std::string_view text) {
  MiString lower = unicode::to_lower(text);
  if (lower == "top"sv) return LegendPosition::Top;
  if (lower == "bottom"sv) return LegendPosition::Bottom;
  if (lower == "left"sv) return LegendPosition::Left;
  if (lower == "none"sv) return LegendPosition::Hidden;
  return LegendPosition::Right;
}

// An index key that may be absent but must convert when present.
bool read_optional_index(PyObject* dict, const char* key, std::optional<uint64_t>& out) {
  PyRef v = value_of(dict, key);
  if (!v) return true;
  out = read_uint(v.get(), UINT64_MAX);
  return out.has_value();
}

// The six strict flags: absent keeps the default, anything but a boolean fails the entry.
bool read_strict_flag(PyObject* dict, const char* key, bool& out) {
  PyRef v = value_of(dict, key);
  if (!v) return true;
  auto b = read_bool(v.get());
  if (!b) return false;
  out = *b;
  return true;
}

// Lenient keys: a value that does not convert leaves the field as it was.
std::optional<MiString> lenient_text(PyObject* dict, const char* key) {
  PyRef v = value_of(dict, key);
  if (!v) return std::nullopt;
  auto s = read_str(v.get());
  if (!s) return std::nullopt;
  return to_mi_string(*s);
}

std::optional<uint64_t> lenient_uint(PyObject* dict, const char* key, uint64_t max) {
  PyRef v = value_of(dict, key);
  if (!v) return std::nullopt;
  return read_uint(v.get(), max);
}

std::optional<uint32_t> lenient_u32(PyObject* dict, const char* key) {
  auto v = lenient_uint(dict, key, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<uint32_t> lenient_font_size(PyObject* dict, const char* key) {
  auto v = lenient_u32(dict, key);
  if (!v) return std::nullopt;
  return clamp_chart_font_size(*v);
}

std::optional<double> lenient_float(PyObject* dict, const char* key) {
  PyRef v = value_of(dict, key);
  if (!v) return std::nullopt;
  return read_float(v.get());
}

// A sequence of str, other than a str itself; one element of another type refuses the whole list.
MiVector<MiString> lenient_names(PyObject* dict, const char* key) {
  MiVector<MiString> names;
  PyRef v = value_of(dict, key);
  if (!v || PyUnicode_Check(v.get()) || !PySequence_Check(v.get())) return names;
  PyRef items(PySequence_Tuple(v.get()));
  if (!items) {
    PyErr_Clear();
    return names;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  names.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto s = read_str(PyTuple_GET_ITEM(items.get(), i));
    if (!s) return {};
    names.push_back(to_mi_string(*s));
  }
  return names;
}

// data_range, when present, is a tuple of four indexes and the four separate keys are not read.
bool read_data_range(PyObject* dict, ChartSpec& spec) {
  if (PyRef range = value_of(dict, "data_range")) {
    if (!PyTuple_Check(range.get()) || PyTuple_GET_SIZE(range.get()) != 4) return false;
    uint64_t* fields[4] = {&spec.start_row, &spec.start_col, &spec.end_row, &spec.end_col};
    for (Py_ssize_t i = 0; i < 4; ++i) {
      auto v = read_uint(PyTuple_GET_ITEM(range.get(), i), UINT64_MAX);
      if (!v) return false;
      *fields[i] = *v;
    }
    return true;
  }
  std::optional<uint64_t> start_row, start_col, end_row, end_col;
  if (!read_optional_index(dict, "start_row", start_row) || !read_optional_index(dict, "start_col", start_col) ||
      !read_optional_index(dict, "end_row", end_row) || !read_optional_index(dict, "end_col", end_col))
    return false;
  if (!start_row || !start_col || !end_row || !end_col) return false;
  spec.start_row = *start_row;
  spec.start_col = *start_col;
  spec.end_row = *end_row;
  spec.end_col = *end_col;
  return true;
}

// Missing corners default to an 8 x 15 cell frame two columns right of the data, one row above it.
bool read_anchor(PyObject* dict, ChartSpec& spec) {
  std::optional<uint64_t> from_col, from_row, to_col, to_row;
  if (!read_optional_index(dict, "from_col", from_col) || !read_optional_index(dict, "from_row", from_row) ||
      !read_optional_index(dict, "to_col", to_col) || !read_optional_index(dict, "to_row", to_row))
    return false;
  spec.from_col = from_col.value_or(spec.end_col + 2);
  spec.from_row = from_row.value_or(spec.start_row == 0 ? 0 : spec.start_row - 1);
  spec.to_col = to_col.value_or(spec.from_col + 8);
  spec.to_row = to_row.value_or(spec.from_row + 15);
  return true;
}

}  // namespace

std::optional<ChartSpec> parse_chart_spec(PyObject* dict) {
  if (dict == nullptr || !PyDict_Check(dict)) return std::nullopt;
  ChartSpec spec;

  PyRef type_value = value_of(dict, "chart_type");
  if (!type_value) return std::nullopt;
  auto type_text = read_str(type_value.get());
  if (!type_text) return std::nullopt;
  auto type = chart_type_from(*type_text);
  if (!type) return std::nullopt;
  spec.chart_type = *type;

  if (!read_data_range(dict, spec) || !read_anchor(dict, spec)) return std::nullopt;

  spec.title = lenient_text(dict, "title");
  spec.category_col = lenient_uint(dict, "category_col", UINT64_MAX);
  if (!read_strict_flag(dict, "show_legend", spec.show_legend)) return std::nullopt;
  if (auto position = lenient_text(dict, "legend_position")) spec.legend_position = legend_position_from(*position);
  spec.x_axis_title = lenient_text(dict, "x_axis_title");
  spec.y_axis_title = lenient_text(dict, "y_axis_title");
  if (!read_strict_flag(dict, "stacked", spec.stacked)) return std::nullopt;
  if (PyRef labels = value_of(dict, "show_data_labels")) spec.show_data_labels = read_bool(labels.get());
  if (!read_strict_flag(dict, "percent_stacked", spec.percent_stacked)) return std::nullopt;
  spec.chart_style = lenient_u32(dict, "chart_style");
  spec.axis_min = lenient_float(dict, "axis_min");
  spec.axis_max = lenient_float(dict, "axis_max");
  if (!read_strict_flag(dict, "title_bold", spec.title_bold)) return std::nullopt;
  spec.title_font_size = lenient_font_size(dict, "title_font_size");
  spec.title_color = lenient_text(dict, "title_color");
  if (!read_strict_flag(dict, "axis_title_bold", spec.axis_title_bold)) return std::nullopt;
  spec.axis_title_font_size = lenient_font_size(dict, "axis_title_font_size");
  spec.axis_title_color = lenient_text(dict, "axis_title_color");
  if (!read_strict_flag(dict, "legend_bold", spec.legend_bold)) return std::nullopt;
  spec.legend_font_size = lenient_font_size(dict, "legend_font_size");
  spec.series_names = lenient_names(dict, "series_names");
  return spec;
}

bool parse_chart_specs(PyObject* seq, MiVector<ChartSpec>& out) {
  // A snapshot, so that Python code run by a conversion cannot shift the entries.
  PyRef items(PySequence_Tuple(seq));
  if (!items) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  out.reserve(out.size() + static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (auto spec = parse_chart_spec(PyTuple_GET_ITEM(items.get(), i))) out.push_back(std::move(*spec));
  }
  return true;
}

}  // namespace vemra::py
