// Column widths of the worksheet's cols element, in character units: explicit, in pixels, or measured
// from the column's name and its first batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "arrow/batch.hpp"
#include "model/sheet_options.hpp"

namespace vemra {

inline constexpr double DEFAULT_COLUMN_WIDTH = 8.43;

// The width of the column named `name`: its column_widths entry when it has one, otherwise the
// measured width under auto_width, otherwise the default. A measured width counts `header`, the text
// its header cell shows (the name, or a table's name for the column). `first_batch_column` is the
// column in the sheet's first record batch, or null when the sheet has no batch.
double column_width(std::string_view name, std::string_view header, const SheetOptions& options,
                    const arrow::Column* first_batch_column);

// Name length against the longest of the first 100 values after data_start_row (texts), or the
// type's usual width (other types); never above 100.
double measure_column(std::string_view name, const arrow::Column& column, uint64_t data_start_row);

}  // namespace vemra
