#include "workbook/sheet_parts.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <string>

#include "base/limits.hpp"
#include "parts/chart.hpp"
#include "parts/drawing.hpp"
#include "base/hash.hpp"
#include "parts/table.hpp"
#include "base/xml_text.hpp"
#include "base/unicode.hpp"

namespace vemra {
namespace {

bool has_drawing(const SheetOptions& o) { return !o.charts.empty() || !o.images.empty(); }

// A table's range completed from the data: an end left at 0 reaches the data's last row or column.
TableSpec complete_range(const TableSpec& given, const arrow::BatchList& batches) {
  TableSpec s = given;
  const uint64_t total = arrow::total_rows(batches);
  const uint64_t count = batches.front().schema().fields.size();
  if (s.end_row == 0) s.end_row = s.start_row + total;
  if (s.end_col == 0 && count != 0) s.end_col = s.start_col + count - 1;
  if (s.start_row >= 2 && given.end_row != 0) s.end_row += 1;
  return s;
}

// A spreadsheet application rejects a table part unless it names every column of the range, each
// with a distinct non-empty name (compared without regard to case). Columns past the data are
// named "ColumnN" as the application itself would; repeated names get a number appended.
MiVector<MiString> table_column_names(const TableSpec& s, const arrow::BatchList& batches) {
  const auto& fields = batches.front().schema().fields;
  MiVector<MiString> names;
  boost::unordered_flat_set<MiString, TextHash, TextEqual> seen;
  for (uint64_t c = s.start_col; c <= s.end_col; ++c) {
    const uint64_t position = c - s.start_col + 1;
    MiString base =
        c < fields.size() && !fields[c].name.empty() ? fields[c].name : numbered_part_name("Column", position, "");
    MiString name = base;
    for (size_t k = 2; !seen.insert(unicode::to_lower(name)).second; ++k) name = numbered_part_name(base, k, "");
    names.push_back(std::move(name));
  }
  return names;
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

void add_sheet_parts(zip::ZipArchiveWriter& archive, SheetParts& parts) {
  add_parts(archive, parts.rels);
  add_parts(archive, parts.tables);
  add_parts(archive, parts.drawing);
  add_parts(archive, parts.drawing_rels);
  add_parts(archive, parts.charts);
  add_parts(archive, parts.media);
}

Result<void> check_tables(const arrow::BatchList& batches, const SheetOptions& options) {
  for (const TableSpec& given : options.tables) {
    const std::string name(given.name);
    if (given.start_row == 0)
      return WriterError::validation("Table '" + name + "' starts at row 0; rows are numbered from 1");
    if (given.start_row > MAX_SHEET_ROWS || given.end_row > MAX_SHEET_ROWS) {
      return WriterError::validation("Table '" + name + "' reaches past the last row " +
                                     std::to_string(MAX_SHEET_ROWS));
    }
    TableSpec t = complete_range(given, batches);
    if (t.end_row > MAX_SHEET_ROWS) {
      return WriterError::validation("Table '" + name + "' reaches past the last row " +
                                     std::to_string(MAX_SHEET_ROWS));
    }
    if (!column_has_letters(t.start_col) || !column_has_letters(t.end_col)) {
      return WriterError::validation("Table '" + name + "' reaches column index " +
                                     std::to_string(std::max(t.start_col, t.end_col)) +
                                     ", past the last column a cell reference can name");
    }
    if (t.end_col < t.start_col || t.end_row < t.start_row) {
      CellRefText from = cell_ref(t.start_row, t.start_col);
      CellRefText to = cell_ref(t.end_row, t.end_col);
      return WriterError::validation("Table '" + name + "' ends at " + std::string(to.view()) +
                                     ", before its first cell " + std::string(from.view()));
    }
  }
  return {};
}

Result<void> check_drawing_objects(std::span<const ChartSpec> charts, std::span<const ImageSpec> images) {
  // Charts and pictures use zero-based rows and columns; a chart also writes one series per column
  // of its range, so a range past the sheet's edge is refused rather than written at any size.
  auto check = [](uint64_t row, uint64_t col, const char* what, size_t k) -> Result<void> {
    if (row < MAX_SHEET_ROWS && col < MAX_SHEET_COLUMNS) return {};
    return WriterError::validation(std::string(what) + " " + std::to_string(k) + " reaches row index " +
                                   std::to_string(row) + ", column index " + std::to_string(col) +
                                   ", past the sheet's last cell XFD1048576");
  };
  for (size_t k = 0; k < charts.size(); ++k) {
    const ChartSpec& c = charts[k];
    for (auto [row, col] :
         {std::pair{c.start_row, c.start_col}, std::pair{c.end_row, c.end_col}, std::pair{c.from_row, c.from_col},
          std::pair{c.to_row, c.to_col}, std::pair{uint64_t{0}, c.category_col.value_or(0)}}) {
      if (auto ok = check(row, col, "Chart", k + 1); !ok) return ok;
    }
  }
  for (size_t k = 0; k < images.size(); ++k) {
    const ImageSpec& i = images[k];
    for (auto [row, col] : {std::pair{i.from_row, i.from_col}, std::pair{i.to_row, i.to_col}}) {
      if (auto ok = check(row, col, "Image", k + 1); !ok) return ok;
    }
  }
  return {};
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
    TableSpec table = complete_range(options.tables[j], batches);
    MiVector<MiString> names = table_column_names(table, batches);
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
