"""A fixed corpus of workbooks: every function, every option, a few hundred calls.

Each case writes one workbook (or fails) and is summarised by the SHA-256 of the bytes written, or by the
exception's type and message. `digests.json` holds the summaries; `test_golden.py` compares against it.
A change that alters output on purpose regenerates the file in the same commit:

    python tests/golden/corpus.py --record
"""
import datetime as dt
import hashlib
import json
import os
import struct
import sys
import tempfile
import warnings
import zlib
from pathlib import Path

import pyarrow as pa

import vemra

HERE = Path(__file__).resolve().parent
DIGESTS = HERE / "digests.json"


def png(width=2, height=1) -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def mixed(rows=12):
    base = dt.datetime(2024, 1, 31, 12, 30, 15)
    return pa.table({
        "id": pa.array(range(rows), pa.int64()),
        "small": pa.array([(i * 37) % 256 - 128 for i in range(rows)], pa.int8()),
        "big": pa.array([2 ** 63 + i for i in range(rows)], pa.uint64()),
        "price": pa.array([None if i % 5 == 3 else i * 1.25 - 3 for i in range(rows)], pa.float64()),
        "ratio": pa.array([float("nan") if i == 2 else (float("inf") if i == 4 else i / 7) for i in range(rows)],
                          pa.float32()),
        "flag": pa.array([None if i % 4 == 0 else bool(i % 2) for i in range(rows)]),
        "name": pa.array([None if i == 1 else f"<n{i % 4}> & 'q' \"x\" é ☃ {' ' if i % 3 == 0 else ''}"
                          for i in range(rows)]),
        "code": pa.array([f"c{i % 3}" for i in range(rows)]).dictionary_encode(),
        "large": pa.array([f"L{i}" for i in range(rows)], pa.large_string()),
        "day": pa.array([dt.date(1899 + (i * 20) % 200, 1 + i % 12, 1 + i % 28) for i in range(rows)], pa.date32()),
        "when": pa.array([base + dt.timedelta(hours=i * 7, microseconds=i * 1000) for i in range(rows)],
                         pa.timestamp("us")),
        "when_s": pa.array([base + dt.timedelta(days=i % 5000) for i in range(rows)], pa.timestamp("s")),
        "clock": pa.array([dt.time(i % 24, i % 60, i % 60) for i in range(rows)], pa.time64("us")),
    })


def numbers(rows=10):
    return pa.table({"k": [f"k{i}" for i in range(rows)], "x": list(range(rows)),
                     "y": [i * 1.5 for i in range(rows)], "z": [i * i for i in range(rows)]})


def chart(kind, **extra):
    return dict({"chart_type": kind, "start_row": 0, "start_col": 0, "end_row": 9, "end_col": 3,
                 "from_col": 6, "from_row": 1}, **extra)


A2_A4 = {"start_row": 2, "start_col": 0, "end_row": 4, "end_col": 0}

OPTION_VARIANTS = {
    "auto_filter": [True],
    "freeze_rows": [1, 3],
    "freeze_cols": [2],
    "auto_width": [True],
    "styled_headers": [True],
    "write_header_row": [False],
    "column_widths": [{0: "auto", 1: 20, 2: "120px", 3: "wide"}, {1: "AUTO", 0: "120PX", 2: " 80px", 3: None}, {}],
    "column_formats": [{0: "integer", 1: "currency", 2: "percentage", 3: "0.000"},
                       {1: "date", 2: "decimal2", 3: "", 0: "time"}],
    "merge_cells": [[(1, 0, 1, 3), (5, 2, 7, 4)]],
    "data_validations": [[
        dict(A2_A4, type="list", items=["x", "y", "z & more"], error_title="Choose", error_message="Pick"),
        dict(A2_A4, start_col=1, end_col=1, type="whole_number", min=-5, max=10),
        dict(A2_A4, start_row=5, end_row=7, type="decimal", min=0.5, max=99.5, show_dropdown=False),
        dict(A2_A4, start_col=2, end_col=2, type="text_length", min=1, max=3),
        {"type": "nope"}]],
    "hyperlinks": [[(2, 0, "https://example.com/a b", "Example"), (3, 6, "mailto:x@example.com", None),
                    (20, 1, "https://example.com/below", "below")]],
    "row_heights": [{1: 30.0, 4: 12, 40: 20.5}],
    "cell_styles": [[
        {"row": 2, "col": 1, "font": {"bold": True, "italic": True, "underline": True, "size": 14,
                                      "color": "FF0000", "name": "Arial"}},
        {"row": 3, "col": 0, "fill": {"pattern": "solid", "fg_color": "FFFF00", "bg_color": "00FF00"},
         "border": {"bottom": {"style": "double", "color": "0000FF"}, "left": {"style": "thin"}},
         "alignment": {"horizontal": "center", "vertical": "top", "wrap_text": True, "text_rotation": 45},
         "number_format": "0.000"},
        {"row": 4, "col": 2, "font": {"color": "00B050"}},
        {"col": 1}]],
    "formulas": [[(2, 13, "SUM(A2:A5)", "6"), (3, 13, "A3*2", None), (4, 13, "\"x\"&B4", "text"),
                  (30, 0, "SUM(A2:A13)", "66")]],
    "conditional_formats": [[
        dict(A2_A4, rule_type="cell_value", operator="between", value="2"),
        dict(A2_A4, start_col=1, end_col=1, rule_type="top10", rank=2, bottom=True, priority=2,
             style={"font": {"italic": True, "color": "00B050"}, "fill": {"bg_color": "C6EFCE"}}),
        dict(A2_A4, rule_type="color_scale", min_color="F8696B", mid_color="FFEB84", max_color="63BE7B", priority=3),
        dict(A2_A4, start_col=1, end_col=1, rule_type="data_bar", color="5B9BD5", show_value=False, priority=4)]],
    "tables": [[{"name": "Orders", "start_row": 1, "start_col": 0},
                {"name": "Side", "start_row": 20, "start_col": 15, "end_row": 24, "end_col": 17,
                 "style": "TableStyleLight9", "show_first_column": True, "show_row_stripes": False}]],
    "charts": [[chart(k, title=f"{k} chart", series_names=["A", "B"], show_data_labels=True,
                      legend_position="bottom", x_axis_title="X", y_axis_title="Y")
                for k in ("column", "bar", "line", "pie", "scatter", "area")],
               [chart("column", stacked=True, category_col=0, chart_style=10, axis_min=-1, axis_max=100,
                      title="S", title_bold=True, title_font_size=1400, title_color="FF0000",
                      axis_title_bold=True, axis_title_font_size=1000, axis_title_color="00FF00",
                      legend_bold=True, legend_font_size=900, x_axis_title="cat"),
                chart("line", percent_stacked=True, show_legend=False, data_range=(0, 1, 5, 2)),
                chart("bar", legend_position="none", to_col=12, to_row=20)]],
    "images": [[{"data": png(), "extension": "png", "from_col": 1, "from_row": 1, "to_col": 3, "to_row": 6},
                {"data": png(3, 2), "extension": "PNG", "from_col": 5, "from_row": 8, "to_col": 6, "to_row": 9}]],
    "gridlines_visible": [False],
    "zoom_scale": [150],
    "tab_color": ["FF0000", "#00ff00", "bad"],
    "default_row_height": [18.5],
    "hidden_columns": [[1, 3]],
    "hidden_rows": [[3, 5]],
    "right_to_left": [True],
    "data_start_row": [2],
    "header_content": [[(1, 0, "Report title"), (2, 1, "sub <title>")]],
}

DICT_KEYS = [k for k in OPTION_VARIANTS if k != "header_content"]


def summarise(produce):
    """Runs one case: the digest of the workbook, or the exception."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # what the writer leaves out is tested elsewhere
            data = produce()
    except Exception as exc:  # the text of every error is part of the corpus
        return f"{type(exc).__name__}: {exc}"
    return hashlib.sha256(data).hexdigest()


def to_file(write, *args, **kwargs):
    fd, path = tempfile.mkstemp(suffix=".xlsx")
    os.close(fd)
    try:
        write(args[0], path, *args[1:], **kwargs)
        return Path(path).read_bytes()
    finally:
        os.unlink(path)


def cases():
    tables = {"mixed": mixed, "numbers": numbers,
              "one_row": lambda: mixed(1), "wide": lambda: pa.table({f"c{i}": [i, i + 1] for i in range(40)})}
    # The keyword form, one option at a time, to bytes and to a file.
    for tname, make in tables.items():
        yield f"plain/{tname}/bytes", lambda make=make: vemra.write_sheet_arrow_to_bytes(make())
        yield f"plain/{tname}/file", lambda make=make: to_file(vemra.write_sheet_arrow, make())
    for key, values in OPTION_VARIANTS.items():
        for i, value in enumerate(values):
            for tname in ("mixed", "numbers"):
                make = tables[tname]
                yield (f"kw/{key}/{i}/{tname}",
                       lambda make=make, key=key, value=value: vemra.write_sheet_arrow_to_bytes(make(), **{key: value}))
            yield (f"kw/{key}/{i}/file",
                   lambda key=key, value=value: to_file(vemra.write_sheet_arrow, numbers(), sheet_name="Data",
                                                        **{key: value}))
    # Merged ranges may not overlap a table: those of the combined cases lie below the data.
    everything = dict({k: v[0] for k, v in OPTION_VARIANTS.items()}, merge_cells=[(40, 0, 40, 3), (45, 2, 47, 4)])
    yield "kw/everything/bytes", lambda: vemra.write_sheet_arrow_to_bytes(numbers(), sheet_name="All", **everything)
    yield "kw/everything/file", lambda: to_file(vemra.write_sheet_arrow, numbers(), sheet_name="All", **everything)
    everything_named = dict(everything, column_widths={"name": "auto", "price": 20}, hidden_columns=["flag"],
                            column_formats={"price": "currency", "day": "date", "small": "0.000", "big": "decimal2"})
    yield "kw/everything/named", lambda: vemra.write_sheet_arrow_to_bytes(mixed(30), **everything_named)
    yield "kw/everything/mixed", lambda: vemra.write_sheet_arrow_to_bytes(mixed(30), **everything)
    # Sheet dicts, one key at a time, through both multi-sheet functions and several pool sizes.
    for key in DICT_KEYS:
        for i, value in enumerate(OPTION_VARIANTS[key]):
            sheets = lambda key=key, value=value: [{"data": numbers(), "name": "One", key: value},
                                                   {"data": mixed(), "name": "Two"}]
            yield f"dict/{key}/{i}/bytes", lambda s=sheets: vemra.write_sheets_arrow_to_bytes(s(), 2)
            yield f"dict/{key}/{i}/file", lambda s=sheets: to_file(vemra.write_sheets_arrow, s(), 1)
    dict_everything = {k: everything[k] for k in DICT_KEYS}
    for threads in (0, 1, 2, 8):
        sheets = lambda: [dict(dict_everything, data=numbers(), name="A"), {"data": mixed(), "name": "B"},
                          dict(dict_everything, data=numbers(6), name="C d"), {"data": numbers(3)}]
        yield f"dict/everything/{threads}/bytes", lambda s=sheets, t=threads: vemra.write_sheets_arrow_to_bytes(
            [dict(x, name=x.get("name", "Z")) for x in s()][:3], t)
        yield f"dict/everything/{threads}/file", lambda s=sheets, t=threads: to_file(
            vemra.write_sheets_arrow, [dict(x, name=x.get("name", "Z")) for x in s()], t)
    yield "dict/unnamed", lambda: vemra.write_sheets_arrow_to_bytes([{"data": numbers()}, {"data": mixed()}])
    yield "dict/big_parallel", lambda: vemra.write_sheets_arrow_to_bytes(
        [{"data": mixed(60000), "name": f"S{i}", "auto_width": True} for i in range(2)], 2)
    yield "kw/big_parallel", lambda: vemra.write_sheet_arrow_to_bytes(mixed(120000), auto_filter=True)
    # One sheet with a table and a chart, through every Arrow function.
    tc = {"tables": [{"name": "T", "start_row": 1, "start_col": 0}], "charts": [chart("column")],
          "images": OPTION_VARIANTS["images"][0]}
    yield "same/kw_bytes", lambda: vemra.write_sheet_arrow_to_bytes(numbers(), **tc)
    yield "same/kw_file", lambda: to_file(vemra.write_sheet_arrow, numbers(), **tc)
    yield "same/dict_bytes", lambda: vemra.write_sheets_arrow_to_bytes([dict(tc, data=numbers(), name="Sheet1")])
    yield "same/dict_file", lambda: to_file(vemra.write_sheets_arrow, [dict(tc, data=numbers(), name="Sheet1")], 1)
    # Errors: their texts are part of the behaviour.
    errors = {
        "empty": lambda: vemra.write_sheet_arrow_to_bytes(pa.table({"a": pa.array([], pa.int64())})),
        "bad_name": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), sheet_name="a/b"),
        "long_name": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), sheet_name="x" * 32),
        "history": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), sheet_name="History"),
        "dup_names": lambda: vemra.write_sheets_arrow_to_bytes([{"data": numbers(), "name": "A"},
                                                                 {"data": numbers(), "name": "a"}]),
        "no_data": lambda: vemra.write_sheets_arrow_to_bytes([{"name": "A"}]),
        "no_name": lambda: to_file(vemra.write_sheets_arrow, [{"data": numbers()}], 1),
        "no_threads": lambda: to_file(vemra.write_sheets_arrow, [{"data": numbers(), "name": "A"}]),
        "bad_col": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), column_formats={"nope": "date"}),
        "bool_col": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), hidden_columns=[True]),
        "neg_col": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), hidden_columns=[-1]),
        "far_col": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), hidden_columns=[9]),
        "bad_type": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), auto_filter=1),
        "bad_merge": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), merge_cells=[[0, 0, 1, 1]]),
        "bad_format": lambda: vemra.write_sheet_arrow_to_bytes(numbers(), column_formats={"x": 5}),
        "no_dir": lambda: to_file(lambda t, p: vemra.write_sheet_arrow(t, p + ".d/none.xlsx"), numbers()),
        "decimal": lambda: vemra.write_sheet_arrow_to_bytes(pa.table({"d": pa.array([1], pa.decimal128(10, 2))})),
        "not_arrow": lambda: vemra.write_sheet_arrow_to_bytes([1, 2]),
        "too_wide": lambda: vemra.write_sheet_arrow_to_bytes(pa.table({f"c{i}": [1] for i in range(16385)})),
        "legacy_bad": lambda: vemra.write_sheet("not a dict", "x.xlsx"),
        "legacy_uneven": lambda: to_file(lambda c, p: vemra.write_sheet(c, p), {"a": [1, 2], "b": [1]}),
    }
    for name, produce in errors.items():
        yield f"error/{name}", produce
    # The dict-based functions.
    legacy_columns = {
        "ints": [1, -2, 2 ** 40, 0], "floats": [1.5, float("nan"), -0.0, 1e300],
        "text": ["a", "<b> & c", "", "é☃"], "mixed": [1, "two", 3.0, None], "bools": [True, False, None, True],
        "none": [None, None, None, None]}
    yield "legacy/plain", lambda: to_file(vemra.write_sheet, legacy_columns)
    yield "legacy/named", lambda: to_file(lambda c, p: vemra.write_sheet(c, p, sheet_name="Legacy"), legacy_columns)
    yield "legacy/ragged", lambda: to_file(vemra.write_sheet, {"a": [1, 2, 3], "b": ["x"]})
    yield "legacy/charts", lambda: to_file(
        lambda c, p: vemra.write_sheet(c, p, charts=[chart("line", end_col=1), chart("pie", end_col=1)]),
        {"k": [f"k{i}" for i in range(10)], "x": list(range(10))})
    for threads in (1, 2):
        yield f"legacy/sheets/{threads}", lambda t=threads: to_file(
            lambda s, p: vemra.write_sheets(s, p, t),
            [{"name": "One", "columns": legacy_columns}, {"name": "Two", "columns": {"a": list(range(100))}}])
    return


def compute() -> dict:
    return {name: summarise(produce) for name, produce in cases()}


if __name__ == "__main__":
    result = compute()
    if "--record" in sys.argv:
        DIGESTS.write_text(json.dumps(result, indent=1, sort_keys=True) + "\n")
        print(f"recorded {len(result)} cases in {DIGESTS}")
    else:
        expected = json.loads(DIGESTS.read_text())
        changed = sorted(k for k in expected.keys() | result.keys() if expected.get(k) != result.get(k))
        for k in changed:
            print(f"{k}: {expected.get(k)} -> {result.get(k)}")
        print(f"{len(result)} cases, {len(changed)} changed")
        sys.exit(1 if changed else 0)
