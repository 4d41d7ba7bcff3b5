/*
 * Writes the `c` element of one worksheet cell from an Arrow value, or nothing when the cell has
 * no content and no style. write_cell is the general path. It resolves the style (a cell's own
 * over the column's), then tries a formula, then a hyperlink, then a null, and only then the value
 * itself: scalars through put_scalar_cell, texts through put_text_cell, and temporal kinds through
 * a day-plus-seconds DateTime that append_temporal writes as a serial or as ISO text. The plain
 * writers skip all lookups for sheets without options. Every writer appends straight into the
 * caller's ByteBuffer and records texts cut to the cell limit in CellNotes.
 */
#include "parts/cells.hpp"

#include <charconv>
#include <chrono>
#include <optional>

#include "base/xml_text.hpp"
#include "parts/cell_text.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

// cell_text_too_long runs only when the size already exceeds MAX_CELL_TEXT_UNITS, so short texts
// skip the slower count. The CellText header is flushed before out is written directly, so the
// opening tag comes before the text.
template <class Ref>
void append_inline_cell(ByteBuffer& out, const Ref& ref, std::optional<uint32_t> style, std::string_view s,
                        CellNotes& cell_notes) {
  if (s.size() > MAX_CELL_TEXT_UNITS && cell_text_too_long(s)) [[unlikely]]
    cell_notes.cut_text.note(ref_text(ref));
  CellText t(out);
  t.open(ref, style);
  t.put(" t=\"inlineStr\">"sv);
  t.flush();
  append_inline_text(out, s);
  out.append("</c>"sv);
}

// A text cell: the index of its shared string when the column is shared and the text is in the
// table (`known` when the prepass kept it, else looked up), else an inline string. An empty text
// without a style writes nothing.
template <class Ref>
[[gnu::always_inline]] inline void put_text_cell(ByteBuffer& out, const Ref& ref, std::optional<uint32_t> style,
                                                 std::string_view s, const SharedStringTable* shared,
                                                 std::optional<uint32_t> known, CellNotes& cell_notes) {
  // An empty text with a style still gets a cell, so the style has somewhere to live.
  if (s.empty() && !style) return;
  std::optional<uint32_t> index = known;
  // A known index spares the hash lookup; a null table means the column is not shared, so the text
  // goes inline.
  if (!index && shared != nullptr) index = shared->lookup(s);
  if (!index) {
    append_inline_cell(out, ref, style, s, cell_notes);
    return;
  }
  // The shared string part holds the text cut to the cell limit.
  if (s.size() > MAX_CELL_TEXT_UNITS && cell_text_too_long(s)) [[unlikely]]
    cell_notes.cut_text.note(ref_text(ref));
  CellText t(out);
  put_shared_cell(t, ref, style, *index);
  t.flush();
}

// --- calendar ----------------------------------------------------------------------------------

using std::chrono::days;
using std::chrono::sys_days;

// The calendar's range: years -32767 to 32767.
constexpr int64_t MIN_DAY = sys_days(std::chrono::year::min() / std::chrono::January / 1).time_since_epoch().count();
constexpr int64_t MAX_DAY = sys_days(std::chrono::year::max() / std::chrono::December / 31).time_since_epoch().count();

// seconds_of_day is 0..86399; milliseconds stays 0 except on the timestamp path, which sets it
// after the day is fixed.
struct DateTime {
  sys_days day;
  uint32_t seconds_of_day;
  uint32_t milliseconds = 0;
};

// The last day a serial can show: 9999-12-31.
constexpr sys_days LAST_SERIAL_DAY = sys_days(std::chrono::year(9999) / std::chrono::December / 31);

// Rounds toward negative infinity rather than toward zero; b must be nonzero. Example:
// floor_div(-1, 86400) gives q = 0 with remainder -1 and opposite signs, so it returns -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The range check keeps the day inside years the chrono calendar can represent.
std::optional<DateTime> from_days(int64_t d) {
  if (d < MIN_DAY || d > MAX_DAY) return std::nullopt;
  return DateTime{sys_days(days(d)), 0};
}

// Seconds since 1970-01-01 00:00:00; sub-second parts were floored away by the caller.
std::optional<DateTime> from_seconds(int64_t s) {
  // Example: s = -1 gives d = -1 and 86400 - 1 = 86399 seconds, which is 1969-12-31 23:59:59.
  int64_t d = floor_div(s, 86400);
  if (d < MIN_DAY || d > MAX_DAY) return std::nullopt;
  return DateTime{sys_days(days(d)), static_cast<uint32_t>(s - d * 86400)};
}

int64_t unit_per_second(arrow::TimeUnit unit) {
  switch (unit) {
    case arrow::TimeUnit::Second:
      return 1;
    case arrow::TimeUnit::Millisecond:
      return 1000;
    case arrow::TimeUnit::Microsecond:
      return 1000000;
    case arrow::TimeUnit::Nanosecond:
      return 1000000000;
  }
  // Reached only for a value outside the listed enumerators.
  return 1;
}

// Dates before 1900-01-01 and after 9999-12-31 have no serial: they are written as ISO text,
// without style.
template <class Ref>
void append_temporal(ByteBuffer& out, const Ref& ref, std::optional<uint32_t> style, uint32_t default_style,
                     const DateTime& dt, bool is_date32) {
  // For a date, any positive serial is kept; a date-time needs a serial of at least 1.0. Days
  // after LAST_SERIAL_DAY also fall back to inline ISO text, which carries no style.
  double serial = excel_serial_ms(dt.day, dt.seconds_of_day, dt.milliseconds);
  if ((is_date32 ? serial <= 0.0 : serial < 1.0) || dt.day > LAST_SERIAL_DAY) {
    CellText t(out);
    t.open(ref);
    t.put(" t=\"inlineStr\"><is><t>"sv);
    t.flush();
    auto iso = iso_datetime_text(std::chrono::year_month_day(dt.day), dt.seconds_of_day, dt.milliseconds);
    append_escaped(out, iso.view());
    out.append("</t></is></c>"sv);
    return;
  }
  CellText t(out);
  // Without its own style the cell takes default_style, so the serial is shown as a date rather
  // than a bare number.
  t.open(ref, style ? style : std::optional<uint32_t>(default_style));
  t.put("><v>"sv);
  t.put_float(serial);
  t.put("</v></c>"sv);
  t.flush();
}

// A cell style wins over a column style; the empty checks skip hashing. Both map pointers must be
// non-null.
std::optional<uint32_t> style_of(const CellLookups& l, uint64_t row, uint64_t col) {
  if (!l.cell_styles->empty()) {
    auto it = l.cell_styles->find(CellKey{row, col});
    if (it != l.cell_styles->end()) return it->second;
  }
  if (!l.column_styles->empty()) {
    auto it = l.column_styles->find(static_cast<uint32_t>(col));
    if (it != l.column_styles->end()) return it->second;
  }
  return std::nullopt;
}

// Decimal number text as a cell value holds it: [sign] digits [. digits] [exponent], within the range
// of a double ("1e999" is text: a spreadsheet application repairs a cell holding it as a number).
bool is_number_text(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != n) return false;
  // s is non-empty here because at least one digit was seen. A leading '+' is skipped because
  // std::from_chars does not accept a plus sign.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  double value;
  // For "1e999" the grammar passes, but from_chars reports an out-of-range error, so the result is
  // false.
  const auto [end, error] = std::from_chars(first, s.data() + n, value);
  return error == std::errc() && end == s.data() + n;
}

// `upper` must already be uppercase; only ASCII a-z in `a` is folded.
bool equals_ignoring_case(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The error values a formula can result in.
constexpr std::string_view ERROR_VALUES[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",         "#NAME?",
                                             "#NUM!",  "#N/A",    "#SPILL!", "#GETTING_DATA", "#CALC!"};

// Returns the table's spelling, so "#n/a" is written as "#N/A".
std::optional<std::string_view> error_value(std::string_view s) {
  if (s.empty() || s.front() != '#') return std::nullopt;
  for (std::string_view e : ERROR_VALUES) {
    if (equals_ignoring_case(s, e)) return e;
  }
  return std::nullopt;
}

// Seconds since the epoch and the milliseconds of a timestamp, rounded to the nearest millisecond.
struct SplitInstant {
  int64_t seconds;
  uint32_t milliseconds;
};

// floor_div keeps rest non-negative even for instants before the epoch. Whole-second units leave
// ms at 0. Example in nanoseconds: v = 1,999,600,000 gives seconds 1 and rest 999,600,000;
// (999,600,000 + 500,000) / 1,000,000 = 1000, which carries into seconds 2 and ms 0.
SplitInstant split_instant(int64_t v, int64_t per_second) {
  int64_t seconds = floor_div(v, per_second);
  const int64_t rest = v - seconds * per_second;  // 0 .. per_second - 1
  int64_t ms = 0;
  if (per_second == 1000) {
    ms = rest;
  } else if (per_second > 1000) {
    const int64_t per_ms = per_second / 1000;
    ms = (rest + per_ms / 2) / per_ms;
    if (ms == 1000) {
      ms = 0;
      seconds += 1;
    }
  }
  return {seconds, static_cast<uint32_t>(ms)};
}

}  // namespace

// Each listed Arrow type maps to the kind of the same name; every other type is Unsupported.
CellKind cell_kind(arrow::TypeId id) {
  using arrow::TypeId;
  switch (id) {
    case TypeId::Null:
      return CellKind::Null;
    case TypeId::Boolean:
      return CellKind::Boolean;
    case TypeId::Int8:
      return CellKind::Int8;
    case TypeId::Int16:
      return CellKind::Int16;
    case TypeId::Int32:
      return CellKind::Int32;
    case TypeId::Int64:
      return CellKind::Int64;
    case TypeId::UInt8:
      return CellKind::UInt8;
    case TypeId::UInt16:
      return CellKind::UInt16;
    case TypeId::UInt32:
      return CellKind::UInt32;
    case TypeId::UInt64:
      return CellKind::UInt64;
    case TypeId::Float32:
      return CellKind::Float32;
    case TypeId::Float64:
      return CellKind::Float64;
    case TypeId::Utf8:
      return CellKind::Utf8;
    case TypeId::LargeUtf8:
      return CellKind::LargeUtf8;
    case TypeId::Date32:
      return CellKind::Date32;
    case TypeId::Date64:
      return CellKind::Date64;
    case TypeId::Timestamp:
      return CellKind::Timestamp;
    case TypeId::Time32:
      return CellKind::Time32;
    case TypeId::Time64:
      return CellKind::Time64;
    default:
      return CellKind::Unsupported;
  }
}

// Without a cached value only the formula is written. With one, the type attribute is chosen in
// order: number, boolean, error value, else text.
void write_formula_cell(ByteBuffer& out, std::string_view ref, std::optional<uint32_t> style, const FormulaSpec& f,
                        CellNotes& cell_notes) {
  CellText t(out);
  t.open(ref, style);
  std::string_view type_attr = ""sv;  // never null: it is copied with memcpy
  std::optional<std::string_view> value;
  if (f.cached_value) {
    const std::string_view v(f.cached_value->data(), f.cached_value->size());
    value = v;
    if (is_number_text(v)) {
      // A number: no type attribute.
    } else if (equals_ignoring_case(v, "TRUE") || equals_ignoring_case(v, "FALSE")) {
      type_attr = " t=\"b\""sv;
      // After the case-insensitive match, a size of 4 can only be TRUE, so "1"; FALSE gives "0".
      value = v.size() == 4 ? "1"sv : "0"sv;
    } else if (auto e = error_value(v)) {
      type_attr = " t=\"e\""sv;
      value = *e;
    } else {
      type_attr = " t=\"str\""sv;
    }
  }
  t.put(type_attr);
  t.put("><f>"sv);
  t.flush();
  append_escaped(out, f.text());
  out.append("</f>"sv);
  if (value) {
    out.append("<v>"sv);
    // Only a text result is cut to the cell limit and noted; numbers, booleans and error values
    // are written whole.
    if (type_attr == " t=\"str\""sv) {
      if (cell_text_too_long(*value)) cell_notes.cut_text.note(ref);
      append_cell_text_escaped(out, cell_text_prefix(*value));
    } else {
      append_escaped(out, *value);
    }
    out.append("</v>"sv);
  }
  out.append("</c>"sv);
}

// Priority is formula, then hyperlink, then a styled empty cell. A hyperlink cell uses
// HYPERLINK_CELL_FORMAT_ID instead of the resolved style and shows its display text when present,
// else the URL.
void write_option_cell(ByteBuffer& out, std::string_view ref, uint64_t row, uint64_t col, const CellLookups& lookups,
                       CellNotes& cell_notes) {
  const std::optional<uint32_t> style = style_of(lookups, row, col);
  if (!lookups.formulas.empty()) {
    auto it = lookups.formulas.find(CellKey{row, col});
    if (it != lookups.formulas.end()) {
      write_formula_cell(out, ref, style, *it->second, cell_notes);
      return;
    }
  }
  if (!lookups.hyperlinks.empty()) {
    auto it = lookups.hyperlinks.find(CellKey{row, col});
    if (it != lookups.hyperlinks.end()) {
      const HyperlinkSpec& h = *it->second;
      append_inline_cell(out, ref, HYPERLINK_CELL_FORMAT_ID, h.display_text ? *h.display_text : h.url, cell_notes);
      return;
    }
  }
  if (!style) return;
  CellText t(out);
  t.open(ref, style);
  t.put("/>"sv);
  t.flush();
}

void write_text_cell_plain(ByteBuffer& out, const CellRefParts& ref, const arrow::Column& col, int64_t i,
                           CellNotes& cell_notes) {
  if (!col.is_valid(i)) return;
  std::string_view s = col.string_at(i);
  if (!s.empty()) append_inline_cell(out, ref, std::nullopt, s, cell_notes);
}

void write_shared_cell_plain(ByteBuffer& out, const CellRefParts& ref, const arrow::Column& col, int64_t i,
                             const SharedStringTable& table, const uint32_t* indices, CellNotes& cell_notes) {
  // A null becomes an empty `c` element with only its reference, matching what write_cell writes
  // for a null when no style applies.
  if (!col.is_valid(i)) {
    CellText t(out);
    t.open(ref);
    t.put("/>"sv);
    t.flush();
    return;
  }
  std::optional<uint32_t> known;
  if (indices != nullptr) known = indices[i];
  put_text_cell(out, ref, std::nullopt, col.string_at(i), &table, known, cell_notes);
}

Result<void> write_cell(ByteBuffer& out, const CellRefParts& ref, uint64_t row, uint64_t col, const ColumnCells& cells,
                        const arrow::Column& column, int64_t i, const CellLookups& lookups, CellNotes& cell_notes) {
  // Unlike style_of, the column's style comes from cells.style; only the per-cell map is looked up
  // here.
  std::optional<uint32_t> style = cells.style;
  if (!lookups.cell_styles->empty()) {
    auto it = lookups.cell_styles->find(CellKey{row, col});
    if (it != lookups.cell_styles->end()) style = it->second;
  }
  const CellKind kind = cells.kind;
  // t is shared by the null, scalar, time and default branches. The formula, hyperlink, text and
  // date branches write through their own helpers and return without flushing t.
  CellText t(out);

  if (!lookups.formulas.empty()) {
    auto it = lookups.formulas.find(CellKey{row, col});
    if (it != lookups.formulas.end()) {
      write_formula_cell(out, ref.text().view(), style, *it->second, cell_notes);
      return {};
    }
  }
  if (!lookups.hyperlinks.empty()) {
    auto it = lookups.hyperlinks.find(CellKey{row, col});
    if (it != lookups.hyperlinks.end()) {
      const HyperlinkSpec& h = *it->second;
      append_inline_cell(out, ref, HYPERLINK_CELL_FORMAT_ID, h.display_text ? *h.display_text : h.url, cell_notes);
      return {};
    }
  }
  // A null writes an empty element even without a style, so the cell still exists.
  if (!column.is_valid(i)) {
    t.open(ref, style);
    t.put("/>"sv);
    t.flush();
    return {};
  }

  // put_scalar_cell returns true when it wrote this kind; otherwise control falls to the text,
  // temporal and fallback cases below.
  if (put_scalar_cell(t, ref, style, kind, column, i, cell_notes)) {
    t.flush();
    return {};
  }
  switch (kind) {
    case CellKind::Utf8:
    case CellKind::LargeUtf8: {
      std::optional<uint32_t> known;
      // Precomputed indices are used only when the column is shared; a null index array means each
      // text is looked up.
      if (cells.shared && cells.shared_indices != nullptr) known = cells.shared_indices[i];
      put_text_cell(out, ref, style, column.string_at(i), cells.shared ? lookups.shared_strings : nullptr, known,
                    cell_notes);
      return {};
    }
    case CellKind::Date32: {
      auto dt = from_days(column.value<int32_t>(i));
      if (!dt) return WriterError::validation("Date out of range");
      append_temporal(out, ref, style, DATE_CELL_FORMAT_ID, *dt, true);
      return {};
    }
    case CellKind::Date64: {
      // Date64 holds milliseconds. They are floored to seconds and the sub-second part is dropped:
      // -1 ms becomes -1 s, which is 1969-12-31 23:59:59.
      auto dt = from_seconds(floor_div(column.value<int64_t>(i), 1000));
      if (!dt) return WriterError::validation("Invalid timestamp");
      append_temporal(out, ref, style, DATE_CELL_FORMAT_ID, *dt, false);
      return {};
    }
    case CellKind::Timestamp: {
      // Kept to the millisecond; a column with a zone is shown in that zone's wall-clock time.
      const SplitInstant instant = split_instant(column.value<int64_t>(i), unit_per_second(column.type->unit));
      auto dt = from_seconds(instant.seconds);
      // The zone offset for the instant is added to the rounded seconds and the range is checked
      // again. An empty or short zones span leaves the value in UTC.
      if (dt && col < lookups.zones.size() && !lookups.zones[col].is_utc()) {
        dt = from_seconds(instant.seconds + lookups.zones[col].offset_at(instant.seconds));
      }
      if (!dt) return WriterError::validation("Invalid timestamp");
      // Set after the zone shift, because from_seconds builds a fresh DateTime with milliseconds
      // 0.
      dt->milliseconds = instant.milliseconds;
      append_temporal(out, ref, style, DATETIME_CELL_FORMAT_ID, *dt, false);
      return {};
    }
    case CellKind::Time32:
    case CellKind::Time64: {
      // The raw count is divided by its unit to give seconds, which time_fraction turns into the
      // cell value.
      double raw = kind == CellKind::Time32 ? static_cast<double>(column.value<int32_t>(i))
                                            : static_cast<double>(column.value<int64_t>(i));
      double seconds = raw / static_cast<double>(unit_per_second(column.type->unit));
      put_number_cell(t, ref, style, time_fraction(seconds), cell_notes);
      break;
    }
    // Any kind not handled above, such as Null or Unsupported, becomes an empty cell carrying the
    // style.
    default:
      t.open(ref, style);
      t.put("/>"sv);
      break;
  }
  t.flush();
  return {};
}

}  // namespace vemra
