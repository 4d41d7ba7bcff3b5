/*
 * Converts the dict entries of the cell_styles, data_validations and conditional_formats options
 * from Python values into the model's style, validation and conditional-format specs. read_keys
 * sorts a dict's known keys into fixed slots in one pass, and small readers then convert each
 * slot, either noting a value as ignored while keeping the entry or noting a skip and returning
 * nothing so the entry is dropped. Styles are assembled from nested font, fill, border and
 * alignment dicts. Within one cell_styles list, StyleMemo converts each combination of style
 * objects only once and shares the result. The public list parsers hand a per-entry converter to
 * parse_entries, and the overloads without notes throw their notes away.
 */
#include "python/style_specs_parse.hpp"

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/limits.hpp"
#include "parts/data_validations.hpp"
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
  // Indexed by the position of a key's name in the array given to read_keys, so callers index with
  // their own enum.
  std::array<PyRef, N> slots;

  // A borrowed pointer that stays valid while this DictValues lives; nullptr means the key was
  // absent.
  PyObject* operator[](size_t i) const { return slots[i].get(); }
};

// Keys not in `names` are noted as unknown, under `where` ("font: ") for a nested dict.
template <size_t N>
std::optional<DictValues<N>> read_keys(PyObject* dict, const std::array<std::string_view, N>& names, EntryNotes& notes,
                                       std::string_view where = {}) {
  // A nullptr dict gives nothing and adds no note; callers that need a dict add their own note.
  if (dict == nullptr) return std::nullopt;
  if (!PyDict_Check(dict)) {
    notes.skip(std::string(where) + "expected a dict, not " + type_name(dict));
    return std::nullopt;
  }
  DictValues<N> out;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // str subclasses pass this check, but any other key type never matches a name; it is noted and
    // the rest of the dict is still read.
    if (!PyUnicode_Check(key)) {
      notes.ignore(std::string(where) + "key of type " + type_name(key) + " ignored: keys are str");
      continue;
    }
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (s == nullptr) {
      PyErr_Clear();  // a key with lone surrogates names nothing we read
      notes.ignore(std::string(where) + "key that is not valid UTF-8 ignored");
      continue;
    }
    std::string_view k(s, static_cast<size_t>(n));
    bool known = false;
    // A linear search; the first equal name wins, so each key fills at most one slot.
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == k) {
        // A strong reference, so the value outlives any change to the dict made by a later
        // conversion.
        out.slots[i] = PyRef::borrow(value);
        known = true;
        break;
      }
    }
    if (!known) notes.ignore(std::string(where) + unknown_key(k, names));
  }
  return out;
}

// Where a note points: the nested dict's name and the key, "font: 'size'".
std::string key_name(std::string_view where, std::string_view key) {
  // With an empty `where`, key "size" gives just "'size'", which is how the top-level keys of an
  // entry are named.
  std::string out(where);
  out += '\'';
  out += key;
  out += '\'';
  return out;
}

// A lenient text key: a present value that is not a str is ignored, with a note.
std::optional<MiString> read_text(PyObject* o, std::string_view key, EntryNotes& notes, std::string_view where = {}) {
  // Absence is silent, and a wrong type is only noted, never dropping the entry, unlike
  // read_required_str.
  if (o == nullptr) return std::nullopt;
  auto s = read_str(o);
  if (!s) {
    notes.ignore(key_name(where, key) + " ignored: expected str, not " + type_name(o));
    return std::nullopt;
  }
  return to_mi_string(*s);
}

// A required text key: absent or not a str drops the entry.
std::optional<std::string_view> read_required_str(PyObject* o, std::string_view key, EntryNotes& notes) {
  // The note goes through skip, so the caller must stop converting the entry whenever this returns
  // nothing.
  if (o == nullptr) {
    notes.skip("missing key '" + std::string(key) + "'");
    return std::nullopt;
  }
  auto s = read_str(o);
  // For a non-str value read_str's empty result is returned after the skip note.
  if (!s) notes.skip(key_name({}, key) + " must be str, not " + type_name(o));
  return s;
}

// An optional boolean key: absent gives the default, anything but a boolean fails.
bool read_flag(PyObject* o, std::string_view key, bool& out, EntryNotes& notes, std::string_view where = {}) {
  // Returns false only for a present value that is not a boolean; `out` keeps its prior value when
  // the key is absent.
  if (o == nullptr) return true;
  auto b = read_bool(o);
  if (!b) {
    notes.skip(key_name(where, key) + " must be a bool, not " + type_name(o));
    return false;
  }
  out = *b;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Styles

constexpr std::string_view kFillPatterns[] = {"solid", "gray125", "none"};
// These lists only supply the hints in the notes about unknown names; the matching itself is done
// by the comparison chains below.
constexpr std::string_view kBorderStyles[] = {"thin", "medium", "thick", "double", "dotted", "dashed"};
constexpr std::string_view kHorizontal[] = {"left", "center", "right", "justify"};
constexpr std::string_view kVertical[] = {"top", "center", "bottom"};
constexpr std::string_view kValidationTypes[] = {"list", "whole_number", "decimal", "text_length"};
constexpr std::string_view kRuleTypes[] = {"cell_value", "top10", "data_bar", "color_scale"};
constexpr std::string_view kOperators[] = {"greater_than",          "less_than",          "equal",  "not_equal",
                                           "greater_than_or_equal", "less_than_or_equal", "between"};

// A bad bold, italic or underline drops the font and therefore the whole style; a bad size, color
// or name is only noted and left unset.
std::optional<Font> parse_font(PyObject* dict, EntryNotes& notes) {
  enum { kBold, kItalic, kUnderline, kSize, kColor, kName, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"bold", "italic", "underline",
                                                                 "size", "color",  "name"};
  constexpr std::string_view where = "font: ";
  auto v = read_keys(dict, names, notes, where);
  if (!v) return std::nullopt;
  Font font;
  if (!read_flag((*v)[kBold], "bold", font.bold, notes, where) ||
      !read_flag((*v)[kItalic], "italic", font.italic, notes, where) ||
      !read_flag((*v)[kUnderline], "underline", font.underline, notes, where))
    return std::nullopt;
  if (PyObject* size = (*v)[kSize]) {
    font.size = read_float(size);
    if (!font.size) {
      notes.ignore("font: 'size' ignored: expected a number, not " + type_name(size));
    } else if (!(*font.size >= MIN_FONT_SIZE && *font.size <= MAX_FONT_SIZE)) {
      notes.ignore("font size " + float_text(*font.size) + " is out of range (allowed " + float_text(MIN_FONT_SIZE) +
                   " to " + float_text(MAX_FONT_SIZE) + "); ignored");
      // An out-of-range size is left unset, not clamped to the nearest limit.
      font.size.reset();
    }
  }
  font.color = read_text((*v)[kColor], "color", notes, where);
  font.name = read_text((*v)[kName], "name", notes, where);
  return font;
}

// A pattern that is not a str drops the fill; an unknown pattern name is only noted.
std::optional<Fill> parse_fill(PyObject* dict, EntryNotes& notes) {
  enum { kPattern, kFgColor, kBgColor, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"pattern", "fg_color", "bg_color"};
  constexpr std::string_view where = "fill: ";
  auto v = read_keys(dict, names, notes, where);
  if (!v) return std::nullopt;
  Fill fill;
  if (PyObject* pattern = (*v)[kPattern]) {
    auto text = read_str(pattern);
    if (!text) {
      notes.skip("fill: 'pattern' must be str, not " + type_name(pattern));
      return std::nullopt;
    }
    if (*text == "solid"sv) {
      fill.pattern = FillPattern::Solid;
    } else if (*text == "gray125"sv) {
      fill.pattern = FillPattern::Gray125;
    } else if (*text != "none"sv) {
      notes.ignore("fill: unknown pattern " + quoted_with_hint(*text, kFillPatterns) + "; no pattern is used");
    }
  }
  fill.fg_color = read_text((*v)[kFgColor], "fg_color", notes, where);
  fill.bg_color = read_text((*v)[kBgColor], "bg_color", notes, where);
  return fill;
}

// A side that is not a dict, or has no str style, is simply absent.
std::optional<BorderSide> parse_border_side(PyObject* o, std::string_view side_name, EntryNotes& notes) {
  if (o == nullptr) return std::nullopt;
  enum { kStyle, kColor, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"style", "color"};
  const std::string where = "border: " + std::string(side_name) + ": ";
  // Checked here rather than in read_keys so that the note names the side and the side is ignored
  // instead of dropping the border.
  if (!PyDict_Check(o)) {
    notes.ignore("border: '" + std::string(side_name) + "' ignored: expected a dict, not " + type_name(o));
    return std::nullopt;
  }
  auto v = read_keys(o, names, notes, where);
  if (!v) return std::nullopt;
  if ((*v)[kStyle] == nullptr) {
    notes.ignore("border: '" + std::string(side_name) + "' ignored: missing key 'style'");
    return std::nullopt;
  }
  auto style = read_str((*v)[kStyle]);
  if (!style) {
    notes.ignore("border: '" + std::string(side_name) + "' ignored: 'style' must be str, not " +
                 type_name((*v)[kStyle]));
    return std::nullopt;
  }
  BorderSide side;
  // Thin is the fallback branch, so it needs no comparison of its own; only a name other than
  // "thin" earns a note.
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
    if (*style != "thin"sv)
      notes.ignore(where + "unknown style " + quoted_with_hint(*style, kBorderStyles) + "; 'thin' is used");
  }
  side.color = read_text((*v)[kColor], "color", notes, where);
  return side;
}

// A bad side never fails the border: it becomes an absent side with a note, so only a border value
// that is not a dict returns nothing.
std::optional<Border> parse_border(PyObject* dict, EntryNotes& notes) {
  enum { kLeft, kRight, kTop, kBottom, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"left", "right", "top", "bottom"};
  auto v = read_keys(dict, names, notes, "border: ");
  if (!v) return std::nullopt;
  Border border;
  border.left = parse_border_side((*v)[kLeft], "left", notes);
  border.right = parse_border_side((*v)[kRight], "right", notes);
  border.top = parse_border_side((*v)[kTop], "top", notes);
  border.bottom = parse_border_side((*v)[kBottom], "bottom", notes);
  return border;
}

// An unknown name or a non-str value is only noted; the alignment stays valid with no horizontal
// value.
std::optional<HorizontalAlign> parse_horizontal(PyObject* o, EntryNotes& notes) {
  if (o == nullptr) return std::nullopt;
  auto text = read_str(o);
  if (!text) {
    notes.ignore("alignment: 'horizontal' ignored: expected str, not " + type_name(o));
    return std::nullopt;
  }
  if (*text == "left"sv) return HorizontalAlign::Left;
  if (*text == "center"sv) return HorizontalAlign::Center;
  if (*text == "right"sv) return HorizontalAlign::Right;
  if (*text == "justify"sv) return HorizontalAlign::Justify;
  notes.ignore("alignment: unknown horizontal " + quoted_with_hint(*text, kHorizontal) + " ignored");
  return std::nullopt;
}

std::optional<VerticalAlign> parse_vertical(PyObject* o, EntryNotes& notes) {
  if (o == nullptr) return std::nullopt;
  auto text = read_str(o);
  if (!text) {
    notes.ignore("alignment: 'vertical' ignored: expected str, not " + type_name(o));
    return std::nullopt;
  }
  if (*text == "top"sv) return VerticalAlign::Top;
  if (*text == "center"sv) return VerticalAlign::Center;
  if (*text == "bottom"sv) return VerticalAlign::Bottom;
  notes.ignore("alignment: unknown vertical " + quoted_with_hint(*text, kVertical) + " ignored");
  return std::nullopt;
}

std::optional<Alignment> parse_alignment(PyObject* dict, EntryNotes& notes) {
  enum { kHorizontal, kVertical, kWrapText, kTextRotation, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"horizontal", "vertical", "wrap_text",
                                                                 "text_rotation"};
  auto v = read_keys(dict, names, notes, "alignment: ");
  if (!v) return std::nullopt;
  Alignment alignment;
  // wrap_text is the only alignment key whose bad value drops the alignment; horizontal, vertical
  // and rotation are only ignored.
  if (!read_flag((*v)[kWrapText], "wrap_text", alignment.wrap_text, notes, "alignment: ")) return std::nullopt;
  alignment.horizontal = parse_horizontal((*v)[kHorizontal], notes);
  alignment.vertical = parse_vertical((*v)[kVertical], notes);
  if (PyObject* rotation = (*v)[kTextRotation]) {
    auto degrees = read_int64(rotation);
    // An int beyond the int32 range, such as 3000000000, gets the same note as a value that is not
    // an int.
    if (degrees && *degrees >= INT32_MIN && *degrees <= INT32_MAX) {
      alignment.text_rotation = static_cast<int32_t>(*degrees);
    } else {
      notes.ignore("alignment: 'text_rotation' ignored: expected an int, not " + type_name(rotation));
    }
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

// Each present sub-dict must convert: a single failing one drops the whole style, while an absent
// key just leaves that part unset.
std::optional<CellStyle> style_from_values(const StyleValues& v, EntryNotes& notes) {
  CellStyle style;
  if (v.font) {
    // The assignment stores the optional and the test checks it, so style.font is set only when
    // the font converted.
    if (!(style.font = parse_font(v.font, notes))) return std::nullopt;
  }
  if (v.fill) {
    if (!(style.fill = parse_fill(v.fill, notes))) return std::nullopt;
  }
  if (v.border) {
    if (!(style.border = parse_border(v.border, notes))) return std::nullopt;
  }
  if (v.alignment) {
    if (!(style.alignment = parse_alignment(v.alignment, notes))) return std::nullopt;
  }
  if (v.number_format) {
    auto text = read_str(v.number_format);
    // skip's result converts to the empty optional, which ends the style.
    if (!text) return notes.skip("'number_format' must be str, not " + type_name(v.number_format));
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

std::optional<uint64_t> read_required_uint(PyObject* o, std::string_view key, uint64_t max, EntryNotes& notes) {
  if (o == nullptr) {
    notes.skip("missing key '" + std::string(key) + "'");
    return std::nullopt;
  }
  auto u = read_uint(o, max);
  // The second read, with the widest bound, tells an int that only exceeds `max` apart from a
  // wrong type; e.g. priority 3000000000 with max INT32_MAX notes "'priority' 3000000000 is out of
  // range (allowed 0 to 2147483647)". Bools, negative ints and ints past UINT64_MAX get the type
  // note.
  if (!u && PyLong_Check(o) && !PyBool_Check(o) && read_uint(o, UINT64_MAX)) {
    notes.skip(key_name({}, key) + " " + std::to_string(*read_uint(o, UINT64_MAX)) + " is out of range (allowed 0 to " +
               std::to_string(max) + ")");
  } else if (!u) {
    notes.skip(key_name({}, key) + " must be a non-negative int, not " + type_name(o));
  }
  return u;
}

// start_row, start_col, end_row, end_col: each required, each a non-negative int.
std::optional<CellRange> range_from_values(PyObject* start_row, PyObject* start_col, PyObject* end_row,
                                           PyObject* end_col, EntryNotes& notes) {
  // The keys are read in order and the first failure stops the range, so at most one key is noted;
  // start and end are not compared here.
  auto r0 = read_required_uint(start_row, "start_row", UINT64_MAX, notes);
  if (!r0) return std::nullopt;
  auto c0 = read_required_uint(start_col, "start_col", UINT64_MAX, notes);
  if (!c0) return std::nullopt;
  auto r1 = read_required_uint(end_row, "end_row", UINT64_MAX, notes);
  if (!r1) return std::nullopt;
  auto c1 = read_required_uint(end_col, "end_col", UINT64_MAX, notes);
  if (!c1) return std::nullopt;
  return CellRange{*r0, *c0, *r1, *c1};
}

// ---------------------------------------------------------------------------------------------
// Validation rules

std::optional<ListRule> parse_list_items(PyObject* items, EntryNotes& notes) {
  // A str is a sequence of str, but not the sequence of choices meant here.
  if (items == nullptr) return notes.skip("missing key 'items' (needed by type 'list')");
  if (PyUnicode_Check(items) || !PySequence_Check(items))
    return notes.skip("'items' must be a list of str, not " + type_name(items));
  // The tuple gives a fixed length and keeps the elements alive while they are read; a failure to
  // build it is cleared and noted.
  PyRef tuple(PySequence_Tuple(items));
  if (!tuple) {
    PyErr_Clear();
    return notes.skip("'items' cannot be read as a list");
  }
  ListRule rule;
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
  rule.items.reserve(static_cast<size_t>(n));
  // The first element that is not a str drops the whole rule; the index in the note is zero-based.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* element = PyTuple_GET_ITEM(tuple.get(), i);
    auto text = read_str(element);
    if (!text) return notes.skip("'items' element " + std::to_string(i) + " must be str, not " + type_name(element));
    rule.items.push_back(to_mi_string(*text));
  }
  return rule;
}

std::optional<ValidationRule> parse_validation_rule(std::string_view type, PyObject* items, PyObject* min,
                                                    PyObject* max, EntryNotes& notes) {
  if (type == "list"sv) {
    auto rule = parse_list_items(items, notes);
    if (!rule) return std::nullopt;
    return ValidationRule{std::move(*rule)};
  }
  // The type is checked before min and max, so an unknown type is reported even when the bounds
  // are also missing.
  bool known = type == "decimal"sv || type == "text_length"sv || type == "whole_number"sv;
  if (!known) return notes.skip("unknown type " + quoted_with_hint(type, kValidationTypes));
  const std::string needed = " (needed by type '" + std::string(type) + "')";
  if (min == nullptr) return notes.skip("missing key 'min'" + needed);
  if (max == nullptr) return notes.skip("missing key 'max'" + needed);
  // The note names the types of both bounds even when only one of them is wrong.
  auto bad = [&](const char* expected) {
    return notes.skip("'min' and 'max' must be " + std::string(expected) + ", not " + type_name(min) + " and " +
                      type_name(max));
  };
  if (type == "decimal"sv) {
    auto lo = read_float(min);
    auto hi = read_float(max);
    if (!lo || !hi) return bad("numbers");
    // The bounds are written as numbers: only finite ones are numbers of the format.
    for (double bound : {*lo, *hi}) {
      if (!std::isfinite(bound)) return notes.skip("decimal bound " + float_text(bound) + " is not a finite number");
    }
    return ValidationRule{DecimalRule{*lo, *hi}};
  }
  if (type == "text_length"sv) {
    auto lo = read_uint(min, UINT64_MAX);
    auto hi = read_uint(max, UINT64_MAX);
    if (!lo || !hi) return bad("non-negative ints");
    return ValidationRule{TextLengthRule{*lo, *hi}};
  }
  // Only whole_number reaches this point, since every other type has returned above.
  auto lo = read_int64(min);
  auto hi = read_int64(max);
  if (!lo || !hi) return bad("ints");
  return ValidationRule{WholeNumberRule{*lo, *hi}};
}

// ---------------------------------------------------------------------------------------------
// Conditional-format rules

std::optional<CfOperator> parse_operator(std::string_view text) {
  if (text == "greater_than"sv) return CfOperator::GreaterThan;
  if (text == "less_than"sv) return CfOperator::LessThan;
  if (text == "equal"sv) return CfOperator::Equal;
  if (text == "not_equal"sv) return CfOperator::NotEqual;
  if (text == "greater_than_or_equal"sv) return CfOperator::GreaterThanOrEqual;
  if (text == "less_than_or_equal"sv) return CfOperator::LessThanOrEqual;
  if (text == "between"sv) return CfOperator::Between;
  return std::nullopt;
}

// Indexes kCfKeyNames and the DictValues read with it, so its order must match that array entry
// for entry.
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

// Each rule type reads only its own keys; the keys of other types are accepted by read_keys and
// left unread.
std::optional<CfRule> parse_cf_rule(std::string_view type, const DictValues<kCfKeyCount>& v, EntryNotes& notes) {
  if (type == "top10"sv) {
    // The UINT32_MAX bound makes the narrowing cast below lossless.
    auto rank = read_required_uint(v[kCfRank], "rank", UINT32_MAX, notes);
    if (!rank) return std::nullopt;
    Top10Rule rule;
    rule.rank = static_cast<uint32_t>(*rank);
    if (!read_flag(v[kCfBottom], "bottom", rule.bottom, notes)) return std::nullopt;
    return CfRule{rule};
  }
  if (type == "data_bar"sv) {
    auto color = read_required_str(v[kCfColor], "color", notes);
    if (!color) return std::nullopt;
    DataBarRule rule;
    rule.color = to_mi_string(*color);
    if (!read_flag(v[kCfShowValue], "show_value", rule.show_value, notes)) return std::nullopt;
    return CfRule{std::move(rule)};
  }
  if (type == "cell_value"sv) {
    // Both keys are required before the operator is matched, so a missing value drops the entry
    // even when the operator is unknown.
    auto op = read_required_str(v[kCfOperator], "operator", notes);
    if (!op) return std::nullopt;
    auto value = read_required_str(v[kCfValue], "value", notes);
    if (!value) return std::nullopt;
    auto parsed = parse_operator(*op);
    if (!parsed) {
      notes.ignore("unknown operator " + quoted_with_hint(*op, kOperators) + "; 'greater_than' is used");
      parsed = CfOperator::GreaterThan;
    }
    return CfRule{CellValueRule{*parsed, to_mi_string(*value)}};
  }
  if (type == "color_scale"sv) {
    auto min_color = read_required_str(v[kCfMinColor], "min_color", notes);
    if (!min_color) return std::nullopt;
    auto max_color = read_required_str(v[kCfMaxColor], "max_color", notes);
    if (!max_color) return std::nullopt;
    // mid_color is optional; when it is absent or not a str, the scale has only the two colours.
    return CfRule{ColorScaleRule{to_mi_string(*min_color), to_mi_string(*max_color),
                                 read_text(v[kCfMidColor], "mid_color", notes)}};
  }
  return notes.skip("unknown rule_type " + quoted_with_hint(type, kRuleTypes));
}

}  // namespace

// A style dict given on its own, with the keys of any nested dict noted under "style: ".
std::optional<CellStyle> parse_cell_style(PyObject* dict, EntryNotes& notes) {
  enum { kFont, kFill, kBorder, kAlignment, kNumberFormat, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"font", "fill", "border", "alignment",
                                                                 "number_format"};
  auto v = read_keys(dict, names, notes, "style: ");
  if (!v) return std::nullopt;
  return style_from_values({(*v)[kFont], (*v)[kFill], (*v)[kBorder], (*v)[kAlignment], (*v)[kNumberFormat]}, notes);
}

// The notes are discarded, so only the result tells whether the style converted.
std::optional<CellStyle> parse_cell_style(PyObject* dict) {
  EntryNotes notes;
  return parse_cell_style(dict, notes);
}

namespace {

// Entries usually share their style objects ({**base, "row": r, "col": c}): within one list, the
// style read from the same objects is converted once and its record shared, with its notes.
struct StyleMemo {
  // Combines the five pointers in order, so the same objects in other positions hash differently;
  // an absent key takes part as a null pointer.
  struct Hash {
    size_t operator()(const std::array<PyObject*, 5>& k) const noexcept {
      size_t h = 0;
      for (PyObject* p : k) h = h * 0x9E3779B97F4A7C15ull + reinterpret_cast<uintptr_t>(p);
      return h ^ (h >> 29);
    }
  };
  struct Converted {
    std::shared_ptr<const CellStyle> style;  // none when the style does not convert
    EntryNotes notes;
  };
  // Keyed by object identity, not by value: two equal but distinct font dicts are converted
  // separately.
  boost::unordered_flat_map<std::array<PyObject*, 5>, Converted, Hash> styles;
};

// Ignored notes are appended one by one; a skip reason, when present, is passed on to `into` as a
// skip.
void merge_notes(const EntryNotes& from, EntryNotes& into) {
  for (const std::string& why : from.ignored) into.ignore(why);
  if (!from.skipped.empty()) into.skip(from.skipped);
}

std::optional<CellStyleSpec> cell_style_spec(PyObject* entry, StyleMemo* memo, EntryNotes& notes) {
  enum { kRow, kCol, kFont, kFill, kBorder, kAlignment, kNumberFormat, kCount };
  static constexpr std::array<std::string_view, kCount> names = {"row",    "col",       "font",         "fill",
                                                                 "border", "alignment", "number_format"};
  auto v = read_keys(entry, names, notes);
  if (!v) return notes.skip("expected a dict");
  auto row = read_required_uint((*v)[kRow], "row", UINT64_MAX, notes);
  if (!row) return std::nullopt;
  auto col = read_required_uint((*v)[kCol], "col", UINT64_MAX, notes);
  if (!col) return std::nullopt;
  const StyleValues values{(*v)[kFont], (*v)[kFill], (*v)[kBorder], (*v)[kAlignment], (*v)[kNumberFormat]};
  // The key is built after row and col are read, so their errors are never cached and each entry
  // reports its own.
  const std::array<PyObject*, 5> key{values.font, values.fill, values.border, values.alignment, values.number_format};
  if (memo != nullptr) {
    auto it = memo->styles.find(key);
    if (it != memo->styles.end()) {
      // Replays the first conversion's notes, so every entry that shares the style carries them
      // too.
      merge_notes(it->second.notes, notes);
      if (!it->second.style) return std::nullopt;
      return CellStyleSpec{*row, *col, it->second.style};
    }
  }
  EntryNotes style_notes;
  auto style = style_from_values(values, style_notes);
  merge_notes(style_notes, notes);
  std::shared_ptr<const CellStyle> shared;
  if (style) shared = std::make_shared<const CellStyle>(std::move(*style));
  // Failures are cached as well, with a null style, so a bad shared style is parsed once and every
  // entry using it is dropped with the same notes.
  if (memo != nullptr) memo->styles.emplace(key, StyleMemo::Converted{shared, std::move(style_notes)});
  if (!shared) return std::nullopt;
  return CellStyleSpec{*row, *col, std::move(shared)};
}

}  // namespace

// Without a memo, each call converts the style afresh.
std::optional<CellStyleSpec> parse_cell_style_spec(PyObject* entry) {
  EntryNotes notes;
  return cell_style_spec(entry, nullptr, notes);
}

std::optional<ValidationSpec> parse_validation_spec(PyObject* entry, EntryNotes& notes) {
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
  auto v = read_keys(entry, names, notes);
  if (!v) return notes.skip("expected a dict");
  auto range = range_from_values((*v)[kStartRow], (*v)[kStartCol], (*v)[kEndRow], (*v)[kEndCol], notes);
  if (!range) return std::nullopt;
  auto type = read_required_str((*v)[kType], "type", notes);
  if (!type) return std::nullopt;
  auto rule = parse_validation_rule(*type, (*v)[kItems], (*v)[kMin], (*v)[kMax], notes);
  if (!rule) return std::nullopt;
  // Unlike the other failures, a faulty list rule sets a Python ValueError instead of noting a
  // skip.
  if (const auto* list = std::get_if<ListRule>(&*rule)) {
    // Items Excel would split or refuse are the caller's to mend: dropping them would leave a rule
    // that accepts anything.
    if (auto fault = list_rule_fault(*list)) {
      PyErr_SetString(PyExc_ValueError, fault->c_str());
      return std::nullopt;
    }
  }
  ValidationSpec spec;
  spec.range = *range;
  spec.rule = std::move(*rule);
  // show_dropdown is read after the rule, so a bad rule is the one reported when both are wrong.
  if (!read_flag((*v)[kShowDropdown], "show_dropdown", spec.show_dropdown, notes)) return std::nullopt;
  spec.error_title = read_text((*v)[kErrorTitle], "error_title", notes);
  spec.error_message = read_text((*v)[kErrorMessage], "error_message", notes);
  return spec;
}

std::optional<ValidationSpec> parse_validation_spec(PyObject* entry) {
  EntryNotes notes;
  return parse_validation_spec(entry, notes);
}

std::optional<ConditionalFormatSpec> parse_conditional_format_spec(PyObject* entry, EntryNotes& notes) {
  auto found = read_keys(entry, kCfKeyNames, notes);
  if (!found) return notes.skip("expected a dict");
  const DictValues<kCfKeyCount>& v = *found;
  auto range = range_from_values(v[kCfStartRow], v[kCfStartCol], v[kCfEndRow], v[kCfEndCol], notes);
  if (!range) return std::nullopt;
  auto type = read_required_str(v[kCfRuleType], "rule_type", notes);
  if (!type) return std::nullopt;
  ConditionalFormatSpec spec;
  spec.range = *range;
  // Priority is optional; when present it goes through read_required_uint only for its range and
  // type notes.
  if (PyObject* priority = v[kCfPriority]) {
    // The format holds a priority as a signed 32-bit int.
    auto p = read_required_uint(priority, "priority", INT32_MAX, notes);
    if (!p) return std::nullopt;
    // The value was bounded by INT32_MAX, so the cast keeps it unchanged.
    spec.priority = static_cast<uint32_t>(*p);
  }
  auto rule = parse_cf_rule(*type, v, notes);
  if (!rule) return std::nullopt;
  spec.rule = std::move(*rule);
  if (PyObject* style = v[kCfStyle]) {
    // A style that does not convert drops the whole conditional format rather than falling back to
    // the default style.
    auto parsed = parse_cell_style(style, notes);  // a non-dict fails here too
    if (!parsed) return std::nullopt;
    spec.style = std::move(*parsed);
  } else {
    spec.style = default_conditional_style();
  }
  return spec;
}

std::optional<ConditionalFormatSpec> parse_conditional_format_spec(PyObject* entry) {
  EntryNotes notes;
  return parse_conditional_format_spec(entry, notes);
}

bool parse_cell_style_specs(PyObject* seq, MiVector<CellStyleSpec>& out, ParseWarnings& warnings) {
  // The snapshot parse_entries takes keeps every entry, and so every style object, alive while the
  // memo holds their addresses.
  StyleMemo memo;
  // The memo lives only for this call, so style records are shared within one list but never
  // across lists or calls.
  return parse_entries(
      seq, out, [&memo](PyObject* entry, EntryNotes& notes) { return cell_style_spec(entry, &memo, notes); }, warnings,
      "cell_styles");
}

// Each entry is converted on its own; no conversions are shared between entries.
bool parse_validation_specs(PyObject* seq, MiVector<ValidationSpec>& out, ParseWarnings& warnings) {
  return parse_entries(
      seq, out, [](PyObject* entry, EntryNotes& notes) { return parse_validation_spec(entry, notes); }, warnings,
      "data_validations");
}

bool parse_conditional_format_specs(PyObject* seq, MiVector<ConditionalFormatSpec>& out, ParseWarnings& warnings) {
  return parse_entries(
      seq, out, [](PyObject* entry, EntryNotes& notes) { return parse_conditional_format_spec(entry, notes); },
      warnings, "conditional_formats");
}

}  // namespace vemra::py
