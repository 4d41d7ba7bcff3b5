// The parts that belong to one sheet besides its worksheet: its relationships, tables, drawing
// with its relationships, charts and media. Both pipelines build them here and store them in
// their own member orders.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "arrow/batch.hpp"
#include "zip/zip.hpp"
#include "base/error.hpp"
#include "parts/package_parts.hpp"
#include "model/sheet_options.hpp"
#include "base/buffer.hpp"
#include "base/memory.hpp"

namespace vemra {

struct NamedPart {
  MiString name;
  ByteBuffer data;
};

// Workbook-wide numbers of the sheet's first table, chart and image, and of its drawing.
struct SheetPartNumbers {
  size_t first_table = 1;
  size_t first_chart = 1;
  size_t first_image = 1;
  size_t drawing = 1;
};

struct SheetParts {
  std::optional<NamedPart> rels;
  MiVector<NamedPart> tables;
  std::optional<NamedPart> drawing;
  std::optional<NamedPart> drawing_rels;
  MiVector<NamedPart> charts;
  MiVector<NamedPart> media;
};

// "xl/charts/chart3.xml" from ("xl/charts/chart", 3, ".xml").
MiString numbered_part_name(std::string_view prefix, size_t n, std::string_view suffix);

// Appends parts to the archive in the order given (absent ones are skipped).
void add_parts(zip::ZipArchiveWriter& archive, std::optional<NamedPart>& part);
void add_parts(zip::ZipArchiveWriter& archive, MiVector<NamedPart>& parts);
// All of a sheet's parts in the order the multi-sheet pipeline and the single-sheet file target
// store them: relationships, tables, drawing, drawing relationships, charts, media.
void add_sheet_parts(zip::ZipArchiveWriter& archive, SheetParts& parts);

// Refuses a table whose range, once completed from the data, ends before it starts or reaches past
// the sheet's rows or the last lettered column.
Result<void> check_tables(const arrow::BatchList& batches, const SheetOptions& options);

// Refuses a chart or picture whose range or anchor lies past the sheet's last cell.
Result<void> check_drawing_objects(std::span<const ChartSpec> charts, std::span<const ImageSpec> images);

// The facts the package parts need about a sheet.
WorkbookSheetInfo sheet_info(std::string_view name, const SheetOptions& options);

// `position` is the sheet's 1-based place in the workbook.
SheetParts build_sheet_parts(const arrow::BatchList& batches, const SheetOptions& options, std::string_view sheet_name,
                             size_t position, const SheetPartNumbers& numbers);

// Advances the workbook counters past this sheet's tables, charts, images and drawing.
void advance_part_numbers(SheetPartNumbers& numbers, const SheetOptions& options);

}  // namespace vemra
