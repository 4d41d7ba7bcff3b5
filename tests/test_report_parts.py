"""Tables, charts, drawings and pictures in the pipelines: member orders, workbook-wide numbering,
relationships, range completion and the worksheet elements that refer to them."""
import io
import re

import openpyxl
import pyarrow as pa
import pytest

import vemra
from conftest import member_text, members

FIXED = ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "xl/workbook.xml",
         "xl/_rels/workbook.xml.rels", "xl/styles.xml"]


def data(rows=10):
    return pa.table({"name": [f"n{i}" for i in range(rows)], "q1": list(range(rows)), "q2": [i * 2 for i in range(rows)]})


def chart(kind="column", **extra):
    return dict({"chart_type": kind, "start_row": 0, "start_col": 0, "end_row": 10, "end_col": 2}, **extra)


def image(ext="png"):
    from PIL import Image

    picture = io.BytesIO()
    Image.new("RGB", (1, 1), "red").save(picture, format={"jpg": "JPEG"}.get(ext, ext.upper()))
    return {"data": picture.getvalue(), "extension": ext, "from_col": 4, "from_row": 1, "to_col": 6, "to_row": 5}


def rels(xml):
    return re.findall(r'<Relationship Id="([^"]+)" Type="[^"]+/(\w+)" Target="([^"]+)"', xml)


def test_single_sheet_member_orders(tmp_path):
    options = dict(hyperlinks=[(2, 0, "https://e.example", None)], tables=[{"name": "T", "start_row": 1, "start_col": 0}],
                   charts=[chart(), chart("line")], images=[image()])
    in_memory = members(vemra.write_sheet_arrow_to_bytes(data(), **options))
    parts = ["xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart1.xml",
             "xl/charts/chart2.xml"]
    assert in_memory == FIXED + ["xl/theme/theme1.xml", "xl/worksheets/sheet1.xml"] + parts + [
        "xl/tables/table1.xml", "xl/media/image1.png", "xl/worksheets/_rels/sheet1.xml.rels"]
    target = tmp_path / "r.xlsx"
    vemra.write_sheet_arrow(data(), str(target), **options)
    assert members(target.read_bytes()) == FIXED + ["xl/theme/theme1.xml", "xl/worksheets/sheet1.xml",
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
        "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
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
        "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels",
        "xl/drawings/drawing1.xml",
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


TABLE_LAYOUTS = {
    "duplicate and empty names": ([[1], [2], [3]], ["a", "A", ""], [{"name": "T", "start_row": 1, "start_col": 0}]),
    "names with a tab and line breaks": ([[1], [2], [3]], ["a\tb", "c\nd", "e\r\nf"],
                                         [{"name": "T", "start_row": 1, "start_col": 0}]),
    "wider than the data": ([[1], [2]], ["a", "b"], [{"name": "T", "start_row": 1, "start_col": 1}]),
    "inside, open end": ([list(range(8))] * 3, ["a", "b", "c"], [{"name": "T", "start_row": 5, "start_col": 0}]),
    "inside, side by side": ([list(range(8))] * 3, ["a", "b", "c"],
                             [{"name": "T", "start_row": 4, "start_col": 1, "end_col": 1, "end_row": 6},
                              {"name": "U", "start_row": 4, "start_col": 2, "end_col": 2}]),
    "inside, one below the other": ([list(range(8))] * 3, ["a", "b", "c"],
                                    [{"name": "T", "start_row": 4, "start_col": 1, "end_col": 1, "end_row": 5},
                                     {"name": "U", "start_row": 5, "start_col": 2, "end_col": 2}]),
    "below the data": ([[1, 2]] * 2, ["a", "b"], [{"name": "T", "start_row": 9, "start_col": 1}]),
    "no data": ([[]] * 2, ["a", "b"], [{"name": "T", "start_row": 1, "start_col": 0},
                                       {"name": "U", "start_row": 4, "start_col": 0}]),
}


@pytest.mark.parametrize("columns, names, tables", TABLE_LAYOUTS.values(), ids=TABLE_LAYOUTS.keys())
def test_every_table_header_cell_holds_its_column_name(columns, names, tables):
    """A spreadsheet application repairs a table whose header cells differ from its column names (a
    missing cell included) or that has no row below its header; the data is still all written."""
    t = pa.table([pa.array(c, pa.int64()) for c in columns], names=names)
    for book in (vemra.write_sheet_arrow_to_bytes(t, tables=tables),
                 vemra.write_sheets_arrow_to_bytes([{"data": t, "tables": tables}])):
        ws = openpyxl.load_workbook(io.BytesIO(book)).active
        header_rows = set()
        for table in ws.tables.values():
            header, *rows = ws[table.ref]
            assert rows, f"{table.name} has no row below its header"
            assert [c.value for c in header] == [col.name for col in table.tableColumns], table.name
            header_rows.add(header[0].row)
        data = [c.value for row in ws.iter_rows(min_row=2, max_col=len(names)) if row[0].row not in header_rows
                for c in row]
        assert [v for v in data if v is not None] == [v for row in zip(*columns) for v in row]


@pytest.mark.parametrize("options, where", [
    ({"write_header_row": False}, "holds data \\(write_header_row is off\\), not"),
    ({"data_start_row": 3}, "is above the header row 3 and does not hold"),
])
def test_a_table_whose_first_row_cannot_hold_its_names_is_warned_about(options, where):
    tables = [{"name": "T", "start_row": 1, "start_col": 0}]
    with pytest.warns(vemra.VemraWarning, match=f"tables\\[0\\]: its first row 1 {where} the table's column names"):
        vemra.write_sheet_arrow_to_bytes(data(), tables=tables, **options)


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


def test_option_cells_on_an_inserted_table_header_row_are_written():
    # A10 is in a data column but on the row the table's header pushed the data below; B10 holds a name.
    with pytest.warns(UserWarning, match=re.escape("formulas[1] skipped: B10 is a header cell and holds its column's name")):
        book = vemra.write_sheet_arrow_to_bytes(
            data(), tables=[{"name": "T", "start_row": 10, "start_col": 1, "end_col": 2}],
            formulas=[(10, 0, "=1+1", None), (10, 1, "=2+2", None)], hyperlinks=[(10, 0, "https://example.com", None)])
    xml = member_text(book, "xl/worksheets/sheet1.xml")
    assert '<row r="10"><c r="A10"><f>1+1</f></c><c r="B10" t="inlineStr"><is><t>q1</t></is></c>' in xml
    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    assert (ws["A10"].value, ws["A10"].hyperlink.target, ws["B10"].value) == ("=1+1", "https://example.com", "q1")
    assert ws["A11"].value == "n8"


@pytest.mark.parametrize("options, cell", [
    ({}, "B1"),  # the header row
    ({"tables": [{"name": "T", "start_row": 1, "start_col": 0}]}, "B1"),
    ({"tables": [{"name": "T", "start_row": 14, "start_col": 0}]}, "B14"),  # a table below the data
    ({"data_start_row": 3}, "B3"),
])
def test_a_formula_or_link_text_for_a_header_cell_is_left_out_with_a_warning(options, cell):
    row = int(cell[1:])
    with pytest.warns(UserWarning) as caught:
        xml = member_text(vemra.write_sheet_arrow_to_bytes(
            data(), formulas=[(row, 1, "=1+1", None)], hyperlinks=[(row, 1, "https://example.com", "shown")], **options),
            "xl/worksheets/sheet1.xml")
    assert [str(w.message).split("(): ")[1] for w in caught] == [
        f"hyperlinks[0]: {cell} is a header cell: the link is on its column's name, and its own text is not shown",
        f"formulas[0] skipped: {cell} is a header cell and holds its column's name"]
    assert "<f>" not in xml and "shown" not in xml and f'<c r="{cell}" t="inlineStr"><is><t>q1</t></is></c>' in xml
    assert f'<hyperlink ref="{cell}" r:id="rId1"/>' in xml


def test_no_drawing_without_charts_or_images():
    book = vemra.write_sheet_arrow_to_bytes(data(), tables=[{"name": "T", "start_row": 1, "start_col": 0}])
    assert not any("drawing" in m for m in members(book))
    assert "<drawing" not in member_text(book, "xl/worksheets/sheet1.xml")


# ---------------------------------------------------------------------------------------------
# The theme part: charts colour everything by theme colour, so a workbook with charts carries one.

DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
THEME_OVERRIDE = ('<Override PartName="/xl/theme/theme1.xml" '
                  'ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>')


def numbers(rows=10):
    return pa.table({"q1": list(range(rows)), "q2": [i * 2 for i in range(rows)]})


def repetitive(rows=100):
    """A string column repetitive enough to be written through the shared strings."""
    return pa.table({"region": ["north", "south"] * (rows // 2), "q1": list(range(rows)), "q2": list(range(rows))})


def write_legacy(tmp_path, **kwargs):
    target = tmp_path / "legacy.xlsx"
    vemra.write_sheet({"k": [f"k{i}" for i in range(10)], "x": list(range(10))}, str(target), **kwargs)
    return target.read_bytes()


def write_file(tmp_path, table, **options):
    target = tmp_path / "f.xlsx"
    vemra.write_sheet_arrow(table, str(target), **options)
    return target.read_bytes()


def workbook_rels(*targets):
    kinds = {"styles.xml": "styles", "sharedStrings.xml": "sharedStrings", "theme/theme1.xml": "theme"}
    return [(f"rId{i}", kinds.get(t, "worksheet"), t) for i, t in enumerate(targets, 1)]


# The theme relationship takes the next id after the existing ones, which keep theirs.
@pytest.mark.parametrize("make, targets", [
    (lambda tmp: vemra.write_sheet_arrow_to_bytes(repetitive(), charts=[chart()]),
     ["worksheets/sheet1.xml", "styles.xml", "sharedStrings.xml", "theme/theme1.xml"]),
    (lambda tmp: vemra.write_sheet_arrow_to_bytes(numbers(), charts=[chart()]),
     ["worksheets/sheet1.xml", "styles.xml", "theme/theme1.xml"]),
    (lambda tmp: write_file(tmp, repetitive(), charts=[chart("pie")]),
     ["worksheets/sheet1.xml", "styles.xml", "sharedStrings.xml", "theme/theme1.xml"]),
    (lambda tmp: vemra.write_sheets_arrow_to_bytes(
        [{"data": numbers(), "name": "a"}, {"data": numbers(), "name": "b", "images": [image()]},
         {"data": numbers(), "name": "c", "charts": [chart("line")]}], 2),
     ["worksheets/sheet1.xml", "worksheets/sheet2.xml", "worksheets/sheet3.xml", "styles.xml", "theme/theme1.xml"]),
    (lambda tmp: vemra.write_sheets_arrow_to_bytes(
        [{"data": repetitive(), "name": "a", "charts": [chart()]}, {"data": data(), "name": "b", "charts": [chart()]}],
        1),
     ["worksheets/sheet1.xml", "worksheets/sheet2.xml", "styles.xml", "sharedStrings.xml", "theme/theme1.xml"]),
    (lambda tmp: write_legacy(tmp, charts=[{"chart_type": "column", "data_range": (1, 1, 10, 1)}]),
     ["worksheets/sheet1.xml", "styles.xml", "theme/theme1.xml"]),
])
def test_theme_part_with_charts(tmp_path, make, targets):
    book = make(tmp_path)
    names = members(book)
    assert names[:8] == FIXED + ["xl/theme/theme1.xml"]
    assert names.count("xl/theme/theme1.xml") == 1
    assert member_text(book, "[Content_Types].xml").endswith(THEME_OVERRIDE + "</Types>")
    rels_xml = member_text(book, "xl/_rels/workbook.xml.rels")
    assert rels(rels_xml) == workbook_rels(*targets)
    theme_id = len(targets)
    assert rels_xml.endswith(f'<Relationship Id="rId{theme_id}" Type="{DOC_REL}/theme" Target="theme/theme1.xml"/>'
                             "</Relationships>")


@pytest.mark.parametrize("make", [
    lambda tmp: vemra.write_sheet_arrow_to_bytes(data()),
    lambda tmp: vemra.write_sheet_arrow_to_bytes(repetitive(), images=[image()],
                                                 tables=[{"name": "T", "start_row": 1, "start_col": 0}]),
    # entries that fail to parse leave no chart behind, and so no theme
    lambda tmp: vemra.write_sheet_arrow_to_bytes(data(), charts=[{"chart_type": "Column", "data_range": (0, 0, 9, 2)}]),
    lambda tmp: vemra.write_sheets_arrow_to_bytes([{"data": numbers(), "images": [image()]}, {"data": numbers()}], 2),
    lambda tmp: write_legacy(tmp),
])
def test_no_theme_without_charts(tmp_path, make):
    book = make(tmp_path)
    assert "xl/theme/theme1.xml" not in members(book)
    types = member_text(book, "[Content_Types].xml")
    assert "theme" not in types and types.endswith("/></Types>")
    rels_xml = member_text(book, "xl/_rels/workbook.xml.rels")
    assert "theme" not in rels_xml
    sheets = rels_xml.count("/worksheet")
    strings = "sharedStrings.xml" in rels_xml
    assert rels(rels_xml) == workbook_rels(*[f"worksheets/sheet{k}.xml" for k in range(1, sheets + 1)], "styles.xml",
                                           *(["sharedStrings.xml"] if strings else []))


def test_parts_other_than_the_theme_do_not_change_with_charts():
    plain = vemra.write_sheet_arrow_to_bytes(repetitive(), images=[image()])
    charted = vemra.write_sheet_arrow_to_bytes(repetitive(), images=[image()], charts=[chart()])
    chart_override = ('<Override PartName="/xl/charts/chart1.xml" '
                      'ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/>')
    assert member_text(charted, "[Content_Types].xml") == member_text(plain, "[Content_Types].xml").replace(
        '<Override PartName="/xl/drawings', chart_override + '<Override PartName="/xl/drawings').replace(
        "</Types>", THEME_OVERRIDE + "</Types>")
    theme_rel = f'<Relationship Id="rId4" Type="{DOC_REL}/theme" Target="theme/theme1.xml"/>'
    assert member_text(charted, "xl/_rels/workbook.xml.rels") == member_text(
        plain, "xl/_rels/workbook.xml.rels").replace("</Relationships>", theme_rel + "</Relationships>")
    for name in FIXED[1:5] + FIXED[6:]:
        assert member_text(charted, name) == member_text(plain, name)


def test_theme_content():
    from lxml import etree

    book = vemra.write_sheet_arrow_to_bytes(data(), charts=[chart()])
    raw = member_text(book, "xl/theme/theme1.xml")
    assert raw.startswith('<?xml version="1.0" encoding="UTF-8"?><a:theme '
                          'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office Theme">')
    a = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
    root = etree.fromstring(raw.encode())
    assert [c.tag for c in root] == [a + "themeElements", a + "objectDefaults", a + "extraClrSchemeLst"]
    elements = root.find(a + "themeElements")
    assert [c.tag for c in elements] == [a + "clrScheme", a + "fontScheme", a + "fmtScheme"]

    def colour(slot):
        (c,) = slot
        return etree.QName(c).localname, c.get("val"), c.get("lastClr")

    assert [(etree.QName(slot).localname, *colour(slot)) for slot in elements.find(a + "clrScheme")] == [
        ("dk1", "sysClr", "windowText", "000000"), ("lt1", "sysClr", "window", "FFFFFF"),
        ("dk2", "srgbClr", "44546A", None), ("lt2", "srgbClr", "E7E6E6", None),
        ("accent1", "srgbClr", "4472C4", None), ("accent2", "srgbClr", "ED7D31", None),
        ("accent3", "srgbClr", "A5A5A5", None), ("accent4", "srgbClr", "FFC000", None),
        ("accent5", "srgbClr", "5B9BD5", None), ("accent6", "srgbClr", "70AD47", None),
        ("hlink", "srgbClr", "0563C1", None), ("folHlink", "srgbClr", "954F72", None)]
    fonts = elements.find(a + "fontScheme")
    assert [[(etree.QName(f).localname, f.get("typeface")) for f in collection] for collection in fonts] == [
        [("latin", "Calibri Light"), ("ea", ""), ("cs", "")], [("latin", "Calibri"), ("ea", ""), ("cs", "")]]
    # The schema asks for at least three styles in each list of the format scheme.
    lists = elements.find(a + "fmtScheme")
    assert [(etree.QName(l).localname, len(l)) for l in lists] == [
        ("fillStyleLst", 3), ("lnStyleLst", 3), ("effectStyleLst", 3), ("bgFillStyleLst", 3)]


def test_openpyxl_loads_the_theme():
    import io

    import openpyxl

    book = vemra.write_sheet_arrow_to_bytes(data(), charts=[chart()])
    wb = openpyxl.load_workbook(io.BytesIO(book))
    assert wb.loaded_theme == member_text(book, "xl/theme/theme1.xml").encode()
    assert len(wb.worksheets[0]._charts) == 1
