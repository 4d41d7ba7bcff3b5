/*
 * Builds the package's [Content_Types].xml from per-sheet summaries. It first totals tables,
 * charts and drawings over all sheets. It then writes Defaults for rels, xml and each distinct
 * image extension, fixed Overrides for the workbook, styles and document property parts, and
 * numbered Overrides for worksheets, tables, charts and drawings. Table, chart and drawing numbers
 * run across the whole workbook, so those parts must be named from 1 up to these same totals. The
 * shared strings and theme Overrides appear only when asked for.
 */
#include <algorithm>

#include "parts/package_parts.hpp"
#include "parts/theme_part.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

// [Content_Types].xml: a Default per extension and an Override per part.

constexpr std::string_view NS_CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";

constexpr std::string_view CT_WORKSHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

constexpr std::string_view CT_TABLE = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";

constexpr std::string_view CT_CHART = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";

constexpr std::string_view CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml";

constexpr std::string_view CT_SHARED_STRINGS =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

void write_default(ByteBuffer& b, std::string_view extension, std::string_view content_type) {
  xml::open_tag(b, "Default");
  xml::attribute(b, "Extension", extension);
  xml::attribute(b, "ContentType", content_type);
  xml::close_empty(b);
}

void write_override(ByteBuffer& b, std::string_view part, std::string_view content_type) {
  xml::open_tag(b, "Override");
  xml::attribute(b, "PartName", part);
  xml::attribute(b, "ContentType", content_type);
  xml::close_empty(b);
}

// "/{prefix}{n}.xml" parts, n = 1..count.
void write_numbered_overrides(ByteBuffer& b, std::string_view prefix, size_t count, std::string_view content_type) {
  // Counting from 1 with n <= count writes nothing for a count of 0. For count 3 and prefix
  // "/xl/tables/table" it writes table1.xml, table2.xml and table3.xml.
  for (size_t n = 1; n <= count; ++n) {
    b.append("<Override PartName=\"");
    b.append(prefix);
    append_uint(b, n);
    b.append(".xml\" ContentType=\"");
    b.append(content_type);
    b.append("\"/>");
  }
}

// One Default per distinct extension, in order of first use. A workbook has a handful of distinct
// extensions, so a linear look-up is enough.
void write_image_defaults(ByteBuffer& b, std::span<const WorkbookSheetInfo> sheets) {
  MiVector<std::string_view> seen;
  for (const WorkbookSheetInfo& sheet : sheets) {
    for (const MiString& ext : sheet.image_extensions) {
      // Extensions are compared exactly as written, so "jpg" and "jpeg" each get a Default of
      // their own, both mapped to image/jpeg.
      if (std::find(seen.begin(), seen.end(), std::string_view(ext)) != seen.end()) continue;
      seen.push_back(ext);
      write_default(b, ext, image_content_type(ext));
    }
  }
}

}  // namespace

// Matches the extension case-sensitively; any extension not listed gets application/octet-stream.
std::string_view image_content_type(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "emf") return "image/x-emf";
  if (ext == "wmf") return "image/x-wmf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

ByteBuffer write_content_types(std::span<const WorkbookSheetInfo> sheets, bool shared_strings) {
  // A sheet adds all of its tables and charts but at most one drawing, since has_drawing is a
  // flag.
  size_t tables = 0, charts = 0, drawings = 0;
  for (const WorkbookSheetInfo& sheet : sheets) {
    tables += sheet.table_count;
    charts += sheet.chart_count;
    drawings += sheet.has_drawing ? 1 : 0;
  }
  // Reserves about 150 bytes per numbered Override on top of 1024 for the fixed text.
  ByteBuffer b(1024 + 150 * (sheets.size() + tables + charts + drawings));
  b.append(xml::DECLARATION);
  b.append("<Types xmlns=\"");
  b.append(NS_CONTENT_TYPES);
  b.append("\">");
  write_default(b, "rels", "application/vnd.openxmlformats-package.relationships+xml");
  write_default(b, "xml", "application/xml");
  // The image media members have no Override of their own, so these Defaults are what give them a
  // content type.
  write_image_defaults(b, sheets);
  write_override(b, "/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  write_override(b, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  write_override(b, "/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  write_override(b, "/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  write_numbered_overrides(b, "/xl/worksheets/sheet", sheets.size(), CT_WORKSHEET);
  write_numbered_overrides(b, "/xl/tables/table", tables, CT_TABLE);
  write_numbered_overrides(b, "/xl/charts/chart", charts, CT_CHART);
  write_numbered_overrides(b, "/xl/drawings/drawing", drawings, CT_DRAWING);
  if (shared_strings) write_override(b, "/xl/sharedStrings.xml", CT_SHARED_STRINGS);
  // needs_theme reads the same sheet list, so the decision depends only on the sheets passed in.
  if (needs_theme(sheets)) write_override(b, "/xl/theme/theme1.xml", THEME_CONTENT_TYPE);
  b.append("</Types>");
  return b;
}

}  // namespace vemra
