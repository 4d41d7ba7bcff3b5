"""Per-element tests of the package parts: each row is one part's input and a fragment it must hold."""
import _vemra_testing
import pytest

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = "application/vnd.openxmlformats-officedocument."
ONE = [{"name": "Sheet1"}]


@pytest.mark.parametrize(
    "part, sheets, shared, fragment",
    [
        # One Default per distinct picture extension, in order of first use, after rels and xml.
        ("[Content_Types].xml", [{"name": "A", "images": ["png", "jpeg", "png"]}, {"name": "B", "images": ["gif"]}],
         False, '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" '
                'ContentType="image/png"/><Default Extension="jpeg" ContentType="image/jpeg"/><Default '
                'Extension="gif" ContentType="image/gif"/><Override PartName="/xl/workbook.xml"'),
        # Parts are numbered workbook-wide: two sheets' tables, charts and drawings.
        ("[Content_Types].xml", [{"name": "A", "tables": 2, "charts": 1}, {"name": "B", "tables": 1, "images": ["png"]}],
         False, f'<Override PartName="/xl/tables/table3.xml" ContentType="{CT}spreadsheetml.table+xml"/>'
                f'<Override PartName="/xl/charts/chart1.xml" ContentType="{CT}drawingml.chart+xml"/>'
                f'<Override PartName="/xl/drawings/drawing1.xml" ContentType="{CT}drawing+xml"/>'
                f'<Override PartName="/xl/drawings/drawing2.xml" ContentType="{CT}drawing+xml"/>'),
        # Shared strings, then the theme that charts need, close the map.
        ("[Content_Types].xml", [{"name": "A", "charts": 1}], True,
         f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT}spreadsheetml.sharedStrings+xml"/>'
         f'<Override PartName="/xl/theme/theme1.xml" ContentType="{CT}theme+xml"/></Types>'),
        ("[Content_Types].xml", ONE, False, f'worksheet+xml"/></Types>'),
        # The workbook's relationships: sheets, styles, shared strings, theme, in that order of ids.
        ("xl/_rels/workbook.xml.rels", [{"name": "A", "charts": 1}, {"name": "B"}], True,
         f'<Relationship Id="rId3" Type="{REL}styles" Target="styles.xml"/><Relationship Id="rId4" '
         f'Type="{REL}sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId5" Type="{REL}theme" '
         'Target="theme/theme1.xml"/></Relationships>'),
        ("xl/_rels/workbook.xml.rels", [{"name": "A", "charts": 1}], False,
         f'<Relationship Id="rId3" Type="{REL}theme" Target="theme/theme1.xml"/>'),
        ("xl/_rels/workbook.xml.rels", ONE, False,
         f'<Relationship Id="rId2" Type="{REL}styles" Target="styles.xml"/></Relationships>'),
        # Sheet names are escaped in the workbook and in the document properties.
        ("xl/workbook.xml", [{"name": "R&D <1>"}, {"name": "Q\"2\""}],
         False, '<sheets><sheet name="R&amp;D &lt;1&gt;" sheetId="1" r:id="rId1"/><sheet name="Q&quot;2&quot;" '
                'sheetId="2" r:id="rId2"/></sheets>'),
        ("docProps/app.xml", [{"name": "R&D"}, {"name": "B"}], False,
         '<vt:i4>2</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size="2" '
         'baseType="lpstr"><vt:lpstr>R&amp;D</vt:lpstr><vt:lpstr>B</vt:lpstr></vt:vector></TitlesOfParts>'),
        ("_rels/.rels", ONE, False,
         f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/>'),
    ],
)
def test_package_part_element(part, sheets, shared, fragment):
    assert fragment in _vemra_testing.package_part(part, sheets, shared)


@pytest.mark.parametrize(
    "urls, tables, drawing, fragment",
    [
        (["https://example.com/a", "https://example.com/a"], [], None,
         f'<Relationship Id="rId1" Type="{REL}hyperlink" Target="https://example.com/a" TargetMode="External"/>\n'
         f'<Relationship Id="rId2" Type="{REL}hyperlink" Target="https://example.com/a" TargetMode="External"/>\n'
         "</Relationships>"),
        ([], [3, 4], 2,
         f'<Relationship Id="rIdTable1" Type="{REL}table" Target="../tables/table3.xml"/>\n'
         f'<Relationship Id="rIdTable2" Type="{REL}table" Target="../tables/table4.xml"/>\n'
         f'<Relationship Id="rIdDraw1" Type="{REL}drawing" Target="../drawings/drawing2.xml"/>\n</Relationships>'),
        (["https://example.com/?a=1&b=2"], [], None, 'Target="https://example.com/?a=1&amp;b=2"'),
    ],
)
def test_sheet_relationships_element(urls, tables, drawing, fragment):
    part = _vemra_testing.sheet_rels(urls, tables, drawing)
    assert part.startswith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships ')
    assert fragment in part
