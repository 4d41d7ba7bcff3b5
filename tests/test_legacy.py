"""The dict-based functions write_sheet and write_sheets: value typing, the worksheet, members, errors."""
import ctypes
import datetime as dt
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pyarrow as pa
import pytest

import vemra
from conftest import calamine_rows, libreoffice_convert, member_text, members, openpyxl_rows

FIXED = ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "xl/workbook.xml",
         "xl/_rels/workbook.xml.rels", "xl/styles.xml"]
HEAD = ('<?xml version="1.0" encoding="UTF-8"?><worksheet '
        'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">')


def write(tmp_path, columns, **kwargs):
    path = tmp_path / "legacy.xlsx"
    assert vemra.write_sheet(columns, str(path), **kwargs) is None
    return path.read_bytes()


def sheet_xml(tmp_path, columns, **kwargs):
    return member_text(write(tmp_path, columns, **kwargs), "xl/worksheets/sheet1.xml")


def row(xml, r):
    start = xml.index(f'<row r="{r}">')
    return xml[start:xml.index("</row>", start) + len("</row>")]


class Indexable:
    def __index__(self):
        return 41


class FloatOnly:
    def __float__(self):
        return 0.75


class IndexFailsFloatWorks:
    def __index__(self):
        raise RuntimeError("no index")

    def __float__(self):
        return 2.5


class FloatFails:
    def __float__(self):
        raise ValueError("no float")

    def __str__(self):
        return "fallback"


class Named:
    def __str__(self):
        return " spaced "


class StrSub(str):
    pass


class DateTimeSub(dt.datetime):
    pass


PLUS5 = dt.timezone(dt.timedelta(hours=5))


def inline(ref, text, preserve=False):
    space = ' xml:space="preserve"' if preserve else ""
    return f'<c r="{ref}" t="inlineStr"><is><t{space}>{text}</t></is></c>'


@pytest.mark.parametrize(
    "value, cell",
    [
        (None, '<c r="A2"/>'),
        ("x", inline("A2", "x")),
        ("a<b & 'c'\"", inline("A2", "a&lt;b &amp; &apos;c&apos;&quot;")),
        (" pad", inline("A2", " pad", preserve=True)),
        ("", inline("A2", "")),
        (StrSub("sub"), inline("A2", "sub")),
        (True, '<c r="A2" t="b"><v>1</v></c>'),
        (False, '<c r="A2" t="b"><v>0</v></c>'),
        (np.True_, '<c r="A2" t="b"><v>1</v></c>'),
        (np.bool_(False), '<c r="A2" t="b"><v>0</v></c>'),
        (3, '<c r="A2"><v>3</v></c>'),
        (-7, '<c r="A2"><v>-7</v></c>'),
        (0, '<c r="A2"><v>0.0</v></c>'),
        (12345678901234567, '<c r="A2"><v>1.2345678901234568e+16</v></c>'),
        (2**70, '<c r="A2"><v>1.1805916207174113e+21</v></c>'),
        (np.int64(3), '<c r="A2"><v>3</v></c>'),
        (Indexable(), '<c r="A2"><v>41</v></c>'),
        (2.5, '<c r="A2"><v>2.5</v></c>'),
        (1e20, '<c r="A2"><v>1e+20</v></c>'),
        (-0.0, '<c r="A2"><v>-0.0</v></c>'),
        (np.float64(0.5), '<c r="A2"><v>0.5</v></c>'),
        (np.float32(0.25), '<c r="A2"><v>0.25</v></c>'),
        (Decimal("1.5"), '<c r="A2"><v>1.5</v></c>'),
        (Fraction(1, 4), '<c r="A2"><v>0.25</v></c>'),
        (FloatOnly(), '<c r="A2"><v>0.75</v></c>'),
        (IndexFailsFloatWorks(), '<c r="A2"><v>2.5</v></c>'),
        (float("nan"), '<c r="A2"/>'),
        (float("inf"), '<c r="A2"/>'),
        (float("-inf"), '<c r="A2"/>'),
        (np.float64("nan"), '<c r="A2"/>'),
        (dt.datetime(2023, 1, 1, 12, 0), '<c r="A2" s="1"><v>44927.5</v></c>'),
        (dt.datetime(2023, 1, 1), '<c r="A2" s="1"><v>44927.0</v></c>'),
        # Rounded to the millisecond; the fields are the value's own wall-clock time.
        (dt.datetime(2023, 1, 1, 12, 0, 0, 999999, tzinfo=PLUS5), '<c r="A2" s="1"><v>44927.50001157408</v></c>'),
        (DateTimeSub(2023, 1, 1, 18, 0), '<c r="A2" s="1"><v>44927.75</v></c>'),
        (dt.datetime(1900, 1, 1), '<c r="A2" s="1"><v>1.0</v></c>'),
        (dt.datetime(1900, 3, 1), '<c r="A2" s="1"><v>61.0</v></c>'),
        (dt.datetime(1899, 12, 30, 6, 0), inline("A2", "1899-12-30T06:00:00")),
        (dt.datetime(1899, 12, 31), inline("A2", "1899-12-31")),
        (dt.datetime(1, 1, 1, 0, 0, 1), inline("A2", "0001-01-01T00:00:01")),
        (dt.date(2023, 1, 1), '<c r="A2" s="10"><v>44927.0</v></c>'),
        (dt.date(2024, 1, 31), '<c r="A2" s="10"><v>45322.0</v></c>'),
        (dt.date(1899, 12, 31), inline("A2", "1899-12-31")),
        (dt.time(12, 30), '<c r="A2" s="11"><v>0.5208333333333334</v></c>'),
        (dt.time(23, 59, 59, 999999, tzinfo=PLUS5), '<c r="A2" s="11"><v>0.999988425925926</v></c>'),
        (b"ab", inline("A2", "b&apos;ab&apos;")),
        ({"k": 1}, inline("A2", "{&apos;k&apos;: 1}")),
        ([1, 2], inline("A2", "[1, 2]")),
        (FloatFails(), inline("A2", "fallback")),
        (Named(), inline("A2", " spaced ", preserve=True)),
        (10**400, inline("A2", "1" + "0" * 400)),
    ],
)
def test_value_typing(tmp_path, value, cell):
    assert row(sheet_xml(tmp_path, {"a": [value]}), 2) == f'<row r="2">{cell}</row>'


def test_mixed_column_worksheet_exact(tmp_path):
    xml = sheet_xml(tmp_path, {"a": [1, 2.5, None, True, "x"]})
    assert xml == (
        HEAD + '<dimension ref="A1:A6"/><sheetData>'
        '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
        '<row r="2"><c r="A2"><v>1</v></c></row>'
        '<row r="3"><c r="A3"><v>2.5</v></c></row>'
        '<row r="4"><c r="A4"/></row>'
        '<row r="5"><c r="A5" t="b"><v>1</v></c></row>'
        '<row r="6"><c r="A6" t="inlineStr"><is><t>x</t></is></c></row>'
        "</sheetData></worksheet>")


@pytest.mark.parametrize(
    "columns, body",
    [
        ({}, '<dimension ref="A1"/><sheetData/></worksheet>'),
        ({"a": [], " b&": []},
         '<dimension ref="A1:B1"/><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c>'
         '<c r="B1" t="inlineStr"><is><t xml:space="preserve"> b&amp;</t></is></c></row></sheetData></worksheet>'),
        ({"n": [1, 2], "s": ["p", None]},
         '<dimension ref="A1:B3"/><sheetData>'
         '<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c><c r="B1" t="inlineStr"><is><t>s</t></is></c></row>'
         '<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="inlineStr"><is><t>p</t></is></c></row>'
         '<row r="3"><c r="A3"><v>2</v></c><c r="B3"/></row></sheetData></worksheet>'),
    ],
)
def test_worksheet_frames(tmp_path, columns, body):
    assert sheet_xml(tmp_path, columns) == HEAD + body


def test_column_letters_and_dict_order(tmp_path):
    columns = {f"c{i}": [i] for i in reversed(range(28))}
    xml = sheet_xml(tmp_path, columns)
    assert '<dimension ref="A1:AB2"/>' in xml
    assert '<c r="A1" t="inlineStr"><is><t>c27</t></is></c>' in xml
    assert row(xml, 2).endswith('<c r="AA2"><v>1</v></c><c r="AB2"><v>0.0</v></c></row>')


def test_dict_subclass_and_list_subclass_are_accepted(tmp_path):
    class D(dict):
        pass

    class L(list):
        pass

    xml = sheet_xml(tmp_path, D(a=L([7])))
    assert row(xml, 2) == '<row r="2"><c r="A2"><v>7</v></c></row>'


def test_list_shrinking_while_typed_is_read_safely(tmp_path):
    values = []

    class Shrinks:
        def __str__(self):
            values.clear()
            return "first"

    values.extend([Shrinks(), 1, 2])
    xml = sheet_xml(tmp_path, {"a": values})
    assert '<dimension ref="A1:A2"/>' in xml and '<row r="3">' not in xml


def poke_month(value: dt.datetime, month: int) -> dt.datetime:
    """Writes a month the calendar refuses straight into a datetime object (CPython's layout:
    object header, cached hash, tzinfo flag, then year (2 bytes), month, day, ...)."""
    offset = object.__basicsize__ + ctypes.sizeof(ctypes.c_ssize_t) + 1 + 2
    ctypes.memset(id(value) + offset, month, 1)
    assert value.month == month
    return value


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda p: vemra.write_sheet({"a": (1, 2)}, p), TypeError, "Column must be a list"),
        (lambda p: vemra.write_sheet({"a": [1], "b": "xy"}, p), TypeError, "Column must be a list"),
        (lambda p: vemra.write_sheet({"a": [poke_month(dt.datetime(2023, 1, 1), 13)]}, p), ValueError,
         "Invalid datetime"),
        (lambda p: vemra.write_sheets([{"name": "S"}], p, 1), KeyError, "Missing 'columns' key"),
        (lambda p: vemra.write_sheets([{"columns": {"a": [1]}}, {"columns": {"b": 5}}], p, 2), TypeError,
         "Column must be a list"),
    ],
)
def test_exact_messages(tmp_path, call, exc, message):
    path = tmp_path / "never.xlsx"
    with pytest.raises(exc) as info:
        call(str(path))
    assert info.value.args == (message,)
    assert not path.exists()


@pytest.mark.parametrize(
    "call, exc, fragment",
    [
        (lambda p: vemra.write_sheet([("a", [1])], p), TypeError, "write_sheet() argument 'columns' must be dict"),
        (lambda p: vemra.write_sheet({1: [1]}, p), TypeError, "column name must be str, not int"),
        (lambda p: vemra.write_sheet({"a": [1]}, p.encode()), TypeError, "argument 'filename' must be str"),
        (lambda p: vemra.write_sheet({"a": [1]}, p, 5), TypeError, "argument 'sheet_name' must be str"),
        (lambda p: vemra.write_sheet({"a": [1]}, p, None, "column"), TypeError, "argument 'charts' must be a sequence"),
        (lambda p: vemra.write_sheet({"a": [1]}, p, None, 3), TypeError, "argument 'charts' must be a sequence"),
        (lambda p: vemra.write_sheet({"a": [1]}), TypeError, "missing required argument 'filename'"),
        (lambda p: vemra.write_sheet({"a": [1]}, p, bogus=1), TypeError, "unexpected keyword argument 'bogus'"),
        (lambda p: vemra.write_sheets("ab", p, 1), TypeError, "argument 'sheets_data' must be a sequence"),
        (lambda p: vemra.write_sheets([], p), TypeError, "missing required argument 'num_threads'"),
        (lambda p: vemra.write_sheets([], p, -1), TypeError, "argument 'num_threads' must be"),
        (lambda p: vemra.write_sheets([], p, 1.0), TypeError, "argument 'num_threads' must be"),
        (lambda p: vemra.write_sheets([{"columns": [1]}], p, 1), TypeError, "argument 'columns' must be dict"),
        (lambda p: vemra.write_sheets([{"columns": {"a": [1]}}, ["columns"]], p, 1), TypeError,
         "write_sheets(): every sheet must be a dict, not list"),
        (lambda p: vemra.write_sheets([1], p, 1), TypeError, "write_sheets(): every sheet must be a dict, not int"),
    ],
)
def test_argument_errors(tmp_path, call, exc, fragment):
    path = tmp_path / "never.xlsx"
    with pytest.raises(exc) as info:
        call(str(path))
    assert fragment in str(info.value)
    assert not path.exists()


def test_failing_str_fails_the_call(tmp_path):
    class Broken:
        def __str__(self):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="^boom$"):
        vemra.write_sheet({"a": [1, Broken()]}, str(tmp_path / "x.xlsx"))
    assert not (tmp_path / "x.xlsx").exists()


NAME_32 = "n" * 32


@pytest.mark.parametrize(
    "columns, kwargs, message",
    [
        ({"a": [1, 2], "b": [1]}, {}, "Column 'b' has 1 rows, expected 2"),
        ({"a": [1], "b": [1], "c": [1, 2, 3]}, {}, "Column 'c' has 3 rows, expected 1"),
        ({"a": [], "b": [None]}, {}, "Column 'b' has 1 rows, expected 0"),
        ({"a": [1]}, {"sheet_name": NAME_32}, f"Sheet name '{NAME_32}' exceeds 31 chars"),
        ({"a": [1, 2], "b": [1]}, {"sheet_name": NAME_32}, f"Sheet name '{NAME_32}' exceeds 31 chars"),
    ] + [({"a": [1]}, {"sheet_name": f"a{c}b"}, f"Sheet name 'a{c}b' contains invalid chars") for c in "[]':*?/\\"],
)
def test_validation_errors(tmp_path, columns, kwargs, message):
    path = tmp_path / "v.xlsx"
    with pytest.raises(OSError) as info:
        vemra.write_sheet(columns, str(path), **kwargs)
    assert str(info.value) == "Validation error: " + message
    assert not path.exists()


@pytest.mark.parametrize("name", ["n" * 31, "é" * 16, "ü" * 31, "History1", "Sales Q1"])
def test_accepted_sheet_names(tmp_path, name):
    data = write(tmp_path, {"a": [1]}, sheet_name=name)
    escaped = name.replace("&", "&amp;")
    assert f'<sheet name="{escaped}" sheetId="1" r:id="rId1"/>' in member_text(data, "xl/workbook.xml")


@pytest.mark.parametrize(
    "name, message",
    [("", "Sheet name cannot be empty"), ("History", "Sheet name 'History' is reserved by Excel"),
     ("hiSTORY", "Sheet name 'History' is reserved by Excel")],
)
def test_names_excel_cannot_open_are_refused(tmp_path, name, message):
    """An empty sheet name or the reserved History makes a workbook Excel will not open."""
    path = tmp_path / "n.xlsx"
    with pytest.raises(OSError) as info:
        vemra.write_sheet({"a": [1]}, str(path), sheet_name=name)
    assert str(info.value) == "Validation error: " + message
    with pytest.raises(OSError):
        vemra.write_sheets([{"name": name, "columns": {"a": [1]}}], str(path), 1)
    assert not path.exists()


def test_io_error(tmp_path):
    with pytest.raises(OSError) as info:
        vemra.write_sheet({"a": [1]}, str(tmp_path / "missing" / "x.xlsx"))
    assert str(info.value) == "IO error: No such file or directory (os error 2)"


def test_default_sheet_name_and_default_styles(tmp_path):
    data = write(tmp_path, {"a": [dt.datetime(2023, 1, 1)]})
    assert '<sheet name="Sheet1" sheetId="1" r:id="rId1"/>' in member_text(data, "xl/workbook.xml")
    # The styles part is that of a fresh style table, as for an Arrow sheet without options.
    arrow = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}))
    assert member_text(data, "xl/styles.xml") == member_text(arrow, "xl/styles.xml")


def test_write_sheet_members_without_charts(tmp_path):
    data = write(tmp_path, {"a": ["x"]}, charts=[])
    assert members(data) == FIXED + ["xl/worksheets/sheet1.xml"]
    assert "sharedStrings" not in member_text(data, "[Content_Types].xml")


CHART = {"chart_type": "column", "data_range": (1, 1, 10, 2)}


def test_write_sheet_members_with_charts(tmp_path):
    columns = {"k": [f"k{i}" for i in range(10)], "x": list(range(10)), "y": [i * 2 for i in range(10)]}
    line = {"chart_type": "line", "data_range": (1, 1, 10, 1), "title": "T"}
    data = write(tmp_path, columns, sheet_name="Data", charts=[CHART, "not a dict", {"chart_type": "nope"}, line])
    assert members(data) == FIXED + [
        "xl/theme/theme1.xml",
        "xl/worksheets/sheet1.xml", "xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels",
        "xl/charts/chart1.xml", "xl/charts/chart2.xml", "xl/worksheets/_rels/sheet1.xml.rels"]
    assert member_text(data, "xl/worksheets/sheet1.xml").endswith(
        '</row></sheetData><drawing r:id="rIdDraw1"/></worksheet>')
    assert member_text(data, "xl/worksheets/_rels/sheet1.xml.rels") == (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
        '<Relationship Id="rIdDraw1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing"'
        ' Target="../drawings/drawing1.xml"/>\n</Relationships>')
    types = member_text(data, "[Content_Types].xml")
    assert types.count("/xl/charts/chart") == 2 and types.count("/xl/drawings/drawing1.xml") == 1
    rels = member_text(data, "xl/drawings/_rels/drawing1.xml.rels")
    assert "../charts/chart1.xml" in rels and "../charts/chart2.xml" in rels
    assert "'Data'!$B$2:$B$11" in member_text(data, "xl/charts/chart1.xml")


def test_write_sheets_members_and_default_names(tmp_path):
    path = tmp_path / "m.xlsx"
    sheets = [{"columns": {"x": [1]}}, {"name": 5, "columns": {"y": [2]}}, {"name": "Named", "columns": {}}]
    assert vemra.write_sheets(sheets, str(path), 4) is None
    data = path.read_bytes()
    assert members(data) == FIXED + [f"xl/worksheets/sheet{i}.xml" for i in (1, 2, 3)]
    workbook = member_text(data, "xl/workbook.xml")
    assert ('<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/><sheet name="Sheet2" sheetId="2" r:id="rId2"/>'
            '<sheet name="Named" sheetId="3" r:id="rId3"/></sheets>') in workbook
    assert member_text(data, "xl/worksheets/sheet3.xml") == HEAD + '<dimension ref="A1"/><sheetData/></worksheet>'


@pytest.mark.parametrize(
    "sheets, message",
    [
        ([{"name": "A", "columns": {}}, {"name": "a", "columns": {}}],
         "Duplicate sheet name 'a' (names must be unique, case-insensitively)"),
        ([{"name": "A", "columns": {"a": [1, 2], "b": [1]}}, {"name": "B" * 40, "columns": {}}],
         "Column 'b' has 1 rows, expected 2"),
        ([{"name": "A", "columns": {}}, {"name": "A", "columns": {}}, {"name": "B?", "columns": {}}],
         "Sheet name 'B?' contains invalid chars"),
    ],
)
def test_write_sheets_validation(tmp_path, sheets, message):
    path = tmp_path / "d.xlsx"
    for threads in (1, 2):
        with pytest.raises(OSError) as info:
            vemra.write_sheets(sheets, str(path), threads)
        assert str(info.value) == "Validation error: " + message
    assert not path.exists()


def sheets_for_parallel():
    rng = np.random.default_rng(7)
    sheets = []
    for s in range(4):
        n = 300 + 50 * s
        sheets.append({"name": f"S{s}", "columns": {
            "i": list(range(n)),
            "f": [float(v) for v in rng.normal(size=n)],
            "t": [f"t{v}" if v % 3 else None for v in range(n)],
            "d": [dt.datetime(2020, 1, 1) + dt.timedelta(hours=v) for v in range(n)],
            "b": [bool(v % 2) for v in range(n)],
        }})
    return sheets


def test_parallel_write_sheets_equals_sequential(tmp_path):
    sheets = sheets_for_parallel()
    outputs = []
    for threads in (0, 1, 2):
        for subset in (sheets[:2], sheets):
            path = tmp_path / f"p{threads}-{len(subset)}.xlsx"
            vemra.write_sheets(subset, str(path), threads)
            outputs.append((threads, len(subset), path.read_bytes()))
    for n in (2, 4):
        same = {data for threads, count, data in outputs if count == n}
        assert len(same) == 1
    data = next(d for _, count, d in outputs if count == 4)
    assert members(data) == FIXED + [f"xl/worksheets/sheet{i}.xml" for i in range(1, 5)]


def test_pool_taken_only_for_two_sheets_and_two_threads(tmp_path):
    code = ("import sys, vemra, _vemra_testing as t\n"
            "two = [{'columns': {'a': [1]}}, {'columns': {'b': [2]}}]\n"
            "counts = [t.thread_pool_count()]\n"
            "for sheets, n in ((two, 3), (two, 3), (two, 1), (two, 0), (two[:1], 5), (two, 5)):\n"
            "    vemra.write_sheets(sheets, sys.argv[1], n); counts.append(t.thread_pool_count())\n"
            "print(counts)\n")
    out = subprocess.run([sys.executable, "-c", code, str(tmp_path / "p.xlsx")], capture_output=True, text=True,
                         check=True).stdout
    assert out.strip() == "[0, 1, 1, 1, 1, 1, 2]"


def test_write_sheets_sheet_equals_write_sheet(tmp_path):
    columns = {"a": [1, "x", None], "b": [True, 2.5, dt.date(2024, 1, 31)]}
    single = write(tmp_path, columns, sheet_name="One")
    path = tmp_path / "multi.xlsx"
    vemra.write_sheets([{"name": "One", "columns": columns}, {"name": "Two", "columns": columns}], str(path), 2)
    multi = path.read_bytes()
    assert member_text(multi, "xl/worksheets/sheet1.xml") == member_text(single, "xl/worksheets/sheet1.xml")
    assert member_text(multi, "xl/worksheets/sheet2.xml") == member_text(single, "xl/worksheets/sheet1.xml")


MIXED = {
    "int": [1, -2, 3, None],
    "float": [0.5, float("nan"), 1e20, -3.25],
    "text": ["alpha", " beta ", "<&>", None],
    "bool": [True, False, np.True_, None],
    "when": [dt.datetime(2023, 1, 1, 12, 0), dt.datetime(2024, 2, 29, 6, 30, 15), None, dt.datetime(1900, 3, 1)],
    "other": [dt.date(2024, 1, 31), b"ab", Decimal("2.5"), np.int64(9)],
}


def test_real_readers_see_the_values(tmp_path):
    data = write(tmp_path, MIXED)
    assert openpyxl_rows(data) == [
        ("int", "float", "text", "bool", "when", "other"),
        (1, 0.5, "alpha", True, dt.datetime(2023, 1, 1, 12, 0), dt.datetime(2024, 1, 31)),
        (-2, None, " beta ", False, dt.datetime(2024, 2, 29, 6, 30, 15), "b'ab'"),
        (3, 1e20, "<&>", True, None, 2.5),
        (None, -3.25, None, None, dt.datetime(1900, 3, 1), 9),
    ]
    assert calamine_rows(data) == [
        ["int", "float", "text", "bool", "when", "other"],
        [1, 0.5, "alpha", True, dt.datetime(2023, 1, 1, 12, 0), dt.date(2024, 1, 31)],
        [-2, "", " beta ", False, dt.datetime(2024, 2, 29, 6, 30, 15), "b'ab'"],
        [3, 1e20, "<&>", True, "", 2.5],
        # calamine gives a date for a date-time at midnight
        ["", -3.25, "", "", dt.date(1900, 3, 1), 9],
    ]


def test_multi_sheet_workbook_reads_back(tmp_path):
    path = tmp_path / "two.xlsx"
    vemra.write_sheets([{"name": "A", "columns": {"x": [1, 2]}}, {"name": "B", "columns": {"y": ["p", "q"]}}],
                       str(path), 2)
    data = path.read_bytes()
    assert openpyxl_rows(data, 0) == [("x",), (1,), (2,)]
    assert openpyxl_rows(data, 1) == [("y",), ("p",), ("q",)]


def test_chart_on_a_legacy_sheet_opens_in_libreoffice(tmp_path):
    columns = {"month": [f"m{i}" for i in range(1, 11)], "sales": [i * 3 for i in range(1, 11)],
               "costs": [i * 2 for i in range(1, 11)]}
    # Anchored below the data so that the whole chart lands on the first printed page.
    chart = dict(CHART, title="Quarterly Chart", category_col=0, from_col=0, from_row=12, to_col=6, to_row=30)
    with_chart = tmp_path / "with_chart.xlsx"
    vemra.write_sheet(columns, str(with_chart), "Data", [chart])
    without_chart = tmp_path / "without_chart.xlsx"
    vemra.write_sheet(columns, str(without_chart), "Data")

    # LibreOffice keeps the chart when it saves the workbook again, so it has read it.
    resaved_dir = tmp_path / "resaved"
    resaved_dir.mkdir()
    resaved = libreoffice_convert(with_chart, "xlsx", resaved_dir).read_bytes()
    chart_parts = [m for m in members(resaved) if m.startswith("xl/charts/chart")]
    assert len(chart_parts) == 1
    chart_xml = member_text(resaved, chart_parts[0])
    assert "$B$2:$B$11" in chart_xml and "$C$2:$C$11" in chart_xml

    # And it draws it: the title is printed only with the chart.
    texts = []
    for book in (with_chart, without_chart):
        pdf = libreoffice_convert(book, "pdf", tmp_path)
        proc = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True, check=True)
        texts.append(proc.stdout)
    assert "Quarterly Chart" in texts[0] and "Quarterly Chart" not in texts[1]
    assert "m10" in texts[0] and "m10" in texts[1]


def test_chart_past_the_sheet_is_refused(tmp_path):
    chart = {"chart_type": "column", "start_row": 0, "start_col": 0, "end_row": 2, "end_col": 20000}
    with pytest.raises(OSError) as info:
        vemra.write_sheet({"a": [1, 2]}, str(tmp_path / "c.xlsx"), charts=[chart])
    assert "Chart 1 reaches row index 2, column index 20000" in str(info.value)


def test_rows_past_the_sheet_are_refused(tmp_path):
    path = tmp_path / "big.xlsx"
    with pytest.raises(OSError) as info:
        vemra.write_sheet({"a": [None] * 1048576}, str(path))
    assert str(info.value) == ("Validation error: Sheet has 1048577 rows (incl. header) which exceeds Excel's maximum "
                               "of 1048576 rows")
    assert not path.exists()
