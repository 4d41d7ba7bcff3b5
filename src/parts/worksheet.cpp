#include "parts/worksheet.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "base/limits.hpp"
#include "parts/cells.hpp"
#include "parts/column_widths.hpp"
#include "parts/conditional_formats.hpp"
#include "parts/data_validations.hpp"
#include "base/xml_text.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view XML_DECLARATION = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view WORKSHEET_START =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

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

struct Frame {
  const WorksheetInput& in;
  const SheetOptions& o;
  size_t columns;
  uint64_t rows;  // data rows
  uint64_t table_rows;
  MiVector<CellRange> merges;
  // The part so far; the frame always appends to the last buffer.
  TextSegments& segments;

  ByteBuffer& out() { return segments.back(); }

  // The tab colour is an ARGB hex value; text that is not one would make the part unreadable.
  void write_sheet_pr() {
    if (!o.tab_color) return;
    auto rgb = normalize_argb(*o.tab_color);
    if (!rgb) return;
    out().append(R"(<sheetPr><tabColor rgb=")"sv);
    out().append(*rgb);
    out().append(R"("/></sheetPr>)"sv);
  }

  void write_dimension() {
    out().append(R"(<dimension ref="A1)"sv);
    if (rows > 0) {
      out().push_back(':');
      append_column_letters(out(), columns - 1);
      append_uint(out(), rows + table_rows + 1);
    }
    out().append(R"("/>)"sv);
  }

  void write_sheet_views() {
    out().append(R"(<sheetViews><sheetView workbookViewId="0")"sv);
    if (!o.gridlines_visible) out().append(R"( showGridLines="0")"sv);
    if (o.zoom_scale) {
      out().append(R"( zoomScale=")"sv);
      append_uint(out(), *o.zoom_scale);
      out().push_back('"');
    }
    if (o.right_to_left) out().append(R"( rightToLeft="1")"sv);
    if (o.freeze_rows == 0 && o.freeze_cols == 0) {
      out().append("/></sheetViews>"sv);
      return;
    }
    out().append("><pane "sv);
    if (o.freeze_cols > 0) {
      out().append(R"(xSplit=")"sv);
      append_uint(out(), o.freeze_cols);
      out().append("\" "sv);
    }
    if (o.freeze_rows > 0) {
      out().append(R"(ySplit=")"sv);
      append_uint(out(), o.freeze_rows);
      out().append("\" "sv);
    }
    out().append(R"(topLeftCell=")"sv);
    append_cell_ref(out(), o.freeze_rows + 1, o.freeze_cols);
    out().append(R"(" activePane="bottomRight" state="frozen"/></sheetView></sheetViews>)"sv);
  }

  void write_sheet_format_pr() {
    out().append(R"(<sheetFormatPr defaultRowHeight=")"sv);
    append_float(out(), o.default_row_height ? *o.default_row_height : 15.0);
    out().push_back('"');
    if (o.default_row_height) out().append(R"( customHeight="1")"sv);
    out().append("/>"sv);
  }

  void write_cols() {
    if (!o.auto_width && !o.column_widths && o.hidden_columns.empty()) return;
    const arrow::RecordBatch& first = in.batches.front();
    out().append("<cols>"sv);
    for (size_t i = 0; i < columns; ++i) {
      out().append(R"(<col min=")"sv);
      append_uint(out(), i + 1);
      out().append(R"(" max=")"sv);
      append_uint(out(), i + 1);
      out().append(R"(" width=")"sv);
      append_float(out(), column_width(first.field(i).name_view(), o, &first.column(i)));
      out().append(R"(" customWidth="1")"sv);
      if (o.hidden_columns.contains(i)) out().append(R"( hidden="1")"sv);
      out().append("/>"sv);
    }
    out().append("</cols>"sv);
  }

  Result<void> write_sheet_data(std::span<const TableHeaderRow> table_headers, size_t estimate, int workers) {
    out().append("<sheetData>"sv);
    SheetRowsInput rows_in{in.batches, o, in.styles, in.shared_strings, in.shared_columns, table_headers, estimate};
    auto done = write_sheet_rows(segments, rows_in, workers);
    if (!done) return done;
    out().append("</sheetData>"sv);
    return {};
  }

  // A table over all the data carries its own filter. Its range is taken as given: an end left at
  // 0 is not completed here.
  bool table_covers_data() const {
    for (const TableSpec& t : o.tables) {
      if (t.start_row == 1 && t.start_col == 0 && t.end_row >= rows && t.end_col + 1 >= columns) return true;
    }
    return false;
  }

  void write_auto_filter() {
    if (rows == 0 || !o.auto_filter || table_covers_data()) return;
    out().append(R"(<autoFilter ref="A1:)"sv);
    append_column_letters(out(), columns - 1);
    append_uint(out(), rows + 1);
    out().append(R"("/>)"sv);
  }

  void write_merge_cells() {
    if (merges.empty()) return;
    out().append(R"(<mergeCells count=")"sv);
    append_uint(out(), merges.size());
    out().append(R"(">)"sv);
    for (const CellRange& m : merges) {
      out().append(R"(<mergeCell ref=")"sv);
      append_range_ref(out(), m);
      out().append(R"("/>)"sv);
    }
    out().append("</mergeCells>"sv);
  }

  // A hyperlink inside a merged range is anchored at the range's top-left cell.
  std::pair<uint64_t, uint64_t> hyperlink_cell(const HyperlinkSpec& h) const {
    uint64_t row = h.row == 0 ? 1 : h.row;
    uint64_t col = h.col;
    for (size_t scan = 0; scan < merges.size(); ++scan) {
      bool moved = false;
      for (const CellRange& m : merges) {
        uint64_t r0 = std::min(m.start_row, m.end_row), r1 = std::max(m.start_row, m.end_row);
        uint64_t c0 = std::min(m.start_col, m.end_col), c1 = std::max(m.start_col, m.end_col);
        if (row >= r0 && row <= r1 && col >= c0 && col <= c1 && (row != r0 || col != c0)) {
          row = r0;
          col = c0;
          moved = true;
        }
      }
      if (!moved) break;
    }
    return {row, col};
  }

  void write_drawing() {
    if (o.charts.empty() && o.images.empty()) return;
    out().append(R"(<drawing r:id="rIdDraw1"/>)"sv);
  }

  void write_table_parts() {
    if (o.tables.empty()) return;
    out().append(R"(<tableParts count=")"sv);
    append_uint(out(), o.tables.size());
    out().append(R"(">)"sv);
    for (size_t i = 1; i <= o.tables.size(); ++i) {
      out().append(R"(<tablePart r:id="rIdTable)"sv);
      append_uint(out(), i);
      out().append(R"("/>)"sv);
    }
    out().append("</tableParts>"sv);
  }

  void write_hyperlinks() {
    if (o.hyperlinks.empty()) return;
    out().append("<hyperlinks>"sv);
    uint64_t k = 1;
    for (const HyperlinkSpec& h : o.hyperlinks) {
      auto [row, col] = hyperlink_cell(h);
      out().append(R"(<hyperlink ref=")"sv);
      append_cell_ref(out(), row, col);
      out().append(R"(" r:id="rId)"sv);
      append_uint(out(), k++);
      out().append(R"("/>)"sv);
    }
    out().append("</hyperlinks>"sv);
  }
};

size_t saturating_size(double v) {
  if (!(v < static_cast<double>(std::numeric_limits<size_t>::max()))) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

TextSegments write_empty_worksheet_segments() {
  TextSegments segments;
  segments.push_back(write_empty_worksheet());
  return segments;
}

}  // namespace

ByteBuffer write_empty_worksheet() {
  ByteBuffer out(256);
  out.append(XML_DECLARATION);
  out.append(WORKSHEET_START);
  out.append(R"(<dimension ref="A1"/><sheetData/></worksheet>)"sv);
  return out;
}

size_t estimate_worksheet_size(const arrow::BatchList& batches) {
  if (batches.empty()) return 256;
  const arrow::RecordBatch& first = batches.front();
  const uint64_t n = arrow::total_rows(batches);
  double total = 1570;
  for (size_t c = 0; c < first.num_columns(); ++c) {
    const arrow::Field& f = first.field(c);
    total += 50 + static_cast<double>(f.name.size());
    uint64_t per_cell = 20;
    using arrow::TypeId;
    switch (f.type->id) {
      case TypeId::Boolean:
        per_cell = 28;
        break;
      case TypeId::Int8:
      case TypeId::Int16:
      case TypeId::Int32:
      case TypeId::Int64:
      case TypeId::UInt8:
      case TypeId::UInt16:
      case TypeId::UInt32:
      case TypeId::UInt64:
        per_cell = 33;
        break;
      case TypeId::Float32:
      case TypeId::Float64:
      case TypeId::Timestamp:
      case TypeId::Date32:
      case TypeId::Date64:
        per_cell = 35;
        break;
      case TypeId::Utf8:
      case TypeId::LargeUtf8: {
        const arrow::Column& col = first.column(c);
        uint64_t a = 25;
        if (col.length > 0) {
          uint64_t bytes = static_cast<uint64_t>(col.string_at(col.length - 1).data() +
                                                 col.string_at(col.length - 1).size() - col.string_at(0).data());
          a = bytes / static_cast<uint64_t>(col.length);
        }
        per_cell = a + a / 10 + 55;
        break;
      }
      default:
        break;
    }
    total += static_cast<double>(n) * static_cast<double>(per_cell);
  }
  total += 20.0 * static_cast<double>(n);
  return saturating_size(total * 1.3);
}

Result<TextSegments> write_worksheet(const WorksheetInput& in) {
  if (in.batches.empty() || in.batches.front().num_columns() == 0) return write_empty_worksheet_segments();
  const arrow::Schema& schema = in.batches.front().schema();
  if (auto ok = check_column_types(schema); !ok) return std::move(ok).error();

  const SheetOptions& o = in.options;
  MiVector<CellRange> merges;
  for (const CellRange& m : o.merge_cells) {
    if (m.start_row == 0 || m.end_row == 0) continue;
    if (auto ok = check_option_range(m, "merge_cells"); !ok) return std::move(ok).error();
    merges.push_back(m);
  }
  for (const HyperlinkSpec& h : o.hyperlinks) {
    if (auto ok = check_option_row(h.row == 0 ? 1 : h.row, "hyperlinks"); !ok) return std::move(ok).error();
    if (auto ok = check_option_column(h.col, "hyperlinks"); !ok) return std::move(ok).error();
  }
  for (const ConditionalFormatSpec& c : o.conditional_formats) {
    if (auto ok = check_option_range(c.range, "conditional_formats"); !ok) return std::move(ok).error();
  }
  for (const ValidationSpec& v : o.data_validations) {
    if (auto ok = check_option_range(v.range, "data_validations"); !ok) return std::move(ok).error();
  }
  const uint64_t r0 = header_row_number(o);
  for (const HeaderContentCell& h : o.header_content) {
    if (h.row >= r0) continue;  // not written
    if (auto ok = check_option_row(h.row, "header_content"); !ok) return std::move(ok).error();
  }
  if (o.freeze_cols > MAX_LETTERED_COLUMN) {
    return WriterError::validation("freeze_cols " + std::to_string(o.freeze_cols) + " is past the last column");
  }

  // Tables that start below the header row get a header row of their own inside the data.
  MiVector<TableHeaderRow> table_headers;
  for (const TableSpec& t : o.tables) {
    if (t.start_row > r0) table_headers.push_back(TableHeaderRow{t.start_row, t.start_col, t.end_col});
  }
  const uint64_t data_rows = arrow::total_rows(in.batches);
  // data_start_row moves every row down: the last one must still be a row of the sheet.
  const uint64_t last_row = r0 + data_rows + table_headers.size() - (o.write_header_row ? 0 : 1);
  if (r0 > MAX_SHEET_ROWS || last_row > MAX_SHEET_ROWS) {
    return WriterError::validation("Sheet rows would end at row " + std::to_string(last_row) + " (data_start_row " +
                                   std::to_string(o.data_start_row) + "), past Excel's maximum of " +
                                   std::to_string(MAX_SHEET_ROWS) + " rows");
  }
  const int workers = tbb::this_task_arena::max_concurrency();
  TextSegments segments;
  // Rows rendered in parallel arrive in buffers of their own; then the first buffer only holds
  // what comes before them.
  const size_t estimate = estimate_worksheet_size(in.batches);
  segments.emplace_back(rows_render_in_parallel(data_rows, !table_headers.empty(), workers) ? size_t{1} << 16
                                                                                            : estimate);
  Frame f{in, o, schema.fields.size(), data_rows, table_headers.size(), std::move(merges), segments};
  ByteBuffer& head = segments.back();
  head.append(XML_DECLARATION);
  head.append(WORKSHEET_START);
  f.write_sheet_pr();
  f.write_dimension();
  f.write_sheet_views();
  f.write_sheet_format_pr();
  f.write_cols();
  if (auto ok = f.write_sheet_data(table_headers, estimate, workers); !ok) return std::move(ok).error();
  f.write_auto_filter();
  f.write_merge_cells();
  write_conditional_formats(f.out(), o.conditional_formats, in.styles.dxfs);
  write_data_validations(f.out(), o.data_validations);
  f.write_hyperlinks();
  f.write_drawing();
  f.write_table_parts();
  f.out().append("</worksheet>"sv);
  return segments;
}

}  // namespace vemra
