/*
 * Writes a whole worksheet part from a LegacySheet and records in CellNotes the cells whose data
 * it changed. write_legacy_worksheet sizes its buffer by sampling values, then writes the
 * dimension, a header row of column names and one row per data index, with cells in column order.
 * The drawing reference is added only when there are charts. Texts cut to the cell limit and
 * infinite numbers left empty are noted. Dates that no serial can show are written as text
 * instead.
 */
#include "parts/legacy_worksheet.hpp"

#include <algorithm>
#include <span>

#include "base/xml_text.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

constexpr std::string_view WORKSHEET_START =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

constexpr size_t SAMPLE_VALUES = 100;
constexpr size_t MIN_BYTES_PER_VALUE = 25;
constexpr size_t EMPTY_SHEET_BYTES_PER_VALUE = 30;
constexpr size_t FIXED_BYTES = 1000;

// Gives a rough byte count per cell kind, used only to size the buffer; Text adds its own byte
// length to a 40-byte allowance for markup. The return after the switch covers a kind value
// outside the enumerators.
size_t estimated_bytes(const LegacyValue& v) {
  switch (v.kind) {
    case LegacyKind::Empty:
    case LegacyKind::Infinite:
      return 15;
    case LegacyKind::Text:
      return 40 + v.text_size;
    case LegacyKind::Number:
      return 25;
    case LegacyKind::Boolean:
      return 20;
    case LegacyKind::DateTime:
    case LegacyKind::Date:
    case LegacyKind::Time:
      return 30;
  }
  return 25;
}

// Row number digits, computed once per row and shared by its cells.
struct RowText {
  char data[UINT64_TEXT_MAX];
  size_t size;
  // write_uint fills data and returns the digit count, which size keeps.
  explicit RowText(uint64_t row) : size(write_uint(data, row)) {}
  std::string_view view() const { return {data, size}; }
};

// From A1 to the last data cell, or to the last header cell when there is no data row.
void write_dimension(ByteBuffer& out, const LegacySheet& sheet) {
  const size_t rows = sheet.row_count();
  out.append(std::string_view(R"(<dimension ref="A1)"));
  // Rows span 1 through rows + 1 because of the header row, and columns span 0 through n - 1. Two
  // columns and three data rows give A1:B4; one column with no data gives just A1.
  if (rows > 0 || sheet.columns.size() > 1) {
    out.push_back(':');
    append_cell_ref(out, rows + 1, sheet.columns.size() - 1);
  }
  out.append(std::string_view(R"("/>)"));
}

void write_cell_start(ByteBuffer& out, std::string_view letters, const RowText& row) {
  out.append(std::string_view(R"(<c r=")"));
  out.append(letters);
  out.append(row.view());
  out.push_back('"');
}

void note_cell(NotedCells& cells, std::string_view letters, const RowText& row) {
  // Builds a reference such as "B7" in a stack buffer from the column letters and the row digits,
  // then passes note a view of that buffer.
  char ref[4 + UINT64_TEXT_MAX];
  std::memcpy(ref, letters.data(), letters.size());
  std::memcpy(ref + letters.size(), row.data, row.size);
  cells.note(std::string_view(ref, letters.size() + row.size));
}

// Notes a text that append_inline_text cuts to the cell limit.
void note_cut(CellNotes& cell_notes, std::string_view text, std::string_view letters, const RowText& row) {
  // UTF-8 uses at least one byte per UTF-16 unit, so a text no longer in bytes than the limit
  // cannot be cut and skips the exact count.
  if (text.size() <= MAX_CELL_TEXT_UNITS || !cell_text_too_long(text)) return;
  note_cell(cell_notes.cut_text, letters, row);
}

void write_header_row(ByteBuffer& out, const LegacySheet& sheet, std::span<const ColumnLettersText> letters,
                      CellNotes& cell_notes) {
  const RowText row(1);
  out.append(std::string_view(R"(<row r="1">)"));
  for (size_t c = 0; c < sheet.columns.size(); ++c) {
    note_cut(cell_notes, sheet.columns[c].name, letters[c], row);
    write_cell_start(out, letters[c], row);
    out.append(std::string_view(R"( t="inlineStr">)"));
    append_inline_text(out, sheet.columns[c].name);
    out.append(std::string_view("</c>"));
  }
  out.append(std::string_view("</row>"));
}

// The last day a serial can show.
constexpr std::chrono::year_month_day LAST_SERIAL_DATE{std::chrono::year(9999), std::chrono::December,
                                                       std::chrono::day(31)};

void write_cell(ByteBuffer& out, const LegacyColumn& column, const LegacyValue& v, std::string_view letters,
                const RowText& row, CellNotes& cell_notes) {
  write_cell_start(out, letters, row);
  switch (v.kind) {
    case LegacyKind::Empty:
      // An empty value still writes a cell, e.g. <c r="C5"/>, keeping one element per value.
      out.append(std::string_view("/>"));
      return;
    case LegacyKind::Infinite:
      out.append(std::string_view("/>"));
      note_cell(cell_notes.infinite, letters, row);
      return;
    case LegacyKind::Text:
      note_cut(cell_notes, column.text_of(v), letters, row);
      out.append(std::string_view(R"( t="inlineStr">)"));
      append_inline_text(out, column.text_of(v));
      out.append(std::string_view("</c>"));
      return;
    case LegacyKind::Number:
      out.append(std::string_view("><v>"));
      append_cell_number(out, v.number);
      out.append(std::string_view("</v></c>"));
      return;
    case LegacyKind::Boolean:
      out.append(v.boolean ? std::string_view(R"( t="b"><v>1</v></c>)") : std::string_view(R"( t="b"><v>0</v></c>)"));
      return;
    case LegacyKind::DateTime: {
      const double serial = excel_serial_ms(std::chrono::sys_days(v.date), v.seconds, v.milliseconds);
      if (serial >= 1.0 && v.date <= LAST_SERIAL_DATE) {
        // Cell format 1 of the default style table is the date-time number format.
        out.append(std::string_view(R"( s="1"><v>)"));
        append_float(out, serial);
        out.append(std::string_view("</v></c>"));
      } else {
        // Serials below 1 name no real day in the 1900 date system, and none names a day after
        // 9999-12-31: keep the moment as text.
        out.append(std::string_view(R"( t="inlineStr"><is><t>)"));
        append_escaped(out, iso_datetime_text(v.date, v.seconds, v.milliseconds).view());
        out.append(std::string_view("</t></is></c>"));
      }
      return;
    }
    case LegacyKind::Date: {
      const double serial = excel_serial(v.date, 0);
      // A serial from 1 on is written as a number; a smaller one becomes ISO text.
      if (serial >= 1.0) {
        // Cell format 10 of the default style table is the date number format.
        out.append(std::string_view(R"( s="10"><v>)"));
        append_float(out, serial);
        out.append(std::string_view("</v></c>"));
      } else {
        out.append(std::string_view(R"( t="inlineStr"><is><t>)"));
        append_escaped(out, iso_datetime_text(v.date, 0).view());
        out.append(std::string_view("</t></is></c>"));
      }
      return;
    }
    case LegacyKind::Time: {
      out.append(std::string_view(R"( s=")"));
      append_uint(out, LEGACY_TIME_CELL_FORMAT_ID);
      out.append(std::string_view(R"("><v>)"));
      // The value is time_fraction of the seconds since midnight, shown through the time cell
      // format that the workbook interns when it has time values.
      append_float(out, time_fraction(v.seconds));
      out.append(std::string_view("</v></c>"));
      return;
    }
  }
}

void write_sheet_data(ByteBuffer& out, const LegacySheet& sheet, CellNotes& cell_notes) {
  MiVector<ColumnLettersText> letters;
  letters.reserve(sheet.columns.size());
  for (size_t c = 0; c < sheet.columns.size(); ++c) letters.push_back(column_letters(c));

  out.append(std::string_view("<sheetData>"));
  write_header_row(out, sheet, letters, cell_notes);
  const size_t rows = sheet.row_count();
  for (size_t k = 0; k < rows; ++k) {
    // Data row k goes in sheet row k + 2, since row 1 holds the header.
    const RowText row(k + 2);
    out.append(std::string_view(R"(<row r=")"));
    out.append(row.view());
    out.append(std::string_view(R"(">)"));
    for (size_t c = 0; c < sheet.columns.size(); ++c) {
      const LegacyColumn& column = sheet.columns[c];
      // Columns are checked to be equally long before any writing; a short one reads as empty.
      const LegacyValue v = k < column.values.size() ? column.values[k] : LegacyValue::empty();
      write_cell(out, column, v, letters[c], row, cell_notes);
    }
    out.append(std::string_view("</row>"));
  }
  out.append(std::string_view("</sheetData>"));
}

}  // namespace

size_t legacy_worksheet_capacity(const LegacySheet& sheet) {
  const size_t rows = sheet.row_count();
  const size_t columns = sheet.columns.size();
  // Samples only the first min(rows, 100) values of each column; a column shorter than that adds
  // only what it has.
  const size_t sample = std::min(rows, SAMPLE_VALUES);
  size_t bytes = 0;
  size_t count = 0;
  for (const LegacyColumn& column : sheet.columns) {
    const size_t n = std::min(sample, column.values.size());
    for (size_t k = 0; k < n; ++k) bytes += estimated_bytes(column.values[k]);
    count += n;
  }
  // With no sampled value, the estimate is 30 bytes per header cell plus 1000.
  if (count == 0) return EMPTY_SHEET_BYTES_PER_VALUE * columns + FIXED_BYTES;
  const size_t per_value = std::max(bytes / count, MIN_BYTES_PER_VALUE);
  // The average is floored at 25 and multiplied over every column and the data rows plus the
  // header. Two columns of ten numbers give 25 * 2 * 11 + 1000 = 1550.
  return per_value * columns * (rows + 1) + FIXED_BYTES;
}

LegacyWorksheetText write_legacy_worksheet(const LegacySheet& sheet, size_t chart_count) {
  LegacyWorksheetText text{ByteBuffer(legacy_worksheet_capacity(sheet)), {}};
  ByteBuffer& out = text.xml;
  out.append(xml::DECLARATION);
  out.append(WORKSHEET_START);
  // A sheet with no columns gets a bare A1 dimension and an empty sheetData, with no drawing
  // reference even when there are charts.
  if (sheet.columns.empty()) {
    out.append(std::string_view(R"(<dimension ref="A1"/><sheetData/></worksheet>)"));
    return text;
  }
  write_dimension(out, sheet);
  write_sheet_data(out, sheet, text.cell_notes);
  // The drawing element comes after sheetData because the worksheet schema fixes the order of its
  // children.
  if (chart_count != 0) out.append(std::string_view(R"(<drawing r:id="rIdDraw1"/>)"));
  out.append(std::string_view("</worksheet>"));
  return text;
}

}  // namespace vemra
