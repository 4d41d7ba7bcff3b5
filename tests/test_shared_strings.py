"""Shared strings: which string columns are shared, the xl/sharedStrings.xml part, and the cells that refer to it."""
import io
import zipfile

import polars as pl
import pyarrow as pa
import pytest

import vemra
from conftest import member_text, members, openpyxl_rows

SST = "xl/sharedStrings.xml"
SHEET = "xl/worksheets/sheet1.xml"
SST_START = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
)
FRUIT = ["kiwi", "apple", "plum", "fig", "pear", "lime", "date", "cherry", "banana", "grape"]


def sst_part(count: int, items: str, unique: int) -> str:
    return SST_START + f'count="{count}" uniqueCount="{unique}">' + items + "</sst>"


def sheet_xml(data: bytes) -> str:
    return member_text(data, SHEET)


@pytest.mark.parametrize(
    "values, part",
    [
        pytest.param(["a"] * 63, None, id="63-equal-not-shared"),
        pytest.param(["a"] * 64, sst_part(64, "<si><t>a</t></si>", 1), id="64-equal-shared"),
        pytest.param([f"id-{i}" for i in range(1000)], None, id="1000-distinct-not-shared"),
        pytest.param(
            [FRUIT[i % 10] for i in range(2000)],
            sst_part(2000, "".join(f"<si><t>{t}</t></si>" for t in FRUIT), 10),
            id="2000-cycling-10-first-occurrence-order",
        ),
        pytest.param(
            [None, "b", None, "a"] * 20,
            sst_part(40, "<si><t>b</t></si><si><t>a</t></si>", 2),
            id="nulls-not-counted",
        ),
        pytest.param([" a"] * 64, sst_part(64, '<si><t xml:space="preserve"> a</t></si>', 1), id="leading-space"),
        pytest.param(["b\t"] * 64, sst_part(64, '<si><t xml:space="preserve">b\t</t></si>', 1), id="trailing-tab"),
        pytest.param(
            ['x<&>"y', "\x01z"] * 32,
            sst_part(64, "<si><t>x&lt;&amp;&gt;&quot;y</t></si><si><t>z</t></si>", 2),
            id="escaped-and-control-byte-dropped",
        ),
        pytest.param([None] * 70, None, id="all-null-shared-but-no-text"),
        pytest.param(["", "e"] * 32, sst_part(64, "<si><t></t></si><si><t>e</t></si>", 2), id="empty-string-counted"),
    ],
)
def test_shared_string_part(values, part):
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": pa.array(values, pa.string())}))
    if part is None:
        assert SST not in members(data)
    else:
        assert member_text(data, SST) == part


def test_shared_cells_refer_to_the_table():
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": ["b", "a"] * 32}))
    xml = sheet_xml(data)
    assert '<row r="2" spans="1:1"><c r="A2" t="s"><v>0</v></c></row>' in xml
    assert '<row r="3" spans="1:1"><c r="A3" t="s"><v>1</v></c></row>' in xml
    assert '<row r="65" spans="1:1"><c r="A65" t="s"><v>1</v></c></row>' in xml
    # The header is never shared.
    assert '<row r="1" spans="1:1"><c r="A1" t="inlineStr"><is><t>s</t></is></c></row>' in xml


def test_unshared_column_is_written_inline():
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": ["a"] * 63}))
    xml = sheet_xml(data)
    assert '<c r="A2" t="inlineStr"><is><t>a</t></is></c>' in xml
    assert 't="s"' not in xml


def test_no_shared_column_leaves_the_part_out_of_the_package():
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"n": list(range(100)), "s": [f"u{i}" for i in range(100)]}))
    assert SST not in members(data)
    assert "sharedStrings" not in member_text(data, "[Content_Types].xml")
    assert "sharedStrings" not in member_text(data, "xl/_rels/workbook.xml.rels")


def test_part_is_registered_in_the_package():
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": ["a"] * 64}))
    assert (
        '<Override PartName="/xl/sharedStrings.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    ) in member_text(data, "[Content_Types].xml")
    assert 'Target="sharedStrings.xml"' in member_text(data, "xl/_rels/workbook.xml.rels")


def test_decision_comes_from_the_first_batch_and_later_batches_are_collected():
    # The first batch is all null (70 values): no distinct text, so the column is shared.
    first = pa.record_batch({"s": pa.array([None] * 70, pa.string())})
    later = pa.record_batch({"s": pa.array(["q", None, "p", "q"], pa.string())})
    data = vemra.write_sheet_arrow_to_bytes(pa.Table.from_batches([first, later]))
    assert member_text(data, SST) == sst_part(3, "<si><t>q</t></si><si><t>p</t></si>", 2)
    xml = sheet_xml(data)
    assert '<row r="72" spans="1:1"><c r="A72" t="s"><v>0</v></c></row>' in xml
    assert '<row r="74" spans="1:1"><c r="A74" t="s"><v>1</v></c></row>' in xml
    assert '<row r="75" spans="1:1"><c r="A75" t="s"><v>0</v></c></row>' in xml


def test_short_first_batch_keeps_the_column_inline():
    # 63 values in the first batch: not shared, however repetitive the later batches are.
    first = pa.record_batch({"s": ["a"] * 63})
    later = pa.record_batch({"s": ["a"] * 500})
    data = vemra.write_sheet_arrow_to_bytes(pa.Table.from_batches([first, later]))
    assert SST not in members(data)


def test_texts_are_collected_batch_by_batch_then_column_by_column():
    schema = pa.schema([("a", pa.string()), ("n", pa.int64()), ("b", pa.string())])
    first = pa.record_batch([pa.array(["x"] * 64), pa.array(range(64)), pa.array(["y"] * 64)], schema=schema)
    later = pa.record_batch([pa.array(["z", "y"]), pa.array([1, 2]), pa.array(["w", "x"])], schema=schema)
    data = vemra.write_sheet_arrow_to_bytes(pa.Table.from_batches([first, later]))
    items = "<si><t>x</t></si><si><t>y</t></si><si><t>z</t></si><si><t>w</t></si>"
    assert member_text(data, SST) == sst_part(132, items, 4)
    row = '<row r="67" spans="1:3"><c r="A67" t="s"><v>1</v></c><c r="B67"><v>2</v></c><c r="C67" t="s"><v>0</v></c></row>'
    assert row in sheet_xml(data)


def test_only_columns_that_qualify_are_shared():
    table = pa.table({"rep": ["r"] * 300, "uniq": [f"u{i}" for i in range(300)]})
    data = vemra.write_sheet_arrow_to_bytes(table)
    assert member_text(data, SST) == sst_part(300, "<si><t>r</t></si>", 1)
    assert '<c r="A2" t="s"><v>0</v></c><c r="B2" t="inlineStr"><is><t>u0</t></is></c>' in sheet_xml(data)


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()], ids=["utf8", "large-utf8"])
def test_sliced_arrays_and_large_strings(string_type):
    values = pa.array([FRUIT[i % 3] if i % 7 else None for i in range(400)], string_type)
    table = pa.table({"s": values}).slice(5, 200)  # arrays with a non-zero offset
    data = vemra.write_sheet_arrow_to_bytes(table)
    expected = [FRUIT[i % 3] if i % 7 else None for i in range(5, 205)]
    non_null = sum(v is not None for v in expected)
    # The slice starts at value 5: "plum", then "kiwi"; "apple" first appears at value 10.
    items = "<si><t>plum</t></si><si><t>kiwi</t></si><si><t>apple</t></si>"
    assert member_text(data, SST) == sst_part(non_null, items, 3)
    assert openpyxl_rows(data) == [("s",)] + [(v,) for v in expected]


def test_dictionary_column_is_shared_as_its_values():
    table = pa.table({"s": pa.array([FRUIT[i % 4] for i in range(100)]).dictionary_encode()})
    data = vemra.write_sheet_arrow_to_bytes(table)
    assert member_text(data, SST) == sst_part(100, "".join(f"<si><t>{t}</t></si>" for t in FRUIT[:4]), 4)


def test_polars_input():
    frame = pl.DataFrame({"s": ["b", "a", None, "b"] * 20, "n": list(range(80))})
    data = vemra.write_sheet_arrow_to_bytes(frame)
    assert member_text(data, SST) == sst_part(60, "<si><t>b</t></si><si><t>a</t></si>", 2)
    assert openpyxl_rows(data)[:5] == [("s", "n"), ("b", 0), ("a", 1), (None, 2), ("b", 3)]


def test_readers_see_the_shared_values():
    values = [FRUIT[(i * 7) % 10] for i in range(3000)]
    first = pa.record_batch({"s": values[:1000], "t": [" lead", "trail "] * 500})
    later = pa.record_batch({"s": values[1000:], "t": ["<&>", None] * 1000})
    data = vemra.write_sheet_arrow_to_bytes(pa.Table.from_batches([first, later]))
    rows = openpyxl_rows(data)
    assert rows[0] == ("s", "t")
    assert rows[1:] == list(zip(values, [" lead", "trail "] * 500 + ["<&>", None] * 1000))


def test_sheets_share_one_table():
    one = pa.table({"s": ["x", "y"] * 40})
    two = pa.table({"s": ["z", "x"] * 40, "u": [f"u{i}" for i in range(80)]})
    data = vemra.write_sheets_arrow_to_bytes([{"data": one, "name": "One"}, {"data": two, "name": "Two"}])
    assert member_text(data, SST) == sst_part(160, "<si><t>x</t></si><si><t>y</t></si><si><t>z</t></si>", 3)
    assert '<c r="A2" t="s"><v>0</v></c>' in member_text(data, "xl/worksheets/sheet1.xml")
    assert '<c r="A3" t="s"><v>0</v></c>' in member_text(data, "xl/worksheets/sheet2.xml")
    assert '<c r="A2" t="s"><v>2</v></c>' in member_text(data, "xl/worksheets/sheet2.xml")


def test_texts_first_seen_late_in_a_long_column_are_numbered_where_they_first_occur():
    n = 200_000
    s = ["a", "b"] * (n // 2)
    s[150_000] = s[199_999] = "c"
    s[70_000] = "d"
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": s, "u": [None if i % 3 else "x" for i in range(n)]}))
    items = "".join(f"<si><t>{t}</t></si>" for t in "abdcx")
    assert member_text(data, SST) == sst_part(n + (n + 2) // 3, items, 5)
    xml = sheet_xml(data)
    for cell in ['<c r="A70002" t="s"><v>2</v></c>', '<c r="A150002" t="s"><v>3</v></c>',
                 '<c r="A200001" t="s"><v>3</v></c><c r="B200001"/>', '<c r="A2" t="s"><v>0</v></c><c r="B2" t="s"><v>4</v></c>']:
        assert cell in xml


def test_texts_first_seen_in_later_batches_of_many_are_numbered_where_they_first_occur():
    batches = [pa.record_batch({"s": ["a"] * 99 + [f"t{k}"]}) for k in range(40)]
    data = vemra.write_sheet_arrow_to_bytes(pa.Table.from_batches(batches))
    items = "".join(f"<si><t>{t}</t></si>" for t in ["a"] + [f"t{k}" for k in range(40)])
    assert member_text(data, SST) == sst_part(4000, items, 41)
    xml = sheet_xml(data)
    assert all(f'<c r="A{100 * k + 101}" t="s"><v>{k + 1}</v></c>' in xml for k in range(40))
    assert '<c r="A3900" t="s"><v>0</v></c>' in xml


def test_styled_shared_column_keeps_empty_texts_and_nulls():
    values = (["", "p", None, "q"] * 20)
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": values, "t": values}), column_formats={"s": "@"})
    assert member_text(data, SST) == sst_part(120, "<si><t></t></si><si><t>p</t></si><si><t>q</t></si>", 3)
    xml = sheet_xml(data)
    # The styled column writes its empty texts and nulls with the style; the plain one leaves them out.
    assert '<row r="2" spans="1:2"><c r="A2" s="11" t="s"><v>0</v></c></row>' in xml
    assert '<row r="3" spans="1:2"><c r="A3" s="11" t="s"><v>1</v></c><c r="B3" t="s"><v>1</v></c></row>' in xml
    assert '<row r="4" spans="1:2"><c r="A4" s="11"/><c r="B4"/></row>' in xml
    assert '<row r="81" spans="1:2"><c r="A81" s="11" t="s"><v>2</v></c><c r="B81" t="s"><v>2</v></c></row>' in xml

@pytest.mark.slow
def test_sheet_with_more_shared_cells_than_are_indexed_looks_its_texts_up():
    # 17 columns of a million rows: more shared cells than the prepass keeps indices for.
    words = pa.array([FRUIT[i % 7] if i % 11 else None for i in range(1_000_000)])
    data = vemra.write_sheet_arrow_to_bytes(pa.table({f"c{k}": words for k in range(17)}))
    assert member_text(data, SST) == sst_part(
        17 * (1_000_000 - 90910), "".join(f"<si><t>{t}</t></si>" for t in FRUIT[1:7] + FRUIT[:1]), 7)
    with zipfile.ZipFile(io.BytesIO(data)).open(SHEET) as f:
        head = f.read(1 << 16).decode()
        tail = b""
        while chunk := f.read(1 << 24):
            tail = (tail + chunk)[-(1 << 16):]
    tail = tail.decode()
    # Row 3 holds the first text, "apple", in every column; the last rows "date" (index 5) and nulls.
    assert "".join(f'<c r="{c}3" t="s"><v>0</v></c>' for c in "ABCDEFGHIJKLMNOPQ") in head
    assert '<c r="Q1000000" t="s"><v>5</v></c></row><row r="1000001" spans="1:17"><c r="A1000001"/>' in tail


@pytest.mark.parametrize("string_type", [pa.string(), pa.string_view()], ids=["offsets", "views"])
def test_short_texts_that_differ_in_one_byte_keep_their_own_cells(string_type):
    # Every length up to 17 bytes, and each text beside the ones that differ from it in one byte
    # (one of them in a multi-byte character), all repeated so that the column is shared.
    texts = []
    for n in range(1, 18):
        base = "a" * n
        texts += [base] + [base[:p] + "b" + base[p + 1:] for p in range(n)] + ["é" + base[2:] if n >= 2 else "é"]
    values = [texts[(i // 3 * 37) % len(texts)] for i in range(6 * len(texts))]
    data = vemra.write_sheet_arrow_to_bytes(pa.table({"s": pa.array(values, string_type)}))
    assert SST in members(data)
    assert [row[0] for row in openpyxl_rows(data)[1:]] == values
