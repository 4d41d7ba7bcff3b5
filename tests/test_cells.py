"""Cells of every supported Arrow type, as exact worksheet fragments."""
import datetime as dt
import math
import random
import re
import struct

import pyarrow as pa
import pytest

import vemra
from conftest import member_text


def sheet(data, **options):
    return member_text(vemra.write_sheet_arrow_to_bytes(data, **options), "xl/worksheets/sheet1.xml")


def row(xml, n):
    m = re.search(rf'<row r="{n}"[^>]*>(.*?)</row>', xml, re.S)
    assert m, f"no row {n} in {xml}"
    return m.group(1)


def one(array, **options):
    """The cells of the first data row (row 2) of a one-column sheet."""
    return row(sheet(pa.table({"a": array}), **options), 2)


@pytest.mark.parametrize(
    "array, cell",
    [
        (pa.array([True]), '<c r="A2" t="b"><v>1</v></c>'),
        (pa.array([False]), '<c r="A2" t="b"><v>0</v></c>'),
        (pa.array([-128], pa.int8()), '<c r="A2"><v>-128</v></c>'),
        (pa.array([-32768], pa.int16()), '<c r="A2"><v>-32768</v></c>'),
        (pa.array([2**31 - 1], pa.int32()), '<c r="A2"><v>2147483647</v></c>'),
        (pa.array([-2**63], pa.int64()), '<c r="A2"><v>-9223372036854775808</v></c>'),
        (pa.array([255], pa.uint8()), '<c r="A2"><v>255</v></c>'),
        (pa.array([65535], pa.uint16()), '<c r="A2"><v>65535</v></c>'),
        (pa.array([2**32 - 1], pa.uint32()), '<c r="A2"><v>4294967295</v></c>'),
        (pa.array([2**63 - 1], pa.uint64()), '<c r="A2"><v>9223372036854775807</v></c>'),
        (pa.array([2**64 - 1], pa.uint64()), '<c r="A2"><v>1.8446744073709552e+19</v></c>'),
        (pa.array([2.0]), '<c r="A2"><v>2</v></c>'),
        (pa.array([0.0]), '<c r="A2"><v>0.0</v></c>'),
        (pa.array([-0.0]), '<c r="A2"><v>-0.0</v></c>'),
        (pa.array([2.5]), '<c r="A2"><v>2.5</v></c>'),
        (pa.array([1e20]), '<c r="A2"><v>1e+20</v></c>'),
        (pa.array([2.0**53]), '<c r="A2"><v>9007199254740992.0</v></c>'),
        (pa.array([0.00012]), '<c r="A2"><v>0.00012</v></c>'),
        (pa.array([1e-6]), '<c r="A2"><v>1e-6</v></c>'),
        (pa.array([float("nan")]), '<c r="A2"/>'),
        (pa.array([float("-inf")]), '<c r="A2"/>'),
        (pa.array([0.1], pa.float32()), '<c r="A2"><v>0.10000000149011612</v></c>'),
        (pa.array(["x"]), '<c r="A2" t="inlineStr"><is><t>x</t></is></c>'),
        (pa.array([" x"]), '<c r="A2" t="inlineStr"><is><t xml:space="preserve"> x</t></is></c>'),
        (pa.array(["a<b & 'c' \"d\""]),
         '<c r="A2" t="inlineStr"><is><t>a&lt;b &amp; &apos;c&apos; &quot;d&quot;</t></is></c>'),
        (pa.array(["\x01"]), '<c r="A2" t="inlineStr"><is><t></t></is></c>'),
        (pa.array(["tab\there\nline"]), '<c r="A2" t="inlineStr"><is><t>tab\there\nline</t></is></c>'),
        (pa.array([""]), ""),
        (pa.array(["y"], pa.large_string()), '<c r="A2" t="inlineStr"><is><t>y</t></is></c>'),
        (pa.array([None], pa.int64()), ""),
        (pa.array([None], pa.string()), ""),
        (pa.nulls(1), '<c r="A2"/>'),
        (pa.array([19358], pa.date32()), '<c r="A2" s="10"><v>44927.0</v></c>'),
        (pa.array([-25567], pa.date32()), '<c r="A2" s="10"><v>1.0</v></c>'),
        (pa.array([-25509], pa.date32()), '<c r="A2" s="10"><v>59.0</v></c>'),
        (pa.array([-25508], pa.date32()), '<c r="A2" s="10"><v>61.0</v></c>'),
        (pa.array([-25568], pa.date32()), '<c r="A2" t="inlineStr"><is><t>1899-12-31</t></is></c>'),
        (pa.array([None], pa.date32()), '<c r="A2"/>'),
        (pa.array([1672574400000], pa.date64()), '<c r="A2" s="10"><v>44927.5</v></c>'),
        (pa.array([1672574400], pa.timestamp("s")), '<c r="A2" s="1"><v>44927.5</v></c>'),
        (pa.array([1672574400000], pa.timestamp("ms")), '<c r="A2" s="1"><v>44927.5</v></c>'),
        # Wall-clock time of the zone: 07:00 in New York.
        (pa.array([1672574400000], pa.timestamp("ms", tz="America/New_York")),
         '<c r="A2" s="1"><v>44927.291666666664</v></c>'),
        (pa.array([1672574400000000], pa.timestamp("us", tz="UTC")), '<c r="A2" s="1"><v>44927.5</v></c>'),
        # Kept to the nearest millisecond.
        (pa.array([1672574400123456789], pa.timestamp("ns")), '<c r="A2" s="1"><v>44927.500001423614</v></c>'),
        (pa.array([-1], pa.timestamp("ms")), '<c r="A2" s="1"><v>25568.999999988428</v></c>'),
        (pa.array([dt.datetime(1850, 6, 1, 8, 30)], pa.timestamp("s")),
         '<c r="A2" t="inlineStr"><is><t>1850-06-01T08:30:00</t></is></c>'),
        (pa.array([dt.datetime(1899, 12, 31, 12)], pa.timestamp("s")),
         '<c r="A2" t="inlineStr"><is><t>1899-12-31T12:00:00</t></is></c>'),
        (pa.array([43200], pa.time32("s")), '<c r="A2"><v>0.5</v></c>'),
        (pa.array([0], pa.time32("ms")), '<c r="A2"><v>0.0</v></c>'),
        (pa.array([21600000000], pa.time64("us")), '<c r="A2"><v>0.25</v></c>'),
        (pa.array([64800000000000], pa.time64("ns")), '<c r="A2"><v>0.75</v></c>'),
    ],
)
def test_cell(array, cell):
    assert one(array) == cell


def reference_number_text(v):
    """A number cell's value: integers below 2**53 as integers, otherwise the shortest round-trip
    digits (Python's repr has the same digits), fixed for decimal exponents -5..15."""
    if v != 0 and v == int(v) and abs(v) < 2**53:
        return str(int(v))
    if v == 0:
        return "-0.0" if math.copysign(1, v) < 0 else "0.0"
    mantissa, _, exp = repr(abs(v)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    all_digits = whole + fraction
    digits = all_digits.lstrip("0")
    e = len(whole) - 1 + int(exp or 0) - (len(all_digits) - len(digits))
    digits = digits.rstrip("0")
    sign = "-" if v < 0 else ""
    if -5 <= e <= 15:
        if e < 0:
            return sign + "0." + "0" * (-e - 1) + digits
        if len(digits) <= e + 1:
            return sign + digits + "0" * (e + 1 - len(digits)) + ".0"
        return sign + digits[:e + 1] + "." + digits[e + 1:]
    return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + ("-" if e < 0 else "+") + str(abs(e))


@pytest.mark.parametrize("scale", [1e-300, 1e-9, 1e-5, 1e-3, 1.0, 1e3, 1e8, 1e15, 1e16, 1e300])
def test_float_text_is_the_shortest_round_trip(scale):
    rng = random.Random(scale)
    values = [rng.uniform(-1, 1) * scale for _ in range(300)]
    values += [round(x, k) for k, x in enumerate(values[:17])] + [float(int(scale) or 1) * 7, -scale, scale / 3]
    values += [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(100)]
    values = [v for v in values if math.isfinite(v)]
    cells = re.findall(r'<c r="A\d+"><v>([^<]*)</v></c>', sheet(pa.table({"a": pa.array(values, pa.float64())})))
    assert cells == [reference_number_text(v) for v in values]
    assert [float(c) for c in cells] == values


def test_nulls_in_plain_and_styled_sheets():
    t = pa.table({"a": [1, None], "b": pa.array([None, None], pa.int64()), "c": pa.array([5, None], pa.int64())})
    plain = sheet(t)
    assert row(plain, 3) == ""
    styled = sheet(t, column_formats={"b": "0.0"})
    # b gets the first custom format's cell format 11; a and c are unformatted but take the general path
    assert row(styled, 3) == '<c r="A3"/><c r="B3" s="11"/><c r="C3"/>'
    assert row(styled, 2) == '<c r="A2"><v>1</v></c><c r="B2" s="11"/><c r="C2"><v>5</v></c>'


def test_styled_temporal_and_strings():
    t = pa.table({"d": pa.array([19358, -25568], pa.date32()), "s": ["", "v"], "b": [True, False]})
    xml = sheet(t, column_formats={"d": "yyyy-mm-dd", "s": "@", "b": "0"})
    assert row(xml, 2) == ('<c r="A2" s="11"><v>44927.0</v></c>'
                           '<c r="B2" s="12" t="inlineStr"><is><t></t></is></c><c r="C2" s="7" t="b"><v>1</v></c>')
    # a date before 1900 is text, without its style
    assert row(xml, 3).startswith('<c r="A3" t="inlineStr"><is><t>1899-12-31</t></is></c>')


def test_formula_and_hyperlink_cells():
    t = pa.table({"a": [1, 2, 3, 4], "b": [1.0, 2.0, 3.0, 4.0], "c": ["x"] * 4, "d": [0, 0, 0, 0]})
    xml = sheet(t, formulas=[(5, 3, "=SUM(A1:A3)", "6"), (4, 3, "B4*2", None), (3, 3, "=1<2", None)],
                hyperlinks=[(2, 2, "https://a.example/?q=1&r=2", None), (3, 2, "https://b.example", "Bee")],
                column_formats={"c": "currency"})
    assert row(xml, 5).endswith('<c r="D5"><f>SUM(A1:A3)</f><v>6</v></c>')
    assert row(xml, 4).endswith('<c r="D4"><f>B4*2</f></c>')
    assert row(xml, 3).endswith('<c r="D3"><f>1&lt;2</f></c>')
    assert '<c r="C2" s="9" t="inlineStr"><is><t>https://a.example/?q=1&amp;r=2</t></is></c>' in row(xml, 2)
    assert '<c r="C3" s="9" t="inlineStr"><is><t>Bee</t></is></c>' in row(xml, 3)
    assert "<hyperlinks><hyperlink ref=\"C2\" r:id=\"rId1\"/><hyperlink ref=\"C3\" r:id=\"rId2\"/></hyperlinks>" in xml


@pytest.mark.parametrize(
    "array, message",
    [
        (pa.array([2**31 - 1], pa.date32()), "Date out of range"),
        (pa.array([2**62], pa.date64()), "Invalid timestamp"),
        (pa.array([2**62], pa.timestamp("s")), "Invalid timestamp"),
    ],
)
def test_calendar_errors(array, message):
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(pa.table({"a": array}))
    assert info.value.args[0] == "Validation error: " + message


@pytest.mark.parametrize(
    "array, type_name",
    [
        (pa.array([1.5], pa.float16()), "Float16"),
        (pa.array([b"x"]), "Binary"),
        (pa.array([b"x"], pa.binary_view()), "Binary"),
        (pa.array([[1]]), "List(Int64)"),
        (pa.array([1], pa.duration("s")), "Duration(Second)"),
        (pa.array([1], pa.decimal128(10, 2)), "Decimal128(10, 2)"),
    ],
)
def test_unsupported_type(array, type_name):
    t = pa.table({"ok": [1], "bad col": array})
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(t)
    assert info.value.args[0] == (
        f"Validation error: Column 'bad col' has unsupported Arrow type {type_name}. Supported types: integers, "
        "floats, boolean, Utf8/LargeUtf8, Date32/64, Time32/64, and Timestamp. Cast the column before writing.")


@pytest.mark.parametrize(
    "raw, text",
    [
        (b"ok\xffok", "ok\ufffdok"),
        (b"\xc0\x80", "\ufffd\ufffd"),
        (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd"),
        (b"\xef\xbf\xbe", "\ufffd"),
        (b"\xe2\x82", "\ufffd"),
        (b"caf\xc3\xa9 \xf0\x9f\x98\x80", "café 😀"),
    ],
)
def test_invalid_utf8_is_replaced(raw, text):
    arr = pa.Array.from_buffers(pa.string(), 1, [None, pa.py_buffer(bytes([0, 0, 0, 0]) + len(raw).to_bytes(4, "little")),
                                                 pa.py_buffer(raw)])
    cell = one(arr)
    assert cell == f'<c r="A2" t="inlineStr"><is><t>{text}</t></is></c>'
