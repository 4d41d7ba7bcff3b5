// The workbook's style table: fonts, fills, borders, number formats, cell formats (cellXfs)
// and differential formats (dxfs). Registration deduplicates; an id is a position in its list
// and never changes. Filled before the worksheets are generated, read-only afterwards.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/hash.hpp"
#include "base/memory.hpp"
#include "model/number_format.hpp"

namespace vemra {

enum class FillPattern : uint8_t { None = 0, Solid = 1, Gray125 = 2 };

enum class BorderStyle : uint8_t { Thin = 0, Medium = 1, Thick = 2, Double = 3, Dotted = 4, Dashed = 5 };

enum class VerticalAlign : uint8_t { Top = 0, Center = 1, Bottom = 2 };

enum class HorizontalAlign : uint8_t { Left = 0, Center = 1, Right = 2, Justify = 3 };

// Colours are kept as the caller typed them; writers normalise them (normalize_argb/rgb).
struct Font {
  std::optional<double> size;  // points
  std::optional<MiString> color;
  std::optional<MiString> name;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  bool operator==(const Font&) const = default;
};

struct Fill {
  std::optional<MiString> fg_color;
  std::optional<MiString> bg_color;
  FillPattern pattern = FillPattern::None;

  bool operator==(const Fill&) const = default;
};

struct BorderSide {
  std::optional<MiString> color;
  BorderStyle style = BorderStyle::Thin;

  bool operator==(const BorderSide&) const = default;
};

// An absent side is written as an empty element.
struct Border {
  std::optional<BorderSide> left;
  std::optional<BorderSide> right;
  std::optional<BorderSide> top;
  std::optional<BorderSide> bottom;

  bool operator==(const Border&) const = default;
};

struct Alignment {
  std::optional<int32_t> text_rotation;  // degrees as given; mapped to the file's range when written
  bool wrap_text = false;
  std::optional<VerticalAlign> vertical;
  std::optional<HorizontalAlign> horizontal;

  bool operator==(const Alignment&) const = default;
};

// What callers register: the style of a cell, or of a conditional format.
struct CellStyle {
  std::optional<Font> font;
  std::optional<Fill> fill;
  std::optional<Border> border;
  std::optional<NumberFormat> number_format;
  std::optional<Alignment> alignment;

  bool operator==(const CellStyle&) const = default;
};

// One cellXfs entry; a cell's s attribute is its position.
struct CellFormat {
  std::optional<Alignment> alignment;
  uint32_t num_fmt_id = 0;
  uint32_t font_id = 0;
  uint32_t fill_id = 0;
  uint32_t border_id = 0;

  bool operator==(const CellFormat&) const = default;
};

struct CustomNumFmt {
  uint32_t id;
  MiString code;
};

// Cell-format ids the worksheet writer uses without registering anything.
inline constexpr uint32_t DATETIME_CELL_FORMAT_ID = 1;
inline constexpr uint32_t HEADER_CELL_FORMAT_ID = 3;  // bold on gray
inline constexpr uint32_t HYPERLINK_CELL_FORMAT_ID = 9;
inline constexpr uint32_t DATE_CELL_FORMAT_ID = 10;

class StyleRegistry {
 public:
  // A registry holding the built-in fonts, fills, border and cell formats 0 to 10.
  StyleRegistry();

  // The cell-format id of the style, appending whatever parts are new. Fails only for a custom
  // number format code without a single character that is not a letter or whitespace; fonts,
  // fills and borders appended before the check stay.
  Result<uint32_t> register_style(const CellStyle& style);

  // Appends the style to the differential formats (no deduplication) and returns its index.
  uint32_t add_differential_format(const CellStyle& style);

  const MiVector<Font>& fonts() const { return fonts_; }
  const MiVector<Fill>& fills() const { return fills_; }
  const MiVector<Border>& borders() const { return borders_; }
  const MiVector<CellFormat>& cell_formats() const { return cell_formats_; }
  const MiVector<CellStyle>& dxfs() const { return dxfs_; }
  const MiVector<CustomNumFmt>& custom_num_fmts() const { return custom_num_fmts_; }
  uint32_t next_custom_num_fmt_id() const { return next_custom_num_fmt_id_; }

 private:
  // Record hash -> id of the first entry with that hash. Ids are defined by a first-match scan
  // in insertion order; the index gives the same answer without the scan.
  struct PrehashedHash {
    using is_avalanching = void;
    size_t operator()(uint64_t h) const { return static_cast<size_t>(h); }
  };
  using HashIndex = boost::unordered_flat_map<uint64_t, uint32_t, PrehashedHash, std::equal_to<uint64_t>,
                                              mi_stl_allocator<std::pair<const uint64_t, uint32_t>>>;

  uint32_t intern_font(const Font& font);
  uint32_t intern_fill(const Fill& fill);
  uint32_t intern_border(const Border& border);
  Result<uint32_t> intern_num_fmt(const NumberFormat& format);
  uint32_t intern_cell_format(const CellFormat& format);

  MiVector<Font> fonts_;
  MiVector<Fill> fills_;
  MiVector<Border> borders_;
  MiVector<CellFormat> cell_formats_;
  MiVector<CellStyle> dxfs_;
  MiVector<CustomNumFmt> custom_num_fmts_;
  uint32_t next_custom_num_fmt_id_ = FIRST_CUSTOM_NUMFMT_ID;

  HashIndex font_index_;
  HashIndex fill_index_;
  HashIndex border_index_;
  HashIndex cell_format_index_;
  HashIndex num_fmt_index_;  // code hash -> position in custom_num_fmts_
};

// "#rrggbb", "rrggbb" -> "FFRRGGBB"; "#aarrggbb", "aarrggbb" -> "AARRGGBB"; anything else -> nothing.
std::optional<MiString> normalize_argb(std::string_view color);
// "#rrggbb", "rrggbb" -> "RRGGBB"; eight digits drop their alpha pair; anything else -> nothing.
std::optional<MiString> normalize_rgb(std::string_view color);

// Per-sheet results of style registration, read by the worksheet writer.

// Column index (zero-based position in the sheet's data) -> cell-format id.
using ColumnStyleMap = boost::unordered_flat_map<uint32_t, uint32_t, boost::hash<uint32_t>, std::equal_to<uint32_t>,
                                                 mi_stl_allocator<std::pair<const uint32_t, uint32_t>>>;
// (sheet row number, column index) -> cell-format id.
using CellStyleMap = boost::unordered_flat_map<CellKey, uint32_t, CellKeyHash, std::equal_to<CellKey>,
                                               mi_stl_allocator<std::pair<const CellKey, uint32_t>>>;
// Position in the sheet's conditional_formats list -> dxf id.
using DxfMap = boost::unordered_flat_map<size_t, uint32_t, boost::hash<size_t>, std::equal_to<size_t>,
                                         mi_stl_allocator<std::pair<const size_t, uint32_t>>>;

// The lookups one sheet's generation reads: cell formats by column and by cell, and the
// differential format of each conditional format by its position in the sheet's list.
struct SheetStyleMaps {
  ColumnStyleMap columns;
  CellStyleMap cells;
  DxfMap dxfs;
};

}  // namespace vemra
