#include "python/style_specs_parse.hpp"

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <string_view>
#include <utility>

#include "python/binding.hpp"
#include "python/entry_list.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {
namespace {

using namespace std::string_view_literals;

// The values of the named keys of a dict, found in one pass over its items; a missing key leaves
// its slot empty. The values are held by strong references because converting one may run Python
// code (__index__, __float__) that changes the dict.
template <size_t N>
struct DictValues {
  std::array<PyRef, N> slots;

  PyObject* operator[](size_t i) const { return slots[i].get(); }
};

template <size_t N>
std::optional<DictValues<N>> read_keys(PyObject* dict, const std::array<std::string_view, N>& names) {
  if (dict == nullptr || !PyDict_Check(dict)) return std::nullopt;
  DictValues<N> out;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) continue;
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (s == nullptr) {
      PyErr_Clear();  // a key with lone surrogates names nothing we read
      continue;
    }
    std::string_view k(s, static_cast<size_t>(n));
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == k) {
        out.slots[i] = PyRef::borrow(value);
        break;
      }
    }
  }
  return out;
}

std::optional<MiString> read_text(PyObject* o) {
  if (o == nullptr) return std::nullopt;
  auto s = read_str(o);
  if (!s) return std::nullopt;
  return to_mi_string(*s);
}

std::optional<std::string_view> read_required_str(PyObject* o) {
  if (o == nullptr) return std::nullopt;
  return read_str(o);
}

// An optional boolean key: absent gives the default, anything but a boolean fails.
bool read_flag(PyObject* o, bool& out) {
  if (o == nullptr) return true;
  auto b = read_bool(o);
  if (!b) return false;
  out = *b;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Styles

std::optional<Font> parse_font(PyObject* dict) {
  enum { kBold, kItalic, kUnderline, kSize, kColor, kName, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"bold", "italic", "underline",
                                                                 "size", "color",  "name"};
  auto v = read_keys(dict, names);
  if (!v) return std::nullopt;
  Font font;
  if (!read_flag((*v)[kBold], font.bold) || !read_flag((*v)[kItalic], font.italic) ||
      !read_flag((*v)[kUnderline], font.underline))
    return std::nullopt;
  if (PyObject* size = (*v)[kSize]) font.size = read_float(size);
  font.color = read_text((*v)[kColor]);
  font.name = read_text((*v)[kName]);
  return font;
}

std::optional<Fill> parse_fill(PyObject* dict) {
  enum { kPattern, kFgColor, kBgColor, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"pattern", "fg_color", "bg_color"};
  auto v = read_keys(dict, names);
  if (!v) return std::nullopt;
  Fill fill;
  if (PyObject* pattern = (*v)[kPattern]) {
    auto text = read_str(pattern);
    if (!text) return std::nullopt;
    if (*text == "solid"sv) {
      fill.pattern = FillPattern::Solid;
    } else if (*text == "gray125"sv) {
      fill.pattern = FillPattern::Gray125;
    }
  }
  fill.fg_color = read_text((*v)[kFgColor]);
  fill.bg_color = read_text((*v)[kBgColor]);
  return fill;
}

// A side that is not a dict, or has no str style, is simply absent.
std::optional<BorderSide> parse_border_side(PyObject* o) {
  if (o == nullptr) return std::nullopt;
  enum { kStyle, kColor, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"style", "color"};
  auto v = read_keys(o, names);
  if (!v || (*v)[kStyle] == nullptr) return std::nullopt;
  auto style = read_str((*v)[kStyle]);
  if (!style) return std::nullopt;
  BorderSide side;
  if (*style == "medium"sv) {
    side.style = BorderStyle::Medium;
  } else if (*style == "thick"sv) {
    side.style = BorderStyle::Thick;
  } else if (*style == "double"sv) {
    side.style = BorderStyle::Double;
  } else if (*style == "dotted"sv) {
    side.style = BorderStyle::Dotted;
  } else if (*style == "dashed"sv) {
    side.style = BorderStyle::Dashed;
  } else {
    side.style = BorderStyle::Thin;
  }
  side.color = read_text((*v)[kColor]);
  return side;
}

std::optional<Border> parse_border(PyObject* dict) {
  enum { kLeft, kRight, kTop, kBottom, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"left", "right", "top", "bottom"};
  auto v = read_keys(dict, names);
  if (!v) return std::nullopt;
  Border border;
  border.left = parse_border_side((*v)[kLeft]);
  border.right = parse_border_side((*v)[kRight]);
  border.top = parse_border_side((*v)[kTop]);
  border.bottom = parse_border_side((*v)[kBottom]);
  return border;
}

std::optional<HorizontalAlign> parse_horizontal(PyObject* o) {
  if (o == nullptr) return std::nullopt;
  auto text = read_str(o);
  if (!text) return std::nullopt;
  if (*text == "left"sv) return HorizontalAlign::Left;
  if (*text == "center"sv) return HorizontalAlign::Center;
  if (*text == "right"sv) return HorizontalAlign::Right;
  if (*text == "justify"sv) return HorizontalAlign::Justify;
  return std::nullopt;
}

std::optional<VerticalAlign> parse_vertical(PyObject* o) {
  if (o == nullptr) return std::nullopt;
  auto text = read_str(o);
  if (!text) return std::nullopt;
  if (*text == "top"sv) return VerticalAlign::Top;
  if (*text == "center"sv) return VerticalAlign::Center;
  if (*text == "bottom"sv) return VerticalAlign::Bottom;
  return std::nullopt;
}

std::optional<Alignment> parse_alignment(PyObject* dict) {
  enum { kHorizontal, kVertical, kWrapText, kTextRotation, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"horizontal", "vertical", "wrap_text",
                                                                 "text_rotation"};
  auto v = read_keys(dict, names);
  if (!v) return std::nullopt;
  Alignment alignment;
  if (!read_flag((*v)[kWrapText], alignment.wrap_text)) return std::nullopt;
  alignment.horizontal = parse_horizontal((*v)[kHorizontal]);
  alignment.vertical = parse_vertical((*v)[kVertical]);
  if (PyObject* rotation = (*v)[kTextRotation]) {
    auto degrees = read_int64(rotation);
    if (degrees && *degrees >= INT32_MIN && *degrees <= INT32_MAX)
      alignment.text_rotation = static_cast<int32_t>(*degrees);
  }
  return alignment;
}

// The style keys, each optional; a present key of the wrong kind fails the style.
struct StyleValues {
  PyObject* font;
  PyObject* fill;
  PyObject* border;
  PyObject* alignment;
  PyObject* number_format;
};

std::optional<CellStyle> style_from_values(const StyleValues& v) {
  CellStyle style;
  if (v.font) {
    if (!(style.font = parse_font(v.font))) return std::nullopt;
  }
  if (v.fill) {
    if (!(style.fill = parse_fill(v.fill))) return std::nullopt;
  }
  if (v.border) {
    if (!(style.border = parse_border(v.border))) return std::nullopt;
  }
  if (v.alignment) {
    if (!(style.alignment = parse_alignment(v.alignment))) return std::nullopt;
  }
  if (v.number_format) {
    auto text = read_str(v.number_format);
    if (!text) return std::nullopt;
    style.number_format = parse_number_format(*text);  // the empty text gives none
  }
  return style;
}

// What a conditional format without a style of its own highlights with: bold red text.
CellStyle default_conditional_style() {
  Font font;
  font.bold = true;
  font.color = to_mi_string("FFFF0000");
  CellStyle style;
  style.font = std::move(font);
  return style;
}

// ---------------------------------------------------------------------------------------------
// Ranges

std::optional<uint64_t> read_required_uint(PyObject* o, uint64_t max) {
  if (o == nullptr) return std::nullopt;
  return read_uint(o, max);
}

// start_row, start_col, end_row, end_col: each required, each a non-negative int.
std::optional<CellRange> range_from_values(PyObject* start_row, PyObject* start_col, PyObject* end_row,
                                           PyObject* end_col) {
  auto r0 = read_required_uint(start_row, UINT64_MAX);
  if (!r0) return std::nullopt;
  auto c0 = read_required_uint(start_col, UINT64_MAX);
  if (!c0) return std::nullopt;
  auto r1 = read_required_uint(end_row, UINT64_MAX);
  if (!r1) return std::nullopt;
  auto c1 = read_required_uint(end_col, UINT64_MAX);
  if (!c1) return std::nullopt;
  return CellRange{*r0, *c0, *r1, *c1};
}

// ---------------------------------------------------------------------------------------------
// Validation rules

std::optional<ListRule> parse_list_items(PyObject* items) {
  // A str is a sequence of str, but not the sequence of choices meant here.
  if (items == nullptr || PyUnicode_Check(items) || !PySequence_Check(items)) return std::nullopt;
  PyRef tuple(PySequence_Tuple(items));
  if (!tuple) {
    PyErr_Clear();
    return std::nullopt;
  }
  ListRule rule;
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
  rule.items.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto text = read_text(PyTuple_GET_ITEM(tuple.get(), i));
    if (!text) return std::nullopt;
    rule.items.push_back(std::move(*text));
  }
  return rule;
}

std::optional<ValidationRule> parse_validation_rule(std::string_view type, PyObject* items, PyObject* min,
                                                    PyObject* max) {
  if (type == "list"sv) {
    auto rule = parse_list_items(items);
    if (!rule) return std::nullopt;
    return ValidationRule{std::move(*rule)};
  }
  if (min == nullptr || max == nullptr) return std::nullopt;
  if (type == "decimal"sv) {
    auto lo = read_float(min);
    auto hi = read_float(max);
    if (!lo || !hi) return std::nullopt;
    return ValidationRule{DecimalRule{*lo, *hi}};
  }
  if (type == "text_length"sv) {
    auto lo = read_uint(min, UINT64_MAX);
    auto hi = read_uint(max, UINT64_MAX);
    if (!lo || !hi) return std::nullopt;
    return ValidationRule{TextLengthRule{*lo, *hi}};
  }
  if (type == "whole_number"sv) {
    auto lo = read_int64(min);
    auto hi = read_int64(max);
    if (!lo || !hi) return std::nullopt;
    return ValidationRule{WholeNumberRule{*lo, *hi}};
  }
  return std::nullopt;  // not a validation type
}

// ---------------------------------------------------------------------------------------------
// Conditional-format rules

CfOperator parse_operator(std::string_view text) {
  if (text == "less_than"sv) return CfOperator::LessThan;
  if (text == "equal"sv) return CfOperator::Equal;
  if (text == "not_equal"sv) return CfOperator::NotEqual;
  if (text == "greater_than_or_equal"sv) return CfOperator::GreaterThanOrEqual;
  if (text == "less_than_or_equal"sv) return CfOperator::LessThanOrEqual;
  if (text == "between"sv) return CfOperator::Between;
  return CfOperator::GreaterThan;  // greater_than, and every text not listed
}

enum CfKey {
  kCfStartRow,
  kCfStartCol,
  kCfEndRow,
  kCfEndCol,
  kCfRuleType,
  kCfPriority,
  kCfRank,
  kCfBottom,
  kCfColor,
  kCfShowValue,
  kCfOperator,
  kCfValue,
  kCfMinColor,
  kCfMaxColor,
  kCfMidColor,
  kCfStyle,
  kCfKeyCount
};

constexpr std::array<std::string_view, kCfKeyCount> kCfKeyNames = {
    "start_row", "start_col",  "end_row",  "end_col", "rule_type", "priority",  "rank",      "bottom",
    "color",     "show_value", "operator", "value",   "min_color", "max_color", "mid_color", "style"};

std::optional<CfRule> parse_cf_rule(std::string_view type, const DictValues<kCfKeyCount>& v) {
  if (type == "top10"sv) {
    auto rank = read_required_uint(v[kCfRank], UINT32_MAX);
    if (!rank) return std::nullopt;
    Top10Rule rule;
    rule.rank = static_cast<uint32_t>(*rank);
    if (!read_flag(v[kCfBottom], rule.bottom)) return std::nullopt;
    return CfRule{rule};
  }
  if (type == "data_bar"sv) {
    auto color = read_text(v[kCfColor]);
    if (!color) return std::nullopt;
    DataBarRule rule;
    rule.color = std::move(*color);
    if (!read_flag(v[kCfShowValue], rule.show_value)) return std::nullopt;
    return CfRule{std::move(rule)};
  }
  if (type == "cell_value"sv) {
    auto op = read_required_str(v[kCfOperator]);
    auto value = read_text(v[kCfValue]);
    if (!op || !value) return std::nullopt;
    return CfRule{CellValueRule{parse_operator(*op), std::move(*value)}};
  }
  if (type == "color_scale"sv) {
    auto min_color = read_text(v[kCfMinColor]);
    auto max_color = read_text(v[kCfMaxColor]);
    if (!min_color || !max_color) return std::nullopt;
    return CfRule{ColorScaleRule{std::move(*min_color), std::move(*max_color), read_text(v[kCfMidColor])}};
  }
  return std::nullopt;  // not a rule type
}

}  // namespace

std::optional<CellStyle> parse_cell_style(PyObject* dict) {
  enum { kFont, kFill, kBorder, kAlignment, kNumberFormat, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"font", "fill", "border", "alignment",
                                                                 "number_format"};
  auto v = read_keys(dict, names);
  if (!v) return std::nullopt;
  return style_from_values({(*v)[kFont], (*v)[kFill], (*v)[kBorder], (*v)[kAlignment], (*v)[kNumberFormat]});
}

namespace {

// Entries usually share their style objects ({**base, "row": r, "col": c}): within one list, the
// style read from the same objects is converted once and its record shared.
struct StyleMemo {
  struct Hash {
    size_t operator()(const std::array<PyObject*, 5>& k) const noexcept {
      size_t h = 0;
      for (PyObject* p : k) h = h * 0x9E3779B97F4A7C15ull + reinterpret_cast<uintptr_t>(p);
      return h ^ (h >> 29);
    }
  };
  boost::unordered_flat_map<std::array<PyObject*, 5>, std::shared_ptr<const CellStyle>, Hash> styles;
};

std::optional<CellStyleSpec> cell_style_spec(PyObject* entry, StyleMemo* memo) {
  enum { kRow, kCol, kFont, kFill, kBorder, kAlignment, kNumberFormat, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"row",    "col",       "font",         "fill",
                                                                 "border", "alignment", "number_format"};
  auto v = read_keys(entry, names);
  if (!v) return std::nullopt;
  auto row = read_required_uint((*v)[kRow], UINT64_MAX);
  if (!row) return std::nullopt;
  auto col = read_required_uint((*v)[kCol], UINT64_MAX);
  if (!col) return std::nullopt;
  const StyleValues values{(*v)[kFont], (*v)[kFill], (*v)[kBorder], (*v)[kAlignment], (*v)[kNumberFormat]};
  const std::array<PyObject*, 5> key{values.font, values.fill, values.border, values.alignment, values.number_format};
  if (memo != nullptr) {
    auto it = memo->styles.find(key);
    if (it != memo->styles.end()) {
      if (!it->second) return std::nullopt;
      return CellStyleSpec{*row, *col, it->second};
    }
  }
  auto style = style_from_values(values);
  std::shared_ptr<const CellStyle> shared;
  if (style) shared = std::make_shared<const CellStyle>(std::move(*style));
  if (memo != nullptr) memo->styles.emplace(key, shared);
  if (!shared) return std::nullopt;
  return CellStyleSpec{*row, *col, std::move(shared)};
}

}  // namespace

std::optional<CellStyleSpec> parse_cell_style_spec(PyObject* entry) { return cell_style_spec(entry, nullptr); }

std::optional<ValidationSpec> parse_validation_spec(PyObject* entry) {
  enum {
    kStartRow,
    kStartCol,
    kEndRow,
    kEndCol,
    kType,
    kItems,
    kMin,
    kMax,
    kShowDropdown,
    kErrorTitle,
    kErrorMessage,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> names = {
      "start_row", "start_col", "end_row",       "end_col",     "type",         "items",
      "min",       "max",       "show_dropdown", "error_title", "error_message"};
  auto v = read_keys(entry, names);
  if (!v) return std::nullopt;
  auto range = range_from_values((*v)[kStartRow], (*v)[kStartCol], (*v)[kEndRow], (*v)[kEndCol]);
  if (!range) return std::nullopt;
  auto type = read_required_str((*v)[kType]);
  if (!type) return std::nullopt;
  auto rule = parse_validation_rule(*type, (*v)[kItems], (*v)[kMin], (*v)[kMax]);
  if (!rule) return std::nullopt;
  ValidationSpec spec;
  spec.range = *range;
  spec.rule = std::move(*rule);
  if (!read_flag((*v)[kShowDropdown], spec.show_dropdown)) return std::nullopt;
  spec.error_title = read_text((*v)[kErrorTitle]);
  spec.error_message = read_text((*v)[kErrorMessage]);
  return spec;
}

std::optional<ConditionalFormatSpec> parse_conditional_format_spec(PyObject* entry) {
  auto found = read_keys(entry, kCfKeyNames);
  if (!found) return std::nullopt;
  const DictValues<kCfKeyCount>& v = *found;
  auto range = range_from_values(v[kCfStartRow], v[kCfStartCol], v[kCfEndRow], v[kCfEndCol]);
  if (!range) return std::nullopt;
  auto type = read_required_str(v[kCfRuleType]);
  if (!type) return std::nullopt;
  ConditionalFormatSpec spec;
  spec.range = *range;
  if (PyObject* priority = v[kCfPriority]) {
    auto p = read_uint(priority, UINT32_MAX);
    if (!p) return std::nullopt;
    spec.priority = static_cast<uint32_t>(*p);
  }
  auto rule = parse_cf_rule(*type, v);
  if (!rule) return std::nullopt;
  spec.rule = std::move(*rule);
  if (PyObject* style = v[kCfStyle]) {
    auto parsed = parse_cell_style(style);  // a non-dict fails here too
    if (!parsed) return std::nullopt;
    spec.style = std::move(*parsed);
  } else {
    spec.style = default_conditional_style();
  }
  return spec;
}

bool parse_cell_style_specs(PyObject* seq, MiVector<CellStyleSpec>& out) {
  // The snapshot parse_entries takes keeps every entry, and so every style object, alive while the
  // memo holds their addresses.
  StyleMemo memo;
  return parse_entries(seq, out, [&memo](PyObject* entry) { return cell_style_spec(entry, &memo); });
}

bool parse_validation_specs(PyObject* seq, MiVector<ValidationSpec>& out) {
  return parse_entries(seq, out, parse_validation_spec);
}

bool parse_conditional_format_specs(PyObject* seq, MiVector<ConditionalFormatSpec>& out) {
  return parse_entries(seq, out, parse_conditional_format_spec);
}

}  // namespace vemra::py
