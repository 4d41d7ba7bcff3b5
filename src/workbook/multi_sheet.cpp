#include "workbook/multi_sheet.hpp"

#include <tbb/parallel_for.h>

#include <cstdio>
#include <optional>
#include <string>

#include "zip/zip.hpp"
#include "model/style_registry.hpp"
#include "base/limits.hpp"
#include "parts/package_parts.hpp"
#include "workbook/prepass_styles.hpp"
#include "workbook/profiler.hpp"
#include "workbook/sheet_names.hpp"
#include "workbook/sheet_parts.hpp"
#include "workbook/thread_pools.hpp"
#include "parts/shared_strings.hpp"
#include "base/xml_text.hpp"
#include "parts/worksheet.hpp"

namespace vemra {
namespace {

Result<void> validate_sheets(std::span<const SheetJob> sheets) {
  for (const SheetJob& sheet : sheets) {
    if (auto ok = validate_sheet_name(sheet.name); !ok) return ok;
    if (sheet.batches.empty()) {
      return WriterError::validation("Sheet '" + std::string(sheet.name) + "' has an empty set of record batches");
    }
  }
  MiVector<std::string_view> names;
  for (const SheetJob& sheet : sheets) names.push_back(sheet.name);
  return check_unique_sheet_names(names);
}

MiVector<std::string_view> column_names(const SheetJob& sheet) {
  MiVector<std::string_view> names;
  for (const auto& field : sheet.batches.front().schema().fields) names.push_back(field.name);
  return names;
}

// Worksheet XML, compressed at once so that only the compressed form is kept.
Result<zip::CompressedMember> generate_worksheet_member(const SheetJob& sheet, const SheetStyleMaps& styles,
                                                        const SharedStrings& strings) {
  const SharedStringTable* table = strings.table.empty() ? nullptr : &strings.table;
  auto xml = write_worksheet(
      WorksheetInput{sheet.batches, sheet.options, styles, table, strings.sheets[sheet.position].shared_columns});
  if (!xml) return std::move(xml).error();
  return zip::compress_member(numbered_part_name("xl/worksheets/sheet", sheet.position + 1, ".xml"), std::move(*xml),
                              1);
}

Result<MiVector<zip::CompressedMember>> generate_worksheets(std::span<const SheetJob> sheets,
                                                            const MiVector<SheetStyleMaps>& styles,
                                                            const SharedStrings& strings, unsigned num_threads) {
  MiVector<std::optional<Result<zip::CompressedMember>>> results(sheets.size());
  if (num_threads < 2 || sheets.size() < 2) {
    for (size_t i = 0; i < sheets.size(); ++i) {
      results[i] = generate_worksheet_member(sheets[i], styles[i], strings);
      if (!results[i]->ok()) return std::move(*results[i]).error();
    }
  } else {
    auto pool = get_thread_pool(num_threads);
    if (!pool) return std::move(pool).error();
    std::atomic<bool> failed{false};
    (*pool)->execute([&] {
      tbb::parallel_for(size_t{0}, sheets.size(), [&](size_t i) {
        if (failed.load(std::memory_order_relaxed)) return;
        results[i] = generate_worksheet_member(sheets[i], styles[i], strings);
        if (!results[i]->ok()) failed.store(true, std::memory_order_relaxed);
      });
    });
    for (auto& r : results) {
      if (r && !r->ok()) return std::move(*r).error();
    }
  }
  MiVector<zip::CompressedMember> members;
  members.reserve(sheets.size());
  for (auto& r : results) members.push_back(std::move(*r).value());
  return members;
}

}  // namespace

Result<ByteBuffer> build_multi_sheet_workbook(const MultiSheetRequest& request) {
  std::span<const SheetJob> sheets = request.sheets;
  if (auto ok = validate_sheets(sheets); !ok) return std::move(ok).error();

  StageProfiler profiler(request.profile);

  StyleRegistry registry;
  MiVector<SheetStyleMaps> styles;
  styles.reserve(sheets.size());
  for (const SheetJob& sheet : sheets) {
    const auto& fields = sheet.batches.front().schema().fields;
    uint64_t rows = arrow::total_rows(sheet.batches) + (sheet.options.write_header_row ? 1 : 0);
    if (auto fits = check_sheet_size(rows, fields.size()); !fits) return std::move(fits).error();
    if (auto tables = check_tables(sheet.batches, sheet.options); !tables) return std::move(tables).error();
    if (auto drawn = check_drawing_objects(sheet.options.charts, sheet.options.images); !drawn) {
      return std::move(drawn).error();
    }
    auto maps = prepass_styles(registry, sheet.options, column_names(sheet));
    if (!maps) return std::move(maps).error();
    styles.push_back(std::move(*maps));
  }
  profiler.checkpoint("prepass_styles");

  MiVector<const arrow::BatchList*> all_batches;
  for (const SheetJob& sheet : sheets) all_batches.push_back(&sheet.batches);
  SharedStrings strings = build_shared_string_table(all_batches);
  const bool shared = !strings.table.empty();
  profiler.checkpoint("prepass_sst");

  auto worksheets = generate_worksheets(sheets, styles, strings, request.num_threads);
  if (!worksheets) return std::move(worksheets).error();
  profiler.checkpoint("gen_compress_ws");

  MiVector<WorkbookSheetInfo> info;
  MiVector<SheetParts> parts;
  SheetPartNumbers numbers;
  for (const SheetJob& sheet : sheets) {
    info.push_back(sheet_info(sheet.name, sheet.options));
    parts.push_back(build_sheet_parts(sheet.batches, sheet.options, sheet.name, sheet.position + 1, numbers));
    advance_part_numbers(numbers, sheet.options);
  }

  zip::ZipArchiveWriter archive;
  write_package_parts(archive, info, &registry, shared);
  if (shared) archive.add(to_mi_string("xl/sharedStrings.xml"), write_shared_strings_part(strings.table));
  if (request.delivery == Delivery::File) {
    for (size_t i = 0; i < sheets.size(); ++i) {
      archive.push(std::move((*worksheets)[i]));
      add_sheet_parts(archive, parts[i]);
    }
  } else {
    for (auto& ws : *worksheets) archive.push(std::move(ws));
    for (SheetParts& p : parts) add_sheet_parts(archive, p);
  }
  profiler.checkpoint("zip_metadata");

  ByteBuffer out = zip::build_archive(std::move(archive));
  profiler.checkpoint("assemble");
  if (profiler.enabled()) {
    std::string report = profiler.report(request.num_threads);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  }
  return out;
}

}  // namespace vemra
