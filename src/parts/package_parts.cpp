/*
 * Builds the fixed parts of a spreadsheet package as XML byte buffers and adds them to a zip
 * writer. write_package_parts drives the rest: from the per-sheet info it works out table, chart
 * and drawing counts and whether a theme is needed. It then writes the content-type map, the
 * package relationships, the document properties, the workbook and the workbook relationships,
 * followed by styles and, when a chart exists, the theme. Parts named by number (worksheets,
 * tables, charts, drawings) run from 1 to their count, so the content-type overrides, the
 * workbook's sheet ids and the relationship ids must all agree on that numbering.
 */
#include "parts/package_parts.hpp"

#include <algorithm>
#include <cstring>

#include "model/style_registry.hpp"
#include "parts/styles_part.hpp"
#include "parts/theme_part.hpp"
#include "base/xml_text.hpp"

namespace vemra {

namespace {

constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view XML_DECLARATION_STANDALONE = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

constexpr std::string_view NS_CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view NS_RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view NS_SPREADSHEETML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view NS_DOC_RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

constexpr std::string_view REL_PACKAGE = "http://schemas.openxmlformats.org/package/2006/relationships/";
constexpr std::string_view REL_DOCUMENT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

constexpr std::string_view CT_WORKSHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view CT_TABLE = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
constexpr std::string_view CT_CHART = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
constexpr std::string_view CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr std::string_view CT_SHARED_STRINGS =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

// Converts a path into the string type the archive writer takes; archive paths have no leading
// slash, unlike the PartName values of the content-type overrides.
MiString part_name(std::string_view name) { return to_mi_string(name); }

// ---------------------------------------------------------------------------------------------
// [Content_Types].xml

void write_default(ByteBuffer& b, std::string_view extension, std::string_view content_type) {
  // The extension is escaped as attribute text because image extensions come from the sheet info;
  // the content type is written raw, so callers pass only constants or image_content_type results.
  b.append("<Default Extension=\"");
  append_escaped(b, extension);
  b.append("\" ContentType=\"");
  b.append(content_type);
  b.append("\"/>");
}

void write_override(ByteBuffer& b, std::string_view part, std::string_view content_type) {
  // Unlike write_default, neither the part name nor the content type is escaped, so both must
  // already be valid attribute text.
  b.append("<Override PartName=\"");
  b.append(part);
  b.append("\" ContentType=\"");
  b.append(content_type);
  b.append("\"/>");
}

// "/{prefix}{n}.xml" parts, n = 1..count.
void write_numbered_overrides(ByteBuffer& b, std::string_view prefix, size_t count, std::string_view content_type) {
  // A count of 0 writes nothing; prefix "/xl/tables/table" with count 2 writes
  // /xl/tables/table1.xml and /xl/tables/table2.xml.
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
  // Holds views into the sheets' own strings, so no copies are made. Matching is exact, so "png"
  // and "PNG" produce two separate Defaults.
  MiVector<std::string_view> seen;
  for (const WorkbookSheetInfo& sheet : sheets) {
    for (const MiString& ext : sheet.image_extensions) {
      if (std::find(seen.begin(), seen.end(), std::string_view(ext)) != seen.end()) continue;
      seen.push_back(ext);
      // An extension image_content_type does not know gets application/octet-stream.
      write_default(b, ext, image_content_type(ext));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Relationships

void write_relationship(ByteBuffer& b, std::string_view id, std::string_view type_base, std::string_view type,
                        std::string_view target) {
  // The Type URI joins a namespace base ending in a slash with a short name, e.g. REL_DOCUMENT
  // followed by "styles". The id and target are written without escaping.
  b.append("<Relationship Id=\"");
  b.append(id);
  b.append("\" Type=\"");
  b.append(type_base);
  b.append(type);
  b.append("\" Target=\"");
  b.append(target);
  b.append("\"/>");
}

void write_relationships_start(ByteBuffer& b) {
  // Opens the root only; every caller appends the closing </Relationships> itself.
  b.append("<Relationships xmlns=\"");
  b.append(NS_RELATIONSHIPS);
  b.append("\">");
}

// ---------------------------------------------------------------------------------------------
// xl/workbook.xml

void write_workbook_start(ByteBuffer& b) {
  // The r prefix is bound here because each sheet element refers to its worksheet through an r:id
  // attribute.
  b.append("<workbook xmlns=\"");
  b.append(NS_SPREADSHEETML);
  b.append("\" xmlns:r=\"");
  b.append(NS_DOC_RELATIONSHIPS);
  b.append("\">");
}

void write_sheet(ByteBuffer& b, std::string_view name, size_t k) {
  // Sheet k gets sheetId k and r:id rIdk, which relies on write_workbook_rels giving worksheet k
  // the id rIdk. For k = 3 this writes sheetId="3" r:id="rId3".
  b.append("<sheet name=\"");
  append_escaped(b, name);
  b.append("\" sheetId=\"");
  append_uint(b, k);
  b.append("\" r:id=\"rId");
  append_uint(b, k);
  b.append("\"/>");
}

void write_sheets(ByteBuffer& b, std::span<const WorkbookSheetInfo> sheets) {
  b.append("<sheets>");
  // Numbering is 1-based, so the first span element becomes sheet 1.
  for (size_t k = 1; k <= sheets.size(); ++k) write_sheet(b, sheets[k - 1].name, k);
  b.append("</sheets>");
}

}  // namespace

std::string_view image_content_type(std::string_view ext) {
  // Comparison is exact and case-sensitive, so "JPG" falls through to application/octet-stream.
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  return "application/octet-stream";
}

ByteBuffer write_content_types(std::span<const WorkbookSheetInfo> sheets, bool shared_strings) {
  // Tables and charts are numbered across the whole workbook, so their overrides use summed
  // counts; a sheet adds at most one drawing, however many charts or images it holds. Two sheets
  // with 2 and 1 tables give table1.xml to table3.xml.
  size_t tables = 0, charts = 0, drawings = 0;
  for (const WorkbookSheetInfo& sheet : sheets) {
    tables += sheet.table_count;
    charts += sheet.chart_count;
    drawings += sheet.has_drawing ? 1 : 0;
  }
  // The initial size allows about 150 bytes per numbered override plus 1024 for the fixed entries.
  ByteBuffer b(1024 + 150 * (sheets.size() + tables + charts + drawings));
  b.append(XML_DECLARATION);
  b.append("<Types xmlns=\"");
  b.append(NS_CONTENT_TYPES);
  b.append("\">");
  write_default(b, "rels", "application/vnd.openxmlformats-package.relationships+xml");
  write_default(b, "xml", "application/xml");
  // Image Defaults follow the rels and xml Defaults and come before every Override.
  write_image_defaults(b, sheets);
  write_override(b, "/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  write_override(b, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  write_override(b, "/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  write_override(b, "/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  write_numbered_overrides(b, "/xl/worksheets/sheet", sheets.size(), CT_WORKSHEET);
  write_numbered_overrides(b, "/xl/tables/table", tables, CT_TABLE);
  write_numbered_overrides(b, "/xl/charts/chart", charts, CT_CHART);
  write_numbered_overrides(b, "/xl/drawings/drawing", drawings, CT_DRAWING);
  // Must match the shared_strings flag given to write_workbook_rels, or the map and the
  // relationships would disagree about the part.
  if (shared_strings) write_override(b, "/xl/sharedStrings.xml", CT_SHARED_STRINGS);
  // Recomputes the same test write_package_parts uses for the theme part and its relationship.
  if (needs_theme(sheets)) write_override(b, "/xl/theme/theme1.xml", THEME_CONTENT_TYPE);
  b.append("</Types>");
  return b;
}

ByteBuffer write_package_rels() {
  // The three package-level ids are fixed as rId1 to rId3. Core properties use the REL_PACKAGE
  // base, while the other two use REL_DOCUMENT.
  ByteBuffer b(640);
  b.append(XML_DECLARATION);
  write_relationships_start(b);
  write_relationship(b, "rId1", REL_DOCUMENT, "officeDocument", "xl/workbook.xml");
  write_relationship(b, "rId2", REL_PACKAGE, "metadata/core-properties", "docProps/core.xml");
  write_relationship(b, "rId3", REL_DOCUMENT, "extended-properties", "docProps/app.xml");
  b.append("</Relationships>");
  return b;
}

ByteBuffer write_core_properties() {
  // Constant text with no per-workbook data: creator and timestamps never vary, so every run
  // produces the same bytes.
  return ByteBuffer::from(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<cp:coreProperties"
      " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:dcterms=\"http://purl.org/dc/terms/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<dc:creator>vemra</dc:creator><cp:lastModifiedBy>vemra</cp:lastModifiedBy>"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z</dcterms:created>"
      "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z</dcterms:modified>"
      "</cp:coreProperties>");
}

ByteBuffer write_app_properties(std::span<const WorkbookSheetInfo> sheets) {
  ByteBuffer b(1024 + 64 * sheets.size());
  b.append(XML_DECLARATION);
  b.append(
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\""
      " xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
      "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
      "</vt:variant><vt:variant><vt:i4>");
  // The Worksheets heading count and the TitlesOfParts vector size both equal the sheet count; the
  // escaped names follow in sheet order.
  append_uint(b, sheets.size());
  b.append("</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"");
  append_uint(b, sheets.size());
  b.append("\" baseType=\"lpstr\">");
  for (const WorkbookSheetInfo& sheet : sheets) {
    b.append("<vt:lpstr>");
    append_escaped(b, sheet.name);
    b.append("</vt:lpstr>");
  }
  b.append(
      "</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
      "<AppVersion>16.0300</AppVersion></Properties>");
  return b;
}

ByteBuffer write_workbook(std::span<const WorkbookSheetInfo> sheets) {
  // Everything except the sheets list is constant text.
  ByteBuffer b(1024 + 96 * sheets.size());
  b.append(XML_DECLARATION);
  write_workbook_start(b);
  b.append(
      "<fileVersion appName=\"xl\" lastEdited=\"7\" lowestEdited=\"7\" rupBuild=\"22621\"/>"
      "<workbookPr defaultThemeVersion=\"166925\"/>"
      "<bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"28800\" "
      "windowHeight=\"12600\"/></bookViews>");
  write_sheets(b, sheets);
  b.append("<calcPr calcId=\"191029\"/></workbook>");
  return b;
}

bool needs_theme(std::span<const WorkbookSheetInfo> sheets) {
  // True when any sheet has a nonzero chart_count; images or tables alone do not need a theme. An
  // empty span gives false.
  return std::any_of(sheets.begin(), sheets.end(), [](const WorkbookSheetInfo& s) { return s.chart_count != 0; });
}

ByteBuffer write_workbook_rels(size_t sheet_count, bool shared_strings, bool theme) {
  // Ids follow a fixed sequence: worksheets take rId1 to rIdN, styles take rId(N+1), sharedStrings
  // take rId(N+2) when present, and the theme takes the next free id. With N = 3, shared strings
  // and a theme, styles is rId4, sharedStrings rId5 and theme rId6; without shared strings the
  // theme is rId5.
  ByteBuffer b(512 + 160 * sheet_count);
  b.append(XML_DECLARATION);
  write_relationships_start(b);
  // "rId" followed by digits that are rewritten in place for each id. The array is not
  // NUL-terminated because every use passes an explicit length.
  char id[3 + UINT64_TEXT_MAX] = {'r', 'I', 'd'};
  // The prefix fills the first 16 bytes; the digits and ".xml" are rewritten after it on each
  // pass.
  char target[32] = "worksheets/sheet";
  for (size_t k = 1; k <= sheet_count; ++k) {
    // write_uint returns the digit count: for k = 12 the target is worksheets/sheet12.xml, with
    // length 16 + 2 + 4 = 22.
    const size_t digits = write_uint(id + 3, k);
    const size_t t = 16 + write_uint(target + 16, k);
    std::memcpy(target + t, ".xml", 4);
    write_relationship(b, {id, 3 + digits}, REL_DOCUMENT, "worksheet", {target, t + 4});
  }
  write_relationship(b, {id, 3 + write_uint(id + 3, sheet_count + 1)}, REL_DOCUMENT, "styles", "styles.xml");
  if (shared_strings) {
    write_relationship(b, {id, 3 + write_uint(id + 3, sheet_count + 2)}, REL_DOCUMENT, "sharedStrings",
                       "sharedStrings.xml");
  }
  if (theme) {
    // The theme takes the id after styles, or the one after sharedStrings when that part is
    // present.
    const size_t n = sheet_count + (shared_strings ? 3 : 2);
    write_relationship(b, {id, 3 + write_uint(id + 3, n)}, REL_DOCUMENT, "theme", "theme/theme1.xml");
  }
  b.append("</Relationships>");
  return b;
}

void write_package_parts(zip::ZipArchiveWriter& archive, std::span<const WorkbookSheetInfo> sheets,
                         const StyleRegistry* registry, bool shared_strings) {
  archive.add(part_name("[Content_Types].xml"), write_content_types(sheets, shared_strings));
  archive.add(part_name("_rels/.rels"), write_package_rels());
  archive.add(part_name("docProps/core.xml"), write_core_properties());
  archive.add(part_name("docProps/app.xml"), write_app_properties(sheets));
  archive.add(part_name("xl/workbook.xml"), write_workbook(sheets));
  // Computed once and used both for the relationship and for adding the theme part, so the two
  // stay consistent.
  const bool theme = needs_theme(sheets);
  archive.add(part_name("xl/_rels/workbook.xml.rels"), write_workbook_rels(sheets.size(), shared_strings, theme));
  // Without a registry, a default-constructed StyleRegistry supplies the part, so xl/styles.xml is
  // always written, as the workbook relationships always reference it.
  if (registry != nullptr) {
    archive.add(part_name("xl/styles.xml"), write_styles_part(*registry));
  } else {
    const StyleRegistry fresh;
    archive.add(part_name("xl/styles.xml"), write_styles_part(fresh));
  }
  if (theme) archive.add(part_name(THEME_PART_NAME), write_theme_part());
}

ByteBuffer build_sheet_rels(std::span<const std::string_view> hyperlink_urls, std::span<const size_t> table_numbers,
                            std::optional<size_t> drawing_number) {
  // Allows about 200 bytes per relationship; the +1 leaves room for the drawing.
  ByteBuffer b(256 + 200 * (hyperlink_urls.size() + table_numbers.size() + 1));
  b.append(XML_DECLARATION_STANDALONE);
  // Unlike the other parts, this one puts each element on its own line.
  b.push_back('\n');
  write_relationships_start(b);
  b.push_back('\n');
  // Hyperlinks take rId1 to rIdH in list order. Tables take rIdTable1 and onward, and the drawing
  // takes rIdDraw1, so the three id sequences never collide.
  for (size_t i = 0; i < hyperlink_urls.size(); ++i) {
    b.append("<Relationship Id=\"rId");
    append_uint(b, i + 1);
    b.append("\" Type=\"");
    b.append(REL_DOCUMENT);
    b.append("hyperlink\" Target=\"");
    // Escaped as attribute text and marked External, so the target is not resolved inside the
    // package.
    append_escaped(b, hyperlink_urls[i]);
    b.append("\" TargetMode=\"External\"/>\n");
  }
  for (size_t j = 0; j < table_numbers.size(); ++j) {
    b.append("<Relationship Id=\"rIdTable");
    append_uint(b, j + 1);
    b.append("\" Type=\"");
    b.append(REL_DOCUMENT);
    b.append("table\" Target=\"../tables/table");
    // Targets use the workbook-wide table number, not the position in the list: numbers {4, 7}
    // give rIdTable1 pointing to table4.xml and rIdTable2 pointing to table7.xml.
    append_uint(b, table_numbers[j]);
    b.append(".xml\"/>\n");
  }
  if (drawing_number) {
    b.append("<Relationship Id=\"rIdDraw1\" Type=\"");
    b.append(REL_DOCUMENT);
    b.append("drawing\" Target=\"../drawings/drawing");
    append_uint(b, *drawing_number);
    b.append(".xml\"/>\n");
  }
  b.append("</Relationships>");
  return b;
}

}  // namespace vemra
