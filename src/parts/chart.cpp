#include "parts/chart.hpp"

#include <optional>

#include "base/xml_text.hpp"
#include "model/style_registry.hpp"
#include "parts/chart_plot.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;
using namespace chart_xml;

constexpr size_t CHART_PART_CAPACITY = 8000;

constexpr std::string_view CHART_SPACE_START =
    "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:c16r2=\"http://schemas.microsoft.com/office/drawing/2015/06/chart\">";

uint32_t font_size(const std::optional<uint32_t>& given, uint32_t fallback) {
  return given ? clamp_chart_font_size(*given) : fallback;
}

// The fill of a title's default run: the theme text colour when no colour was given, the colour when
// it normalises, and nothing at all when it does not.
void write_text_colour(ByteBuffer& out, const std::optional<MiString>& colour) {
  if (!colour) {
    out.append(TEXT_FILL_65_35);
    out.push_back('\n');
    return;
  }
  auto rgb = normalize_rgb(*colour);
  if (!rgb) return;
  out.append("<a:solidFill><a:srgbClr val=\""sv);
  out.append(*rgb);
  out.append("\"/></a:solidFill>\n"sv);
}

// The quoted sheet name of a reference: an apostrophe inside the name is doubled, as formulas require,
// and the whole is XML-escaped like every other user text of the part.
void write_column_cell(ByteBuffer& out, std::string_view sheet_name, uint64_t col) {
  out.push_back('\'');
  for (size_t quote; (quote = sheet_name.find('\'')) != std::string_view::npos;) {
    append_escaped(out, sheet_name.substr(0, quote));
    append_escaped(out, "''"sv);
    sheet_name.remove_prefix(quote + 1);
  }
  append_escaped(out, sheet_name);
  out.append("'!$"sv);
  append_column_letters(out, col);
  out.push_back('$');
}

// Built-in chart styles from 101 up are Office 2010 numbers; older readers see the style less 100.
void write_style(ByteBuffer& out, uint32_t style) {
  out.append(
      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"c14\" xmlns:c14=\"http://schemas.microsoft.com/office/drawing/2007/8/2/chart\">"
      "<c14:style val=\""sv);
  // Office 2010 numbers the same 48 styles from 101; the classic number 2 is its style 102.
  append_u32(out, style >= 1 && style <= 48 ? style + 100 : style);
  out.append("\"/></mc:Choice><mc:Fallback><c:style val=\""sv);
  append_u32(out, style < 100 ? style : style - 100);
  out.append("\"/></mc:Fallback></mc:AlternateContent>\n"sv);
}

char legend_letter(LegendPosition position) {
  switch (position) {
    case LegendPosition::Top:
      return 't';
    case LegendPosition::Bottom:
      return 'b';
    case LegendPosition::Left:
      return 'l';
    default:
      return 'r';
  }
}

void write_legend(ByteBuffer& out, const ChartSpec& spec) {
  out.append("<c:legend>\n<c:legendPos val=\""sv);
  out.push_back(legend_letter(spec.legend_position));
  out.append("\"/>\n<c:overlay val=\"0\"/>\n"sv);
  out.append(NO_FILL_SHAPE);
  out.append("\n<c:txPr>\n"sv);
  out.append(TITLE_BODY_PR);
  out.append("\n<a:lstStyle/>\n<a:p><a:pPr>\n<a:defRPr sz=\""sv);
  append_u32(out, font_size(spec.legend_font_size, DEFAULT_LEGEND_FONT_SIZE));
  out.append(spec.legend_bold ? "\" b=\"1\""sv : "\" b=\"0\""sv);
  out.append(" i=\"0\" u=\"none\" strike=\"noStrike\" kern=\"1200\" baseline=\"0\">\n"sv);
  out.append(TEXT_FILL_65_35);
  out.push_back('\n');
  out.append(MINOR_FONT_FACES);
  out.append("\n</a:defRPr>\n</a:pPr><a:endParaRPr lang=\"en-US\"/></a:p>\n</c:txPr>\n</c:legend>\n"sv);
}

void write_chart_space_shape(ByteBuffer& out) {
  out.append(
      "<c:spPr>\n<a:solidFill><a:schemeClr val=\"bg1\"/></a:solidFill>\n"
      "<a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">\n"sv);
  out.append(LINE_FILL_15_85);
  out.append("\n<a:round/></a:ln>\n<a:effectLst/>\n</c:spPr>\n"sv);
}

void write_chart_space_text(ByteBuffer& out) {
  out.append(
      "<c:txPr><a:bodyPr/><a:lstStyle/>\n"
      "<a:p><a:pPr><a:defRPr/></a:pPr><a:endParaRPr lang=\"en-US\"/></a:p>\n"
      "</c:txPr>\n"sv);
}

void write_print_settings(ByteBuffer& out) {
  out.append(
      "<c:printSettings>\n<c:headerFooter/>\n"
      "<c:pageMargins b=\"0.75\" l=\"0.7\" r=\"0.7\" t=\"0.75\" header=\"0.3\" footer=\"0.3\"/>\n"
      "<c:pageSetup/>\n</c:printSettings>\n"sv);
}

// What differs between the chart title and an axis title. The chart title always says b="0" in its
// default run properties and spc="0"; an axis title says its boldness there. Both carry bold on the run.
struct TitleText {
  std::string_view text;
  std::string_view body_pr;
  uint32_t size;
  std::string_view def_rpr_rest;  // the default run properties after the size, through ">\n"
  const std::optional<MiString>& colour;
  bool bold;
};

constexpr std::string_view CHART_TITLE_DEF_RPR_REST =
    "\" b=\"0\" i=\"0\" u=\"none\" strike=\"noStrike\" kern=\"1200\" spc=\"0\" baseline=\"0\">\n";
constexpr std::string_view AXIS_TITLE_DEF_RPR_REST =
    "\" b=\"0\" i=\"0\" u=\"none\" strike=\"noStrike\" kern=\"1200\" baseline=\"0\">\n";
constexpr std::string_view BOLD_AXIS_TITLE_DEF_RPR_REST =
    "\" b=\"1\" i=\"0\" u=\"none\" strike=\"noStrike\" kern=\"1200\" baseline=\"0\">\n";

// The title's body and paragraph properties, written twice: for the rich text and for the text properties.
void write_title_paragraph_props(ByteBuffer& out, const TitleText& t) {
  out.append(t.body_pr);
  out.append("\n<a:lstStyle/>\n<a:p><a:pPr>\n<a:defRPr sz=\""sv);
  append_u32(out, t.size);
  out.append(t.def_rpr_rest);
  write_text_colour(out, t.colour);
  out.append(MINOR_FONT_FACES);
  out.append("\n</a:defRPr>\n</a:pPr>\n"sv);
}

// Readers show a title's text from c:tx/c:rich; c:txPr only styles it. A title without c:tx is
// shown as the reader's placeholder ("Axis Title").
void write_title(ByteBuffer& out, const TitleText& t) {
  out.append("<c:title>\n<c:tx><c:rich>\n"sv);
  write_title_paragraph_props(out, t);
  out.append("<a:r>\n<a:rPr lang=\"en-US\""sv);
  if (t.bold) out.append(" b=\"1\""sv);
  out.append("/>\n<a:t>"sv);
  append_escaped(out, t.text);
  out.append("</a:t>\n</a:r>\n</a:p>\n</c:rich></c:tx>\n<c:overlay val=\"0\"/>\n"sv);
  out.append(NO_FILL_SHAPE);
  out.append("\n<c:txPr>\n"sv);
  write_title_paragraph_props(out, t);
  out.append("<a:endParaRPr lang=\"en-US\"/>\n</a:p>\n</c:txPr>\n</c:title>\n"sv);
}

}  // namespace

void chart_ref(ByteBuffer& out, std::string_view sheet_name, uint64_t col, uint64_t first_row, uint64_t last_row) {
  write_column_cell(out, sheet_name, col);
  append_uint(out, first_row + 1);
  out.append(":$"sv);
  append_column_letters(out, col);
  out.push_back('$');
  append_uint(out, last_row + 1);
}

void chart_name_ref(ByteBuffer& out, std::string_view sheet_name, uint64_t col, uint64_t row) {
  write_column_cell(out, sheet_name, col);
  append_uint(out, row);
}

void write_chart_title(ByteBuffer& out, const ChartSpec& spec) {
  write_title(out, {spec.title ? std::string_view(*spec.title) : std::string_view(), TITLE_BODY_PR,
                    font_size(spec.title_font_size, DEFAULT_TITLE_FONT_SIZE), CHART_TITLE_DEF_RPR_REST,
                    spec.title_color, spec.title_bold});
}

void write_axis_title(ByteBuffer& out, const ChartSpec& spec, std::string_view title, std::string_view body_pr) {
  write_title(out, {title, body_pr, font_size(spec.axis_title_font_size, DEFAULT_AXIS_TITLE_FONT_SIZE),
                    spec.axis_title_bold ? BOLD_AXIS_TITLE_DEF_RPR_REST : AXIS_TITLE_DEF_RPR_REST,
                    spec.axis_title_color, spec.axis_title_bold});
}

ByteBuffer write_chart_part(const ChartSpec& spec, const ChartSheet& sheet) {
  ByteBuffer out(CHART_PART_CAPACITY);
  out.append(xml::DECLARATION_STANDALONE);
  out.push_back('\n');
  out.append(CHART_SPACE_START);
  out.append("<c:date1904 val=\"0\"/>\n<c:lang val=\"en-US\"/>\n<c:roundedCorners val=\"0\"/>\n"sv);
  if (spec.chart_style) write_style(out, *spec.chart_style);
  out.append("<c:chart>\n"sv);
  if (spec.title) write_chart_title(out, spec);
  out.append("<c:autoTitleDeleted val=\"0\"/>\n<c:plotArea>\n<c:layout/>\n"sv);
  write_plot_area(out, spec, sheet);
  out.append("</c:plotArea>\n"sv);
  if (spec.show_legend && spec.legend_position != LegendPosition::Hidden) write_legend(out, spec);
  out.append("<c:plotVisOnly val=\"1\"/>\n"sv);
  out.append(spec.chart_type == ChartType::Area ? "<c:dispBlanksAs val=\"zero\"/>\n"sv
                                                : "<c:dispBlanksAs val=\"gap\"/>\n"sv);
  out.append("<c:showDLblsOverMax val=\"0\"/>\n</c:chart>\n"sv);
  write_chart_space_shape(out);
  write_chart_space_text(out);
  write_print_settings(out);
  out.append("</c:chartSpace>"sv);
  return out;
}

}  // namespace vemra
