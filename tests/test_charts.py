"""Chart parts: the chart-space frame, titles, legend, each chart type's group, series and axes, and the
parsing of charts entries (exact fragments through the chart_part hook); plus real readers on a workbook
with one chart of each type."""
import io
import math
import re
import subprocess
import uuid

import numpy as np
import pyarrow as pa
import pytest

import _vemra_testing
from conftest import libreoffice_convert, member_text, members

# ---------------------------------------------------------------------------------------------
# Fragments the chart part is made of

NO_FILL_SHAPE = '<c:spPr><a:noFill/><a:ln><a:noFill/></a:ln><a:effectLst/></c:spPr>'
TITLE_BODY_PR = ('<a:bodyPr rot="0" spcFirstLastPara="1" vertOverflow="ellipsis" vert="horz" wrap="square" '
                 'anchor="ctr" anchorCtr="1"/>')
ROTATED_BODY_PR = ('<a:bodyPr rot="-5400000" spcFirstLastPara="1" vertOverflow="ellipsis" vert="horz" wrap="square" '
                   'anchor="ctr" anchorCtr="1"/>')
TICK_BODY_PR = ('<a:bodyPr rot="-60000000" spcFirstLastPara="1" vertOverflow="ellipsis" vert="horz" wrap="square" '
                'anchor="ctr" anchorCtr="1"/>')
LABEL_BODY_PR = ('<a:bodyPr rot="0" spcFirstLastPara="1" vertOverflow="ellipsis" vert="horz" wrap="square" '
                 'lIns="38100" tIns="19050" rIns="38100" bIns="19050" anchor="ctr" anchorCtr="1"><a:spAutoFit/></a:bodyPr>')
FACES = '<a:latin typeface="+mn-lt"/><a:ea typeface="+mn-ea"/><a:cs typeface="+mn-cs"/>'
SMALL_DEF_RPR = '<a:defRPr sz="900" b="0" i="0" u="none" strike="noStrike" kern="1200" baseline="0">'
FILL_65 = ('<a:solidFill><a:schemeClr val="tx1"><a:lumMod val="65000"/><a:lumOff val="35000"/></a:schemeClr>'
           '</a:solidFill>')
FILL_75 = ('<a:solidFill><a:schemeClr val="tx1"><a:lumMod val="75000"/><a:lumOff val="25000"/></a:schemeClr>'
           '</a:solidFill>')
LINE_15 = ('<a:solidFill><a:schemeClr val="tx1"><a:lumMod val="15000"/><a:lumOff val="85000"/></a:schemeClr>'
           '</a:solidFill>')

HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
        'xmlns:c16r2="http://schemas.microsoft.com/office/drawing/2015/06/chart">'
        '<c:date1904 val="0"/>\n<c:lang val="en-US"/>\n<c:roundedCorners val="0"/>\n')
PLOT_START = '<c:autoTitleDeleted val="0"/>\n<c:plotArea>\n<c:layout/>\n'


def legend(letter, size=900, bold=0):
    return (f'<c:legend>\n<c:legendPos val="{letter}"/>\n<c:overlay val="0"/>\n{NO_FILL_SHAPE}\n<c:txPr>\n'
            f'{TITLE_BODY_PR}\n<a:lstStyle/>\n<a:p><a:pPr>\n'
            f'<a:defRPr sz="{size}" b="{bold}" i="0" u="none" strike="noStrike" kern="1200" baseline="0">\n'
            f'{FILL_65}\n{FACES}\n</a:defRPr>\n</a:pPr><a:endParaRPr lang="en-US"/></a:p>\n</c:txPr>\n</c:legend>\n')


def tail(blanks="gap"):
    return (f'<c:plotVisOnly val="1"/>\n<c:dispBlanksAs val="{blanks}"/>\n<c:showDLblsOverMax val="0"/>\n'
            '</c:chart>\n<c:spPr>\n<a:solidFill><a:schemeClr val="bg1"/></a:solidFill>\n'
            f'<a:ln w="9525" cap="flat" cmpd="sng" algn="ctr">\n{LINE_15}\n<a:round/></a:ln>\n<a:effectLst/>\n'
            '</c:spPr>\n<c:txPr><a:bodyPr/><a:lstStyle/>\n'
            '<a:p><a:pPr><a:defRPr/></a:pPr><a:endParaRPr lang="en-US"/></a:p>\n</c:txPr>\n'
            '<c:printSettings>\n<c:headerFooter/>\n'
            '<c:pageMargins b="0.75" l="0.7" r="0.7" t="0.75" header="0.3" footer="0.3"/>\n'
            '<c:pageSetup/>\n</c:printSettings>\n</c:chartSpace>')


LABEL_TEXT = (f'{NO_FILL_SHAPE}\n<c:txPr>\n{LABEL_BODY_PR}\n<a:lstStyle/>\n<a:p>\n<a:pPr>\n'
              f'{SMALL_DEF_RPR}\n{FILL_75}\n{FACES}\n</a:defRPr>\n</a:pPr>\n<a:endParaRPr lang="en-US"/>\n</a:p>\n'
              '</c:txPr>\n')


def data_labels(show, position=True):
    """The data labels of a group or a stacked series; area labels have no position."""
    return (f'<c:dLbls>\n{LABEL_TEXT}' + ('<c:dLblPos val="ctr"/>\n' if position else '') +
            f'<c:showLegendKey val="0"/>\n<c:showVal val="{show}"/>\n'
            '<c:showCatName val="0"/>\n<c:showSerName val="0"/>\n<c:showPercent val="0"/>\n'
            '<c:showBubbleSize val="0"/>\n<c:showLeaderLines val="0"/>\n'
            '<c:extLst><c:ext uri="{CE6537A1-D6FC-4f65-9D91-7224C49458BB}" '
            'xmlns:c15="http://schemas.microsoft.com/office/drawing/2012/chart">'
            '<c15:showLeaderLines val="1"/></c:ext></c:extLst>\n'
            '</c:dLbls>\n')


def unique_id(i):
    return ('<c:extLst><c:ext uri="{C3380CC4-5D6E-409C-BE32-E72D297353CC}" '
            'xmlns:c16="http://schemas.microsoft.com/office/drawing/2014/chart">'
            f'<c16:uniqueId val="{{{i:08X}-6E8F-43DD-B1F6-30AC1D0140EF}}"/></c:ext></c:extLst>\n')


TICK_TEXT = (f'<c:txPr>\n{TICK_BODY_PR}\n<a:lstStyle/>\n<a:p><a:pPr>\n{SMALL_DEF_RPR}\n{FILL_65}\n{FACES}\n'
             '</a:defRPr>\n</a:pPr><a:endParaRPr lang="en-US"/></a:p>\n</c:txPr>\n')


def axis_title(text, body=TITLE_BODY_PR, size=1000, bold=0, colour=FILL_65 + "\n"):
    # The text in c:tx/c:rich, where readers take it from; the same font properties again in c:txPr.
    props = (f'{body}\n<a:lstStyle/>\n<a:p><a:pPr>\n'
             f'<a:defRPr sz="{size}" b="{bold}" i="0" u="none" strike="noStrike" kern="1200" baseline="0">\n'
             f'{colour}{FACES}\n</a:defRPr>\n</a:pPr>\n')
    run_props = '<a:rPr lang="en-US" b="1"/>' if bold else '<a:rPr lang="en-US"/>'
    return (f'<c:title>\n<c:tx><c:rich>\n{props}<a:r>\n{run_props}\n<a:t>{text}</a:t>\n</a:r>\n</a:p>\n'
            f'</c:rich></c:tx>\n<c:overlay val="0"/>\n{NO_FILL_SHAPE}\n<c:txPr>\n{props}'
            '<a:endParaRPr lang="en-US"/>\n</a:p>\n</c:txPr>\n</c:title>\n')


def chart(sheet="Data", header_row=1, column_names=(), **entry):
    entry.setdefault("chart_type", "column")
    if not any(k in entry for k in ("data_range", "start_row", "start_col", "end_row", "end_col")):
        entry["data_range"] = (0, 0, 9, 2)
    return _vemra_testing.chart_part(entry, sheet, header_row, list(column_names))


def between(text, start, end):
    """The text from the first `start` up to and including the next `end`."""
    i = text.index(start)
    return text[i:text.index(end, i) + len(end)]


# ---------------------------------------------------------------------------------------------
# Frame

def test_frame_head_and_tail():
    xml = chart()
    assert xml.startswith(HEAD + '<c:chart>\n' + PLOT_START + '<c:barChart>\n')
    assert xml.endswith(NO_FILL_SHAPE + '\n</c:plotArea>\n' + legend("r") + tail())


@pytest.mark.parametrize("kind, blanks", [("column", "gap"), ("bar", "gap"), ("line", "gap"), ("pie", "gap"),
                                          ("scatter", "gap"), ("area", "zero")])
def test_blanks_shown_as(kind, blanks):
    assert chart(chart_type=kind).endswith(tail(blanks))


@pytest.mark.parametrize("style, new, old", [(2, 102, 2), (48, 148, 48), (102, 102, 2), (250, 250, 150), (0, 0, 0)])
def test_chart_style(style, new, old):
    assert chart(chart_style=style).startswith(
        HEAD + '<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
        '<mc:Choice Requires="c14" xmlns:c14="http://schemas.microsoft.com/office/drawing/2007/8/2/chart">'
        f'<c14:style val="{new}"/></mc:Choice><mc:Fallback><c:style val="{old}"/></mc:Fallback>'
        '</mc:AlternateContent>\n<c:chart>\n')


def title_block(text, size=1400, colour=FILL_65 + "\n", run_props='<a:rPr lang="en-US"/>'):
    props = (f'{TITLE_BODY_PR}\n<a:lstStyle/>\n<a:p><a:pPr>\n'
             f'<a:defRPr sz="{size}" b="0" i="0" u="none" strike="noStrike" kern="1200" spc="0" baseline="0">\n'
             f'{colour}{FACES}\n</a:defRPr>\n</a:pPr>\n')
    return (f'<c:chart>\n<c:title>\n<c:tx><c:rich>\n{props}<a:r>\n{run_props}\n<a:t>{text}</a:t>\n</a:r>\n</a:p>\n'
            f'</c:rich></c:tx>\n<c:overlay val="0"/>\n{NO_FILL_SHAPE}\n<c:txPr>\n{props}'
            '<a:endParaRPr lang="en-US"/>\n</a:p>\n</c:txPr>\n</c:title>\n' + PLOT_START)


@pytest.mark.parametrize("options, block", [
    ({}, title_block("Sales")),
    ({"title_bold": True}, title_block("Sales", run_props='<a:rPr lang="en-US" b="1"/>')),
    ({"title_font_size": 12}, title_block("Sales", size=100)),
    ({"title_font_size": 100}, title_block("Sales", size=100)),
    ({"title_font_size": 101}, title_block("Sales", size=101)),
    ({"title_font_size": 400000}, title_block("Sales", size=400000)),
    ({"title_font_size": 5000000}, title_block("Sales", size=400000)),
    ({"title_font_size": 2**32}, title_block("Sales")),
    ({"title_font_size": "big"}, title_block("Sales")),
    ({"title_color": "#ff8000"}, title_block("Sales", colour='<a:solidFill><a:srgbClr val="FF8000"/></a:solidFill>\n')),
    ({"title_color": "80ff8000"}, title_block("Sales", colour='<a:solidFill><a:srgbClr val="FF8000"/></a:solidFill>\n')),
    ({"title_color": "orange"}, title_block("Sales", colour="")),
    ({"title_color": 0xFF8000}, title_block("Sales")),
])
def test_title_block(options, block):
    assert HEAD + block in chart(title="Sales", **options)


def test_title_text_is_escaped_and_absent_or_non_text_title_writes_none():
    assert "<a:t>R&amp;D &lt;2024&gt;</a:t>" in chart(title="R&D <2024>")
    for entry in ({}, {"title": 12345}, {"title": None}):
        assert HEAD + "<c:chart>\n" + PLOT_START in chart(**entry)
        assert "<c:title>" not in chart(**entry)


@pytest.mark.parametrize("options, letter", [
    ({}, "r"), ({"legend_position": "right"}, "r"), ({"legend_position": "middle"}, "r"),
    ({"legend_position": 3}, "r"), ({"legend_position": "Top"}, "t"), ({"legend_position": "TOP"}, "t"),
    ({"legend_position": "bottom"}, "b"), ({"legend_position": "LEFT"}, "l"),
    ({"legend_position": "none"}, None), ({"legend_position": "None"}, None),
    ({"show_legend": False, "legend_position": "top"}, None), ({"show_legend": np.bool_(False)}, None),
    ({"show_legend": True, "legend_position": "bottom"}, "b"),
])
def test_legend_position(options, letter):
    xml = chart(**options)
    expected = "</c:plotArea>\n" + (legend(letter) if letter else "") + '<c:plotVisOnly val="1"/>'
    assert expected in xml
    assert xml.count("<c:legend>") == (1 if letter else 0)


@pytest.mark.parametrize("options, size, bold", [
    ({"legend_bold": True}, 900, 1), ({"legend_font_size": 1200}, 1200, 0), ({"legend_font_size": 7}, 100, 0),
    ({"legend_font_size": -5, "legend_bold": False}, 900, 0),
])
def test_legend_font(options, size, bold):
    assert legend("r", size, bold) in chart(**options)


# ---------------------------------------------------------------------------------------------
# Series

COLUMN_SERIES_0 = (
    '<c:ser>\n<c:idx val="0"/>\n<c:order val="0"/>\n'
    '<c:tx>\n<c:v>North &amp; South</c:v>\n</c:tx>\n'
    '<c:spPr>\n<a:solidFill><a:schemeClr val="accent1"></a:schemeClr></a:solidFill>\n'
    '<a:ln><a:noFill/></a:ln>\n<a:effectLst/>\n</c:spPr>\n'
    '<c:invertIfNegative val="0"/>\n'
    '<c:cat>\n<c:strRef>\n<c:f>\'Data\'!$A$2:$A$10</c:f>\n</c:strRef>\n</c:cat>\n'
    '<c:val>\n<c:numRef>\n<c:f>\'Data\'!$B$2:$B$10</c:f>\n</c:numRef>\n</c:val>\n'
    + unique_id(0) + '</c:ser>\n')


def test_column_series_block():
    xml = chart(data_range=(1, 0, 9, 2), category_col=0, series_names=["North & South"])
    assert ('<c:barChart>\n<c:barDir val="col"/>\n<c:grouping val="clustered"/>\n<c:varyColors val="0"/>\n'
            + COLUMN_SERIES_0 + '<c:ser>\n<c:idx val="1"/>\n') in xml


def test_line_and_scatter_series_blocks():
    line = chart(chart_type="line", data_range=(1, 0, 9, 1))
    assert ('<c:ser>\n<c:idx val="1"/>\n<c:order val="1"/>\n'
            '<c:tx>\n<c:strRef>\n<c:f>\'Data\'!$B$1</c:f>\n<c:strCache>\n<c:ptCount val="1"/>\n<c:pt idx="0">\n'
            '<c:v>Series</c:v>\n</c:pt>\n</c:strCache>\n</c:strRef>\n</c:tx>\n'
            '<c:spPr>\n<a:ln w="28575" cap="rnd">\n'
            '<a:solidFill><a:schemeClr val="accent2"></a:schemeClr></a:solidFill>\n<a:round/></a:ln>\n'
            '<a:effectLst/>\n</c:spPr>\n<c:marker><c:symbol val="none"/></c:marker>\n'
            '<c:cat>\n<c:strRef>\n<c:f>\'Data\'!$A$2:$A$10</c:f>\n</c:strRef>\n</c:cat>\n'
            '<c:val>\n<c:numRef>\n<c:f>\'Data\'!$B$2:$B$10</c:f>\n</c:numRef>\n</c:val>\n'
            '<c:smooth val="0"/>\n' + unique_id(1) + '</c:ser>\n') in line
    # Markers only: the points need not be sorted by X, so no line joins them.
    scatter = chart(chart_type="scatter", data_range=(0, 2, 4, 3), series_names=["Heights"])
    fill = '<a:solidFill><a:schemeClr val="accent1"></a:schemeClr></a:solidFill>\n'
    assert ('<c:scatterChart>\n<c:scatterStyle val="lineMarker"/>\n'
            '<c:ser>\n<c:idx val="0"/>\n<c:order val="0"/>\n<c:tx>\n<c:v>Heights</c:v>\n</c:tx>\n'
            '<c:spPr>\n<a:ln w="25400" cap="rnd">\n<a:noFill/>\n<a:round/></a:ln>\n<a:effectLst/>\n</c:spPr>\n'
            '<c:marker>\n<c:symbol val="circle"/>\n<c:size val="5"/>\n<c:spPr>\n' + fill +
            '<a:ln w="9525">\n' + fill + '</a:ln>\n<a:effectLst/>\n</c:spPr>\n</c:marker>\n'
            '<c:xVal>\n<c:numRef>\n<c:f>\'Data\'!$C$1:$C$5</c:f>\n</c:numRef>\n</c:xVal>\n'
            '<c:yVal>\n<c:numRef>\n<c:f>\'Data\'!$D$1:$D$5</c:f>\n</c:numRef>\n</c:yVal>\n'
            '<c:smooth val="0"/>\n' + unique_id(0) + '</c:ser>\n' + data_labels(0)) in scatter


def test_area_series_has_fill_and_no_marker_or_inversion():
    xml = chart(chart_type="area", data_range=(0, 0, 3, 1), category_col=0)
    assert ('<c:tx>\n<c:strRef>\n<c:f>\'Data\'!$B$1</c:f>') in xml
    assert ('</c:tx>\n<c:spPr>\n<a:solidFill><a:schemeClr val="accent1"></a:schemeClr>'
            '</a:solidFill>\n<a:ln><a:noFill/></a:ln>\n<a:effectLst/>\n</c:spPr>\n<c:cat>\n') in xml


REF = re.compile(r"<c:(cat|val|xVal|yVal)>\n<c:(?:str|num)Ref>\n<c:f>'Data'!\$([A-Z]+)\$1:\$\2\$10</c:f>")


def plotted(xml):
    """(category letters, value letters) per series; X letters stand in for categories in scatter charts."""
    pairs, cat = [], None
    for kind, letters in REF.findall(xml):
        if kind in ("cat", "xVal"):
            cat = letters
        else:
            pairs.append((cat, letters))
    return pairs


@pytest.mark.parametrize("kind, last_col, category_col, expected", [
    ("column", 3, None, [("A", "A"), ("A", "B"), ("A", "C"), ("A", "D")]),
    ("column", 3, 0, [("A", "B"), ("A", "C"), ("A", "D")]),
    ("bar", 3, 2, [("C", "A"), ("C", "B"), ("C", "D")]),
    ("line", 3, 9, [("J", "A"), ("J", "B"), ("J", "C"), ("J", "D")]),
    ("area", 1, 1, [("B", "A")]),
    ("pie", 5, None, [("A", "B")]),
    ("pie", 5, 0, [("A", "B")]),
    ("pie", 5, 3, [("D", "A")]),
    ("scatter", 2, None, [("A", "B"), ("A", "C")]),
    ("scatter", 2, 1, [("A", "B"), ("A", "C")]),
    ("scatter", 0, None, []),
])
def test_series_columns(kind, last_col, category_col, expected):
    entry = {"chart_type": kind, "data_range": (0, 0, 9, last_col)}
    if category_col is not None:
        entry["category_col"] = category_col
    xml = chart(**entry)
    assert plotted(xml) == expected
    assert xml.count("<c:ser>") == len(expected)
    assert [int(i) for i in re.findall(r'<c:idx val="(\d+)"/>', xml)] == list(range(len(expected)))


@pytest.mark.parametrize("kind", ["column", "bar", "line", "area", "scatter"])
def test_range_ending_before_its_start_writes_an_empty_group(kind):
    xml = chart(chart_type=kind, data_range=(0, 3, 9, 2))
    assert "<c:ser>" not in xml
    assert '<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:' in xml


def series_names(xml):
    """Per series: ("v", text) for a literal name, or (reference, cached text)."""
    names = []
    for tx in re.findall(r"<c:tx>\n(.*?)</c:tx>", between(xml, "<c:plotArea>", "</c:plotArea>"), re.S):
        ref = re.search(r"<c:f>(.*?)</c:f>", tx)
        names.append((ref.group(1) if ref else "v", re.search(r"<c:v>(.*?)</c:v>", tx).group(1)))
    return names


HEADER = ["Region", "North", "South & East"]


@pytest.mark.parametrize("names, header_row, expected", [
    # A given name is the series' own text; readers show it, whatever the sheet holds.
    (["N"], 1, [("v", "N"), ("'Data'!$C$1", "South &amp; East")]),
    (("a", "b", "c", "d"), 1, [("v", "a"), ("v", "b")]),
    ([], 1, [("'Data'!$B$1", "North"), ("'Data'!$C$1", "South &amp; East")]),
    ("abc", 4, [("'Data'!$B$4", "North"), ("'Data'!$C$4", "South &amp; East")]),
    (["a", 1], 4, [("'Data'!$B$4", "North"), ("'Data'!$C$4", "South &amp; East")]),
    ([b"a"], 0, [("v", "North"), ("v", "South &amp; East")]),  # no header row to point at
])
def test_series_names(names, header_row, expected):
    xml = chart(series_names=names, category_col=0, header_row=header_row, column_names=HEADER)
    assert series_names(xml) == expected


def test_series_past_the_named_columns_are_named_series():
    assert series_names(chart(data_range=(0, 0, 9, 3), column_names=["a"])) == [
        ("'Data'!$A$1", "a")] + [(f"'Data'!${c}$1", "Series") for c in "BCD"]


def test_pie_series_has_no_name_and_scatter_series_are_named():
    assert "<c:tx>" not in chart(chart_type="pie", series_names=["x"])
    assert series_names(chart(chart_type="scatter", series_names=["y"], column_names=HEADER)) == [
        ("v", "y"), ("'Data'!$C$1", "South &amp; East")]


def test_series_colours_cycle():
    xml = chart(data_range=(0, 0, 9, 19))
    fills = re.findall(r'<a:solidFill><a:schemeClr val="(accent\d)">(.*?)</a:schemeClr>', xml)
    darker, lighter = '<a:lumMod val="60000"/>', '<a:lumMod val="80000"/><a:lumOff val="20000"/>'
    # The six accents as they are, then darker, then lighter: no two of the first eighteen alike.
    assert fills[:18] == ([(f"accent{k}", "") for k in range(1, 7)] + [(f"accent{k}", darker) for k in range(1, 7)]
                          + [(f"accent{k}", lighter) for k in range(1, 7)])
    assert fills[18:20] == [("accent1", ""), ("accent2", "")]


def test_unique_ids_are_guids_for_every_index():
    ids = re.findall(r'<c16:uniqueId val="\{([^}]*)\}"/>', chart(data_range=(0, 0, 9, 19)))
    assert len(ids) == len(set(ids)) == 20
    for i, guid in enumerate(ids):
        assert str(uuid.UUID(guid)).upper() == guid and guid.startswith(f"{i:08X}-")
    assert ids[10] == "0000000A-6E8F-43DD-B1F6-30AC1D0140EF"


@pytest.mark.parametrize("sheet, ref", [
    ("My Data", "'My Data'!$B$2:$B$11"),
    ("Data", "'Data'!$B$2:$B$11"),
    # An apostrophe inside the quoted name is doubled, then escaped like any text of the part.
    ("O'Brien", "'O&apos;&apos;Brien'!$B$2:$B$11"),
    ("'a''b'", "'&apos;&apos;a&apos;&apos;&apos;&apos;b&apos;&apos;'!$B$2:$B$11"),
    ("R&D", "'R&amp;D'!$B$2:$B$11"),
])
def test_references_quote_the_sheet_name(sheet, ref):
    xml = chart(sheet, data_range=(1, 0, 10, 1), category_col=0)
    assert f"<c:f>{ref}</c:f>" in xml
    assert f"<c:f>{ref.split('!')[0]}!$B$1</c:f>" in xml


# ---------------------------------------------------------------------------------------------
# Groups and data labels

BAR_TAIL = '<c:gapWidth val="150"/>\n{}<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:barChart>\n'


@pytest.mark.parametrize("options, head, per_series, group_tail", [
    ({}, '<c:barChart>\n<c:barDir val="col"/>\n<c:grouping val="clustered"/>\n<c:varyColors val="0"/>\n',
     False, data_labels(0) + BAR_TAIL.format("")),
    ({"chart_type": "bar", "show_data_labels": True},
     '<c:barChart>\n<c:barDir val="bar"/>\n<c:grouping val="clustered"/>\n<c:varyColors val="0"/>\n',
     False, data_labels(1) + BAR_TAIL.format("")),
    ({"stacked": True}, '<c:barChart>\n<c:barDir val="col"/>\n<c:grouping val="stacked"/>\n<c:varyColors val="0"/>\n',
     True, BAR_TAIL.format('<c:overlap val="100"/>\n')),
    ({"percent_stacked": True, "stacked": False},
     '<c:barChart>\n<c:barDir val="col"/>\n<c:grouping val="percentStacked"/>\n<c:varyColors val="0"/>\n',
     True, BAR_TAIL.format('<c:overlap val="100"/>\n')),
    ({"chart_type": "line"}, '<c:lineChart>\n<c:grouping val="standard"/>\n<c:varyColors val="0"/>\n', False,
     data_labels(0) + '<c:smooth val="0"/>\n<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:lineChart>\n'),
    ({"chart_type": "line", "stacked": True, "percent_stacked": True},
     '<c:lineChart>\n<c:grouping val="percentStacked"/>\n<c:varyColors val="0"/>\n', True,
     '<c:smooth val="0"/>\n<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:lineChart>\n'),
    ({"chart_type": "area"}, '<c:areaChart>\n<c:grouping val="standard"/>\n<c:varyColors val="0"/>\n', False,
     data_labels(0, position=False) + '<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:areaChart>\n'),
    ({"chart_type": "area", "stacked": True, "show_data_labels": True},
     '<c:areaChart>\n<c:grouping val="stacked"/>\n<c:varyColors val="0"/>\n', False,
     data_labels(1, position=False) + '<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:areaChart>\n'),
    ({"chart_type": "scatter", "stacked": True}, '<c:scatterChart>\n<c:scatterStyle val="lineMarker"/>\n', False,
     data_labels(0) + '<c:axId val="100000001"/>\n<c:axId val="100000002"/>\n</c:scatterChart>\n'),
])
def test_group(options, head, per_series, group_tail):
    xml = chart(**options)
    assert PLOT_START + head + "<c:ser>\n" in xml
    assert "</c:ser>\n" + group_tail in xml
    series = xml.count("<c:ser>")
    assert xml.count("<c:dLbls>") == (series if per_series else 1)
    if per_series:
        labels = data_labels(1 if options.get("show_data_labels") else 0)
        for block in re.findall(r"<c:ser>\n.*?</c:ser>\n", xml, re.S):
            assert (labels + "<c:cat>\n") in block


@pytest.mark.parametrize("value, show", [(True, 1), (np.bool_(True), 1), (False, 0), ("yes", 0), (1, 0), (None, 0)])
def test_data_labels_flag_is_lenient(value, show):
    assert data_labels(show) in chart(stacked=True, show_data_labels=value)


def pie_labels(show):
    """Percentages always; values and the label text when labels are asked for."""
    return ('<c:dLbls>\n' + (LABEL_TEXT if show else '') +
            f'<c:showLegendKey val="0"/>\n<c:showVal val="{show}"/>\n<c:showCatName val="0"/>\n'
            '<c:showSerName val="0"/>\n<c:showPercent val="1"/>\n<c:showBubbleSize val="0"/>\n'
            '<c:showLeaderLines val="1"/>\n</c:dLbls>\n')


PIE_LABELS_OFF, PIE_LABELS_ON = pie_labels(0), pie_labels(1)


@pytest.mark.parametrize("labels, block", [(None, PIE_LABELS_OFF), (False, PIE_LABELS_OFF), (True, PIE_LABELS_ON)])
def test_pie_plot_area(labels, block):
    options = {} if labels is None else {"show_data_labels": labels}
    xml = chart(chart_type="pie", data_range=(1, 0, 9, 5), axis_min=0, axis_max=9, x_axis_title="X", **options)
    assert (PLOT_START + '<c:pieChart>\n<c:varyColors val="1"/>\n<c:ser>\n<c:idx val="0"/>\n<c:order val="0"/>\n'
            '<c:cat>\n<c:strRef>\n<c:f>\'Data\'!$A$2:$A$10</c:f>\n</c:strRef>\n</c:cat>\n'
            '<c:val>\n<c:numRef>\n<c:f>\'Data\'!$B$2:$B$10</c:f>\n</c:numRef>\n</c:val>\n'
            + unique_id(0) + '</c:ser>\n' + block + '</c:pieChart>\n</c:plotArea>\n') in xml


# ---------------------------------------------------------------------------------------------
# Axes

def category_axis(position="b", tick="none", title=""):
    return ('<c:catAx>\n<c:axId val="100000001"/>\n<c:scaling><c:orientation val="minMax"/></c:scaling>\n'
            f'<c:delete val="0"/>\n<c:axPos val="{position}"/>\n{title}'
            f'<c:numFmt formatCode="General" sourceLinked="1"/>\n<c:majorTickMark val="{tick}"/>\n'
            '<c:minorTickMark val="none"/>\n<c:tickLblPos val="nextTo"/>\n'
            f'<c:spPr><a:noFill/>\n<a:ln w="9525" cap="flat" cmpd="sng" algn="ctr">\n{LINE_15}\n<a:round/></a:ln>\n'
            '<a:effectLst/></c:spPr>\n' + TICK_TEXT +
            '<c:crossAx val="100000002"/>\n<c:crosses val="autoZero"/>\n<c:auto val="1"/>\n<c:lblAlgn val="ctr"/>\n'
            '<c:lblOffset val="100"/>\n<c:noMultiLvlLbl val="0"/>\n</c:catAx>\n')


def value_axis(position="l", between="between", title="", bounds="", fmt="General"):
    return ('<c:valAx>\n<c:axId val="100000002"/>\n<c:scaling>\n<c:orientation val="minMax"/>\n' + bounds +
            f'</c:scaling>\n<c:delete val="0"/>\n<c:axPos val="{position}"/>\n'
            f'<c:majorGridlines>\n<c:spPr>\n<a:ln w="9525" cap="flat" cmpd="sng" algn="ctr">\n{LINE_15}\n'
            '<a:round/></a:ln>\n<a:effectLst/>\n</c:spPr>\n</c:majorGridlines>\n' + title +
            f'<c:numFmt formatCode="{fmt}" sourceLinked="1"/>\n<c:majorTickMark val="none"/>\n'
            f'<c:minorTickMark val="none"/>\n<c:tickLblPos val="nextTo"/>\n{NO_FILL_SHAPE}\n' + TICK_TEXT +
            f'<c:crossAx val="100000001"/>\n<c:crosses val="autoZero"/>\n<c:crossBetween val="{between}"/>\n'
            '</c:valAx>\n')


@pytest.mark.parametrize("kind, group_end, cat_pos, tick, val_pos, between, val_body", [
    ("column", "</c:barChart>\n", "b", "none", "l", "between", ROTATED_BODY_PR),
    ("bar", "</c:barChart>\n", "l", "none", "b", "between", TITLE_BODY_PR),
    ("line", "</c:lineChart>\n", "b", "none", "l", "between", TITLE_BODY_PR),
    ("area", "</c:areaChart>\n", "b", "out", "l", "midCat", TITLE_BODY_PR),
])
def test_category_and_value_axes(kind, group_end, cat_pos, tick, val_pos, between, val_body):
    titled = chart(chart_type=kind, x_axis_title="Month", y_axis_title="Units")
    assert (group_end + category_axis(cat_pos, tick, axis_title("Month"))
            + value_axis(val_pos, between, axis_title("Units", val_body))
            + NO_FILL_SHAPE + "\n</c:plotArea>\n") in titled
    untitled = chart(chart_type=kind)
    assert (group_end + category_axis(cat_pos, tick) + value_axis(val_pos, between)
            + NO_FILL_SHAPE + "\n</c:plotArea>\n") in untitled


@pytest.mark.parametrize("options, title", [
    ({"axis_title_bold": True}, axis_title("A &amp; B", bold=1)),
    ({"axis_title_font_size": 1800}, axis_title("A &amp; B", size=1800)),
    ({"axis_title_font_size": 0}, axis_title("A &amp; B", size=100)),
    ({"axis_title_color": "#00ff00"},
     axis_title("A &amp; B", colour='<a:solidFill><a:srgbClr val="00FF00"/></a:solidFill>\n')),
    ({"axis_title_color": "green"}, axis_title("A &amp; B", colour="")),
])
def test_axis_title_font(options, title):
    assert '<c:axPos val="b"/>\n' + title + '<c:numFmt' in chart(chart_type="line", x_axis_title="A & B", **options)


@pytest.mark.parametrize("options, bounds", [
    ({"axis_min": 0, "axis_max": 100}, '<c:max val="100"/>\n<c:min val="0"/>\n'),
    ({"axis_max": 0.5}, '<c:max val="0.5"/>\n'),
    ({"axis_min": 1e-7}, '<c:min val="0.0000001"/>\n'),
    ({"axis_min": -2.25, "axis_max": 1e21}, '<c:max val="1000000000000000000000"/>\n<c:min val="-2.25"/>\n'),
    ({"axis_min": math.nan, "axis_max": math.inf}, ""),  # no number of the format: left out, with a warning
    ({"axis_min": "0", "axis_max": None}, ""),
    ({"axis_min": True}, '<c:min val="1"/>\n'),
])
def test_value_axis_bounds(options, bounds):
    xml = chart(chart_type="line", **options)
    assert '<c:catAx>\n<c:axId val="100000001"/>\n<c:scaling><c:orientation val="minMax"/></c:scaling>\n' in xml
    assert '<c:valAx>\n<c:axId val="100000002"/>\n<c:scaling>\n<c:orientation val="minMax"/>\n' + bounds + \
        '</c:scaling>\n' in xml


def test_percent_stacked_value_axis_shows_percent():
    assert value_axis(fmt="0%") in chart(percent_stacked=True)
    assert value_axis() in chart(stacked=True)


def scatter_axis(axis_id, cross, position, bounds, title, gridlines=""):
    return (f'<c:valAx>\n<c:axId val="{axis_id}"/>\n<c:scaling>\n<c:orientation val="minMax"/>\n{bounds}'
            f'</c:scaling>\n<c:delete val="0"/>\n<c:axPos val="{position}"/>\n{gridlines}{title}'
            '<c:numFmt formatCode="General" sourceLinked="1"/>\n<c:majorTickMark val="none"/>\n'
            '<c:minorTickMark val="none"/>\n<c:tickLblPos val="nextTo"/>\n'
            f'<c:crossAx val="{cross}"/>\n<c:crosses val="autoZero"/>\n</c:valAx>\n')


def test_scatter_axes_are_two_bounded_value_axes_without_plot_shape():
    xml = chart(chart_type="scatter", axis_min=-1, axis_max=2.5, x_axis_title="X", y_axis_title="Y")
    bounds = '<c:max val="2.5"/>\n<c:min val="-1"/>\n'
    assert ('</c:scatterChart>\n'
            + scatter_axis(100000001, 100000002, "b", bounds, axis_title("X"))
            + scatter_axis(100000002, 100000001, "l", bounds, axis_title("Y"), "<c:majorGridlines/>\n")
            + '</c:plotArea>\n') in xml
    assert "<c:catAx>" not in xml


# ---------------------------------------------------------------------------------------------
# Parsing: dropped entries and the forms of the data range

class BadIndex:
    def __index__(self):
        raise RuntimeError("no index")


@pytest.mark.parametrize("entry", [
    {"data_range": (0, 0, 9, 2)},
    {"chart_type": "Column", "data_range": (0, 0, 9, 2)},
    {"chart_type": "COLUMN", "data_range": (0, 0, 9, 2)},
    {"chart_type": "Line", "data_range": (0, 0, 9, 2)},
    {"chart_type": "doughnut", "data_range": (0, 0, 9, 2)},
    {"chart_type": None, "data_range": (0, 0, 9, 2)},
    {"chart_type": b"line", "data_range": (0, 0, 9, 2)},
    {"chart_type": "line"},
    {"chart_type": "line", "data_range": [0, 0, 9, 2]},
    {"chart_type": "line", "data_range": (0, 0, 9)},
    {"chart_type": "line", "data_range": (0, 0, 9, -1)},
    {"chart_type": "line", "data_range": (0, 0, 9, 2.0)},
    {"chart_type": "line", "data_range": (0, 0, 9, BadIndex())},
    {"chart_type": "line", "data_range": None, "start_row": 0, "start_col": 0, "end_row": 9, "end_col": 2},
    {"chart_type": "line", "start_row": 0, "start_col": 0, "end_row": 9},
    {"chart_type": "line", "start_row": "0", "start_col": 0, "end_row": 9, "end_col": 2},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "from_col": -1},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "to_row": None},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "show_legend": "yes"},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "show_legend": 1},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "stacked": None},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "percent_stacked": 0},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "title_bold": "true"},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "axis_title_bold": 1.0},
    {"chart_type": "line", "data_range": (0, 0, 9, 2), "legend_bold": []},
    "not a dict",
    [("chart_type", "line")],
])
def test_dropped_entries(entry):
    assert _vemra_testing.chart_part(entry, "Data") is None


class TupleRange(tuple):
    pass


def test_data_range_forms():
    expected = chart(chart_type="line", data_range=(1, 0, 9, 2))
    assert chart(chart_type="line", start_row=1, start_col=0, end_row=9, end_col=2) == expected
    assert chart(chart_type="line", data_range=TupleRange((1, 0, 9, 2))) == expected
    # With a data_range tuple the four separate keys are not read at all.
    assert chart(chart_type="line", data_range=(1, 0, 9, 2), start_row="x", end_col=None) == expected
    assert chart(chart_type="line", data_range=(np.int64(1), 0, 9, 2)) == expected


@pytest.mark.parametrize("options", [
    {"category_col": "a"}, {"category_col": -1}, {"chart_style": -1}, {"chart_style": 2**32},
    {"chart_style": "2"}, {"x_axis_title": 5}, {"y_axis_title": None}, {"series_names": None},
    {"title_color": None}, {"axis_min": "1"}, {"legend_font_size": 1.5},
    {"category_col": BadIndex()}, {"unknown_key": object()},
])
def test_lenient_values_fall_back_to_defaults(options):
    assert chart(**options) == chart()


# ---------------------------------------------------------------------------------------------
# Through the public functions

def sales():
    return pa.table({"month": [f"M{i}" for i in range(1, 7)], "north": [4, 7, 10, 13, 16, 19],
                     "south": [18.5, 16, 14, 12, 10, 8], "west": [9, 5, 12, 8, 4, 11]})


def anchor(from_col, from_row, to_col, to_row):
    def corner(tag, col, row):
        return (f"<xdr:{tag}>\n<xdr:col>{col}</xdr:col>\n<xdr:colOff>0</xdr:colOff>\n<xdr:row>{row}</xdr:row>\n"
                f"<xdr:rowOff>0</xdr:rowOff>\n</xdr:{tag}>\n")
    return "<xdr:twoCellAnchor>\n" + corner("from", from_col, from_row) + corner("to", to_col, to_row)


@pytest.mark.parametrize("entry, corners", [
    ({"start_row": 0, "start_col": 0, "end_row": 9, "end_col": 2}, (4, 0, 12, 15)),
    ({"start_row": 5, "start_col": 0, "end_row": 9, "end_col": 2}, (4, 4, 12, 19)),
    ({"data_range": (1, 1, 6, 3), "from_col": 0, "to_row": 40}, (0, 0, 8, 40)),
    ({"data_range": (3, 0, 6, 3), "from_row": 10, "to_col": 2}, (5, 10, 2, 25)),
])
def test_derived_anchor(entry, corners):
    import vemra

    data = vemra.write_sheet_arrow_to_bytes(sales(), charts=[{"chart_type": "line", **entry}])
    assert anchor(*corners) in member_text(data, "xl/drawings/drawing1.xml")


def test_dropped_entries_close_up_the_numbering():
    import vemra

    good = {"chart_type": "area", "data_range": (1, 0, 6, 2), "title": "Kept"}
    data = vemra.write_sheet_arrow_to_bytes(
        sales(), charts=[{"chart_type": "Line", "data_range": (1, 0, 6, 2)}, "not a dict", good,
                         {"chart_type": "pie", "data_range": (1, 0, 6, 2), "show_legend": "yes"}])
    assert [m for m in members(data) if m.startswith("xl/charts/")] == ["xl/charts/chart1.xml"]
    assert member_text(data, "xl/charts/chart1.xml") == _vemra_testing.chart_part(good, "Sheet1", 1,
                                                                              sales().column_names)


KINDS = ["column", "bar", "line", "pie", "scatter", "area"]


def six_sheets(with_charts):
    import vemra

    def sheet(kind):
        options = {}
        if with_charts:
            # Under the data and narrower than a page, so that each sheet prints on one page.
            options["charts"] = [{"chart_type": kind, "data_range": (1, 0, 6, 3), "title": kind,
                                  "show_data_labels": kind == "pie", "from_col": 0, "from_row": 8,
                                  "to_col": 7, "to_row": 24}]
        return {"data": sales(), "name": kind, **options}

    return vemra.write_sheets_arrow_to_bytes([sheet(kind) for kind in KINDS], 2)


def ppm_pixels(path):
    """Width, height and RGB bytes of a binary PPM (P6) with maxval 255."""
    data = path.read_bytes()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    assert fields[0] == b"P6" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[i + 1:i + 1 + width * height * 3]


def page_ink(pdf, outdir):
    """Per page: (pixels that are not near-white, pixels with a clear hue)."""
    subprocess.run(["pdftoppm", "-r", "50", str(pdf), str(outdir / "page")], check=True, timeout=120)
    pages = []
    for page in sorted(outdir.glob("page*.ppm")):
        _, _, rgb = ppm_pixels(page)
        r, g, b = (np.frombuffer(rgb, np.uint8)[k::3].astype(int) for k in range(3))
        low, high = np.minimum(np.minimum(r, g), b), np.maximum(np.maximum(r, g), b)
        pages.append((int((low < 230).sum()), int((high - low > 40).sum())))
    return pages


def test_openpyxl_finds_one_chart_of_each_type():
    import openpyxl

    data = six_sheets(True)
    assert [m for m in members(data) if m.startswith("xl/charts/")] == [f"xl/charts/chart{n}.xml" for n in range(1, 7)]
    wb = openpyxl.load_workbook(io.BytesIO(data))
    found = [[type(c).__name__ for c in ws._charts] for ws in wb.worksheets]
    assert found == [["BarChart"], ["BarChart"], ["LineChart"], ["PieChart"], ["ScatterChart"], ["AreaChart"]]
    assert [ws._charts[0].type for ws in wb.worksheets[:2]] == ["col", "bar"]


@pytest.fixture(scope="module")
def rendered_pages(tmp_path_factory):
    """LibreOffice's PDF pages, as ink counts, of the six sheets with their charts and without."""
    rendered = {}
    for name, with_charts in (("charts", True), ("plain", False)):
        outdir = tmp_path_factory.mktemp(name)
        xlsx = outdir / "book.xlsx"
        xlsx.write_bytes(six_sheets(with_charts))
        rendered[name] = page_ink(libreoffice_convert(xlsx, "pdf", outdir), outdir)
    assert len(rendered["charts"]) == len(rendered["plain"]) == 6
    return rendered


def test_libreoffice_draws_each_chart(rendered_pages):
    for kind, (ink, _), (plain_ink, _) in zip(KINDS, rendered_pages["charts"], rendered_pages["plain"]):
        # Title, tick labels and legend entries at the least.
        assert ink - plain_ink > 400, kind


def test_libreoffice_draws_the_series_in_colour(rendered_pages):
    for kind, (ink, hue), (plain_ink, plain_hue) in zip(KINDS, rendered_pages["charts"], rendered_pages["plain"]):
        # Bars, lines, slices and areas in their accent colours; a scatter chart's points are smaller.
        assert ink - plain_ink > 2500, kind
        assert hue - plain_hue > (150 if kind == "scatter" else 300), kind


def test_libreoffice_shows_the_axis_titles_with_their_font(tmp_path):
    import vemra

    def sheet(kind, **fonts):
        entry = {"chart_type": kind, "data_range": (1, 0, 6, 2), "x_axis_title": f"{kind} X",
                 "y_axis_title": f"{kind} & Y", **fonts}
        return {"data": sales(), "name": kind, "charts": [entry]}

    book = tmp_path / "titles.xlsx"
    book.write_bytes(vemra.write_sheets_arrow_to_bytes(
        [sheet("column"), sheet("bar"),
         sheet("scatter", axis_title_bold=True, axis_title_font_size=1800, axis_title_color="#C00000")], 1))
    resaved = libreoffice_convert(book, "xlsx", tmp_path / "resaved").read_bytes()
    titles = {}
    for name in members(resaved):
        if name.startswith("xl/charts/chart"):
            blocks = re.findall(r"<c:title>.*?</c:title>", member_text(resaved, name), re.S)
            texts = [re.findall(r"<a:t>([^<]*)</a:t>", block) for block in blocks]
            titles[texts[0][0].split()[0]] = (texts, blocks)
    # The given texts, not the placeholder a reader shows for a title without text.
    assert {kind: texts for kind, (texts, _) in titles.items()} == {
        kind: [[f"{kind} X"], [f"{kind} &amp; Y"]] for kind in ("column", "bar", "scatter")}
    for block in titles["scatter"][1]:
        run = re.search(r"<a:rPr [^>]*>", block).group(0)
        assert 'b="1"' in run and 'sz="1800"' in run
        assert re.search(r'<a:srgbClr val="(?i:c00000)"/>', block)
    for block in titles["column"][1]:
        assert 'b="1"' not in block and 'sz="1000"' in block


def test_readers_see_series_names_from_the_header_row_and_scatter_points(tmp_path, conformant):
    import openpyxl

    import vemra

    table = pa.table({"x": [3.0, 1.0, 2.0, 5.0], "North": [1, 4, 2, 3], "South": [2, 2, 3, 1]})
    charts = [{"chart_type": "scatter", "data_range": (3, 0, 6, 2), "series_names": ["Given"],
               "from_row": 8, "to_row": 20},
              {"chart_type": "line", "data_range": (3, 0, 6, 2), "category_col": 0,
               "from_row": 8, "to_row": 20, "from_col": 6, "to_col": 12}]
    # The header is row 3, under a title: the series are named after row 3, not row 1.
    data = vemra.write_sheet_arrow_to_bytes(table, "S", data_start_row=3, header_content=[(1, 0, "Title")],
                                            charts=charts)
    conformant(data)
    scatter, line = openpyxl.load_workbook(io.BytesIO(data))["S"]._charts
    assert [(s.tx.v, s.tx.strRef) for s in scatter.series[:1]] == [("Given", None)]
    assert [(s.tx.strRef.f, s.tx.strRef.strCache.pt[0].v) for s in scatter.series[1:] + line.series] == [
        ("'S'!$C$3", "South"), ("'S'!$B$3", "North"), ("'S'!$C$3", "South")]
    assert [(s.spPr.ln.noFill, s.marker.symbol) for s in scatter.series] == [(True, "circle")] * 2

    # LibreOffice reads the names (recomputed from the references) and draws the scatter without lines.
    book = tmp_path / "book.xlsx"
    book.write_bytes(data)
    resaved = libreoffice_convert(book, "xlsx", tmp_path / "out").read_bytes()
    names = [re.findall(r"<c:tx>.*?<c:v>([^<]*)</c:v>.*?</c:tx>", member_text(resaved, f"xl/charts/chart{n}.xml"))
             for n in (1, 2)]
    assert names == [["Given", "South"], ["North", "South"]]
    scatter_xml = member_text(resaved, "xl/charts/chart1.xml")
    for series in re.findall(r"<c:ser>.*?</c:ser>", scatter_xml, re.S):
        assert re.search(r"<c:spPr>.*?<a:ln[^>]*><a:noFill/></a:ln>.*?</c:spPr><c:marker><c:symbol val=\"circle\"/>",
                         series)
