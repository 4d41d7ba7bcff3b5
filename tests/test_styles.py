"""The styles part: built-in entries, number formats from column_formats, deduplication."""

import io
import re
import zipfile

import pyarrow as pa
import pytest

import vemra
from conftest import BUILTIN_NUMFMTS

INVALID_CODE_HINT = "Use valid Excel format codes like '0.00', '#,##0', or named formats like 'currency', 'decimal2'"

FRESH_STYLES = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">\n'
    '<numFmts count="14">\n'
    + BUILTIN_NUMFMTS
    + "</numFmts>\n"
    '<fonts count="3">\n'
    '  <font><sz val="11"/><name val="Calibri"/></font>\n'
    '  <font><b/><sz val="11"/><name val="Calibri"/></font>\n'
    '  <font><u/><sz val="11"/><color rgb="FF0000FF"/><name val="Calibri"/></font>\n'
    "</fonts>\n"
    '<fills count="3">\n'
    '  <fill><patternFill patternType="none"/></fill>\n'
    '  <fill><patternFill patternType="gray125"/></fill>\n'
    '  <fill><patternFill patternType="solid"><fgColor rgb="FFD9D9D9"/></patternFill></fill>\n'
    "</fills>\n"
    '<borders count="1">\n'
    "  <border><left/><right/><top/><bottom/><diagonal/></border>\n"
    "</borders>\n"
    '<cellStyleXfs count="1">\n'
    '  <xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>\n'
    "</cellStyleXfs>\n"
    '<cellXfs count="11">\n'
    '  <xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>\n'
    '  <xf numFmtId="164" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    '  <xf numFmtId="0" fontId="1" fillId="0" borderId="0" applyFont="1"/>\n'
    '  <xf numFmtId="0" fontId="1" fillId="2" borderId="0" applyFont="1" applyFill="1"/>\n'
    '  <xf numFmtId="168" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    '  <xf numFmtId="9" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    '  <xf numFmtId="10" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    '  <xf numFmtId="165" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    '  <xf numFmtId="166" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    '  <xf numFmtId="0" fontId="2" fillId="0" borderId="0" applyFont="1"/>\n'
    '  <xf numFmtId="14" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n'
    "</cellXfs>\n"
    '<cellStyles count="1">\n'
    '  <cellStyle name="Normal" xfId="0" builtinId="0"/>\n'
    "</cellStyles>\n"
    '<dxfs count="0">\n'
    "</dxfs>\n"
    "</styleSheet>"
)


def styles_with(custom_codes=(), num_fmt_ids=()):
    """The expected part: the built-ins plus custom codes (id, escaped code) and cell formats
    that each carry only a number format."""
    text = FRESH_STYLES.replace('<numFmts count="14">', '<numFmts count="%d">' % (14 + len(custom_codes)))
    text = text.replace(
        "</numFmts>",
        "".join('  <numFmt numFmtId="%d" formatCode="%s"/>\n' % c for c in custom_codes) + "</numFmts>",
    )
    text = text.replace('<cellXfs count="11">', '<cellXfs count="%d">' % (11 + len(num_fmt_ids)))
    return text.replace(
        "</cellXfs>",
        "".join(
            '  <xf numFmtId="%d" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>\n' % i
            for i in num_fmt_ids
        )
        + "</cellXfs>",
    )


def table():
    return pa.table({"a": [1.5, 2.5], "b": [3, 4], "c": [5, 6]})


def write(**options):
    data = vemra.write_sheet_arrow_to_bytes(table(), **options)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read("xl/styles.xml").decode("utf-8"), z.read("xl/worksheets/sheet1.xml").decode("utf-8")


def row2_styles(sheet):
    """Column letter -> the s attribute of its first data cell (None when it has none)."""
    found = {}
    for letter in "ABC":
        m = re.search(r'<c r="%s2"( s="(\d+)")?[ >/]' % letter, sheet)
        assert m, letter
        found[letter] = int(m.group(2)) if m.group(2) else None
    return found


def test_fresh_registry_writes_only_the_builtins():
    styles, _ = write()
    assert styles == FRESH_STYLES


@pytest.mark.parametrize(
    "column_formats, custom_codes, num_fmt_ids, cell_ids",
    [
        pytest.param({"a": "decimal4"}, [], [167], {"A": 11}, id="named-not-builtin-xf"),
        pytest.param({"a": "percentage_integer"}, [], [174], {"A": 11}, id="percentage-integer-by-name"),
        pytest.param({"b": "0%"}, [], [], {"B": 5}, id="0%-is-builtin-percentage"),
        pytest.param({"a": "currency"}, [], [], {"A": 4}, id="currency-reuses-builtin"),
        pytest.param({"a": "CURRENCY", "b": "Date", "c": "0.00"}, [], [], {"A": 4, "B": 10, "C": 8}, id="case-and-alias"),
        pytest.param({"a": "DateTime", "b": "Integer"}, [], [], {"A": 1, "B": 7}, id="datetime-integer"),
        pytest.param({"a": "0.00E+00"}, [], [175], {"A": 11}, id="scientific-alias"),
        pytest.param(
            {"a": "0.000", "b": "0.000"}, [(178, "0.000")], [178], {"A": 11, "B": 11}, id="custom-shared"
        ),
        pytest.param(
            {"a": "0.000", "b": "0.000", "c": "0.0"},
            [(178, "0.000"), (179, "0.0")],
            [178, 179],
            {"A": 11, "B": 11, "C": 12},
            id="custom-next-id",
        ),
        pytest.param(
            {"c": "0.0", "a": "0.000"},
            [(178, "0.000"), (179, "0.0")],
            [178, 179],
            {"A": 11, "B": None, "C": 12},
            id="registered-in-schema-order",
        ),
        pytest.param(
            {"a": "0.0 \"m\"", "b": "0.0 \"M\""},
            [(178, "0.0 &quot;m&quot;"), (179, "0.0 &quot;M&quot;")],
            [178, 179],
            {"A": 11, "B": 12},
            id="codes-are-case-sensitive",
        ),
        pytest.param(
            {"a": "#,##0 \"a&b\" <'x'>"},
            [(178, "#,##0 &quot;a&amp;b&quot; &lt;&apos;x&apos;&gt;")],
            [178],
            {"A": 11},
            id="code-escaped",
        ),
        pytest.param({"a": "yyyy-mm-dd"}, [(178, "yyyy-mm-dd")], [178], {"A": 11}, id="date-code-is-custom"),
        pytest.param({"a": "\u20ac"}, [(178, "\u20ac")], [178], {"A": 11}, id="symbol-only-code"),
        pytest.param({"a": ""}, [], [], {"A": None}, id="empty-means-unformatted"),
    ],
)
def test_column_formats(column_formats, custom_codes, num_fmt_ids, cell_ids):
    styles, sheet = write(column_formats=column_formats)
    assert styles == styles_with(custom_codes, num_fmt_ids)
    cells = row2_styles(sheet)
    for letter, want in cell_ids.items():
        assert cells[letter] == want, letter


@pytest.mark.parametrize("code", ["money", "   ", " currency", "crrency", "Prix unitaire", "\u00e9t\u00e9\u3000"])
def test_code_of_letters_and_spaces_is_rejected(code):
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(table(), column_formats={"b": code})
    assert str(info.value) == "Validation error: Invalid format code: '%s'. %s" % (code, INVALID_CODE_HINT)


def test_styled_headers_are_bold_on_gray(conformant):
    import openpyxl

    data = vemra.write_sheet_arrow_to_bytes(table(), styled_headers=True)
    conformant(data)
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    for cell in ws[1]:
        assert (cell.font.b, cell.fill.patternType, cell.fill.fgColor.rgb) == (True, "solid", "FFD9D9D9")
    assert [(c.font.b, c.fill.patternType) for c in ws[2]] == [(False, None)] * ws.max_column


@pytest.mark.parametrize("font, expected", [
    ({"bold": True}, (True, None, "Calibri", 11)),
    ({"color": "C00000"}, (False, "FFC00000", "Calibri", 11)),
    ({"size": 14}, (False, None, "Calibri", 14)),
    ({"name": "Arial", "italic": True}, (False, None, "Arial", 11)),
])
def test_a_font_keeps_the_default_face_it_does_not_set(conformant, font, expected):
    import openpyxl

    data = vemra.write_sheet_arrow_to_bytes(table(), cell_styles=[{"row": 2, "col": 0, "font": font}])
    conformant(data)
    f = openpyxl.load_workbook(io.BytesIO(data)).active["A2"].font
    assert (f.b, f.color.rgb if f.color is not None else None, f.name, f.sz) == expected


def test_libreoffice_keeps_the_default_face_of_styled_cells(tmp_path):
    """LibreOffice fills a font without a face with its own default (a serif); resaved, every cell font
    is still the workbook's."""
    import openpyxl

    from conftest import libreoffice_convert

    book = tmp_path / "book.xlsx"
    book.write_bytes(vemra.write_sheet_arrow_to_bytes(table(), styled_headers=True, cell_styles=[
        {"row": 2, "col": 0, "font": {"bold": True}}, {"row": 3, "col": 0, "font": {"color": "C00000"}}]))
    ws = openpyxl.load_workbook(libreoffice_convert(book, "xlsx", tmp_path / "out")).active
    assert [(ws[ref].font.name, ws[ref].font.sz) for ref in ("A1", "A2", "A3")] == [("Calibri", 11)] * 3
    assert (ws["A1"].font.b, ws["A2"].font.b, ws["A3"].font.color.rgb) == (True, True, "FFC00000")
