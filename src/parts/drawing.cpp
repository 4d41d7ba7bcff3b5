/*
 * Writes a sheet's drawing part and its relationships part. write_drawing_part emits one anchor
 * per chart, a graphic frame pointing at rIdChartK, then one per picture, a pic pointing at
 * rIdImageJ. write_drawing_rels must get the same chart count and image list, so that each id it
 * defines leads to the matching chart part or media member. A single object id counter runs over
 * charts and pictures, so each cNvPr id in the part is distinct.
 */
#include "parts/drawing.hpp"

#include <cstdint>
#include <string_view>

#include "base/xml_text.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view WS_DR_START =
    "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">\n"sv;
constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"sv;
constexpr std::string_view CHART_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart"sv;

// The anchor corners are cell corners: every offset is zero.
void write_anchor_cell(ByteBuffer& out, std::string_view tag, uint64_t col, uint64_t row) {
  // Column and row are written as given, with no conversion; the tag says whether this is the from
  // or the to corner.
  out.append("<xdr:"sv);
  out.append(tag);
  out.append(">\n<xdr:col>"sv);
  append_uint(out, col);
  out.append("</xdr:col>\n<xdr:colOff>0</xdr:colOff>\n<xdr:row>"sv);
  append_uint(out, row);
  out.append("</xdr:row>\n<xdr:rowOff>0</xdr:rowOff>\n</xdr:"sv);
  out.append(tag);
  out.append(">\n"sv);
}

// Works for any type with from_col, from_row, to_col and to_row, so charts and stretched pictures
// share the same code.
template <class Anchored>
void write_anchor_start(ByteBuffer& out, const Anchored& a) {
  out.append("<xdr:twoCellAnchor>\n"sv);
  write_anchor_cell(out, "from"sv, a.from_col, a.from_row);
  write_anchor_cell(out, "to"sv, a.to_col, a.to_row);
}

// Closes what write_anchor_start opened; clientData is the required last child of an anchor.
void write_anchor_end(ByteBuffer& out) { out.append("<xdr:clientData/>\n</xdr:twoCellAnchor>\n"sv); }

// The name joins the kind and the number within its list, e.g. "Chart 2", while the id is the
// counter shared over the whole part.
void write_object_name(ByteBuffer& out, size_t object_id, std::string_view kind, size_t k) {
  out.append("<xdr:cNvPr id=\""sv);
  append_uint(out, object_id);
  out.append("\" name=\""sv);
  out.append(kind);
  out.push_back(' ');
  append_uint(out, k);
  out.append("\"/>\n"sv);
}

void write_graphic_frame(ByteBuffer& out, size_t object_id, size_t k) {
  out.append("<xdr:graphicFrame macro=\"\">\n<xdr:nvGraphicFramePr>\n"sv);
  write_object_name(out, object_id, "Chart"sv, k);
  out.append("<xdr:cNvGraphicFramePr/>\n</xdr:nvGraphicFramePr>\n"sv);
  // The frame's own offset and extent are zero; only the anchor places the chart.
  out.append("<xdr:xfrm>\n<a:off x=\"0\" y=\"0\"/>\n<a:ext cx=\"0\" cy=\"0\"/>\n</xdr:xfrm>\n"sv);
  out.append("<a:graphic>\n<a:graphicData uri=\""sv);
  out.append(CHART_NS);
  out.append("\">\n<c:chart xmlns:c=\""sv);
  out.append(CHART_NS);
  out.append("\" xmlns:r=\""sv);
  out.append(REL_NS);
  out.append("\" r:id=\"rIdChart"sv);
  append_uint(out, k);
  out.append("\"/>\n</a:graphicData>\n</a:graphic>\n</xdr:graphicFrame>\n"sv);
}

// A picture with a size of its own sits at its start cell with that size; otherwise it is
// stretched over the rectangle between its two anchor cells.
void write_image_anchor_start(ByteBuffer& out, const ImageSpec& image) {
  // A zero width picks the stretched two-cell form. write_image_anchor_end tests the same field,
  // so the opening and closing anchor tags always match.
  if (image.width_emu == 0) {
    write_anchor_start(out, image);
    return;
  }
  out.append("<xdr:oneCellAnchor>\n"sv);
  write_anchor_cell(out, "from"sv, image.from_col, image.from_row);
  out.append("<xdr:ext cx=\""sv);
  append_uint(out, image.width_emu);
  out.append("\" cy=\""sv);
  append_uint(out, image.height_emu);
  out.append("\"/>\n"sv);
}

void write_image_anchor_end(ByteBuffer& out, const ImageSpec& image) {
  if (image.width_emu == 0) {
    write_anchor_end(out);
    return;
  }
  out.append("<xdr:clientData/>\n</xdr:oneCellAnchor>\n"sv);
}

void write_pic(ByteBuffer& out, size_t object_id, size_t j, const ImageSpec& image) {
  out.append("<xdr:pic>\n<xdr:nvPicPr>\n"sv);
  write_object_name(out, object_id, "Image"sv, j);
  out.append("<xdr:cNvPicPr>\n<a:picLocks noChangeAspect=\"1\"/>\n</xdr:cNvPicPr>\n</xdr:nvPicPr>\n"sv);
  out.append("<xdr:blipFill>\n<a:blip xmlns:r=\""sv);
  out.append(REL_NS);
  out.append("\" r:embed=\"rIdImage"sv);
  append_uint(out, j);
  out.append("\"/>\n<a:stretch>\n<a:fillRect/>\n</a:stretch>\n</xdr:blipFill>\n"sv);
  out.append("<xdr:spPr>\n<a:xfrm>\n<a:off x=\"0\" y=\"0\"/>\n<a:ext cx=\""sv);
  // A stretched picture writes extents of 0 here, and its anchor rectangle sets the size.
  append_uint(out, image.width_emu);
  out.append("\" cy=\""sv);
  append_uint(out, image.height_emu);
  out.append(
      "\"/>\n</a:xfrm>\n"
      "<a:prstGeom prst=\"rect\">\n<a:avLst/>\n</a:prstGeom>\n</xdr:spPr>\n"
      "</xdr:pic>\n"sv);
}

// Leaves the Target attribute open after the number so the caller can add ".xml" for a chart or
// the image's extension. The caller also closes the quote and the element.
void write_relationship(ByteBuffer& out, std::string_view id_prefix, size_t k, std::string_view type,
                        std::string_view target_prefix, size_t number) {
  out.append("<Relationship Id=\""sv);
  out.append(id_prefix);
  append_uint(out, k);
  out.append("\" Type=\""sv);
  out.append(REL_NS);
  out.push_back('/');
  out.append(type);
  out.append("\" Target=\""sv);
  out.append(target_prefix);
  append_uint(out, number);
}

}  // namespace

ByteBuffer write_drawing_part(std::span<const ChartSpec> charts, std::span<const ImageSpec> images) {
  ByteBuffer out(1000 * (charts.size() + images.size()) + 2000);
  out.append(xml::DECLARATION_STANDALONE);
  out.push_back('\n');
  out.append(WS_DR_START);
  // Charts take ids 1..n and pictures n+1..n+m; with 2 charts and 1 picture, the picture's id is
  // 3.
  size_t object_id = 1;
  for (size_t k = 1; k <= charts.size(); ++k) {
    write_anchor_start(out, charts[k - 1]);
    write_graphic_frame(out, object_id++, k);
    write_anchor_end(out);
  }
  for (size_t j = 1; j <= images.size(); ++j) {
    write_image_anchor_start(out, images[j - 1]);
    write_pic(out, object_id++, j, images[j - 1]);
    write_image_anchor_end(out, images[j - 1]);
  }
  out.append("</xdr:wsDr>"sv);
  return out;
}

ByteBuffer write_drawing_rels(size_t chart_count, std::span<const ImageSpec> images, size_t first_chart_number,
                              size_t first_image_number) {
  ByteBuffer out(150 * (chart_count + images.size()) + 300);
  out.append(xml::DECLARATION_STANDALONE);
  out.push_back('\n');
  out.append("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"sv);
  for (size_t k = 1; k <= chart_count; ++k) {
    // Chart k points at part number first_chart_number + k - 1. With first_chart_number 4 and two
    // charts, rIdChart1 and rIdChart2 lead to chart4.xml and chart5.xml.
    write_relationship(out, "rIdChart"sv, k, "chart"sv, "../charts/chart"sv, first_chart_number + k - 1);
    out.append(".xml\"/>\n"sv);
  }
  for (size_t j = 1; j <= images.size(); ++j) {
    write_relationship(out, "rIdImage"sv, j, "image"sv, "../media/image"sv, first_image_number + j - 1);
    out.push_back('.');
    // The extension is escaped because it sits inside an attribute value.
    append_attribute_escaped(out, images[j - 1].extension);
    out.append("\"/>\n"sv);
  }
  out.append("</Relationships>"sv);
  return out;
}

}  // namespace vemra
