// Text routines every part writer shares: XML escaping, inline strings, A1 references, decimal
// integers, float text, number-cell text and spreadsheet serials. All pure and thread-safe; digits
// and references are built in small fixed buffers on the caller's stack.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/buffer.hpp"
#include "base/memory.hpp"

namespace vemra {

// A short text held by value, for results that must not allocate.
template <size_t N>
struct ShortText {
  char data[N];
  uint8_t size = 0;

  std::string_view view() const { return {data, size}; }
  operator std::string_view() const { return view(); }
  bool empty() const { return size == 0; }
};

// Rows are sheet row numbers (1 is the first row), columns zero-based indexes; the corners may be
// given in either order.
struct CellRange {
  uint64_t start_row = 0;
  uint64_t start_col = 0;
  uint64_t end_row = 0;
  uint64_t end_col = 0;
};

// ---------------------------------------------------------------------------------------------
// Escaping

// Escapes the five XML specials, drops control bytes other than tab, line feed and carriage return,
// and replaces every ill-formed UTF-8 subpart, encoded surrogate, U+FFFE and U+FFFF by U+FFFD, so
// the output is always text an XML parser accepts. Text needing none of this is appended as one block.
void append_escaped(ByteBuffer& out, std::string_view text);

// True when the first or last byte is tab, line feed, form feed, carriage return or space.
inline bool needs_space_preserve(std::string_view text) {
  if (text.empty()) return false;
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  auto dropped = [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
  const auto front = static_cast<unsigned char>(text.front());
  const auto back = static_cast<unsigned char>(text.back());
  if (ws(front) || ws(back)) return true;
  if (!dropped(front) && !dropped(back)) return false;
  // Control bytes that escaping drops must not hide whitespace at either end ("\x01 x").
  size_t b = 0;
  size_t e = text.size();
  while (b < e && dropped(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && dropped(static_cast<unsigned char>(text[e - 1]))) --e;
  return b < e && (ws(static_cast<unsigned char>(text[b])) || ws(static_cast<unsigned char>(text[e - 1])));
}

// Escaping for the text of a cell (inline or shared string): as append_escaped, and in addition a
// carriage return becomes "&#13;" (a parser would turn a literal one into a line feed) and a literal
// "_xHHHH_" gets its underscore escaped as "_x005F_" (readers decode "_xHHHH_" as the character
// U+HHHH). Text needing none of this is appended as one block.
void append_cell_text_escaped(ByteBuffer& out, std::string_view text);

// The same two for a text inside an attribute value: tab, line feed and carriage return become
// "&#9;", "&#10;" and "&#13;" (a parser reads a literal one there as a space).
void append_attribute_escaped(ByteBuffer& out, std::string_view text);
void append_cell_text_attribute_escaped(ByteBuffer& out, std::string_view text);

// Excel holds at most 32767 UTF-16 code units in a cell.
inline constexpr size_t MAX_CELL_TEXT_UNITS = 32767;

// The longest prefix of `text` within MAX_CELL_TEXT_UNITS UTF-16 code units that ends on a character
// boundary; the text itself when it fits. Bytes that are not UTF-8 count as one unit each.
std::string_view cell_text_prefix(std::string_view text);

// True when cell_text_prefix cuts the text. Only texts of more than MAX_CELL_TEXT_UNITS bytes are
// looked at closely.
inline bool cell_text_too_long(std::string_view text) {
  return text.size() > MAX_CELL_TEXT_UNITS && cell_text_prefix(text).size() != text.size();
}

// "<is><t>" (with xml:space="preserve" when needed), the text cut to the cell limit and escaped with
// append_cell_text_escaped, "</t></is>".
void append_inline_text(ByteBuffer& out, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Integer text, from the least significant end two digits at a time

namespace detail {
inline constexpr char DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of v so that they end just before `end`; returns where they start. 32-bit
// values take 32-bit divisions.
template <class U>
inline char* digits_backward(char* end, U v) {
  while (v >= 100) {
    U pair = v % 100;
    v /= 100;
    end -= 2;
    std::memcpy(end, DIGIT_PAIRS + 2 * pair, 2);
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, DIGIT_PAIRS + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// Exactly eight digits of v < 10^8, from dst on: two independent halves in 32-bit arithmetic.
inline void write_8_digits(char* dst, uint32_t v) {
  const uint32_t hi = v / 10000;
  const uint32_t lo = v - hi * 10000;
  std::memcpy(dst, DIGIT_PAIRS + 2 * (hi / 100), 2);
  std::memcpy(dst + 2, DIGIT_PAIRS + 2 * (hi % 100), 2);
  std::memcpy(dst + 4, DIGIT_PAIRS + 2 * (lo / 100), 2);
  std::memcpy(dst + 6, DIGIT_PAIRS + 2 * (lo % 100), 2);
}

// As digits_backward for 64-bit values: eight digits at a time while they last, the rest in 32 bits.
inline char* digits_backward_u64(char* end, uint64_t v) {
  while (v >= 100000000) {
    const uint64_t q = v / 100000000;
    end -= 8;
    write_8_digits(end, static_cast<uint32_t>(v - q * 100000000));
    v = q;
  }
  return digits_backward(end, static_cast<uint32_t>(v));
}
}  // namespace detail

inline constexpr size_t UINT64_TEXT_MAX = 20;  // also fits any int64 with its sign
inline constexpr size_t UINT32_TEXT_MAX = 10;

// The number of decimal digits of v.
inline size_t decimal_digits(uint64_t v) {
  static constexpr auto POWERS = [] {
    std::array<uint64_t, 20> p{};
    uint64_t x = 1;
    for (uint64_t& power : p) {
      power = x;
      x *= 10;  // wraps once, after the last power is stored
    }
    return p;
  }();
  // log10(2) ~ 1233 / 4096: a guess from the bit width that is exact or one short.
  const auto guess = static_cast<size_t>(((64 - std::countl_zero(v | 1)) * 1233) >> 12);
  return guess + ((v | 1) >= POWERS[guess] ? 1 : 0);  // v | 1: zero has one digit
}

// Writes the decimal text to dst (room for UINT64_TEXT_MAX bytes) and returns its length; the
// digits go straight to their place, without a copy.
inline size_t write_uint(char* dst, uint64_t v) {
  const size_t n = decimal_digits(v);
  detail::digits_backward_u64(dst + n, v);
  return n;
}

inline void append_uint(ByteBuffer& out, uint64_t v) {
  char buf[UINT64_TEXT_MAX];
  char* start = detail::digits_backward_u64(buf + sizeof buf, v);
  out.append(start, static_cast<size_t>(buf + sizeof buf - start));
}

inline void append_u32(ByteBuffer& out, uint32_t v) {
  char buf[UINT32_TEXT_MAX];
  char* start = detail::digits_backward(buf + sizeof buf, v);
  out.append(start, static_cast<size_t>(buf + sizeof buf - start));
}

inline void append_int(ByteBuffer& out, int64_t v) {
  char buf[UINT64_TEXT_MAX];
  // Magnitude taken in unsigned arithmetic so INT64_MIN needs no special case.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char* start = detail::digits_backward_u64(buf + sizeof buf, mag);
  if (v < 0) *--start = '-';
  out.append(start, static_cast<size_t>(buf + sizeof buf - start));
}

// Cells of one kind: how many, and the first one in writing order.
struct NotedCells {
  uint64_t cells = 0;
  ShortText<4 + UINT64_TEXT_MAX> first;  // reference of the first noted cell

  void note(std::string_view ref) {
    if (cells++ == 0) {
      std::memcpy(first.data, ref.data(), ref.size());
      first.size = static_cast<uint8_t>(ref.size());
    }
  }
  // Cells written after these.
  void add(const NotedCells& later) {
    if (cells == 0) first = later.first;
    cells += later.cells;
  }
};

// What writing cells changed in the data, for the caller to hear about.
struct CellNotes {
  NotedCells cut_text;  // text cut to the cell limit
  NotedCells infinite;  // an infinite number, written as an empty cell (a cell cannot hold one)

  void add(const CellNotes& later) {
    cut_text.add(later.cut_text);
    infinite.add(later.infinite);
  }
};

// ---------------------------------------------------------------------------------------------
// Column letters and A1 references

// Bijective base 26 with at most four letters: indexes 0 ("A") to 475253 ("ZZZZ").
inline constexpr uint64_t MAX_LETTERED_COLUMN = 475253;

inline bool column_has_letters(uint64_t col) { return col <= MAX_LETTERED_COLUMN; }

using ColumnLettersText = ShortText<4>;
using CellRefText = ShortText<4 + UINT64_TEXT_MAX>;
using RangeRefText = ShortText<2 * (4 + UINT64_TEXT_MAX) + 1>;

// A cell reference as its column's letters and its row's digits, for the cells of a row: the
// digits are written once per row, and each cell copies both as whole blocks.
struct CellRefParts {
  const ColumnLettersText& letters;
  const char* digits;  // UINT64_TEXT_MAX readable bytes, of which digit_count are the row number
  size_t digit_count;

  CellRefText text() const {
    CellRefText t;
    std::memcpy(t.data, letters.data, letters.size);
    std::memcpy(t.data + letters.size, digits, digit_count);
    t.size = static_cast<uint8_t>(letters.size + digit_count);
    return t;
  }
};

// Columns past "ZZZZ" have no letters: the result is empty, and the forms below that take such a
// column return empty text or append nothing and return false. Callers that take column indexes from
// options check column_has_letters first.
inline ColumnLettersText column_letters(uint64_t col) {
  ColumnLettersText t;
  if (!column_has_letters(col)) return t;
  char tmp[4];
  size_t n = 0;
  uint64_t v = col;
  for (;;) {
    tmp[n++] = static_cast<char>('A' + v % 26);
    if (v < 26) break;
    v = v / 26 - 1;
  }
  for (size_t i = 0; i < n; ++i) t.data[i] = tmp[n - 1 - i];
  t.size = static_cast<uint8_t>(n);
  return t;
}

inline bool append_column_letters(ByteBuffer& out, uint64_t col) {
  ColumnLettersText t = column_letters(col);
  out.append(t.view());
  return !t.empty();
}

// Letters then the row number, no "$" signs: "C7".
inline CellRefText cell_ref(uint64_t row, uint64_t col) {
  CellRefText t;
  ColumnLettersText letters = column_letters(col);
  if (letters.empty()) return t;
  std::memcpy(t.data, letters.data, letters.size);
  t.size = static_cast<uint8_t>(letters.size + write_uint(t.data + letters.size, row));
  return t;
}

inline bool append_cell_ref(ByteBuffer& out, uint64_t row, uint64_t col) {
  CellRefText t = cell_ref(row, col);
  out.append(t.view());
  return !t.empty();
}

// Smaller corner, ":", larger corner; the colon form also for a single cell ("B2:B2").
RangeRefText range_ref(const CellRange& range);
bool append_range_ref(ByteBuffer& out, const CellRange& range);

// ---------------------------------------------------------------------------------------------
// Numbers

// Longest float text: "-", 17 digits, ".", "e-", three exponent digits (25 bytes); the rest is room
// for the fixed-size copies of digits that run past the text's end.
using NumberText = ShortText<48>;

// General float text: shortest round-trip digits, fixed notation for decimal exponents -5..15
// ("0.00012", "1234.5", "100.0"), otherwise "1.5e+20" / "1e-6"; "NaN", "inf", "-inf", "0.0", "-0.0".
NumberText format_float(double v);
void append_float(ByteBuffer& out, double v);

// Writes the text of format_float(v) for a finite v at dst and returns its end. dst needs room for
// NUMBER_TEXT_ROOM bytes: digits are copied in fixed-size blocks that may run past the text's end.
char* write_finite_float(char* dst, double v);
inline constexpr size_t NUMBER_TEXT_ROOM = sizeof(NumberText::data);

// Text of a number cell's value: nothing for NaN and infinities, integer text for integral values
// below 2^53 in magnitude ("42"), float text otherwise (zeros keep their "0.0" / "-0.0"). Written at
// dst (room for NUMBER_TEXT_ROOM bytes); returns its end, or nullptr and writes nothing for NaN and
// infinities.
char* write_cell_number(char* dst, double v);
// Appends the text and returns true, or appends nothing and returns false for NaN and infinities.
bool append_cell_number(ByteBuffer& out, double v);

// ---------------------------------------------------------------------------------------------
// Dates and times

// Serial in the 1900 date system: days since 1899-12-31, plus one from 1900-03-01 on (the system
// counts a 1900-02-29 that never existed), plus seconds_of_day / 86400.
double excel_serial(std::chrono::sys_days date, uint32_t seconds_of_day);
double excel_serial(std::chrono::year_month_day date, uint32_t seconds_of_day);

// Seconds since midnight as a fraction of a day.
inline double time_fraction(double seconds_of_day) { return seconds_of_day / 86400.0; }

// Serial of a moment given to the millisecond; the same value as excel_serial when milliseconds is 0.
double excel_serial_ms(std::chrono::sys_days date, uint32_t seconds_of_day, uint32_t milliseconds);

// "%Y-%m-%dT%H:%M:%S", then ".mmm" when milliseconds is not 0, with a trailing "T00:00:00" removed
// ("1899-12-30"). Years are zero-padded to four digits, negative years led by "-".
using DateTimeText = ShortText<40>;
DateTimeText iso_datetime_text(std::chrono::year_month_day date, uint32_t seconds_of_day, uint32_t milliseconds = 0);

}  // namespace vemra
