"""The conformance bar on a kitchen-sink workbook: each of the six functions, every option, every chart type."""
import datetime as dt
import io
import struct
import zipfile
import zlib

import pyarrow as pa
import pytest

import vemra
from conformance import WorkbookAudit, check_workbook, package_findings, validator_findings

KINDS = ["column", "bar", "line", "pie", "scatter", "area"]
TITLE_ROWS = 2  # a merged title and a subtitle above the header row
HEADER_ROW = TITLE_ROWS + 1  # one-based sheet row of the header
ROWS = 6


def png() -> bytes:
    """A 1x1 red PNG."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
            + chunk(b"IEND", b""))


def sales() -> pa.Table:
    return pa.table({
        "region": ["North", "South", "East", "West", "Centre", "Islands"],
        "units": pa.array([12, 7, 30, 4, 18, 9], pa.int32()),
        "revenue": [1200.5, 700.25, 3000.0, 400.75, 1800.0, 950.5],
        "cost": [800.0, 650.0, 1900.0, 420.0, 1000.0, 700.0],
        "share": [0.12, 0.07, 0.3, 0.04, 0.18, 0.09],
        "day": [dt.date(2024, 1, d) for d in range(1, 7)],
        "stamp": [dt.datetime(2024, 1, d, 9, 30) for d in range(1, 7)],
        "ok": [True, False, True, None, True, False],
        "note": ["plain", "Ünïcödé", "日本語のテキスト", None, "a & b < c", "مرحبا"],
    })


def chart(kind: str, k: int) -> dict:
    """One chart of each type over the data rows (zero-based rows), names from the header row."""
    first, last = HEADER_ROW, HEADER_ROW + ROWS - 1  # zero-based: the rows below the header
    columns = (1, 2) if kind == "scatter" else (0, 3)
    entry = {"chart_type": kind, "data_range": (first, columns[0], last, columns[1]), "title": f"{kind} chart",
             "show_data_labels": True, "from_col": 10, "from_row": 1 + 16 * k, "to_col": 18, "to_row": 15 + 16 * k,
             "x_axis_title": "X", "y_axis_title": "Y", "legend_position": "bottom"}
    if kind not in ("pie", "scatter"):
        entry["category_col"] = 0
    return entry


def options(multi: bool = False) -> dict:
    """Every sheet option at once; header_content only where the calling form takes it."""
    h = HEADER_ROW
    opts = dict(
        auto_filter=True, freeze_rows=h, freeze_cols=1, auto_width=True, styled_headers=True,
        column_widths={"region": 14, "note": "auto", "day": "120px"},
        column_formats={"revenue": "currency", "share": "percentage", "day": "date", "units": "integer"},
        merge_cells=[(1, 0, 1, 4)],
        data_validations=[
            {"start_row": h + 1, "start_col": 0, "end_row": h + ROWS, "end_col": 0, "type": "list",
             "items": ["North", "South", "East", "West", 'the "Islands"'], "error_title": "Region",
             "error_message": "Pick one"},
            {"start_row": h + 1, "start_col": 1, "end_row": h + ROWS, "end_col": 1, "type": "whole_number",
             "min": 0, "max": 100},
            {"start_row": h + 1, "start_col": 3, "end_row": h + ROWS, "end_col": 3, "type": "decimal",
             "min": 0.5, "max": 5000.5, "show_dropdown": False},
            {"start_row": h + 1, "start_col": 8, "end_row": h + ROWS, "end_col": 8, "type": "text_length",
             "min": 0, "max": 40},
        ],
        hyperlinks=[(h + 1, 8, "https://example.com/a?q=1&r=2", "Example"), (h + 2, 8, "https://example.org", None),
                    (h + 3, 8, "#Report!A1", "Back to the top"), (h + 5, 8, "https://example.com/a b/ü", None)],
        row_heights={1: 28.5, h: 20},
        cell_styles=[
            {"row": 1, "col": 0, "font": {"bold": True, "size": 16, "color": "1F4E79"},
             "alignment": {"horizontal": "center", "vertical": "center"}},
            {"row": h + 1, "col": 2, "font": {"bold": True}},
            {"row": h + 2, "col": 2, "font": {"italic": True, "color": "C00000"},
             "fill": {"pattern": "solid", "fg_color": "FFF2CC"},
             "border": {"left": {"style": "thin"}, "bottom": {"style": "double", "color": "0000FF"}}},
            {"row": h + 3, "col": 4, "number_format": "0.0%", "alignment": {"wrap_text": True, "text_rotation": 45}},
        ],
        formulas=[(h + 1, 3, f"=C{h + 1}*0.5", "600.25"), (h + 2, 3, f"=SUM(B{h + 1}:B{h + ROWS})", "80")],
        conditional_formats=[
            {"start_row": h + 1, "start_col": 1, "end_row": h + ROWS, "end_col": 1, "rule_type": "cell_value",
             "operator": "greater_than", "value": "10"},
            {"start_row": h + 1, "start_col": 2, "end_row": h + ROWS, "end_col": 2, "rule_type": "color_scale",
             "min_color": "F8696B", "mid_color": "FFEB84", "max_color": "63BE7B", "priority": 2},
            {"start_row": h + 1, "start_col": 3, "end_row": h + ROWS, "end_col": 3, "rule_type": "data_bar",
             "color": "5B9BD5", "priority": 3},
            {"start_row": h + 1, "start_col": 4, "end_row": h + ROWS, "end_col": 4, "rule_type": "top10",
             "rank": 2, "priority": 4, "style": {"font": {"bold": True}, "fill": {"bg_color": "C6EFCE"}}},
        ],
        tables=[{"name": "Sales table", "start_row": h, "start_col": 0, "end_row": h + ROWS, "end_col": 8,
                 "style": "TableStyleMedium9"}],
        charts=[chart(kind, k) for k, kind in enumerate(KINDS)] + [
            dict(chart("column", 6), stacked=True, series_names=["Units", "Revenue & more"], chart_style=10),
            dict(chart("bar", 7), percent_stacked=True, axis_min=0, axis_max=1, legend_position="none")],
        images=[{"data": png(), "extension": "png", "from_col": 20, "from_row": 1, "to_col": 22, "to_row": 4}],
        gridlines_visible=False, zoom_scale=110, tab_color="FF00B050", default_row_height=16.5,
        hidden_columns=["ok"], hidden_rows=[h + ROWS + 2], right_to_left=False, data_start_row=h,
    )
    if not multi:
        opts["header_content"] = [(1, 0, "Sales report & summary"), (2, 0, "January 2024")]
    else:
        del opts["merge_cells"]  # no title rows without header_content
    return opts


def plain_sheet(name: str) -> dict:
    return {"data": pa.table({"k": ["a", "b"], "v": [1.5, 2.5]}), "name": name, "styled_headers": True,
            "auto_width": True, "charts": [{"chart_type": "line", "data_range": (1, 0, 2, 1)}]}


def legacy_columns() -> dict:
    return {"name": ["a", "b", "c"], "value": [1, 2.5, None], "flag": [True, False, True],
            "when": [dt.datetime(2024, 5, 1, 12, 0), None, dt.datetime(2024, 5, 3)]}


def written(tmp_path, function: str) -> bytes:
    path = tmp_path / "book.xlsx"
    if function == "write_sheet_arrow":
        vemra.write_sheet_arrow(sales(), str(path), "Report", **options())
    elif function == "write_sheet_arrow_to_bytes":
        return vemra.write_sheet_arrow_to_bytes(sales(), "Report", **options())
    elif function == "write_sheets_arrow":
        vemra.write_sheets_arrow([{"data": sales(), "name": "Report", **options(True)}, plain_sheet("Other")],
                                 str(path), 2)
    elif function == "write_sheets_arrow_to_bytes":
        return vemra.write_sheets_arrow_to_bytes(
            [{"data": sales(), "name": "Report", **options(True)}, plain_sheet("My Sheet"), plain_sheet("Third")], 2)
    elif function == "write_sheet":
        vemra.write_sheet(legacy_columns(), str(path), "Legacy",
                          [{"chart_type": kind, "data_range": (1, 0, 3, 1), "show_data_labels": True,
                            "from_row": 5 + 16 * k, "to_row": 20 + 16 * k} for k, kind in enumerate(KINDS)])
    elif function == "write_sheets":
        vemra.write_sheets([{"name": "One", "columns": legacy_columns()}, {"columns": {"x": [1, 2]}}], str(path), 2)
    return path.read_bytes()


FUNCTIONS = ["write_sheet_arrow", "write_sheet_arrow_to_bytes", "write_sheets_arrow", "write_sheets_arrow_to_bytes",
             "write_sheet", "write_sheets"]


@pytest.mark.parametrize("function", FUNCTIONS)
def test_kitchen_sink_passes_the_bar(tmp_path, function):
    rows = check_workbook(written(tmp_path, function))
    first = next(iter(rows.values()))
    if function.endswith("arrow") or function.endswith("arrow_to_bytes"):
        header = [r[0] for r in first].index("region")
        assert first[header] == sales().column_names
        assert [r[0] for r in first[header + 1:header + 1 + ROWS]] == sales()["region"].to_pylist()
        assert [r[1] for r in first[header + 1:header + 1 + ROWS]] == [12, 7, 30, 4, 18, 9]
    else:
        assert first[0] == list(legacy_columns()) and [r[0] for r in first[1:]] == ["a", "b", "c"]


def with_member(data: bytes, name: str, edit) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            body = src.read(info)
            dst.writestr(info.filename, edit(body) if info.filename == name else body)
    return out.getvalue()


def test_the_session_audit_names_the_test_that_wrote_each_failing_workbook():
    good = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1, 2]}))
    misordered = with_member(good, "xl/worksheets/sheet1.xml",
                             lambda xml: xml.replace(b"<sheetData>", b"<sheetData/><cols/><sheetData>", 1))
    assert not package_findings(misordered)  # still well-formed, typed and resolving
    audit = WorkbookAudit()
    for data, test in ((good, "test_good"), (misordered, "test_bad"), (misordered, "test_same_bytes_again")):
        audit.submit(data, test)
    findings, _ = audit.finish()
    assert (audit.written, audit.distinct) == (3, 2)
    assert findings and all(f.startswith("test_bad: ") for f in findings), findings
