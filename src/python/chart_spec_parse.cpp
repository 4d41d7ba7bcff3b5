/*
 * Turns each entry dict of the charts option into a ChartSpec, and a sequence of entries into a
 * vector through parse_entries. parse_chart_spec reads keys in a fixed order: it notes unknown
 * keys, then reads chart_type, the data range, the anchor and the optional fields. A strict key
 * that fails calls notes.skip and drops the whole entry. A lenient key that fails calls
 * notes.ignore and leaves its field as it was. Every value is fetched through value_of, and no
 * reader leaves a Python exception set. The anchor must be read after the data range, because its
 * defaults are computed from start_row and end_col.
 */
#include "python/chart_spec_parse.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/unicode.hpp"
#include "parts/chart.hpp"
#include "python/binding.hpp"
#include "python/entry_list.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {
namespace {

using namespace std::string_view_literals;

// The value under `key`, held by a strong reference because a later conversion may run Python code
// (__index__, __float__) that changes the dict. A present None is a present value.
PyRef value_of(PyObject* dict, const char* key) {
  // The lookup needs a str key object; if making it fails, the error is cleared and the key reads
  // as absent.
  PyRef name(PyUnicode_FromString(key));
  if (!name) {
    PyErr_Clear();
    return {};
  }
  // A null result means either an absent key or a failed lookup. Clearing the error makes both
  // read as absent, so callers only ever test the PyRef.
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  if (value == nullptr) PyErr_Clear();
  return PyRef::borrow(value);
}

// These two lists only feed the suggestions of quoted_with_hint; the matching is done by
// chart_type_from and legend_position_from, so a new value must be added in both places.
constexpr std::string_view kChartTypes[] = {"column", "bar", "line", "pie", "scatter", "area"};
constexpr std::string_view kLegendPositions[] = {"right", "top", "bottom", "left", "none"};
// note_unknown_keys checks the entry against this list, so a key read below but missing here would
// also be reported as unknown.
constexpr std::string_view kChartKeys[] = {"chart_type",       "data_range",      "start_row",
                                           "start_col",        "end_row",         "end_col",
                                           "from_col",         "from_row",        "to_col",
                                           "to_row",           "title",           "category_col",
                                           "show_legend",      "legend_position", "x_axis_title",
                                           "y_axis_title",     "stacked",         "show_data_labels",
                                           "percent_stacked",  "chart_style",     "axis_min",
                                           "axis_max",         "title_bold",      "title_font_size",
                                           "title_color",      "axis_title_bold", "axis_title_font_size",
                                           "axis_title_color", "legend_bold",     "legend_font_size",
                                           "series_names"};

// Matching is exact and case-sensitive, unlike legend positions.
std::optional<ChartType> chart_type_from(std::string_view text) {
  if (text == "column"sv) return ChartType::Column;
  if (text == "bar"sv) return ChartType::Bar;
  if (text == "line"sv) return ChartType::Line;
  if (text == "pie"sv) return ChartType::Pie;
  if (text == "scatter"sv) return ChartType::Scatter;
  if (text == "area"sv) return ChartType::Area;
  return std::nullopt;
}

std::optional<LegendPosition> legend_position_from(std::string_view text) {
  // Lowercased first, so "Top" and "TOP" both match; "none" maps to Hidden, not to a missing
  // value.
  MiString lower = unicode::to_lower(text);
  if (lower == "top"sv) return LegendPosition::Top;
  if (lower == "bottom"sv) return LegendPosition::Bottom;
  if (lower == "left"sv) return LegendPosition::Left;
  if (lower == "none"sv) return LegendPosition::Hidden;
  if (lower == "right"sv) return LegendPosition::Right;
  return std::nullopt;
}

std::string not_index(const char* key, PyObject* v) {
  return std::string("'") + key + "' must be a non-negative int, not " + type_name(v);
}

// An index key that may be absent but must convert when present.
bool read_optional_index(PyObject* dict, const char* key, std::optional<uint64_t>& out, EntryNotes& notes) {
  PyRef v = value_of(dict, key);
  if (!v) return true;
  // A present None does not convert here, so it fails the entry rather than counting as absent.
  out = read_uint(v.get(), UINT64_MAX);
  if (!out) notes.skip(not_index(key, v.get()));
  return out.has_value();
}

// The six strict flags: absent keeps the default, anything but a boolean fails the entry.
bool read_strict_flag(PyObject* dict, const char* key, bool& out, EntryNotes& notes) {
  PyRef v = value_of(dict, key);
  if (!v) return true;
  // read_bool accepts only a real bool or a NumPy boolean, so 1 or "yes" fails the entry.
  auto b = read_bool(v.get());
  if (!b) {
    notes.skip(std::string("'") + key + "' must be a bool, not " + type_name(v.get()));
    return false;
  }
  out = *b;
  return true;
}

void note_ignored(EntryNotes& notes, const char* key, const char* expected, PyObject* v) {
  notes.ignore(std::string("'") + key + "' ignored: expected " + expected + ", not " + type_name(v));
}

// Lenient keys: a value that does not convert leaves the field as it was.
std::optional<MiString> lenient_text(PyObject* dict, const char* key, EntryNotes& notes) {
  PyRef v = value_of(dict, key);
  if (!v) return std::nullopt;
  auto s = read_str(v.get());
  if (!s) {
    note_ignored(notes, key, "str", v.get());
    return std::nullopt;
  }
  return to_mi_string(*s);
}

std::optional<uint64_t> lenient_uint(PyObject* dict, const char* key, uint64_t max, EntryNotes& notes) {
  PyRef v = value_of(dict, key);
  if (!v) return std::nullopt;
  auto u = read_uint(v.get(), max);
  // The message follows max, so lenient_u32 callers see the 32-bit wording.
  if (!u) note_ignored(notes, key, max == UINT64_MAX ? "a non-negative int" : "a non-negative 32-bit int", v.get());
  return u;
}

std::optional<uint32_t> lenient_u32(PyObject* dict, const char* key, EntryNotes& notes) {
  auto v = lenient_uint(dict, key, UINT32_MAX, notes);
  if (!v) return std::nullopt;
  // The cast cannot lose bits because lenient_uint was given UINT32_MAX as max.
  return static_cast<uint32_t>(*v);
}

// Font sizes are in hundredths of a point; one outside the format's range is clamped into it.
std::optional<uint32_t> lenient_font_size(PyObject* dict, const char* key, EntryNotes& notes) {
  // Unlike the other lenient readers, a value out of range still sets the field, using the clamped
  // size, and the note gives both numbers.
  auto v = lenient_u32(dict, key, notes);
  if (!v) return std::nullopt;
  const uint32_t size = clamp_chart_font_size(*v);
  if (size != *v) {
    notes.ignore(std::string("'") + key + "' " + std::to_string(*v) + " is outside " +
                 std::to_string(MIN_CHART_FONT_SIZE) + ".." + std::to_string(MAX_CHART_FONT_SIZE) +
                 " (hundredths of a point); " + std::to_string(size) + " is used");
  }
  return size;
}

std::optional<double> lenient_float(PyObject* dict, const char* key, EntryNotes& notes) {
  PyRef v = value_of(dict, key);
  if (!v) return std::nullopt;
  auto f = read_float(v.get());
  if (!f) note_ignored(notes, key, "a number", v.get());
  return f;
}

// An axis bound: a finite number, else left out with a note.
bool axis_bound(PyObject* dict, const char* key, std::optional<double>& out, EntryNotes& notes) {
  // Always returns true; the bool only lets parse_chart_spec chain both bounds with ||. A NaN or
  // infinity is reported through float_text (for example "inf") and then dropped.
  out = lenient_float(dict, key, notes);
  if (out && !std::isfinite(*out)) {
    notes.ignore(std::string(key) + " " + float_text(*out) + " is not a finite number; ignored");
    out.reset();
  }
  return true;
}

// A sequence of str, other than a str itself; one element of another type refuses the whole list.
MiVector<MiString> lenient_names(PyObject* dict, const char* key, EntryNotes& notes) {
  MiVector<MiString> names;
  PyRef v = value_of(dict, key);
  if (!v) return names;
  // A str is itself a sequence of characters, so it is refused explicitly rather than split into
  // one name per character.
  if (PyUnicode_Check(v.get()) || !PySequence_Check(v.get())) {
    note_ignored(notes, key, "a list of str", v.get());
    return names;
  }
  // The elements are read from a private tuple by index; a sequence that cannot be turned into a
  // tuple is refused, and its error is cleared.
  PyRef items(PySequence_Tuple(v.get()));
  if (!items) {
    note_ignored(notes, key, "a list of str", v.get());
    PyErr_Clear();
    return names;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  names.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* element = PyTuple_GET_ITEM(items.get(), i);
    auto s = read_str(element);
    // All or nothing: one element that is not a str, for example element 2 being an int, empties
    // the whole list. The note names that element's index and type.
    if (!s) {
      notes.ignore(std::string("'") + key + "' ignored: element " + std::to_string(i) + " is " + type_name(element) +
                   ", not str");
      return {};
    }
    names.push_back(to_mi_string(*s));
  }
  return names;
}

// data_range, when present, is a tuple of four indexes and the four separate keys are not read.
bool read_data_range(PyObject* dict, ChartSpec& spec, EntryNotes& notes) {
  // When data_range is present, the four separate keys are neither read nor checked, even if they
  // hold bad values.
  if (PyRef range = value_of(dict, "data_range")) {
    constexpr const char* shape =
        "'data_range' must be a tuple (start_row, start_col, end_row, end_col) of non-negative ints";
    if (!PyTuple_Check(range.get())) {
      notes.skip(std::string(shape) + ", not " + type_name(range.get()));
      return false;
    }
    // The length must be exactly four; the note reports the length that was given.
    if (PyTuple_GET_SIZE(range.get()) != 4) {
      notes.skip(std::string(shape) + ", not a tuple of " + std::to_string(PyTuple_GET_SIZE(range.get())));
      return false;
    }
    uint64_t* fields[4] = {&spec.start_row, &spec.start_col, &spec.end_row, &spec.end_col};
    for (Py_ssize_t i = 0; i < 4; ++i) {
      // A failed element gives the general shape message without its position. Earlier fields may
      // already be written, but the entry is dropped anyway.
      auto v = read_uint(PyTuple_GET_ITEM(range.get(), i), UINT64_MAX);
      if (!v) {
        notes.skip(shape);
        return false;
      }
      *fields[i] = *v;
    }
    return true;
  }
  std::optional<uint64_t> start_row, start_col, end_row, end_col;
  // A present key must convert; the first one that does not stops the read with its own note.
  if (!read_optional_index(dict, "start_row", start_row, notes) ||
      !read_optional_index(dict, "start_col", start_col, notes) ||
      !read_optional_index(dict, "end_row", end_row, notes) || !read_optional_index(dict, "end_col", end_col, notes))
    return false;
  // All four keys are required without data_range; the first missing one, in this order, is the
  // one reported.
  const std::pair<const char*, bool> given[] = {{"start_row", start_row.has_value()},
                                                {"start_col", start_col.has_value()},
                                                {"end_row", end_row.has_value()},
                                                {"end_col", end_col.has_value()}};
  for (auto [key, present] : given) {
    if (!present) {
      notes.skip(std::string("missing key '") + key + "' (or 'data_range')");
      return false;
    }
  }
  spec.start_row = *start_row;
  spec.start_col = *start_col;
  spec.end_row = *end_row;
  spec.end_col = *end_col;
  return true;
}

// Missing corners default to an 8 x 15 cell frame two columns right of the data, one row above it.
bool read_anchor(PyObject* dict, ChartSpec& spec, EntryNotes& notes) {
  std::optional<uint64_t> from_col, from_row, to_col, to_row;
  if (!read_optional_index(dict, "from_col", from_col, notes) ||
      !read_optional_index(dict, "from_row", from_row, notes) || !read_optional_index(dict, "to_col", to_col, notes) ||
      !read_optional_index(dict, "to_row", to_row, notes))
    return false;
  // Example: data rows 5..20 and columns 0..3 give from_col 5, from_row 4, to_col 13 and to_row
  // 19.
  spec.from_col = from_col.value_or(spec.end_col + 2);
  // With start_row 0 the frame starts on row 0 instead of going below it.
  spec.from_row = from_row.value_or(spec.start_row == 0 ? 0 : spec.start_row - 1);
  // The far corner defaults relative to from_col and from_row, whether those were given or
  // defaulted, so a given from_col 10 yields to_col 18.
  spec.to_col = to_col.value_or(spec.from_col + 8);
  spec.to_row = to_row.value_or(spec.from_row + 15);
  return true;
}

}  // namespace

std::optional<ChartSpec> parse_chart_spec(PyObject* dict, EntryNotes& notes) {
  // skip returns what the optional accepts as empty, so each of these early returns drops the
  // entry with its reason.
  if (dict == nullptr || !PyDict_Check(dict)) return notes.skip("expected a dict");
  // Unknown keys are noted before anything else, so they are reported even for an entry that is
  // dropped later.
  note_unknown_keys(dict, kChartKeys, notes);
  ChartSpec spec;

  PyRef type_value = value_of(dict, "chart_type");
  if (!type_value) return notes.skip("missing key 'chart_type'");
  auto type_text = read_str(type_value.get());
  if (!type_text) return notes.skip("'chart_type' must be str, not " + type_name(type_value.get()));
  auto type = chart_type_from(*type_text);
  // The note quotes the bad text along with a hint drawn from kChartTypes.
  if (!type) return notes.skip("unknown chart_type " + quoted_with_hint(*type_text, kChartTypes));
  spec.chart_type = *type;

  // The data range must come first, since read_anchor's defaults read spec.end_col and
  // spec.start_row.
  if (!read_data_range(dict, spec, notes) || !read_anchor(dict, spec, notes)) return std::nullopt;

  spec.title = lenient_text(dict, "title", notes);
  spec.category_col = lenient_uint(dict, "category_col", UINT64_MAX, notes);
  if (!read_strict_flag(dict, "show_legend", spec.show_legend, notes)) return std::nullopt;
  // A non-str value leaves legend_position untouched, but an unknown str sets Right explicitly and
  // says so.
  if (auto position = lenient_text(dict, "legend_position", notes)) {
    if (auto p = legend_position_from(*position)) {
      spec.legend_position = *p;
    } else {
      spec.legend_position = LegendPosition::Right;
      notes.ignore("unknown legend_position " + quoted_with_hint(*position, kLegendPositions) +
                   "; the legend is placed right");
    }
  }
  spec.x_axis_title = lenient_text(dict, "x_axis_title", notes);
  spec.y_axis_title = lenient_text(dict, "y_axis_title", notes);
  if (!read_strict_flag(dict, "stacked", spec.stacked, notes)) return std::nullopt;
  if (PyRef labels = value_of(dict, "show_data_labels")) {
    // Unlike the strict flags, a non-boolean value here leaves show_data_labels empty with a note
    // instead of dropping the entry.
    spec.show_data_labels = read_bool(labels.get());
    if (!spec.show_data_labels) note_ignored(notes, "show_data_labels", "a bool", labels.get());
  }
  if (!read_strict_flag(dict, "percent_stacked", spec.percent_stacked, notes)) return std::nullopt;
  spec.chart_style = lenient_u32(dict, "chart_style", notes);
  if (!axis_bound(dict, "axis_min", spec.axis_min, notes) || !axis_bound(dict, "axis_max", spec.axis_max, notes)) {
    return std::nullopt;
  }
  if (!read_strict_flag(dict, "title_bold", spec.title_bold, notes)) return std::nullopt;
  spec.title_font_size = lenient_font_size(dict, "title_font_size", notes);
  spec.title_color = lenient_text(dict, "title_color", notes);
  if (!read_strict_flag(dict, "axis_title_bold", spec.axis_title_bold, notes)) return std::nullopt;
  spec.axis_title_font_size = lenient_font_size(dict, "axis_title_font_size", notes);
  spec.axis_title_color = lenient_text(dict, "axis_title_color", notes);
  if (!read_strict_flag(dict, "legend_bold", spec.legend_bold, notes)) return std::nullopt;
  spec.legend_font_size = lenient_font_size(dict, "legend_font_size", notes);
  // An absent or refused list both give an empty vector.
  spec.series_names = lenient_names(dict, "series_names", notes);
  return spec;
}

std::optional<ChartSpec> parse_chart_spec(PyObject* dict) {
  EntryNotes notes;
  return parse_chart_spec(dict, notes);
}

bool parse_chart_specs(PyObject* seq, MiVector<ChartSpec>& out, ParseWarnings& warnings) {
  // "charts" names the option in the notes collected by parse_entries.
  return parse_entries(seq, out, [](PyObject* d, EntryNotes& n) { return parse_chart_spec(d, n); }, warnings, "charts");
}

}  // namespace vemra::py
