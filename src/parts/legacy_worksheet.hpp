// The worksheet of the dict-based interface: values typed one by one in advance, every text written
// inline, the column names always in row 1 and one cell element per value, empty ones included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/buffer.hpp"
#include "base/memory.hpp"
#include "base/xml_text.hpp"

namespace vemra {

// Infinite: an infinite number, which a cell cannot hold; written as an empty cell and reported.
enum class LegacyKind : uint8_t { Empty, Text, Number, Boolean, DateTime, Date, Time, Infinite };

// The cell format of time cells: interned right after the built-in formats, only in workbooks that
// have time values, so that the style table of the others does not change.
inline constexpr uint32_t LEGACY_TIME_CELL_FORMAT_ID = 11;
inline constexpr uint32_t LEGACY_TIME_NUM_FMT_ID = 170;  // hh:mm:ss

// One cell. Text lives in its column's text pool, so a column of strings makes one allocation
// rather than one per value.
struct LegacyValue {
  LegacyKind kind = LegacyKind::Empty;
  bool boolean = false;
  uint16_t milliseconds = 0;           // DateTime: milliseconds of the second
  uint32_t seconds = 0;                // DateTime, Time: whole seconds since midnight
  std::chrono::year_month_day date{};  // DateTime, Date
  uint64_t text_size = 0;              // Text: length in the column's pool
  union {
    double number = 0;     // Number: always finite
    uint64_t text_offset;  // Text: start in the column's pool
  };

  static LegacyValue empty() { return {}; }
  static LegacyValue infinite() {
    LegacyValue x;
    x.kind = LegacyKind::Infinite;
    return x;
  }
  static LegacyValue of_number(double v) {
    LegacyValue x;
    x.kind = LegacyKind::Number;
    x.number = v;
    return x;
  }
  static LegacyValue of_boolean(bool v) {
    LegacyValue x;
    x.kind = LegacyKind::Boolean;
    x.boolean = v;
    return x;
  }
  static LegacyValue of_date_time(std::chrono::year_month_day d, uint32_t seconds_of_day, uint16_t ms = 0) {
    LegacyValue x;
    x.kind = LegacyKind::DateTime;
    x.date = d;
    x.seconds = seconds_of_day;
    x.milliseconds = ms;
    return x;
  }
  static LegacyValue of_date(std::chrono::year_month_day d) {
    LegacyValue x;
    x.kind = LegacyKind::Date;
    x.date = d;
    return x;
  }
  static LegacyValue of_time(uint32_t seconds_of_day) {
    LegacyValue x;
    x.kind = LegacyKind::Time;
    x.seconds = seconds_of_day;
    return x;
  }
};

struct LegacyColumn {
  MiString name;
  MiVector<LegacyValue> values;
  MiString text;          // the UTF-8 of every Text value, back to back
  bool has_time = false;  // a Time value is present: the workbook needs the time cell format

  void push_text(std::string_view s) {
    LegacyValue x;
    x.kind = LegacyKind::Text;
    x.text_offset = text.size();
    x.text_size = s.size();
    text.append(s.data(), s.size());
    values.push_back(x);
  }
  std::string_view text_of(const LegacyValue& v) const { return {text.data() + v.text_offset, v.text_size}; }
};

// Columns in the order of the dict they came from; the value at list index k is in row k + 2.
struct LegacySheet {
  MiString name;
  MiVector<LegacyColumn> columns;

  // The first column's length decides the number of data rows.
  size_t row_count() const { return columns.empty() ? 0 : columns.front().values.size(); }
  bool has_time() const {
    for (const LegacyColumn& c : columns) {
      if (c.has_time) return true;
    }
    return false;
  }
};

// Initial capacity of the worksheet buffer, estimated from up to 100 values per column.
size_t legacy_worksheet_capacity(const LegacySheet& sheet);

// The whole worksheet part, without any line break, and what its cells changed in the data. Every
// column must hold row_count() values. With a chart count above 0 the sheet refers to its drawing
// as rIdDraw1.
struct LegacyWorksheetText {
  ByteBuffer xml;
  CellNotes cell_notes;
};
LegacyWorksheetText write_legacy_worksheet(const LegacySheet& sheet, size_t chart_count);

}  // namespace vemra
