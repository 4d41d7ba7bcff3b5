#include "workbook/validate.hpp"

#include <algorithm>
#include <string>

#include "base/cell_ranges.hpp"
#include "base/limits.hpp"
#include "base/xml_text.hpp"
#include "parts/cells.hpp"
#include "parts/sheet_rows.hpp"
#include "workbook/sheet_names.hpp"

namespace vemra {
namespace {

Result<void> check_column_types(const arrow::Schema& schema) {
  for (const arrow::Field& f : schema.fields) {
    if (cell_kind(f.type->id) != CellKind::Unsupported) continue;
    return WriterError::validation("Column '" + std::string(f.name_view()) + "' has unsupported Arrow type " +
                                   std::string(f.type->display_name()) +
                                   ". Supported types: integers, floats, boolean, Utf8/LargeUtf8, Date32/64, "
                                   "Time32/64, and Timestamp. Cast the column before writing.");
  }
  return {};
}

// Option coordinates are not bounded by the sheet; a column past the last one that has letters
// cannot be referenced at all.
Result<void> check_option_column(uint64_t col, const char* option) {
  if (column_has_letters(col)) return {};
  return WriterError::validation(std::string(option) + " refers to column index " + std::to_string(col) +
                                 ", which is past the last column a cell reference can name");
}

// Cells exist in the columns A to XFD only.
Result<void> check_sheet_column(uint64_t col, const char* option) {
  if (col < MAX_SHEET_COLUMNS) return {};
  return WriterError::validation(std::string(option) + " refers to column index " + std::to_string(col) +
                                 ", past the last column XFD (index " + std::to_string(MAX_SHEET_COLUMNS - 1) + ")");
}

// Rows are numbered from 1 to 1048576; a reference to any other row names no cell.
Result<void> check_option_row(uint64_t row, const char* option) {
  if (row >= 1 && row <= MAX_SHEET_ROWS) return {};
  if (row == 0) return WriterError::validation(std::string(option) + " refers to row 0; rows are numbered from 1");
  return WriterError::validation(std::string(option) + " refers to row " + std::to_string(row) +
                                 ", past the last row " + std::to_string(MAX_SHEET_ROWS));
}

Result<void> check_option_range(const CellRange& r, const char* option) {
  for (uint64_t row : {r.start_row, r.end_row}) {
    if (auto ok = check_option_row(row, option); !ok) return ok;
  }
  for (uint64_t col : {r.start_col, r.end_col}) {
    if (auto ok = check_option_column(col, option); !ok) return ok;
  }
  return {};
}

// A cell holds one data validation: a spreadsheet application repairs a sheet whose validations
// share a cell, so two that do (a range given twice included) are refused, naming both ranges.
Result<void> check_validations_disjoint(std::span<const ValidationSpec> validations) {
  if (validations.size() < 2) return {};
  MiVector<OrderedRange> ranges;
  ranges.reserve(validations.size());
  for (const ValidationSpec& v : validations) ranges.push_back(ordered(v.range));
  auto overlap = find_overlap(ranges);
  if (!overlap) return {};
  const auto [a, b] = *overlap;
  auto ref = [&](size_t i) {
    const OrderedRange& r = ranges[i];
    return "validation range " + std::string(range_ref(CellRange{r.r0, r.c0, r.r1, r.c1}).view());
  };
  if (ranges[a] == ranges[b]) return WriterError::invalid_value("data_validations: " + ref(a) + " is given twice");
  return WriterError::invalid_value("data_validations: " + ref(std::min(a, b)) + " overlaps " + ref(std::max(a, b)));
}

// Coordinates of the options the worksheet writes, and the rows data_start_row moves down.
Result<void> check_worksheet_options(const arrow::BatchList& batches, const SheetOptions& o) {
  for (const CellRange& m : o.merge_cells) {
    if (m.start_row == 0 || m.end_row == 0) continue;  // not written
    if (auto ok = check_option_range(m, "merge_cells"); !ok) return ok;
  }
  for (const HyperlinkSpec& h : o.hyperlinks) {
    if (auto ok = check_option_row(h.row == 0 ? 1 : h.row, "hyperlinks"); !ok) return ok;
    if (auto ok = check_option_column(h.col, "hyperlinks"); !ok) return ok;
  }
  // Formulas and cell styles make cells of their own, also outside the data: they must name a cell
  // of the sheet.
  for (const FormulaSpec& f : o.formulas) {
    if (auto ok = check_option_row(f.row, "formulas"); !ok) return ok;
    if (auto ok = check_sheet_column(f.col, "formulas"); !ok) return ok;
  }
  for (const CellStyleSpec& c : o.cell_styles) {
    if (auto ok = check_option_row(c.row, "cell_styles"); !ok) return ok;
    if (auto ok = check_sheet_column(c.col, "cell_styles"); !ok) return ok;
  }
  for (const ConditionalFormatSpec& c : o.conditional_formats) {
    if (auto ok = check_option_range(c.range, "conditional_formats"); !ok) return ok;
  }
  for (const ValidationSpec& v : o.data_validations) {
    if (auto ok = check_option_range(v.range, "data_validations"); !ok) return ok;
  }
  if (auto ok = check_validations_disjoint(o.data_validations); !ok) return ok;
  const uint64_t r0 = header_row_number(o);
  for (const HeaderContentCell& h : o.header_content) {
    if (h.row >= r0) continue;  // not written
    if (auto ok = check_option_row(h.row, "header_content"); !ok) return ok;
  }
  if (o.freeze_cols > MAX_LETTERED_COLUMN) {
    return WriterError::validation("freeze_cols " + std::to_string(o.freeze_cols) + " is past the last column");
  }
  // Tables that start below the header row insert a header row of their own into the data, and
  // data_start_row moves every row down: the last one must still be a row of the sheet.
  const uint64_t table_headers = table_header_rows(o, arrow::total_rows(batches)).inserted.size();
  // The start is checked alone first so that the sum below cannot wrap.
  if (r0 > MAX_SHEET_ROWS) {
    return WriterError::validation("data_start_row " + std::to_string(o.data_start_row) +
                                   " is past Excel's maximum of " + std::to_string(MAX_SHEET_ROWS) + " rows");
  }
  const uint64_t last_row = r0 + arrow::total_rows(batches) + table_headers - (o.write_header_row ? 0 : 1);
  if (last_row > MAX_SHEET_ROWS) {
    return WriterError::validation("Sheet rows would end at row " + std::to_string(last_row) + " (data_start_row " +
                                   std::to_string(o.data_start_row) + "), past Excel's maximum of " +
                                   std::to_string(MAX_SHEET_ROWS) + " rows");
  }
  return {};
}

// A table whose range, once completed from the data, ends before it starts or reaches past the
// sheet's rows or the last lettered column is refused.
Result<void> check_tables(const arrow::BatchList& batches, const SheetOptions& options) {
  for (const TableSpec& given : options.tables) {
    const std::string name(given.name);
    if (given.start_row == 0)
      return WriterError::validation("Table '" + name + "' starts at row 0; rows are numbered from 1");
    if (given.start_row > MAX_SHEET_ROWS || given.end_row > MAX_SHEET_ROWS) {
      return WriterError::validation("Table '" + name + "' reaches past the last row " +
                                     std::to_string(MAX_SHEET_ROWS));
    }
    TableSpec t = complete_range(given, arrow::total_rows(batches), batches.front().schema().fields.size());
    if (t.end_row > MAX_SHEET_ROWS) {
      return WriterError::validation("Table '" + name + "' reaches past the last row " +
                                     std::to_string(MAX_SHEET_ROWS));
    }
    if (!column_has_letters(t.start_col) || !column_has_letters(t.end_col)) {
      return WriterError::validation("Table '" + name + "' reaches column index " +
                                     std::to_string(std::max(t.start_col, t.end_col)) +
                                     ", past the last column a cell reference can name");
    }
    if (t.end_col < t.start_col || t.end_row < t.start_row) {
      CellRefText from = cell_ref(t.start_row, t.start_col);
      CellRefText to = cell_ref(t.end_row, t.end_col);
      return WriterError::validation("Table '" + name + "' ends at " + std::string(to.view()) +
                                     ", before its first cell " + std::string(from.view()));
    }
  }
  return {};
}

// Merged ranges and tables that share a cell with another merged range or table (a duplicate
// merge included) are refused, naming both ranges.
Result<void> check_merges_and_tables(const arrow::BatchList& batches, const SheetOptions& options) {
  // Merges are written only when both rows are real rows; the others are left out, and refused
  // elsewhere when their columns have no letters.
  MiVector<OrderedRange> ranges;
  MiVector<size_t> table_of;  // per range: NO_RANGE for a merge, else the table's index
  ranges.reserve(options.merge_cells.size() + options.tables.size());
  table_of.reserve(ranges.capacity());
  for (const CellRange& m : options.merge_cells) {
    if (m.start_row == 0 || m.end_row == 0 || !column_has_letters(m.start_col) || !column_has_letters(m.end_col)) {
      continue;
    }
    ranges.push_back(ordered(m));
    table_of.push_back(NO_RANGE);
  }
  for (size_t j = 0; j < options.tables.size(); ++j) {
    TableSpec t = complete_range(options.tables[j], arrow::total_rows(batches), batches.front().schema().fields.size());
    ranges.push_back(ordered(CellRange{t.start_row, t.start_col, t.end_row, t.end_col}));
    table_of.push_back(j);
  }
  auto overlap = find_overlap(ranges);
  if (!overlap) return {};
  auto describe = [&](size_t i) {
    const OrderedRange& r = ranges[i];
    std::string ref(range_ref(CellRange{r.r0, r.c0, r.r1, r.c1}).view());
    if (table_of[i] == NO_RANGE) return "merged range " + ref;
    return "table '" + std::string(options.tables[table_of[i]].name) + "' (" + ref + ")";
  };
  const auto [a, b] = *overlap;
  if (ranges[a] == ranges[b] && table_of[a] == NO_RANGE && table_of[b] == NO_RANGE) {
    return WriterError::invalid_value("merge_cells: " + describe(a) + " is given twice");
  }
  const std::string where = table_of[a] == NO_RANGE || table_of[b] == NO_RANGE ? "merge_cells" : "tables";
  return WriterError::invalid_value(where + ": " + describe(a) + " overlaps " + describe(b));
}

// Charts and pictures use zero-based rows and columns; a chart also writes one series per column
// of its range, so a range past the sheet's edge is refused rather than written at any size.
Result<void> check_drawing_objects(std::span<const ChartSpec> charts, std::span<const ImageSpec> images) {
  auto check = [](uint64_t row, uint64_t col, const char* what, size_t k) -> Result<void> {
    if (row < MAX_SHEET_ROWS && col < MAX_SHEET_COLUMNS) return {};
    return WriterError::validation(std::string(what) + " " + std::to_string(k) + " reaches row index " +
                                   std::to_string(row) + ", column index " + std::to_string(col) +
                                   ", past the sheet's last cell XFD1048576");
  };
  for (size_t k = 0; k < charts.size(); ++k) {
    const ChartSpec& c = charts[k];
    for (auto [row, col] :
         {std::pair{c.start_row, c.start_col}, std::pair{c.end_row, c.end_col}, std::pair{c.from_row, c.from_col},
          std::pair{c.to_row, c.to_col}, std::pair{uint64_t{0}, c.category_col.value_or(0)}}) {
      if (auto ok = check(row, col, "Chart", k + 1); !ok) return ok;
    }
  }
  for (size_t k = 0; k < charts.size(); ++k) {
    const uint64_t n = chart_series_count(charts[k]);
    if (n > MAX_CHART_SERIES) {
      return WriterError::invalid_value("charts: chart " + std::to_string(k + 1) + " has " + std::to_string(n) +
                                        " series, more than the limit of " + std::to_string(MAX_CHART_SERIES));
    }
  }
  for (size_t k = 0; k < images.size(); ++k) {
    const ImageSpec& i = images[k];
    for (auto [row, col] : {std::pair{i.from_row, i.from_col}, std::pair{i.to_row, i.to_col}}) {
      if (auto ok = check(row, col, "Image", k + 1); !ok) return ok;
    }
  }
  return {};
}

Result<void> check_arrow_sheet(const arrow::BatchList& batches, const SheetOptions& options) {
  const arrow::Schema& schema = batches.front().schema();
  uint64_t rows = arrow::total_rows(batches) + (options.write_header_row ? 1 : 0);
  if (auto ok = check_sheet_size(rows, schema.fields.size()); !ok) return ok;
  if (auto ok = check_tables(batches, options); !ok) return ok;
  if (auto ok = check_merges_and_tables(batches, options); !ok) return ok;
  if (auto ok = check_drawing_objects(options.charts, options.images); !ok) return ok;
  if (schema.fields.empty()) return {};
  if (auto ok = check_column_types(schema); !ok) return ok;
  return check_worksheet_options(batches, options);
}

// Every column as long as the first, and the sheet within Excel's rows and columns.
Result<void> check_dict_sheet(const LegacySheet& sheet, const SheetOptions& options) {
  if (!sheet.columns.empty()) {
    const size_t expected = sheet.columns.front().values.size();
    for (const LegacyColumn& column : sheet.columns) {
      if (column.values.size() != expected) {
        return WriterError::validation("Column '" + std::string(column.name) + "' has " +
                                       std::to_string(column.values.size()) + " rows, expected " +
                                       std::to_string(expected));
      }
    }
    // Rows or columns past the sheet's last would be written where no reader finds them.
    if (auto ok = check_sheet_size(expected + 1, sheet.columns.size()); !ok) return ok;
  }
  return check_drawing_objects(options.charts, {});
}

}  // namespace

Result<void> validate_request(const WorkbookRequest& request) {
  // A workbook without a sheet is no workbook a spreadsheet application opens.
  if (request.sheets.empty()) {
    return WriterError::invalid_value("A workbook needs at least one sheet; the list of sheets is empty");
  }
  // Names first, sheet by sheet (a dict-based sheet with its columns), then their uniqueness, then
  // the contents of the Arrow sheets.
  MiVector<std::string_view> names;
  names.reserve(request.sheets.size());
  for (const SheetRequest& sheet : request.sheets) {
    if (const auto* arrow_rows = std::get_if<ArrowRows>(&sheet.rows)) {
      if (auto ok = validate_sheet_name(sheet.name, SheetNameMessages::Arrow); !ok) return ok;
      if (arrow_rows->batches.empty()) {
        return WriterError::validation("Sheet '" + std::string(sheet.name) + "' has an empty set of record batches");
      }
    } else {
      if (auto ok = validate_sheet_name(sheet.name, SheetNameMessages::Dict); !ok) return ok;
      if (auto ok = check_dict_sheet(std::get<DictRows>(sheet.rows).sheet, sheet.options); !ok) return ok;
    }
    names.push_back(sheet.name);
  }
  if (auto ok = check_unique_sheet_names(names); !ok) return ok;
  for (const SheetRequest& sheet : request.sheets) {
    if (const auto* arrow_rows = std::get_if<ArrowRows>(&sheet.rows)) {
      if (auto ok = check_arrow_sheet(arrow_rows->batches, sheet.options); !ok) return ok;
    }
  }
  return {};
}

}  // namespace vemra
