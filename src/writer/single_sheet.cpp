#include "writer/single_sheet.hpp"

#include <array>

#include "fastzip/zip.hpp"
#include "styles/registry.hpp"
#include "writer/limits.hpp"
#include "writer/package_parts.hpp"
#include "writer/prepass_styles.hpp"
#include "writer/sheet_names.hpp"
#include "xml/worksheet.hpp"

namespace vemra {

Result<ByteBuffer> build_single_sheet_workbook(const SingleSheetJob& job, Delivery delivery) {
  const SheetOptions& options = job.options;
  if (auto valid = validate_sheet_name(job.sheet_name); !valid) return std::move(valid).error();

  const arrow::Schema& schema = job.batches.front().schema();
  uint64_t data_rows = arrow::total_rows(job.batches);
  uint64_t rows = data_rows + (options.write_header_row ? 1 : 0);
  if (auto fits = check_sheet_size(rows, schema.fields.size()); !fits) return std::move(fits).error();

  MiVector<std::string_view> column_names;
  column_names.reserve(schema.fields.size());
  for (const auto& field : schema.fields) column_names.push_back(field.name);

  StyleRegistry registry;
  auto maps = prepass_styles(registry, options, column_names);
  if (!maps) return std::move(maps).error();

  ByteBuffer worksheet = write_empty_worksheet();

  std::array<WorkbookSheetInfo, 1> sheets{};
  sheets[0].name = to_mi_string(job.sheet_name);
  const bool shared_strings = false;

  zip::ZipArchiveWriter archive;
  write_package_parts(archive, sheets, &registry, shared_strings);
  archive.add(to_mi_string("xl/worksheets/sheet1.xml"), std::move(worksheet));
  (void)delivery;  // both targets order the same members while the sheet has no relationships
  return zip::build_archive(std::move(archive));
}

}  // namespace vemra
