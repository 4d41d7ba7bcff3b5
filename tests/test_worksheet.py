"""The worksheet frame and the rows: exact fragments for each sheet-level option."""
import pyarrow as pa
import pytest

import vemra
from conftest import member_text, members

HEAD = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">')


def sheet(data, **options):
    return member_text(vemra.write_sheet_arrow_to_bytes(data, **options), "xl/worksheets/sheet1.xml")


def sheet_xml(data):
    return member_text(data, "xl/worksheets/sheet1.xml")


def abc(rows=3):
    return pa.table({"a": list(range(1, rows + 1)), "b": [1.5] * rows, "c": ["x"] * rows})


def test_whole_small_sheet():
    assert sheet(pa.table({"a": [1], "b": ["x"]})) == (
        HEAD + '<dimension ref="A1:B2"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>'
        '<sheetFormatPr defaultRowHeight="15.0"/><sheetData>'
        '<row r="1" spans="1:2"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>'
        '<row r="2" spans="1:2"><c r="A2"><v>1</v></c><c r="B2" t="inlineStr"><is><t>x</t></is></c></row>'
        '</sheetData></worksheet>')


def test_sheet_without_columns_is_the_empty_sheet():
    empty = pa.record_batch([], names=[])
    assert sheet(empty, auto_filter=True, freeze_rows=2, column_widths={}) == (
        HEAD + '<dimension ref="A1"/><sheetData/></worksheet>')


def test_no_rows():
    empty = pa.record_batch({"a": pa.array([], pa.int64()), "b": pa.array([], pa.float64()), "c": pa.array([], pa.string())})
    xml = sheet(empty, auto_filter=True)
    assert '<dimension ref="A1:C1"/>' in xml
    assert "<autoFilter" not in xml
    assert "<sheetData><row r=\"1\" spans=\"1:3\">" in xml and xml.count("<row ") == 1


@pytest.mark.parametrize(
    "options, fragment",
    [
        ({"tab_color": "FF00FF00"}, '<sheetPr><tabColor rgb="FF00FF00"/></sheetPr><dimension'),
        ({"tab_color": "#ff0000"}, '<sheetPr><tabColor rgb="FFFF0000"/></sheetPr><dimension'),
        ({"freeze_rows": 1}, '<sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomRight" '
                             'state="frozen"/></sheetView>'),
        ({"freeze_cols": 2}, '<pane xSplit="2" topLeftCell="C1" activePane="bottomRight" state="frozen"/>'),
        ({"freeze_rows": 3, "freeze_cols": 1}, '<pane xSplit="1" ySplit="3" topLeftCell="B4" activePane="bottomRight" '
                                               'state="frozen"/>'),
        ({"gridlines_visible": False, "zoom_scale": 400, "right_to_left": True},
         '<sheetView workbookViewId="0" showGridLines="0" zoomScale="400" rightToLeft="1"/></sheetViews>'),
        ({"default_row_height": 20}, '<sheetFormatPr defaultRowHeight="20.0" customHeight="1"/>'),
        ({}, '<sheetFormatPr defaultRowHeight="15.0"/>'),
        ({"auto_filter": True}, '</sheetData><autoFilter ref="A1:C4"/></worksheet>'),
        ({"auto_filter": True, "data_start_row": 5}, '<autoFilter ref="A1:C4"/>'),
        ({"merge_cells": [(1, 0, 1, 2), (0, 0, 2, 2), (4, 2, 3, 1)]},
         '<mergeCells count="2"><mergeCell ref="A1:C1"/><mergeCell ref="B3:C4"/></mergeCells></worksheet>'),
        ({"hidden_columns": [1]}, '<cols><col min="1" max="1" width="8.43" customWidth="1"/><col min="2" max="2" '
                                  'width="8.43" customWidth="1" hidden="1"/><col min="3" max="3" width="8.43" '
                                  'customWidth="1"/></cols><sheetData>'),
        ({"hyperlinks": [(3, 1, "u", None)], "merge_cells": [(2, 0, 4, 2)]},
         '<hyperlinks><hyperlink ref="A2" r:id="rId1"/></hyperlinks>'),
    ],
)
def test_frame_fragments(options, fragment):
    assert fragment in sheet(abc(), **options)


def test_merge_with_zero_row_only_writes_nothing():
    assert "mergeCells" not in sheet(abc(), merge_cells=[(0, 0, 1, 1)])


def test_links_on_row_zero_are_not_put_on_the_header_row():
    with pytest.warns(vemra.VemraWarning, match=r"hyperlinks\[0\] skipped: row 0 does not exist"):
        book = vemra.write_sheet_arrow_to_bytes(abc(), hyperlinks=[(0, 0, "https://u", None), (0, 0, "#A1", None)])
    assert "<hyperlinks>" not in member_text(book, "xl/worksheets/sheet1.xml")
    assert "xl/worksheets/_rels/sheet1.xml.rels" not in members(book)


def test_element_order():
    xml = sheet(abc(), tab_color="FF0000FF", freeze_rows=1, auto_width=True, auto_filter=True,
                merge_cells=[(5, 0, 5, 1)], hyperlinks=[(2, 0, "https://e.example", None)])
    order = ["<sheetPr>", "<dimension", "<sheetViews>", "<sheetFormatPr", "<cols>", "<sheetData>", "<autoFilter",
             "<mergeCells", "<hyperlinks>", "</worksheet>"]
    positions = [xml.index(tag) for tag in order]
    assert positions == sorted(positions)


@pytest.mark.parametrize(
    "options, numbers",
    [
        ({}, [1, 2, 3, 4]),
        ({"data_start_row": 1}, [1, 2, 3, 4]),
        ({"write_header_row": False}, [1, 2, 3]),
        ({"data_start_row": 4, "header_content": [(1, 0, "Title"), (2, 1, "Sub"), (6, 0, "late")]}, [1, 2, 4, 5, 6, 7]),
        ({"data_start_row": 3, "write_header_row": False}, [3, 4, 5]),
    ],
)
def test_row_numbering(options, numbers):
    import re

    xml = sheet(abc(), **options)
    assert [int(n) for n in re.findall(r'<row r="(\d+)"', xml)] == numbers


def test_header_content_rows():
    xml = sheet(abc(), data_start_row=4, header_content=[(2, 1, " Sub"), (1, 0, "Title & Co"), (1, 2, "r"), (1, 9, "x")])
    assert ('<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Title &amp; Co</t></is></c>'
            '<c r="C1" t="inlineStr"><is><t>r</t></is></c></row>'
            '<row r="2"><c r="B2" t="inlineStr"><is><t xml:space="preserve"> Sub</t></is></c></row>'
            '<row r="4" spans="1:3">') in xml


def test_styled_headers_row_heights_hidden_rows():
    xml = sheet(abc(), styled_headers=True, row_heights={1: 30, 3: 12.5}, hidden_rows=[3, 9])
    assert ('<row r="1" spans="1:3" ht="30.0" customHeight="1"><c r="A1" s="3" t="inlineStr"><is><t>a</t></is></c>'
            in xml)
    assert '<row r="3" spans="1:3" ht="12.5" customHeight="1" hidden="1"><c r="A3"><v>2</v></c>' in xml


def test_dimension_covers_title_and_header_rows():
    assert '<dimension ref="A1:C8"/>' in sheet(abc(), data_start_row=5, header_content=[(1, 0, "t")])
    assert '<dimension ref="A1:C4"/>' in sheet(abc(), write_header_row=False)


def test_multibatch_rows_are_continuous():
    t = pa.Table.from_batches([pa.record_batch({"a": [1, 2]}), pa.record_batch({"a": [3]}),
                               pa.record_batch({"a": pa.array([], pa.int64())}), pa.record_batch({"a": [4]})])
    xml = sheet(t)
    assert ('<row r="2" spans="1:1"><c r="A2"><v>1</v></c></row><row r="3" spans="1:1"><c r="A3"><v>2</v></c></row>'
            '<row r="4" spans="1:1"><c r="A4"><v>3</v></c></row><row r="5" spans="1:1"><c r="A5"><v>4</v></c></row>'
            '</sheetData>') in xml


def test_merge_column_without_letters_is_refused():
    with pytest.raises(OSError, match="merge_cells refers to column index 475254"):
        vemra.write_sheet_arrow_to_bytes(abc(), merge_cells=[(1, 0, 2, 475254)])


def test_hyperlinks_relationships_part():
    data = vemra.write_sheet_arrow_to_bytes(abc(), hyperlinks=[(2, 0, "https://a.example/?x=1&y=2", None),
                                                               (3, 0, "https://a.example/?x=1&y=2", "t")])
    assert member_text(data, "xl/worksheets/_rels/sheet1.xml.rels") == (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" '
        'Target="https://a.example/?x=1&amp;y=2" TargetMode="External"/>\n'
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" '
        'Target="https://a.example/?x=1&amp;y=2" TargetMode="External"/>\n'
        '</Relationships>')


def test_internal_links_are_locations_without_relationships(conformant):
    import io

    import openpyxl

    links = [(2, 0, "#Sheet2!A1", None), (3, 0, "https://a.example/x", "out"), (4, 0, "#'My Sheet'!B3", "there")]
    data = vemra.write_sheets_arrow_to_bytes([{"data": abc(), "name": "Sheet1", "hyperlinks": links},
                                              {"data": abc(), "name": "Sheet2"}, {"data": abc(), "name": "My Sheet"}],
                                             1)
    conformant(data)
    assert ('<hyperlinks><hyperlink ref="A2" location="Sheet2!A1"/><hyperlink ref="A3" r:id="rId1"/>'
            '<hyperlink ref="A4" location="&apos;My Sheet&apos;!B3"/></hyperlinks>') in sheet_xml(data)
    assert member_text(data, "xl/worksheets/_rels/sheet1.xml.rels").count("<Relationship ") == 1
    ws = openpyxl.load_workbook(io.BytesIO(data))["Sheet1"]
    got = [(c.value, c.hyperlink.location, c.hyperlink.target) for c in (ws["A2"], ws["A3"], ws["A4"])]
    assert got == [("#Sheet2!A1", "Sheet2!A1", None), ("out", None, "https://a.example/x"),
                   ("there", "'My Sheet'!B3", None)]


def test_only_internal_links_write_no_relationships_part():
    data = vemra.write_sheet_arrow_to_bytes(abc(), hyperlinks=[(2, 0, "#Sheet1!C3", "here")])
    assert "xl/worksheets/_rels/sheet1.xml.rels" not in members(data)
    assert '<hyperlink ref="A2" location="Sheet1!C3"/>' in sheet_xml(data)


@pytest.mark.parametrize("url, target", [
    ("https://e.example/a b?q=x y", "https://e.example/a%20b?q=x%20y"),
    ("https://e.example/%41%zz%", "https://e.example/%41%25zz%25"),  # a valid escape stays, a lone % is one
    ("https://e.example/ü?k=日", "https://e.example/%C3%BC?k=%E6%97%A5"),
    ('https://e.example/"<a>"{|}\\^`', "https://e.example/%22%3Ca%3E%22%7B%7C%7D%5C%5E%60"),
    ("https://e.example/p;a=1&b=2#frag!$'()*+,:@[]~", "https://e.example/p;a=1&b=2#frag!$'()*+,:@[]~"),
])
def test_external_urls_are_percent_encoded_and_the_cell_keeps_the_text(conformant, url, target):
    import io

    import openpyxl

    data = vemra.write_sheet_arrow_to_bytes(abc(), hyperlinks=[(2, 0, url, None)])
    conformant(data)
    cell = openpyxl.load_workbook(io.BytesIO(data)).active["A2"]
    assert (cell.value, cell.hyperlink.target) == (url, target)


@pytest.mark.parametrize("color", ['x"&', "", "red", "12345"])
def test_tab_color_that_is_not_hex_is_left_out(color):
    # rgb is a hex value: any other text makes readers refuse the sheet
    assert "<sheetPr>" not in sheet(abc(), tab_color=color)


@pytest.mark.parametrize(
    "options, message",
    [
        ({"data_start_row": 1048576}, "Sheet rows would end at row 1048579 (data_start_row 1048576), past Excel's "
                                      "maximum of 1048576 rows"),
        ({"data_start_row": 2**63}, "data_start_row 9223372036854775808 is past Excel's maximum of 1048576 rows"),
        # The start is checked before the rows are added to it: no wrapped row number.
        ({"data_start_row": 2**64 - 1}, "data_start_row 18446744073709551615 is past Excel's maximum of 1048576 rows"),
        ({"data_start_row": 1048577}, "data_start_row 1048577 is past Excel's maximum of 1048576 rows"),
        ({"header_content": [(0, 0, "x")]}, "header_content refers to row 0; rows are numbered from 1"),
        ({"merge_cells": [(2**63, 0, 2**64 - 1, 5)]}, "merge_cells refers to row 9223372036854775808, past the last "
                                                       "row 1048576"),
        ({"hyperlinks": [(1048577, 0, "u", None)]}, "hyperlinks refers to row 1048577, past the last row 1048576"),
        ({"data_validations": [{"start_row": 0, "start_col": 0, "end_row": 2, "end_col": 0, "type": "list",
                                "items": ["a"]}]}, "data_validations refers to row 0; rows are numbered from 1"),
        ({"tables": [{"name": "T", "start_row": 0, "start_col": 0}]}, "Table 'T' starts at row 0; rows are numbered "
                                                                      "from 1"),
        ({"tables": [{"name": "T", "start_row": 2**63, "start_col": 0, "end_row": 2**64 - 1}]},
         "Table 'T' reaches past the last row 1048576"),
        ({"charts": [{"chart_type": "column", "start_row": 0, "start_col": 0, "end_row": 3, "end_col": 2**40}]},
         "Chart 1 reaches row index 3, column index 1099511627776, past the sheet's last cell XFD1048576"),
        ({"images": [{"data": b"GIF89a", "extension": "gif", "from_col": 0, "from_row": 0, "to_col": 16384, "to_row": 5}]},
         "Image 1 reaches row index 5, column index 16384, past the sheet's last cell XFD1048576"),
    ],
)
def test_coordinates_outside_the_sheet_are_refused(options, message):
    """A reference to a row or column the sheet does not have names no cell: readers refuse the file, or the rows
    past the last one are lost."""
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(abc(), **options)
    assert info.value.args[0] == "Validation error: " + message


def test_last_row_of_the_sheet_is_usable():
    xml = sheet(abc(1), data_start_row=1048575)
    assert '<row r="1048576" spans="1:3"><c r="A1048576"><v>1</v></c>' in xml


@pytest.mark.parametrize("text", ["\x01 x", "x \x02", "\x0b\n\x08"])
def test_whitespace_next_to_dropped_control_bytes_is_preserved(text):
    xml = sheet(pa.table({"s": [text]}))
    assert '<is><t xml:space="preserve">' in xml
