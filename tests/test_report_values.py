"""Values real reports hold, read back by independent readers: formula results of every type,
sub-second and time-zoned timestamps, dates past 9999, over-long text, text that looks like an escape or
holds a carriage return, cells that options put outside the data, the dimension, tables without rows
and polars categoricals."""
import csv
import datetime as dt
import io
import re
import warnings
import zoneinfo

import openpyxl
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import vemra
from conftest import calamine_rows, libreoffice_convert, member_text, openpyxl_rows

LIMIT = 32767


def sheet_xml(data: bytes, n: int = 1) -> str:
    return member_text(data, f"xl/worksheets/sheet{n}.xml")


def cell_values(data: bytes, data_only: bool, sheet: int = 0) -> dict[str, object]:
    wb = openpyxl.load_workbook(io.BytesIO(data), data_only=data_only)
    ws = wb.worksheets[sheet]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def write_both(table, **options):
    """The workbook from write_sheet_arrow_to_bytes and from write_sheets_arrow_to_bytes."""
    one = vemra.write_sheet_arrow_to_bytes(table, **options)
    many = vemra.write_sheets_arrow_to_bytes([{"data": table, "name": "Sheet1", **options}])
    return one, many


# --- formula results ------------------------------------------------------------------------------

FORMULAS = [
    (2, 1, '=IF(A2>1,"big","small")', "small"),
    (3, 1, "=A3>1", "TRUE"),
    (4, 1, "=A4>5", "FALSE"),
    (5, 1, "=1/0", "#DIV/0!"),
    (6, 1, '=NA()', "#N/A"),
    (7, 1, "=SUM(A2:A7)", "21"),
    (8, 1, "=A8*1.5", "-2.5e3"),
    (9, 1, '="1e"&999', "1e999"),  # beyond a double: text, not a number
]
CACHED = {"B2": "small", "B3": True, "B4": False, "B5": "#DIV/0!", "B6": "#N/A", "B7": 21, "B8": -2500,
          "B9": "1e999"}


def test_formula_results_are_typed():
    table = pa.table({"a": [1, 2, 3, 4, 5, 6, 7], "b": [None] * 7})
    for data in write_both(table, formulas=FORMULAS):
        cached = cell_values(data, data_only=True)
        assert {k: cached[k] for k in CACHED} == CACHED
        formulas = cell_values(data, data_only=False)
        assert formulas["B2"] == '=IF(A2>1,"big","small")' and formulas["B7"] == "=SUM(A2:A7)"
        frame = pd.read_excel(io.BytesIO(data), engine="openpyxl")
        assert frame["b"].tolist()[:3] == ["small", True, False]
        rows = calamine_rows(data)
        assert rows[1][1] == "small" and rows[2][1] is True and rows[6][1] == 21
        xml = sheet_xml(data)
        assert '<c r="B3" t="b"><f>A3&gt;1</f><v>1</v></c>' in xml
        assert '<c r="B5" t="e"><f>1/0</f><v>#DIV/0!</v></c>' in xml
        assert '<c r="B7"><f>SUM(A2:A7)</f><v>21</v></c>' in xml
        assert '<c r="B9" t="str"><f>&quot;1e&quot;&amp;999</f><v>1e999</v></c>' in xml


@pytest.mark.parametrize("error", ["#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A",
                                   "#GETTING_DATA"])
def test_formula_error_values(error):
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}), formulas=[(2, 1, "=A2", error)])
    assert f'<c r="B2" t="e"><f>A2</f><v>{error}</v></c>' in sheet_xml(data)
    assert cell_values(data, data_only=True)["B2"] == error


def test_formula_text_results_in_libreoffice(tmp_path, tmp_xlsx):
    table = pa.table({"a": [1, 2, 3, 4, 5, 6, 7], "b": [None] * 7})
    data = vemra.write_sheet_arrow_to_bytes(table, formulas=FORMULAS[:1])
    csv = libreoffice_convert(tmp_xlsx(data), "csv", tmp_path).read_text()
    assert csv.splitlines()[1] == "1,small"


# --- timestamps -----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "unit, raw, expected",
    [
        ("ms", 1672574400750, dt.datetime(2023, 1, 1, 12, 0, 0, 750000)),
        ("us", 1672574400123456, dt.datetime(2023, 1, 1, 12, 0, 0, 123000)),
        ("us", 1672574400123500, dt.datetime(2023, 1, 1, 12, 0, 0, 124000)),
        ("ns", 1672574400999600000, dt.datetime(2023, 1, 1, 12, 0, 1)),
        ("ns", -1_000_000, dt.datetime(1969, 12, 31, 23, 59, 59, 999000)),
    ],
)
def test_timestamps_keep_milliseconds(unit, raw, expected):
    table = pa.table({"t": pa.array([raw], pa.timestamp(unit))})
    for data in write_both(table):
        assert openpyxl_rows(data)[1][0] == expected
        assert calamine_rows(data)[1][0] == expected


def test_whole_second_timestamps_are_unchanged():
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"t": pa.array([1672574400000], pa.timestamp("ms"))}))
    assert '<c r="A2" s="1"><v>44927.5</v></c>' in sheet_xml(data)


def test_legacy_datetimes_keep_milliseconds(tmp_path):
    path = tmp_path / "legacy.xlsx"
    vemra.write_sheet({"t": [dt.datetime(2023, 1, 1, 12, 0, 0, 750400), dt.datetime(2023, 1, 1, 12, 0, 0, 999700),
                             dt.datetime(9999, 12, 31, 23, 59, 59, 999900)]}, str(path))
    data = path.read_bytes()
    rows = openpyxl_rows(data)
    assert rows[1][0] == dt.datetime(2023, 1, 1, 12, 0, 0, 750000)
    assert rows[2][0] == dt.datetime(2023, 1, 1, 12, 0, 1)
    # Rounding carries the last moment of 9999 into a day no serial shows.
    assert rows[3][0] == "10000-01-01"


ZONED = [dt.datetime(2023, 1, 1, 5, 0), dt.datetime(2023, 7, 1, 5, 0, 0, 250000), dt.datetime(2023, 3, 12, 3, 30)]


@pytest.mark.parametrize("zone", ["America/New_York", "Asia/Kolkata", "+05:30", "-08:00", "UTC"])
def test_zoned_timestamps_show_wall_clock_time(zone):
    if zone.startswith(("+", "-")):
        sign = 1 if zone[0] == "+" else -1
        tz = dt.timezone(sign * dt.timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6])))
    else:
        tz = zoneinfo.ZoneInfo(zone)
    moments = [w.replace(tzinfo=tz) for w in ZONED]
    wall = [m.replace(tzinfo=None) for m in moments]
    table = pa.table({"t": pa.array([m.astimezone(dt.timezone.utc) for m in moments], pa.timestamp("us", tz=zone))})
    workbooks = list(write_both(table))
    if not zone.startswith(("+", "-")):
        # Data frames in the zone: each shows the wall-clock times above.
        frame = pd.DataFrame({"t": pd.Series(moments).dt.tz_convert(zone)})
        assert frame["t"].dt.tz_localize(None).tolist() == [pd.Timestamp(w) for w in wall]
        workbooks += [vemra.write_sheet_arrow_to_bytes(frame), vemra.write_sheet_arrow_to_bytes(pl.from_pandas(frame))]
    for data in workbooks:
        assert [r[0] for r in openpyxl_rows(data)[1:]] == wall
        assert [r[0] for r in calamine_rows(data)[1:]] == wall
        read = pd.read_excel(io.BytesIO(data), engine="openpyxl")["t"]
        assert read.tolist() == [pd.Timestamp(w) for w in wall]


def test_naive_and_utc_columns_write_the_same_cells():
    raw = [1672574400000, 1688212800000]
    naive = vemra.write_sheet_arrow_to_bytes(pa.table({"t": pa.array(raw, pa.timestamp("ms"))}))
    utc = vemra.write_sheet_arrow_to_bytes(pa.table({"t": pa.array(raw, pa.timestamp("ms", tz="UTC"))}))
    assert sheet_xml(naive) == sheet_xml(utc)


@pytest.mark.parametrize("zone", ["Mars/Olympus_Mons", "+25:00", "America/New_Yrok"])
def test_unknown_zone_is_a_clear_error(zone):
    table = pa.table({"ok": [1], "when": pa.array([0], pa.timestamp("s", tz=zone))})
    message = f"Column 'when' has time zone '{zone}', which the time-zone database does not know"
    with pytest.raises(ValueError, match=re.escape(message)):
        vemra.write_sheet_arrow_to_bytes(table)
    with pytest.raises(ValueError, match=re.escape(message)):
        vemra.write_sheets_arrow_to_bytes([{"data": table, "name": "S"}])


# --- dates past 9999-12-31 ------------------------------------------------------------------------

def test_dates_after_year_9999_are_iso_text():
    last = 2932896  # 9999-12-31 as days since 1970-01-01
    table = pa.table({
        "d": pa.array([last, last + 1, -25568], pa.int32()).cast(pa.date32()),
        "t": pa.array([last * 86400_000 + 3_600_000, (last + 1) * 86400_000 + 1_500, 0], pa.timestamp("ms")),
    })
    for data in write_both(table, column_formats={"d": "date"}):
        rows = openpyxl_rows(data)
        assert rows[1] == (dt.datetime(9999, 12, 31), dt.datetime(9999, 12, 31, 1, 0))
        assert rows[2] == ("10000-01-01", "10000-01-01T00:00:01.500")
        assert rows[3] == ("1899-12-31", dt.datetime(1970, 1, 1))
        assert calamine_rows(data)[2] == ["10000-01-01", "10000-01-01T00:00:01.500"]


# --- over-long text -------------------------------------------------------------------------------

def utf16_units(s: str) -> int:
    return len(s.encode("utf-16-le")) // 2


@pytest.mark.parametrize(
    "text, kept",
    [
        ("x" * (LIMIT + 10), "x" * LIMIT),
        ("é" * (LIMIT + 1), "é" * LIMIT),
        # A character outside the BMP takes two units and is never split.
        ("a" + "😀" * LIMIT, "a" + "😀" * ((LIMIT - 1) // 2)),
        ("x" * LIMIT, "x" * LIMIT),
    ],
)
def test_long_text_is_cut_on_a_character_boundary(text, kept):
    table = pa.table({"s": [text, "short"]})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = vemra.write_sheet_arrow_to_bytes(table)
    assert openpyxl_rows(data)[1][0] == kept
    assert calamine_rows(data)[1][0] == kept
    assert utf16_units(kept) <= LIMIT
    cut = [w for w in caught if issubclass(w.category, UserWarning)]
    assert len(cut) == (0 if kept == text else 1)


def test_one_warning_per_call_counts_cells_and_names_the_first():
    long = "y" * (LIMIT + 1)
    plain = pa.table({"a": ["ok", long, "ok"], "b": ["ok", "ok", long]})
    # 64 equal texts are shared: the shared string part holds the cut text.
    shared = pa.table({"s": [long] * 64})
    with pytest.warns(UserWarning) as caught:
        data = vemra.write_sheets_arrow_to_bytes([
            {"data": pa.table({"n": [1]}), "name": "First"},
            {"data": plain, "name": "Second"},
            {"data": shared, "name": "Third"},
        ], num_threads=2)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith("66 cells have text longer than Excel's limit of 32767 characters")
    assert message.endswith("the first is A3 on sheet 'Second'")
    assert 't="s"' in sheet_xml(data, 3)
    assert all(row[0] == "y" * LIMIT for row in calamine_rows(data, 2)[1:])
    assert openpyxl_rows(data, 1)[2][0] == "y" * LIMIT


def test_long_title_and_column_name_are_cut():
    long = "h" * (LIMIT + 1)
    with pytest.warns(UserWarning, match=r"^2 cells have text .* the first is B1 on sheet 'Sheet1'$"):
        data = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1], long: [2]}), header_content=[(1, 1, long)],
                                                data_start_row=2)
    assert cell_values(data, data_only=True) == {"B1": "h" * LIMIT, "A2": "a", "B2": "h" * LIMIT, "A3": 1, "B3": 2}


def test_long_text_in_the_dict_api_warns(tmp_path):
    path = tmp_path / "legacy.xlsx"
    with pytest.warns(UserWarning, match=r"^1 cell has text .* the first is A3 on sheet 'Sheet1'$"):
        vemra.write_sheet({"s": ["ok", "z" * (LIMIT + 5)]}, str(path))
    assert openpyxl_rows(path.read_bytes())[2][0] == "z" * LIMIT
    with pytest.warns(UserWarning, match=r"^3 cells have text .* the first is B1 on sheet 'two'$") as caught:
        long_columns = {"a": ["ok", "ok"], "z" * LIMIT + "é": ["z" * LIMIT + "😀"] * 2}
        vemra.write_sheets([{"name": "one", "columns": {"a": ["ok"]}}, {"name": "two", "columns": long_columns}],
                           str(path), 2)
    assert len(caught) == 1
    assert calamine_rows(path.read_bytes(), 1) == [["a", "z" * LIMIT], ["ok", "z" * LIMIT], ["ok", "z" * LIMIT]]


def test_long_text_warning_as_error_raises():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            vemra.write_sheet_arrow_to_bytes(pa.table({"s": ["q" * (LIMIT + 1)]}))


# --- text that looks like an escape, carriage returns ---------------------------------------------

ESCAPE_TEXTS = ["_x0041_", "a_x00e9_b_X0041_", "_x004_", "__x0041__", "a\rb", "a\r\nb", "\r", "tab\tand_xFFFF_"]


@pytest.mark.parametrize("shared", [False, True], ids=["inline", "shared"])
def test_escape_like_text_and_carriage_returns_survive(shared):
    values = ESCAPE_TEXTS * (10 if shared else 1)
    table = pa.table({"s": values})
    for data in write_both(table):
        xml = sheet_xml(data)
        assert ('t="s"' in xml) == shared
        assert [r[0] for r in calamine_rows(data)[1:]] == values
        if shared:
            # openpyxl decodes the escaped underscore in shared strings only.
            assert [r[0] for r in openpyxl_rows(data)[1:]] == values


def test_escape_like_text_in_libreoffice(tmp_path, tmp_xlsx):
    # LibreOffice also decodes shorter "_xHH_" forms, and keeps a line end as one line feed.
    values = [v for v in ESCAPE_TEXTS if v not in ("_x004_", "a\r\nb")]
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": values}))
    path = libreoffice_convert(tmp_xlsx(data), "csv:Text - txt - csv (StarCalc):44,34,76", tmp_path)
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert [r[0] for r in rows[1:]] == values


def test_escape_like_fragments():
    xml = sheet_xml(vemra.write_sheet_arrow_to_bytes(pa.table({"s": ["_x0041_", "a\r\nb", "x_y_z"]})))
    assert "<t>_x005F_x0041_</t>" in xml
    assert "<t>a&#13;\nb</t>" in xml
    assert "<t>x_y_z</t>" in xml


def test_escape_like_text_in_headers_formulas_and_the_dict_api(tmp_path):
    table = pa.table({"_x0042_": ["v"]})
    data = vemra.write_sheet_arrow_to_bytes(table, formulas=[(3, 1, '="_x0041_"', "_x0041_")],
                                            header_content=[(1, 0, "r\rn")], data_start_row=2)
    assert calamine_rows(data) == [["r\rn", ""], ["_x0042_", ""], ["v", "_x0041_"]]
    path = tmp_path / "legacy.xlsx"
    vemra.write_sheet({"_x0043_": ["_x0044_", "c\rd"]}, str(path))
    assert calamine_rows(path.read_bytes()) == [["_x0043_"], ["_x0044_"], ["c\rd"]]


# --- dimension ------------------------------------------------------------------------------------

def test_dimension_covers_title_rows_and_header():
    table = pa.table({"a": list(range(10)), "b": [str(i) for i in range(10)]})
    data = vemra.write_sheet_arrow_to_bytes(table, data_start_row=4, header_content=[(1, 0, "Report"),
                                                                                     (2, 1, "by region")])
    assert '<dimension ref="A1:B14"/>' in sheet_xml(data)
    ws = openpyxl.load_workbook(io.BytesIO(data), read_only=True).worksheets[0]
    rows = [tuple(c.value for c in row) for row in ws.iter_rows()]
    assert rows[-1] == (9, "9") and len(rows) == 14


@pytest.mark.parametrize(
    "table, options, ref",
    [
        (pa.table({"a": [1, 2]}), {}, "A1:A3"),
        (pa.table({"a": [1], "b": [2], "c": [3]}), {}, "A1:C2"),
        (pa.table({"a": pa.array([], pa.int64()), "b": pa.array([], pa.string())}), {}, "A1:B1"),
        (pa.table({"a": [1]}), {"formulas": [(5, 3, "=A2", "1")]}, "A1:D5"),
    ],
)
def test_dimension_reference(table, options, ref):
    assert f'<dimension ref="{ref}"/>' in sheet_xml(vemra.write_sheet_arrow_to_bytes(table, **options))


# --- cells outside the data -----------------------------------------------------------------------

def test_totals_row_and_columns_right_of_the_data():
    table = pa.table({"region": ["north", "south"], "amount": [10.5, 20.0]})
    options = {
        "formulas": [(4, 1, "=SUM(B2:B3)", "30.5"), (2, 2, "=B2*2", "21"), (4, 0, '="Total"', "Total")],
        "hyperlinks": [(5, 0, "https://example.com/a b", "source")],
        "cell_styles": [{"row": 4, "col": 1, "font": {"bold": True}}, 
                        {"row": 6, "col": 4, "fill": {"pattern": "solid", "fg_color": "#FFFF00"}}],
    }
    for data in write_both(table, **options):
        cached = cell_values(data, data_only=True)
        assert cached["B4"] == 30.5 and cached["C2"] == 21 and cached["A4"] == "Total"
        assert cached["A5"] == "source"
        formulas = cell_values(data, data_only=False)
        assert formulas["B4"] == "=SUM(B2:B3)" and formulas["C2"] == "=B2*2"
        wb = openpyxl.load_workbook(io.BytesIO(data))
        ws = wb.worksheets[0]
        assert ws["B4"].font.b
        assert ws["E6"].fill.fgColor.rgb.endswith("FFFF00")
        assert ws["A5"].hyperlink is not None
        xml = sheet_xml(data)
        assert '<dimension ref="A1:E6"/>' in xml
        assert re.search(r'<row r="6"><c r="E6" s="\d+"/></row>', xml)
        rows = calamine_rows(data)
        assert rows[3][:2] == ["Total", 30.5] and rows[1][2] == 21


def test_option_cells_between_title_cells():
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1], "b": [2], "c": [3]}), data_start_row=3,
                                            header_content=[(1, 2, "Title")],
                                            formulas=[(1, 0, "=1+1", "2"), (2, 1, "=2+2", "4")])
    assert cell_values(data, data_only=True) == {"A1": 2, "C1": "Title", "B2": 4, "A3": "a", "B3": "b", "C3": "c",
                                                 "A4": 1, "B4": 2, "C4": 3}


def test_option_cells_after_parallel_rows():
    n = 60000
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"a": list(range(n))}),
                                            formulas=[(n + 2, 0, f"=SUM(A2:A{n + 1})", str(n * (n - 1) // 2)),
                                                      (n // 2, 1, "=1", "1")])
    rows = calamine_rows(data)
    assert len(rows) == n + 2
    assert rows[-1][0] == n * (n - 1) // 2 and rows[n // 2 - 1][1] == 1


# --- tables without rows --------------------------------------------------------------------------

EMPTY_SCHEMA = {"id": pa.int64(), "name": pa.string(), "when": pa.timestamp("ms"),
                "cat": pa.dictionary(pa.int32(), pa.string())}


@pytest.mark.parametrize(
    "make",
    [
        lambda: pa.table({k: pa.array([], t) for k, t in EMPTY_SCHEMA.items()}),
        lambda: pa.table({k: pa.array([None], t) if k != "cat" else pa.array([None], pa.string()).dictionary_encode()
                          for k, t in EMPTY_SCHEMA.items()}).slice(1),
        lambda: pa.table({"id": [1, 2], "name": ["a", "b"]}).filter(pa.array([False, False])),
        lambda: pd.DataFrame({"id": pd.Series([], dtype="int64"), "name": pd.Series([], dtype="object")}),
        lambda: pl.DataFrame({"id": [], "name": []}, schema={"id": pl.Int64, "name": pl.String}),
    ],
    ids=["pyarrow", "slice", "filter", "pandas", "polars"],
)
def test_tables_without_rows_write_the_header(make):
    data = make()
    names = list(data.schema.names) if isinstance(data, pa.Table) else list(data.columns)
    for out in (vemra.write_sheet_arrow_to_bytes(data),
                vemra.write_sheets_arrow_to_bytes([{"data": data, "name": "Empty"}])):
        assert openpyxl_rows(out) == [tuple(names)]
        assert calamine_rows(out) == [names]
        assert pd.read_excel(io.BytesIO(out), engine="calamine").columns.tolist() == names


def test_table_without_rows_in_a_file_with_options(tmp_path):
    path = tmp_path / "empty.xlsx"
    vemra.write_sheet_arrow(pa.table({"a": pa.array([], pa.int64())}), str(path), auto_filter=True,
                            formulas=[(3, 0, "=COUNT(A2:A2)", "0")])
    assert openpyxl_rows(path.read_bytes()) == [("a",), (None,), ("=COUNT(A2:A2)",)]


# --- polars categoricals --------------------------------------------------------------------------

def test_polars_categorical_columns():
    frame = pl.DataFrame({"region": ["north", None, "south", "north"] * 20, "n": list(range(80))},
                         schema={"region": pl.Categorical, "n": pl.Int64})
    assert pa.table(frame).schema.field("region").type.value_type in (pa.string_view(), pa.large_string(),
                                                                      pa.string())
    for data in (vemra.write_sheet_arrow_to_bytes(frame),
                 vemra.write_sheets_arrow_to_bytes([{"data": frame, "name": "C"}])):
        rows = calamine_rows(data)
        assert [r[0] for r in rows[1:5]] == ["north", "", "south", "north"]
        region = pd.read_excel(io.BytesIO(data), engine="calamine")["region"]
        assert region[0] == "north" and pd.isna(region[1]) and region[2] == "south" and len(region) == 80


def test_dictionary_of_view_strings():
    values = pa.array(["long text that does not fit a view inline", "b", None], pa.string_view())
    column = pa.DictionaryArray.from_arrays(pa.array([0, 1, 2, None, 0], pa.int8()), values)
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"d": column}))
    assert [r[0] for r in openpyxl_rows(data)[1:]] == [values[0].as_py(), "b", None, None, values[0].as_py()]


def test_table_column_names_are_escaped_like_their_header_cells():
    table = pa.table({"id_x0041_": [1, 2], "a\rb": ["x", "y"]})
    data = vemra.write_sheet_arrow_to_bytes(table, tables=[{"start_row": 1, "start_col": 0, "end_row": 3,
                                                            "end_col": 1, "name": "T"}])
    assert calamine_rows(data)[0] == ["id_x0041_", "a\rb"]
    assert ('<tableColumn id="1" name="id_x005F_x0041_"/><tableColumn id="2" name="a&#13;b"/>'
            in member_text(data, "xl/tables/table1.xml"))


@pytest.mark.parametrize(
    "options, message",
    [
        ({"formulas": [(0, 0, "=1", "1")]}, "formulas refers to row 0; rows are numbered from 1"),
        ({"formulas": [(1048577, 0, "=1", None)]}, "formulas refers to row 1048577, past the last row 1048576"),
        ({"formulas": [(2, 16384, "=1", None)]}, "formulas refers to column index 16384, past the last column XFD"),
        ({"cell_styles": [{"row": 0, "col": 1, "font": {"bold": True}}]}, "cell_styles refers to row 0"),
    ],
)
def test_option_cells_that_name_no_cell_are_refused(options, message):
    with pytest.raises(OSError, match=re.escape(message)):
        vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}), **options)


INF = float("inf")


@pytest.mark.parametrize(
    "write",
    [
        # Plain sheet: the fast number path; float32 too.
        lambda path: vemra.write_sheet_arrow_to_bytes(
            pa.table({"a": pa.array([1.0, -INF, float("nan")], pa.float32()), "b": [2.0, 3.0, INF]})),
        # Styled sheet: the general cell path.
        lambda path: vemra.write_sheet_arrow_to_bytes(
            pa.table({"a": [1.0, -INF, float("nan")], "b": [2.0, 3.0, INF]}), column_formats={"a": "0.00"}),
        # Dict rows.
        lambda path: vemra.write_sheet({"a": [1.0, -INF, float("nan")], "b": [2.0, 3.0, INF]}, str(path))
        or path.read_bytes(),
    ],
    ids=["plain", "styled", "dict"],
)
def test_infinite_numbers_are_written_empty_with_a_warning(write, tmp_path):
    with pytest.warns(UserWarning) as caught:
        data = write(tmp_path / "out.xlsx")
    assert [str(w.message) for w in caught] == [
        "2 cells hold infinite numbers, which a spreadsheet cannot store, and were written empty; "
        "the first is A3 on sheet 'Sheet1'"]
    assert calamine_rows(data)[1:3] == [[1.0, 2.0], ["", 3.0]]
    assert '<c r="B4"/>' in sheet_xml(data)


def test_nan_alone_is_missing_without_a_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        data = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [float("nan"), 1.0]}))
    assert calamine_rows(data)[1:] == [[""], [1.0]]


def test_infinities_in_many_chunks_and_sheets_name_the_first_in_writing_order():
    n = 200_000
    values = [float(i) for i in range(n)]
    values[150_000] = INF
    values[n - 1] = -INF
    late = pa.table({"x": values})
    early = [1.0] * n
    early[n - 2] = INF
    long = "y" * 32768
    with pytest.warns(UserWarning) as caught:
        vemra.write_sheets_arrow_to_bytes([
            {"data": pa.table({"t": ["ok", long]}), "name": "Text"},
            {"data": late, "name": "Late"},
            {"data": pa.table({"y": early}), "name": "Early"},
        ], num_threads=2)
    assert [str(w.message) for w in caught] == [
        "1 cell has text longer than Excel's limit of 32767 characters and was truncated to it; "
        "the first is A3 on sheet 'Text'",
        "3 cells hold infinite numbers, which a spreadsheet cannot store, and were written empty; "
        f"the first is A{150_000 + 2} on sheet 'Late'",
    ]
