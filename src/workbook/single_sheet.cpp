#include "workbook/single_sheet.hpp"

#include <array>
#include <optional>

#include "zip/zip.hpp"
#include "model/style_registry.hpp"
#include "base/limits.hpp"
#include "parts/package_parts.hpp"
#include "workbook/prepass_styles.hpp"
#include "workbook/sheet_names.hpp"
#include "workbook/sheet_parts.hpp"
#include "parts/shared_strings.hpp"
#include "parts/worksheet.hpp"

namespace vemra {
namespace {

MiString name(std::string_view s) { return to_mi_string(s); }

}  // namespace

Result<ByteBuffer> build_single_sheet_workbook(const SingleSheetJob& job, Delivery delivery) {
  const SheetOptions& options = job.options;
  if (auto valid = validate_sheet_name(job.sheet_name); !valid) return std::move(valid).error();

  const arrow::Schema& schema = job.batches.front().schema();
  uint64_t rows = arrow::total_rows(job.batches) + (options.write_header_row ? 1 : 0);
  if (auto fits = check_sheet_size(rows, schema.fields.size()); !fits) return std::move(fits).error();
  if (auto tables = check_tables(job.batches, options); !tables) return std::move(tables).error();
  if (auto drawn = check_drawing_objects(options.charts, options.images); !drawn) return std::move(drawn).error();

  MiVector<std::string_view> column_names;
  column_names.reserve(schema.fields.size());
  for (const auto& field : schema.fields) column_names.push_back(field.name);

  StyleRegistry registry;
  auto styles = prepass_styles(registry, options, column_names);
  if (!styles) return std::move(styles).error();

  const arrow::BatchList* sheets[] = {&job.batches};
  SharedStrings strings = build_shared_string_table(sheets);
  const bool shared = !strings.table.empty();

  auto worksheet = write_worksheet(WorksheetInput{job.batches, options, *styles, shared ? &strings.table : nullptr,
                                                  strings.sheets.front().shared_columns});
  if (!worksheet) return std::move(worksheet).error();

  std::array<WorkbookSheetInfo, 1> info{sheet_info(job.sheet_name, options)};
  SheetParts parts = build_sheet_parts(job.batches, options, job.sheet_name, 1, SheetPartNumbers{});

  zip::ZipArchiveWriter archive;
  write_package_parts(archive, info, &registry, shared);
  if (shared) archive.add(name("xl/sharedStrings.xml"), write_shared_strings_part(strings.table));
  // The sheet is compressed here, from the buffers its rows were rendered into.
  archive.push(zip::compress_member(name("xl/worksheets/sheet1.xml"), std::move(*worksheet), 1));
  if (delivery == Delivery::File) {
    add_sheet_parts(archive, parts);
  } else {
    add_parts(archive, parts.drawing);
    add_parts(archive, parts.drawing_rels);
    add_parts(archive, parts.charts);
    add_parts(archive, parts.tables);
    add_parts(archive, parts.media);
    add_parts(archive, parts.rels);
  }
  return zip::build_archive(std::move(archive));
}

}  // namespace vemra
