// One Excel table (list object) of a sheet.
#pragma once

#include <cstdint>

#include "base/memory.hpp"

namespace vemra {

// Rows are one-based sheet row numbers, columns zero-based indexes. An end left at 0 is completed
// from the data by the pipeline.
struct TableSpec {
  MiString name;
  MiString display_name;
  MiVector<MiString> columns;
  MiString style = to_mi_string("TableStyleMedium2");
  uint64_t start_row = 0;
  uint64_t start_col = 0;
  uint64_t end_row = 0;
  uint64_t end_col = 0;
  bool show_first_column = false;
  bool show_last_column = false;
  bool show_row_stripes = true;
  bool show_column_stripes = false;
  bool auto_filter = true;
  bool totals_row_shown = false;
};

// The range with its ends completed from the data below its header row: an end left at 0 reaches
// the data's last row or column. A table of its header row alone gets one empty row below it, as
// a spreadsheet application makes it (which repairs a table without a row of data).
inline TableSpec complete_range(const TableSpec& given, uint64_t data_rows, uint64_t columns) {
  TableSpec s = given;
  if (s.end_row == 0) s.end_row = s.start_row + data_rows;
  if (s.end_col == 0 && columns != 0) s.end_col = s.start_col + columns - 1;
  if (s.start_row >= 2 && given.end_row != 0) s.end_row += 1;
  if (s.end_row == s.start_row) s.end_row += 1;
  return s;
}

}  // namespace vemra
