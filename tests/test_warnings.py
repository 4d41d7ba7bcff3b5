"""Ignored entries and keys are told to the caller as vemra.VemraWarning; the workbook is written as before."""
import io
import warnings

import openpyxl
import pyarrow as pa
import pytest

import vemra
from conftest import member_text

TABLE = pa.table({"region": ["North", "South", "East"], "sales": [10, 20, 30]})
CHART = {"chart_type": "column", "data_range": (0, 0, 3, 1)}
RANGE = {"start_row": 1, "start_col": 1, "end_row": 3, "end_col": 1}


def caught(call):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        data = call()
    return data, [str(w.message) for w in seen if issubclass(w.category, vemra.VemraWarning)]


def test_warning_category():
    assert issubclass(vemra.VemraWarning, UserWarning)


@pytest.mark.parametrize("option, entries, expected", [
    ("charts", [{**CHART, "chart_type": "Column"}],
     "charts[0] skipped: unknown chart_type 'Column'; did you mean 'column'?"),
    ("charts", [{**CHART, "data_range": [0, 0, 3, 1]}],
     "charts[0] skipped: 'data_range' must be a tuple (start_row, start_col, end_row, end_col) of non-negative ints, "
     "not list"),
    ("charts", [CHART, 7], "charts[1] skipped: expected a dict, got int"),
    ("charts", [{"chart_type": "line", "start_row": 0, "start_col": 0, "end_row": 3}],
     "charts[0] skipped: missing key 'end_col' (or 'data_range')"),
    ("charts", [{**CHART, "stacked": "yes"}], "charts[0] skipped: 'stacked' must be a bool, not str"),
    ("data_validations", [{**RANGE, "type": "whole", "min": 1, "max": 9}],
     "data_validations[0] skipped: unknown type 'whole'; did you mean 'whole_number'?"),
    ("data_validations", [{**RANGE, "type": "list", "items": "a,b"}],
     "data_validations[0] skipped: 'items' must be a list of str, not str"),
    ("conditional_formats", [{**RANGE, "rule_type": "databar", "color": "FF0000FF"}],
     "conditional_formats[0] skipped: unknown rule_type 'databar'; did you mean 'data_bar'?"),
    ("tables", [{"name": "T", "start_row": 0}], "tables[0] skipped: missing key 'start_col'"),
    ("images", [{"path": "/nonexistent/logo.png", "from_col": 3, "from_row": 0, "to_col": 5, "to_row": 4}],
     "images[0] skipped: cannot read the file '/nonexistent/logo.png': No such file or directory"),
    ("cell_styles", [{"row": 1, "col": 0, "font": {"bold": 1}}],
     "cell_styles[0] skipped: font: 'bold' must be a bool, not int"),
])
def test_skipped_entry_is_named(option, entries, expected):
    plain = vemra.write_sheet_arrow_to_bytes(TABLE)
    data, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(TABLE, **{option: entries}))
    assert f"write_sheet_arrow_to_bytes(): {expected}" in seen, seen
    assert len(seen) == 1, seen
    # Nothing of the dropped entry is written; the cells are intact.
    rows = list(openpyxl.load_workbook(io.BytesIO(data)).active.iter_rows(values_only=True))
    assert rows == list(openpyxl.load_workbook(io.BytesIO(plain)).active.iter_rows(values_only=True))


@pytest.mark.parametrize("option, entries, expected", [
    ("charts", [{**CHART, "serie_names": ["Sales"]}], "charts[0]: unknown key 'serie_names'; did you mean 'series_names'?"),
    ("charts", [{**CHART, "legend_position": "upper"}],
     "charts[0]: unknown legend_position 'upper'; the legend is placed right"),
    ("charts", [{**CHART, "title": 5}], "charts[0]: 'title' ignored: expected str, not int"),
    ("charts", [{**CHART, "title_font_size": 14}],
     "charts[0]: 'title_font_size' 14 is outside 100..400000 (hundredths of a point); 100 is used"),
    ("cell_styles", [{"row": 1, "col": 0, "font": {"colour": "FFFF0000"}}],
     "cell_styles[0]: font: unknown key 'colour'; did you mean 'color'?"),
    ("cell_styles", [{"row": 1, "col": 0, "fill": {"pattern": "Solid", "fg_color": "FFFF0000"}}],
     "cell_styles[0]: fill: unknown pattern 'Solid'; did you mean 'solid'?; no pattern is used"),
    ("conditional_formats", [{**RANGE, "rule_type": "cell_value", "operator": "gt", "value": "1"}],
     "conditional_formats[0]: unknown operator 'gt'; 'greater_than' is used"),
    ("tables", [{"name": "T", "start_row": 1, "start_col": 0, "stlye": "TableStyleLight9"}],
     "tables[0]: unknown key 'stlye'; did you mean 'style'?"),
])
def test_kept_entry_names_what_it_ignores(option, entries, expected):
    data, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(TABLE, **{option: entries}))
    assert seen == [f"write_sheet_arrow_to_bytes(): {expected}"]
    assert openpyxl.load_workbook(io.BytesIO(data)).active["B2"].value == 10


def test_shared_style_warns_for_every_entry():
    base = {"font": {"bold": True, "sise": 12}}
    _, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(
        TABLE, cell_styles=[{**base, "row": r, "col": 0} for r in (1, 2, 3)]))
    assert seen == [f"write_sheet_arrow_to_bytes(): cell_styles[{i}]: font: unknown key 'sise'; did you mean 'size'?"
                    for i in range(3)]


@pytest.mark.parametrize("fn", [vemra.write_sheets_arrow_to_bytes, "file"])
def test_sheet_dict_keys(fn, tmp_path):
    sheets = [{"data": TABLE, "name": "A", "freeze_row": 1},
              {"data": TABLE, "name": "B", "zoom_scale": "120", "charts": [{**CHART, "chart_type": "pie3d"}],
               "merge_cells": [(1, 0, 1, 1), [1, 1, 1, 2]]}]
    if fn == "file":
        path = tmp_path / "two.xlsx"
        name = "write_sheets_arrow"
        _, seen = caught(lambda: vemra.write_sheets_arrow(sheets, str(path), 1))
        book = openpyxl.load_workbook(path)
    else:
        name = "write_sheets_arrow_to_bytes"
        sheets[1]["zoom_scale"] = 120
        data, seen = caught(lambda: fn(sheets))
        book = openpyxl.load_workbook(io.BytesIO(data))
    expected = [
        f"{name}(): sheet 0: unknown key 'freeze_row'; did you mean 'freeze_rows'?",
        f"{name}(): sheet 1: merge_cells[1] skipped: expected a tuple (start_row, start_col, end_row, end_col) of "
        "non-negative ints, got list",
        f"{name}(): sheet 1: charts[0] skipped: unknown chart_type 'pie3d'; did you mean 'pie'?",
    ]
    if fn == "file":
        expected.append(f"{name}(): sheet 1: 'zoom_scale' ignored: expected an int from 0 to 65535, not str")
    assert seen == expected
    assert book.sheetnames == ["A", "B"]
    assert book["A"].freeze_panes is None
    assert [str(r) for r in book["B"].merged_cells.ranges] == ["A1:B1"]


def test_legacy_charts_warn(tmp_path):
    path = tmp_path / "legacy.xlsx"
    _, seen = caught(lambda: vemra.write_sheet({"a": [1, 2]}, str(path), charts=[{"chart_type": "donut"}]))
    assert seen == ["write_sheet(): charts[0] skipped: unknown chart_type 'donut'"]
    assert openpyxl.load_workbook(path).active["A2"].value == 1


def test_error_filter_raises_and_writes_nothing(tmp_path):
    path = tmp_path / "out.xlsx"
    with warnings.catch_warnings():
        warnings.simplefilter("error", vemra.VemraWarning)
        with pytest.raises(vemra.VemraWarning, match=r"unknown key 'freeze_row'; did you mean 'freeze_rows'\?"):
            vemra.write_sheets_arrow([{"data": TABLE, "name": "S", "freeze_row": 1}], str(path), 1)
        with pytest.raises(vemra.VemraWarning, match="charts"):
            vemra.write_sheet_arrow(TABLE, str(path), charts=[{"chart_type": "Column"}])
    assert not path.exists()


def test_ignore_filter_silences():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", vemra.VemraWarning)
        assert vemra.write_sheet_arrow_to_bytes(TABLE, charts=[{"chart_type": "Column"}])[:2] == b"PK"


def test_valid_options_are_silent():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vemra.write_sheets_arrow_to_bytes([{"data": TABLE, "name": "S", "freeze_rows": 1, "charts": [CHART],
                                            "tables": [{"name": "T", "start_row": 1, "start_col": 0}]}])


@pytest.mark.parametrize("options, expected", [
    ({"merge_cells": [(0, 0, 0, 1)]},
     "merge_cells[0] skipped: row 0 does not exist; rows are numbered from 1 (the header is row 1)"),
    ({"hyperlinks": [(4, 1, "https://example.org", None), (0, 1, "https://example.org", None)]},
     "hyperlinks[1] skipped: row 0 does not exist; rows are numbered from 1 (the header is row 1)"),
    ({"row_heights": {0: 30}}, "row_heights: row 0 ignored; rows are numbered from 1"),
    ({"hidden_rows": [0, 2]}, "hidden_rows: row 0 ignored; rows are numbered from 1"),
    ({"tab_color": "red"},
     "tab_color 'red' ignored: expected a hex colour \"RRGGBB\" or \"AARRGGBB\" (a leading # is allowed)"),
    ({"column_widths": {"region": "wide"}},
     "column_widths['region']: 'wide' is not a number, 'NNpx' or 'auto'; the default 8.43 is used"),
    ({"column_widths": {"sales": "xpx"}}, "column_widths['sales']: 'xpx' is not a number of pixels; 50px is used"),
    ({"column_widths": {"sales": None}},
     "column_widths['sales']: expected a number, 'NNpx' or 'auto', not NoneType; the width is not set"),
])
def test_values_the_sheet_cannot_use_are_named(options, expected):
    data, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(TABLE, **options))
    assert seen == [f"write_sheet_arrow_to_bytes(): {expected}"]
    assert openpyxl.load_workbook(io.BytesIO(data)).active["A2"].value == "North"


def test_legacy_sheet_dicts_warn(tmp_path):
    path = tmp_path / "legacy.xlsx"
    _, seen = caught(lambda: vemra.write_sheets([{"name": "A", "columns": {"x": [1]}, "colums": {}},
                                                 {"name": 7, "columns": {"y": [2]}}], str(path), 1))
    assert seen == ["write_sheets(): sheet 0: unknown key 'colums'; did you mean 'columns'?",
                    "write_sheets(): sheet 1: 'name' ignored: expected str, not int; the sheet is named Sheet2"]
    assert openpyxl.load_workbook(path).sheetnames == ["A", "Sheet2"]


def links_written(book):
    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    return sorted((c.coordinate, c.hyperlink.target or c.hyperlink.location) for row in ws.iter_rows() for c in row
                  if c.hyperlink is not None)


@pytest.mark.parametrize("links, written, expected", [
    # A link on row 0 is not put anywhere else (it landed on the header row).
    ([(0, 1, "https://example.org/zero", None), (3, 0, "https://example.org/3", None)],
     [("A3", "https://example.org/3")],
     ["hyperlinks[0] skipped: row 0 does not exist; rows are numbered from 1 (the header is row 1)"]),
    # Spaces are written as %20: 693 of them make the URL 2093 characters long; 2079 is the most.
    ([(2, 0, "https://x.org/" + " " * 693, None), (2, 1, "https://x.org/" + "a" * 2065, None),
      (3, 0, "#" + "Sheet1!A1" + " " * 2071, None)],
     [("B2", "https://x.org/" + "a" * 2065)],
     ["hyperlinks[0] skipped: the URL is 2093 characters long; a spreadsheet application opens links of at most 2079",
      "hyperlinks[2] skipped: the location is 2080 characters long; a spreadsheet application opens links of at "
      "most 2079"]),
])
def test_links_a_spreadsheet_application_refuses_are_skipped(links, written, expected):
    book, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(TABLE, hyperlinks=links))
    assert seen == [f"write_sheet_arrow_to_bytes(): {e}" for e in expected]
    assert links_written(book) == written


def test_links_past_the_most_a_sheet_holds_are_skipped():
    rows = pa.table({"n": range(65_532)})
    links = [(r, 0, f"https://example.org/{r}", None) for r in range(2, 65_534)]
    # Through the compiled module itself: the suite's readers and validator take minutes over 65,000 links.
    book, seen = caught(lambda: vemra._vemra.write_sheet_arrow_to_bytes(rows, hyperlinks=links))
    assert seen == ["write_sheet_arrow_to_bytes(): hyperlinks: 2 links after the first 65530 skipped: a spreadsheet "
                    "application holds at most that many in a sheet"]
    sheet = member_text(book, "xl/worksheets/sheet1.xml")
    assert sheet.count("<hyperlink ") == 65_530 and '<hyperlink ref="A65531" ' in sheet


def test_formulas_longer_than_a_spreadsheet_application_reads_are_skipped(tmp_path):
    # 8192 characters after the "=" is the most; an astral character counts as two.
    longest = "=" + "1+" * 4095 + "1"
    too_long = "=" + "1+" * 4095 + "\U0001F600" + "1"
    formulas = [(2, 2, longest, None), (3, 2, too_long, None), (4, 2, "1+" * 4096 + "1", None)]
    book, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(TABLE, formulas=formulas))
    assert seen == ["write_sheet_arrow_to_bytes(): formulas[1] skipped: the formula is 8193 characters long; a "
                    "spreadsheet application reads formulas of at most 8192",
                    "write_sheet_arrow_to_bytes(): formulas[2] skipped: the formula is 8193 characters long; a "
                    "spreadsheet application reads formulas of at most 8192"]
    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    assert ws["C2"].value == longest
    assert ws["C3"].value is None and ws["C4"].value is None
    # The sheet-dict form checks the same.
    path = tmp_path / "dict.xlsx"
    _, seen = caught(lambda: vemra.write_sheets_arrow([{"data": TABLE, "name": "S", "formulas": formulas[1:2]}], str(path), 1))
    assert [s.split(": ", 1)[1] for s in seen] == ["sheet 0: formulas[0] skipped: the formula is 8193 characters "
                                                   "long; a spreadsheet application reads formulas of at most 8192"]


def test_of_several_formulas_or_links_for_one_cell_the_last_is_written():
    formulas = [(2, 2, "=1", None), (3, 2, "=3", None), (2, 2, "=2", None), (2, 2, "=" + "1+" * 4096 + "1", None)]
    links = [(2, 0, "https://a.org", "a"), (0, 0, "https://zero.org", None), (2, 0, "https://b.org", "b"),
             (2, 0, "https://c.org/" + " " * 700, None), (3, 0, "#Sheet1!A1", None)]
    book, seen = caught(lambda: vemra.write_sheet_arrow_to_bytes(TABLE, formulas=formulas, hyperlinks=links))
    assert seen == [
        "write_sheet_arrow_to_bytes(): hyperlinks[1] skipped: row 0 does not exist; rows are numbered from 1 "
        "(the header is row 1)",
        "write_sheet_arrow_to_bytes(): formulas[3] skipped: the formula is 8193 characters long; a spreadsheet "
        "application reads formulas of at most 8192",
        "write_sheet_arrow_to_bytes(): formulas[0] skipped: formulas[2] is for the same cell and replaces it",
        "write_sheet_arrow_to_bytes(): hyperlinks[3] skipped: the URL is 2114 characters long; a spreadsheet "
        "application opens links of at most 2079",
        "write_sheet_arrow_to_bytes(): hyperlinks[0] skipped: hyperlinks[2] is for the same cell and replaces it",
    ]
    sheet = member_text(book, "xl/worksheets/sheet1.xml")
    assert sheet.count("<f>") == 2 and "<f>2</f>" in sheet and "<f>1</f>" not in sheet
    assert sheet.count("<hyperlink ") == 2
    assert links_written(book) == [("A2", "https://b.org"), ("A3", "Sheet1!A1")]
    assert openpyxl.load_workbook(io.BytesIO(book)).active["A2"].value == "b"
