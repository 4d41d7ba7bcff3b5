#include "workbook/pipeline.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "model/style_registry.hpp"
#include "parts/legacy_worksheet.hpp"
#include "parts/package_parts.hpp"
#include "parts/shared_strings.hpp"
#include "parts/worksheet.hpp"
#include "workbook/prepass_styles.hpp"
#include "workbook/profiler.hpp"
#include "workbook/sheet_parts.hpp"
#include "workbook/thread_pools.hpp"
#include "workbook/validate.hpp"
#include "zip/zip.hpp"

namespace vemra {
namespace {

// What the prepasses give the worksheets: for Arrow sheets the style maps and the shared strings.
struct Prepass {
  StyleRegistry registry;
  MiVector<SheetStyleMaps> styles;  // one per sheet; empty for dict-based requests
  SharedStrings strings;
  // Dict-based workbooks use the default style table unless a sheet has time values.
  bool uses_registry = false;
  bool shared() const { return !strings.table.empty(); }
};

// The default style table plus the time cell format the dict-based worksheets refer to.
Result<void> register_dict_time_format(StyleRegistry& registry) {
  CellStyle time_style;
  time_style.number_format = parse_number_format("time");
  auto id = registry.register_style(time_style);
  if (!id) return std::move(id).error();
  if (*id != LEGACY_TIME_CELL_FORMAT_ID || registry.cell_formats()[*id].num_fmt_id != LEGACY_TIME_NUM_FMT_ID) {
    return WriterError::validation("internal: the time cell format did not get its expected id");
  }
  return {};
}

MiVector<std::string_view> column_names(const arrow::BatchList& batches) {
  MiVector<std::string_view> names;
  for (const auto& field : batches.front().schema().fields) names.push_back(field.name);
  return names;
}

// The header texts of a sheet, in column order.
MiVector<std::string_view> column_names(const SheetRequest& sheet) {
  if (const auto* rows = std::get_if<ArrowRows>(&sheet.rows)) {
    return rows->batches.empty() ? MiVector<std::string_view>{} : column_names(rows->batches);
  }
  MiVector<std::string_view> names;
  for (const LegacyColumn& column : std::get<DictRows>(sheet.rows).sheet.columns) names.push_back(column.name);
  return names;
}

Result<void> run_prepasses(const WorkbookRequest& request, Prepass& prepass, StageProfiler& profiler) {
  MiVector<const arrow::BatchList*> batches;
  for (const SheetRequest& sheet : request.sheets) {
    if (const auto* rows = std::get_if<ArrowRows>(&sheet.rows)) batches.push_back(&rows->batches);
  }
  if (batches.empty()) {
    for (const SheetRequest& sheet : request.sheets) {
      const auto* dict = std::get_if<DictRows>(&sheet.rows);
      if (dict == nullptr || !dict->sheet.has_time()) continue;
      prepass.uses_registry = true;
      return register_dict_time_format(prepass.registry);
    }
    return {};
  }
  prepass.uses_registry = true;
  prepass.styles.reserve(batches.size());
  for (size_t i = 0; i < batches.size(); ++i) {
    auto maps = prepass_styles(prepass.registry, request.sheets[i].options, column_names(*batches[i]));
    if (!maps) return std::move(maps).error();
    prepass.styles.push_back(std::move(*maps));
  }
  if (auto counted = check_cell_format_count(prepass.registry); !counted) return std::move(counted).error();
  profiler.checkpoint("prepass_styles");
  prepass.strings = build_shared_string_table(batches);
  profiler.checkpoint("prepass_sst");
  return {};
}

// One worksheet's XML, compressed at once so that only the compressed form is kept, and the cells
// whose text it cut.
struct WorksheetMember {
  zip::CompressedMember member;
  TextCuts cuts;
};

Result<WorksheetMember> generate_worksheet(const WorkbookRequest& request, const Prepass& prepass, size_t position) {
  const SheetRequest& sheet = request.sheets[position];
  if (stop_requested(request.cancel)) return WriterError::interrupted();
  MiString name = numbered_part_name("xl/worksheets/sheet", position + 1, ".xml");
  if (const auto* dict = std::get_if<DictRows>(&sheet.rows)) {
    LegacyWorksheetText text = write_legacy_worksheet(dict->sheet, sheet.options.charts.size());
    return WorksheetMember{zip::compress_member(std::move(name), std::move(text.xml), 1), text.cuts};
  }
  const auto& rows = std::get<ArrowRows>(sheet.rows);
  auto xml = write_worksheet(WorksheetInput{
      rows.batches, sheet.options, prepass.styles[position], prepass.shared() ? &prepass.strings.table : nullptr,
      prepass.strings.sheets[position].shared_columns, tbb::this_task_arena::max_concurrency(), request.cancel});
  if (!xml) return std::move(xml).error();
  if (stop_requested(request.cancel)) return WriterError::interrupted();
  auto member = zip::compress_member(std::move(name), std::move(xml->segments), 1, request.cancel);
  if (stop_requested(request.cancel)) return WriterError::interrupted();
  return WorksheetMember{std::move(member), xml->cuts};
}

// In sheet order; on a cached pool of num_threads workers when there are two sheets or more.
Result<MiVector<WorksheetMember>> generate_worksheets(const WorkbookRequest& request, const Prepass& prepass) {
  const size_t count = request.sheets.size();
  MiVector<std::optional<Result<WorksheetMember>>> results(count);
  if (request.num_threads < 2 || count < 2) {
    for (size_t i = 0; i < count; ++i) {
      results[i] = generate_worksheet(request, prepass, i);
      if (!results[i]->ok()) return std::move(*results[i]).error();
    }
  } else {
    auto pool = get_thread_pool(request.num_threads);
    if (!pool) return std::move(pool).error();
    std::atomic<bool> failed{false};
    (*pool)->execute([&] {
      tbb::parallel_for(size_t{0}, count, [&](size_t i) {
        if (failed.load(std::memory_order_relaxed)) return;
        results[i] = generate_worksheet(request, prepass, i);
        if (!results[i]->ok()) failed.store(true, std::memory_order_relaxed);
      });
    });
    // An interruption is reported before the errors of sheets it cut short.
    if (stop_requested(request.cancel)) return WriterError::interrupted();
    for (auto& r : results) {
      if (r && !r->ok()) return std::move(*r).error();
    }
  }
  MiVector<WorksheetMember> members;
  members.reserve(count);
  for (auto& r : results) members.push_back(std::move(*r).value());
  return members;
}

const arrow::BatchList& batches_of(const SheetRequest& sheet) {
  static const arrow::BatchList none;
  const auto* rows = std::get_if<ArrowRows>(&sheet.rows);
  return rows != nullptr ? rows->batches : none;
}

void add_in_order(zip::ZipArchiveWriter& archive, MemberOrder order, MiVector<WorksheetMember>& worksheets,
                  MiVector<SheetParts>& parts) {
  switch (order) {
    case MemberOrder::EachSheetWithItsParts:
      for (size_t i = 0; i < worksheets.size(); ++i) {
        archive.push(std::move(worksheets[i].member));
        add_sheet_parts(archive, parts[i]);
      }
      break;
    case MemberOrder::WorksheetsFirst:
      for (auto& ws : worksheets) archive.push(std::move(ws.member));
      for (SheetParts& p : parts) add_sheet_parts(archive, p);
      break;
    case MemberOrder::RelationshipsLast:
      for (size_t i = 0; i < worksheets.size(); ++i) {
        archive.push(std::move(worksheets[i].member));
        add_parts(archive, parts[i].drawing);
        add_parts(archive, parts[i].drawing_rels);
        add_parts(archive, parts[i].charts);
        add_parts(archive, parts[i].tables);
        add_parts(archive, parts[i].media);
        add_parts(archive, parts[i].rels);
      }
      break;
  }
}

}  // namespace

Result<BuiltWorkbook> build_workbook(const WorkbookRequest& request) {
  if (auto ok = validate_request(request); !ok) return std::move(ok).error();

  StageProfiler profiler(request.profile);
  Prepass prepass;
  if (auto ok = run_prepasses(request, prepass, profiler); !ok) return std::move(ok).error();

  if (stop_requested(request.cancel)) return WriterError::interrupted();
  auto worksheets = generate_worksheets(request, prepass);
  if (!worksheets) return std::move(worksheets).error();
  profiler.checkpoint("gen_compress_ws");

  MiVector<WorkbookSheetInfo> info;
  MiVector<SheetParts> parts;
  SheetPartNumbers numbers;
  for (size_t i = 0; i < request.sheets.size(); ++i) {
    const SheetRequest& sheet = request.sheets[i];
    info.push_back(sheet_info(sheet.name, sheet.options));
    parts.push_back(
        build_sheet_parts(batches_of(sheet), column_names(sheet), sheet.options, sheet.name, i + 1, numbers));
    advance_part_numbers(numbers, sheet.options);
  }

  zip::ZipArchiveWriter archive;
  write_package_parts(archive, info, prepass.uses_registry ? &prepass.registry : nullptr, prepass.shared());
  if (prepass.shared()) {
    archive.add(to_mi_string("xl/sharedStrings.xml"), write_shared_strings_part(prepass.strings.table));
  }
  add_in_order(archive, request.order, *worksheets, parts);
  profiler.checkpoint("zip_metadata");
  if (stop_requested(request.cancel)) return WriterError::interrupted();

  BuiltWorkbook out{zip::build_archive(std::move(archive)), {}};
  for (size_t i = 0; i < request.sheets.size(); ++i) out.notes.add_cuts(request.sheets[i].name, (*worksheets)[i].cuts);
  profiler.checkpoint("assemble");
  if (profiler.enabled()) {
    std::string report = profiler.report(request.num_threads);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  }
  return out;
}

}  // namespace vemra
