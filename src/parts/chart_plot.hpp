// The content of a chart's c:plotArea: the chart-type group with its series and data labels, then
// the axes and, for types with axes, the plot-area shape.
#pragma once

#include <string_view>

#include "base/buffer.hpp"
#include "model/chart_spec.hpp"

namespace vemra {

struct ChartSheet;

void write_plot_area(ByteBuffer& out, const ChartSpec& spec, const ChartSheet& sheet);

}  // namespace vemra
