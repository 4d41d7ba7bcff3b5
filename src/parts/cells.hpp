// The `c` element of each data cell, from an Arrow value. Plain sheets take a tight per-type path;
// sheets with styles, formulas, hyperlinks or shared strings take the general one, which also
// handles the temporal types.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <string_view>

#include "arrow/batch.hpp"
#include "model/style_registry.hpp"
#include "base/error.hpp"
#include "model/sheet_options.hpp"
#include "base/buffer.hpp"
#include "base/hash.hpp"
#include "parts/shared_strings.hpp"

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

  // True when no cell of the sheet needs the general path for a style, formula or hyperlink.
  bool plain() const {
    return cell_styles->empty() && column_styles->empty() && formulas.empty() && hyperlinks.empty();
  }
};

// Appends the cell of row `index` of a fast-kind column. Nulls (and empty strings) write nothing.
void write_cell_fast(ByteBuffer& out, std::string_view ref, CellKind kind, const arrow::Column& column, int64_t index);

// Appends zero or one `c` element for sheet row `row` and column `col`; fails only for a date or
// timestamp outside the calendar.
Result<void> write_cell(ByteBuffer& out, std::string_view ref, uint64_t row, uint64_t col, CellKind kind,
                        const arrow::Column& column, int64_t index, bool shared, const CellLookups& lookups);

}  // namespace vemra
