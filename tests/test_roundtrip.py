"""Workbooks read back by independent readers: openpyxl, calamine and LibreOffice."""
import csv
import datetime as dt
import random
import zipfile
import zoneinfo
from decimal import ROUND_HALF_UP, Decimal
from fractions import Fraction

import pyarrow as pa
import pytest

import vemra
from conftest import calamine_rows, libreoffice_convert, member_text, openpyxl_rows

EPOCH = dt.datetime(1970, 1, 1)
# Comma separated, double-quoted text, UTF-8 (LibreOffice's encoding number 76), first line kept.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1"

N = 200_000
BATCH_SIZES = (70_001, 64_999, 65_000)
CATEGORIES = [f"cat{k}" for k in range(17)]


def null_at(i: int, period: int) -> bool:
    return i % period == 3


def big_columns() -> dict[str, list]:
    """Deterministic column values; None is null, and the float column holds NaN and infinities."""
    rng = random.Random(20240613)
    cols: dict[str, list] = {k: [] for k in ("int", "float", "bool", "category", "text", "date", "ts", "ts_tz")}
    for i in range(N):
        cols["int"].append(None if null_at(i, 11) else rng.randint(-(10**12), 10**12))
        if null_at(i, 13):
            f = None
        elif i % 997 == 5:
            f = float("nan")
        elif i % 1009 == 6:
            f = float("inf") if i % 2 else float("-inf")
        elif i % 101 == 8:
            f = float(i - 100_000)  # integral values are written as integers
        else:
            f = rng.choice((-1, 1)) * rng.uniform(1, 10) * 10.0 ** rng.randint(-4, 5)
        cols["float"].append(f)
        cols["bool"].append(None if null_at(i, 7) else i % 3 == 0)
        cols["category"].append(None if null_at(i, 19) else CATEGORIES[(i * 7) % 17])
        if null_at(i, 23):
            t = None
        elif i % 29 == 5:
            t = ""  # an empty text writes no cell
        else:
            t = f"row {i} {rng.getrandbits(40):010x}"
        cols["text"].append(t)
        if null_at(i, 31):
            d = None
        elif i % 1013 == 2:
            d = rng.randint(-200_000, -25_569)  # before 1900: written as ISO text
        else:
            d = rng.randint(-25_508, 2_932_896)  # 1900-03-01 .. 9999-12-31
        cols["date"].append(d)
        if null_at(i, 37):
            us = None
        elif i % 1019 == 1:
            us = rng.randint(-200 * 365 * 86_400, -2_209_075_201) * 1_000_000 + rng.randint(0, 999_999)
        elif i % 1021 == 2:
            us = rng.randint(-25_000, 70_000) * 86_400 * 1_000_000  # midnight
        else:
            us = rng.randint(-2_203_891_200_000_000, 4_102_444_800_000_000)  # 1900-03-01 .. 2100-01-01
        cols["ts"].append(us)
        cols["ts_tz"].append(None if null_at(i, 41) else rng.randint(-2_000_000_000_000, 4_000_000_000_000))
    return cols


def big_table(cols: dict[str, list]) -> pa.Table:
    arrays = {
        "int": pa.array(cols["int"], pa.int64()),
        "float": pa.array(cols["float"], pa.float64()),
        "bool": pa.array(cols["bool"], pa.bool_()),
        "category": pa.array(cols["category"], pa.string()),
        "text": pa.array(cols["text"], pa.string()),
        "date": pa.array(cols["date"], pa.int32()).cast(pa.date32()),
        "ts": pa.array(cols["ts"], pa.timestamp("us")),
        "ts_tz": pa.array(cols["ts_tz"], pa.timestamp("ms", tz="Asia/Tokyo")),
    }
    table = pa.table(arrays)
    batches, start = [], 0
    for size in BATCH_SIZES:
        batches.append(table.slice(start, size).combine_chunks().to_batches()[0])
        start += size
    return pa.Table.from_batches(batches)


def iso(when: dt.datetime) -> str:
    text = when.strftime("%Y-%m-%dT%H:%M:%S")
    if when.microsecond:
        return f"{text}.{when.microsecond // 1000:03d}"
    return text[:-9] if text.endswith("T00:00:00") else text


def cell_date(days: int):
    """The date a Date32 value stands for, or its ISO text when the serial scheme cannot show it."""
    when = EPOCH + dt.timedelta(days=days)
    return iso(when) if when.year < 1900 else when


def cell_timestamp(value: int, per_second: int, zone: str | None = None):
    """Timestamps are kept to the nearest millisecond, in the wall-clock time of their zone."""
    per_ms = per_second // 1000
    when = EPOCH + dt.timedelta(milliseconds=(value + per_ms // 2) // per_ms)
    if zone is not None:
        when = when.replace(tzinfo=dt.timezone.utc).astimezone(zoneinfo.ZoneInfo(zone)).replace(tzinfo=None)
    return iso(when) if when.year < 1900 else when


def finite_or_none(f):
    return f if f is not None and f - f == 0 else None


def expected_values(cols: dict[str, list]) -> list[tuple]:
    """What the sheet holds per row: numbers, bools, str, datetime for serial dates, ISO str before 1900."""
    rows = []
    for i in range(N):
        d, ts, tz = cols["date"][i], cols["ts"][i], cols["ts_tz"][i]
        rows.append((
            cols["int"][i],
            finite_or_none(cols["float"][i]),
            cols["bool"][i],
            cols["category"][i],
            cols["text"][i] or None,
            None if d is None else cell_date(d),
            None if ts is None else cell_timestamp(ts, 1_000_000),
            None if tz is None else cell_timestamp(tz, 1_000, "Asia/Tokyo"),
        ))
    return rows


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    cols = big_columns()
    path = tmp_path_factory.mktemp("roundtrip") / "big.xlsx"
    assert vemra.write_sheet_arrow(big_table(cols), str(path)) is None
    return path, expected_values(cols)


def assert_same_rows(actual: list, expected: list) -> None:
    """Row by row, so that a failure names the first row that differs instead of dumping the sheet."""
    assert len(actual) == len(expected)
    for n, (got, want) in enumerate(zip(actual, expected), start=1):
        assert (n, list(got)) == (n, list(want))


HEADER = ["int", "float", "bool", "category", "text", "date", "ts", "ts_tz"]


@pytest.mark.slow
def test_big_sheet_shares_repetitive_strings_and_inlines_unique_ones(big):
    path, expected = big
    data = path.read_bytes()
    count = sum(row[3] is not None for row in expected)
    sst = member_text(data, "xl/sharedStrings.xml")
    assert sst.startswith(f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns='
                          f'"http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{count}" uniqueCount="17">'
                          "<si><t>cat0</t></si><si><t>cat7</t></si><si><t>cat14</t></si>")
    with zipfile.ZipFile(path) as zf, zf.open("xl/worksheets/sheet1.xml") as f:
        head = f.read(4096).decode()
    assert '<c r="D2" t="s"><v>0</v></c><c r="E2" t="inlineStr"><is><t>row 0 ' in head


@pytest.mark.slow
def test_big_sheet_read_by_openpyxl(big):
    import openpyxl

    path, expected = big
    wb = openpyxl.load_workbook(path, read_only=True)
    rows = list(wb.worksheets[0].iter_rows(values_only=True))
    wb.close()
    assert list(rows[0]) == HEADER
    # Dates and timestamps carry date number formats, so openpyxl gives datetime objects.
    assert_same_rows(rows[1:], expected)


def calamine_value(v):
    """calamine reads every number as float, and a date-formatted serial without time as a date."""
    if isinstance(v, bool) or v is None:
        return "" if v is None else v
    if isinstance(v, int):
        return float(v)
    if isinstance(v, dt.datetime):
        return v.date() if v.time() == dt.time(0) else v
    return v


@pytest.mark.slow
def test_big_sheet_read_by_calamine(big):
    path, expected = big
    rows = calamine_rows(path.read_bytes())
    assert rows[0] == HEADER
    assert_same_rows(rows[1:], [[calamine_value(v) for v in row] for row in expected])


def libreoffice_general(x) -> str:
    """LibreOffice's General format in CSV: at most 15 significant digits, rounded half-up from the
    shortest round-trip digits, fixed notation in the magnitudes used here, negative zero shown as 0."""
    if isinstance(x, int):
        return str(x)
    d = Decimal(repr(x))
    text = format(d.quantize(Decimal(1).scaleb(d.adjusted() - 14), rounding=ROUND_HALF_UP), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("0", "-0") else text


def libreoffice_text(v, column: int) -> str:
    if v is None:
        return ""
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, dt.datetime):
        # Dates use built-in format 14, which LibreOffice shows as M/D/YYYY in the en-US locale;
        # timestamps use "yyyy-mm-dd hh:mm:ss" (the milliseconds are cut off).
        return f"{v.month}/{v.day}/{v.year}" if column == 5 else v.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(v, str):
        return v
    return libreoffice_general(v)


def serial_below_instant(when: dt.datetime) -> bool:
    """Whether the serial the writer stores (days + milliseconds / 86400000.0, the nearest double) lies
    below the exact instant."""
    day = when.date()
    days = (day - dt.date(1899, 12, 31)).days + (day >= dt.date(1900, 3, 1))
    ms = (when.hour * 3600 + when.minute * 60 + when.second) * 1000 + when.microsecond // 1000
    return Fraction(days + ms / 86400000.0) < days + Fraction(ms, 86400000)


@pytest.mark.slow
def test_big_sheet_converted_to_csv_by_libreoffice(big, tmp_path):
    path, expected = big
    out = libreoffice_convert(path, CSV_FILTER, tmp_path)
    with out.open(newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows[0] == HEADER
    wanted = [[libreoffice_text(v, c) for c, v in enumerate(row)] for row in expected]
    # LibreOffice 7.4 truncates the time of day to whole seconds (milliseconds are cut off), and for
    # instants within a few years of 1970 it does so without rounding first: a serial a hair below the
    # exact second is then shown
    # one second early. Accept that reading only where the stored serial really is below the instant.
    for got, row, want in zip(rows[1:], expected, wanted):
        for c in (6, 7):
            when = row[c]
            if isinstance(when, dt.datetime) and got[c] != want[c] and serial_below_instant(when):
                if got[c] == (when - dt.timedelta(seconds=1)).strftime("%Y-%m-%d %H:%M:%S") and not when.microsecond:
                    got[c] = want[c]
            # It may also carry a time in the last second of a day over to the next midnight.
            if isinstance(when, dt.datetime) and got[c] != want[c] and when.time() >= dt.time(23, 59, 59):
                if got[c] == (when.replace(hour=0, minute=0, second=0, microsecond=0) + dt.timedelta(days=1)).strftime(
                        "%Y-%m-%d %H:%M:%S"):
                    got[c] = want[c]
    assert_same_rows(rows[1:], wanted)


# ---------------------------------------------------------------------------------------------
# Awkward texts: escaping, whitespace, control bytes, invalid UTF-8

NASTY = [
    (b"  leading and trailing  ", "  leading and trailing  "),
    (b"<&>\"'", "<&>\"'"),
    (b"tab\there\nnew line", "tab\there\nnew line"),
    # Carriage returns are written as character references, which XML parsers keep.
    (b"cr\r\nlf and lone\rcr", "cr\r\nlf and lone\rcr"),
    ("emoji \U0001f600 \u00fc\u00df \u4e2d\u6587 \u20ac".encode(), "emoji \U0001f600 \u00fc\u00df \u4e2d\u6587 \u20ac"),
    (b"ctl\x00\x01\x08x\x0b\x1f\x7f", "ctlx\x7f"),
    (b"\x0b\x0c", ""),
    (b"bad\xffbyte", "bad\ufffdbyte"),
    (b"cut \xe2\x82", "cut \ufffd"),
    (b"\xc3", "\ufffd"),
    (b"overlong \xc0\xaf", "overlong \ufffd\ufffd"),
    (b"surrogate \xed\xa0\x80!", "surrogate \ufffd\ufffd\ufffd!"),
    (b"too big \xf4\x90\x80\x80", "too big \ufffd\ufffd\ufffd\ufffd"),
    (b"lone \x80\xbf continuation", "lone \ufffd\ufffd continuation"),
    (b"nonchar \xef\xbf\xbe \xef\xbf\xbf", "nonchar \ufffd \ufffd"),
    (b"mixed \xe2\x82\xac\xe2\x82 <\xff>", "mixed \u20ac\ufffd <\ufffd>"),
]
REPEAT = 8  # enough rows for the first column to be shared, the second is unique enough to stay inline


def raw_string_array(values: list[bytes], type_: pa.DataType) -> pa.Array:
    """A string array holding arbitrary bytes, invalid UTF-8 included (pa.array would refuse it)."""
    offsets, pos = [0], 0
    for v in values:
        pos += len(v)
        offsets.append(pos)
    offset_type = pa.int64() if type_ == pa.large_string() else pa.int32()
    offsets_buf = pa.array(offsets, offset_type).buffers()[1]
    return pa.Array.from_buffers(type_, len(values), [None, offsets_buf, pa.py_buffer(b"".join(values))])


@pytest.fixture(params=[pa.string(), pa.large_string()], ids=["utf8", "large_utf8"])
def nasty_book(request, tmp_path):
    k = len(NASTY)
    shared = [NASTY[i % k][0] for i in range(k * REPEAT)]
    inline = [NASTY[i][0] if i < k else f"u{i}".encode() for i in range(k * REPEAT)]
    table = pa.table({"shared": raw_string_array(shared, request.param), "inline": raw_string_array(inline, request.param)})
    path = tmp_path / "nasty.xlsx"
    vemra.write_sheet_arrow(table, str(path))
    expected = [[NASTY[i % k][1], NASTY[i][1] if i < k else f"u{i}"] for i in range(k * REPEAT)]
    return path, expected


def test_nasty_texts_in_shared_and_inline_cells(nasty_book):
    path, expected = nasty_book
    data = path.read_bytes()
    sheet = member_text(data, "xl/worksheets/sheet1.xml")
    assert '<c r="A2" t="s"><v>0</v></c><c r="B2" t="inlineStr"><is><t xml:space="preserve">  leading' in sheet
    assert member_text(data, "xl/sharedStrings.xml").count("<si>") == len(NASTY)
    assert [list(r) for r in openpyxl_rows(data)] == [["shared", "inline"], *expected]
    assert calamine_rows(data) == [["shared", "inline"], *expected]


def test_nasty_texts_converted_to_csv_by_libreoffice(nasty_book, tmp_path):
    path, expected = nasty_book
    out = libreoffice_convert(path, CSV_FILTER, tmp_path)

    # LibreOffice keeps a lone carriage return, but turns every line end of a text that holds a
    # CR LF pair into a line feed.
    def shown(text):
        return text.replace("\r\n", "\n").replace("\r", "\n") if "\r\n" in text else text

    with out.open(newline="", encoding="utf-8") as f:
        assert list(csv.reader(f)) == [["shared", "inline"], *([shown(t) for t in row] for row in expected)]


# ---------------------------------------------------------------------------------------------
# Extreme values and data frames


def test_extreme_values_read_back():
    table = pa.table({
        "i64": pa.array([-(2**63), 2**63 - 1, 2**53 + 1], pa.int64()),
        "u64": pa.array([2**64 - 1, 2**63, 5], pa.uint64()),
        "f32": pa.array([0.1, None, 3.0], pa.float32()),
        "early": pa.array([dt.date(1900, 1, 1), dt.date(1900, 2, 28), dt.date(1900, 3, 1)]),
        "far": pa.array([dt.date(1899, 12, 31), dt.date(1, 1, 1), dt.date(9999, 12, 31)]),
        "ms": pa.array([-1, -1000, 1_672_574_400_000], pa.timestamp("ms")),
        "time": pa.array([dt.time(12), dt.time(0), dt.time(23, 59, 59)], pa.time64("us")),
    })
    data = vemra.write_sheet_arrow_to_bytes(table)
    header = ["i64", "u64", "f32", "early", "far", "ms", "time"]
    before_epoch = dt.datetime(1969, 12, 31, 23, 59, 59)
    last_ms = dt.datetime(1969, 12, 31, 23, 59, 59, 999000)
    assert [list(r) for r in openpyxl_rows(data)] == [
        header,
        [-(2**63), 1.8446744073709552e19, 0.10000000149011612, dt.datetime(1900, 1, 1), "1899-12-31", last_ms, 0.5],
        [2**63 - 1, 9.223372036854776e18, None, dt.datetime(1900, 2, 28), "0001-01-01", before_epoch, 0],
        [2**53 + 1, 5, 3, dt.datetime(1900, 3, 1), dt.datetime(9999, 12, 31), dt.datetime(2023, 1, 1, 12), 86399 / 86400],
    ]
    assert calamine_rows(data) == [
        header,
        [-(2.0**63), 1.8446744073709552e19, 0.10000000149011612, dt.date(1900, 1, 1), "1899-12-31", last_ms, 0.5],
        [2.0**63, 9.223372036854776e18, "", dt.date(1900, 2, 28), "0001-01-01", before_epoch, 0.0],
        [2.0**53, 5.0, 3.0, dt.date(1900, 3, 1), dt.date(9999, 12, 31), dt.datetime(2023, 1, 1, 12), 86399 / 86400],
    ]


def polars_frame():
    import polars as pl

    frame = pl.DataFrame({
        "id": [1, None, -3],
        "score": [0.5, None, 1e-7],
        "ok": [True, None, False],
        "name": ["x", None, "\u00fc \U0001f600"],
        "day": [dt.date(2024, 2, 29), None, dt.date(1999, 12, 31)],
        "at": [dt.datetime(2024, 1, 2, 3, 4, 5, 678), None, dt.datetime(1970, 1, 1)],
    })
    rows = [
        [1, 0.5, True, "x", dt.datetime(2024, 2, 29), dt.datetime(2024, 1, 2, 3, 4, 5, 1000)],
        [None] * 6,
        [-3, 1e-7, False, "\u00fc \U0001f600", dt.datetime(1999, 12, 31), dt.datetime(1970, 1, 1)],
    ]
    return frame, [list(frame.columns), *rows]


def pandas_frame():
    import pandas as pd

    frame = pd.DataFrame({
        "id": [1, 2, 3],
        "score": [0.5, float("nan"), 2.0],
        "ok": [True, False, True],
        "name": ["x", None, "y"],
        "at": pd.to_datetime(["2024-01-02 03:04:05.123456789", None, "1969-12-31 23:59:59.5"]),
        "kind": pd.Categorical(["a", "b", "a"]),
        "paris": pd.to_datetime(["2024-01-02 03:04:05", None, "2000-01-01 00:00:00"]).tz_localize("Europe/Paris"),
    })
    rows = [
        # Milliseconds are kept; the Paris column shows Paris wall-clock time.
        [1, 0.5, True, "x", dt.datetime(2024, 1, 2, 3, 4, 5, 123000), "a", dt.datetime(2024, 1, 2, 3, 4, 5)],
        [2, None, False, None, None, "b", None],
        [3, 2, True, "y", dt.datetime(1969, 12, 31, 23, 59, 59, 500000), "a", dt.datetime(2000, 1, 1)],
    ]
    return frame, [list(frame.columns), *rows]


@pytest.mark.parametrize("make", [polars_frame, pandas_frame], ids=["polars", "pandas"])
def test_data_frame_read_back_by_openpyxl(make, tmp_path):
    frame, expected = make()
    path = tmp_path / "frame.xlsx"
    vemra.write_sheet_arrow(frame, str(path))
    assert [list(r) for r in openpyxl_rows(path.read_bytes())] == expected
