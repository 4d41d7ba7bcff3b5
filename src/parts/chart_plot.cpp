/*
 * Builds the XML text inside a chart's c:plotArea and appends it to a ByteBuffer. write_plot_area
 * picks one group writer by chart type. Each group writer emits its grouping, its series through
 * write_all_series and write_series (a pie writes its single series itself), the data labels and
 * the two axis ids. write_axes then follows for every type but pie. The axis ids are fixed
 * constants that write_axis_ids and the axis writers must agree on, so each plot area holds one
 * group and one pair of axes. Every data reference spans the same rows, start_row through end_row
 * of the spec.
 */
#include "parts/chart_plot.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/xml_text.hpp"
#include "parts/chart.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;
using namespace chart_xml;

// Pie is the only type without axes, so write_plot_area skips write_axes for it.
bool has_axes(ChartType type) { return type != ChartType::Pie; }

// Only write_series asks this, and pies never reach write_series, so the Pie case here is not used
// by the code shown.
bool names_series(ChartType type) { return type != ChartType::Pie; }

bool stacked_or_percent(const ChartSpec& spec) { return spec.stacked || spec.percent_stacked; }

bool data_labels_flag(const ChartSpec& spec) { return spec.show_data_labels.value_or(false); }

// Shortest text that reads back as the same double, never in exponent form: 5, 0.5, 0.0000001.
void append_axis_bound(ByteBuffer& out, double v) {
  // NaN gets this fixed spelling rather than whatever to_chars would produce for it.
  if (std::isnan(v)) {
    out.append("NaN"sv);
    return;
  }
  char buf[400];  // the longest fixed form of a double is about 330 characters
  // With no precision argument, fixed format gives the shortest digits that read back exactly, so
  // 0.1 comes out as "0.1" and 1e20 as "100000000000000000000".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Walks the columns first..last inclusive without overflowing at the top of the range.
template <class F>
void for_each_column(uint64_t first, uint64_t last, F&& f) {
  if (last < first) return;
  // The check after the call ends the loop before ++c can wrap. With first = last = UINT64_MAX the
  // body runs once and the loop stops.
  for (uint64_t c = first;; ++c) {
    f(c);
    if (c == last) break;
  }
}

// Without a category_col, the first column of the range holds the categories.
uint64_t category_column(const ChartSpec& spec) { return spec.category_col.value_or(spec.start_col); }

// The c:dLbls block of a group or of a stacked series. It is written even when labels are off: then
// only a pie's percentages show. Area labels take no position; a pie's sit where its reader puts them.
void write_data_labels(ByteBuffer& out, ChartType type, bool show_values) {
  const bool pie = type == ChartType::Pie;
  out.append("<c:dLbls>\n"sv);
  // Only a pie with values off skips the text properties. Every other type keeps them, even when
  // showVal is 0.
  if (show_values || !pie) {
    out.append(NO_FILL_SHAPE);
    out.append("\n<c:txPr>\n"sv);
    out.append(LABEL_BODY_PR);
    out.append("\n<a:lstStyle/>\n<a:p>\n<a:pPr>\n"sv);
    out.append(SMALL_DEF_RPR);
    out.push_back('\n');
    out.append(TEXT_FILL_75_25);
    out.push_back('\n');
    out.append(MINOR_FONT_FACES);
    out.append("\n</a:defRPr>\n</a:pPr>\n<a:endParaRPr lang=\"en-US\"/>\n</a:p>\n</c:txPr>\n"sv);
  }
  // This leaves the centred position to column, bar, line and scatter labels.
  if (!pie && type != ChartType::Area) out.append("<c:dLblPos val=\"ctr\"/>\n"sv);
  out.append("<c:showLegendKey val=\"0\"/>\n"sv);
  out.append(show_values ? "<c:showVal val=\"1\"/>\n"sv : "<c:showVal val=\"0\"/>\n"sv);
  out.append("<c:showCatName val=\"0\"/>\n<c:showSerName val=\"0\"/>\n"sv);
  // Pies always show percentages, whatever show_values says.
  out.append(pie ? "<c:showPercent val=\"1\"/>\n"sv : "<c:showPercent val=\"0\"/>\n"sv);
  out.append("<c:showBubbleSize val=\"0\"/>\n"sv);
  if (pie) {
    out.append("<c:showLeaderLines val=\"1\"/>\n</c:dLbls>\n"sv);
    return;
  }
  // Leader lines of the other types are an Office 2013 extension; a c:ext holds one of its elements.
  out.append(
      "<c:showLeaderLines val=\"0\"/>\n"
      "<c:extLst><c:ext uri=\"{CE6537A1-D6FC-4f65-9D91-7224C49458BB}\" "
      "xmlns:c15=\"http://schemas.microsoft.com/office/drawing/2012/chart\">"
      "<c15:showLeaderLines val=\"1\"/></c:ext></c:extLst>\n"
      "</c:dLbls>\n"sv);
}

// ---------------------------------------------------------------------------------------------
// Series

// accent1..accent6 as they are for the first six series, then darker, then lighter, as Excel
// colours a chart's series.
void write_series_fill(ByteBuffer& out, uint64_t index) {
  out.append("<a:solidFill><a:schemeClr val=\"accent"sv);
  // The accent digit cycles 1..6 with the index, so index 7 uses accent2.
  out.push_back(static_cast<char>('1' + index % 6));
  out.append("\">"sv);
  // The round picks the shade: 0 plain, 1 darker, 2 lighter. Index 7 (round 1) is darker accent2,
  // index 13 (round 2) is lighter accent2, and index 18 starts over with plain accent1.
  switch (index / 6 % 3) {
    case 1:
      out.append("<a:lumMod val=\"60000\"/>"sv);
      break;
    case 2:
      out.append("<a:lumMod val=\"80000\"/><a:lumOff val=\"20000\"/>"sv);
      break;
    default:
      break;
  }
  out.append("</a:schemeClr></a:solidFill>\n"sv);
}

// A scatter series is its points: no line joins them (the data need not be sorted by X).
void write_scatter_series_shape(ByteBuffer& out, uint64_t index) {
  // The connecting line has no fill, so only the markers show.
  out.append(
      "<c:spPr>\n<a:ln w=\"25400\" cap=\"rnd\">\n<a:noFill/>\n<a:round/></a:ln>\n<a:effectLst/>\n</c:spPr>\n"
      "<c:marker>\n<c:symbol val=\"circle\"/>\n<c:size val=\"5\"/>\n<c:spPr>\n"sv);
  // The marker's fill and its outline both take the series colour.
  write_series_fill(out, index);
  out.append("<a:ln w=\"9525\">\n"sv);
  write_series_fill(out, index);
  out.append("</a:ln>\n<a:effectLst/>\n</c:spPr>\n</c:marker>\n"sv);
}

void write_series_shape(ByteBuffer& out, ChartType type, uint64_t index) {
  if (type == ChartType::Scatter) {
    write_scatter_series_shape(out, index);
    return;
  }
  out.append("<c:spPr>\n"sv);
  // A line series puts its colour on a rounded stroke. The other types fill the shape and draw no
  // outline.
  if (type == ChartType::Line) {
    out.append("<a:ln w=\"28575\" cap=\"rnd\">\n"sv);
    write_series_fill(out, index);
    out.append("<a:round/></a:ln>\n"sv);
  } else {
    write_series_fill(out, index);
    out.append("<a:ln><a:noFill/></a:ln>\n"sv);
  }
  out.append("<a:effectLst/>\n</c:spPr>\n"sv);
}

// A name from series_names is the series' own text; otherwise the series is named by its column's
// header cell, with the column name as the cached text readers show before they recalculate.
void write_series_name(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet, uint64_t col, uint64_t index) {
  const bool given = index < spec.series_names.size();
  // This fallback applies only when there is no given name and column_names has no entry for col.
  std::string_view name = "Series"sv;
  if (given) {
    name = spec.series_names[index];
  } else if (col < sheet.column_names.size()) {
    name = sheet.column_names[col];
  }
  // With header_row 0, the name is written as literal text instead of a reference to a header
  // cell.
  if (given || sheet.header_row == 0) {
    out.append("<c:tx>\n<c:v>"sv);
    append_escaped(out, name);
    out.append("</c:v>\n</c:tx>\n"sv);
    return;
  }
  out.append("<c:tx>\n<c:strRef>\n<c:f>"sv);
  // This reference points to the column's cell in row header_row, and the cache below repeats the
  // text found there.
  chart_name_ref(out, sheet.name, col, sheet.header_row);
  out.append("</c:f>\n<c:strCache>\n<c:ptCount val=\"1\"/>\n<c:pt idx=\"0\">\n<c:v>"sv);
  append_escaped(out, name);
  out.append("</c:v>\n</c:pt>\n</c:strCache>\n</c:strRef>\n</c:tx>\n"sv);
}

// "<c:cat>", "<c:val>", "<c:xVal>" or "<c:yVal>" around a text or number reference to column `col`.
void write_data_ref(ByteBuffer& out, std::string_view tag, bool text, const ChartSpec& spec,
                    std::string_view sheet_name, uint64_t col) {
  out.append("<c:"sv);
  out.append(tag);
  // Text references serve categories, number references serve values and scatter X/Y.
  out.append(text ? ">\n<c:strRef>\n<c:f>"sv : ">\n<c:numRef>\n<c:f>"sv);
  // Every reference covers start_row..end_row, so categories and all series line up row for row.
  chart_ref(out, sheet_name, col, spec.start_row, spec.end_row);
  out.append(text ? "</c:f>\n</c:strRef>\n</c:"sv : "</c:f>\n</c:numRef>\n</c:"sv);
  out.append(tag);
  out.append(">\n"sv);
}

void write_categories_and_values(ByteBuffer& out, const ChartSpec& spec, std::string_view sheet_name,
                                 uint64_t category_col, uint64_t value_col) {
  write_data_ref(out, "cat"sv, true, spec, sheet_name, category_col);
  write_data_ref(out, "val"sv, false, spec, sheet_name, value_col);
}

void write_x_and_y_values(ByteBuffer& out, const ChartSpec& spec, std::string_view sheet_name, uint64_t y_col) {
  // A scatter chart always takes its X values from start_col. write_all_series starts its Y
  // columns just after it.
  write_data_ref(out, "xVal"sv, false, spec, sheet_name, spec.start_col);
  write_data_ref(out, "yVal"sv, false, spec, sheet_name, y_col);
}

// Office's per-series identity, a GUID whose first group is the index in eight hex digits.
void write_series_extension(ByteBuffer& out, uint64_t index) {
  out.append(
      "<c:extLst><c:ext uri=\"{C3380CC4-5D6E-409C-BE32-E72D297353CC}\" "
      "xmlns:c16=\"http://schemas.microsoft.com/office/drawing/2014/chart\">"
      "<c16:uniqueId val=\"{"sv);
  // The eight nibbles of the low 32 bits are written highest first, so index 26 gives "0000001A".
  // Higher bits are not written.
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back("0123456789ABCDEF"[(index >> shift) & 0xF]);
  out.append("-6E8F-43DD-B1F6-30AC1D0140EF}\"/></c:ext></c:extLst>\n"sv);
}

void write_series_start(ByteBuffer& out, uint64_t index) {
  // idx and order both take the running index, so series are drawn in the order they are written.
  out.append("<c:ser>\n<c:idx val=\""sv);
  append_uint(out, index);
  out.append("\"/>\n<c:order val=\""sv);
  append_uint(out, index);
  out.append("\"/>\n"sv);
}

void write_series(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet, uint64_t col, uint64_t index) {
  const std::string_view sheet_name = sheet.name;
  const ChartType type = spec.chart_type;
  // These blocks are appended in the order the c:ser element lists its children, so a new block
  // must go in its matching place.
  write_series_start(out, index);
  if (names_series(type)) write_series_name(out, spec, sheet, col, index);
  write_series_shape(out, type, index);
  // Column and bar series get invertIfNegative, line series get an empty marker, and other types
  // get neither.
  if (type == ChartType::Column || type == ChartType::Bar) {
    out.append("<c:invertIfNegative val=\"0\"/>\n"sv);
  } else if (type == ChartType::Line) {
    out.append("<c:marker><c:symbol val=\"none\"/></c:marker>\n"sv);
  }
  // Stacked bars and lines label each series; the other groupings label the whole group.
  if ((type == ChartType::Column || type == ChartType::Bar || type == ChartType::Line) && stacked_or_percent(spec)) {
    write_data_labels(out, type, data_labels_flag(spec));
  }
  if (type == ChartType::Scatter) {
    write_x_and_y_values(out, spec, sheet_name, col);
  } else {
    write_categories_and_values(out, spec, sheet_name, category_column(spec), col);
  }
  if (type == ChartType::Line || type == ChartType::Scatter) out.append("<c:smooth val=\"0\"/>\n"sv);
  write_series_extension(out, index);
  out.append("</c:ser>\n"sv);
}

// Every series of a bar, line, area or scatter chart, numbered by the series actually written.
void write_all_series(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet) {
  uint64_t index = 0;
  if (spec.chart_type == ChartType::Scatter) {
    // This guard stops start_col + 1 from wrapping to 0 and walking every column.
    if (spec.start_col == UINT64_MAX) return;
    // start_col is the shared X column, so each later column becomes one Y series.
    for_each_column(spec.start_col + 1, spec.end_col,
                    [&](uint64_t col) { write_series(out, spec, sheet, col, index++); });
    return;
  }
  for_each_column(spec.start_col, spec.end_col, [&](uint64_t col) {
    // Skipping the category column does not use up an index. For columns 0..3 with categories in
    // 1, columns 0, 2 and 3 get indices 0, 1 and 2.
    if (spec.category_col && col == *spec.category_col) return;
    write_series(out, spec, sheet, col, index++);
  });
}

// ---------------------------------------------------------------------------------------------
// Groups

void write_grouping(ByteBuffer& out, const ChartSpec& spec) {
  std::string_view grouping;
  // percent_stacked wins over stacked when both are set.
  if (spec.percent_stacked) {
    grouping = "percentStacked"sv;
  } else if (spec.stacked) {
    grouping = "stacked"sv;
  } else if (spec.chart_type == ChartType::Column || spec.chart_type == ChartType::Bar) {
    grouping = "clustered"sv;
  } else {
    grouping = "standard"sv;
  }
  out.append("<c:grouping val=\""sv);
  out.append(grouping);
  out.append("\"/>\n"sv);
}

// Fixed axis ids: 100000001 is the category axis (X of a scatter chart), 100000002 the value axis (Y).
void write_axis_ids(ByteBuffer& out) { out.append("<c:axId val=\"100000001\"/>\n<c:axId val=\"100000002\"/>\n"sv); }

void write_bar_chart(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet) {
  // Column and Bar share this writer and differ only in barDir.
  out.append(spec.chart_type == ChartType::Bar ? "<c:barChart>\n<c:barDir val=\"bar\"/>\n"sv
                                               : "<c:barChart>\n<c:barDir val=\"col\"/>\n"sv);
  write_grouping(out, spec);
  out.append("<c:varyColors val=\"0\"/>\n"sv);
  write_all_series(out, spec, sheet);
  // This pairs with the per-series labels of write_series, so exactly one of the two label blocks
  // is written.
  if (!stacked_or_percent(spec)) write_data_labels(out, spec.chart_type, data_labels_flag(spec));
  out.append("<c:gapWidth val=\"150\"/>\n"sv);
  // A full overlap puts each series' segment on the same bar, which is what stacking needs.
  if (stacked_or_percent(spec)) out.append("<c:overlap val=\"100\"/>\n"sv);
  write_axis_ids(out);
  out.append("</c:barChart>\n"sv);
}

void write_line_chart(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet) {
  out.append("<c:lineChart>\n"sv);
  write_grouping(out, spec);
  out.append("<c:varyColors val=\"0\"/>\n"sv);
  write_all_series(out, spec, sheet);
  if (!stacked_or_percent(spec)) write_data_labels(out, spec.chart_type, data_labels_flag(spec));
  out.append("<c:smooth val=\"0\"/>\n"sv);
  write_axis_ids(out);
  out.append("</c:lineChart>\n"sv);
}

void write_area_chart(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet) {
  out.append("<c:areaChart>\n"sv);
  write_grouping(out, spec);
  out.append("<c:varyColors val=\"0\"/>\n"sv);
  write_all_series(out, spec, sheet);
  // Area and scatter have no per-series labels, so their group block is always written.
  write_data_labels(out, spec.chart_type, data_labels_flag(spec));
  write_axis_ids(out);
  out.append("</c:areaChart>\n"sv);
}

void write_scatter_chart(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet) {
  // Scatter has no grouping element. Its markers and hidden lines come from
  // write_scatter_series_shape.
  out.append("<c:scatterChart>\n<c:scatterStyle val=\"lineMarker\"/>\n"sv);
  write_all_series(out, spec, sheet);
  write_data_labels(out, spec.chart_type, data_labels_flag(spec));
  write_axis_ids(out);
  out.append("</c:scatterChart>\n"sv);
}

// One series: the first column after the category column, or start_col when the categories lie
// elsewhere.
void write_pie_chart(ByteBuffer& out, const ChartSpec& spec, std::string_view sheet_name) {
  const uint64_t category_col = category_column(spec);
  // With start_col 2 and no category_col, the categories come from 2 and the values from 3. With
  // category_col 5, the categories come from 5 and the values from 2.
  const uint64_t value_col = category_col == spec.start_col ? spec.start_col + 1 : spec.start_col;
  // varyColors 1 gives each slice its own colour, which is why the pie series is written without a
  // shape or a name.
  out.append("<c:pieChart>\n<c:varyColors val=\"1\"/>\n"sv);
  write_series_start(out, 0);
  write_categories_and_values(out, spec, sheet_name, category_col, value_col);
  write_series_extension(out, 0);
  out.append("</c:ser>\n"sv);
  write_data_labels(out, ChartType::Pie, data_labels_flag(spec));
  out.append("</c:pieChart>\n"sv);
}

// ---------------------------------------------------------------------------------------------
// Axes

struct AxisLayout {
  // The fields hold, in order, the category axis side ('b' bottom or 'l' left), its major tick
  // style, the value axis side, the body properties of the value axis title, and how the value
  // axis crosses between categories.
  char category_position;
  std::string_view category_tick_mark;
  char value_position;
  std::string_view value_title_body;
  std::string_view cross_between;
};

AxisLayout axis_layout(ChartType type) {
  switch (type) {
    case ChartType::Column:
      // A column chart's value axis stands at the left, so its title uses the rotated body
      // properties.
      return {'b', "none"sv, 'l', ROTATED_TITLE_BODY_PR, "between"sv};
    case ChartType::Bar:
      // A bar chart swaps the sides: categories at the left, values along the bottom.
      return {'l', "none"sv, 'b', TITLE_BODY_PR, "between"sv};
    case ChartType::Area:
      // Area charts cross at mid-category, so the filled area reaches the plot edges, and they get
      // outward category ticks.
      return {'b', "out"sv, 'l', TITLE_BODY_PR, "midCat"sv};
    default:
      // Line takes this default. Pie never gets here, and scatter uses write_scatter_axis instead.
      return {'b', "none"sv, 'l', TITLE_BODY_PR, "between"sv};
  }
}

void write_axis_position(ByteBuffer& out, char position) {
  out.append("<c:axPos val=\""sv);
  out.push_back(position);
  out.append("\"/>\n"sv);
}

// Maximum before minimum: the order of c:scaling's children.
void write_bounds(ByteBuffer& out, const ChartSpec& spec) {
  // Either bound can be absent. With neither set, c:scaling holds only its orientation.
  if (spec.axis_max) {
    out.append("<c:max val=\""sv);
    append_axis_bound(out, *spec.axis_max);
    out.append("\"/>\n"sv);
  }
  if (spec.axis_min) {
    out.append("<c:min val=\""sv);
    append_axis_bound(out, *spec.axis_min);
    out.append("\"/>\n"sv);
  }
}

void write_axis_line(ByteBuffer& out) {
  out.append("<c:spPr><a:noFill/>\n<a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">\n"sv);
  out.append(LINE_FILL_15_85);
  out.append("\n<a:round/></a:ln>\n<a:effectLst/></c:spPr>\n"sv);
}

void write_tick_label_text(ByteBuffer& out) {
  out.append("<c:txPr>\n"sv);
  out.append(TICK_BODY_PR);
  out.append("\n<a:lstStyle/>\n<a:p><a:pPr>\n"sv);
  out.append(SMALL_DEF_RPR);
  out.push_back('\n');
  out.append(TEXT_FILL_65_35);
  out.push_back('\n');
  out.append(MINOR_FONT_FACES);
  out.append("\n</a:defRPr>\n</a:pPr><a:endParaRPr lang=\"en-US\"/></a:p>\n</c:txPr>\n"sv);
}

void write_major_gridlines(ByteBuffer& out) {
  out.append("<c:majorGridlines>\n<c:spPr>\n<a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">\n"sv);
  out.append(LINE_FILL_15_85);
  out.append("\n<a:round/></a:ln>\n<a:effectLst/>\n</c:spPr>\n</c:majorGridlines>\n"sv);
}

void write_tick_marks(ByteBuffer& out, std::string_view major) {
  out.append("<c:majorTickMark val=\""sv);
  out.append(major);
  out.append("\"/>\n<c:minorTickMark val=\"none\"/>\n<c:tickLblPos val=\"nextTo\"/>\n"sv);
}

void write_category_axis(ByteBuffer& out, const ChartSpec& spec, const AxisLayout& layout) {
  out.append(
      "<c:catAx>\n<c:axId val=\"100000001\"/>\n<c:scaling><c:orientation val=\"minMax\"/></c:scaling>\n"
      "<c:delete val=\"0\"/>\n"sv);
  write_axis_position(out, layout.category_position);
  if (spec.x_axis_title) write_axis_title(out, spec, *spec.x_axis_title, TITLE_BODY_PR);
  // sourceLinked 1 makes the tick labels follow the source cells' number format.
  out.append("<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>\n"sv);
  write_tick_marks(out, layout.category_tick_mark);
  write_axis_line(out);
  write_tick_label_text(out);
  out.append(
      "<c:crossAx val=\"100000002\"/>\n<c:crosses val=\"autoZero\"/>\n<c:auto val=\"1\"/>\n"
      "<c:lblAlgn val=\"ctr\"/>\n<c:lblOffset val=\"100\"/>\n<c:noMultiLvlLbl val=\"0\"/>\n</c:catAx>\n"sv);
}

void write_value_axis(ByteBuffer& out, const ChartSpec& spec, const AxisLayout& layout) {
  out.append("<c:valAx>\n<c:axId val=\"100000002\"/>\n<c:scaling>\n<c:orientation val=\"minMax\"/>\n"sv);
  write_bounds(out, spec);
  out.append("</c:scaling>\n<c:delete val=\"0\"/>\n"sv);
  write_axis_position(out, layout.value_position);
  write_major_gridlines(out);
  if (spec.y_axis_title) write_axis_title(out, spec, *spec.y_axis_title, layout.value_title_body);
  // Percent-stacked charts label the value axis as percentages.
  out.append(spec.percent_stacked ? "<c:numFmt formatCode=\"0%\" sourceLinked=\"1\"/>\n"sv
                                  : "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>\n"sv);
  write_tick_marks(out, "none"sv);
  // The value axis line gets no fill, while the category axis draws its line through
  // write_axis_line.
  out.append(NO_FILL_SHAPE);
  out.push_back('\n');
  write_tick_label_text(out);
  // crossAx names the other axis by the fixed id from write_axis_ids.
  out.append("<c:crossAx val=\"100000001\"/>\n<c:crosses val=\"autoZero\"/>\n<c:crossBetween val=\""sv);
  out.append(layout.cross_between);
  out.append("\"/>\n</c:valAx>\n"sv);
}

// Both scatter axes are value axes, bounded alike, without shape or text properties.
void write_scatter_axis(ByteBuffer& out, const ChartSpec& spec, bool is_y) {
  // X takes id 100000001 and Y takes 100000002, matching write_axis_ids.
  out.append(is_y ? "<c:valAx>\n<c:axId val=\"100000002\"/>\n"sv : "<c:valAx>\n<c:axId val=\"100000001\"/>\n"sv);
  out.append("<c:scaling>\n<c:orientation val=\"minMax\"/>\n"sv);
  write_bounds(out, spec);
  out.append("</c:scaling>\n<c:delete val=\"0\"/>\n"sv);
  write_axis_position(out, is_y ? 'l' : 'b');
  // Only the Y axis gets gridlines, and they are empty, so they use the reader's default look.
  if (is_y) out.append("<c:majorGridlines/>\n"sv);
  const std::optional<MiString>& title = is_y ? spec.y_axis_title : spec.x_axis_title;
  if (title) write_axis_title(out, spec, *title, TITLE_BODY_PR);
  out.append("<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>\n"sv);
  write_tick_marks(out, "none"sv);
  out.append(is_y ? "<c:crossAx val=\"100000001\"/>\n"sv : "<c:crossAx val=\"100000002\"/>\n"sv);
  out.append("<c:crosses val=\"autoZero\"/>\n</c:valAx>\n"sv);
}

void write_axes(ByteBuffer& out, const ChartSpec& spec) {
  if (spec.chart_type == ChartType::Scatter) {
    // X is written before Y. axis_min and axis_max bound both axes through write_bounds.
    write_scatter_axis(out, spec, false);
    write_scatter_axis(out, spec, true);
    return;
  }
  const AxisLayout layout = axis_layout(spec.chart_type);
  write_category_axis(out, spec, layout);
  write_value_axis(out, spec, layout);
  // This trailing shape is the plot area's own, and only non-scatter charts with axes get it.
  out.append(NO_FILL_SHAPE);
  out.push_back('\n');
}

}  // namespace

void write_plot_area(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet) {
  // The name is taken here only for the pie writer. The other writers read the sheet themselves.
  const std::string_view sheet_name = sheet.name;
  switch (spec.chart_type) {
    case ChartType::Column:
    case ChartType::Bar:
      write_bar_chart(out, spec, sheet);
      break;
    case ChartType::Line:
      write_line_chart(out, spec, sheet);
      break;
    case ChartType::Area:
      write_area_chart(out, spec, sheet);
      break;
    case ChartType::Scatter:
      write_scatter_chart(out, spec, sheet);
      break;
    case ChartType::Pie:
      write_pie_chart(out, spec, sheet_name);
      break;
  }
  // The axes follow the group, so every referenced axis id is defined after the group that uses
  // it.
  if (has_axes(spec.chart_type)) write_axes(out, spec);
}

}  // namespace vemra
