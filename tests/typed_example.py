"""Every option of vemra, type-checked with mypy --strict by test_typing.py and run there."""

from __future__ import annotations

import datetime
import sys
from pathlib import Path

import pyarrow as pa

import vemra

PNG_1X1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de"
    "0000000c4944415478da63f8cfc000000301010018dd8db00000000049454e44ae426082"
)


def bold_red() -> vemra.Style:
    return {"font": {"bold": True, "color": "FFFF0000", "size": 11.0, "name": "Calibri", "italic": False,
                     "underline": False}}


def options() -> vemra.SheetOptions:
    style: vemra.CellStyle = {
        "row": 2, "col": 1,
        "font": {"bold": True},
        "fill": {"pattern": "solid", "fg_color": "FFFFFF00", "bg_color": "FFFFFFFF"},
        "border": {"left": {"style": "thin", "color": "FF000000"}, "right": {"style": "medium"},
                   "top": {"style": "dashed"}, "bottom": {"style": "double"}},
        "alignment": {"horizontal": "center", "vertical": "top", "wrap_text": True, "text_rotation": 0},
        "number_format": "decimal2",
    }
    chart: vemra.Chart = {
        "chart_type": "column", "data_range": (3, 0, 5, 1), "from_col": 4, "from_row": 1, "to_col": 10, "to_row": 15,
        "title": "Sales", "category_col": 0, "series_names": ["Sales"], "show_legend": True,
        "legend_position": "bottom", "x_axis_title": "Region", "y_axis_title": "EUR", "stacked": False,
        "percent_stacked": False, "show_data_labels": True, "chart_style": 2, "axis_min": 0.0, "axis_max": 50.0,
        "title_bold": True, "title_font_size": 1400, "title_color": "FF333333", "axis_title_bold": False,
        "axis_title_font_size": 1000, "axis_title_color": "FF666666", "legend_bold": False, "legend_font_size": 900,
    }
    return {
        "auto_filter": True,
        "freeze_rows": 3,
        "freeze_cols": 1,
        "auto_width": False,
        "styled_headers": True,
        "write_header_row": True,
        "column_widths": {"region": 14.0, 1: "90px"},
        "column_formats": {"sales": "currency", "when": "date"},
        "merge_cells": [(1, 0, 1, 2)],
        "data_validations": [
            {"start_row": 4, "start_col": 0, "end_row": 5, "end_col": 0, "type": "list", "items": ["North", "South"],
             "show_dropdown": True, "error_title": "Region", "error_message": "Pick one"},
            {"start_row": 4, "start_col": 1, "end_row": 5, "end_col": 1, "type": "decimal", "min": 0, "max": 100},
        ],
        "hyperlinks": [(7, 0, "https://example.org", "Example"), (8, 0, "https://example.org/b", None)],
        "row_heights": {1: 24.0},
        "cell_styles": [style],
        "formulas": [(7, 1, "SUM(B4:B5)", "30.5"), (8, 1, "B4*2", None)],
        "conditional_formats": [
            {"start_row": 4, "start_col": 1, "end_row": 5, "end_col": 1, "rule_type": "cell_value",
             "operator": "greater_than", "value": "15", "priority": 1, "style": bold_red()},
            {"start_row": 4, "start_col": 1, "end_row": 5, "end_col": 1, "rule_type": "data_bar", "color": "FF638EC6",
             "show_value": True},
            {"start_row": 4, "start_col": 1, "end_row": 5, "end_col": 1, "rule_type": "top10", "rank": 1,
             "bottom": False},
            {"start_row": 4, "start_col": 1, "end_row": 5, "end_col": 1, "rule_type": "color_scale",
             "min_color": "FFF8696B", "max_color": "FF63BE7B", "mid_color": "FFFFEB84"},
        ],
        "tables": [],
        "charts": [chart],
        "images": [{"data": PNG_1X1, "extension": "png", "from_col": 12, "from_row": 1, "scale": 20.0}],
        "gridlines_visible": False,
        "zoom_scale": 110,
        "tab_color": "FF4472C4",
        "default_row_height": 16.0,
        "hidden_columns": ["hidden"],
        "hidden_rows": [9],
        "right_to_left": False,
        "data_start_row": 3,
        "header_content": [(1, 0, "Quarterly report"), (2, 0, "All regions")],
    }


def main(outdir: Path) -> list[Path]:
    table = pa.table({"region": ["North", "South"], "sales": [10.5, 20.0],
                      "when": [datetime.date(2026, 1, 1), datetime.date(2026, 2, 1)], "hidden": [1, 2]})
    o = options()
    first = outdir / "keywords.xlsx"
    vemra.write_sheet_arrow(
        table, str(first), sheet_name="Report", auto_filter=o["auto_filter"], freeze_rows=o["freeze_rows"],
        freeze_cols=o["freeze_cols"], auto_width=o["auto_width"], styled_headers=o["styled_headers"],
        write_header_row=o["write_header_row"], column_widths=o["column_widths"], column_formats=o["column_formats"],
        merge_cells=o["merge_cells"], data_validations=o["data_validations"], hyperlinks=o["hyperlinks"],
        row_heights=o["row_heights"], cell_styles=o["cell_styles"], formulas=o["formulas"],
        conditional_formats=o["conditional_formats"],
        tables=[{"name": "Sales", "start_row": 3, "start_col": 0, "end_row": 5, "end_col": 3, "display_name": "Sales",
                 "style": "TableStyleMedium2", "show_first_column": False, "show_last_column": False,
                 "show_row_stripes": True, "show_column_stripes": False}],
        charts=o["charts"], images=o["images"], gridlines_visible=o["gridlines_visible"], zoom_scale=o["zoom_scale"],
        tab_color=o["tab_color"], default_row_height=o["default_row_height"], hidden_columns=o["hidden_columns"],
        hidden_rows=o["hidden_rows"], right_to_left=o["right_to_left"], data_start_row=o["data_start_row"],
        header_content=o["header_content"])
    data: bytes = vemra.write_sheet_arrow_to_bytes(table, sheet_name="Bytes", **options())
    second = outdir / "bytes.xlsx"
    second.write_bytes(data)

    sheet: vemra.Sheet = {"data": table, "name": "Dict", **options()}
    third = outdir / "sheets.xlsx"
    vemra.write_sheets_arrow([sheet, {"data": table, "name": "Plain"}], str(third), 2)
    fourth = outdir / "sheets_bytes.xlsx"
    fourth.write_bytes(vemra.write_sheets_arrow_to_bytes([sheet], num_threads=1))

    fifth = outdir / "dict.xlsx"
    vemra.write_sheet({"when": [datetime.date(2026, 1, 1)], "amount": [1.5]}, str(fifth), sheet_name="Dict",
                      charts=[{"chart_type": "line", "data_range": (1, 1, 2, 1)}])
    sixth = outdir / "dicts.xlsx"
    vemra.write_sheets([{"name": "A", "columns": {"x": [1, 2]}}, {"columns": {"y": ["p"]}}], str(sixth), 2)
    version: str = vemra.__version__
    assert version
    return [first, second, third, fourth, fifth, sixth]


if __name__ == "__main__":
    for path in main(Path(sys.argv[1])):
        print(path)
