"""Type information for vemra: the six writer functions, their entry dicts and vocabularies."""

from collections.abc import Mapping, Sequence
from typing import Any, Literal, Protocol, TypedDict, Union

from typing_extensions import Required

__version__: str

class VemraWarning(UserWarning): ...

# ---------------------------------------------------------------------------------------------
# Input data: anything that offers the Arrow PyCapsule interface (pyarrow tables, record batches
# and readers, polars and pandas frames, DuckDB results, ...).

class ArrowArrayExportable(Protocol):
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

class ArrowStreamExportable(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

ArrowData = Union[ArrowArrayExportable, ArrowStreamExportable]

# ---------------------------------------------------------------------------------------------
# Fixed vocabularies

NumberFormatName = Literal[
    "general",
    "integer",
    "decimal2",
    "decimal4",
    "percentage",
    "percentage_decimal",
    "percentage_integer",
    "currency",
    "currency_rounded",
    "date",
    "datetime",
    "time",
    "scientific",
    "fraction",
    "fraction_two_digits",
    "thousands",
]
ChartType = Literal["column", "bar", "line", "pie", "scatter", "area"]
LegendPosition = Literal["right", "top", "bottom", "left", "none"]
ValidationType = Literal["list", "whole_number", "decimal", "text_length"]
RuleType = Literal["cell_value", "top10", "data_bar", "color_scale"]
CellValueOperator = Literal[
    "greater_than", "less_than", "equal", "not_equal", "greater_than_or_equal", "less_than_or_equal", "between"
]
FillPattern = Literal["solid", "gray125", "none"]
BorderStyle = Literal["thin", "medium", "thick", "double", "dotted", "dashed"]
HorizontalAlignment = Literal["left", "center", "right", "justify"]
VerticalAlignment = Literal["top", "center", "bottom"]

# A named format or an Excel format code such as "0.0%" or "yyyy-mm".
NumberFormat = Union[NumberFormatName, str]
# Characters (15.5), pixels ("150px") or "auto" (measured from the data).
ColumnWidth = Union[float, str]
# A column by name or zero-based index.
ColumnRef = Union[str, int]

# ---------------------------------------------------------------------------------------------
# Cell styles

class Font(TypedDict, total=False):
    bold: bool
    italic: bool
    underline: bool
    size: float
    color: str
    name: str

class Fill(TypedDict, total=False):
    pattern: FillPattern
    fg_color: str
    bg_color: str

class BorderSide(TypedDict, total=False):
    style: Required[BorderStyle]
    color: str

class Border(TypedDict, total=False):
    left: BorderSide
    right: BorderSide
    top: BorderSide
    bottom: BorderSide

class Alignment(TypedDict, total=False):
    horizontal: HorizontalAlignment
    vertical: VerticalAlignment
    wrap_text: bool
    text_rotation: int

class Style(TypedDict, total=False):
    font: Font
    fill: Fill
    border: Border
    alignment: Alignment
    number_format: NumberFormat

class CellStyle(Style, total=False):
    row: Required[int]
    col: Required[int]

# ---------------------------------------------------------------------------------------------
# Validations and conditional formats (ranges are inclusive; rows count from 1, columns from 0)

class DataValidation(TypedDict, total=False):
    start_row: Required[int]
    start_col: Required[int]
    end_row: Required[int]
    end_col: Required[int]
    type: Required[ValidationType]
    items: Sequence[str]
    min: float
    max: float
    show_dropdown: bool
    error_title: str
    error_message: str

class ConditionalFormat(TypedDict, total=False):
    start_row: Required[int]
    start_col: Required[int]
    end_row: Required[int]
    end_col: Required[int]
    rule_type: Required[RuleType]
    priority: int
    rank: int
    bottom: bool
    color: str
    show_value: bool
    operator: CellValueOperator
    value: str
    min_color: str
    max_color: str
    mid_color: str
    style: Style

# ---------------------------------------------------------------------------------------------
# Tables, charts and pictures

class Table(TypedDict, total=False):
    name: Required[str]
    start_row: Required[int]
    start_col: Required[int]
    end_row: int
    end_col: int
    display_name: str
    style: str
    show_first_column: bool
    show_last_column: bool
    show_row_stripes: bool
    show_column_stripes: bool

class Chart(TypedDict, total=False):
    chart_type: Required[ChartType]
    data_range: tuple[int, int, int, int]
    start_row: int
    start_col: int
    end_row: int
    end_col: int
    from_col: int
    from_row: int
    to_col: int
    to_row: int
    title: str
    category_col: int
    series_names: Sequence[str]
    show_legend: bool
    legend_position: LegendPosition
    x_axis_title: str
    y_axis_title: str
    stacked: bool
    percent_stacked: bool
    show_data_labels: bool
    chart_style: int
    axis_min: float
    axis_max: float
    title_bold: bool
    title_font_size: int
    title_color: str
    axis_title_bold: bool
    axis_title_font_size: int
    axis_title_color: str
    legend_bold: bool
    legend_font_size: int

class Image(TypedDict, total=False):
    from_col: Required[int]
    from_row: Required[int]
    to_col: int
    to_row: int
    scale: float
    path: str
    data: Union[bytes, bytearray, Sequence[int]]
    extension: str

# (start_row, start_col, end_row, end_col)
MergeRange = tuple[int, int, int, int]
# (row, col, url, display_text or None)
Hyperlink = tuple[int, int, str, Union[str, None]]
# (row, col, formula, cached_value or None)
Formula = tuple[int, int, str, Union[str, None]]
# (row, col, text): free cells above the header row
HeaderCell = tuple[int, int, str]

# ---------------------------------------------------------------------------------------------
# Sheet dicts of write_sheets_arrow and write_sheets_arrow_to_bytes: data, name and the keyword
# options of write_sheet_arrow.

class SheetOptions(TypedDict, total=False):
    auto_filter: bool
    freeze_rows: int
    freeze_cols: int
    auto_width: bool
    styled_headers: bool
    write_header_row: bool
    column_widths: Mapping[ColumnRef, ColumnWidth]
    column_formats: Mapping[ColumnRef, NumberFormat]
    merge_cells: Sequence[MergeRange]
    data_validations: Sequence[DataValidation]
    hyperlinks: Sequence[Hyperlink]
    row_heights: Mapping[int, float]
    cell_styles: Sequence[CellStyle]
    formulas: Sequence[Formula]
    conditional_formats: Sequence[ConditionalFormat]
    tables: Sequence[Table]
    charts: Sequence[Chart]
    images: Sequence[Image]
    gridlines_visible: bool
    zoom_scale: int
    tab_color: str
    default_row_height: float
    hidden_columns: Sequence[ColumnRef]
    hidden_rows: Sequence[int]
    right_to_left: bool
    data_start_row: int
    header_content: Sequence[HeaderCell]

class Sheet(SheetOptions, total=False):
    data: Required[ArrowData]
    name: str

# Sheets of write_sheets: the dict API.
CellValue = Any  # None, str, bool, int, float, Decimal, date, datetime, time; anything else as str()

class LegacySheet(TypedDict, total=False):
    columns: Required[Mapping[str, list[CellValue]]]
    name: str

# ---------------------------------------------------------------------------------------------
# Functions

def write_sheet_arrow(
    arrow_data: ArrowData,
    filename: str,
    sheet_name: str | None = None,
    auto_filter: bool = False,
    freeze_rows: int = 0,
    freeze_cols: int = 0,
    auto_width: bool = False,
    styled_headers: bool = False,
    write_header_row: bool = True,
    column_widths: Mapping[ColumnRef, ColumnWidth] | None = None,
    column_formats: Mapping[ColumnRef, NumberFormat] | None = None,
    merge_cells: Sequence[MergeRange] | None = None,
    data_validations: Sequence[DataValidation] | None = None,
    hyperlinks: Sequence[Hyperlink] | None = None,
    row_heights: Mapping[int, float] | None = None,
    cell_styles: Sequence[CellStyle] | None = None,
    formulas: Sequence[Formula] | None = None,
    conditional_formats: Sequence[ConditionalFormat] | None = None,
    tables: Sequence[Table] | None = None,
    charts: Sequence[Chart] | None = None,
    images: Sequence[Image] | None = None,
    gridlines_visible: bool = True,
    zoom_scale: int | None = None,
    tab_color: str | None = None,
    default_row_height: float | None = None,
    hidden_columns: Sequence[ColumnRef] | None = None,
    hidden_rows: Sequence[int] | None = None,
    right_to_left: bool = False,
    data_start_row: int = 0,
    header_content: Sequence[HeaderCell] | None = None,
) -> None: ...
def write_sheet_arrow_to_bytes(
    arrow_data: ArrowData,
    sheet_name: str | None = None,
    auto_filter: bool = False,
    freeze_rows: int = 0,
    freeze_cols: int = 0,
    auto_width: bool = False,
    styled_headers: bool = False,
    write_header_row: bool = True,
    column_widths: Mapping[ColumnRef, ColumnWidth] | None = None,
    column_formats: Mapping[ColumnRef, NumberFormat] | None = None,
    merge_cells: Sequence[MergeRange] | None = None,
    data_validations: Sequence[DataValidation] | None = None,
    hyperlinks: Sequence[Hyperlink] | None = None,
    row_heights: Mapping[int, float] | None = None,
    cell_styles: Sequence[CellStyle] | None = None,
    formulas: Sequence[Formula] | None = None,
    conditional_formats: Sequence[ConditionalFormat] | None = None,
    tables: Sequence[Table] | None = None,
    charts: Sequence[Chart] | None = None,
    images: Sequence[Image] | None = None,
    gridlines_visible: bool = True,
    zoom_scale: int | None = None,
    tab_color: str | None = None,
    default_row_height: float | None = None,
    hidden_columns: Sequence[ColumnRef] | None = None,
    hidden_rows: Sequence[int] | None = None,
    right_to_left: bool = False,
    data_start_row: int = 0,
    header_content: Sequence[HeaderCell] | None = None,
) -> bytes: ...
def write_sheets_arrow(arrow_sheets: Sequence[Sheet], filename: str, num_threads: int) -> None: ...
def write_sheets_arrow_to_bytes(sheets_data: Sequence[Sheet], num_threads: int = 1) -> bytes: ...
def write_sheet(
    columns: Mapping[str, list[CellValue]],
    filename: str,
    sheet_name: str | None = None,
    charts: Sequence[Chart] | None = None,
) -> None: ...
def write_sheets(sheets_data: Sequence[LegacySheet], filename: str, num_threads: int) -> None: ...
