// The content of a chart's c:plotArea: the chart-type group with its series and data labels, then
// the axes and, for types with axes, the plot-area shape.
#pragma once

#include <string_view>

#include "model/chart_spec.hpp"
#include "base/buffer.hpp"

namespace vemra {

void write_plot_area(ByteBuffer& out, const ChartSpec& spec, std::string_view sheet_name);

// The c:dLbls block of bar, line, area and scatter charts. It is written even when labels are off:
// then every show switch is 0 except the leader-line extension.
void write_data_labels(ByteBuffer& out, bool show_values);

}  // namespace vemra
