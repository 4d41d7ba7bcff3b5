/*
 * Implements write_sheet_arrow and write_sheet_arrow_to_bytes through one function that differs
 * only in the filename argument and the delivery. Arguments are bound against a shared table of
 * names, followed by the sheet name and keyword options. The Arrow data is then imported, checked
 * for being empty and normalised. Column options are resolved against the first batch's field
 * names, and all warnings are emitted in one go before any writing. A one-sheet workbook request
 * then goes to produce_and_deliver, while a BatchHolder keeps the batches alive until after
 * delivery.
 */
#include "python/write_sheet_arrow.hpp"

#include <optional>
#include <string>

#include "python/arrow_import.hpp"
#include "python/binding.hpp"
#include "python/deliver_unlocked.hpp"
#include "python/sheet_options_parse.hpp"
#include "workbook/pipeline.hpp"

namespace vemra::py {
namespace {

constexpr size_t kLeading = 3;  // arrow_data, filename, sheet_name
constexpr size_t kParamCount = kLeading + kOptionCount;

// all{} starts every slot as null. For the bytes variant the filename is skipped, so one slot at
// the end stays null and is not counted.
struct Names {
  const char* all[kParamCount];
  explicit Names(bool with_filename) : all{} {
    size_t k = 0;
    all[k++] = "arrow_data";
    if (with_filename) all[k++] = "filename";
    all[k++] = "sheet_name";
    for (size_t i = 0; i < kOptionCount; ++i) all[k++] = option_names()[i];
  }
};

PyObject* write_sheet_arrow_impl(PyObject* args, PyObject* kwargs, Delivery delivery) {
  const bool to_file = delivery == Delivery::File;
  const char* fn = to_file ? "write_sheet_arrow" : "write_sheet_arrow_to_bytes";
  // The two name tables are built once, on the first call, and shared by later calls.
  static const Names file_names(true);
  static const Names bytes_names(false);
  const size_t count = to_file ? kParamCount : kParamCount - 1;
  // The last field is 2 for the file variant, which takes arrow_data and filename ahead of
  // sheet_name, and 1 for the bytes variant, which takes arrow_data alone.
  Signature sig{fn, to_file ? file_names.all : bytes_names.all, count, to_file ? size_t{2} : size_t{1}};

  PyObject* values[kParamCount];
  if (!bind_arguments(sig, args, kwargs, values)) return nullptr;
  PyObject* arrow_data = values[0];
  PyObject* filename_obj = to_file ? values[1] : nullptr;
  PyObject* sheet_name_obj = values[to_file ? 2 : 1];
  // The options start after the leading arguments, at index 3 with a filename and at index 2
  // without one.
  PyObject* const* option_values = values + (to_file ? 3 : 2);

  std::string filename;
  if (to_file && !convert_path({fn, "filename"}, filename_obj, filename)) return nullptr;
  // A sheet_name of None, or one not given, writes a sheet named "Sheet1".
  std::string_view sheet_name = "Sheet1";
  if (!is_none(sheet_name_obj) && !convert_str({fn, "sheet_name"}, sheet_name_obj, sheet_name)) return nullptr;
  KeywordOptions kw;
  ParseWarnings warnings;
  // The prefix names the calling function, for example "write_sheet_arrow(): ", at the start of
  // each warning.
  warnings.set_prefix(std::string(fn) + "(): ");
  if (!convert_keyword_options(fn, option_values, kw, warnings)) return nullptr;

  // The holder outlives the unlocked section: the batches are dropped, and their producers'
  // release callbacks run, only after the lock is taken back.
  BatchHolder holder;
  std::optional<arrow::BatchList> imported = import_arrow_batches(arrow_data);
  if (!imported) return nullptr;
  arrow::BatchList& batches = holder.add(std::move(*imported));
  // An import with no batches raises ValueError before normalisation. The file and bytes variants
  // use different messages.
  if (batches.empty()) {
    PyErr_SetString(PyExc_ValueError, to_file ? "Arrow data is empty" : "Empty data");
    return nullptr;
  }
  if (!normalize_imported_batches(batches)) return nullptr;

  MiVector<std::string_view> column_names;
  // Column names come only from the first batch's schema, and the per-column options are resolved
  // against that list.
  for (const auto& field : batches.front().schema().fields) column_names.push_back(field.name);
  if (!resolve_column_options(fn, kw, column_names, warnings)) return nullptr;
  note_unwritten_options(kw.options, column_names.size(), warnings);
  drop_unwritable_options(kw.options, column_names.size(), warnings);
  // All option warnings are emitted together before the workbook is produced. A failure while
  // emitting stops the call.
  if (!warnings.emit()) return nullptr;

  const SheetRequest sheet{sheet_name, ArrowRows{batches}, kw.options};
  WorkbookRequest request{
      {&sheet, 1}, 0, to_file ? MemberOrder::EachSheetWithItsParts : MemberOrder::RelationshipsLast, false};
  return produce_and_deliver(to_file ? &filename : nullptr, request);
}

}  // namespace

PyObject* write_sheet_arrow(PyObject*, PyObject* args, PyObject* kwargs) {
  return write_sheet_arrow_impl(args, kwargs, Delivery::File);
}

PyObject* write_sheet_arrow_to_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  return write_sheet_arrow_impl(args, kwargs, Delivery::Memory);
}

}  // namespace vemra::py
