// The chart part (xl/charts/chart{n}.xml): a DrawingML chart space around one plot area. Every
// series points into its sheet by a reference formula; the part caches nothing but series names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/buffer.hpp"
#include "model/chart_spec.hpp"

namespace vemra {

// Text fragments shared by the frame and the plot area; none ends with a line feed.
namespace chart_xml {
inline constexpr std::string_view NO_FILL_SHAPE = "<c:spPr><a:noFill/><a:ln><a:noFill/></a:ln><a:effectLst/></c:spPr>";
inline constexpr std::string_view TITLE_BODY_PR =
    "<a:bodyPr rot=\"0\" spcFirstLastPara=\"1\" vertOverflow=\"ellipsis\" vert=\"horz\" wrap=\"square\" "
    "anchor=\"ctr\" anchorCtr=\"1\"/>";
// Value-axis title of a column chart: turned a quarter turn to run along the axis.
inline constexpr std::string_view ROTATED_TITLE_BODY_PR =
    "<a:bodyPr rot=\"-5400000\" spcFirstLastPara=\"1\" vertOverflow=\"ellipsis\" vert=\"horz\" wrap=\"square\" "
    "anchor=\"ctr\" anchorCtr=\"1\"/>";
inline constexpr std::string_view TICK_BODY_PR =
    "<a:bodyPr rot=\"-60000000\" spcFirstLastPara=\"1\" vertOverflow=\"ellipsis\" vert=\"horz\" wrap=\"square\" "
    "anchor=\"ctr\" anchorCtr=\"1\"/>";
inline constexpr std::string_view LABEL_BODY_PR =
    "<a:bodyPr rot=\"0\" spcFirstLastPara=\"1\" vertOverflow=\"ellipsis\" vert=\"horz\" wrap=\"square\" "
    "lIns=\"38100\" tIns=\"19050\" rIns=\"38100\" bIns=\"19050\" anchor=\"ctr\" anchorCtr=\"1\"><a:spAutoFit/>"
    "</a:bodyPr>";
inline constexpr std::string_view MINOR_FONT_FACES =
    "<a:latin typeface=\"+mn-lt\"/><a:ea typeface=\"+mn-ea\"/><a:cs typeface=\"+mn-cs\"/>";
inline constexpr std::string_view SMALL_DEF_RPR =
    "<a:defRPr sz=\"900\" b=\"0\" i=\"0\" u=\"none\" strike=\"noStrike\" kern=\"1200\" baseline=\"0\">";
inline constexpr std::string_view TEXT_FILL_65_35 =
    "<a:solidFill><a:schemeClr val=\"tx1\"><a:lumMod val=\"65000\"/><a:lumOff val=\"35000\"/></a:schemeClr>"
    "</a:solidFill>";
inline constexpr std::string_view TEXT_FILL_75_25 =
    "<a:solidFill><a:schemeClr val=\"tx1\"><a:lumMod val=\"75000\"/><a:lumOff val=\"25000\"/></a:schemeClr>"
    "</a:solidFill>";
inline constexpr std::string_view LINE_FILL_15_85 =
    "<a:solidFill><a:schemeClr val=\"tx1\"><a:lumMod val=\"15000\"/><a:lumOff val=\"85000\"/></a:schemeClr>"
    "</a:solidFill>";
}  // namespace chart_xml

inline constexpr uint32_t MIN_CHART_FONT_SIZE = 100;  // hundredths of a point
inline constexpr uint32_t MAX_CHART_FONT_SIZE = 400000;
inline constexpr uint32_t DEFAULT_TITLE_FONT_SIZE = 1400;
inline constexpr uint32_t DEFAULT_AXIS_TITLE_FONT_SIZE = 1000;
inline constexpr uint32_t DEFAULT_LEGEND_FONT_SIZE = 900;

inline uint32_t clamp_chart_font_size(uint32_t size) {
  return size < MIN_CHART_FONT_SIZE ? MIN_CHART_FONT_SIZE : size > MAX_CHART_FONT_SIZE ? MAX_CHART_FONT_SIZE : size;
}

// What a chart reads from its sheet to name its series: the row holding the column names and the
// names themselves, by sheet column, as the series-name cache.
struct ChartSheet {
  std::string_view name;
  uint64_t header_row = 1;  // one-based; 0 when the sheet writes no header row
  std::span<const std::string_view> column_names = {};
};

// The whole chart part for a chart of the given sheet. Pure; safe to call from any thread.
ByteBuffer write_chart_part(const ChartSpec& spec, const ChartSheet& sheet);

// "'Sheet'!$C$2:$C$10": column `col` over the zero-based rows first_row..last_row, written one-based.
// The sheet name is always quoted, with apostrophes inside it doubled, then XML-escaped.
void chart_ref(ByteBuffer& out, std::string_view sheet_name, uint64_t col, uint64_t first_row, uint64_t last_row);
// "'Sheet'!$C$1": the header cell of column `col` in one-based row `row`, which names its series.
void chart_name_ref(ByteBuffer& out, std::string_view sheet_name, uint64_t col, uint64_t row);

// The c:title block of the chart (spec.title must be present).
void write_chart_title(ByteBuffer& out, const ChartSpec& spec);
// The c:title block of an axis, built like the chart title's (text in c:tx/c:rich, the same font
// properties again in c:txPr) with the given a:bodyPr element and the axis-title font options.
void write_axis_title(ByteBuffer& out, const ChartSpec& spec, std::string_view title, std::string_view body_pr);

}  // namespace vemra
