// One chart of a sheet: what it plots, where it sits and how it looks.
#pragma once

#include <cstdint>
#include <optional>

#include "base/memory.hpp"

namespace vemra {

enum class ChartType : uint8_t { Column, Bar, Line, Pie, Scatter, Area };

enum class LegendPosition : uint8_t { Right, Top, Bottom, Left, Hidden };

// Rows and columns are zero-based sheet indexes (row 0 is the sheet's first row).
struct ChartSpec {
  ChartType chart_type = ChartType::Column;
  uint64_t start_row = 0;
  uint64_t start_col = 0;
  uint64_t end_row = 0;
  uint64_t end_col = 0;
  // Anchor: from the top-left corner of (from_row, from_col) to the top-left corner of (to_row, to_col).
  uint64_t from_col = 0;
  uint64_t from_row = 0;
  uint64_t to_col = 0;
  uint64_t to_row = 0;
  std::optional<MiString> title;
  std::optional<uint64_t> category_col;
  bool show_legend = true;
  LegendPosition legend_position = LegendPosition::Right;
  std::optional<MiString> x_axis_title;
  std::optional<MiString> y_axis_title;
  bool stacked = false;
  std::optional<bool> show_data_labels;
  bool percent_stacked = false;
  std::optional<uint32_t> chart_style;
  std::optional<double> axis_min;
  std::optional<double> axis_max;
  bool title_bold = false;
  std::optional<uint32_t> title_font_size;  // hundredths of a point
  std::optional<MiString> title_color;
  bool axis_title_bold = false;
  std::optional<uint32_t> axis_title_font_size;
  std::optional<MiString> axis_title_color;
  bool legend_bold = false;
  std::optional<uint32_t> legend_font_size;
  MiVector<MiString> series_names;
};

}  // namespace vemra
