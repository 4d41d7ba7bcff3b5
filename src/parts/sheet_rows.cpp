#include "parts/sheet_rows.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <map>
#include <optional>

#include "base/limits.hpp"
#include "base/xml_text.hpp"
#include "model/table_spec.hpp"
#include "parts/cell_text.hpp"
#include "parts/cells.hpp"
#include "parts/table.hpp"

namespace vemra {

using namespace std::string_view_literals;

// Room reserved at a time for a run of number and shared-text cells.
constexpr size_t CELL_RUN_ROOM = 32 * CellText::MAX_SIZE;

// Per-call state shared by every range of rows; read-only while rows render.
struct RowRenderer {
  const SheetRowsInput& in;
  size_t columns = 0;
  MiVector<ColumnLettersText> letters;
  ShortText<32> spans;
  CellLookups lookups;
  bool plain = false;
  bool plain_rows = false;  // no row has a height or is hidden
  // How a column's cells are written on a sheet without styles, formulas or hyperlinks: numbers and
  // booleans, and shared texts whose indices the prepass kept, straight into the row's reserved room;
  // inline texts; shared texts looked up in the table. Otherwise the general path with its lookups.
  enum class CellPath : uint8_t { Number, SharedIndexed, PlainText, SharedText, General };
  struct ColumnPlan {
    CellPath path;
    ColumnCells cells;
  };
  // Per batch, per column.
  MiVector<MiVector<ColumnPlan>> plans;
  // Start of each batch in the concatenated data rows, and the total at the end.
  MiVector<uint64_t> batch_starts;

  explicit RowRenderer(const SheetRowsInput& input) : in(input) {
    columns = in.batches.empty() ? 0 : in.batches.front().num_columns();
    letters.reserve(columns);
    for (size_t c = 0; c < columns; ++c) letters.push_back(column_letters(c));
    set_spans(columns);

    lookups.cell_styles = &in.styles.cells;
    lookups.column_styles = &in.styles.columns;
    lookups.shared_strings = in.shared_strings;
    lookups.zones = in.zones;
    // A later entry for the same cell replaces an earlier one.
    for (const FormulaSpec& f : in.options.formulas) lookups.formulas[CellKey{f.row, f.col}] = &f;
    for (const HyperlinkSpec& h : in.options.hyperlinks) lookups.hyperlinks[CellKey{h.row, h.col}] = &h;
    plain = lookups.plain();
    plain_rows = in.options.row_heights.empty() && in.options.hidden_rows.empty();

    plans.reserve(in.batches.size());
    batch_starts.reserve(in.batches.size() + 1);
    uint64_t start = 0;
    for (size_t b = 0; b < in.batches.size(); ++b) {
      const arrow::RecordBatch& batch = in.batches[b];
      MiVector<ColumnPlan>& p = plans.emplace_back();
      p.reserve(columns);
      for (size_t c = 0; c < columns; ++c) {
        const CellKind kind = classify_column(batch.column(c));
        const bool text = kind == CellKind::Utf8 || kind == CellKind::LargeUtf8;
        const uint32_t* indices = nullptr;
        if (shared(c) && b * columns + c < in.shared_indices.size()) {
          const MiVector<uint32_t>& column_indices = in.shared_indices[b * columns + c];
          if (column_indices.size() == static_cast<size_t>(batch.num_rows)) indices = column_indices.data();
        }
        CellPath path = CellPath::General;
        if (plain && !shared(c) && is_fast_kind(kind)) path = text ? CellPath::PlainText : CellPath::Number;
        if (plain && shared(c) && text) path = indices != nullptr ? CellPath::SharedIndexed : CellPath::SharedText;
        std::optional<uint32_t> style;
        if (auto it = in.styles.columns.find(static_cast<uint32_t>(c)); it != in.styles.columns.end()) {
          style = it->second;
        }
        p.push_back(ColumnPlan{path, ColumnCells{kind, shared(c), indices, style}});
      }
      batch_starts.push_back(start);
      start += static_cast<uint64_t>(batch.num_rows);
    }
    batch_starts.push_back(start);
  }

  // " spans=\"1:{count}\"", the columns a row's cells may occupy.
  void set_spans(uint64_t count) {
    spans.size = 0;
    auto put = [&](std::string_view s) {
      std::memcpy(spans.data + spans.size, s.data(), s.size());
      spans.size = static_cast<uint8_t>(spans.size + s.size());
    };
    put(" spans=\"1:"sv);
    spans.size = static_cast<uint8_t>(spans.size + write_uint(spans.data + spans.size, count));
    put("\""sv);
  }

  bool shared(size_t c) const { return c < in.shared_columns.size() && in.shared_columns[c] != 0; }

  // "<row r=\"n\"" with spans and the optional height and hidden attributes, then ">".
  void open_row(ByteBuffer& out, uint64_t n, bool with_spans) const {
    out.append("<row r=\""sv);
    append_uint(out, n);
    out.push_back('"');
    if (with_spans) out.append(spans.view());
    if (!in.options.row_heights.empty()) {
      auto it = in.options.row_heights.find(n);
      if (it != in.options.row_heights.end()) {
        out.append(" ht=\""sv);
        append_float(out, it->second);
        out.append("\" customHeight=\"1\""sv);
      }
    }
    if (!in.options.hidden_rows.empty() && in.options.hidden_rows.contains(n)) out.append(" hidden=\"1\""sv);
    out.push_back('>');
  }

  // An inline-string cell of the header content, the header row or a table header row.
  void text_cell(ByteBuffer& out, uint64_t row, uint64_t col, std::optional<uint32_t> style, std::string_view text,
                 CellNotes& cell_notes) const {
    const CellRefText ref = cell_ref(row, col);
    if (text.size() > MAX_CELL_TEXT_UNITS && cell_text_too_long(text)) cell_notes.cut_text.note(ref.view());
    out.append("<c r=\""sv);
    out.append(ref.view());
    out.push_back('"');
    if (style) {
      out.append(" s=\""sv);
      append_u32(out, *style);
      out.push_back('"');
    }
    out.append(" t=\"inlineStr\">"sv);
    append_inline_text(out, text);
    out.append("</c>"sv);
  }

  std::optional<uint32_t> cell_style(uint64_t row, uint64_t col) const {
    if (in.styles.cells.empty()) return std::nullopt;
    auto it = in.styles.cells.find(CellKey{row, col});
    if (it == in.styles.cells.end()) return std::nullopt;
    return it->second;
  }

  std::string_view column_name(size_t c) const { return in.batches.front().field(c).name_view(); }

  // The table headers by row, each row's in column order.
  boost::unordered_flat_map<uint64_t, MiVector<const TableHeader*>> table_headers_by_row;

  void index_table_headers() {
    for (const TableHeader& t : in.table_headers.tables) table_headers_by_row[t.row].push_back(&t);
    for (auto& [row, tables] : table_headers_by_row) {
      std::sort(tables.begin(), tables.end(),
                [](const TableHeader* a, const TableHeader* b) { return a->start_col < b->start_col; });
    }
  }

  // The header text of column c in row n: a table's column name where a table's header lies,
  // otherwise the field's name.
  std::string_view header_text(uint64_t n, size_t c) const {
    if (const MiString* name = in.table_headers.name_at(n, c)) return {name->data(), name->size()};
    return column_name(c);
  }

  // The row of tables' header cells that starts at row n, inserted into the data or below it.
  void table_header_row(ByteBuffer& out, uint64_t n, CellNotes& cell_notes) const {
    open_row(out, n, false);
    header_cells_from(out, n, 0, cell_notes);
    out.append("</row>"sv);
  }

  // Row n's cells from column `from` on: the names of the tables whose header lies there and the
  // row's option cells, in column order. A name takes the place of an option cell in its column
  // (the cell keeps its style); on the sheet's header row (`header_style` given) the names take the
  // header cells' style.
  void header_cells_from(ByteBuffer& out, uint64_t n, uint64_t from, CellNotes& cell_notes,
                         const std::optional<uint32_t>* header_style = nullptr) const {
    if (auto it = table_headers_by_row.find(n); it != table_headers_by_row.end()) {
      for (const TableHeader* t : it->second) {
        for (size_t k = 0; k < t->names.size(); ++k) {
          const uint64_t c = t->start_col + k;
          if (c < from) continue;
          extra_cells(out, n, from, c, cell_notes);
          text_cell(out, n, c, header_style ? *header_style : cell_style(n, c), t->names[k], cell_notes);
          from = c + 1;
        }
      }
    }
    extra_cells(out, n, from, UINT64_MAX, cell_notes);
  }

  // Option cells outside the data (see option_cells_outside_data), and where each row's cells begin.
  OptionCells extras;
  boost::unordered_flat_map<uint64_t, size_t> extras_by_row;

  // Also widens the spans of the rows to the option cells and table header cells right of the data.
  void index_extras() {
    uint64_t last = columns;
    for (size_t k = 0; k < extras.size(); ++k) {
      extras_by_row.try_emplace(extras[k].row, k);
      last = std::max(last, extras[k].col + 1);
    }
    for (const TableHeader& t : in.table_headers.tables) last = std::max<uint64_t>(last, t.start_col + t.names.size());
    if (last != columns) set_spans(last);
  }

  // The option cells of row n whose column is at least `from` (and below `to`), in column order.
  void extra_cells(ByteBuffer& out, uint64_t n, uint64_t from, CellNotes& cell_notes) const {
    extra_cells(out, n, from, UINT64_MAX, cell_notes);
  }
  void extra_cells(ByteBuffer& out, uint64_t n, uint64_t from, uint64_t to, CellNotes& cell_notes) const {
    if (extras_by_row.empty()) return;
    auto it = extras_by_row.find(n);
    if (it == extras_by_row.end()) return;
    for (size_t k = it->second; k < extras.size() && extras[k].row == n && extras[k].col < to; ++k) {
      if (extras[k].col < from) continue;
      const CellRefText ref = cell_ref(n, extras[k].col);
      write_option_cell(out, ref.view(), n, extras[k].col, lookups, cell_notes);
    }
  }

  // One data row: data row `index` of batch `b` becomes sheet row `n`.
  Result<void> data_row(ByteBuffer& out, size_t b, int64_t index, uint64_t n, CellNotes& cell_notes) const {
    const arrow::RecordBatch& batch = in.batches[b];
    const ColumnPlan* plan = plans[b].data();
    char digits[UINT64_TEXT_MAX];
    const size_t ndigits = write_uint(digits, n);
    // The row's start, number and indexed shared-text cells, and the row's end go to a stretch of
    // reserved room, committed when another kind of cell comes or the row ends.
    char* start = out.ensure(CELL_RUN_ROOM);
    char* at = start;
    char* limit = start + CELL_RUN_ROOM;
    if (plain_rows) {
      // "<row r=\"n\"", the spans and ">", the number and the spans copied as whole blocks.
      std::memcpy(at, "<row r=\"", 8);
      std::memcpy(at + 8, digits, UINT64_TEXT_MAX);
      at += 8 + ndigits;
      *at++ = '"';
      std::memcpy(at, spans.data, sizeof spans.data);
      at += spans.size;
      *at++ = '>';
    } else {
      open_row(out, n, true);
      at = start = out.ensure(CELL_RUN_ROOM);
      limit = start + CELL_RUN_ROOM;
    }
    for (size_t c = 0; c < columns; ++c) {
      const CellRefParts r{letters[c], digits, ndigits};
      const CellPath path = plan[c].path;
      if (path == CellPath::Number || path == CellPath::SharedIndexed) {
        if (static_cast<size_t>(limit - at) < CellText::MAX_SIZE) {
          out.commit(static_cast<size_t>(at - start));
          at = start = out.ensure(CELL_RUN_ROOM);
          limit = start + CELL_RUN_ROOM;
        }
        if (path == CellPath::Number) {
          at = write_number_cell_at(at, r, plan[c].cells.kind, batch.column(c), index, cell_notes);
        } else {
          at = write_shared_cell_at(at, r, batch.column(c), index, plan[c].cells.shared_indices, cell_notes);
        }
        continue;
      }
      out.commit(static_cast<size_t>(at - start));
      switch (path) {
        case CellPath::Number:
        case CellPath::SharedIndexed:
          break;
        case CellPath::PlainText:
          write_text_cell_plain(out, r, batch.column(c), index, cell_notes);
          break;
        case CellPath::SharedText:
          write_shared_cell_plain(out, r, batch.column(c), index, *lookups.shared_strings, plan[c].cells.shared_indices,
                                  cell_notes);
          break;
        case CellPath::General: {
          auto done = write_cell(out, r, n, c, plan[c].cells, batch.column(c), index, lookups, cell_notes);
          if (!done) return done;
          break;
        }
      }
      at = start = out.ensure(CELL_RUN_ROOM);
      limit = start + CELL_RUN_ROOM;
    }
    if (extras_by_row.empty()) {
      if (static_cast<size_t>(limit - at) < "</row>"sv.size()) {
        out.commit(static_cast<size_t>(at - start));
        at = start = out.ensure("</row>"sv.size());
      }
      std::memcpy(at, "</row>", 6);
      out.commit(static_cast<size_t>(at + 6 - start));
      return {};
    }
    out.commit(static_cast<size_t>(at - start));
    extra_cells(out, n, columns, cell_notes);
    out.append("</row>"sv);
    return {};
  }

  // Data rows [begin, end) of the concatenated batches, the first numbered `first_number`.
  Result<void> data_rows(ByteBuffer& out, uint64_t first_number, uint64_t begin, uint64_t end,
                         CellNotes& cell_notes) const {
    if (begin >= end) return {};
    size_t b =
        static_cast<size_t>(std::upper_bound(batch_starts.begin(), batch_starts.end(), begin) - batch_starts.begin()) -
        1;
    uint64_t n = first_number;
    for (uint64_t row = begin; row < end;) {
      while (row >= batch_starts[b + 1]) ++b;
      int64_t index = static_cast<int64_t>(row - batch_starts[b]);
      uint64_t batch_end = std::min(end, batch_starts[b + 1]);
      for (; row < batch_end; ++row, ++index, ++n) {
        if ((row - begin) % CANCEL_CHECK_ROWS == 0 && stop_requested(in.cancel)) return WriterError::interrupted();
        auto done = data_row(out, b, index, n, cell_notes);
        if (!done) return done;
      }
    }
    return {};
  }

  // Rows that hold option cells only, numbered from `begin` up to and without `end`.
  void extra_rows(ByteBuffer& out, uint64_t begin, uint64_t end, CellNotes& cell_notes) const {
    for (size_t k = 0; k < extras.size();) {
      const uint64_t n = extras[k].row;
      size_t next = k;
      while (next < extras.size() && extras[next].row == n) ++next;
      if (n >= begin && n < end) {
        open_row(out, n, false);
        extra_cells(out, n, 0, cell_notes);
        out.append("</row>"sv);
      }
      k = next;
    }
  }
};

// The number of the first data row.
static uint64_t first_data_row(const SheetOptions& o) {
  const uint64_t r0 = header_row_number(o);
  return o.write_header_row ? r0 + 1 : r0;
}

TableHeaderRows table_header_rows(const SheetOptions& o, uint64_t data_rows) {
  const uint64_t r0 = header_row_number(o);
  MiVector<uint64_t> starts;
  for (const TableSpec& t : o.tables) {
    if (t.start_row > r0) starts.push_back(t.start_row);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // With k header rows inserted before it, the last data row is row first + data_rows - 1 + k.
  const uint64_t first = first_data_row(o);
  TableHeaderRows rows;
  for (uint64_t row : starts) {
    if (rows.below_data.empty() && row < first + data_rows + rows.inserted.size()) {
      rows.inserted.push_back(row);
    } else {
      rows.below_data.push_back(row);
    }
  }
  return rows;
}

const MiString* TableHeaders::name_at(uint64_t row, uint64_t col) const {
  for (const TableHeader& t : tables) {
    if (t.row == row && col >= t.start_col && col - t.start_col < t.names.size()) return &t.names[col - t.start_col];
  }
  return nullptr;
}

TableHeaders table_headers(const SheetOptions& o, const arrow::BatchList& batches) {
  TableHeaders headers;
  headers.rows = table_header_rows(o, arrow::total_rows(batches));
  if (o.tables.empty() || batches.empty()) return headers;
  const auto& fields = batches.front().schema().fields;
  for (const TableSpec& given : o.tables) {
    if (!table_names_its_columns(o, given)) continue;
    const TableSpec t = complete_range(given, arrow::total_rows(batches), fields.size());
    headers.tables.push_back(TableHeader{given.start_row, t.start_col, table_column_names(t, fields)});
  }
  return headers;
}

OptionCells option_cells_outside_data(const SheetRowsInput& in) {
  OptionCells cells;
  const SheetOptions& o = in.options;
  if (o.formulas.empty() && o.hyperlinks.empty() && in.styles.cells.empty()) return cells;
  const size_t columns = in.batches.empty() ? 0 : in.batches.front().num_columns();
  const uint64_t r0 = header_row_number(o);
  const uint64_t first = first_data_row(o);
  const uint64_t data_end = first + arrow::total_rows(in.batches) + in.table_headers.rows.inserted.size();  // one past
  boost::unordered_flat_set<CellKey, CellKeyHash> header_cells;
  for (const HeaderContentCell& cell : o.header_content) {
    if (cell.row < r0 && cell.col < columns) header_cells.insert(CellKey{cell.row, cell.col});
  }
  // A table's header row inserted into the data holds no data: option cells on it, in any column,
  // are written among the table's names.
  const auto& inserted = in.table_headers.rows.inserted;
  auto outside = [&](uint64_t row, uint64_t col) {
    if (row == 0 || row > MAX_SHEET_ROWS || col >= MAX_SHEET_COLUMNS) return false;  // names no cell
    if (std::binary_search(inserted.begin(), inserted.end(), row)) return true;
    if (row >= first && row < data_end) return col >= columns;
    if (row == r0 && o.write_header_row) return col >= columns;
    if (row < r0) return !header_cells.contains(CellKey{row, col});
    return true;
  };
  boost::unordered_flat_set<CellKey, CellKeyHash> seen;
  auto add = [&](uint64_t row, uint64_t col) {
    if (outside(row, col) && seen.insert(CellKey{row, col}).second) cells.push_back(CellKey{row, col});
  };
  for (const FormulaSpec& f : o.formulas) add(f.row, f.col);
  for (const HyperlinkSpec& h : o.hyperlinks) add(h.row, h.col);
  for (const auto& [key, style] : in.styles.cells) add(key.row, key.col);
  std::sort(cells.begin(), cells.end(),
            [](const CellKey& a, const CellKey& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  return cells;
}

SheetRows::SheetRows(const SheetRowsInput& input) : rows_(std::make_unique<RowRenderer>(input)) {
  rows_->extras = option_cells_outside_data(input);
  rows_->index_extras();
  rows_->index_table_headers();
}

SheetRows::~SheetRows() = default;

void SheetRows::write_rows_above(ByteBuffer& out, CellNotes& cell_notes) const {
  const RowRenderer& r = *rows_;
  const SheetOptions& o = r.in.options;
  const uint64_t r0 = header_row_number(o);

  // Header content above the header row, grouped by row in ascending order, with the rows that
  // hold option cells only.
  std::map<uint64_t, MiVector<const HeaderContentCell*>> by_row;
  for (const HeaderContentCell& cell : o.header_content) {
    // Only cells above the header row, in the sheet's columns, are written.
    if (cell.row < r0 && cell.col < r.columns) by_row[cell.row].push_back(&cell);
  }
  uint64_t next = 0;  // rows below this one are written
  for (const auto& [row, cells] : by_row) {
    r.extra_rows(out, next, row, cell_notes);
    r.open_row(out, row, false);
    if (r.extras_by_row.contains(row)) {
      // Option cells go between the header content cells, in column order.
      MiVector<const HeaderContentCell*> sorted(cells.begin(), cells.end());
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const HeaderContentCell* a, const HeaderContentCell* b) { return a->col < b->col; });
      uint64_t from = 0;
      for (const HeaderContentCell* cell : sorted) {
        for (auto it = r.extras_by_row.find(row)->second; it < r.extras.size() && r.extras[it].row == row; ++it) {
          const uint64_t c = r.extras[it].col;
          if (c < from || c >= cell->col) continue;
          const CellRefText ref = cell_ref(row, c);
          write_option_cell(out, ref.view(), row, c, r.lookups, cell_notes);
        }
        r.text_cell(out, row, cell->col, r.cell_style(row, cell->col), cell->text, cell_notes);
        from = cell->col + 1;
      }
      r.extra_cells(out, row, from, cell_notes);
    } else {
      for (const HeaderContentCell* cell : cells)
        r.text_cell(out, row, cell->col, r.cell_style(row, cell->col), cell->text, cell_notes);
    }
    out.append("</row>"sv);
    next = row + 1;
  }
  r.extra_rows(out, next, r0, cell_notes);

  if (o.write_header_row) {
    r.open_row(out, r0, true);
    std::optional<uint32_t> style;
    if (o.styled_headers) style = HEADER_CELL_FORMAT_ID;
    for (size_t c = 0; c < r.columns; ++c) r.text_cell(out, r0, c, style, r.header_text(r0, c), cell_notes);
    r.header_cells_from(out, r0, r.columns, cell_notes, &style);
    out.append("</row>"sv);
  }
}

uint64_t SheetRows::data_rows() const { return rows_->batch_starts.back(); }

bool SheetRows::splittable() const { return rows_->in.table_headers.rows.inserted.empty(); }

Result<void> SheetRows::write_data_rows(ByteBuffer& out, uint64_t begin, uint64_t end, CellNotes& cell_notes) const {
  const RowRenderer& r = *rows_;
  const SheetRowsInput& in = r.in;
  const uint64_t first = first_data_row(in.options);
  if (splittable()) return r.data_rows(out, first + begin, begin, end, cell_notes);

  // A data row goes below the header rows that tables insert where it would have gone.
  const auto& inserted = in.table_headers.rows.inserted;
  size_t next_inserted = 0;
  uint64_t n = first;
  for (size_t b = 0; b < in.batches.size(); ++b) {
    for (int64_t i = 0; i < in.batches[b].num_rows; ++i) {
      if (i % static_cast<int64_t>(CANCEL_CHECK_ROWS) == 0 && stop_requested(in.cancel)) {
        return WriterError::interrupted();
      }
      for (; next_inserted < inserted.size() && inserted[next_inserted] == n; ++next_inserted, ++n) {
        r.table_header_row(out, n, cell_notes);
      }
      auto done = r.data_row(out, b, i, n, cell_notes);
      if (!done) return done;
      ++n;
    }
  }
  return {};
}

void SheetRows::write_rows_below(ByteBuffer& out, CellNotes& cell_notes) const {
  const RowRenderer& r = *rows_;
  const uint64_t data_end = first_data_row(r.in.options) + data_rows() + r.in.table_headers.rows.inserted.size();
  uint64_t from = data_end;
  for (uint64_t n : r.in.table_headers.rows.below_data) {
    r.extra_rows(out, from, n, cell_notes);
    r.table_header_row(out, n, cell_notes);
    from = n + 1;
  }
  r.extra_rows(out, from, UINT64_MAX, cell_notes);
}

}  // namespace vemra
