/*
 * Turns one sheet dict of a multi-sheet call into a ParsedSheet. The dict is type-checked and
 * snapshotted, its unknown keys are noted, and its data is imported into the call's holder. Then
 * the name is chosen and the options are converted by the rules of the calling form. Options keyed
 * by column are resolved last against the first batch's field names, which is why the data must be
 * imported before them. The options that cannot be written are then noted or dropped.
 */
#include "python/sheet_dict_parse.hpp"

#include "python/binding.hpp"
#include "python/py_ref.hpp"
#include "python/sheet_options_parse.hpp"

namespace vemra::py {
namespace {

PyObject* item(PyObject* dict, const char* key) {
  // Borrowed; nullptr when absent. A present None is returned as None.
  return PyDict_GetItemString(dict, key);
}

bool missing_key(const char* key) {
  // When the message cannot be built, that error stays set instead of the KeyError; either way
  // false comes back, so `return missing_key(...)` ends the parse.
  PyRef message(PyUnicode_FromFormat("Missing '%s' key", key));
  if (message) PyErr_SetObject(PyExc_KeyError, message.get());
  return false;
}

// The keys a sheet dict may have: data, name and every option of the keyword form.
std::vector<std::string_view> sheet_keys() {
  // Two keys plus one per option, kOptionCount + 2 in all.
  std::vector<std::string_view> keys{"data", "name"};
  for (size_t i = 0; i < kOptionCount; ++i) keys.emplace_back(option_names()[i]);
  return keys;
}

}  // namespace

bool parse_sheet_dict(const char* fn, PyObject* dict, size_t position, SheetDictForm form, BatchHolder& holder,
                      ParsedSheet& out, ParseWarnings& warnings) {
  if (!PyDict_Check(dict)) {
    PyErr_Format(PyExc_TypeError, "%s(): every sheet must be a dict, not %.200s", fn, Py_TYPE(dict)->tp_name);
    return false;
  }
  // The values read below stay alive while the data's producer and the conversions run.
  PyRef own = dict_snapshot(dict);
  if (!own) return false;
  dict = own.get();
  // The prefix shows `position` as passed, while a default sheet name uses position + 1.
  warnings.set_prefix(std::string(fn) + "(): sheet " + std::to_string(position) + ": ");
  {
    // Static, so the list is built on the first call only.
    static const std::vector<std::string_view> known = sheet_keys();
    EntryNotes notes;
    note_unknown_keys(dict, known, notes);
    // Only the ignored notes are used, since note_unknown_keys never sets `skipped`.
    for (const std::string& why : notes.ignored) warnings.add(why);
  }
  PyObject* data = item(dict, "data");
  if (data == nullptr) return missing_key("data");
  std::optional<arrow::BatchList> imported = import_arrow_batches(data);
  if (!imported) return false;
  // out.batches points into the holder, which is why the holder's lists must not move while later
  // sheets are added.
  out.batches = &holder.add(std::move(*imported));
  if (!normalize_imported_batches(*out.batches)) return false;

  PyObject* name = item(dict, "name");
  // The file form needs a str name and fails otherwise. The in-memory form uses the name only when
  // read_str accepts it; otherwise position 0 becomes "Sheet1".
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
  const OptionForm options_form = form == SheetDictForm::File ? OptionForm::SheetDictFile : OptionForm::SheetDictMemory;
  if (!convert_sheet_dict_options(fn, dict, options_form, kw, warnings)) return false;

  MiVector<std::string_view> column_names;
  // With no batches the column list is empty, so any column reference in the options then fails.
  if (!out.batches->empty()) {
    for (const auto& field : out.batches->front().schema().fields) column_names.push_back(field.name);
  }
  if (!resolve_column_options(fn, kw, column_names, warnings)) return false;
  // Notes come before drops, so note_unwritten_options sees the formulas and hyperlinks before
  // drop_unwritable_options removes any of them.
  note_unwritten_options(kw.options, column_names.size(), warnings);
  drop_unwritable_options(kw.options, column_names.size(), warnings);
  out.options = std::move(kw.options);
  return true;
}

}  // namespace vemra::py
