#include "python/sheet_dict_parse.hpp"

#include "python/binding.hpp"
#include "python/chart_spec_parse.hpp"
#include "python/entry_list.hpp"
#include "python/image_spec_parse.hpp"
#include "python/py_ref.hpp"
#include "python/sheet_options_parse.hpp"
#include "python/style_specs_parse.hpp"
#include "python/table_spec_parse.hpp"

namespace vemra::py {
namespace {

PyObject* item(PyObject* dict, const char* key) {
  // Borrowed; nullptr when absent. A present None is returned as None.
  return PyDict_GetItemString(dict, key);
}

bool missing_key(const char* key) {
  PyRef message(PyUnicode_FromFormat("Missing '%s' key", key));
  if (message) PyErr_SetObject(PyExc_KeyError, message.get());
  return false;
}

// Converts with `convert`; when the conversion fails, either the call fails or the failure is
// cleared, noted, and the default kept.
template <class Convert>
bool convert_or_keep(bool fail_on_error, const char* key, ParseWarnings& warnings, Convert convert) {
  if (convert()) return true;
  if (fail_on_error) return false;
  warnings.add(std::string("'") + key + "' ignored: " + take_error_text());
  return true;
}

void note_ignored(ParseWarnings& warnings, const char* key, const char* expected, PyObject* v) {
  warnings.add(std::string("'") + key + "' ignored: expected " + expected + ", not " + type_name(v));
}

// The keys a sheet dict may have: data, name and every option of the keyword form.
std::vector<std::string_view> sheet_keys() {
  std::vector<std::string_view> keys{"data", "name"};
  for (const char* option : kOptionNames) keys.emplace_back(option);
  return keys;
}

bool require_list(ArgName name, PyObject* v) {
  if (PyList_Check(v)) return true;
  return type_error(name, "list", v);
}

}  // namespace

bool parse_sheet_dict(const char* fn, PyObject* dict, size_t position, SheetDictForm form, BatchHolder& holder,
                      ParsedSheet& out, ParseWarnings& warnings) {
  if (!PyDict_Check(dict)) {
    PyErr_Format(PyExc_TypeError, "%s(): every sheet must be a dict, not %.200s", fn, Py_TYPE(dict)->tp_name);
    return false;
  }
  warnings.set_prefix(std::string(fn) + "(): sheet " + std::to_string(position) + ": ");
  {
    static const std::vector<std::string_view> known = sheet_keys();
    EntryNotes notes;
    note_unknown_keys(dict, known, notes);
    for (const std::string& why : notes.ignored) warnings.add(why);
  }
  PyObject* data = item(dict, "data");
  if (data == nullptr) return missing_key("data");
  std::optional<arrow::BatchList> imported = import_arrow_batches(data);
  if (!imported) return false;
  out.batches = &holder.add(std::move(*imported));
  if (!normalize_imported_batches(*out.batches)) return false;

  PyObject* name = item(dict, "name");
  if (form == SheetDictForm::File) {
    if (name == nullptr) return missing_key("name");
    std::string_view text;
    if (!convert_str({fn, "name"}, name, text)) return false;
    out.name = text;
  } else if (auto text = name ? read_str(name) : std::nullopt) {
    out.name = *text;
  } else {
    out.name = "Sheet" + std::to_string(position + 1);
  }

  KeywordOptions kw;
  SheetOptions& o = kw.options;
  const bool strict_scalars = form == SheetDictForm::Memory;

  struct BoolKey {
    const char* key;
    bool* target;
    bool strict;
  } bools[] = {
      {"auto_filter", &o.auto_filter, strict_scalars},       {"auto_width", &o.auto_width, strict_scalars},
      {"styled_headers", &o.styled_headers, strict_scalars}, {"write_header_row", &o.write_header_row, strict_scalars},
      {"gridlines_visible", &o.gridlines_visible, false},    {"right_to_left", &o.right_to_left, false}};
  for (const BoolKey& b : bools) {
    PyObject* v = item(dict, b.key);
    if (v && !convert_or_keep(b.strict, b.key, warnings, [&] { return convert_bool({fn, b.key}, v, *b.target); }))
      return false;
  }
  struct UintKey {
    const char* key;
    uint64_t* target;
  } uints[] = {{"freeze_rows", &o.freeze_rows}, {"freeze_cols", &o.freeze_cols}, {"data_start_row", &o.data_start_row}};
  for (const UintKey& u : uints) {
    PyObject* v = item(dict, u.key);
    if (v && !convert_or_keep(strict_scalars, u.key, warnings,
                              [&] { return convert_uint({fn, u.key}, v, UINT64_MAX, *u.target); }))
      return false;
  }

  if (PyObject* v = item(dict, "zoom_scale")) {
    if (auto z = read_uint(v, 65535)) {
      o.zoom_scale = static_cast<uint16_t>(*z);
    } else if (v != Py_None) {
      note_ignored(warnings, "zoom_scale", "an int from 0 to 65535", v);
    }
  }
  if (PyObject* v = item(dict, "tab_color")) {
    if (auto s = read_str(v)) {
      o.tab_color = to_mi_string(*s);
    } else if (v != Py_None) {
      note_ignored(warnings, "tab_color", "str", v);
    }
  }
  if (PyObject* v = item(dict, "default_row_height")) {
    if (auto h = read_float(v)) {
      o.default_row_height = *h;
    } else if (v != Py_None) {
      note_ignored(warnings, "default_row_height", "a number", v);
    }
  }
  if (PyObject* v = item(dict, "hidden_rows")) {
    std::optional<boost::unordered_flat_set<uint64_t>> rows;
    if (!PyUnicode_Check(v) && PySequence_Check(v)) rows = read_hidden_rows(v);
    if (rows) {
      o.hidden_rows = std::move(*rows);
    } else if (v != Py_None) {
      note_ignored(warnings, "hidden_rows", "a list of non-negative ints", v);
    }
  }

  struct ColumnMapKey {
    const char* key;
    PyObject** target;
  } column_maps[] = {{"column_widths", &kw.column_widths}, {"column_formats", &kw.column_formats}};
  for (const ColumnMapKey& m : column_maps) {
    PyObject* v = item(dict, m.key);
    if (v == nullptr) continue;
    if (PyDict_Check(v)) {
      *m.target = v;
    } else if (form == SheetDictForm::File) {
      return type_error({fn, m.key}, "dict", v);
    } else if (v != Py_None) {
      note_ignored(warnings, m.key, "a dict", v);
    }
  }
  if (PyObject* v = item(dict, "hidden_columns")) {
    if (!PyUnicode_Check(v) && PySequence_Check(v)) {
      kw.hidden_columns = v;
    } else if (v != Py_None) {
      note_ignored(warnings, "hidden_columns", "a list of column names or indexes", v);
    }
  }
  if (PyObject* v = item(dict, "row_heights")) {
    if (!convert_dict({fn, "row_heights"}, v) || !parse_row_heights({fn, "row_heights"}, v, o.row_heights)) {
      return false;
    }
  }

  if (PyObject* v = item(dict, "merge_cells")) {
    if (!require_list({fn, "merge_cells"}, v) ||
        !parse_merge_cells({fn, "merge_cells"}, v, Strictness::Lenient, o.merge_cells, &warnings))
      return false;
  }
  if (PyObject* v = item(dict, "hyperlinks")) {
    if (!require_list({fn, "hyperlinks"}, v) ||
        !parse_hyperlinks({fn, "hyperlinks"}, v, Strictness::Lenient, o.hyperlinks, &warnings))
      return false;
  }
  if (PyObject* v = item(dict, "header_content")) {
    if (!require_list({fn, "header_content"}, v) ||
        !parse_header_content({fn, "header_content"}, v, Strictness::Lenient, o.header_content, &warnings))
      return false;
  }
  if (PyObject* v = item(dict, "formulas")) {
    if (!require_list({fn, "formulas"}, v) ||
        !parse_formulas({fn, "formulas"}, v, Strictness::Lenient, o.formulas, &warnings))
      return false;
  }
  // Lists of dicts: the value must be a list; elements that are not dicts or do not convert are
  // skipped and noted.
  auto entries = [&](const char* key, auto parse_list) {
    PyObject* v = item(dict, key);
    return v == nullptr || (require_list({fn, key}, v) && parse_list(v));
  };
  if (!entries("data_validations",
               [&](PyObject* v) { return parse_validation_specs(v, o.data_validations, warnings); }) ||
      !entries("cell_styles", [&](PyObject* v) { return parse_cell_style_specs(v, o.cell_styles, warnings); }) ||
      !entries("conditional_formats",
               [&](PyObject* v) { return parse_conditional_format_specs(v, o.conditional_formats, warnings); }) ||
      !entries("tables", [&](PyObject* v) { return parse_table_specs(v, o.tables, warnings); }) ||
      !entries("charts", [&](PyObject* v) { return parse_chart_specs(v, o.charts, warnings); }) ||
      !entries("images", [&](PyObject* v) { return parse_image_specs(v, o.images, warnings); })) {
    return false;
  }

  MiVector<std::string_view> column_names;
  if (!out.batches->empty()) {
    for (const auto& field : out.batches->front().schema().fields) column_names.push_back(field.name);
  }
  if (!resolve_column_options(fn, kw, column_names, warnings)) return false;
  note_unwritten_options(kw.options, column_names.size(), warnings);
  out.options = std::move(kw.options);
  return true;
}

}  // namespace vemra::py
