"""Cell styles, data validations and conditional formats: option conversion, the styles part, the
cells' style ids and the worksheet elements."""
import io
import re

import numpy as np
import pyarrow as pa
import pytest

import vemra
from conftest import BUILTIN_NUMFMTS, libreoffice_convert, member_text

MISSING = object()  # a key left out of an entry

INVALID_CODE_HINT = "Use valid Excel format codes like '0.00', '#,##0', or named formats like 'currency', 'decimal2'"


def abc():
    return pa.table({"a": [1.5, 2.5, 3.5], "b": [1, 2, 3], "c": ["x", "y", "z"]})


def write(**options):
    data = vemra.write_sheet_arrow_to_bytes(abc(), **options)
    return member_text(data, "xl/styles.xml"), member_text(data, "xl/worksheets/sheet1.xml")


def style_id(sheet, ref):
    """The s attribute of a cell, or None when it has none."""
    m = re.search(r'<c r="%s"( s="(\d+)")?[ >/]' % ref, sheet)
    assert m, ref
    return int(m.group(2)) if m.group(2) else None


def section(styles, tag):
    """The lines of one list of the styles part, without its start and end tags."""
    m = re.search(r"<%s count=\"\d+\">\n(.*?)</%s>" % (tag, tag), styles, re.S)
    assert m, tag
    return m.group(1).splitlines()


def xf_line(styles, cell_format_id):
    return section(styles, "cellXfs")[cell_format_id]


def merged(base, changes):
    """The entry `base` with `changes` applied; a key changed to MISSING is removed."""
    entry = dict(base, **changes)
    return {k: v for k, v in entry.items() if v is not MISSING}


def sheet_tail(sheet):
    """Everything after the rows, without the closing tag."""
    return sheet[sheet.index("</sheetData>") + len("</sheetData>"):-len("</worksheet>")]


BUILTIN_XFS = (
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
)

RICH_CELL_STYLES = [
    {"row": 2, "col": 0,
     "font": {"bold": True, "italic": True, "underline": True, "size": 10.5, "color": "#1f4e79", "name": "Arial"},
     "fill": {"pattern": "solid", "fg_color": "#ffff00", "bg_color": "00FF00"},
     "border": {"left": {"style": "medium", "color": "FF000000"}, "right": {"style": "dotted"},
                "top": {"style": "double", "color": "ff0000"}, "bottom": {"style": "dashed", "color": "not hex"}},
     "alignment": {"horizontal": "right", "vertical": "top", "wrap_text": True, "text_rotation": 200},
     "number_format": '0.0" kg"'},
    {"row": 3, "col": 1, "fill": {"pattern": "gray125"},
     "border": {"left": {"style": "thick"}, "right": "thin", "top": {"style": "Thick"}},
     "alignment": {}, "number_format": "Currency"},
    {"row": 4, "col": 2, "font": {"color": "blue", "size": 14}, "fill": {"pattern": "Solid", "fg_color": "FFFF00"}},
]

RICH_CONDITIONAL_FORMATS = [
    {"start_row": 2, "start_col": 0, "end_row": 4, "end_col": 0, "rule_type": "cell_value",
     "operator": "greater_than", "value": "2"},
    {"start_row": 2, "start_col": 1, "end_row": 4, "end_col": 1, "rule_type": "top10", "rank": 1,
     "style": {"font": {"italic": True, "color": "00B050", "size": 20, "name": "X"}, "fill": {"fg_color": "FFC7CE"},
               "border": {"bottom": {"style": "thin", "color": "9C0006"}}, "number_format": "0.000",
               "alignment": {"horizontal": "center", "vertical": "bottom", "wrap_text": True}}},
    # Colour scales and data bars take no differential format: their style is never registered.
    {"start_row": 2, "start_col": 0, "end_row": 4, "end_col": 0, "rule_type": "color_scale",
     "min_color": "FFFFFF", "max_color": "FF0000", "style": {"font": {"bold": True, "size": 30}}},
]

RICH_STYLES = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">\n'
    '<numFmts count="16">\n' + BUILTIN_NUMFMTS +
    '  <numFmt numFmtId="178" formatCode="0.0&quot; kg&quot;"/>\n'
    '  <numFmt numFmtId="179" formatCode="0.000"/>\n'
    "</numFmts>\n"
    '<fonts count="7">\n'
    '  <font><sz val="11"/><name val="Calibri"/></font>\n'
    '  <font><b/><sz val="11"/><name val="Calibri"/></font>\n'
    '  <font><u/><sz val="11"/><color rgb="FF0000FF"/><name val="Calibri"/></font>\n'
    '  <font><b/><i/><u/><sz val="10.5"/><color rgb="FF1F4E79"/><name val="Arial"/></font>\n'
    '  <font><sz val="14"/><name val="Calibri"/></font>\n'
    '  <font><b/><sz val="11"/><color rgb="FFFF0000"/><name val="Calibri"/></font>\n'
    '  <font><i/><sz val="20"/><color rgb="FF00B050"/><name val="X"/></font>\n'
    "</fonts>\n"
    '<fills count="6">\n'
    '  <fill><patternFill patternType="none"/></fill>\n'
    '  <fill><patternFill patternType="gray125"/></fill>\n'
    '  <fill><patternFill patternType="solid"><fgColor rgb="FFD9D9D9"/></patternFill></fill>\n'
    '  <fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor rgb="FF00FF00"/></patternFill></fill>\n'
    '  <fill><patternFill patternType="none"/></fill>\n'
    '  <fill><patternFill patternType="none"/></fill>\n'
    "</fills>\n"
    '<borders count="4">\n'
    "  <border><left/><right/><top/><bottom/><diagonal/></border>\n"
    '  <border><left style="medium"><color rgb="FF000000"/></left><right style="dotted"></right>'
    '<top style="double"><color rgb="FFFF0000"/></top><bottom style="dashed"></bottom><diagonal/></border>\n'
    '  <border><left style="thick"></left><right/><top style="thin"></top><bottom/><diagonal/></border>\n'
    '  <border><left/><right/><top/><bottom style="thin"><color rgb="FF9C0006"/></bottom><diagonal/></border>\n'
    "</borders>\n"
    '<cellStyleXfs count="1">\n'
    '  <xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>\n'
    "</cellStyleXfs>\n"
    '<cellXfs count="16">\n' + BUILTIN_XFS +
    '  <xf numFmtId="178" fontId="3" fillId="3" borderId="1" applyFont="1" applyFill="1" applyBorder="1" '
    'applyNumberFormat="1" applyAlignment="1"><alignment horizontal="right" vertical="top" wrapText="1" '
    'textRotation="180"/></xf>\n'
    '  <xf numFmtId="168" fontId="0" fillId="1" borderId="2" applyFill="1" applyBorder="1" applyNumberFormat="1" '
    'applyAlignment="1"><alignment/></xf>\n'
    '  <xf numFmtId="0" fontId="4" fillId="4" borderId="0" applyFont="1" applyFill="1"/>\n'
    '  <xf numFmtId="0" fontId="5" fillId="0" borderId="0" applyFont="1"/>\n'
    '  <xf numFmtId="179" fontId="6" fillId="5" borderId="3" applyFont="1" applyFill="1" applyBorder="1" '
    'applyNumberFormat="1" applyAlignment="1"><alignment horizontal="center" vertical="bottom" wrapText="1"/></xf>\n'
    "</cellXfs>\n"
    '<cellStyles count="1">\n'
    '  <cellStyle name="Normal" xfId="0" builtinId="0"/>\n'
    "</cellStyles>\n"
    '<dxfs count="2">\n'
    '  <dxf><font><b/><color rgb="FFFF0000"/></font></dxf>\n'
    '  <dxf><font><i/><color rgb="FF00B050"/></font><numFmt numFmtId="0" formatCode=""/>'
    '<fill><patternFill patternType="solid"><fgColor rgb="FFFFC7CE"/><bgColor rgb="FFFFFFFF"/></patternFill></fill>'
    '<alignment horizontal="center" vertical="bottom"/>'
    '<border><left/><right/><top/><bottom style="thin"><color rgb="FF9C0006"/></bottom></border></dxf>\n'
    "</dxfs>\n"
    "</styleSheet>"
)


def test_rich_styles_part():
    styles, sheet = write(cell_styles=RICH_CELL_STYLES, conditional_formats=RICH_CONDITIONAL_FORMATS)
    assert styles == RICH_STYLES
    assert [style_id(sheet, ref) for ref in ("A2", "B3", "C4", "B2", "A3")] == [11, 12, 13, None, None]
    assert ('<cfRule type="cellIs" dxfId="0" operator="greaterThan" priority="1">' in sheet
            and '<cfRule type="top10" dxfId="1" priority="1" rank="1"/>' in sheet)


# ---------------------------------------------------------------------------------------------
# Cell style ids


@pytest.mark.parametrize(
    "options, expected",
    [
        # An entry without style keys registers the empty style: cell format 0, written as such.
        ({"cell_styles": [{"row": 2, "col": 0}]}, {"A2": 0, "A3": None}),
        # A cell style beats the column's format; the other cells of the column keep it.
        ({"column_formats": {"a": "currency"}, "cell_styles": [{"row": 3, "col": 0, "number_format": "0.0%"}]},
         {"A2": 4, "A3": 11, "A4": 4}),
        # The same cell twice: the later entry wins.
        ({"cell_styles": [{"row": 2, "col": 1, "font": {"bold": True}}, {"row": 2, "col": 1, "font": {"italic": True}}]},
         {"B2": 12}),
        # Named formats reuse the built-in cell formats; an empty code is no format.
        ({"cell_styles": [{"row": 2, "col": 0, "number_format": "Currency"}, {"row": 3, "col": 0, "number_format": ""},
                          {"row": 4, "col": 0, "number_format": "percentage"}]},
         {"A2": 4, "A3": 0, "A4": 5}),
        # Equal styles share one cell format.
        ({"cell_styles": [{"row": r, "col": c, "fill": {"pattern": "solid", "fg_color": "DDEBF7"}}
                          for r in (2, 3) for c in (0, 2)]},
         {"A2": 11, "C2": 11, "A3": 11, "C3": 11, "B2": None}),
        # Header cells never take a cell style; coordinates outside the data style nothing.
        ({"cell_styles": [{"row": 1, "col": 0, "font": {"bold": True}}, {"row": 9, "col": 9, "font": {"bold": True}}]},
         {"A1": None, "A2": None}),
        # Non-dict elements and entries without row are skipped; the rest still apply.
        ({"cell_styles": ["x", {"col": 0, "font": {"bold": True}}, {"row": 2, "col": 2, "font": {"italic": True}}]},
         {"A2": None, "C2": 11}),
    ],
)
def test_cell_style_ids(options, expected):
    _, sheet = write(**options)
    assert {ref: style_id(sheet, ref) for ref in expected} == expected


def test_same_cell_twice_keeps_both_formats():
    styles, _ = write(cell_styles=[{"row": 2, "col": 1, "font": {"bold": True}},
                                   {"row": 2, "col": 1, "font": {"italic": True}}])
    assert section(styles, "cellXfs")[11:] == [
        '  <xf numFmtId="0" fontId="3" fillId="0" borderId="0" applyFont="1"/>',
        '  <xf numFmtId="0" fontId="4" fillId="0" borderId="0" applyFont="1"/>',
    ]


def test_date_and_timestamp_cells_take_the_cell_style():
    import datetime

    t = pa.table({"d": [datetime.date(2024, 1, 2)], "t": pa.array([datetime.datetime(2024, 1, 2, 3)], pa.timestamp("s"))})
    sheet = member_text(vemra.write_sheet_arrow_to_bytes(
        t, cell_styles=[{"row": 2, "col": 0, "number_format": "dd/mm/yyyy"}]), "xl/worksheets/sheet1.xml")
    assert (style_id(sheet, "A2"), style_id(sheet, "B2")) == (11, 1)


# ---------------------------------------------------------------------------------------------
# Conversion of the style keys


@pytest.mark.parametrize(
    "style, xf, lines",
    [
        # Size and name left open are the default font's; wrong optional values count as absent.
        ({"font": {"bold": True}}, '<xf numFmtId="0" fontId="3" fillId="0" borderId="0" applyFont="1"/>',
         {"fonts": '  <font><b/><sz val="11"/><name val="Calibri"/></font>'}),
        ({"font": {"bold": np.bool_(True), "size": "12", "color": 255, "name": None, "underline": np.False_}},
         '<xf numFmtId="0" fontId="3" fillId="0" borderId="0" applyFont="1"/>',
         {"fonts": '  <font><b/><sz val="11"/><name val="Calibri"/></font>'}),
        ({"font": {"size": 9, "name": "Consolas"}}, '<xf numFmtId="0" fontId="3" fillId="0" borderId="0" applyFont="1"/>',
         {"fonts": '  <font><sz val="9"/><name val="Consolas"/></font>'}),
        # A fill without pattern shows no colour.
        ({"fill": {"fg_color": "FFFF00"}}, '<xf numFmtId="0" fontId="0" fillId="3" borderId="0" applyFill="1"/>',
         {"fills": '  <fill><patternFill patternType="none"/></fill>'}),
        ({"fill": {"pattern": "gray125", "fg_color": None}},
         '<xf numFmtId="0" fontId="0" fillId="1" borderId="0" applyFill="1"/>', {}),
        # Border sides that are not dicts, lack a str style or spell it differently.
        ({"border": {"left": "thin", "right": {"style": "thick", "color": 5}, "top": {"color": "FF0000"},
                     "bottom": {"style": 2}}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" applyBorder="1"/>',
         {"borders": '  <border><left/><right style="thick"></right><top/><bottom/><diagonal/></border>'}),
        ({"border": {"left": {"style": "Thick"}, "right": {"style": "hair"}, "top": {"style": "thin"}}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" applyBorder="1"/>',
         {"borders": '  <border><left style="thin"></left><right style="thin"></right><top style="thin"></top>'
                     '<bottom/><diagonal/></border>'}),
        # A border with no usable side is the built-in empty border.
        ({"border": {"left": None}}, '<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>', {}),
        ({"alignment": {"horizontal": "middle", "vertical": "middle"}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyAlignment="1"><alignment/></xf>', {}),
        ({"alignment": {"horizontal": "justify", "vertical": "center", "text_rotation": -45}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyAlignment="1">'
         '<alignment horizontal="justify" vertical="center" textRotation="135"/></xf>', {}),
        ({"alignment": {"horizontal": "Left", "text_rotation": 3000000000}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyAlignment="1"><alignment/></xf>', {}),
        ({"alignment": {"text_rotation": 45.0, "wrap_text": False}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyAlignment="1"><alignment/></xf>', {}),
        ({"alignment": {"text_rotation": 255}},
         '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyAlignment="1"><alignment textRotation="255"/></xf>',
         {}),
        ({"number_format": "0.0%"}, '<xf numFmtId="178" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>',
         {"numFmts": '  <numFmt numFmtId="178" formatCode="0.0%"/>'}),
        ({"number_format": "DECIMAL4", "unknown": 1}, '<xf numFmtId="167" fontId="0" fillId="0" borderId="0" '
                                                      'applyNumberFormat="1"/>', {}),
    ],
)
def test_style_conversion(style, xf, lines):
    styles, sheet = write(cell_styles=[dict(style, row=2, col=0)])
    cell_format = style_id(sheet, "A2")
    assert xf_line(styles, cell_format) == "  " + xf
    for tag, line in lines.items():
        assert section(styles, tag)[-1] == line


@pytest.mark.parametrize(
    "bad",
    [
        {"font": {"bold": "yes"}},
        {"font": {"italic": 1}},
        {"font": {"underline": None}},
        {"font": "bold"},
        {"font": None},
        {"fill": {"pattern": 1}},
        {"fill": ["solid"]},
        {"border": "thin"},
        {"alignment": {"wrap_text": 1}},
        {"alignment": []},
        {"number_format": 5},
        {"number_format": None},
        {"row": MISSING},
        {"row": None},
        {"row": -1},
        {"col": "1"},
        {"col": 1.0},
    ],
)
def test_failing_cell_style_drops_only_its_entry(bad):
    entry = merged({"row": 2, "col": 0, "fill": {"pattern": "solid", "fg_color": "FF0000"}}, bad)
    styles, sheet = write(cell_styles=[entry, {"row": 3, "col": 0, "font": {"bold": True}}])
    assert (style_id(sheet, "A2"), style_id(sheet, "A3")) == (None, 11)
    assert section(styles, "fills")[3:] == [] and len(section(styles, "cellXfs")) == 12


@pytest.mark.parametrize("code", ["money", "  "])
@pytest.mark.parametrize("option", ["cell_styles", "conditional_formats"])
def test_invalid_custom_code_fails_the_call(option, code):
    if option == "cell_styles":
        entries = [{"row": 2, "col": 0, "number_format": code}]
    else:
        entries = [{"start_row": 2, "start_col": 0, "end_row": 3, "end_col": 0, "rule_type": "top10", "rank": 1,
                    "style": {"number_format": code}}]
    with pytest.raises(OSError) as err:
        vemra.write_sheet_arrow_to_bytes(abc(), **{option: entries})
    assert str(err.value) == "Validation error: Invalid format code: '%s'. %s" % (code, INVALID_CODE_HINT)


# ---------------------------------------------------------------------------------------------
# Data validations

A2_A4 = {"start_row": 2, "start_col": 0, "end_row": 4, "end_col": 0}
# What every rule carries: blanks allowed, the prompt shown and a wrong entry refused.
SHOWN = ' allowBlank="1" showInputMessage="1" showErrorMessage="1"'


@pytest.mark.parametrize(
    "entry, element",
    [
        ({"type": "list", "items": ["a", "b & c"]},
         '<dataValidation sqref="A2:A4" type="list" showDropDown="0"' + SHOWN
         + '><formula1>"a,b &amp; c"</formula1></dataValidation>'),
        ({"type": "list", "items": ("x",), "show_dropdown": False, "error_title": "Pick", "error_message": 'one of "x"'},
         '<dataValidation sqref="A2:A4" type="list" showDropDown="1"' + SHOWN
         + ' errorTitle="Pick" error="one of &quot;x&quot;"><formula1>"x"</formula1></dataValidation>'),
        ({"type": "list", "items": [], "show_dropdown": np.True_},
         '<dataValidation sqref="A2:A4" type="list" showDropDown="0"' + SHOWN
         + '><formula1>""</formula1></dataValidation>'),
        ({"type": "whole_number", "min": -(2 ** 63), "max": 2 ** 63 - 1},
         '<dataValidation sqref="A2:A4" type="whole" operator="between"' + SHOWN
         + "><formula1>-9223372036854775808</formula1><formula2>9223372036854775807</formula2></dataValidation>"),
        ({"type": "decimal", "min": 10, "max": 0.25, "error_title": 5, "error_message": None},
         '<dataValidation sqref="A2:A4" type="decimal" operator="between"' + SHOWN + '><formula1>10.0</formula1>'
         "<formula2>0.25</formula2></dataValidation>"),
        ({"type": "text_length", "min": 0, "max": 2 ** 64 - 1, "show_dropdown": False},
         '<dataValidation sqref="A2:A4" type="textLength" operator="between"' + SHOWN + '><formula1>0</formula1>'
         "<formula2>18446744073709551615</formula2></dataValidation>"),
        ({"type": "whole_number", "min": 1, "max": 9, "start_row": 9, "end_row": 3, "start_col": 2},
         '<dataValidation sqref="A3:C9" type="whole" operator="between"' + SHOWN + '><formula1>1</formula1>'
         "<formula2>9</formula2></dataValidation>"),
    ],
)
def test_validation_element(entry, element):
    _, sheet = write(data_validations=[dict(A2_A4, **entry)])
    assert sheet_tail(sheet) == '<dataValidations count="1">' + element + "</dataValidations>"


@pytest.mark.parametrize(
    "bad",
    [
        {"type": "whole", "min": 1, "max": 2},
        {"type": "textLength", "min": 1, "max": 2},
        {"type": "List", "items": ["a"]},
        {"type": None},
        {"items": ["a"]},
        {"type": "list", "items": ["a", 1]},
        {"type": "list", "items": "ab"},
        {"type": "list", "items": b"ab"},
        {"type": "list"},
        {"type": "decimal", "min": 1},
        {"type": "decimal", "min": "1", "max": 2},
        {"type": "text_length", "min": -1, "max": 2},
        {"type": "text_length", "min": 1.0, "max": 2},
        {"type": "whole_number", "min": 0, "max": 2 ** 63},
        {"type": "list", "items": ["a"], "show_dropdown": 1},
        {"type": "list", "items": ["a"], "show_dropdown": None},
        {"type": "list", "items": ["a"], "start_row": None},
        {"type": "list", "items": ["a"], "start_row": MISSING},
        {"type": "list", "items": ["a"], "end_col": -1},
    ],
)
def test_failing_validation_is_dropped(bad):
    entry = merged(A2_A4, bad)
    good = dict(A2_A4, type="list", items=["ok"])
    _, sheet = write(data_validations=[entry, good, "not a dict"])
    assert sheet_tail(sheet) == ('<dataValidations count="1"><dataValidation sqref="A2:A4" type="list" '
                                 'showDropDown="0"' + SHOWN + '><formula1>"ok"</formula1></dataValidation>'
                                 '</dataValidations>')


@pytest.mark.parametrize("ranges, message", [
    ([(2, 0, 4, 1), (3, 1, 3, 1)], "validation range A2:B4 overlaps validation range B3:B3"),
    ([(4, 2, 4, 2), (2, 2, 9, 0)], "validation range C4:C4 overlaps validation range A2:C9"),
    ([(2, 0, 2, 0), (2, 0, 2, 0)], "validation range A2:A2 is given twice"),
    ([(2, 0, 3, 0), (4, 0, 5, 0), (2, 1, 5, 1)], None),
])
def test_validations_that_share_a_cell_are_refused(ranges, message):
    """A cell holds one validation; a sheet whose validations overlap is repaired when opened."""
    entries = [{"start_row": r0, "start_col": c0, "end_row": r1, "end_col": c1, "type": "whole_number", "min": 1,
                "max": 9} for r0, c0, r1, c1 in ranges]
    for write_to_bytes in (lambda: vemra.write_sheet_arrow_to_bytes(abc(), data_validations=entries),
                           lambda: vemra.write_sheets_arrow_to_bytes([{"data": abc(), "data_validations": entries}])):
        if message is None:
            assert member_text(write_to_bytes(), "xl/worksheets/sheet1.xml").count("<dataValidation ") == len(ranges)
        else:
            with pytest.raises(ValueError, match=f"^data_validations: {message}$"):
                write_to_bytes()


def test_validations_refuse_wrong_entries_and_quote_list_items(conformant):
    import openpyxl

    items = ['say "hi"', "plain", "日本"]
    data = vemra.write_sheet_arrow_to_bytes(abc(), data_validations=[
        dict(A2_A4, type="list", items=items, error_title="Pick", error_message="One of the list"),
        dict(A2_A4, start_col=1, end_col=1, type="whole_number", min=1, max=9)])
    conformant(data)
    rules = openpyxl.load_workbook(io.BytesIO(data)).active.data_validations.dataValidation
    assert [(r.type, r.allow_blank, r.showInputMessage, r.showErrorMessage) for r in rules] == [
        ("list", True, True, True), ("whole", True, True, True)]
    # Excel's list formula: one quoted text, a quote inside an item doubled.
    assert rules[0].formula1 == '"say ""hi"",plain,日本"'


LONG = ["x" * 100, "y" * 100, "z" * 53]  # 255 characters with the two commas: Excel's most


@pytest.mark.parametrize("items, length", [
    (LONG + ["w"], 257),
    (LONG[:2] + ['"' * 27], 256),  # each quote is written twice
    (["😀" * 128], 256),  # two UTF-16 code units each
])
@pytest.mark.parametrize("form", ["keyword", "sheet dict", "sheet dict to bytes"])
def test_list_excel_cannot_keep_is_an_error(tmp_path, items, length, form):
    path = tmp_path / "out.xlsx"

    def call(items):
        # A valid rule first: the faulty one fails the call, it is not dropped.
        entries = [dict(A2_A4, type="list", items=["ok"]), dict(A2_A4, type="list", items=items)]
        if form == "keyword":
            return vemra.write_sheet_arrow_to_bytes(abc(), data_validations=entries)
        if form == "sheet dict":
            return vemra.write_sheets_arrow([{"data": abc(), "name": "S", "data_validations": entries}], str(path), 1)
        return vemra.write_sheets_arrow_to_bytes([{"data": abc(), "data_validations": entries}], 1)

    with pytest.raises(ValueError) as err:
        call(items)
    assert str(err.value) == f"data_validations: the list items make a formula of {length} characters; Excel allows 255"
    with pytest.raises(ValueError) as err:
        call(["a", "b,c"])
    assert str(err.value) == ("data_validations: the list item 'b,c' holds a comma, which Excel reads as a "
                              "separator between items")
    assert not path.exists()


def test_list_at_excel_limit_is_written(conformant):
    import openpyxl

    data = vemra.write_sheet_arrow_to_bytes(abc(), data_validations=[dict(A2_A4, type="list", items=LONG)])
    conformant(data)
    rule = openpyxl.load_workbook(io.BytesIO(data)).active.data_validations.dataValidation[0]
    assert rule.formula1 == '"' + ",".join(LONG) + '"'


# ---------------------------------------------------------------------------------------------
# Conditional formats


def cf_element(rule):
    return '<conditionalFormatting sqref="A2:A10">' + rule + "</conditionalFormatting>"


A2_A10 = {"start_row": 2, "start_col": 0, "end_row": 10, "end_col": 0}


@pytest.mark.parametrize(
    "entry, rule",
    [
        ({"rule_type": "cell_value", "operator": "greater_than", "value": "100"},
         '<cfRule type="cellIs" dxfId="0" operator="greaterThan" priority="1"><formula>100</formula></cfRule>'),
        *[({"rule_type": "cell_value", "operator": op, "value": "1", "priority": 7},
           '<cfRule type="cellIs" dxfId="0" operator="%s" priority="7"><formula>1</formula></cfRule>' % name)
          for op, name in [("less_than", "lessThan"), ("equal", "equal"), ("not_equal", "notEqual"),
                           ("greater_than_or_equal", "greaterThanOrEqual"),
                           ("less_than_or_equal", "lessThanOrEqual"), ("gt", "greaterThan"),
                           (">", "greaterThan"), ("Equal", "greaterThan")]],
        ({"rule_type": "cell_value", "operator": "between", "value": "1,5"},
         '<cfRule type="cellIs" dxfId="0" operator="between" priority="1"><formula>1,5</formula></cfRule>'),
        ({"rule_type": "cell_value", "operator": "equal", "value": '"<a & b>"', "priority": 0},
         '<cfRule type="cellIs" dxfId="0" operator="equal" priority="0"><formula>&quot;&lt;a &amp; b&gt;&quot;'
         "</formula></cfRule>"),
        ({"rule_type": "top10", "rank": 5, "priority": 2},
         '<cfRule type="top10" dxfId="0" priority="2" rank="5"/>'),
        ({"rule_type": "top10", "rank": 4294967295, "bottom": True, "priority": 2147483647},
         '<cfRule type="top10" dxfId="0" priority="2147483647" rank="4294967295" bottom="1"/>'),
        ({"rule_type": "top10", "rank": 10, "bottom": np.False_},
         '<cfRule type="top10" dxfId="0" priority="1" rank="10"/>'),
        ({"rule_type": "color_scale", "min_color": "#f8696b", "max_color": "63BE7B"},
         '<cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/><cfvo type="max"/>'
         '<color rgb="FFF8696B"/><color rgb="FF63BE7B"/></colorScale></cfRule>'),
        ({"rule_type": "color_scale", "min_color": "not a colour", "max_color": "", "mid_color": "80FFEB84"},
         '<cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/><cfvo type="percentile" val="50"/>'
         '<cfvo type="max"/><color rgb="FFFF0000"/><color rgb="80FFEB84"/><color rgb="FF00FF00"/></colorScale>'
         "</cfRule>"),
        ({"rule_type": "color_scale", "min_color": "000000", "max_color": "FFFFFF", "mid_color": "red"},
         '<cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/><cfvo type="percentile" val="50"/>'
         '<cfvo type="max"/><color rgb="FF000000"/><color rgb="FFFFFF00"/><color rgb="FFFFFFFF"/></colorScale>'
         "</cfRule>"),
        ({"rule_type": "color_scale", "min_color": "000000", "max_color": "FFFFFF", "mid_color": 5},
         '<cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/><cfvo type="max"/>'
         '<color rgb="FF000000"/><color rgb="FFFFFFFF"/></colorScale></cfRule>'),
        ({"rule_type": "data_bar", "color": "5B9BD5", "priority": 3},
         '<cfRule type="dataBar" priority="3"><dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF5B9BD5"/>'
         "</dataBar></cfRule>"),
        ({"rule_type": "data_bar", "color": "blue", "show_value": False},
         '<cfRule type="dataBar" priority="1"><dataBar showValue="0"><cfvo type="min"/><cfvo type="max"/>'
         '<color rgb="FF638EC6"/></dataBar></cfRule>'),
    ],
)
def test_conditional_format_element(entry, rule):
    _, sheet = write(conditional_formats=[dict(A2_A10, **entry)])
    assert sheet_tail(sheet) == cf_element(rule)


@pytest.mark.parametrize(
    "bad",
    [
        {"rule_type": "cellValue", "operator": "equal", "value": "1"},
        {"rule_type": None},
        {"operator": "equal", "value": "1"},
        {"rule_type": "cell_value", "operator": "equal"},
        {"rule_type": "cell_value", "operator": "equal", "value": 1},
        {"rule_type": "cell_value", "operator": None, "value": "1"},
        {"rule_type": "top10"},
        {"rule_type": "top10", "rank": -1},
        {"rule_type": "top10", "rank": 2 ** 32},
        {"rule_type": "top10", "rank": 3, "bottom": "yes"},
        {"rule_type": "data_bar", "color": 0xFF0000},
        {"rule_type": "data_bar", "color": "FF0000", "show_value": 0},
        {"rule_type": "color_scale", "min_color": "FF0000"},
        {"rule_type": "color_scale", "min_color": None, "max_color": "FF0000"},
        {"rule_type": "top10", "rank": 3, "priority": "1"},
        {"rule_type": "top10", "rank": 3, "priority": -1},
        {"rule_type": "top10", "rank": 3, "priority": 2 ** 32},
        {"rule_type": "top10", "rank": 3, "priority": None},
        {"rule_type": "top10", "rank": 3, "style": "bold"},
        {"rule_type": "top10", "rank": 3, "style": None},
        {"rule_type": "top10", "rank": 3, "style": {"font": {"bold": "yes"}}},
        {"rule_type": "data_bar", "color": "FF0000", "style": {"fill": "red"}},
        {"rule_type": "top10", "rank": 3, "end_col": "A"},
        {"rule_type": "top10", "rank": 3, "end_row": MISSING},
    ],
)
def test_failing_conditional_format_is_dropped(bad):
    entry = merged(A2_A10, bad)
    good = dict(A2_A10, rule_type="top10", rank=2)
    styles, sheet = write(conditional_formats=[entry, 7, good])
    assert sheet_tail(sheet) == cf_element('<cfRule type="top10" dxfId="0" priority="1" rank="2"/>')
    assert section(styles, "dxfs") == ['  <dxf><font><b/><color rgb="FFFF0000"/></font></dxf>']


def test_dxf_ids_follow_the_rules_that_use_them():
    entries = [
        dict(A2_A10, rule_type="color_scale", min_color="FFFFFF", max_color="000000"),
        dict(A2_A10, rule_type="cell_value", operator="less_than", value="0",
             style={"fill": {"bg_color": "FFC7CE"}, "font": {"color": "9C0006"}}),
        dict(A2_A10, rule_type="data_bar", color="638EC6"),
        dict(A2_A10, rule_type="top10", rank=3, bottom=True,
             style={"fill": {"fg_color": "C6EFCE"}, "number_format": "percentage"}),
        dict(A2_A10, rule_type="cell_value", operator="less_than", value="0",
             style={"fill": {"bg_color": "FFC7CE"}, "font": {"color": "9C0006"}}),
    ]
    styles, sheet = write(conditional_formats=entries)
    assert re.findall(r'<cfRule type="(\w+)"(?: dxfId="(\d+)")?', sheet) == [
        ("colorScale", ""), ("cellIs", "0"), ("dataBar", ""), ("top10", "1"), ("cellIs", "2")]
    assert sheet.count("<conditionalFormatting ") == 5
    # Differential formats are not deduplicated; the cell formats behind them are.
    assert section(styles, "dxfs") == [
        '  <dxf><font><color rgb="FF9C0006"/></font><fill><patternFill patternType="solid">'
        '<bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf>',
        '  <dxf><numFmt numFmtId="9" formatCode=""/><fill><patternFill patternType="solid">'
        '<fgColor rgb="FFC6EFCE"/><bgColor rgb="FFFFFFFF"/></patternFill></fill></dxf>',
        '  <dxf><font><color rgb="FF9C0006"/></font><fill><patternFill patternType="solid">'
        '<bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf>',
    ]
    assert section(styles, "cellXfs")[11:] == [
        '  <xf numFmtId="0" fontId="3" fillId="3" borderId="0" applyFont="1" applyFill="1"/>',
        '  <xf numFmtId="9" fontId="0" fillId="4" borderId="0" applyFill="1" applyNumberFormat="1"/>',
    ]


def test_registry_is_shared_by_the_sheets_of_a_workbook():
    cf = [dict(A2_A4, rule_type="cell_value", operator="equal", value="2")]
    data = vemra.write_sheets_arrow_to_bytes([
        {"data": abc(), "conditional_formats": cf},
        {"data": abc(), "conditional_formats": cf + cf, "cell_styles": [{"row": 2, "col": 0, "font": {"bold": True}}]},
    ])
    first, second = (member_text(data, "xl/worksheets/sheet%d.xml" % i) for i in (1, 2))
    assert re.findall(r'dxfId="(\d+)"', first) == ["0"]
    assert re.findall(r'dxfId="(\d+)"', second) == ["1", "2"]
    # The first sheet's conditional format took cell format 11 (its bold red font).
    assert style_id(second, "A2") == 12


def test_sheet_level_order():
    _, sheet = write(merge_cells=[(5, 0, 5, 1)], hyperlinks=[(2, 0, "https://e.example", None)],
                     data_validations=[dict(A2_A4, type="list", items=["a"])],
                     conditional_formats=[dict(A2_A10, rule_type="data_bar", color="FF0000")])
    order = ["</sheetData>", "<mergeCells", "<conditionalFormatting", "<dataValidations", "<hyperlinks>"]
    positions = [sheet.index(tag) for tag in order]
    assert positions == sorted(positions)


@pytest.mark.parametrize("option, entry", [
    ("data_validations", dict(A2_A4, end_col=475254, type="list", items=["a"])),
    ("conditional_formats", dict(A2_A10, start_col=475254, rule_type="data_bar", color="FF0000")),
])
def test_range_column_without_letters_is_refused(option, entry):
    with pytest.raises(OSError, match="Validation error: %s refers to column index 475254" % option):
        vemra.write_sheet_arrow_to_bytes(abc(), **{option: [entry]})


@pytest.mark.parametrize("option", ["data_validations", "cell_styles", "conditional_formats"])
def test_option_must_be_a_sequence(option):
    with pytest.raises(TypeError, match=option):
        vemra.write_sheet_arrow_to_bytes(abc(), **{option: "abc"})


# ---------------------------------------------------------------------------------------------
# Real readers


FULL_OPTIONS = dict(
    cell_styles=RICH_CELL_STYLES + [{"row": 4, "col": 0, "number_format": "0.000", "border": {
        "bottom": {"style": "double", "color": "0000FF"}}}],
    data_validations=[
        dict(A2_A4, start_col=2, end_col=2, type="list", items=["x", "y", "z & more"], error_title="Choose",
             error_message="Pick from the list"),
        dict(A2_A4, start_col=1, end_col=1, type="whole_number", min=-5, max=10),
        dict(A2_A4, type="decimal", min=0.5, max=99.5, show_dropdown=False),
        dict(A2_A4, start_col=2, end_col=2, start_row=5, end_row=6, type="text_length", min=1, max=3),
    ],
    conditional_formats=[
        dict(A2_A4, rule_type="cell_value", operator="between", value="2"),
        dict(A2_A4, start_col=1, end_col=1, rule_type="top10", rank=2, bottom=True, priority=2,
             style={"font": {"italic": True, "color": "00B050"}, "fill": {"bg_color": "C6EFCE"}}),
        dict(A2_A4, rule_type="color_scale", min_color="F8696B", mid_color="FFEB84", max_color="63BE7B", priority=3),
        dict(A2_A4, start_col=1, end_col=1, rule_type="data_bar", color="5B9BD5", show_value=False, priority=4),
    ],
)


def test_attribute_texts_keep_their_tabs_and_line_breaks():
    """A parser reads a literal tab, line feed or carriage return in an attribute value as a space:
    they are written as character references."""
    import openpyxl

    t = pa.table({"a\tb": [1.5], "c": ["x"]})
    book = vemra.write_sheet_arrow_to_bytes(t, column_formats={"a\tb": '0.0"\tkg"'}, data_validations=[
        dict(A2_A4, type="list", items=["x"], error_title="Wrong\tvalue", error_message="Pick one:\r\nx\n")])
    ws = openpyxl.load_workbook(io.BytesIO(book)).active
    v = ws.data_validations.dataValidation[0]
    assert (v.errorTitle, v.error, ws["A2"].number_format) == ("Wrong\tvalue", "Pick one:\r\nx\n", '0.0"\tkg"')


def test_openpyxl_reads_styles_validations_and_conditional_formats():
    import openpyxl

    wb = openpyxl.load_workbook(io.BytesIO(vemra.write_sheet_arrow_to_bytes(abc(), **FULL_OPTIONS)))
    ws = wb.active
    a2, b3, a4 = ws["A2"], ws["B3"], ws["A4"]
    assert (a2.value, a2.number_format, b3.number_format, a4.number_format) == (1.5, '0.0" kg"', "$#,##0.00", "0.000")
    assert (a2.font.b, a2.font.i, a2.font.u, a2.font.sz, a2.font.name, a2.font.color.rgb) == (
        True, True, "single", 10.5, "Arial", "FF1F4E79")
    assert (a2.fill.patternType, a2.fill.fgColor.rgb, a2.fill.bgColor.rgb) == ("solid", "FFFFFF00", "FF00FF00")
    assert (b3.fill.patternType, ws["C4"].fill.patternType) == ("gray125", None)
    assert (a2.border.left.style, a2.border.left.color.rgb, a2.border.top.style, b3.border.left.style,
            b3.border.right.style, a4.border.bottom.style) == ("medium", "FF000000", "double", "thick", None, "double")
    assert (a2.alignment.horizontal, a2.alignment.vertical, a2.alignment.wrap_text, a2.alignment.text_rotation) == (
        "right", "top", True, 180)

    validations = [(str(v.sqref), v.type, v.operator, v.formula1, v.formula2, v.showDropDown, v.errorTitle, v.error)
                   for v in ws.data_validations.dataValidation]
    assert validations == [
        ("C2:C4", "list", None, '"x,y,z & more"', None, False, "Choose", "Pick from the list"),
        ("B2:B4", "whole", "between", "-5", "10", False, None, None),
        ("A2:A4", "decimal", "between", "0.5", "99.5", False, None, None),
        ("C5:C6", "textLength", "between", "1", "3", False, None, None),
    ]

    rules = [(str(cf.sqref), r.type, r.operator, r.formula, r.priority, r.rank, r.bottom, r.dxfId)
             for cf in ws.conditional_formatting for r in cf.rules]
    assert sorted(rules, key=lambda r: r[4]) == [
        ("A2:A4", "cellIs", "between", ["2"], 1, None, None, 0),
        ("B2:B4", "top10", None, [], 2, 2, True, 1),
        ("A2:A4", "colorScale", None, [], 3, None, None, None),
        ("B2:B4", "dataBar", None, [], 4, None, None, None),
    ]
    by_priority = {r.priority: r for cf in ws.conditional_formatting for r in cf.rules}
    assert [c.rgb for c in by_priority[3].colorScale.color] == ["FFF8696B", "FFFFEB84", "FF63BE7B"]
    assert (by_priority[4].dataBar.showValue, by_priority[4].dataBar.color.rgb) == (False, "FF5B9BD5")
    dxfs = wb._differential_styles.dxf
    assert (dxfs[0].font.b, dxfs[0].font.color.rgb) == (True, "FFFF0000")
    assert (dxfs[1].font.i, dxfs[1].font.color.rgb, dxfs[1].fill.bgColor.rgb) == (True, "FF00B050", "FFC6EFCE")


def test_libreoffice_converts_a_formatted_workbook(tmp_xlsx, tmp_path):
    path = tmp_xlsx(vemra.write_sheet_arrow_to_bytes(abc(), **FULL_OPTIONS))
    # Field separator, quote, UTF-8, first line, then "save cell contents as shown" so formats apply.
    csv = libreoffice_convert(path, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", tmp_path)
    assert csv.read_text().splitlines() == ["a,b,c", "1.5 kg,1,x", "2.5,$2.00,y", "3.500,3,z"]


def test_control_bytes_in_font_names_and_codes_are_dropped():
    """Font names and format codes sit in attributes: control bytes would make the part unreadable."""
    import io
    import zipfile

    import pyarrow as pa
    from lxml import etree

    data = vemra.write_sheet_arrow_to_bytes(
        pa.table({"a": [1.5]}), column_formats={"a": "0.0\x01\"kg\""},
        cell_styles=[{"row": 2, "col": 0, "font": {"name": "Cal\x02ibri & Co"}}])
    styles = zipfile.ZipFile(io.BytesIO(data)).read("xl/styles.xml")
    etree.fromstring(styles)
    assert b'formatCode="0.0&quot;kg&quot;"' in styles
    assert b'<name val="Calibri &amp; Co"/>' in styles


def test_entries_sharing_style_objects():
    """Entries built from one style dict share its conversion; other objects still get their own."""
    import pyarrow as pa

    bold = {"font": {"bold": True}}
    bad = {"font": {"bold": "yes"}}
    entries = [dict(bold, row=2, col=0), dict(bold, row=3, col=0), dict(bad, row=4, col=0), dict(bad, row=2, col=1),
               {"row": 3, "col": 1, "font": {"bold": True}}, dict(bold, row=4, col=1, number_format="0.0")]
    xml = member_text(vemra.write_sheet_arrow_to_bytes(pa.table({"a": [1, 2, 3], "b": [4, 5, 6]}), cell_styles=entries),
                      "xl/worksheets/sheet1.xml")
    assert re.findall(r'<c r="(\w+)" s="(\d+)"', xml) == [("A2", "11"), ("A3", "11"), ("B3", "11"), ("B4", "12")]
