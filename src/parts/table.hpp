// Table parts (xl/tables/tableN.xml): one SpreadsheetML list object per table, with its range,
// filter, columns and style.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/memory.hpp"
#include "model/table_spec.hpp"

namespace vemra {

// A name Excel accepts as a table name: "_", ASCII letters and digits and alphabetic characters
// from U+00AA up stay, every other character becomes "_", a leading digit gets "_" in front, and
// the empty text becomes "_".
MiString sanitize_table_name(std::string_view name);

// The names of a table's columns, for its part and for its header cells: a spreadsheet application
// repairs a table unless every column of its range has a distinct non-empty name (compared without
// regard to case) and the table's header cells hold exactly those names. A column's field name,
// or "Column{n}" (n its position in the table, from 1) past the data or for an empty name, as the
// application itself names it; a name met before in the table gets the first free number appended.
// The range must already be completed.
MiVector<MiString> table_column_names(const TableSpec& table, std::span<const arrow::Field> fields);

// The whole table part. The range must already be completed; the table number is the table's id
// and the suffix of its names; one column name per column of the range, in order.
ByteBuffer write_table_part(const TableSpec& table, size_t table_number,
                            std::span<const std::string_view> column_names);

}  // namespace vemra
