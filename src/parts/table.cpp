/*
 * Builds table parts and the names they carry. sanitize_table_name walks UTF-8 one sequence at a
 * time, keeping or replacing each character. table_column_names gives every column of a table's
 * range a distinct name, and callers pass these as views to write_table_part. write_table_part
 * emits, in order, the table element with its id and number-suffixed names, an optional autoFilter
 * over the same range, the column list and the style flags. No state is kept between calls.
 */
#include "parts/table.hpp"

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>

#include "base/hash.hpp"
#include "base/unicode.hpp"
#include "base/xml_text.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view TABLE_START =
    "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\""sv;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool keeps_character(char32_t c) {
  if (c == '_' || is_ascii_digit(c)) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // Code points 128..169 hold no alphabetic character, so the Unicode lookup starts at 170
  // (U+00AA).
  return c >= 170 && unicode::is_alphabetic(c);
}

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length, or 0 when the bytes there
// do not form one (such a byte is then one character of its own).
size_t decode_utf8(std::string_view text, size_t i, char32_t& out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  size_t len;
  char32_t c;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid.
  if (text.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    // Every byte after the first must be a continuation byte of the form 10xxxxxx.
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

void append_flag(ByteBuffer& out, bool flag) { out.push_back(flag ? '1' : '0'); }

// Letters and row numbers as given, start corner first.
void append_table_ref(ByteBuffer& out, const TableSpec& t) {
  append_column_letters(out, t.start_col);
  append_uint(out, t.start_row);
  out.push_back(':');
  append_column_letters(out, t.end_col);
  append_uint(out, t.end_row);
}

// The name is sanitised, then escaped, then suffixed: the name "my table" of table 3 becomes
// my_table_3.
void append_suffixed_name(ByteBuffer& out, std::string_view name, size_t table_number) {
  append_attribute_escaped(out, sanitize_table_name(name));
  out.push_back('_');
  append_uint(out, table_number);
}

void write_table_start(ByteBuffer& out, const TableSpec& t, size_t table_number) {
  out.append(TABLE_START);
  append_uint(out, table_number);
  out.append("\" name=\""sv);
  append_suffixed_name(out, t.name, table_number);
  out.append("\" displayName=\""sv);
  append_suffixed_name(out, t.display_name, table_number);
  out.append("\" ref=\""sv);
  append_table_ref(out, t);
  out.append("\" totalsRowShown=\""sv);
  append_flag(out, t.totals_row_shown);
  out.append("\">"sv);
}

void write_auto_filter(ByteBuffer& out, const TableSpec& t) {
  out.append("<autoFilter ref=\""sv);
  append_table_ref(out, t);
  out.append("\"/>"sv);
}

void write_table_columns(ByteBuffer& out, const TableSpec& t, std::span<const std::string_view> names) {
  // A range whose end column lies before its start has no width of its own: the names count.
  const uint64_t count = t.end_col >= t.start_col ? t.end_col - t.start_col + 1 : names.size();
  out.append("<tableColumns count=\""sv);
  append_uint(out, count);
  out.append("\">"sv);
  for (size_t i = 0; i < names.size(); ++i) {
    out.append("<tableColumn id=\""sv);
    // Column ids run 1, 2, ... in the order of the names given.
    append_uint(out, i + 1);
    out.append("\" name=\""sv);
    // Escaped like the header cell it names, so that both read back as the same text.
    append_cell_text_attribute_escaped(out, names[i]);
    out.append("\"/>"sv);
  }
  out.append("</tableColumns>"sv);
}

void write_table_style_info(ByteBuffer& out, const TableSpec& t) {
  out.append("<tableStyleInfo name=\""sv);
  append_attribute_escaped(out, t.style);
  out.append("\" showFirstColumn=\""sv);
  append_flag(out, t.show_first_column);
  out.append("\" showLastColumn=\""sv);
  append_flag(out, t.show_last_column);
  out.append("\" showRowStripes=\""sv);
  append_flag(out, t.show_row_stripes);
  out.append("\" showColumnStripes=\""sv);
  append_flag(out, t.show_column_stripes);
  out.append("\"/>"sv);
}

}  // namespace

MiString sanitize_table_name(std::string_view name) {
  // The empty name becomes "_".
  if (name.empty()) return to_mi_string("_");
  MiString out;
  out.reserve(name.size() + 1);
  for (size_t i = 0; i < name.size();) {
    char32_t c = 0;
    const size_t len = decode_utf8(name, i, c);
    if (len != 0 && keeps_character(c)) {
      out.append(name.data() + i, len);
    } else {
      out.push_back('_');
    }
    // A byte that starts no valid sequence is replaced by one "_" and skipped on its own, so the
    // next byte is tried afresh.
    i += len != 0 ? len : 1;
  }
  // out holds at least one character here, since name was not empty and each step appends.
  // Example: "3D Sales" becomes 3D_Sales and then _3D_Sales.
  if (is_ascii_digit(static_cast<unsigned char>(out.front()))) out.insert(out.begin(), '_');
  return out;
}

ByteBuffer write_table_part(const TableSpec& table, size_t table_number,
                            std::span<const std::string_view> column_names) {
  ByteBuffer out(1000);
  out.append(xml::DECLARATION_STANDALONE);
  out.push_back('\n');
  write_table_start(out, table, table_number);
  // The autoFilter covers the same range as the table.
  if (table.auto_filter) write_auto_filter(out, table);
  write_table_columns(out, table, column_names);
  write_table_style_info(out, table);
  out.append("</table>"sv);
  return out;
}

MiVector<MiString> table_column_names(const TableSpec& table, std::span<const arrow::Field> fields) {
  MiVector<MiString> names;
  boost::unordered_flat_set<MiString, TextHash, TextEqual> seen;
  char digits[UINT64_TEXT_MAX];
  // Appends n's digits to base through the shared digits buffer; write_uint returns the digit
  // count.
  const auto numbered = [&](std::string_view base, uint64_t n) {
    MiString name = to_mi_string(base);
    name.append(digits, write_uint(digits, n));
    return name;
  };
  // Columns index into fields by their absolute number, and a range whose end lies before its
  // start yields no names.
  for (uint64_t c = table.start_col; c <= table.end_col; ++c) {
    MiString base =
        c < fields.size() && !fields[c].name.empty() ? fields[c].name : numbered("Column", c - table.start_col + 1);
    MiString name = base;
    // Suffixes 2, 3, ... are each tried on the base, with names compared in lower case. Fields a,
    // A and an empty name over columns 0..2 give a, A2, Column3; a fourth field named a2 would
    // then become a22.
    for (uint64_t k = 2; !seen.insert(unicode::to_lower(name)).second; ++k) name = numbered(base, k);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace vemra
