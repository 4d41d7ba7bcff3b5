// Conversion of the per-sheet options from Python values into SheetOptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <span>
#include <string_view>

#include "model/sheet_options.hpp"
#include "python/binding.hpp"
#include "python/parse_warnings.hpp"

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

// The option names in signature order.
const char* const* option_names();

// The options of the keyword form after their types were checked; the column references in
// column_widths, column_formats and hidden_columns wait for the sheet's column names.
struct KeywordOptions {
  SheetOptions options;
  PyObject* column_widths = nullptr;  // borrowed, a dict or nullptr
  PyObject* column_formats = nullptr;
  PyObject* hidden_columns = nullptr;  // borrowed, a sequence or nullptr
};

// The calling forms of the per-sheet options: keyword arguments, and the sheet dicts of
// write_sheets_arrow and of write_sheets_arrow_to_bytes. One table of options drives all three;
// they differ in what a value that does not convert does. What is left out goes to `warnings`.
enum class OptionForm : uint8_t { Keyword = 0, SheetDictFile = 1, SheetDictMemory = 2 };

// Type conversion of the bound option values (nullptr or None: not given).
bool convert_keyword_options(const char* fn, PyObject* const* values, KeywordOptions& out, ParseWarnings& warnings);

// One option of the keyword form by name, for the dict-based functions that take a few of them.
bool convert_named_option(const char* fn, std::string_view name, PyObject* v, KeywordOptions& out,
                          ParseWarnings& warnings);

// The option keys of one sheet dict; other keys are not read.
bool convert_sheet_dict_options(const char* fn, PyObject* dict, OptionForm form, KeywordOptions& out,
                                ParseWarnings& warnings);

// The scalar numbers the format limits: freeze panes inside the sheet, zoom 10 to 400, a default
// row height of 0 to 409 points. `freeze` and `view` say what an out-of-range value does (the
// zoom and the default row height are view settings).
bool check_scalar_ranges(const char* fn, SheetOptions& o, OnBadNumber freeze, OnBadNumber view);

// Resolves the column references against the sheet's column names.
// Widths that do not convert, or fall back to a default, are noted in `warnings`.
bool resolve_column_options(const char* fn, KeywordOptions& kw, std::span<const std::string_view> column_names,
                            ParseWarnings& warnings);

// Options the sheet cannot show are not written; each is noted: header content at or below the
// header row or right of the last column, cell options on row 0, a tab colour that is not hex, the
// text of a link on a cell that holds a column's name.
void note_unwritten_options(const SheetOptions& options, size_t column_count, ParseWarnings& warnings);

// Drops the hyperlinks on row 0 (noted by note_unwritten_options) and, with a warning, the cell
// options a spreadsheet application refuses: a formula longer than it reads, a link longer than it
// opens, and the links past the most a sheet holds; also a formula for a cell that holds a column's
// name (the header row, a table's header). Of several formulas, or links, for one cell the last is
// kept and the others are noted.
void drop_unwritable_options(SheetOptions& options, size_t column_count, ParseWarnings& warnings);

// Whether an element of a list option that does not convert fails the call or is skipped (and
// added to `warnings` when given).
enum class Strictness { Strict, Lenient };

bool parse_merge_cells(ArgName name, PyObject* seq, Strictness strictness, MiVector<CellRange>& out,
                       ParseWarnings* warnings);
bool parse_hyperlinks(ArgName name, PyObject* seq, Strictness strictness, MiVector<HyperlinkSpec>& out,
                      ParseWarnings* warnings);
bool parse_formulas(ArgName name, PyObject* seq, Strictness strictness, MiVector<FormulaSpec>& out,
                    ParseWarnings* warnings);
bool parse_header_content(ArgName name, PyObject* seq, Strictness strictness, MiVector<HeaderContentCell>& out,
                          ParseWarnings* warnings);
// Keys must be non-negative ints and values floats or ints; anything else raises TypeError.
bool parse_row_heights(ArgName name, PyObject* dict, boost::unordered_flat_map<uint64_t, double>& out);
// A sequence of non-negative ints; nothing (and no exception) when any item is not one.
std::optional<boost::unordered_flat_set<uint64_t>> read_hidden_rows(PyObject* seq);
// The column_widths value forms: "auto", "NNpx", a number as text, or a number; nothing otherwise.
// Text that is none of these gives the default width, and `fallback` (when given) says so.
std::optional<ColumnWidth> parse_column_width(PyObject* value, std::string* fallback = nullptr);

// A column reference (name or index) to a zero-based column index.
bool resolve_column_reference(PyObject* ref, std::span<const std::string_view> column_names, size_t& out);

}  // namespace vemra::py
