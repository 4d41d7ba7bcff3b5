#include "writer/sheet_parts.hpp"

#include <algorithm>

#include "xml/chart.hpp"
#include "xml/drawing.hpp"
#include "xml/table.hpp"
#include "xml/text.hpp"

namespace vemra {
namespace {

bool has_drawing(const SheetOptions& o) { return !o.charts.empty() || !o.images.empty(); }

// A table's range completed from the data, and the names of the columns it spans.
struct CompletedTable {
  TableSpec spec;
  MiVector<std::string_view> columns;
};

CompletedTable complete_table(const TableSpec& given, const arrow::BatchList& batches) {
  CompletedTable t{given, {}};
  const uint64_t total = arrow::total_rows(batches);
  const auto& fields = batches.front().schema().fields;
  const uint64_t count = fields.size();
  TableSpec& s = t.spec;
  if (s.end_row == 0) s.end_row = s.start_row + total;
  if (s.end_col == 0 && count != 0) s.end_col = s.start_col + count - 1;
  if (s.start_row >= 2 && given.end_row != 0) s.end_row += 1;
  if (s.start_col < count) {
    uint64_t last = std::min(s.end_col, count - 1);
    if (last < s.start_col) last = s.start_col;
    for (uint64_t c = s.start_col; c <= last; ++c) t.columns.push_back(fields[c].name_view());
  }
  return t;
}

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

WorkbookSheetInfo sheet_info(std::string_view name, const SheetOptions& options) {
  WorkbookSheetInfo info;
  info.name = to_mi_string(name);
  info.table_count = options.tables.size();
  info.chart_count = options.charts.size();
  for (const ImageSpec& image : options.images) info.image_extensions.push_back(image.extension);
  info.has_drawing = has_drawing(options);
  return info;
}

SheetParts build_sheet_parts(const arrow::BatchList& batches, const SheetOptions& options, std::string_view sheet_name,
                             size_t position, const SheetPartNumbers& numbers) {
  SheetParts parts;
  const bool drawing = has_drawing(options);

  if (!options.hyperlinks.empty() || !options.tables.empty() || drawing) {
    MiVector<std::string_view> urls;
    for (const HyperlinkSpec& h : options.hyperlinks) urls.push_back(h.url);
    MiVector<size_t> tables;
    for (size_t j = 0; j < options.tables.size(); ++j) tables.push_back(numbers.first_table + j);
    std::optional<size_t> drawing_number;
    if (drawing) drawing_number = numbers.drawing;
    parts.rels = NamedPart{numbered_part_name("xl/worksheets/_rels/sheet", position, ".xml.rels"),
                           build_sheet_rels(urls, tables, drawing_number)};
  }

  for (size_t j = 0; j < options.tables.size(); ++j) {
    const size_t number = numbers.first_table + j;
    CompletedTable t = complete_table(options.tables[j], batches);
    parts.tables.push_back(
        NamedPart{numbered_part_name("xl/tables/table", number, ".xml"), write_table_part(t.spec, number, t.columns)});
  }

  if (drawing) {
    parts.drawing = NamedPart{numbered_part_name("xl/drawings/drawing", numbers.drawing, ".xml"),
                              write_drawing_part(options.charts, options.images)};
    parts.drawing_rels =
        NamedPart{numbered_part_name("xl/drawings/_rels/drawing", numbers.drawing, ".xml.rels"),
                  write_drawing_rels(options.charts.size(), options.images, numbers.first_chart, numbers.first_image)};
  }
  for (size_t k = 0; k < options.charts.size(); ++k) {
    parts.charts.push_back(NamedPart{numbered_part_name("xl/charts/chart", numbers.first_chart + k, ".xml"),
                                     write_chart_part(options.charts[k], sheet_name)});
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
