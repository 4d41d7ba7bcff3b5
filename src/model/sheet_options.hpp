// Every per-sheet formatting choice, already converted from Python values. Read-only once built.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/hash.hpp"
#include "base/memory.hpp"
#include "base/xml_text.hpp"
#include "model/chart_spec.hpp"
#include "model/image_spec.hpp"
#include "model/number_format.hpp"
#include "model/option_specs.hpp"
#include "model/table_spec.hpp"

namespace vemra {

struct ColumnWidth {
  enum class Kind : uint8_t { Characters, Pixels, Auto };
  Kind kind = Kind::Characters;
  double value = 0.0;
};

struct HyperlinkSpec {
  uint64_t row = 0;
  uint64_t col = 0;
  MiString url;
  std::optional<MiString> display_text;

  // "#Sheet2!A1" points at a place in the workbook: a location, not a relationship.
  bool internal() const { return !url.empty() && url[0] == '#'; }
};

struct FormulaSpec {
  uint64_t row = 0;
  uint64_t col = 0;
  MiString formula;
  std::optional<MiString> cached_value;

  // The formula as the cell holds it: without a leading "=".
  std::string_view text() const {
    std::string_view s(formula.data(), formula.size());
    if (!s.empty() && s.front() == '=') s.remove_prefix(1);
    return s;
  }
};

struct HeaderContentCell {
  uint64_t row = 0;
  uint64_t col = 0;
  MiString text;
};

template <class V>
using ByColumnName = boost::unordered_flat_map<MiString, V, TextHash, TextEqual>;

struct SheetOptions {
  bool auto_filter = false;
  uint64_t freeze_rows = 0;
  uint64_t freeze_cols = 0;
  bool auto_width = false;
  bool styled_headers = false;
  bool write_header_row = true;
  // Given-but-empty differs from not given for these two.
  std::optional<ByColumnName<ColumnWidth>> column_widths;
  std::optional<ByColumnName<NumberFormat>> column_formats;
  MiVector<CellRange> merge_cells;
  MiVector<ValidationSpec> data_validations;
  MiVector<HyperlinkSpec> hyperlinks;
  boost::unordered_flat_map<uint64_t, double> row_heights;
  MiVector<CellStyleSpec> cell_styles;
  MiVector<FormulaSpec> formulas;
  MiVector<ConditionalFormatSpec> conditional_formats;
  MiVector<TableSpec> tables;
  MiVector<ChartSpec> charts;
  MiVector<ImageSpec> images;
  bool gridlines_visible = true;
  std::optional<uint16_t> zoom_scale;
  std::optional<MiString> tab_color;
  std::optional<double> default_row_height;
  boost::unordered_flat_set<uint64_t> hidden_columns;
  boost::unordered_flat_set<uint64_t> hidden_rows;
  bool right_to_left = false;
  uint64_t data_start_row = 0;
  MiVector<HeaderContentCell> header_content;
};

// The header row's number: data_start_row, or 1 when it is 0.
inline uint64_t header_row_number(const SheetOptions& options) {
  return options.data_start_row == 0 ? 1 : options.data_start_row;
}

// Whether the table's first row holds its column names: it is the header row, or a row below it
// (where a header row of the table's own is inserted). A table on a row above, or on a header row
// that holds data (`write_header_row` off), has no header cells the writer fills.
inline bool table_names_its_columns(const SheetOptions& options, const TableSpec& table) {
  const uint64_t r0 = header_row_number(options);
  return table.start_row > r0 || (table.start_row == r0 && options.write_header_row);
}

// Whether the cell holds a column's name: a cell of the header row over the `columns` of the data,
// or a header cell of a table whose first row holds its column names (a spreadsheet application
// requires a table's header cells to hold them).
inline bool holds_column_name(const SheetOptions& options, uint64_t columns, uint64_t row, uint64_t col) {
  if (row == header_row_number(options) && options.write_header_row && col < columns) return true;
  for (const TableSpec& t : options.tables) {
    if (t.start_row != row || !table_names_its_columns(options, t)) continue;
    const TableSpec range = complete_range(t, 0, columns);
    if (col >= range.start_col && col <= range.end_col) return true;
  }
  return false;
}

}  // namespace vemra
