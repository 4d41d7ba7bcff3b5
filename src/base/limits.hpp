// The largest sheet a spreadsheet application opens.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace vemra {

inline constexpr uint64_t MAX_SHEET_ROWS = 1048576;
inline constexpr uint64_t MAX_SHEET_COLUMNS = 16384;
// Ranges of sheet-level numbers the format can hold: row heights and font sizes in points,
// column widths in characters (a character is 7 pixels), zoom in percent.
inline constexpr double MAX_ROW_HEIGHT = 409;
inline constexpr double MAX_COLUMN_WIDTH = 255;
inline constexpr double PIXELS_PER_COLUMN_CHARACTER = 7;
inline constexpr double MIN_FONT_SIZE = 1;
inline constexpr double MAX_FONT_SIZE = 409;
inline constexpr uint64_t MIN_ZOOM = 10;
inline constexpr uint64_t MAX_ZOOM = 400;
// Structures an application refuses past these counts.
inline constexpr uint64_t MAX_CHART_SERIES = 255;
inline constexpr uint64_t MAX_CELL_FORMATS = 64000;
// Hyperlinks: at most this many in a sheet, each link (the URL as its relationship holds it, or the
// location in the workbook) at most this many characters long.
inline constexpr uint64_t MAX_SHEET_HYPERLINKS = 65530;
inline constexpr uint64_t MAX_LINK_LENGTH = 2079;
// A formula (without its leading "=") holds at most this many characters.
inline constexpr uint64_t MAX_FORMULA_LENGTH = 8192;
// A name (a table's among them) holds at most this many characters. A table's name is written with
// "_" and its number appended, and a leading digit gets a "_" in front, so the name given may take
// MAX_TABLE_NAME_GIVEN: room for numbers up to six digits.
inline constexpr uint64_t MAX_NAME_LENGTH = 255;
inline constexpr uint64_t MAX_TABLE_NAME_GIVEN = MAX_NAME_LENGTH - 8;

// Rows count the header row; the row limit is tested first.
Result<void> check_sheet_size(uint64_t rows, uint64_t columns);

}  // namespace vemra
