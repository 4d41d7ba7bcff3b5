// The parts that belong to one sheet besides its worksheet: its relationships, tables, drawing
// with its relationships, charts and media, built here and stored in the request's member order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/error.hpp"
#include "base/memory.hpp"
#include "model/sheet_options.hpp"
#include "parts/package_parts.hpp"
#include "zip/zip.hpp"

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
// All of a sheet's parts in the order relationships, tables, drawing, drawing relationships,
// charts, media.
void add_sheet_parts(zip::ZipArchiveWriter& archive, SheetParts& parts);

// The facts the package parts need about a sheet.
WorkbookSheetInfo sheet_info(std::string_view name, const SheetOptions& options);

// `position` is the sheet's 1-based place in the workbook.
// `column_names` are the header texts the charts name their series after.
SheetParts build_sheet_parts(const arrow::BatchList& batches, std::span<const std::string_view> column_names,
                             const SheetOptions& options, std::string_view sheet_name, size_t position,
                             const SheetPartNumbers& numbers);

// Advances the workbook counters past this sheet's tables, charts, images and drawing.
void advance_part_numbers(SheetPartNumbers& numbers, const SheetOptions& options);

}  // namespace vemra
