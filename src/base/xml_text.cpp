#include "base/xml_text.hpp"

#include <emmintrin.h>
#include <fmt/format.h>  // header-only: its Dragonbox float-to-decimal conversion

#include <bit>
#include <cmath>

namespace vemra {

namespace {

// ---------------------------------------------------------------------------------------------
// Escaping

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Bit i set when byte i of the 16 needs attention: an XML special, a control byte other than tab,
// line feed and carriage return, or any byte of 0x80 and above (start of UTF-8 to be checked). For
// cell text also a carriage return and an underscore (a possible "_xHHHH_").
template <bool CELL_TEXT>
inline uint32_t attention_mask16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compare: bytes >= 0x80 are negative, so this takes controls and non-ASCII together.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  __m128i allowed_ws = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  if constexpr (!CELL_TEXT) allowed_ws = _mm_or_si128(allowed_ws, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  m = _mm_andnot_si128(allowed_ws, m);
  // '<' 0x3C and '>' 0x3E differ only in bit 1; '&' 0x26 and '\'' 0x27 only in bit 0.
  const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));
  const __m128i amp_apos = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x01)), _mm_set1_epi8('\''));
  __m128i quot = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  if constexpr (CELL_TEXT) quot = _mm_or_si128(quot, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  m = _mm_or_si128(m, _mm_or_si128(angle, _mm_or_si128(amp_apos, quot)));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

// Index of the first byte at or after `from` that needs attention, or n.
template <bool CELL_TEXT>
inline size_t find_attention(const char* p, size_t from, size_t n) {
  while (n - from >= 16) {
    if (uint32_t m = attention_mask16<CELL_TEXT>(p + from)) return from + static_cast<size_t>(std::countr_zero(m));
    from += 16;
  }
  if (from == n) return n;
  const size_t rest = n - from;
  uint32_t m;
  if (n >= 16) {
    // Overlapping load of the last 16 bytes; drop the bits of bytes already scanned.
    m = attention_mask16<CELL_TEXT>(p + n - 16) >> (16 - rest);
  } else {
    char tmp[16] = {};
    std::memcpy(tmp, p + from, rest);
    m = attention_mask16<CELL_TEXT>(tmp) & ((1u << rest) - 1);
  }
  return m ? from + static_cast<size_t>(std::countr_zero(m)) : n;
}

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0 when it is ill-formed or
// names U+FFFE / U+FFFF; then *bad is the length of the maximal subpart to replace by one U+FFFD.
inline size_t utf8_sequence(const unsigned char* p, size_t avail, size_t* bad) {
  const unsigned char c = p[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;  // overlong
    else if (c == 0xED)
      hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0)
      lo = 0x90;  // overlong
    else if (c == 0xF4)
      hi = 0x8F;  // beyond U+10FFFF
  } else {
    *bad = 1;  // lone continuation byte, C0/C1, F5..FF
    return 0;
  }
  if (avail < 2 || p[1] < lo || p[1] > hi) {
    *bad = 1;
    return 0;
  }
  for (size_t i = 2; i < len; ++i) {
    if (i >= avail || !is_continuation(p[i])) {
      *bad = i;
      return 0;
    }
  }
  // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters.
  if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) {
    *bad = 3;
    return 0;
  }
  return len;
}

// Replacement of an ASCII byte that needs attention; empty for a dropped control byte.
constexpr std::string_view special_replacement(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return {};
  }
}

}  // namespace

namespace {

inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// True when "_xHHHH_" starts at p[pos] (p[pos] is the underscore).
inline bool escape_like_at(const char* p, size_t pos, size_t n) {
  return n - pos >= 7 && p[pos + 1] == 'x' && is_hex_digit(p[pos + 2]) && is_hex_digit(p[pos + 3]) &&
         is_hex_digit(p[pos + 4]) && is_hex_digit(p[pos + 5]) && p[pos + 6] == '_';
}

template <bool CELL_TEXT>
void escape_text(ByteBuffer& out, std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t run = 0;  // start of the pending unchanged block
  size_t pos = find_attention<CELL_TEXT>(p, 0, n);
  if (pos == n) {
    out.append(p, n);
    return;
  }
  while (pos < n) {
    const auto c = static_cast<unsigned char>(p[pos]);
    if (c < 0x80) {
      if constexpr (CELL_TEXT) {
        if (c == '_') {
          // The underscore stays in the block; a "_xHHHH_" gets "_x005F" in front of its own.
          if (escape_like_at(p, pos, n)) {
            out.append(p + run, pos - run);
            out.append(std::string_view("_x005F"));
            run = pos;
          }
          pos = find_attention<CELL_TEXT>(p, pos + 1, n);
          continue;
        }
      }
      out.append(p + run, pos - run);
      const std::string_view r = CELL_TEXT && c == '\r' ? std::string_view("&#13;") : special_replacement(c);
      out.append(r.data(), r.size());
      run = pos + 1;
      pos = find_attention<CELL_TEXT>(p, pos + 1, n);
      continue;
    }
    // A non-ASCII stretch: valid sequences stay in the block, ill-formed subparts are replaced.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    while (pos < n && u[pos] >= 0x80) {
      size_t bad = 0;
      if (size_t len = utf8_sequence(u + pos, n - pos, &bad)) {
        pos += len;
      } else {
        out.append(p + run, pos - run);
        out.append(REPLACEMENT_CHARACTER.data(), REPLACEMENT_CHARACTER.size());
        pos += bad;
        run = pos;
      }
    }
    pos = find_attention<CELL_TEXT>(p, pos, n);
  }
  out.append(p + run, n - run);
}

}  // namespace

void append_escaped(ByteBuffer& out, std::string_view text) { escape_text<false>(out, text); }

void append_cell_text_escaped(ByteBuffer& out, std::string_view text) { escape_text<true>(out, text); }

std::string_view cell_text_prefix(std::string_view text) {
  if (text.size() <= MAX_CELL_TEXT_UNITS) return text;
  // A lead byte of four starts a character outside the BMP: two UTF-16 units. Other bytes that do
  // not continue a sequence start one unit.
  size_t units = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t w = c >= 0xF0 && c <= 0xF4 ? 2 : 1;
    if (units + w > MAX_CELL_TEXT_UNITS) break;
    units += w;
    ++i;
    while (i < n && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
  }
  return text.substr(0, i);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Float text

// Shortest round-trip digits of a finite non-zero |v| as an integer significand without trailing
// zeros, its digit count, and the decimal exponent of the first digit.
struct Decimal {
  uint64_t significand;
  size_t count;
  int exponent;
};

Decimal shortest_decimal(double magnitude) {
  // Dragonbox: the shortest digits that read back as the same double, the closest to it when
  // several are that short.
  const auto r = fmt::detail::dragonbox::to_decimal(magnitude);
  Decimal d{r.significand, 0, r.exponent};
  while (d.significand >= 10 && d.significand % 10 == 0) {
    d.significand /= 10;
    ++d.exponent;
  }
  d.count = decimal_digits(d.significand);
  d.exponent += static_cast<int>(d.count) - 1;
  return d;
}

constexpr char SIXTEEN_ZEROS[] = "0000000000000000";

}  // namespace

void append_inline_text(ByteBuffer& out, std::string_view text) {
  text = cell_text_prefix(text);
  out.append(needs_space_preserve(text) ? std::string_view("<is><t xml:space=\"preserve\">")
                                        : std::string_view("<is><t>"));
  append_cell_text_escaped(out, text);
  out.append(std::string_view("</t></is>"));
}

RangeRefText range_ref(const CellRange& r) {
  RangeRefText t;
  const uint64_t col_lo = r.start_col < r.end_col ? r.start_col : r.end_col;
  const uint64_t col_hi = r.start_col < r.end_col ? r.end_col : r.start_col;
  const uint64_t row_lo = r.start_row < r.end_row ? r.start_row : r.end_row;
  const uint64_t row_hi = r.start_row < r.end_row ? r.end_row : r.start_row;
  if (!column_has_letters(col_hi)) return t;
  CellRefText first = cell_ref(row_lo, col_lo);
  CellRefText last = cell_ref(row_hi, col_hi);
  std::memcpy(t.data, first.data, first.size);
  t.data[first.size] = ':';
  std::memcpy(t.data + first.size + 1, last.data, last.size);
  t.size = static_cast<uint8_t>(first.size + 1 + last.size);
  return t;
}

bool append_range_ref(ByteBuffer& out, const CellRange& range) {
  RangeRefText t = range_ref(range);
  out.append(t.view());
  return !t.empty();
}

char* write_finite_float(char* o, double v) {
  if (v == 0.0) {
    const std::string_view zero = std::signbit(v) ? "-0.0" : "0.0";
    std::memcpy(o, zero.data(), zero.size());
    return o + zero.size();
  }
  if (v < 0) *o++ = '-';
  // The digits are written straight to their place, from the last one back; runs of zeros are
  // copied as fixed-size blocks of which only the needed part counts.
  const Decimal d = shortest_decimal(std::fabs(v));
  const int e = d.exponent;
  const size_t n = d.count;
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      // "0.", up to four more zeros, the digits.
      std::memcpy(o, "0.0000", 6);
      o += 1 - e;
      detail::digits_backward_u64(o + n, d.significand);
      return o + n;
    }
    const auto whole = static_cast<size_t>(e) + 1;
    if (n <= whole) {
      // An integer: its digits, the zeros up to the decimal point, ".0".
      detail::digits_backward_u64(o + n, d.significand);
      std::memcpy(o + n, SIXTEEN_ZEROS, 16);
      o += whole;
      std::memcpy(o, ".0", 2);
      return o + 2;
    }
    // All digits one byte on, then the whole digits moved back one by one (each a load from a
    // single earlier store, no division by a variable power of ten) to make room for the ".".
    detail::digits_backward_u64(o + 1 + n, d.significand);
    for (size_t k = 0; k < whole; ++k) o[k] = o[k + 1];
    o[whole] = '.';
    return o + 1 + n;
  }
  // First digit, "." and the others when there are any, "e", sign, exponent.
  detail::digits_backward_u64(o + 1 + n, d.significand);
  o[0] = o[1];
  if (n > 1) {
    o[1] = '.';
    o += n + 1;
  } else {
    o += 1;
  }
  *o++ = 'e';
  *o++ = e < 0 ? '-' : '+';
  return o + write_uint(o, static_cast<uint64_t>(e < 0 ? -e : e));
}

NumberText format_float(double v) {
  NumberText t;
  std::string_view special;
  if (std::isnan(v)) {
    special = "NaN";
  } else if (std::isinf(v)) {
    special = v < 0 ? "-inf" : "inf";
  } else {
    t.size = static_cast<uint8_t>(write_finite_float(t.data, v) - t.data);
    return t;
  }
  std::memcpy(t.data, special.data(), special.size());
  t.size = static_cast<uint8_t>(special.size());
  return t;
}

void append_float(ByteBuffer& out, double v) { out.append(format_float(v).view()); }

namespace {
constexpr double TWO_POW_53 = 9007199254740992.0;
}

char* write_cell_number(char* dst, double v) {
  if (!std::isfinite(v)) return nullptr;
  if (v != 0.0 && std::trunc(v) == v && std::fabs(v) < TWO_POW_53) {
    const auto i = static_cast<int64_t>(v);
    if (i < 0) *dst++ = '-';
    return dst + write_uint(dst, i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i));
  }
  return write_finite_float(dst, v);
}

bool append_cell_number(ByteBuffer& out, double v) {
  char* start = out.ensure(NUMBER_TEXT_ROOM);
  char* end = write_cell_number(start, v);
  if (end == nullptr) return false;
  out.commit(static_cast<size_t>(end - start));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Dates and times

double excel_serial(std::chrono::sys_days date, uint32_t seconds_of_day) {
  using namespace std::chrono;
  constexpr sys_days DAY_ZERO = sys_days(year(1899) / December / 31);
  constexpr sys_days MARCH_1900 = sys_days(year(1900) / March / 1);
  int64_t days = (date - DAY_ZERO).count();
  if (date >= MARCH_1900) days += 1;
  return static_cast<double>(days) + seconds_of_day / 86400.0;
}

double excel_serial(std::chrono::year_month_day date, uint32_t seconds_of_day) {
  return excel_serial(std::chrono::sys_days(date), seconds_of_day);
}

double excel_serial_ms(std::chrono::sys_days date, uint32_t seconds_of_day, uint32_t milliseconds) {
  if (milliseconds == 0) return excel_serial(date, seconds_of_day);
  const double whole = excel_serial(date, 0);
  return whole + static_cast<double>(uint64_t{seconds_of_day} * 1000 + milliseconds) / 86400000.0;
}

DateTimeText iso_datetime_text(std::chrono::year_month_day date, uint32_t seconds_of_day, uint32_t milliseconds) {
  DateTimeText t;
  char* o = t.data;
  auto two = [&o](unsigned v) {
    std::memcpy(o, detail::DIGIT_PAIRS + 2 * (v % 100), 2);
    o += 2;
  };
  const int y = static_cast<int>(date.year());
  if (y < 0) *o++ = '-';
  const auto year_abs = static_cast<uint32_t>(y < 0 ? -y : y);
  char ybuf[UINT32_TEXT_MAX];
  char* ystart = detail::digits_backward(ybuf + sizeof ybuf, year_abs);
  for (auto len = ybuf + sizeof ybuf - ystart; len < 4; ++len) *o++ = '0';
  std::memcpy(o, ystart, static_cast<size_t>(ybuf + sizeof ybuf - ystart));
  o += ybuf + sizeof ybuf - ystart;
  *o++ = '-';
  two(static_cast<unsigned>(date.month()));
  *o++ = '-';
  two(static_cast<unsigned>(date.day()));
  const uint32_t h = seconds_of_day / 3600, m = seconds_of_day / 60 % 60, s = seconds_of_day % 60;
  if (h != 0 || m != 0 || s != 0 || milliseconds != 0) {
    *o++ = 'T';
    two(h);
    *o++ = ':';
    two(m);
    *o++ = ':';
    two(s);
    if (milliseconds != 0) {
      *o++ = '.';
      *o++ = static_cast<char>('0' + milliseconds / 100 % 10);
      two(milliseconds % 100);
    }
  }
  t.size = static_cast<uint8_t>(o - t.data);
  return t;
}

}  // namespace vemra
