/*
 * Writes the relationship parts: the fixed package relationships, the workbook's links to its
 * worksheets, styles, shared strings and theme, and each worksheet's links to hyperlinks, tables
 * and its drawing. Hyperlink targets go through a URI encoder that percent-encodes every byte
 * outside the unreserved and reserved sets while keeping existing escapes. uri_length reports the
 * encoded length from the same per-byte test, so the two agree.
 */
#include <cstring>

#include "parts/package_parts.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

// The relationship parts: _rels/.rels, xl/_rels/workbook.xml.rels and the worksheets'.

constexpr std::string_view NS_RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships";

constexpr std::string_view REL_PACKAGE = "http://schemas.openxmlformats.org/package/2006/relationships/";

constexpr std::string_view REL_DOCUMENT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Accepts both upper- and lower-case hex letters.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Characters a URI holds as they are: the unreserved and reserved sets of RFC 3986.
bool uri_char(char c) {
  // Letters and digits are tested by ASCII range, independent of locale.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The set includes & and ', which stay in the URI as they are and are escaped afterwards as
  // attribute text.
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool kept_in_uri(std::string_view url, size_t i) {
  const char c = url[i];
  // A % is kept only when two hex digits follow it: "%20" stays, while "%2" or "%zz" gets its %
  // encoded as %25. Testing i + 2 < size first keeps both reads inside the text.
  return uri_char(c) || (c == '%' && i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2]));
}

// The URL as a URI: every other byte (a space, a quote, a non-ASCII byte) percent-encoded, a "%"
// kept where it already starts an escape; then escaped as attribute text.
void append_uri(ByteBuffer& b, std::string_view url) {
  // Kept bytes are flushed in runs, not one at a time. Every other byte becomes % followed by two
  // upper-case hex digits: a space becomes %20, and byte 0xC3 becomes %C3.
  static constexpr char kHex[] = "0123456789ABCDEF";
  char encoded[3] = {'%', 0, 0};
  size_t plain = 0;  // start of the run of characters kept as they are
  for (size_t i = 0; i < url.size(); ++i) {
    if (kept_in_uri(url, i)) continue;
    // Flushes the pending kept run before the encoded byte so the output order matches the input.
    append_attribute_escaped(b, url.substr(plain, i - plain));
    const auto byte = static_cast<unsigned char>(url[i]);
    encoded[1] = kHex[byte >> 4];
    encoded[2] = kHex[byte & 0xF];
    b.append(std::string_view(encoded, 3));
    plain = i + 1;
  }
  // Flushes the final run after the last encoded byte, or the whole URL when nothing needed
  // encoding.
  append_attribute_escaped(b, url.substr(plain));
}

void write_relationship(ByteBuffer& b, std::string_view id, std::string_view type_base, std::string_view type,
                        std::string_view target) {
  b.append("<Relationship Id=\"");
  b.append(id);
  b.append("\" Type=\"");
  b.append(type_base);
  b.append(type);
  b.append("\" Target=\"");
  b.append(target);
  b.append("\"/>");
}

void write_relationships_start(ByteBuffer& b) {
  b.append("<Relationships xmlns=\"");
  b.append(NS_RELATIONSHIPS);
  b.append("\">");
}

}  // namespace

size_t uri_length(std::string_view url) {
  size_t n = 0;
  // Counts 1 per kept byte and 3 per encoded one, before attribute escaping: "a b" gives 1 + 3 + 1
  // = 5, the length of "a%20b".
  for (size_t i = 0; i < url.size(); ++i) n += kept_in_uri(url, i) ? 1 : 3;
  return n;
}

ByteBuffer write_package_rels() {
  ByteBuffer b(640);
  b.append(xml::DECLARATION);
  write_relationships_start(b);
  write_relationship(b, "rId1", REL_DOCUMENT, "officeDocument", "xl/workbook.xml");
  write_relationship(b, "rId2", REL_PACKAGE, "metadata/core-properties", "docProps/core.xml");
  write_relationship(b, "rId3", REL_DOCUMENT, "extended-properties", "docProps/app.xml");
  b.append("</Relationships>");
  return b;
}

ByteBuffer write_workbook_rels(size_t sheet_count, bool shared_strings, bool theme) {
  // Uses the same id sequence as the workbook: worksheets rId1 to rIdN, then styles, sharedStrings
  // when present, then the theme.
  ByteBuffer b(512 + 160 * sheet_count);
  b.append(xml::DECLARATION);
  write_relationships_start(b);
  char id[3 + UINT64_TEXT_MAX] = {'r', 'I', 'd'};
  char target[32] = "worksheets/sheet";
  for (size_t k = 1; k <= sheet_count; ++k) {
    const size_t digits = write_uint(id + 3, k);
    const size_t t = 16 + write_uint(target + 16, k);
    std::memcpy(target + t, ".xml", 4);
    write_relationship(b, {id, 3 + digits}, REL_DOCUMENT, "worksheet", {target, t + 4});
  }
  write_relationship(b, {id, 3 + write_uint(id + 3, sheet_count + 1)}, REL_DOCUMENT, "styles", "styles.xml");
  if (shared_strings) {
    write_relationship(b, {id, 3 + write_uint(id + 3, sheet_count + 2)}, REL_DOCUMENT, "sharedStrings",
                       "sharedStrings.xml");
  }
  if (theme) {
    const size_t n = sheet_count + (shared_strings ? 3 : 2);
    write_relationship(b, {id, 3 + write_uint(id + 3, n)}, REL_DOCUMENT, "theme", "theme/theme1.xml");
  }
  b.append("</Relationships>");
  return b;
}

ByteBuffer build_sheet_rels(std::span<const std::string_view> hyperlink_urls, std::span<const size_t> table_numbers,
                            std::optional<size_t> drawing_number) {
  ByteBuffer b(256 + 200 * (hyperlink_urls.size() + table_numbers.size() + 1));
  b.append(xml::DECLARATION_STANDALONE);
  b.push_back('\n');
  write_relationships_start(b);
  b.push_back('\n');
  for (size_t i = 0; i < hyperlink_urls.size(); ++i) {
    b.append("<Relationship Id=\"rId");
    append_uint(b, i + 1);
    b.append("\" Type=\"");
    b.append(REL_DOCUMENT);
    b.append("hyperlink\" Target=\"");
    // Percent-encoded as a URI first, then escaped as attribute text inside append_uri.
    append_uri(b, hyperlink_urls[i]);
    b.append("\" TargetMode=\"External\"/>\n");
  }
  for (size_t j = 0; j < table_numbers.size(); ++j) {
    b.append("<Relationship Id=\"rIdTable");
    append_uint(b, j + 1);
    b.append("\" Type=\"");
    b.append(REL_DOCUMENT);
    b.append("table\" Target=\"../tables/table");
    append_uint(b, table_numbers[j]);
    b.append(".xml\"/>\n");
  }
  if (drawing_number) {
    b.append("<Relationship Id=\"rIdDraw1\" Type=\"");
    b.append(REL_DOCUMENT);
    b.append("drawing\" Target=\"../drawings/drawing");
    append_uint(b, *drawing_number);
    b.append(".xml\"/>\n");
  }
  b.append("</Relationships>");
  return b;
}

}  // namespace vemra
