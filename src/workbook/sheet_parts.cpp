#include "workbook/sheet_parts.hpp"

#include <algorithm>
#include <string>

#include "base/cell_ranges.hpp"
#include "base/limits.hpp"
#include "base/xml_text.hpp"
#include "parts/chart.hpp"
#include "parts/drawing.hpp"
#include "parts/sheet_rows.hpp"
#include "parts/table.hpp"

namespace vemra {
namespace {

bool has_drawing(const SheetOptions& o) { return !o.charts.empty() || !o.images.empty(); }

}  // namespace

MiString numbered_part_name(std::string_view prefix, size_t n, std::string_view suffix) {
  MiString s = to_mi_string(prefix);
  char digits[UINT64_TEXT_MAX];
  s.append(digits, write_uint(digits, n));
  s.append(suffix.data(), suffix.size());
  return s;
}

void add_parts(zip::ZipArchiveWriter& archive, std::optional<NamedPart>& part) {
  if (part) archive.add(std::move(part->name), std::move(part->data));
}

void add_parts(zip::ZipArchiveWriter& archive, MiVector<NamedPart>& parts) {
  for (NamedPart& part : parts) archive.add(std::move(part.name), std::move(part.data));
}

void add_sheet_parts(zip::ZipArchiveWriter& archive, SheetParts& parts) {
  add_parts(archive, parts.rels);
  add_parts(archive, parts.tables);
  add_parts(archive, parts.drawing);
  add_parts(archive, parts.drawing_rels);
  add_parts(archive, parts.charts);
  add_parts(archive, parts.media);
}

WorkbookSheetInfo sheet_info(std::string_view name, const SheetOptions& options) {
  WorkbookSheetInfo info;
  info.name = to_mi_string(name);
  info.table_count = options.tables.size();
  info.chart_count = options.charts.size();
  for (const ImageSpec& image : options.images) info.image_extensions.push_back(image.extension);
  info.has_drawing = has_drawing(options);
  return info;
}

SheetParts build_sheet_parts(const arrow::BatchList& batches, std::span<const std::string_view> column_names,
                             const SheetOptions& options, std::string_view sheet_name, size_t position,
                             const SheetPartNumbers& numbers) {
  SheetParts parts;
  const bool drawing = has_drawing(options);

  MiVector<std::string_view> urls;
  for (const HyperlinkSpec& h : options.hyperlinks) {
    if (!h.internal()) urls.push_back(h.url);
  }
  if (!urls.empty() || !options.tables.empty() || drawing) {
    MiVector<size_t> tables;
    for (size_t j = 0; j < options.tables.size(); ++j) tables.push_back(numbers.first_table + j);
    std::optional<size_t> drawing_number;
    if (drawing) drawing_number = numbers.drawing;
    parts.rels = NamedPart{numbered_part_name("xl/worksheets/_rels/sheet", position, ".xml.rels"),
                           build_sheet_rels(urls, tables, drawing_number)};
  }

  for (size_t j = 0; j < options.tables.size(); ++j) {
    const size_t number = numbers.first_table + j;
    TableSpec table =
        complete_range(options.tables[j], arrow::total_rows(batches), batches.front().schema().fields.size());
    MiVector<MiString> names = table_column_names(table, batches.front().schema().fields);
    MiVector<std::string_view> columns(names.begin(), names.end());
    parts.tables.push_back(
        NamedPart{numbered_part_name("xl/tables/table", number, ".xml"), write_table_part(table, number, columns)});
  }

  if (drawing) {
    parts.drawing = NamedPart{numbered_part_name("xl/drawings/drawing", numbers.drawing, ".xml"),
                              write_drawing_part(options.charts, options.images)};
    parts.drawing_rels =
        NamedPart{numbered_part_name("xl/drawings/_rels/drawing", numbers.drawing, ".xml.rels"),
                  write_drawing_rels(options.charts.size(), options.images, numbers.first_chart, numbers.first_image)};
  }
  if (!options.charts.empty()) {
    const ChartSheet sheet{sheet_name, options.write_header_row ? header_row_number(options) : 0, column_names};
    for (size_t k = 0; k < options.charts.size(); ++k) {
      parts.charts.push_back(NamedPart{numbered_part_name("xl/charts/chart", numbers.first_chart + k, ".xml"),
                                       write_chart_part(options.charts[k], sheet)});
    }
  }
  for (size_t k = 0; k < options.images.size(); ++k) {
    const ImageSpec& image = options.images[k];
    MiString name = numbered_part_name("xl/media/image", numbers.first_image + k, ".");
    name.append(image.extension);
    parts.media.push_back(NamedPart{std::move(name), ByteBuffer::from(image.data->view())});
  }
  return parts;
}

void advance_part_numbers(SheetPartNumbers& numbers, const SheetOptions& options) {
  numbers.first_table += options.tables.size();
  numbers.first_chart += options.charts.size();
  numbers.first_image += options.images.size();
  if (has_drawing(options)) numbers.drawing += 1;
}

}  // namespace vemra
