// Conversion of the per-sheet options from Python values into SheetOptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <span>
#include <string_view>

#include "python/binding.hpp"
#include "model/sheet_options.hpp"

namespace vemra::py {

// The option parameters after arrow_data, filename and sheet_name, in signature order.
enum OptionIndex : size_t {
  kAutoFilter,
  kFreezeRows,
  kFreezeCols,
  kAutoWidth,
  kStyledHeaders,
  kWriteHeaderRow,
  kColumnWidths,
  kColumnFormats,
  kMergeCells,
  kDataValidations,
  kHyperlinks,
  kRowHeights,
  kCellStyles,
  kFormulas,
  kConditionalFormats,
  kTables,
  kCharts,
  kImages,
  kGridlinesVisible,
  kZoomScale,
  kTabColor,
  kDefaultRowHeight,
  kHiddenColumns,
  kHiddenRows,
  kRightToLeft,
  kDataStartRow,
  kHeaderContent,
  kOptionCount
};

extern const char* const kOptionNames[kOptionCount];

// The options of the keyword form after their types were checked; the column references in
// column_widths, column_formats and hidden_columns wait for the sheet's column names.
struct KeywordOptions {
  SheetOptions options;
  PyObject* column_widths = nullptr;  // borrowed, a dict or nullptr
  PyObject* column_formats = nullptr;
  PyObject* hidden_columns = nullptr;  // borrowed, a sequence or nullptr
};

// Type conversion of the bound option values (nullptr or None: not given).
bool convert_keyword_options(const char* fn, PyObject* const* values, KeywordOptions& out);

// Resolves the column references against the sheet's column names.
bool resolve_column_options(const char* fn, KeywordOptions& kw, std::span<const std::string_view> column_names);

// Whether an element of a list option that does not convert fails the call or is skipped.
enum class Strictness { Strict, Lenient };

bool parse_merge_cells(ArgName name, PyObject* seq, Strictness strictness, MiVector<CellRange>& out);
bool parse_hyperlinks(ArgName name, PyObject* seq, Strictness strictness, MiVector<HyperlinkSpec>& out);
bool parse_formulas(ArgName name, PyObject* seq, Strictness strictness, MiVector<FormulaSpec>& out);
// Keys must be non-negative ints and values floats or ints; anything else raises TypeError.
bool parse_row_heights(ArgName name, PyObject* dict, boost::unordered_flat_map<uint64_t, double>& out);
// A sequence of non-negative ints; nothing (and no exception) when any item is not one.
std::optional<boost::unordered_flat_set<uint64_t>> read_hidden_rows(PyObject* seq);
// The column_widths value forms: "auto", "NNpx", a number as text, or a number; nothing otherwise.
std::optional<ColumnWidth> parse_column_width(PyObject* value);

// A column reference (name or index) to a zero-based column index.
bool resolve_column_reference(PyObject* ref, std::span<const std::string_view> column_names, size_t& out);

}  // namespace vemra::py
