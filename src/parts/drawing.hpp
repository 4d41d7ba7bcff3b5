// The drawing part of a sheet (xl/drawings/drawingN.xml), one two-cell anchor per chart and per
// picture, and its relationships part leading to the chart parts and media members.
#pragma once

#include <cstddef>
#include <span>

#include "base/buffer.hpp"
#include "model/chart_spec.hpp"
#include "model/image_spec.hpp"

namespace vemra {

// Charts first, then pictures; only the charts' anchors are read. Object ids count from 1 over
// both lists; the relationship ids rIdChartK and rIdImageJ count within each list.
ByteBuffer write_drawing_part(std::span<const ChartSpec> charts, std::span<const ImageSpec> images);

// rIdChart1..n pointing at the workbook's chart parts from first_chart_number on, then rIdImage1..m
// pointing at the media members from first_image_number on, each with its image's extension.
ByteBuffer write_drawing_rels(size_t chart_count, std::span<const ImageSpec> images, size_t first_chart_number,
                              size_t first_image_number);

}  // namespace vemra
