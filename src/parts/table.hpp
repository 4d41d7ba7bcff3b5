// Table parts (xl/tables/tableN.xml): one SpreadsheetML list object per table, with its range,
// filter, columns and style.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/buffer.hpp"
#include "base/memory.hpp"
#include "model/table_spec.hpp"

namespace vemra {

// A name Excel accepts as a table name: "_", ASCII letters and digits and alphabetic characters
// from U+00AA up stay, every other character becomes "_", a leading digit gets "_" in front, and
// the empty text becomes "_".
MiString sanitize_table_name(std::string_view name);

// The whole table part. The range must already be completed; the table number is the table's id
// and the suffix of its names; one column name per column of the range, in order.
ByteBuffer write_table_part(const TableSpec& table, size_t table_number,
                            std::span<const std::string_view> column_names);

}  // namespace vemra
