#include "workbook/legacy_workbook.hpp"

#include <tbb/parallel_for.h>

#include <array>
#include <string>

#include "zip/zip.hpp"
#include "parts/package_parts.hpp"
#include "base/limits.hpp"
#include "workbook/sheet_names.hpp"
#include "workbook/sheet_parts.hpp"
#include "workbook/thread_pools.hpp"
#include "parts/chart.hpp"
#include "parts/drawing.hpp"
#include "base/unicode.hpp"

namespace vemra {
namespace {

std::string quoted(std::string_view before, std::string_view name, std::string_view after) {
  std::string m;
  m.reserve(before.size() + name.size() + after.size());
  m.append(before).append(name).append(after);
  return m;
}

WorkbookSheetInfo sheet_info(const LegacySheet& sheet, size_t chart_count) {
  WorkbookSheetInfo info;
  info.name = sheet.name;
  info.chart_count = chart_count;
  info.has_drawing = chart_count != 0;
  return info;
}

MiVector<ByteBuffer> generate_worksheets(std::span<const LegacySheet> sheets, tbb::task_arena* pool) {
  MiVector<ByteBuffer> out(sheets.size());
  if (pool == nullptr) {
    for (size_t i = 0; i < sheets.size(); ++i) out[i] = write_legacy_worksheet(sheets[i], 0);
  } else {
    // One task per sheet; each writes only its own slot, so the results keep sheet order.
    pool->execute([&] {
      tbb::parallel_for(size_t{0}, sheets.size(), [&](size_t i) { out[i] = write_legacy_worksheet(sheets[i], 0); });
    });
  }
  return out;
}

}  // namespace

Result<void> validate_legacy_sheet(const LegacySheet& sheet) {
  std::string_view name = sheet.name;
  if (unicode::count_code_points(name) > MAX_SHEET_NAME_CHARS) {
    return WriterError::validation(quoted("Sheet name '", name, "' exceeds 31 chars"));
  }
  if (name.find_first_of("[]':*?/\\") != std::string_view::npos) {
    return WriterError::validation(quoted("Sheet name '", name, "' contains invalid chars"));
  }
  // A workbook with an empty sheet name, or a sheet named History, does not open in Excel.
  if (name.empty() || (name.size() == 7 && unicode::to_lower(name) == "history")) {
    return validate_sheet_name(name);
  }
  if (sheet.columns.empty()) return {};
  const size_t expected = sheet.columns.front().values.size();
  for (const LegacyColumn& column : sheet.columns) {
    if (column.values.size() != expected) {
      return WriterError::validation(quoted("Column '", column.name, "' has ") + std::to_string(column.values.size()) +
                                     " rows, expected " + std::to_string(expected));
    }
  }
  // Rows or columns past the sheet's last would be written where no reader finds them.
  return check_sheet_size(expected + 1, sheet.columns.size());
}

Result<ByteBuffer> build_legacy_sheet_workbook(const LegacySheet& sheet, std::span<const ChartSpec> charts) {
  if (auto valid = validate_legacy_sheet(sheet); !valid) return std::move(valid).error();
  if (auto drawn = check_drawing_objects(charts, {}); !drawn) return std::move(drawn).error();

  const std::array<WorkbookSheetInfo, 1> info{sheet_info(sheet, charts.size())};
  zip::ZipArchiveWriter archive;
  archive.reserve(8 + 3 + charts.size());
  write_package_parts(archive, info, nullptr, false);
  archive.add(to_mi_string("xl/worksheets/sheet1.xml"), write_legacy_worksheet(sheet, charts.size()));
  if (!charts.empty()) {
    archive.add(to_mi_string("xl/drawings/drawing1.xml"), write_drawing_part(charts, {}));
    archive.add(to_mi_string("xl/drawings/_rels/drawing1.xml.rels"), write_drawing_rels(charts.size(), {}, 1, 1));
    for (size_t i = 0; i < charts.size(); ++i) {
      archive.add(numbered_part_name("xl/charts/chart", i + 1, ".xml"), write_chart_part(charts[i], sheet.name));
    }
    archive.add(to_mi_string("xl/worksheets/_rels/sheet1.xml.rels"), build_sheet_rels({}, {}, size_t{1}));
  }
  return zip::build_archive(std::move(archive));
}

Result<ByteBuffer> build_legacy_sheets_workbook(std::span<const LegacySheet> sheets, unsigned num_threads) {
  MiVector<std::string_view> names;
  names.reserve(sheets.size());
  for (const LegacySheet& sheet : sheets) {
    if (auto valid = validate_legacy_sheet(sheet); !valid) return std::move(valid).error();
    names.push_back(sheet.name);
  }
  if (auto unique = check_unique_sheet_names(names); !unique) return std::move(unique).error();

  ThreadPool pool;
  if (num_threads >= 2 && sheets.size() >= 2) {
    auto cached = get_thread_pool(num_threads);
    if (!cached) return std::move(cached).error();
    pool = std::move(*cached);
  }
  MiVector<ByteBuffer> worksheets = generate_worksheets(sheets, pool.get());

  MiVector<WorkbookSheetInfo> info;
  info.reserve(sheets.size());
  for (const LegacySheet& sheet : sheets) info.push_back(sheet_info(sheet, 0));
  zip::ZipArchiveWriter archive;
  archive.reserve(7 + sheets.size());
  write_package_parts(archive, info, nullptr, false);
  for (size_t i = 0; i < sheets.size(); ++i) {
    archive.add(numbered_part_name("xl/worksheets/sheet", i + 1, ".xml"), std::move(worksheets[i]));
  }
  return zip::build_archive(std::move(archive));
}

}  // namespace vemra
