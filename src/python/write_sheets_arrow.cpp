#include "python/write_sheets_arrow.hpp"

#include <optional>
#include <string>

#include "python/binding.hpp"
#include "python/deliver_unlocked.hpp"
#include "python/py_ref.hpp"
#include "python/sheet_dict_parse.hpp"
#include "workbook/pipeline.hpp"
#include "workbook/profiler.hpp"

namespace vemra::py {
namespace {

PyObject* write_sheets_impl(PyObject* args, PyObject* kwargs, Delivery delivery) {
  const bool to_file = delivery == Delivery::File;
  const char* fn = to_file ? "write_sheets_arrow" : "write_sheets_arrow_to_bytes";
  static const char* const file_names[] = {"arrow_sheets", "filename", "num_threads"};
  static const char* const bytes_names[] = {"sheets_data", "num_threads"};
  Signature sig = to_file ? Signature{fn, file_names, 3, 3} : Signature{fn, bytes_names, 2, 1};
  PyObject* values[3];
  if (!bind_arguments(sig, args, kwargs, values)) return nullptr;

  PyObject* sheets_obj = values[0];
  if (!convert_sequence({fn, sig.names[0]}, sheets_obj)) return nullptr;
  std::string filename;
  if (to_file && !convert_path({fn, "filename"}, values[1], filename)) return nullptr;
  uint64_t threads = 1;
  PyObject* threads_obj = values[to_file ? 2 : 1];
  if (threads_obj != nullptr && !convert_uint({fn, "num_threads"}, threads_obj, UINT32_MAX, threads)) return nullptr;

  PyRef items = sequence_snapshot(sheets_obj, "expected a sequence");
  if (!items) return nullptr;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());

  BatchHolder holder;
  holder.lists().reserve(static_cast<size_t>(count));
  MiVector<ParsedSheet> parsed(static_cast<size_t>(count));
  const SheetDictForm form = to_file ? SheetDictForm::File : SheetDictForm::Memory;
  ParseWarnings warnings;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* dict = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!parse_sheet_dict(fn, dict, static_cast<size_t>(i), form, holder, parsed[static_cast<size_t>(i)], warnings)) {
      return nullptr;
    }
  }
  if (!warnings.emit()) return nullptr;

  MiVector<SheetRequest> sheets;
  sheets.reserve(parsed.size());
  for (const ParsedSheet& p : parsed) sheets.push_back(SheetRequest{p.name, ArrowRows{*p.batches}, p.options});
  WorkbookRequest request{sheets, static_cast<unsigned>(threads),
                          to_file ? MemberOrder::EachSheetWithItsParts : MemberOrder::WorksheetsFirst,
                          !to_file && StageProfiler::enabled_by_environment()};
  return produce_and_deliver(to_file ? &filename : nullptr, request);
}

}  // namespace

PyObject* write_sheets_arrow(PyObject*, PyObject* args, PyObject* kwargs) {
  return write_sheets_impl(args, kwargs, Delivery::File);
}

PyObject* write_sheets_arrow_to_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  return write_sheets_impl(args, kwargs, Delivery::Memory);
}

}  // namespace vemra::py
