#include "base/xml_text.hpp"

#include <emmintrin.h>
// Dragonbox with its full table of powers of ten (about 10 KB) instead of one entry in 27 and two
// more 128-bit products a conversion to recover the others.
#define FMT_USE_FULL_CACHE_DRAGONBOX 1
#include <fmt/format.h>  // header-only: its Dragonbox float-to-decimal conversion

#include <bit>
#include <cmath>

#include "base/unicode.hpp"

namespace vemra {

namespace {

// ---------------------------------------------------------------------------------------------
// Escaping

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// What a text is escaped for: element text, the text of a cell, or either inside an attribute value.
enum class Escaping { Text, CellText, Attribute, CellTextAttribute };

constexpr bool is_cell_text(Escaping e) { return e == Escaping::CellText || e == Escaping::CellTextAttribute; }
constexpr bool is_attribute(Escaping e) { return e == Escaping::Attribute || e == Escaping::CellTextAttribute; }

// Bit i set when byte i of the 16 needs attention: an XML special, a control byte other than tab,
// line feed and carriage return, or any byte of 0x80 and above (start of UTF-8 to be checked). For
// cell text also a carriage return and an underscore (a possible "_xHHHH_"); in an attribute value
// every tab, line feed and carriage return.
template <Escaping E>
inline uint32_t attention_mask16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compare: bytes >= 0x80 are negative, so this takes controls and non-ASCII together.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  if constexpr (!is_attribute(E)) {
    __m128i allowed_ws = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    if constexpr (E == Escaping::Text) allowed_ws = _mm_or_si128(allowed_ws, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    m = _mm_andnot_si128(allowed_ws, m);
  }
  // '<' 0x3C and '>' 0x3E differ only in bit 1; '&' 0x26 and '\'' 0x27 only in bit 0.
  const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));
  const __m128i amp_apos = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x01)), _mm_set1_epi8('\''));
  __m128i quot = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  if constexpr (is_cell_text(E)) quot = _mm_or_si128(quot, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  m = _mm_or_si128(m, _mm_or_si128(angle, _mm_or_si128(amp_apos, quot)));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

// Index of the first byte at or after `from` that needs attention, or n.
template <Escaping E>
inline size_t find_attention(const char* p, size_t from, size_t n) {
  while (n - from >= 16) {
    if (uint32_t m = attention_mask16<E>(p + from)) return from + static_cast<size_t>(std::countr_zero(m));
    from += 16;
  }
  if (from == n) return n;
  const size_t rest = n - from;
  uint32_t m;
  if (n >= 16) {
    // Overlapping load of the last 16 bytes; drop the bits of bytes already scanned.
    m = attention_mask16<E>(p + n - 16) >> (16 - rest);
  } else {
    char tmp[16] = {};
    std::memcpy(tmp, p + from, rest);
    m = attention_mask16<E>(tmp) & ((1u << rest) - 1);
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

// A tab, line feed or carriage return kept as a character reference: a parser turns a literal one
// in an attribute value into a space, and a literal carriage return anywhere into a line feed.
constexpr std::string_view whitespace_reference(unsigned char c) {
  return c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
}

template <Escaping E>
void escape_text(ByteBuffer& out, std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t run = 0;  // start of the pending unchanged block
  size_t pos = find_attention<E>(p, 0, n);
  if (pos == n) {
    out.append(p, n);
    return;
  }
  while (pos < n) {
    const auto c = static_cast<unsigned char>(p[pos]);
    if (c < 0x80) {
      if constexpr (is_cell_text(E)) {
        if (c == '_') {
          // The underscore stays in the block; a "_xHHHH_" gets "_x005F" in front of its own.
          if (escape_like_at(p, pos, n)) {
            out.append(p + run, pos - run);
            out.append(std::string_view("_x005F"));
            run = pos;
          }
          pos = find_attention<E>(p, pos + 1, n);
          continue;
        }
      }
      out.append(p + run, pos - run);
      const bool reference = c == '\r' || (is_attribute(E) && (c == '\t' || c == '\n'));
      const std::string_view r = reference ? whitespace_reference(c) : special_replacement(c);
      out.append(r.data(), r.size());
      run = pos + 1;
      pos = find_attention<E>(p, pos + 1, n);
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
    pos = find_attention<E>(p, pos, n);
  }
  out.append(p + run, n - run);
}

}  // namespace

void append_escaped(ByteBuffer& out, std::string_view text) { escape_text<Escaping::Text>(out, text); }

void append_cell_text_escaped(ByteBuffer& out, std::string_view text) { escape_text<Escaping::CellText>(out, text); }

void append_attribute_escaped(ByteBuffer& out, std::string_view text) { escape_text<Escaping::Attribute>(out, text); }

void append_cell_text_attribute_escaped(ByteBuffer& out, std::string_view text) {
  escape_text<Escaping::CellTextAttribute>(out, text);
}

std::string_view cell_text_prefix(std::string_view text) {
  return text.size() <= MAX_CELL_TEXT_UNITS ? text : unicode::utf16_prefix(text, MAX_CELL_TEXT_UNITS);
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

// The eight decimal digits of v < 10^8, one per 16-bit lane, first digit in lane 0. abcd and efgh
// are v's two halves of four digits; each is divided by 1000, 100, 10 and 1 at once (multiplying
// by fixed-point reciprocals, exact for values below 10^4) to give a, ab, abc, abcd, and each lane
// less ten times its left neighbour is one digit.
inline __m128i eight_digit_lanes(uint32_t v) {
  const __m128i abcdefgh = _mm_cvtsi32_si128(static_cast<int>(v));
  const __m128i abcd = _mm_srli_epi64(_mm_mul_epu32(abcdefgh, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
  const __m128i efgh = _mm_sub_epi32(abcdefgh, _mm_mul_epu32(abcd, _mm_set1_epi32(10000)));
  // abcd * 4 and efgh * 4, each in four lanes: the multipliers below expect two more bits.
  const __m128i halves = _mm_slli_epi64(_mm_unpacklo_epi16(abcd, efgh), 2);
  const __m128i pairs = _mm_unpacklo_epi16(halves, halves);
  const __m128i spread = _mm_unpacklo_epi32(pairs, pairs);
  // x * 4 * 8389 >> 16 >> 9 = x / 1000; 5243 and >> 5: / 100; 13108 and >> 3: / 10; 32768 and >> 1: x.
  const __m128i reciprocal = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
  const __m128i shift = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
  const __m128i prefixes = _mm_mulhi_epu16(_mm_mulhi_epu16(spread, reciprocal), shift);
  const __m128i tens = _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16);
  return _mm_sub_epi16(prefixes, tens);
}

// The sixteen decimal digits of v < 10^16 as text, leading zeros included, first digit in byte 0.
inline __m128i sixteen_digits(uint64_t v) {
  const uint64_t high = v / 100000000;
  const __m128i a = eight_digit_lanes(static_cast<uint32_t>(high));
  const __m128i b = eight_digit_lanes(static_cast<uint32_t>(v - high * 100000000));
  return _mm_add_epi8(_mm_packus_epi16(a, b), _mm_set1_epi8('0'));
}

constexpr uint64_t POW10_16 = 10000000000000000;

// 10^k for k = 0..16.
constexpr auto POW10 = [] {
  std::array<uint64_t, 17> p{};
  uint64_t x = 1;
  for (uint64_t& power : p) {
    power = x;
    x *= 10;
  }
  return p;
}();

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
  // The sign without a branch: random signs would mispredict half the time.
  *o = '-';
  o += std::signbit(v) ? 1 : 0;
  // The digits left-aligned in a field of seventeen, zeros after the last: the first digit, then
  // sixteen in a vector register, stored whole at their place (bytes past the text do not count).
  const Decimal d = shortest_decimal(std::fabs(v));
  const int e = d.exponent;
  const size_t n = d.count;
  const uint64_t field = d.significand * POW10[17 - n];
  const uint64_t first = field / POW10_16;
  const char lead = static_cast<char>('0' + first);
  const __m128i rest = sixteen_digits(field - first * POW10_16);
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      // "0.", up to four more zeros, the digits.
      std::memcpy(o, "0.0000", 6);
      o += 1 - e;
      *o = lead;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), rest);
      return o + n;
    }
    const auto whole = static_cast<size_t>(e) + 1;
    *o = lead;
    if (n <= whole) {
      // An integer: its digits and the field's zeros up to the decimal point, ".0".
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), rest);
      o += whole;
      std::memcpy(o, ".0", 2);
      return o + 2;
    }
    // The "." goes in the register after the whole digits, the later digits one byte on; the last
    // of the seventeen, pushed out of the register, is stored on its own.
    const __m128i at = _mm_set1_epi8(static_cast<char>(whole - 1));
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i before = _mm_cmpgt_epi8(at, index);
    const __m128i point = _mm_cmpeq_epi8(at, index);
    const __m128i after = _mm_andnot_si128(_mm_or_si128(before, point), _mm_slli_si128(rest, 1));
    const __m128i text =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(before, rest), after), _mm_and_si128(point, _mm_set1_epi8('.')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), text);
    o[17] = static_cast<char>(_mm_extract_epi16(rest, 7) >> 8);
    return o + 1 + n;
  }
  // First digit, "." and the others when there are any, "e", sign, exponent.
  o[0] = lead;
  if (n > 1) {
    o[1] = '.';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2), rest);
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
    *dst = '-';
    dst += i < 0 ? 1 : 0;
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
