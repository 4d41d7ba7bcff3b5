"""Table parts and their entries; drawing parts, drawing relationships and picture entries."""

import io
import re
import struct
import subprocess
import zipfile
import zlib

import numpy as np
import pyarrow as pa
import pytest

import _vemra_testing
import vemra
from conftest import libreoffice_convert, member_text, members

DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MISSING = object()  # a key left out of an entry


def table(number=1, names=("a", "b", "c"), **entry):
    base = {"name": "T", "start_row": 1, "start_col": 0, "end_row": 11, "end_col": 2}
    base.update(entry)
    for key in [k for k, v in base.items() if v is MISSING]:
        del base[key]
    return _vemra_testing.table_part(base, number, list(names))


def image(**entry):
    base = {"from_col": 1, "from_row": 1, "to_col": 5, "to_row": 10}
    base.update(entry)
    for key in [k for k, v in base.items() if v is MISSING]:
        del base[key]
    return base


def tiny_png() -> bytes:
    """A valid 1x1 red RGB PNG."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
            + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# Table parts


def test_table_part_is_written_exactly():
    part = table(3, names=("Region", "R&D <cost>", "Q"), name="Sales 2024")
    assert part == (
        DECL + '<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="3" name="Sales_2024_3" '
        'displayName="Sales_2024_3" ref="A1:C11" totalsRowShown="0"><autoFilter ref="A1:C11"/>'
        '<tableColumns count="3"><tableColumn id="1" name="Region"/><tableColumn id="2" name="R&amp;D &lt;cost&gt;"/>'
        '<tableColumn id="3" name="Q"/></tableColumns><tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" '
        'showLastColumn="0" showRowStripes="1" showColumnStripes="0"/></table>'
    )


@pytest.mark.parametrize(
    "name, number, expected",
    [
        ("", 1, "__1"),
        ("Sales 2024", 3, "Sales_2024_3"),
        ("2024-Q1", 1, "_2024_Q1_1"),
        ("Q1 Résumé", 1, "Q1_Résumé_1"),
        ("R&D", 2, "R_D_2"),
        ("a.b-c/d", 1, "a_b_c_d_1"),
        ("\u00aa\u00b5 \u00a7\u00bd", 1, "\u00aa\u00b5____1"),  # U+00AA, U+00B5 alphabetic; U+00A7, U+00BD not
        ("日本\U0001f600x", 4, "日本_x_4"),
        ("\u0663rd", 1, "_rd_1"),  # an Arabic-Indic digit is not alphabetic, and not an ASCII digit either
        ("_9", 1, "_9_1"),
    ],
)
def test_table_names_are_sanitised_and_numbered(name, number, expected):
    part = table(number, name=name)
    assert f'name="{expected}" displayName="{expected}"' in part


def test_display_name_is_sanitised_on_its_own():
    part = table(2, name="Sales", display_name="Sales view 1")
    assert 'id="2" name="Sales_2" displayName="Sales_view_1_2"' in part


@pytest.mark.parametrize("name, display_name, cut_keys, kept_name, kept_display", [
    # the "_" before a leading digit fits too
    ("9" + "x" * 299, None, ["name"], "_9" + "x" * 246, "_9" + "x" * 246),
    # an emoji counts two characters
    ("Sales", "é" * 100 + "\U0001f600" * 100, ["display_name"], "Sales", "é" * 100 + "_" * 73),
], ids=["digit-first-name", "astral-display-name"])
def test_long_table_names_are_cut_to_fit_a_name_with_the_number(name, display_name, cut_keys, kept_name,
                                                                  kept_display, conformant):
    import openpyxl

    entry = {"name": name, "start_row": 1, "start_col": 0, "end_row": 2, "end_col": 0}
    if display_name is not None:
        entry["display_name"] = display_name
    with pytest.warns(UserWarning, match="cut to its first 247 characters") as caught:
        book = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}), tables=[entry])
    cut = [str(w.message) for w in caught if "cut to" in str(w.message)]
    assert [m.split("'")[1] for m in cut] == cut_keys
    part = member_text(book, "xl/tables/table1.xml")
    assert f'name="{kept_name}_1" displayName="{kept_display}_1"' in part
    for written in (kept_name, kept_display):
        assert len((written + "_1").encode("utf-16-le")) // 2 <= 255
    conformant(book)
    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    assert [(t.name, t.displayName) for t in ws.tables.values()] == [(kept_name + "_1", kept_display + "_1")]


@pytest.mark.parametrize("display_name", [7, None, b"x"])
def test_display_name_that_is_not_a_str_follows_the_name(display_name):
    assert 'name="Sales_1" displayName="Sales_1"' in table(1, name="Sales", display_name=display_name)


@pytest.mark.parametrize(
    "entry, expected",
    [
        ({}, 'name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" showRowStripes="1" showColumnStripes="0"'),
        ({"show_row_stripes": False}, 'showRowStripes="0"'),
        ({"show_first_column": True, "show_last_column": np.bool_(True), "show_column_stripes": True},
         'showFirstColumn="1" showLastColumn="1" showRowStripes="1" showColumnStripes="1"'),
        ({"style": 7}, 'name="TableStyleMedium2"'),
        ({"style": None}, 'name="TableStyleMedium2"'),
        ({"style": "NoSuchStyle"}, 'name="NoSuchStyle"'),
        ({"style": "A&B"}, 'name="A&amp;B"'),
    ],
)
def test_table_style_and_stripe_flags(entry, expected):
    part = table(**entry)
    info = re.search(r"<tableStyleInfo [^>]*/>", part).group(0)
    assert expected in info


@pytest.mark.parametrize(
    "entry, ref",
    [
        ({"start_row": 3, "start_col": 1, "end_row": 20, "end_col": 27}, "B3:AB20"),
        ({"end_row": -5}, "A1:C0"),
        ({"end_row": 2.5}, "A1:C0"),
        ({"end_row": "7", "end_col": None}, "A1:A0"),
        ({"end_row": MISSING, "end_col": MISSING}, "A1:A0"),
        ({"end_col": 2**70}, "A1:A11"),
    ],
)
def test_range_reference_and_autofilter(entry, ref):
    part = table(**entry)
    assert f'ref="{ref}" totalsRowShown="0"><autoFilter ref="{ref}"/>' in part


@pytest.mark.parametrize(
    "entry, names, expected",
    [
        # The count comes from the range even when fewer names are given.
        ({"start_col": 1, "end_col": 4}, ("x", "y"),
         '<tableColumns count="4"><tableColumn id="1" name="x"/><tableColumn id="2" name="y"/></tableColumns>'),
        # A range ending before it starts falls back on the names.
        ({"start_col": 3, "end_col": 1}, ("x",), '<tableColumns count="1"><tableColumn id="1" name="x"/></tableColumns>'),
        ({"end_col": 0}, ('say "hi"',), '<tableColumns count="1"><tableColumn id="1" name="say &quot;hi&quot;"/></tableColumns>'),
    ],
)
def test_table_columns(entry, names, expected):
    assert expected in table(names=names, **entry)


@pytest.mark.parametrize(
    "entry",
    [
        {"name": MISSING},
        {"name": None},
        {"name": 5},
        {"start_row": MISSING},
        {"start_col": MISSING},
        {"start_row": -1},
        {"start_col": "0"},
        {"start_row": 1.0},
        {"show_row_stripes": "no"},
        {"show_first_column": 1},
        {"show_column_stripes": None},
    ],
)
def test_bad_table_entries_are_dropped(entry):
    assert table(**entry) is None


# ---------------------------------------------------------------------------------------------
# Picture entries


# The smallest byte strings that carry each picture format's signature.
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
GIF = b"GIF89a\x01\x00\x01\x00"
BMP = b"BM" + bytes(12) + b"\x28\x00\x00\x00" + bytes(8)
TIFF = b"II*\x00\x08\x00\x00\x00"
EMF = b"\x01\x00\x00\x00" + bytes(36) + b" EMF" + bytes(4)
WMF = b"\xd7\xcd\xc6\x9a" + bytes(18)
SVG = b'\xef\xbb\xbf<?xml version="1.0"?>\n<!-- logo -->\n<!DOCTYPE svg>\n<svg xmlns="http://www.w3.org/2000/svg"/>'
WEBP = b"RIFF\x1a\x00\x00\x00WEBPVP8 "


@pytest.mark.parametrize(
    "file_name, payload, extension",
    [
        ("logo.png", PNG, "png"),
        ("LOGO.JPEG", JPEG, "jpeg"),
        ("photo.PNG", PNG, "png"),
        ("scan.Tif", TIFF, "tif"),
        ("picture", GIF, "gif"),  # no extension: the format is read from the bytes
        (".png", JPEG, "jpeg"),  # a leading dot only is no extension either
    ],
)
def test_image_from_path_takes_bytes_and_extension(tmp_path, file_name, payload, extension):
    (tmp_path / file_name).write_bytes(payload)
    got = _vemra_testing.image_spec(image(path=str(tmp_path / file_name), from_row=2, to_col=7))
    assert got == (extension, payload, (1, 2, 7, 10))


def test_extension_comes_from_the_file_name_not_the_directory(tmp_path):
    folder = tmp_path / "pics.d"
    folder.mkdir()
    (folder / "chart").write_bytes(WMF)
    assert _vemra_testing.image_spec(image(path=str(folder / "chart")))[0] == "wmf"


@pytest.mark.parametrize(
    "data",
    [PNG, bytearray(PNG), list(PNG), tuple(PNG), memoryview(PNG)],
    ids=["bytes", "bytearray", "list", "tuple", "memoryview"],
)
def test_image_from_data_keeps_bytes_and_lowers_the_extension(data):
    got = _vemra_testing.image_spec(image(data=data, extension="PNG"))
    assert got == ("png", PNG, (1, 1, 5, 10))


@pytest.mark.parametrize("given, format_named, written", [("jpg", "JPEG", "png"), ("GIF", "GIF", "png")])
def test_an_extension_naming_another_format_gives_way_to_the_bytes(given, format_named, written, conformant):
    import openpyxl
    from PIL import Image

    picture = io.BytesIO()
    Image.new("RGB", (4, 3), "red").save(picture, format="PNG")
    entry = {"data": picture.getvalue(), "extension": given, "from_col": 1, "from_row": 1}
    message = f"images[0]: extension '{given.lower()}' names {format_named} but the bytes are PNG; " \
              f"the picture is written as '{written}'"
    with pytest.warns(UserWarning, match=re.escape(message)):
        book = vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}), images=[entry])
    assert f"xl/media/image1.{written}" in members(book)
    assert f'<Default Extension="{written}" ContentType="image/png"/>' in member_text(book, "[Content_Types].xml")
    conformant(book)  # the validator reads the picture's bytes against its content type
    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    assert [(img.width, img.height) for img in ws._images] == [(4, 3)]


@pytest.mark.parametrize(
    "payload, extension",
    [(PNG, "png"), (JPEG, "jpg"), (GIF, "GIF"), (BMP, "bmp"), (TIFF, "tiff"), (EMF, "emf"), (WMF, "wmf"),
     (SVG, "svg"), (b"  <svg/>", "SVG"), (WEBP, "webp")],
)
def test_every_picture_format_is_accepted(payload, extension):
    assert _vemra_testing.image_spec(image(data=payload, extension=extension))[0] == extension.lower()


@pytest.mark.parametrize(
    "entry, message",
    [
        ({"data": PNG, "extension": "png/../../../../evil"},
         "images: extension 'png/../../../../evil' is not a picture format; expected one of png, jpeg, jpg, gif, bmp, "
         "tiff, tif, emf, wmf, svg, webp"),
        ({"data": PNG, "extension": "xml"}, "images: extension 'xml' is not a picture format"),
        ({"data": PNG, "extension": "rels"}, "images: extension 'rels' is not a picture format"),
        ({"data": PNG, "extension": "png\0.xml"}, "images: extension 'png\\x00.xml' is not a picture format"),
        ({"data": PNG, "extension": ""}, "images: extension '' is not a picture format"),
        ({"data": b"x", "extension": "png"},
         "images: the image bytes are not a picture in a known format (PNG, JPEG, GIF, BMP, TIFF, EMF, WMF, SVG, WebP)"),
        ({"data": b"<html><svg/></html>", "extension": "svg"}, "images: the image bytes are not a picture"),
        ({"data": b"", "extension": "gif"}, "images: the image bytes are not a picture"),
        ({"data": b"BMW 320i, one owner, low mileage", "extension": "bmp"}, "images: the image bytes are not a picture"),
        ({"path": "/dev/zero"}, "images: path '/dev/zero' is not a regular file"),
    ],
    ids=["path_in_extension", "xml", "rels", "nul", "empty", "no_picture", "html", "no_bytes", "text_after_bm",
         "device"],
)
def test_non_pictures_are_refused(entry, message):
    with pytest.raises(ValueError) as err:
        _vemra_testing.image_spec(image(**entry))
    assert str(err.value).startswith(message)
    with pytest.raises(ValueError, match="^images: "):
        vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}), images=[image(**entry)])


@pytest.mark.parametrize("file_name", ["archive.tar.gz", "name.", "Bild.GİF"])
def test_path_with_an_extension_that_is_no_picture_format_is_refused(tmp_path, file_name):
    (tmp_path / file_name).write_bytes(PNG)
    with pytest.raises(ValueError, match="is not a picture format"):
        _vemra_testing.image_spec(image(path=str(tmp_path / file_name)))


def test_fifo_is_refused_without_waiting_for_a_writer(tmp_path):
    import os

    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match="is not a regular file"):
        vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1]}), images=[image(path=str(fifo))])


def test_path_wins_over_data(tmp_path):
    (tmp_path / "a.gif").write_bytes(GIF)
    got = _vemra_testing.image_spec(image(path=str(tmp_path / "a.gif"), data="not read", extension=3))
    assert got == ("gif", GIF, (1, 1, 5, 10))


@pytest.mark.parametrize(
    "entry",
    [
        {},  # neither path nor data
        {"path": "/nonexistent/dir/logo.png"},
        {"path": "."},  # a directory
        {"path": "a\0b.png"},
        {"path": 12},
        {"path": None},
        {"data": b"x"},  # extension required with data
        {"data": b"x", "extension": None},
        {"data": b"x", "extension": 3},
        {"data": "text", "extension": "png"},
        {"data": [1, 256], "extension": "png"},
        {"data": [1, -1], "extension": "png"},
        {"data": 5, "extension": "png"},
        {"data": b"x", "extension": "png", "from_col": MISSING},
        {"data": b"x", "extension": "png", "to_row": MISSING},
        {"data": b"x", "extension": "png", "from_row": -1},
        {"data": b"x", "extension": "png", "to_col": None},
        {"data": b"x", "extension": "png", "to_col": 2.0},
    ],
)
def test_bad_image_entries_are_dropped(entry):
    assert _vemra_testing.image_spec(image(**entry)) is None


# ---------------------------------------------------------------------------------------------
# Drawing parts and their relationships


def anchor(from_col, from_row, to_col, to_row):
    return (
        f"<xdr:twoCellAnchor>\n<xdr:from>\n<xdr:col>{from_col}</xdr:col>\n<xdr:colOff>0</xdr:colOff>\n"
        f"<xdr:row>{from_row}</xdr:row>\n<xdr:rowOff>0</xdr:rowOff>\n</xdr:from>\n<xdr:to>\n<xdr:col>{to_col}</xdr:col>\n"
        f"<xdr:colOff>0</xdr:colOff>\n<xdr:row>{to_row}</xdr:row>\n<xdr:rowOff>0</xdr:rowOff>\n</xdr:to>\n"
    )


WS_DR = (
    '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">\n'
)


def test_drawing_part_with_one_picture_is_written_exactly():
    part = _vemra_testing.drawing_part([], [image(data=PNG, extension="png")])
    assert part == (
        DECL + WS_DR + anchor(1, 1, 5, 10)
        + '<xdr:pic>\n<xdr:nvPicPr>\n<xdr:cNvPr id="1" name="Image 1"/>\n<xdr:cNvPicPr>\n'
        '<a:picLocks noChangeAspect="1"/>\n</xdr:cNvPicPr>\n</xdr:nvPicPr>\n<xdr:blipFill>\n'
        f'<a:blip xmlns:r="{REL}" r:embed="rIdImage1"/>\n<a:stretch>\n<a:fillRect/>\n</a:stretch>\n</xdr:blipFill>\n'
        '<xdr:spPr>\n<a:xfrm>\n<a:off x="0" y="0"/>\n<a:ext cx="0" cy="0"/>\n</a:xfrm>\n<a:prstGeom prst="rect">\n'
        "<a:avLst/>\n</a:prstGeom>\n</xdr:spPr>\n</xdr:pic>\n<xdr:clientData/>\n</xdr:twoCellAnchor>\n</xdr:wsDr>"
    )


def test_drawing_part_with_one_chart_is_written_exactly():
    part = _vemra_testing.drawing_part([{"from_col": 4, "from_row": 0, "to_col": 12, "to_row": 15}], [])
    assert part == (
        DECL + WS_DR + anchor(4, 0, 12, 15)
        + '<xdr:graphicFrame macro="">\n<xdr:nvGraphicFramePr>\n<xdr:cNvPr id="1" name="Chart 1"/>\n'
        "<xdr:cNvGraphicFramePr/>\n</xdr:nvGraphicFramePr>\n<xdr:xfrm>\n<a:off x=\"0\" y=\"0\"/>\n"
        '<a:ext cx="0" cy="0"/>\n</xdr:xfrm>\n<a:graphic>\n'
        '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">\n'
        f'<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:r="{REL}" r:id="rIdChart1"/>\n'
        "</a:graphicData>\n</a:graphic>\n</xdr:graphicFrame>\n<xdr:clientData/>\n</xdr:twoCellAnchor>\n</xdr:wsDr>"
    )


def test_charts_take_the_first_object_ids_and_images_count_on_their_own():
    charts = [{"from_col": 0, "from_row": 0, "to_col": 8, "to_row": 15},
              {"from_col": 9, "from_row": 20, "to_col": 3, "to_row": 2}]  # a reversed anchor is written as given
    images = [image(data=PNG, extension="png", from_col=30, from_row=40, to_col=31, to_row=41),
              image(data=GIF, extension="gif")]
    part = _vemra_testing.drawing_part(charts, images)
    names = re.findall(r'<xdr:cNvPr id="(\d+)" name="([^"]+)"/>', part)
    assert names == [("1", "Chart 1"), ("2", "Chart 2"), ("3", "Image 1"), ("4", "Image 2")]
    assert re.findall(r'r:(?:id|embed)="(\w+)"', part) == ["rIdChart1", "rIdChart2", "rIdImage1", "rIdImage2"]
    anchors = [anchor(0, 0, 8, 15), anchor(9, 20, 3, 2), anchor(30, 40, 31, 41), anchor(1, 1, 5, 10)]
    positions = [part.index(a) for a in anchors]
    assert positions == sorted(positions)


def test_dropped_pictures_close_up_the_numbering():
    images = [image(path="/nonexistent/logo.png"), image(data=PNG), image(data=BMP, extension="bmp", from_col=7)]
    part = _vemra_testing.drawing_part([], images)
    assert part.count("<xdr:twoCellAnchor>") == 1
    assert anchor(7, 1, 5, 10) + '<xdr:pic>\n<xdr:nvPicPr>\n<xdr:cNvPr id="1" name="Image 1"/>' in part
    assert 'r:embed="rIdImage1"' in part


def test_empty_drawing_part():
    assert _vemra_testing.drawing_part([], []) == DECL + WS_DR + "</xdr:wsDr>"


def test_drawing_rels_are_written_exactly():
    images = [image(data=PNG, extension="png"), image(data=JPEG, extension="JPEG")]
    rels = _vemra_testing.drawing_rels(2, images, 3, 5)
    assert rels == (
        DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
        f'<Relationship Id="rIdChart1" Type="{REL}/chart" Target="../charts/chart3.xml"/>\n'
        f'<Relationship Id="rIdChart2" Type="{REL}/chart" Target="../charts/chart4.xml"/>\n'
        f'<Relationship Id="rIdImage1" Type="{REL}/image" Target="../media/image5.png"/>\n'
        f'<Relationship Id="rIdImage2" Type="{REL}/image" Target="../media/image6.jpeg"/>\n'
        "</Relationships>"
    )


@pytest.mark.parametrize(
    "chart_count, extensions, body",
    [
        (1, [], f'<Relationship Id="rIdChart1" Type="{REL}/chart" Target="../charts/chart7.xml"/>\n'),
        (0, ["gif"], f'<Relationship Id="rIdImage1" Type="{REL}/image" Target="../media/image2.gif"/>\n'),
        (0, [], ""),
    ],
)
def test_drawing_rels_of_charts_only_or_images_only(chart_count, extensions, body):
    images = [image(data=GIF, extension=e) for e in extensions]
    rels = _vemra_testing.drawing_rels(chart_count, images, 7, 2)
    assert rels == (
        DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n' + body
        + "</Relationships>"
    )


# ---------------------------------------------------------------------------------------------
# Real readers


def test_workbook_with_a_table_and_a_picture_opens_in_real_readers(tmp_xlsx, tmp_path):
    import openpyxl
    from openpyxl.drawing.spreadsheet_drawing import SpreadsheetDrawing
    from openpyxl.packaging.relationship import get_dependents, get_rels_path
    from openpyxl.xml.functions import fromstring

    data = pa.table({"Region": ["north", "south", "east"], "Sales": [10, 20, 30]})
    png = tiny_png()
    book = vemra.write_sheet_arrow_to_bytes(
        data,
        tables=[{"name": "Sales 2024", "start_row": 1, "start_col": 0}],
        images=[{"data": png, "extension": "png", "from_col": 3, "from_row": 1, "to_col": 6, "to_row": 8}],
    )
    names = members(book)
    assert "xl/tables/table1.xml" in names and "xl/media/image1.png" in names

    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    assert list(ws.tables) == ["Sales_2024_1"]
    assert ws.tables["Sales_2024_1"].ref == "A1:B4"
    assert [c.name for c in ws.tables["Sales_2024_1"].tableColumns] == ["Region", "Sales"]

    # openpyxl keeps pictures (ws._images) only when Pillow is installed; its drawing reader needs no
    # Pillow and follows the picture's relationship to the media member.
    with zipfile.ZipFile(io.BytesIO(book)) as zf:
        drawing = SpreadsheetDrawing.from_tree(fromstring(zf.read("xl/drawings/drawing1.xml")))
        deps = get_dependents(zf, get_rels_path("xl/drawings/drawing1.xml"))
        (blip,) = drawing._blip_rels
        assert zf.read(deps.get(blip.embed).target) == png
    start, end = blip.anchor._from, blip.anchor.to
    assert (start.col, start.row, end.col, end.row) == (3, 1, 6, 8)

    pdf = libreoffice_convert(tmp_xlsx(book), "pdf", tmp_path)
    listing = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True, check=True).stdout
    # Header, rule, then one line per picture: LibreOffice drew the 1x1 picture.
    assert [line.split()[3:5] for line in listing.splitlines()[2:]] == [["1", "1"]]
