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

}  // namespace vemra
