/*
 * Renders a worksheet XML part from Arrow record batches as a fixed sequence of chunks.
 * WorksheetRenderer::make does the shared work once: column time zones, kept merges, table
 * headers, the written extent and the chunk size, all stored in State. render(k) then writes one
 * of three kinds of chunk: chunk 0 is the declaration, the elements before sheetData and the rows
 * above the data; the middle chunks are slices of data rows; the last is the rows below, the
 * sheetData close and the trailing elements. Frame is a short-lived view over State and one output
 * buffer that appends single elements. write_worksheet renders every chunk in order into one
 * buffer.
 */
#include "parts/worksheet.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "base/cell_ranges.hpp"
#include "base/limits.hpp"
#include "base/xml_text.hpp"
#include "parts/cells.hpp"
#include "parts/column_widths.hpp"
#include "parts/conditional_formats.hpp"
#include "parts/data_validations.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

// The root start tag binds the main namespace and the r prefix, which the drawing, tablePart and
// external hyperlink elements use for their r:id attributes.
constexpr std::string_view WORKSHEET_START =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

// Holds only references to renderer state and the output buffer, so it is built by State::frame
// for each chunk and must not outlive either.
struct Frame {
  const WorksheetInput& in;
  const SheetOptions& o;
  size_t columns;
  uint64_t rows;  // data rows
  // The number of table header rows inserted among the data rows.
  uint64_t table_rows;
  // The last row and column written (0 when no row is), for the dimension.
  uint64_t last_row;
  uint64_t last_col;
  // Only the merges that make kept: those whose start and end rows are both non-zero.
  const MiVector<CellRange>& merges;
  const TableHeaders& table_headers;
  ByteBuffer& buffer;

  ByteBuffer& out() { return buffer; }

  // The tab colour is an ARGB hex value; text that is not one would make the part unreadable.
  void write_sheet_pr() {
    if (!o.tab_color) return;
    auto rgb = normalize_argb(*o.tab_color);
    // A colour that does not normalize drops the whole sheetPr element rather than writing a
    // partial one.
    if (!rgb) return;
    out().append(R"(<sheetPr><tabColor rgb=")"sv);
    out().append(*rgb);
    out().append(R"("/></sheetPr>)"sv);
  }

  // From A1 to the last row and column written: header content, header row, data and the cells
  // options put outside the data.
  void write_dimension() {
    out().append(R"(<dimension ref="A1)"sv);
    // Columns are zero-based here. A row of 0 is written as 1, so last_row 0 and last_col 3 give
    // A1:D1, and a single cell keeps the bare A1.
    if (last_row > 1 || last_col > 0) {
      out().push_back(':');
      append_cell_ref(out(), last_row == 0 ? 1 : last_row, last_col);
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
    // Without frozen rows or columns, the sheetView closes itself and no pane is written.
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
    // The top-left cell is the first cell outside the frozen area. For example, freeze_rows 2 and
    // freeze_cols 1 give row 3 and column index 1, which is B3.
    append_cell_ref(out(), o.freeze_rows + 1, o.freeze_cols);
    out().append(R"(" activePane="bottomRight" state="frozen"/></sheetView></sheetViews>)"sv);
  }

  void write_sheet_format_pr() {
    out().append(R"(<sheetFormatPr defaultRowHeight=")"sv);
    // Without the option, the height is 15 and customHeight is left out.
    append_float(out(), o.default_row_height ? *o.default_row_height : 15.0);
    out().push_back('"');
    if (o.default_row_height) out().append(R"( customHeight="1")"sv);
    out().append("/>"sv);
  }

  // The text of column i's cell on the header row: a table starting there names its columns.
  std::string_view header_text(const arrow::RecordBatch& first, size_t i) const {
    if (o.write_header_row) {
      // A table name for this column on the header row takes the place of the field name.
      if (const MiString* name = table_headers.name_at(header_row_number(o), i)) return {name->data(), name->size()};
    }
    return first.field(i).name_view();
  }

  void write_cols() {
    // The cols element is written only when some width or hidden-column option asks for it. Once
    // written, it has one col entry for each column, each with a custom width.
    if (!o.auto_width && !o.column_widths && o.hidden_columns.empty()) return;
    const arrow::RecordBatch& first = in.batches.front();
    out().append("<cols>"sv);
    for (size_t i = 0; i < columns; ++i) {
      out().append(R"(<col min=")"sv);
      append_uint(out(), i + 1);
      out().append(R"(" max=")"sv);
      append_uint(out(), i + 1);
      out().append(R"(" width=")"sv);
      // The width is computed from the field name, the header text shown and the first batch's
      // column data.
      append_float(out(), column_width(first.field(i).name_view(), header_text(first, i), o, &first.column(i)));
      out().append(R"(" customWidth="1")"sv);
      if (o.hidden_columns.contains(i)) out().append(R"( hidden="1")"sv);
      out().append("/>"sv);
    }
    out().append("</cols>"sv);
  }

  // A table over all the data carries its own filter. Its range is taken as given: an end left at
  // 0 is not completed here.
  bool table_covers_data() const {
    for (const TableSpec& t : o.tables) {
      // The table must start at A1 and reach the last column. With 10 columns, an end_col of 9
      // passes because 9 + 1 >= 10.
      if (t.start_row == 1 && t.start_col == 0 && t.end_row >= rows && t.end_col + 1 >= columns) return true;
    }
    return false;
  }

  void write_auto_filter() {
    if (rows == 0 || !o.auto_filter || table_covers_data()) return;
    out().append(R"(<autoFilter ref="A1:)"sv);
    append_column_letters(out(), columns - 1);
    // The filter starts at row 1 and ends rows + 1 below it. With 3 columns and 100 data rows,
    // this gives A1:C101.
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

  void write_drawing() {
    if (o.charts.empty() && o.images.empty()) return;
    // A single drawing element, with the fixed id rIdDraw1, stands for all charts and images.
    out().append(R"(<drawing r:id="rIdDraw1"/>)"sv);
  }

  void write_table_parts() {
    if (o.tables.empty()) return;
    out().append(R"(<tableParts count=")"sv);
    append_uint(out(), o.tables.size());
    out().append(R"(">)"sv);
    // The ids run rIdTable1 through rIdTableN in the order of o.tables.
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
    // A hyperlink inside a merged range is anchored at the range's top-left cell. The merges are
    // disjoint (the pipeline refuses overlapping ones), so each cell lies in at most one.
    MiVector<OrderedRange> ranges;
    ranges.reserve(merges.size());
    for (const CellRange& m : merges) ranges.push_back(ordered(m));
    MiVector<std::pair<uint64_t, uint64_t>> cells;
    cells.reserve(o.hyperlinks.size());
    // A hyperlink row of 0 is treated as row 1, the same way the dimension treats it.
    for (const HyperlinkSpec& h : o.hyperlinks) cells.emplace_back(h.row == 0 ? 1 : h.row, h.col);
    // For each hyperlink cell, this gives the index of the merge range holding it, or NO_RANGE.
    const MiVector<size_t> holders = locate_points(ranges, cells);
    // External links are numbered rId1, rId2 and so on in hyperlink order, and only external links
    // take a number. Internal links use a location instead.
    uint64_t k = 1;
    for (size_t i = 0; i < cells.size(); ++i) {
      auto [row, col] = cells[i];
      if (holders[i] != NO_RANGE) {
        row = ranges[holders[i]].r0;
        col = ranges[holders[i]].c0;
      }
      const HyperlinkSpec& h = o.hyperlinks[i];
      out().append(R"(<hyperlink ref=")"sv);
      append_cell_ref(out(), row, col);
      if (h.internal()) {
        out().append(R"(" location=")"sv);
        // The location is the URL with its first character dropped, escaped for an attribute.
        append_attribute_escaped(out(), std::string_view(h.url).substr(1));
      } else {
        out().append(R"(" r:id="rId)"sv);
        append_uint(out(), k++);
      }
      out().append(R"("/>)"sv);
    }
    out().append("</hyperlinks>"sv);
  }
};

// The row number of the last data row (or table header row inside the data).
uint64_t last_row_of_data(const SheetOptions& o, uint64_t data_rows, uint64_t table_rows) {
  // Data starts on the row after the header row when a header row is written, and on the header
  // row itself otherwise. For example, header row 1 written, 100 data rows and 2 inserted table
  // header rows give a first row of 2 and a last row of 2 + 100 + 2 - 1 = 103.
  const uint64_t first = o.write_header_row ? header_row_number(o) + 1 : header_row_number(o);
  return first + data_rows + table_rows - 1;
}

size_t saturating_size(double v) {
  // The negated comparison also sends NaN to the maximum, along with any value at or above it.
  if (!(v < static_cast<double>(std::numeric_limits<size_t>::max()))) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

// The average size in bytes of a text column's values: all of them from the offsets' ends, or the
// valid ones among the first few thousand views (a null view's fields mean nothing).
uint64_t average_text_bytes(const arrow::Column& col) {
  // An empty column is counted as 25 bytes per value.
  if (col.length == 0) return 25;
  if (!col.views) {
    const std::string_view first = col.string_at(0);
    const std::string_view last = col.string_at(col.length - 1);
    // Without views, the values lie back to back, so the span from the first value's start to the
    // last value's end, divided by the row count, is the mean. For example, 4 values spanning 100
    // bytes give 25.
    return static_cast<uint64_t>(last.data() + last.size() - first.data()) / static_cast<uint64_t>(col.length);
  }
  uint64_t bytes = 0;
  uint64_t counted = 0;
  // Only the first 4096 rows are sampled, and null slots are skipped.
  for (int64_t i = 0; i < col.length && i < 4096; ++i) {
    if (!col.is_valid(i)) continue;
    bytes += col.view_at(i).size();
    ++counted;
  }
  // A sample in which every value is null counts as 0 bytes.
  return counted == 0 ? 0 : bytes / counted;
}

}  // namespace

// The fixed part for a sheet with no data: a single-cell dimension and an empty sheetData.
ByteBuffer write_empty_worksheet() {
  ByteBuffer out(256);
  out.append(xml::DECLARATION);
  out.append(WORKSHEET_START);
  out.append(R"(<dimension ref="A1"/><sheetData/></worksheet>)"sv);
  return out;
}

// The estimate is a base of 1570 bytes, plus 50 bytes and the name length for each column, a
// per-cell cost set by the column type, and 20 bytes for each row, with 30% added on top. For
// example, one Int64 column named id with 1000 rows gives (1570 + 52 + 33000 + 20000) × 1.3, which
// is 71008.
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
        const uint64_t a = average_text_bytes(first.column(c));
        // A text cell costs its average length plus a tenth plus 55 bytes. An average of 40 gives
        // 99.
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

Result<MiVector<ColumnZone>> column_zones(const arrow::Schema& schema) {
  MiVector<ColumnZone> zones;
  for (size_t c = 0; c < schema.fields.size(); ++c) {
    const arrow::Field& f = schema.fields[c];
    if (f.type->id != arrow::TypeId::Timestamp || !f.type->has_timezone) continue;
    auto zone = resolve_column_zone(f.name_view(), f.type->timezone);
    if (!zone) return std::move(zone).error();
    if (zone->is_utc()) continue;
    // The vector stays empty until the first zone that is not UTC, then takes one slot per column.
    // Columns without a zone keep a default ColumnZone.
    if (zones.empty()) zones.resize(schema.fields.size());
    zones[c] = *zone;
  }
  return zones;
}

// Data rows per chunk: about CHUNK_TEXT bytes of text, judged from the size estimate.
constexpr size_t CHUNK_TEXT = size_t{1} << 20;
// Chunks hold between 256 and 65536 data rows, whatever the estimate suggests.
constexpr uint64_t MIN_CHUNK_ROWS = 256;
constexpr uint64_t MAX_CHUNK_ROWS = 65536;

// Holds everything make computes, shared read-only by every render call.
struct WorksheetRenderer::State {
  // The input's batches, options and spans are not owned, so the caller's data must outlive the
  // renderer.
  const WorksheetInput in;
  MiVector<ColumnZone> zones;
  MiVector<CellRange> merges;
  TableHeaders table_headers;
  size_t columns = 0;
  uint64_t data_rows = 0;
  uint64_t extent_row = 0;
  uint64_t extent_col = 0;
  size_t estimate = 0;
  uint64_t chunk_rows = 0;
  size_t data_chunks = 0;
  // rows_in is declared before rows, so rows, which is built from it, is destroyed first.
  std::optional<SheetRowsInput> rows_in;
  std::optional<SheetRows> rows;

  explicit State(const WorksheetInput& input) : in(input) {}

  Frame frame(ByteBuffer& out) const {
    const uint64_t inserted_rows = table_headers.rows.inserted.size();
    return Frame{in, in.options, columns, data_rows, inserted_rows, extent_row, extent_col, merges, table_headers, out};
  }
};

Result<WorksheetRenderer> WorksheetRenderer::make(const WorksheetInput& in) {
  WorksheetRenderer renderer;
  renderer.state_ = std::make_unique<State>(in);
  State& st = *renderer.state_;
  // With no batches, or a first batch without columns, rows stays empty. chunks() is then 1, and
  // render writes the empty part.
  if (in.batches.empty() || in.batches.front().num_columns() == 0) {
    st.estimate = 256;
    return renderer;
  }
  const arrow::Schema& schema = in.batches.front().schema();
  auto zones = column_zones(schema);
  if (!zones) return std::move(zones).error();
  st.zones = std::move(*zones);

  const SheetOptions& o = in.options;
  for (const CellRange& m : o.merge_cells) {
    // Merges with a row of 0 at either end are dropped here, and so never reach the mergeCells or
    // hyperlink anchoring.
    if (m.start_row != 0 && m.end_row != 0) st.merges.push_back(m);
  }
  // Tables that start below the header row get a header row of their own inside the data.
  const uint64_t r0 = header_row_number(o);
  st.table_headers = table_headers(o, in.batches);
  const uint64_t inserted_rows = st.table_headers.rows.inserted.size();
  st.data_rows = arrow::total_rows(in.batches);
  st.estimate = estimate_worksheet_size(in.batches);
  // The extent of what the rows write.
  st.columns = schema.fields.size();
  st.extent_row = 0;
  // The first batch has at least one column by this point, so subtracting 1 cannot wrap.
  st.extent_col = st.columns - 1;
  for (const HeaderContentCell& h : o.header_content) {
    // Header content counts only above the header row and within the data's columns.
    if (h.row < r0 && h.col < st.columns) st.extent_row = std::max(st.extent_row, h.row);
  }
  if (o.write_header_row) st.extent_row = std::max(st.extent_row, r0);
  for (const TableHeader& t : st.table_headers.tables) {
    // A table's header names can reach past the last data column, which widens the dimension.
    if (!t.names.empty()) st.extent_col = std::max<uint64_t>(st.extent_col, t.start_col + t.names.size() - 1);
  }
  for (uint64_t row : st.table_headers.rows.below_data) st.extent_row = std::max(st.extent_row, row);
  if (st.data_rows > 0)
    st.extent_row =
        std::max({st.extent_row, last_row_of_data(o, st.data_rows, inserted_rows), st.data_rows + inserted_rows + 1});
  st.rows_in.emplace(SheetRowsInput{in.batches, o, in.styles, in.shared_strings, in.shared_columns, in.shared_indices,
                                    st.table_headers, st.zones, in.cancel});
  for (const CellKey& k : option_cells_outside_data(*st.rows_in)) {
    st.extent_row = std::max(st.extent_row, k.row);
    st.extent_col = std::max(st.extent_col, k.col);
  }
  // rows_in must be filled before rows is built from it and before the option cells are located.
  st.rows.emplace(*st.rows_in);

  if (st.data_rows == 0) {
    st.data_chunks = 0;
  } else if (!st.rows->splittable()) {
    // Data that cannot be split goes into one chunk holding every row.
    st.data_chunks = 1;
    st.chunk_rows = st.data_rows;
  } else {
    // Chunk size is judged from the estimated bytes per row. For example, an estimate of 71008
    // over 1000 rows gives 71 bytes per row, and 1048576 / 71 = 14768 rows per chunk, which makes
    // a single data chunk.
    const uint64_t per_row = std::max<uint64_t>(1, st.estimate / st.data_rows);
    st.chunk_rows = std::clamp<uint64_t>(CHUNK_TEXT / per_row, MIN_CHUNK_ROWS, MAX_CHUNK_ROWS);
    st.data_chunks = static_cast<size_t>((st.data_rows + st.chunk_rows - 1) / st.chunk_rows);
  }
  return renderer;
}

WorksheetRenderer::WorksheetRenderer() = default;
WorksheetRenderer::WorksheetRenderer(WorksheetRenderer&&) noexcept = default;
WorksheetRenderer& WorksheetRenderer::operator=(WorksheetRenderer&&) noexcept = default;
WorksheetRenderer::~WorksheetRenderer() = default;

// The count is the head chunk, the data chunks and the tail chunk. Zero data rows still give two
// chunks, and a renderer without rows gives one.
size_t WorksheetRenderer::chunks() const { return state_->rows ? state_->data_chunks + 2 : 1; }

size_t WorksheetRenderer::size_estimate() const { return state_->estimate; }

size_t WorksheetRenderer::chunk_reserve(size_t k) const {
  const State& st = *state_;
  // The head, the tail and the empty part each get 4 KiB.
  if (!st.rows || k == 0 || k + 1 == chunks()) return size_t{1} << 12;
  if (st.data_rows == 0) return size_t{1} << 12;
  // The last data chunk can be shorter than the rest. With 1000 rows in chunks of 300, chunk 4
  // holds 1000 - 900 = 100 rows.
  const uint64_t rows = std::min(st.chunk_rows, st.data_rows - (k - 1) * st.chunk_rows);
  // Half as much again: long float texts and references run past the estimate, and a buffer that
  // has to grow copies the whole chunk; pages reserved and never written cost no memory.
  const double estimate =
      static_cast<double>(st.estimate) / static_cast<double>(st.data_rows) * static_cast<double>(rows);
  return static_cast<size_t>(estimate * 1.5) + 4096;
}

Result<void> WorksheetRenderer::render(size_t k, ByteBuffer& out, CellNotes& cell_notes) const {
  const State& st = *state_;
  if (!st.rows) {
    out.append(write_empty_worksheet().view());
    return {};
  }
  const SheetOptions& o = st.in.options;
  if (k == 0) {
    Frame f = st.frame(out);
    out.append(xml::DECLARATION);
    out.append(WORKSHEET_START);
    f.write_sheet_pr();
    f.write_dimension();
    f.write_sheet_views();
    f.write_sheet_format_pr();
    f.write_cols();
    out.append("<sheetData>"sv);
    st.rows->write_rows_above(out, cell_notes);
    return {};
  }
  // Data chunk k covers rows (k-1)·chunk_rows up to the next boundary, capped at data_rows. With a
  // chunk size of 300, chunk 2 covers rows 300 through 599.
  if (k + 1 < chunks()) {
    const uint64_t begin = (k - 1) * st.chunk_rows;
    const uint64_t end = std::min(st.data_rows, begin + st.chunk_rows);
    return st.rows->write_data_rows(out, begin, end, cell_notes);
  }
  st.rows->write_rows_below(out, cell_notes);
  out.append("</sheetData>"sv);
  Frame f = st.frame(out);
  // The trailing elements follow the order the SpreadsheetML schema gives them after sheetData, so
  // they cannot be reordered.
  f.write_auto_filter();
  f.write_merge_cells();
  write_conditional_formats(out, o.conditional_formats, st.in.styles.dxfs);
  write_data_validations(out, o.data_validations);
  f.write_hyperlinks();
  f.write_drawing();
  f.write_table_parts();
  out.append("</worksheet>"sv);
  return {};
}

Result<WorksheetText> write_worksheet(const WorksheetInput& in) {
  auto renderer = WorksheetRenderer::make(in);
  if (!renderer) return std::move(renderer).error();
  WorksheetText text;
  // Reserving the estimate up front lets the chunks append without the buffer growing in most
  // cases.
  text.xml.reserve(renderer->size_estimate());
  for (size_t k = 0; k < renderer->chunks(); ++k) {
    // The first failing chunk ends the run and returns its error. The text written so far is
    // discarded.
    if (auto ok = renderer->render(k, text.xml, text.cell_notes); !ok) return std::move(ok).error();
  }
  return text;
}

}  // namespace vemra
