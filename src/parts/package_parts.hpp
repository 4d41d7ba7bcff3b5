// The parts that tie the package together: content types, package and workbook relationships,
// document properties, the workbook, and each worksheet's relationships.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/buffer.hpp"
#include "base/memory.hpp"
#include "zip/zip.hpp"

namespace vemra {

class StyleRegistry;

// What the package parts need to know about one sheet.
struct WorkbookSheetInfo {
  MiString name;
  size_t table_count = 0;
  size_t chart_count = 0;
  MiVector<MiString> image_extensions;  // one per image, in list order
  bool has_drawing = false;             // at least one chart or image
};

// Appends, in this order: [Content_Types].xml, _rels/.rels, docProps/core.xml, docProps/app.xml,
// xl/workbook.xml, xl/_rels/workbook.xml.rels, xl/styles.xml, and xl/theme/theme1.xml when any sheet
// has a chart. Without a registry the styles part is that of a fresh one.
void write_package_parts(zip::ZipArchiveWriter& archive, std::span<const WorkbookSheetInfo> sheets,
                         const StyleRegistry* registry, bool shared_strings);

// The worksheet relationships part: one relationship per hyperlink (duplicates included), per table
// (by workbook table number) and for the drawing, if any.
ByteBuffer build_sheet_rels(std::span<const std::string_view> hyperlink_urls, std::span<const size_t> table_numbers,
                            std::optional<size_t> drawing_number);

// The length of a hyperlink's URL as its relationship holds it: bytes outside the characters a URI
// holds as they are count three ("%20").
size_t uri_length(std::string_view url);

// The single parts, for callers and tests that need one alone. The content-type map names the theme
// part when needs_theme(sheets).
ByteBuffer write_content_types(std::span<const WorkbookSheetInfo> sheets, bool shared_strings);
ByteBuffer write_package_rels();
ByteBuffer write_core_properties();
ByteBuffer write_app_properties(std::span<const WorkbookSheetInfo> sheets);
ByteBuffer write_workbook(std::span<const WorkbookSheetInfo> sheets);
// With `theme`, the theme relationship follows the others with the next free id.
ByteBuffer write_workbook_rels(size_t sheet_count, bool shared_strings, bool theme = false);

// Charts refer to theme colours, so a workbook with at least one chart carries a theme part.
bool needs_theme(std::span<const WorkbookSheetInfo> sheets);

// Content type of a media part, by its extension compared exactly.
std::string_view image_content_type(std::string_view extension);

}  // namespace vemra
