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
// cleared and the default kept.
template <class Convert>
bool convert_or_keep(bool fail_on_error, Convert convert) {
  if (convert()) return true;
  if (fail_on_error) return false;
  PyErr_Clear();
  return true;
}

bool require_list(ArgName name, PyObject* v) {
  if (PyList_Check(v)) return true;
  return type_error(name, "list", v);
}

}  // namespace

bool parse_sheet_dict(const char* fn, PyObject* dict, size_t position, SheetDictForm form, BatchHolder& holder,
                      ParsedSheet& out) {
  if (!PyDict_Check(dict)) {
    PyErr_Format(PyExc_TypeError, "%s(): every sheet must be a dict, not %.200s", fn, Py_TYPE(dict)->tp_name);
    return false;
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
    if (v && !convert_or_keep(b.strict, [&] { return convert_bool({fn, b.key}, v, *b.target); })) return false;
  }
  struct UintKey {
    const char* key;
    uint64_t* target;
  } uints[] = {{"freeze_rows", &o.freeze_rows}, {"freeze_cols", &o.freeze_cols}, {"data_start_row", &o.data_start_row}};
  for (const UintKey& u : uints) {
    PyObject* v = item(dict, u.key);
    if (v && !convert_or_keep(strict_scalars, [&] { return convert_uint({fn, u.key}, v, UINT64_MAX, *u.target); }))
      return false;
  }

  if (PyObject* v = item(dict, "zoom_scale")) {
    if (auto z = read_uint(v, 65535)) o.zoom_scale = static_cast<uint16_t>(*z);
  }
  if (PyObject* v = item(dict, "tab_color")) {
    if (auto s = read_str(v)) o.tab_color = to_mi_string(*s);
  }
  if (PyObject* v = item(dict, "default_row_height")) {
    if (auto h = read_float(v)) o.default_row_height = *h;
  }
  if (PyObject* v = item(dict, "hidden_rows")) {
    if (!PyUnicode_Check(v) && PySequence_Check(v)) {
      if (auto rows = read_hidden_rows(v)) o.hidden_rows = std::move(*rows);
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
    }
  }
  if (PyObject* v = item(dict, "hidden_columns")) {
    if (!PyUnicode_Check(v) && PySequence_Check(v)) kw.hidden_columns = v;
  }
  if (PyObject* v = item(dict, "row_heights")) {
    if (!convert_dict({fn, "row_heights"}, v) || !parse_row_heights({fn, "row_heights"}, v, o.row_heights)) {
      return false;
    }
  }

  if (PyObject* v = item(dict, "merge_cells")) {
    if (!require_list({fn, "merge_cells"}, v) ||
        !parse_merge_cells({fn, "merge_cells"}, v, Strictness::Lenient, o.merge_cells))
      return false;
  }
  if (PyObject* v = item(dict, "hyperlinks")) {
    if (!require_list({fn, "hyperlinks"}, v) ||
        !parse_hyperlinks({fn, "hyperlinks"}, v, Strictness::Lenient, o.hyperlinks))
      return false;
  }
  if (PyObject* v = item(dict, "formulas")) {
    if (!require_list({fn, "formulas"}, v) || !parse_formulas({fn, "formulas"}, v, Strictness::Lenient, o.formulas))
      return false;
  }
  // Lists of dicts: the value must be a list; elements that are not dicts or do not convert are skipped.
  auto entry_list = [&](const char* key, auto parse_list) {
    PyObject* v = item(dict, key);
    return v == nullptr || (require_list({fn, key}, v) && parse_list(v));
  };
  auto entries = [&](const char* key, auto& target, auto parse) {
    PyObject* v = item(dict, key);
    return v == nullptr || (require_list({fn, key}, v) && parse_entries(v, target, parse));
  };
  if (!entries("data_validations", o.data_validations, parse_validation_spec) ||
      !entry_list("cell_styles", [&](PyObject* v) { return parse_cell_style_specs(v, o.cell_styles); }) ||
      !entries("conditional_formats", o.conditional_formats, parse_conditional_format_spec) ||
      !entries("tables", o.tables, parse_table_spec) || !entries("charts", o.charts, parse_chart_spec) ||
      !entries("images", o.images, parse_image_spec)) {
    return false;
  }

  MiVector<std::string_view> column_names;
  if (!out.batches->empty()) {
    for (const auto& field : out.batches->front().schema().fields) column_names.push_back(field.name);
  }
  if (!resolve_column_options(fn, kw, column_names)) return false;
  out.options = std::move(kw.options);
  return true;
}

}  // namespace vemra::py
