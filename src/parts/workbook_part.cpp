/*
 * Writes the workbook part: fixed version, view and calculation settings around one sheet entry
 * per sheet, in the order given.
 */
#include "parts/package_parts.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

// xl/workbook.xml: the sheets in workbook order.

constexpr std::string_view NS_SPREADSHEETML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

constexpr std::string_view NS_DOC_RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

void write_workbook_start(ByteBuffer& b) {
  b.append("<workbook xmlns=\"");
  b.append(NS_SPREADSHEETML);
  b.append("\" xmlns:r=\"");
  b.append(NS_DOC_RELATIONSHIPS);
  b.append("\">");
}

// Sheet k (counted from 1) gets sheetId k and relationship id rIdk, so the workbook's
// relationships must give the k-th sheet's part that id.
void write_sheet(ByteBuffer& b, std::string_view name, size_t k) {
  xml::open_tag(b, "sheet");
  xml::attribute(b, "name", name);
  xml::attribute(b, "sheetId", k);
  b.append(" r:id=\"rId");
  append_uint(b, k);
  b.push_back('"');
  xml::close_empty(b);
}

void write_sheets(ByteBuffer& b, std::span<const WorkbookSheetInfo> sheets) {
  xml::start_tag(b, "sheets");
  for (size_t k = 1; k <= sheets.size(); ++k) write_sheet(b, sheets[k - 1].name, k);
  xml::end_tag(b, "sheets");
}

}  // namespace

ByteBuffer write_workbook(std::span<const WorkbookSheetInfo> sheets) {
  // Starting capacity grows with the sheet count, which sets the length of the sheets list.
  ByteBuffer b(1024 + 96 * sheets.size());
  b.append(xml::DECLARATION);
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

}  // namespace vemra
