"""The parts that tie the package together, and the sheet-name rules."""
import io

import openpyxl
import pyarrow as pa
import pytest
from python_calamine import CalamineWorkbook

import vemra
from conftest import member_text, members

DECL = '<?xml version="1.0" encoding="UTF-8"?>'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

CONTENT_TYPES = (
    DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/styles.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    '<Override PartName="/docProps/app.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    "</Types>"
)

PACKAGE_RELS = (
    DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/'
    'core-properties" Target="docProps/core.xml"/>'
    f'<Relationship Id="rId3" Type="{REL}/extended-properties" Target="docProps/app.xml"/>'
    "</Relationships>"
)

CORE = (
    DECL + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
    "<dc:creator>vemra</dc:creator><cp:lastModifiedBy>vemra</cp:lastModifiedBy>"
    '<dcterms:created xsi:type="dcterms:W3CDTF">2020-01-01T00:00:00Z</dcterms:created>'
    '<dcterms:modified xsi:type="dcterms:W3CDTF">2020-01-01T00:00:00Z</dcterms:modified>'
    "</cp:coreProperties>"
)

APP = (
    DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
    "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
    '<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>'
    "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
    '<TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>{name}</vt:lpstr></vt:vector></TitlesOfParts>'
    "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><AppVersion>16.0300</AppVersion></Properties>"
)

WORKBOOK = (
    DECL + '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    f'xmlns:r="{REL}">'
    '<fileVersion appName="xl" lastEdited="7" lowestEdited="7" rupBuild="22621"/>'
    '<workbookPr defaultThemeVersion="166925"/>'
    '<bookViews><workbookView xWindow="0" yWindow="0" windowWidth="28800" windowHeight="12600"/></bookViews>'
    '<sheets><sheet name="{name}" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>'
)

WORKBOOK_RELS = (
    DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
    f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/>'
    "</Relationships>"
)

FIXED_MEMBERS = [
    "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels", "xl/styles.xml",
]


def numbers_only():
    return pa.table({"a": [1, 2]})


def expected_parts(escaped_name):
    return {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": PACKAGE_RELS,
        "docProps/core.xml": CORE,
        "docProps/app.xml": APP.replace("{name}", escaped_name),
        "xl/workbook.xml": WORKBOOK.replace("{name}", escaped_name),
        "xl/_rels/workbook.xml.rels": WORKBOOK_RELS,
    }


@pytest.mark.parametrize("member", list(expected_parts("Sheet1")))
@pytest.mark.parametrize(
    "sheet_name, escaped",
    [(None, "Sheet1"), ("Data", "Data"), ('R&D <1> "x"', "R&amp;D &lt;1&gt; &quot;x&quot;"), ("Größe ✓", "Größe ✓")],
)
def test_package_part_exact(member, sheet_name, escaped):
    data = vemra.write_sheet_arrow_to_bytes(numbers_only(), sheet_name=sheet_name)
    assert member_text(data, member) == expected_parts(escaped)[member]


def test_fixed_parts_lead_the_archive_and_numbers_need_no_shared_strings():
    data = vemra.write_sheet_arrow_to_bytes(numbers_only())
    names = members(data)
    assert names[:7] == FIXED_MEMBERS
    assert "xl/sharedStrings.xml" not in names
    assert "xl/worksheets/_rels/sheet1.xml.rels" not in names
    assert "sharedStrings" not in member_text(data, "[Content_Types].xml")
    assert "sharedStrings" not in member_text(data, "xl/_rels/workbook.xml.rels")


def test_file_target_writes_the_same_package_parts(tmp_path):
    path = tmp_path / "book.xlsx"
    vemra.write_sheet_arrow(numbers_only(), str(path), sheet_name="R&D <1>")
    data = path.read_bytes()
    assert members(data)[:7] == FIXED_MEMBERS
    for member, text in expected_parts("R&amp;D &lt;1&gt;").items():
        assert member_text(data, member) == text


@pytest.mark.parametrize("sheet_name", [None, "R&D <1>", "Größe ✓", "a" * 31, "中" * 20])
def test_sheet_name_read_back(sheet_name):
    data = vemra.write_sheet_arrow_to_bytes(numbers_only(), sheet_name=sheet_name)
    # Both readers reach the sheet through the workbook and its relationships.
    assert openpyxl.load_workbook(io.BytesIO(data)).sheetnames == [sheet_name or "Sheet1"]
    assert CalamineWorkbook.from_filelike(io.BytesIO(data)).sheet_names == [sheet_name or "Sheet1"]


LONG_32 = "a" * 32
INVALID_CHARS = "[]':*?/\\"


@pytest.mark.parametrize(
    "sheet_name, message",
    [
        ("", "Sheet name cannot be empty"),
        (LONG_32, f"Sheet name '{LONG_32}' exceeds 31 characters"),
        ("é" * 32, f"Sheet name '{'é' * 32}' exceeds 31 characters"),
        ("a" * 32 + "?", f"Sheet name '{'a' * 32}?' exceeds 31 characters"),
        ("Sales'Q1", "Sheet name 'Sales'Q1' contains invalid chars"),
        ("'Quoted'", "Sheet name ''Quoted'' contains invalid chars"),
        *[(f"a{c}b", f"Sheet name 'a{c}b' contains invalid chars") for c in INVALID_CHARS],
        *[(c, f"Sheet name '{c}' contains invalid chars") for c in INVALID_CHARS],
        ("History", "Sheet name 'History' is reserved by Excel"),
        ("HISTORY", "Sheet name 'History' is reserved by Excel"),
        ("history", "Sheet name 'History' is reserved by Excel"),
        ("hIsToRy", "Sheet name 'History' is reserved by Excel"),
    ],
)
def test_invalid_sheet_names(sheet_name, message):
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(numbers_only(), sheet_name=sheet_name)
    assert str(info.value) == "Validation error: " + message


@pytest.mark.parametrize(
    "sheet_name", ["a" * 31, "é" * 31, "中" * 20, "😀" * 31, "History1", "Histor", " History", "Sheet 1 (copy) #2"]
)
def test_valid_sheet_names(sheet_name):
    data = vemra.write_sheet_arrow_to_bytes(numbers_only(), sheet_name=sheet_name)
    assert f'<sheet name="{sheet_name}" sheetId="1" r:id="rId1"/>' in member_text(data, "xl/workbook.xml")
    assert f"<vt:lpstr>{sheet_name}</vt:lpstr>" in member_text(data, "docProps/app.xml")


def test_invalid_sheet_name_leaves_no_file(tmp_path):
    path = tmp_path / "book.xlsx"
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow(numbers_only(), str(path), sheet_name="a/b")
    assert str(info.value) == "Validation error: Sheet name 'a/b' contains invalid chars"
    assert not path.exists()
