"""Property tests over data and options for all six functions: every call either raises a documented exception with
a message, or writes a workbook whose parts are well-formed XML, which real readers open, and whose values read back
equal to the data.

A bounded number of examples runs with the suite; bench/fuzz_long.sh runs many more (VEMRA_FUZZ_EXAMPLES)."""
import datetime
import io
import math
import os
import warnings
import zipfile

import pyarrow as pa
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from lxml import etree

import vemra
from conftest import calamine_rows

EXAMPLES = int(os.environ.get("VEMRA_FUZZ_EXAMPLES", "25"))
FUZZ = settings(max_examples=EXAMPLES, deadline=None, suppress_health_check=list(HealthCheck), database=None)

# The exceptions the functions document for bad input; each must carry a message.
DOCUMENTED = (TypeError, ValueError, KeyError, IndexError, OSError, UserWarning)

# Text a cell can hold unchanged: no control characters other than tab and line feed, no noncharacters.
CELL_TEXT = st.text(
    st.characters(blacklist_categories=("Cs",), blacklist_characters="\r\ufffe\uffff"
                  + "".join(chr(c) for c in range(32) if c not in (9, 10))),
    max_size=40,
)
ANY_TEXT = st.text(max_size=40)
SMALL = st.integers(0, 40)
ANY_UINT = st.one_of(SMALL, st.integers(0, 2**64 - 1), st.sampled_from([1048575, 1048576, 16383, 16384, 2**63]))
ANY_FLOAT = st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.floats(-1000, 1000))


# ---------------------------------------------------------------------------------------------
# Data


@st.composite
def columns(draw, min_rows=0):
    rows = draw(st.integers(min_rows, 12))
    count = draw(st.integers(1, 5))
    names = draw(st.lists(CELL_TEXT.filter(bool), min_size=count, max_size=count))
    kinds = draw(st.lists(st.sampled_from(["int", "float", "bool", "str", "large_str", "date"]), min_size=count,
                          max_size=count))
    values = {
        "int": st.integers(-(2**53), 2**53),
        "float": st.floats(allow_nan=False, allow_infinity=False, width=64),
        "bool": st.booleans(),
        "str": CELL_TEXT,
        "large_str": CELL_TEXT,
        "date": st.dates(datetime.date(1900, 3, 1), datetime.date(9999, 12, 31)),
    }
    types = {"int": pa.int64(), "float": pa.float64(), "bool": pa.bool_(), "str": pa.string(),
             "large_str": pa.large_string(), "date": pa.date32()}
    data = {}
    for i, (name, kind) in enumerate(zip(names, kinds)):
        cells = draw(st.lists(st.one_of(st.none(), values[kind]), min_size=rows, max_size=rows))
        data[f"{name}#{i}"] = (cells, types[kind])
    return data


def arrow_table(data):
    return pa.table({name: pa.array(cells, type=t) for name, (cells, t) in data.items()})


# ---------------------------------------------------------------------------------------------
# Options: plausible values mixed with hostile ones


def cell_range():
    return st.tuples(SMALL, SMALL, SMALL, SMALL)


OPTION_VALUES = {
    "auto_filter": st.booleans(),
    "freeze_rows": ANY_UINT,
    "freeze_cols": ANY_UINT,
    "auto_width": st.booleans(),
    "styled_headers": st.booleans(),
    "zoom_scale": st.integers(0, 65535),
    "tab_color": ANY_TEXT,
    "default_row_height": ANY_FLOAT,
    "gridlines_visible": st.booleans(),
    "right_to_left": st.booleans(),
    "row_heights": st.dictionaries(SMALL, ANY_FLOAT, max_size=3),
    "hidden_rows": st.lists(SMALL, max_size=3),
    "merge_cells": st.lists(cell_range(), max_size=4),
    "hyperlinks": st.lists(st.tuples(SMALL, SMALL, ANY_TEXT, st.one_of(st.none(), ANY_TEXT)), max_size=3),
    "formulas": st.lists(st.tuples(SMALL, SMALL, ANY_TEXT, st.one_of(st.none(), ANY_TEXT)), max_size=2),
    "cell_styles": st.lists(st.fixed_dictionaries({"row": SMALL, "col": SMALL}, optional={
        "font": st.fixed_dictionaries({}, optional={"size": ANY_FLOAT, "bold": st.booleans(), "color": ANY_TEXT}),
        "num_format": ANY_TEXT}), max_size=3),
    "data_validations": st.lists(st.fixed_dictionaries(
        {"start_row": SMALL, "start_col": SMALL, "end_row": SMALL, "end_col": SMALL,
         "type": st.sampled_from(["list", "decimal", "whole_number", "text_length", "other"])},
        optional={"items": st.lists(ANY_TEXT, max_size=3), "min": ANY_FLOAT, "max": ANY_FLOAT}), max_size=2),
    "conditional_formats": st.lists(st.fixed_dictionaries(
        {"start_row": SMALL, "start_col": SMALL, "end_row": SMALL, "end_col": SMALL,
         "rule_type": st.sampled_from(["cell_value", "top10", "color_scale", "data_bar", "x"])},
        optional={"value": ANY_TEXT, "operator": ANY_TEXT, "rank": SMALL}), max_size=2),
    "tables": st.lists(st.fixed_dictionaries(
        {"name": ANY_TEXT, "start_row": SMALL, "start_col": SMALL},
        optional={"end_row": SMALL, "end_col": SMALL, "style": ANY_TEXT}), max_size=2),
    "charts": st.lists(st.fixed_dictionaries(
        {"chart_type": st.sampled_from(["column", "bar", "line", "pie", "scatter", "area", "x"]),
         "start_row": SMALL, "start_col": SMALL, "end_row": SMALL, "end_col": st.one_of(SMALL, st.integers(0, 400))},
        optional={"title": ANY_TEXT, "axis_min": ANY_FLOAT, "axis_max": ANY_FLOAT, "category_col": SMALL,
                  "title_font_size": st.integers(0, 10**6)}), max_size=2),
    "images": st.lists(st.fixed_dictionaries(
        {"from_col": SMALL, "from_row": SMALL, "to_col": SMALL, "to_row": SMALL,
         "data": st.one_of(st.binary(max_size=16), st.just(b"\x89PNG\r\n\x1a\n" + bytes(8)), st.just(b"GIF89a")),
         "extension": st.one_of(st.sampled_from(["png", "GIF", "jpg", "xml", "png/../../evil", "a\0b"]), ANY_TEXT)}),
        max_size=2),
}
# Options that move or replace cell values; with any of them only well-formedness is checked.
LAYOUT = {"formulas", "tables", "hyperlinks", "data_start_row", "write_header_row", "header_content"}


@st.composite
def options(draw):
    keys = draw(st.lists(st.sampled_from(sorted(OPTION_VALUES)), unique=True, max_size=5))
    return {k: draw(OPTION_VALUES[k]) for k in keys}


# ---------------------------------------------------------------------------------------------
# Checks


FAILED = object()


def attempt(call):
    """The call's result, or FAILED when it raised a documented exception with a message."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = call()
        except DOCUMENTED as e:
            assert str(e), f"{type(e).__name__} without a message"
            event(f"refused: {type(e).__name__}")
            return FAILED
    event("written")
    return result


def check_package(data):
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        assert zf.testzip() is None
        for name in zf.namelist():
            assert not name.startswith("/") and ".." not in name.split("/"), name
            if name.endswith((".xml", ".rels")):
                etree.fromstring(zf.read(name))  # raises on malformed XML
    import openpyxl

    openpyxl.load_workbook(io.BytesIO(data))


EPOCH = datetime.datetime(1899, 12, 30)


def serial(value):
    """A date or date-time as the spreadsheet's day number; a cell style's number format decides which of the two
    a reader shows, the stored number is the same."""
    if isinstance(value, datetime.datetime):
        return (value - EPOCH).total_seconds() / 86400
    if isinstance(value, datetime.date):
        return float((value - EPOCH.date()).days)
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400
    return value


def same(got, want):
    if want is None:
        return got in (None, "")
    if isinstance(want, bool):
        return got is want or got == want
    if isinstance(want, (datetime.date, datetime.datetime)):
        if isinstance(got, (datetime.date, datetime.datetime)):
            return got.timetuple()[:3] == want.timetuple()[:3]
        return isinstance(got, (int, float)) and not isinstance(got, bool) and math.floor(got) == math.floor(serial(want))
    if isinstance(want, (int, float)):
        if isinstance(got, (datetime.date, datetime.datetime, datetime.timedelta)):
            return math.isclose(serial(got), float(want), rel_tol=1e-12, abs_tol=1e-6)  # shown as a date by a style
        return isinstance(got, (int, float)) and not isinstance(got, bool) and float(got) == float(want)
    return got == want


def check_values(data, table_data, sheet=0):
    rows = calamine_rows(data, sheet)
    names = list(table_data)
    assert [str(v) for v in rows[0][: len(names)]] == names
    for r, row in enumerate(rows[1:]):
        for c, name in enumerate(names):
            cells, _ = table_data[name]
            got = row[c] if c < len(row) else None
            assert same(got, cells[r]), (name, r, got, cells[r])
    height = max((len(cells) for cells, _ in table_data.values()), default=0)
    assert len(rows) - 1 <= height


def checked(data, table_data, opts, sheet=0):
    if data is FAILED:
        return
    check_package(data)
    if not LAYOUT & set(opts):
        check_values(data, table_data, sheet)


# ---------------------------------------------------------------------------------------------
# The six functions


@FUZZ
@given(data=columns(min_rows=1), opts=options(), name=st.one_of(st.none(), ANY_TEXT))
def test_write_sheet_arrow_to_bytes(data, opts, name):
    checked(attempt(lambda: vemra.write_sheet_arrow_to_bytes(arrow_table(data), sheet_name=name, **opts)), data, opts)


@FUZZ
@given(data=columns(min_rows=1), opts=options())
def test_write_sheet_arrow(tmp_path_factory, data, opts):
    path = tmp_path_factory.mktemp("fuzz") / "book.xlsx"
    if attempt(lambda: vemra.write_sheet_arrow(arrow_table(data), str(path), **opts)) is FAILED:
        assert os.listdir(path.parent) == []  # nothing half-written
        return
    checked(path.read_bytes(), data, opts)
    assert os.listdir(path.parent) == ["book.xlsx"]


@FUZZ
@given(sheets=st.lists(st.tuples(columns(), options(), st.one_of(st.none(), ANY_TEXT)), min_size=1, max_size=3),
       threads=st.integers(0, 4))
def test_write_sheets_arrow_to_bytes(sheets, threads):
    dicts = [{"data": arrow_table(d), **o, **({} if n is None else {"name": n})} for d, o, n in sheets]
    data = attempt(lambda: vemra.write_sheets_arrow_to_bytes(dicts, threads))
    if data is FAILED:
        return
    check_package(data)
    for i, (d, o, _) in enumerate(sheets):
        if not LAYOUT & set(o):
            check_values(data, d, i)


@FUZZ
@given(sheets=st.lists(st.tuples(columns(), options(), ANY_TEXT), min_size=1, max_size=3), threads=st.integers(0, 4))
def test_write_sheets_arrow(tmp_path_factory, sheets, threads):
    path = tmp_path_factory.mktemp("fuzz") / "book.xlsx"
    dicts = [{"data": arrow_table(d), "name": n, **o} for d, o, n in sheets]
    if attempt(lambda: vemra.write_sheets_arrow(dicts, str(path), threads)) is FAILED:
        assert os.listdir(path.parent) == []
        return
    data = path.read_bytes()
    check_package(data)
    for i, (d, o, _) in enumerate(sheets):
        if not LAYOUT & set(o):
            check_values(data, d, i)


DICT_VALUE = st.one_of(st.none(), st.booleans(), st.integers(-(2**70), 2**70), ANY_FLOAT, CELL_TEXT,
                       st.datetimes(datetime.datetime(1900, 3, 1), datetime.datetime(9999, 12, 31)))


def dict_columns():
    return st.integers(0, 8).flatmap(lambda n: st.dictionaries(
        CELL_TEXT.filter(bool), st.lists(DICT_VALUE, min_size=n, max_size=n), min_size=1, max_size=4))


def expected_dict_value(v):
    if isinstance(v, float) and not math.isfinite(v):
        return None
    if isinstance(v, int) and not isinstance(v, bool):
        return float(v)
    return v


def check_dict_values(data, columns_, sheet=0):
    rows = calamine_rows(data, sheet)
    names = list(columns_)
    assert [str(v) for v in rows[0][: len(names)]] == names
    for r, row in enumerate(rows[1:]):
        for c, name in enumerate(names):
            got = row[c] if c < len(row) else None
            want = expected_dict_value(columns_[name][r])
            assert same(got, want), (name, r, got, want)


CHARTS = st.lists(st.fixed_dictionaries(
    {"chart_type": st.sampled_from(["column", "line", "pie", "scatter"]), "start_row": SMALL, "start_col": SMALL,
     "end_row": SMALL, "end_col": st.one_of(SMALL, st.integers(0, 400))},
    optional={"axis_min": ANY_FLOAT, "title": ANY_TEXT}), max_size=2)


@FUZZ
@given(cols=dict_columns(), name=st.one_of(st.none(), ANY_TEXT), charts=st.one_of(st.none(), CHARTS))
def test_write_sheet(tmp_path_factory, cols, name, charts):
    path = tmp_path_factory.mktemp("fuzz") / "book.xlsx"
    if attempt(lambda: vemra.write_sheet(cols, str(path), name, charts)) is FAILED:
        assert os.listdir(path.parent) == []
        return
    data = path.read_bytes()
    check_package(data)
    check_dict_values(data, cols)


@FUZZ
@given(sheets=st.lists(st.one_of(st.fixed_dictionaries({"columns": dict_columns()}, optional={"name": ANY_TEXT}),
                                 st.just(1), st.just(["columns"])), min_size=1, max_size=3),
       threads=st.integers(0, 4))
def test_write_sheets(tmp_path_factory, sheets, threads):
    path = tmp_path_factory.mktemp("fuzz") / "book.xlsx"
    if attempt(lambda: vemra.write_sheets(sheets, str(path), threads)) is FAILED:
        assert os.listdir(path.parent) == []
        return
    data = path.read_bytes()
    check_package(data)
    for i, sheet in enumerate(sheets):
        check_dict_values(data, sheet["columns"], i)
