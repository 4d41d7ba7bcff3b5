// The theme part (xl/theme/theme1.xml). Chart parts colour their series, lines and text by theme
// colour references (accent1..accent6, tx1, bg1); without a theme some readers resolve them to nothing
// and draw the series invisibly, so a workbook with charts carries this one.
#pragma once

#include <string_view>

#include "base/buffer.hpp"

namespace vemra {

inline constexpr std::string_view THEME_PART_NAME = "xl/theme/theme1.xml";
inline constexpr std::string_view THEME_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.theme+xml";

// The whole theme document: the Office colour palette, Calibri Light / Calibri, and the smallest
// format scheme the schema admits (three entries per style list).
ByteBuffer write_theme_part();

}  // namespace vemra
