// The `c` element of each data cell, from an Arrow value. Plain sheets take a tight per-type path;
// sheets with styles, formulas, hyperlinks or shared strings take the general one, which also
// handles the temporal types.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/error.hpp"
#include "base/hash.hpp"
#include "base/xml_text.hpp"
#include "model/sheet_options.hpp"
#include "model/style_registry.hpp"
#include "parts/shared_strings.hpp"
#include "parts/time_zones.hpp"

namespace vemra {

// A column's layout, classified once per record batch.
enum class CellKind : uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Date32,
  Date64,
  Timestamp,
  Time32,
  Time64,
  Unsupported,
};

// Unsupported for every type the worksheet cannot write.
CellKind cell_kind(arrow::TypeId id);
inline CellKind classify_column(const arrow::Column& column) { return cell_kind(column.id()); }

// The kinds the plain per-type path handles.
inline bool is_fast_kind(CellKind k) { return k >= CellKind::Boolean && k <= CellKind::LargeUtf8; }

using FormulaMap = boost::unordered_flat_map<CellKey, const FormulaSpec*, CellKeyHash>;
using HyperlinkMap = boost::unordered_flat_map<CellKey, const HyperlinkSpec*, CellKeyHash>;

// Everything the general path looks up; built once per sheet, read-only while rows render.
struct CellLookups {
  const CellStyleMap* cell_styles = nullptr;
  const ColumnStyleMap* column_styles = nullptr;
  FormulaMap formulas;
  HyperlinkMap hyperlinks;
  const SharedStringTable* shared_strings = nullptr;
  // One per column, or empty when no timestamp column has a zone other than UTC.
  std::span<const ColumnZone> zones;

  // True when no cell of the sheet needs the general path for a style, formula or hyperlink.
  bool plain() const {
    return cell_styles->empty() && column_styles->empty() && formulas.empty() && hyperlinks.empty();
  }
};

// Appends the cell of row `index` of a Utf8 or LargeUtf8 column whose texts are not shared, on a
// sheet without styles, formulas or hyperlinks: an inline string. Nulls and empty strings write
// nothing. A text cut to the cell limit is noted in `cell_notes`. The reference is copied as whole blocks.
void write_text_cell_plain(ByteBuffer& out, const CellRefParts& ref, const arrow::Column& column, int64_t index,
                           CellNotes& cell_notes);

// Appends the cell of row `index` of a shared Utf8 or LargeUtf8 column on a sheet without styles,
// formulas or hyperlinks: what write_cell writes there (a null is an empty `c` element, as on the
// general path), without its lookups. `indices`, when given, holds the column's texts' indices in
// the table (see SheetStrings), else each text is looked up.
void write_shared_cell_plain(ByteBuffer& out, const CellRefParts& ref, const arrow::Column& column, int64_t index,
                             const SharedStringTable& table, const uint32_t* indices, CellNotes& cell_notes);

// What the general path knows of a column of a batch before its cells.
struct ColumnCells {
  CellKind kind;
  bool shared;                     // its texts are in the shared string table
  const uint32_t* shared_indices;  // their indices there (see SheetStrings), or null to look them up
  std::optional<uint32_t> style;   // the column's style; a cell's own style overrides it
};

// Appends zero or one `c` element for sheet row `row` and column `col`; fails only for a date or
// timestamp outside the calendar. A text cut to the cell limit, or an infinite number written as an
// empty cell, is noted in `cell_notes`.
Result<void> write_cell(ByteBuffer& out, const CellRefParts& ref, uint64_t row, uint64_t col, const ColumnCells& cells,
                        const arrow::Column& column, int64_t index, const CellLookups& lookups, CellNotes& cell_notes);

// A cell that only options fill: the formula, else the hyperlink, else an empty cell with the
// cell's style; nothing when the options put nothing there.
void write_option_cell(ByteBuffer& out, std::string_view ref, uint64_t row, uint64_t col, const CellLookups& lookups,
                       CellNotes& cell_notes);

// The `c` element of a formula cell: the formula, and its cached result typed as a number, a
// boolean (TRUE / FALSE), an error value (#N/A, #DIV/0!, ...) or text.
void write_formula_cell(ByteBuffer& out, std::string_view ref, std::optional<uint32_t> style, const FormulaSpec& f,
                        CellNotes& cell_notes);

}  // namespace vemra
