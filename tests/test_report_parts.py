"""Tables, charts, drawings and pictures in the pipelines: member orders, workbook-wide numbering,
relationships, range completion and the worksheet elements that refer to them."""
import re
import struct
import zlib

import pyarrow as pa
import pytest

import vemra
from conftest import member_text, members

FIXED = ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "xl/workbook.xml",
         "xl/_rels/workbook.xml.rels", "xl/styles.xml"]


def png() -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"\x00\xff\x00\x00"
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def data(rows=10):
    return pa.table({"name": [f"n{i}" for i in range(rows)], "q1": list(range(rows)), "q2": [i * 2 for i in range(rows)]})


def chart(kind="column", **extra):
    return dict({"chart_type": kind, "start_row": 0, "start_col": 0, "end_row": 10, "end_col": 2}, **extra)


def image(ext="png"):
    return {"data": png(), "extension": ext, "from_col": 4, "from_row": 1, "to_col": 6, "to_row": 5}


def rels(xml):
    return re.findall(r'<Relationship Id="([^"]+)" Type="[^"]+/(\w+)" Target="([^"]+)"', xml)


def test_single_sheet_member_orders(tmp_path):
    options = dict(hyperlinks=[(2, 0, "https://e.example", None)], tables=[{"name": "T", "start_row": 1, "start_col": 0}],
                   charts=[chart(), chart("line")], images=[image()])
    in_memory = members(vemra.write_sheet_arrow_to_bytes(data(), **options))
    parts = ["xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart1.xml",
             "xl/charts/chart2.xml"]
    assert in_memory == FIXED + ["xl/worksheets/sheet1.xml"] + parts + [
        "xl/tables/table1.xml", "xl/media/image1.png", "xl/worksheets/_rels/sheet1.xml.rels"]
    target = tmp_path / "r.xlsx"
    vemra.write_sheet_arrow(data(), str(target), **options)
    assert members(target.read_bytes()) == FIXED + ["xl/worksheets/sheet1.xml",
                                                    "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml"] + parts + [
        "xl/media/image1.png"]


def test_single_sheet_relationships_and_elements():
    book = vemra.write_sheet_arrow_to_bytes(
        data(), hyperlinks=[(2, 0, "https://e.example", None)],
        tables=[{"name": "A", "start_row": 1, "start_col": 0}, {"name": "B", "start_row": 20, "start_col": 0}],
        charts=[chart()], images=[image("jpg")])
    assert rels(member_text(book, "xl/worksheets/_rels/sheet1.xml.rels")) == [
        ("rId1", "hyperlink", "https://e.example"), ("rIdTable1", "table", "../tables/table1.xml"),
        ("rIdTable2", "table", "../tables/table2.xml"), ("rIdDraw1", "drawing", "../drawings/drawing1.xml")]
    ws = member_text(book, "xl/worksheets/sheet1.xml")
    assert ws.endswith('</hyperlinks><drawing r:id="rIdDraw1"/><tableParts count="2"><tablePart r:id="rIdTable1"/>'
                       '<tablePart r:id="rIdTable2"/></tableParts></worksheet>')
    assert rels(member_text(book, "xl/drawings/_rels/drawing1.xml.rels")) == [
        ("rIdChart1", "chart", "../charts/chart1.xml"), ("rIdImage1", "image", "../media/image1.jpg")]
    types = member_text(book, "[Content_Types].xml")
    assert '<Default Extension="jpg" ContentType="image/jpeg"/>' in types
    for part in ("/xl/tables/table1.xml", "/xl/tables/table2.xml", "/xl/charts/chart1.xml", "/xl/drawings/drawing1.xml"):
        assert f'PartName="{part}"' in types


def test_numbering_across_sheets():
    sheets = [
        {"data": data(), "name": "one", "charts": [chart(), chart("bar")], "images": [image()],
         "tables": [{"name": "T1", "start_row": 1, "start_col": 0}, {"name": "T2", "start_row": 30, "start_col": 0}]},
        {"data": data(), "name": "two", "tables": [{"name": "T3", "start_row": 1, "start_col": 0}]},
        {"data": data(), "name": "three", "charts": [chart("pie")], "images": [image("gif"), image()]},
    ]
    book = vemra.write_sheets_arrow_to_bytes(sheets, 2)
    names = members(book)
    assert names[7:] == [
        "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
        "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml", "xl/tables/table2.xml",
        "xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart1.xml",
        "xl/charts/chart2.xml", "xl/media/image1.png",
        "xl/worksheets/_rels/sheet2.xml.rels", "xl/tables/table3.xml",
        "xl/worksheets/_rels/sheet3.xml.rels", "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels",
        "xl/charts/chart3.xml", "xl/media/image2.gif", "xl/media/image3.png"]
    assert rels(member_text(book, "xl/worksheets/_rels/sheet2.xml.rels")) == [
        ("rIdTable1", "table", "../tables/table3.xml")]
    assert rels(member_text(book, "xl/worksheets/_rels/sheet3.xml.rels")) == [
        ("rIdDraw1", "drawing", "../drawings/drawing2.xml")]
    assert rels(member_text(book, "xl/drawings/_rels/drawing2.xml.rels")) == [
        ("rIdChart1", "chart", "../charts/chart3.xml"), ("rIdImage1", "image", "../media/image2.gif"),
        ("rIdImage2", "image", "../media/image3.png")]
    assert 'id="3" name="T3' in member_text(book, "xl/tables/table3.xml")
    assert "'three'!" in member_text(book, "xl/charts/chart3.xml")


def test_file_target_interleaves_sheet_parts(tmp_path):
    sheets = [{"data": data(), "name": "a", "charts": [chart()]}, {"data": data(), "name": "b", "images": [image()]}]
    target = tmp_path / "m.xlsx"
    vemra.write_sheets_arrow(sheets, str(target), 1)
    assert members(target.read_bytes())[7:] == [
        "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml",
        "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart1.xml",
        "xl/worksheets/sheet2.xml", "xl/worksheets/_rels/sheet2.xml.rels", "xl/drawings/drawing2.xml",
        "xl/drawings/_rels/drawing2.xml.rels", "xl/media/image1.png"]


@pytest.mark.parametrize(
    "entry, ref, columns",
    [
        ({"start_row": 1, "start_col": 0}, "A1:C11", ["name", "q1", "q2"]),
        ({"start_row": 1, "start_col": 0, "end_row": 15}, "A1:C15", ["name", "q1", "q2"]),
        ({"start_row": 5, "start_col": 0, "end_row": 15}, "A5:C16", ["name", "q1", "q2"]),
        ({"start_row": 1, "start_col": 2}, "C1:E11", ["q2", "Column2", "Column3"]),
        # a range past the data still names every one of its columns, as the format requires
        ({"start_row": 1, "start_col": 1, "end_col": 4}, "B1:E11", ["q1", "q2", "Column3", "Column4"]),
    ],
)
def test_table_range_completion(entry, ref, columns):
    for book in (vemra.write_sheet_arrow_to_bytes(data(), tables=[dict(entry, name="T")]),
                 vemra.write_sheets_arrow_to_bytes([{"data": data(), "tables": [dict(entry, name="T")]}])):
        xml = member_text(book, "xl/tables/table1.xml")
        assert f'ref="{ref}" totalsRowShown="0"><autoFilter ref="{ref}"/><tableColumns count="{len(columns)}">' in xml
        assert re.findall(r'<tableColumn id="\d+" name="([^"]*)"', xml) == columns


def test_table_column_names_are_unique_and_not_empty():
    t = pa.table([[1], [2], [3]], names=["a", "A", ""])
    xml = member_text(vemra.write_sheet_arrow_to_bytes(t, tables=[{"name": "T", "start_row": 1, "start_col": 0}]),
                      "xl/tables/table1.xml")
    assert re.findall(r'<tableColumn id="\d+" name="([^"]*)"', xml) == ["a", "A2", "Column3"]


def test_table_ending_before_it_starts_is_refused():
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(data(), tables=[{"name": "T", "start_row": 1, "start_col": 2, "end_col": 1}])
    assert info.value.args[0] == "Validation error: Table 'T' ends at B11, before its first cell C1"


def test_covering_table_suppresses_autofilter():
    covered = member_text(vemra.write_sheet_arrow_to_bytes(
        data(), auto_filter=True, tables=[{"name": "T", "start_row": 1, "start_col": 0, "end_row": 11, "end_col": 2}]),
        "xl/worksheets/sheet1.xml")
    assert "<autoFilter" not in covered
    # an end left at 0 is not completed for this test: the sheet keeps its own filter
    open_ended = member_text(vemra.write_sheet_arrow_to_bytes(
        data(), auto_filter=True, tables=[{"name": "T", "start_row": 1, "start_col": 0}]), "xl/worksheets/sheet1.xml")
    assert '<autoFilter ref="A1:C11"/>' in open_ended


def test_table_inside_the_data_gets_a_header_row():
    xml = member_text(vemra.write_sheet_arrow_to_bytes(
        data(), tables=[{"name": "T", "start_row": 10, "start_col": 1, "end_col": 2}]), "xl/worksheets/sheet1.xml")
    assert '<dimension ref="A1:C12"/>' in xml
    assert ('<row r="10"><c r="B10" t="inlineStr"><is><t>q1</t></is></c><c r="C10" t="inlineStr"><is><t>q2</t></is>'
            '</c></row><row r="11" spans="1:3"><c r="A11" t="inlineStr"><is><t>n8</t></is></c>') in xml
    assert re.findall(r'<row r="(\d+)"', xml) == [str(n) for n in range(1, 13)]


def test_no_drawing_without_charts_or_images():
    book = vemra.write_sheet_arrow_to_bytes(data(), tables=[{"name": "T", "start_row": 1, "start_col": 0}])
    assert not any("drawing" in m for m in members(book))
    assert "<drawing" not in member_text(book, "xl/worksheets/sheet1.xml")
