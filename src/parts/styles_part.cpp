/*
 * Serialises a StyleRegistry into the styles part, building the whole document in one buffer
 * through write_styles_part. Each list is opened with its entry count, then gets one entry per
 * registry item in registry order. For fonts, fills, borders and cell formats, an item's position
 * is therefore the id that other entries and cells refer to. Number formats carry explicit ids
 * instead, and the fixed ones are always written before the registry's custom ones. Cell fonts
 * borrow size and name from the registry's first font, while differential formats follow their own
 * narrower rules.
 */
#include "parts/styles_part.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/xml_text.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

// A number format whose id is the same in every workbook. Its code goes into the formatCode
// attribute as it stands, so it must be stored escaped, as the accounting entries' &quot; shows.
struct FixedNumFmt {
  uint32_t id;
  std::string_view code;  // already escaped
};

// The formats behind the named formats (and two accounting formats) that are not built into
// the application, always written so their ids mean the same in every workbook.
constexpr FixedNumFmt kFixedNumFmts[] = {
    {164, "yyyy-mm-dd hh:mm:ss"},
    {165, "0"},
    {166, "0.00"},
    {167, "0.0000"},
    {168, "$#,##0.00"},
    {169, "$#,##0"},
    {170, "hh:mm:ss"},
    {171, "_(* #,##0.00_);_(* (#,##0.00);_(* &quot;-&quot;??_);_(@_)"},
    {172, "_(* #,##0_);_(* (#,##0);_(* &quot;-&quot;_);_(@_)"},
    {173, "#,##0"},
    {174, "0%"},
    {175, "0.00E+00"},
    {176, "# ?/?"},
    {177, "# ?\?/?\?"},
};

// Shortest text that reads back as the same double, in positional notation: 11, 10.5, 0.0001.
void append_font_size(ByteBuffer& out, double v) {
  char buf[400];  // the longest fixed form of a double is about 330 characters
  // With no precision given, chars_format::fixed picks the fewest digits that read back exactly
  // and never switches to exponent form. Nothing is terminated, so r.ptr alone marks where the
  // text ends.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Views the same bytes as s without copying; the view is valid only while s lives and is
// unchanged.
std::string_view view(const MiString& s) { return {s.data(), s.size()}; }

// `<{element} rgb="AARRGGBB"/>`, or nothing when the colour text is not a hex colour.
void write_color(ByteBuffer& out, std::string_view element, const std::optional<MiString>& color) {
  if (!color) return;
  // A missing colour and an unreadable one both leave out the whole element, never an empty rgb.
  // The normalised text is written, not the caller's.
  std::optional<MiString> argb = normalize_argb(view(*color));
  if (!argb) return;
  out.append("<"sv);
  out.append(element);
  out.append(" rgb=\""sv);
  out.append(view(*argb));
  out.append("\"/>"sv);
}

// Opens a list element with its count and a newline. The caller must then write exactly that many
// entries and the closing tag, or the count disagrees with the list.
void write_count_open(ByteBuffer& out, std::string_view element, size_t count) {
  out.append("<"sv);
  out.append(element);
  out.append(" count=\""sv);
  append_uint(out, count);
  out.append("\">\n"sv);
}

// The code is written as given, so callers pass text that is already attribute-escaped.
void write_num_fmt(ByteBuffer& out, uint32_t id, std::string_view escaped_code) {
  out.append("  <numFmt numFmtId=\""sv);
  append_uint(out, id);
  out.append("\" formatCode=\""sv);
  out.append(escaped_code);
  out.append("\"/>\n"sv);
}

void write_num_fmts(ByteBuffer& out, const StyleRegistry& reg) {
  // The fixed formats are always listed, used or not, and come first. The count is theirs plus the
  // registry's custom ones, matching the two loops below.
  write_count_open(out, "numFmts"sv, std::size(kFixedNumFmts) + reg.custom_num_fmts().size());
  for (const FixedNumFmt& f : kFixedNumFmts) write_num_fmt(out, f.id, f.code);
  // One scratch buffer serves every custom format; clearing it first keeps an earlier code's
  // escaped text out of the next one.
  ByteBuffer escaped;
  for (const CustomNumFmt& f : reg.custom_num_fmts()) {
    escaped.clear();
    append_attribute_escaped(escaped, view(f.code));
    write_num_fmt(out, f.id, escaped.view());
  }
  out.append("</numFmts>\n"sv);
}

// Only the flags that are set write an element. Differential fonts share this, taking emphasis and
// colour but never size or name.
void write_font_emphasis(ByteBuffer& out, const Font& font) {
  if (font.bold) out.append("<b/>"sv);
  if (font.italic) out.append("<i/>"sv);
  if (font.underline) out.append("<u/>"sv);
}

// A cell font replaces the default font whole, so what the style leaves open (face, size) is the
// default's: a font of only bold is the default face in bold, never the reader's fallback face.
void write_font(ByteBuffer& out, const Font& font, const Font& base) {
  out.append("  <font>"sv);
  write_font_emphasis(out, font);
  // Example: if the first font has size 11 and a name, a style font of only bold writes <b/>, <sz
  // val="11"/> and the first font's name. The first font is its own base, so it keeps its own
  // values.
  const std::optional<double>& size = font.size ? font.size : base.size;
  if (size) {
    out.append("<sz val=\""sv);
    append_font_size(out, *size);
    out.append("\"/>"sv);
  }
  write_color(out, "color"sv, font.color);
  const std::optional<MiString>& name = font.name ? font.name : base.name;
  if (name) {
    out.append("<name val=\""sv);
    append_attribute_escaped(out, view(*name));
    out.append("\"/>"sv);
  }
  out.append("</font>\n"sv);
}

void write_fonts(ByteBuffer& out, const StyleRegistry& reg) {
  write_count_open(out, "fonts"sv, reg.fonts().size());
  // The first font is the base for every entry, itself included. front() is only reached inside
  // the loop, so an empty list writes just a count of 0.
  for (const Font& font : reg.fonts()) write_font(out, font, reg.fonts().front());
  out.append("</fonts>\n"sv);
}

void write_pattern_fill(ByteBuffer& out, const Fill& fill) {
  // Only a solid fill carries colours; None and Gray125 are written as bare patterns.
  switch (fill.pattern) {
    case FillPattern::None:
      out.append("<patternFill patternType=\"none\"/>"sv);
      break;
    case FillPattern::Gray125:
      out.append("<patternFill patternType=\"gray125\"/>"sv);
      break;
    case FillPattern::Solid:
      out.append("<patternFill patternType=\"solid\">"sv);
      write_color(out, "fgColor"sv, fill.fg_color);
      write_color(out, "bgColor"sv, fill.bg_color);
      out.append("</patternFill>"sv);
      break;
  }
}

void write_fills(ByteBuffer& out, const StyleRegistry& reg) {
  write_count_open(out, "fills"sv, reg.fills().size());
  for (const Fill& fill : reg.fills()) {
    out.append("  <fill>"sv);
    write_pattern_fill(out, fill);
    out.append("</fill>\n"sv);
  }
  out.append("</fills>\n"sv);
}

// Indexed by the enums' values.
constexpr std::string_view kBorderStyleText[] = {"thin", "medium", "thick", "double", "dotted", "dashed"};
constexpr std::string_view kHorizontalText[] = {"left", "center", "right", "justify"};
constexpr std::string_view kVerticalText[] = {"top", "center", "bottom"};

// Each array's entries must stay in the enum's declared order, and every enum value must fall
// inside its array.
std::string_view border_style_text(BorderStyle s) { return kBorderStyleText[static_cast<size_t>(s)]; }
std::string_view horizontal_text(HorizontalAlign h) { return kHorizontalText[static_cast<size_t>(h)]; }
std::string_view vertical_text(VerticalAlign v) { return kVerticalText[static_cast<size_t>(v)]; }

void write_border_side(ByteBuffer& out, std::string_view name, const std::optional<BorderSide>& side) {
  out.append("<"sv);
  out.append(name);
  // An absent side is still written, as an empty element such as <left/>, so it holds its place in
  // the sequence.
  if (!side) {
    out.append("/>"sv);
    return;
  }
  out.append(" style=\""sv);
  out.append(border_style_text(side->style));
  out.append("\">"sv);
  write_color(out, "color"sv, side->color);
  out.append("</"sv);
  out.append(name);
  out.append(">"sv);
}

void write_border_sides(ByteBuffer& out, const Border& border) {
  // The border element takes its children in the order left, right, top, bottom; cell borders and
  // differential borders both rely on this.
  write_border_side(out, "left"sv, border.left);
  write_border_side(out, "right"sv, border.right);
  write_border_side(out, "top"sv, border.top);
  write_border_side(out, "bottom"sv, border.bottom);
}

void write_borders(ByteBuffer& out, const StyleRegistry& reg) {
  write_count_open(out, "borders"sv, reg.borders().size());
  for (const Border& border : reg.borders()) {
    out.append("  <border>"sv);
    write_border_sides(out, border);
    // The diagonal side is never set; it is written empty after the four sides.
    out.append("<diagonal/></border>\n"sv);
  }
  out.append("</borders>\n"sv);
}

// The one master format, all ids 0, that the Normal cell style points to with xfId 0.
void write_cell_style_xfs(ByteBuffer& out) {
  out.append(
      "<cellStyleXfs count=\"1\">\n"
      "  <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n"
      "</cellStyleXfs>\n"sv);
}

// The file takes 0..90 for upward text, 91..180 for downward (90 + degrees below the baseline)
// and 255 for stacked letters; callers give signed degrees.
int64_t file_rotation(int32_t degrees) {
  // 255 is checked first so that the stacked-letters value is not clipped to 180.
  if (degrees == 255) return 255;
  // A positive 91..180 already means downward text in the file's terms and passes as it is; 200
  // becomes 180.
  if (degrees >= 0) return std::min<int64_t>(degrees, 180);
  // Negating in 64 bits keeps the most negative int32 from overflowing. For example, -30 becomes
  // 120 and -150 becomes 180.
  return 90 + std::min<int64_t>(-static_cast<int64_t>(degrees), 90);
}

// Writes attributes only; the caller opens and closes the alignment element, for cell formats and
// differential formats alike.
void write_alignment_directions(ByteBuffer& out, const Alignment& a) {
  if (a.horizontal) {
    out.append(" horizontal=\""sv);
    out.append(horizontal_text(*a.horizontal));
    out.append("\""sv);
  }
  if (a.vertical) {
    out.append(" vertical=\""sv);
    out.append(vertical_text(*a.vertical));
    out.append("\""sv);
  }
}

void write_xf(ByteBuffer& out, const CellFormat& cf) {
  out.append("  <xf numFmtId=\""sv);
  append_uint(out, cf.num_fmt_id);
  out.append("\" fontId=\""sv);
  append_uint(out, cf.font_id);
  out.append("\" fillId=\""sv);
  append_uint(out, cf.fill_id);
  out.append("\" borderId=\""sv);
  append_uint(out, cf.border_id);
  out.append("\""sv);
  // An apply flag is written only for a component whose id is not 0, so a format left at the
  // defaults claims none.
  if (cf.font_id != 0) out.append(" applyFont=\"1\""sv);
  if (cf.fill_id != 0) out.append(" applyFill=\"1\""sv);
  if (cf.border_id != 0) out.append(" applyBorder=\"1\""sv);
  if (cf.num_fmt_id != 0) out.append(" applyNumberFormat=\"1\""sv);
  // Without an alignment the xf closes itself. With one, the xf stays open so the alignment child
  // can follow, and closes after it.
  if (!cf.alignment) {
    out.append("/>\n"sv);
    return;
  }
  const Alignment& a = *cf.alignment;
  out.append(" applyAlignment=\"1\"><alignment"sv);
  write_alignment_directions(out, a);
  if (a.wrap_text) out.append(" wrapText=\"1\""sv);
  if (a.text_rotation) {
    out.append(" textRotation=\""sv);
    append_int(out, file_rotation(*a.text_rotation));
    out.append("\""sv);
  }
  out.append("/></xf>\n"sv);
}

// Cell formats keep registry order, so a format's position is the style index that cells carry.
void write_cell_xfs(ByteBuffer& out, const StyleRegistry& reg) {
  write_count_open(out, "cellXfs"sv, reg.cell_formats().size());
  for (const CellFormat& cf : reg.cell_formats()) write_xf(out, cf);
  out.append("</cellXfs>\n"sv);
}

// A single built-in Normal style over the one master format.
void write_cell_styles(ByteBuffer& out) {
  out.append(
      "<cellStyles count=\"1\">\n"
      "  <cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>\n"
      "</cellStyles>\n"sv);
}

// A differential format always paints solid: a conditional fill is only ever meant to show.
// Without a background colour, a given foreground gets a white one.
void write_dxf_fill(ByteBuffer& out, const Fill& fill) {
  out.append("<fill><patternFill patternType=\"solid\">"sv);
  write_color(out, "fgColor"sv, fill.fg_color);
  // With neither colour given, the fill is still solid but carries no colour element.
  if (fill.bg_color) {
    write_color(out, "bgColor"sv, fill.bg_color);
  } else if (fill.fg_color) {
    out.append("<bgColor rgb=\"FFFFFFFF\"/>"sv);
  }
  out.append("</patternFill></fill>"sv);
}

void write_dxf(ByteBuffer& out, const CellStyle& style) {
  out.append("  <dxf>"sv);
  // The children follow the order the dxf element takes: font, number format, fill, alignment,
  // border.
  if (style.font) {
    out.append("<font>"sv);
    write_font_emphasis(out, *style.font);
    write_color(out, "color"sv, style.font->color);
    out.append("</font>"sv);
  }
  if (style.number_format) {
    // Only the id is given, taken from the style's number format; the formatCode is left empty.
    out.append("<numFmt numFmtId=\""sv);
    append_uint(out, number_format_id(*style.number_format));
    out.append("\" formatCode=\"\"/>"sv);
  }
  if (style.fill) write_dxf_fill(out, *style.fill);
  if (style.alignment) {
    out.append("<alignment"sv);
    write_alignment_directions(out, *style.alignment);
    out.append("/>"sv);
  }
  if (style.border) {
    out.append("<border>"sv);
    write_border_sides(out, *style.border);
    out.append("</border>"sv);
  }
  out.append("</dxf>\n"sv);
}

void write_dxfs(ByteBuffer& out, const StyleRegistry& reg) {
  write_count_open(out, "dxfs"sv, reg.dxfs().size());
  for (const CellStyle& dxf : reg.dxfs()) write_dxf(out, dxf);
  out.append("</dxfs>\n"sv);
}

}  // namespace

ByteBuffer write_styles_part(const StyleRegistry& registry) {
  // Starting capacity: a fixed part plus room per font and per custom format.
  ByteBuffer out(2000 + 200 * registry.fonts().size() + 100 * registry.custom_num_fmts().size());
  out.append(xml::DECLARATION);
  out.append("\n<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"sv);
  write_num_fmts(out, registry);
  write_fonts(out, registry);
  write_fills(out, registry);
  write_borders(out, registry);
  write_cell_style_xfs(out);
  write_cell_xfs(out, registry);
  write_cell_styles(out);
  write_dxfs(out, registry);
  out.append("</styleSheet>"sv);
  return out;
}

}  // namespace vemra
