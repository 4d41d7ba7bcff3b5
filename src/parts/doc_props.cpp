/*
 * Writes the two document property parts. core.xml has a fixed creator and fixed creation and
 * modification timestamps, so it comes out byte for byte the same on every call. app.xml counts
 * the worksheets and lists their names in sheet order.
 */
#include "parts/package_parts.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {

// docProps/core.xml and docProps/app.xml.

ByteBuffer write_core_properties() {
  ByteBuffer b(640);
  b.append(xml::DECLARATION);
  b.append(
      "<cp:coreProperties"
      " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:dcterms=\"http://purl.org/dc/terms/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<dc:creator>vemra</dc:creator><cp:lastModifiedBy>vemra</cp:lastModifiedBy>"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z</dcterms:created>"
      "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z</dcterms:modified>"
      "</cp:coreProperties>");
  return b;
}

ByteBuffer write_app_properties(std::span<const WorkbookSheetInfo> sheets) {
  // Reserves 64 bytes per sheet-name entry on top of the fixed text.
  ByteBuffer b(1024 + 64 * sheets.size());
  b.append(xml::DECLARATION);
  b.append(
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\""
      " xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
      "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
      "</vt:variant><vt:variant><vt:i4>");
  // This worksheet count and the TitlesOfParts vector size written below must both equal the
  // number of lpstr entries the loop writes.
  append_uint(b, sheets.size());
  b.append("</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"");
  append_uint(b, sheets.size());
  b.append("\" baseType=\"lpstr\">");
  for (const WorkbookSheetInfo& sheet : sheets) {
    b.append("<vt:lpstr>");
    // Sheet names are escaped because they sit in element text.
    append_escaped(b, sheet.name);
    b.append("</vt:lpstr>");
  }
  b.append(
      "</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
      "<AppVersion>16.0300</AppVersion></Properties>");
  return b;
}

}  // namespace vemra
