"""Hostile input: names, numbers and structures the format cannot hold are refused before anything is written,
files are replaced only when complete, and Ctrl-C stops a long write."""
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
import zipfile

import numpy as np
import openpyxl
import pyarrow as pa
import pytest

import vemra
from conftest import member_text


def small():
    return pa.table({"a": [1, 2, 3], "b": ["x", "y", "z"], "c": [1.5, 2.5, 3.5]})


# ---------------------------------------------------------------------------------------------
# Sheet names with control characters


@pytest.mark.parametrize("name", ["\x01", "a\x01b", "tab\there", "line\nbreak", "\x1f"])
@pytest.mark.parametrize(
    "write",
    [
        lambda name, p: vemra.write_sheet_arrow_to_bytes(small(), sheet_name=name),
        lambda name, p: vemra.write_sheets_arrow_to_bytes([{"data": small(), "name": name}]),
        lambda name, p: vemra.write_sheet({"a": [1]}, p, sheet_name=name),
        lambda name, p: vemra.write_sheets([{"name": name, "columns": {"a": [1]}}], p, 1),
    ],
    ids=["arrow", "arrow_sheets", "dict", "dict_sheets"],
)
def test_control_characters_in_sheet_names_are_refused(tmp_path, name, write):
    """Escaping drops control characters: "\\x01" became the empty name and "a\\x01b" collided with "ab"."""
    path = tmp_path / "never.xlsx"
    with pytest.raises(OSError) as err:
        write(name, str(path))
    assert str(err.value) == f"Validation error: Sheet name '{name}' contains invalid chars"
    assert not path.exists()


def test_names_that_differ_only_by_a_control_character_no_longer_collide_silently():
    with pytest.raises(OSError, match="contains invalid chars"):
        vemra.write_sheets_arrow_to_bytes([{"data": small(), "name": "ab"}, {"data": small(), "name": "a\x01b"}])


# ---------------------------------------------------------------------------------------------
# Numbers outside what the format holds


@pytest.mark.parametrize(
    "options, message",
    [
        ({"freeze_rows": 2**64 - 1}, "argument 'freeze_rows' 18446744073709551615 is out of range (allowed 0 to 1048575)"),
        ({"freeze_rows": 1048576}, "argument 'freeze_rows' 1048576 is out of range (allowed 0 to 1048575)"),
        ({"freeze_cols": 16384}, "argument 'freeze_cols' 16384 is out of range (allowed 0 to 16383)"),
        ({"zoom_scale": 1000}, "argument 'zoom_scale' 1000 is out of range (allowed 10 to 400)"),
        ({"zoom_scale": 9}, "argument 'zoom_scale' 9 is out of range (allowed 10 to 400)"),
        ({"default_row_height": float("nan")}, "argument 'default_row_height' nan is out of range (allowed 0 to 409)"),
        ({"default_row_height": 410}, "argument 'default_row_height' 410 is out of range (allowed 0 to 409)"),
        ({"row_heights": {2: float("inf")}},
         "argument 'row_heights': the height of row 2 inf is out of range (allowed 0 to 409)"),
        ({"row_heights": {2: -1}}, "argument 'row_heights': the height of row 2 -1 is out of range (allowed 0 to 409)"),
        ({"column_widths": {"a": -1e9}},
         "argument 'column_widths': the width of column 'a' -1000000000 is out of range (allowed 0 to 255)"),
        ({"column_widths": {"b": "256"}},
         "argument 'column_widths': the width of column 'b' 256 is out of range (allowed 0 to 255)"),
        ({"column_widths": {"c": "2000px"}},
         "argument 'column_widths': the width of column 'c' in pixels 2000 is out of range (allowed 0 to 1785)"),
        ({"column_widths": {"a": float("nan")}},
         "argument 'column_widths': the width of column 'a' nan is out of range (allowed 0 to 255)"),
    ],
)
def test_numbers_out_of_range_fail_the_keyword_form(options, message):
    with pytest.raises(ValueError) as err:
        vemra.write_sheet_arrow_to_bytes(small(), **options)
    assert str(err.value) == "write_sheet_arrow_to_bytes() " + message


def test_the_edges_of_each_range_are_written():
    data = vemra.write_sheet_arrow_to_bytes(
        small(), freeze_rows=1048575, freeze_cols=16383, zoom_scale=10, default_row_height=409,
        row_heights={2: 0, 3: 409}, column_widths={"a": 0, "b": 255, "c": "1785px"})
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert ws.freeze_panes == "XFD1048576"
    assert ws.sheet_view.zoomScale == 10
    assert (ws.row_dimensions[3].height, ws.column_dimensions["B"].width) == (409, 255)


@pytest.mark.parametrize(
    "key, value, warning",
    [
        ("zoom_scale", 1000, "argument 'zoom_scale' 1000 is out of range (allowed 10 to 400); ignored"),
        ("default_row_height", float("inf"), "argument 'default_row_height' inf is out of range (allowed 0 to 409)"),
        ("freeze_cols", 16384, "argument 'freeze_cols' 16384 is out of range (allowed 0 to 16383); ignored"),
    ],
)
def test_lenient_sheet_keys_keep_the_default_and_warn(key, value, warning):
    """write_sheets_arrow ignores sheet-dict values that do not convert; out-of-range ones are ignored too, loudly."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        plain = vemra.write_sheets_arrow_to_bytes([{"data": small(), "name": "S"}])
        if key == "freeze_cols":
            # the bytes form fails for freeze panes; the file form keeps the default
            with pytest.raises(ValueError, match="freeze_cols"):
                vemra.write_sheets_arrow_to_bytes([{"data": small(), "name": "S", key: value}])
            return
        data = vemra.write_sheets_arrow_to_bytes([{"data": small(), "name": "S", key: value}])
    assert [str(w.message) for w in caught if issubclass(w.category, UserWarning)] == [
        "write_sheets_arrow_to_bytes() " + (warning if warning.endswith("ignored") else warning + "; ignored")]
    assert member_text(data, "xl/worksheets/sheet1.xml") == member_text(plain, "xl/worksheets/sheet1.xml")


def test_lenient_freeze_keys_of_the_file_form_keep_the_default(tmp_path):
    path = tmp_path / "book.xlsx"
    with pytest.warns(UserWarning, match="freeze_rows' 1048576 is out of range"):
        vemra.write_sheets_arrow([{"data": small(), "name": "S", "freeze_rows": 2**20}], str(path), 1)
    assert openpyxl.load_workbook(path).active.freeze_panes is None


@pytest.mark.parametrize(
    "options, warning, absent",
    [
        ({"cell_styles": [{"row": 2, "col": 0, "font": {"size": float("nan"), "bold": True}}]},
         "write_sheet_arrow_to_bytes(): cell_styles[0]: font size nan is out of range (allowed 1 to 409); ignored", 'sz val="nan"'),
        ({"cell_styles": [{"row": 2, "col": 0, "font": {"size": 1e300}}]},
         "write_sheet_arrow_to_bytes(): cell_styles[0]: font size 1e+300 is out of range (allowed 1 to 409); ignored", "1e+300"),
        ({"charts": [{"chart_type": "line", "start_row": 0, "start_col": 0, "end_row": 3, "end_col": 2,
                      "axis_min": float("inf")}]}, "write_sheet_arrow_to_bytes(): charts[0]: axis_min inf is not a finite number; ignored", "inf"),
        ({"data_validations": [{"start_row": 2, "start_col": 0, "end_row": 4, "end_col": 0, "type": "decimal",
                                "min": float("nan"), "max": 1.0}]},
         "write_sheet_arrow_to_bytes(): data_validations[0] skipped: decimal bound nan is not a finite number", "nan"),
        ({"conditional_formats": [{"start_row": 2, "start_col": 0, "end_row": 4, "end_col": 0, "rule_type": "top10",
                                   "rank": 1, "priority": 2**31}]},
         "write_sheet_arrow_to_bytes(): conditional_formats[0] skipped: 'priority' 2147483648 is out of range "
         "(allowed 0 to 2147483647)", "2147483648"),
    ],
    ids=["font_nan", "font_huge", "axis_inf", "decimal_nan", "priority_past_int"],
)
def test_numbers_out_of_range_in_entries_are_left_out_with_a_warning(options, warning, absent):
    with pytest.warns(UserWarning) as caught:
        data = vemra.write_sheet_arrow_to_bytes(small(), **options)
    assert [str(w.message) for w in caught] == [warning]
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        for name in zf.namelist():
            assert absent not in zf.read(name).decode("utf-8", "replace"), name
    openpyxl.load_workbook(io.BytesIO(data))


def test_a_warning_turned_into_an_error_fails_the_call():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="font size"):
            vemra.write_sheet_arrow_to_bytes(small(), cell_styles=[{"row": 2, "col": 0, "font": {"size": 0}}])


# ---------------------------------------------------------------------------------------------
# Structures a spreadsheet application refuses


def table_entry(name, r0, c0, r1, c1):
    return {"name": name, "start_row": r0, "start_col": c0, "end_row": r1, "end_col": c1}


@pytest.mark.parametrize(
    "options, message",
    [
        ({"merge_cells": [(2, 0, 3, 1), (3, 1, 4, 2)]}, "merge_cells: merged range A2:B3 overlaps merged range B3:C4"),
        ({"merge_cells": [(2, 0, 3, 1), (5, 0, 5, 2), (3, 1, 2, 0)]},
         "merge_cells: merged range A2:B3 is given twice"),  # corners in either order
        ({"merge_cells": [(2, 0, 9, 2), (4, 1, 4, 1)]}, "merge_cells: merged range A2:C9 overlaps merged range B4:B4"),
        ({"tables": [table_entry("A", 1, 0, 4, 1), table_entry("B", 3, 1, 6, 2)]},
         "tables: table 'A' (A1:B4) overlaps table 'B' (B3:C7)"),
        ({"merge_cells": [(2, 0, 2, 1)], "tables": [table_entry("T", 1, 0, 4, 2)]},
         "merge_cells: merged range A2:B2 overlaps table 'T' (A1:C4)"),
        ({"charts": [{"chart_type": "column", "start_row": 0, "start_col": 0, "end_row": 3, "end_col": 255}]},
         "charts: chart 1 has 256 series, more than the limit of 255"),
        ({"cell_styles": [{"row": 1 + i // 3, "col": i % 3, "font": {"size": 1 + i % 400, "color": f"FF{i:06X}"}}
                          for i in range(64100)]},
         "cell_styles: the workbook needs 64111 distinct cell formats, more than the limit of 64000"),
    ],
    ids=["overlap", "duplicate", "inside", "tables", "merge_in_table", "series", "cell_formats"],
)
def test_structures_excel_refuses_are_a_value_error_before_anything_is_written(tmp_path, options, message):
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"old")
    with pytest.raises(ValueError) as err:
        vemra.write_sheet_arrow(small(), str(path), **options)
    assert str(err.value) == message
    assert path.read_bytes() == b"old"
    with pytest.raises(ValueError):
        vemra.write_sheets_arrow_to_bytes([{"data": small(), **options}])


def test_structures_at_the_limits_are_written():
    data = vemra.write_sheet_arrow_to_bytes(
        pa.table({f"c{i}": [1, 2] for i in range(256)}),
        merge_cells=[(4, 0, 5, 1), (4, 2, 5, 3), (6, 0, 6, 1)], tables=[table_entry("T", 1, 0, 3, 255)],
        charts=[{"chart_type": "column", "start_row": 0, "start_col": 0, "end_row": 3, "end_col": 255,
                 "category_col": 0}])
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert sorted(str(r) for r in ws.merged_cells.ranges) == ["A4:B5", "A6:B6", "C4:D5"]
    assert member_text(data, "xl/charts/chart1.xml").count("<c:ser>") == 255


def test_hyperlinks_inside_merged_ranges_anchor_at_the_top_left_cell():
    merges = [(r, c, r + 1, c + 1) for r in range(2, 200, 2) for c in range(0, 20, 2)]
    links = [(r + 1, c + 1, f"https://example.com/{r}/{c}", None) for r, c, _, _ in merges] + [(1, 25, "https://x", None)]
    data = vemra.write_sheet_arrow_to_bytes(pa.table({f"c{i}": list(range(210)) for i in range(26)}),
                                            merge_cells=merges, hyperlinks=links)
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    got = {(c.coordinate, c.hyperlink.target) for row in ws.iter_rows() for c in row if c.hyperlink is not None}
    want = {(f"{openpyxl.utils.get_column_letter(c + 1)}{r}", f"https://example.com/{r}/{c}") for r, c, _, _ in merges}
    assert got == want | {("Z1", "https://x")}


# ---------------------------------------------------------------------------------------------
# Python code that changes the options while they are read

# Each case gives an option whose list or dict is emptied by code that runs while it is read (an
# __index__, a __float__, a data producer's export), and reads back what was written. They run in
# a child process: reading the freed items crashed the interpreter or read garbage.
CHANGED_WHILE_READ = textwrap.dedent("""
    import gc, io, json, sys
    import openpyxl, pyarrow as pa, vemra

    def churn():  # reuse the freed memory
        return [[object() for _ in range(64)] for _ in range(256)]

    class Clears:
        def __init__(self, container, value):
            self.container, self.value = container, value
        def __index__(self):
            self.container.clear(); churn()
            return self.value
        def __float__(self):
            self.container.clear(); churn()
            return float(self.value)
        def __hash__(self):
            return hash(self.value)

    t = pa.table({"a": [1, 2, 3, 4, 5, 6], "b": ["x"] * 6})
    book = lambda data: openpyxl.load_workbook(io.BytesIO(data))
    case = sys.argv[1]
    if case == "merge_cells":
        merges = []
        merges += [(1, 0, Clears(merges, 2), 1), (3, 0, 4, 1)]
        ws = book(vemra.write_sheet_arrow_to_bytes(t, merge_cells=merges)).active
        print(json.dumps(sorted(str(r) for r in ws.merged_cells.ranges)))
    elif case == "hidden_rows":
        rows = []
        rows += [Clears(rows, 2), 4]
        ws = book(vemra.write_sheet_arrow_to_bytes(t, hidden_rows=rows)).active
        print(json.dumps([r for r in range(1, 8) if ws.row_dimensions[r].hidden]))
    elif case == "row_heights":
        heights = {}
        heights.update({Clears(heights, 2): 30.0, 4: 40.0})
        ws = book(vemra.write_sheet_arrow_to_bytes(t, row_heights=heights)).active
        print(json.dumps({r: ws.row_dimensions[r].height for r in (2, 4)}))
    elif case == "column_widths":
        widths = {}
        widths.update({"a": Clears(widths, 20), "b": 30})
        ws = book(vemra.write_sheet_arrow_to_bytes(t, column_widths=widths)).active
        print(json.dumps([round(ws.column_dimensions[c].width) for c in "AB"]))
    elif case == "sheets":
        sheets = []
        class Producer:
            def __arrow_c_stream__(self, requested_schema=None):
                sheets.clear(); churn()
                return t.__arrow_c_stream__(requested_schema)
        sheets += [{"data": Producer(), "name": "first", "freeze_rows": 1}]
        sheets += [{"data": t, "name": f"S{i}"} for i in range(8)]
        print(json.dumps(book(vemra.write_sheets_arrow_to_bytes(sheets, 2)).sheetnames))
    elif case == "sheet_dict":
        sheet = {}
        class Producer:
            def __arrow_c_stream__(self, requested_schema=None):
                sheet.clear(); churn()
                return t.__arrow_c_stream__(requested_schema)
        sheet.update({"data": Producer(), "name": "kept", "merge_cells": [(1, 0, 2, 1)]})
        ws = book(vemra.write_sheets_arrow_to_bytes([sheet], 1)).active
        print(json.dumps([ws.title, sorted(str(r) for r in ws.merged_cells.ranges)]))
""")


@pytest.mark.parametrize("case, expected", [
    ("merge_cells", ["A1:B2", "A3:B4"]),
    ("hidden_rows", [2, 4]),
    ("row_heights", {"2": 30.0, "4": 40.0}),
    ("column_widths", [20, 30]),
    ("sheets", ["first"] + [f"S{i}" for i in range(8)]),
    ("sheet_dict", ["kept", ["A1:B2"]]),
])
def test_options_changed_while_they_are_read_are_read_as_given(case, expected):
    proc = subprocess.run([sys.executable, "-c", CHANGED_WHILE_READ, case], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert json.loads(proc.stdout) == expected


# ---------------------------------------------------------------------------------------------
# Delivery: the target is replaced only by a complete file


def test_a_failed_write_leaves_the_old_file_and_no_temporary_file(tmp_path):
    """A file-size limit makes the write fail part way, as a full disk does."""
    script = textwrap.dedent(f"""
        import resource, signal, sys
        import pyarrow as pa, vemra
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        table = pa.table({{"a": list(range(200000)), "b": [str(i) * 3 for i in range(200000)]}})
        try:
            vemra.write_sheet_arrow(table, {str(tmp_path / 'book.xlsx')!r})
        except OSError as e:
            print(e)
            sys.exit(3)
    """)
    (tmp_path / "book.xlsx").write_bytes(b"the old workbook")
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 3, proc.stderr
    assert proc.stdout.startswith("IO error: File too large (os error 27)")
    assert os.listdir(tmp_path) == ["book.xlsx"]
    assert (tmp_path / "book.xlsx").read_bytes() == b"the old workbook"


def test_a_write_whose_data_fails_after_writing_began_leaves_the_old_file(tmp_path):
    """The sheet is written to the file while it renders; a timestamp no calendar holds, in its last
    row, fails the write after many pieces of the sheet were written."""
    n = 300_000
    table = pa.table({
        "at": pa.array([*range(n - 1), 2**62], pa.timestamp("s")),
        "text": [f"text {i}" for i in range(n)],
    })
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"the old workbook")
    with pytest.raises(OSError, match=r"^Validation error: Invalid timestamp$"):
        vemra.write_sheet_arrow(table, str(path))
    assert os.listdir(tmp_path) == ["book.xlsx"]
    assert path.read_bytes() == b"the old workbook"


def test_a_complete_write_replaces_the_file_and_leaves_nothing_else(tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"x" * 100000)
    vemra.write_sheets_arrow([{"data": small(), "name": "S"}], str(path), 2)
    vemra.write_sheet({"a": [1, 2]}, str(tmp_path / "dict.xlsx"))
    assert sorted(os.listdir(tmp_path)) == ["book.xlsx", "dict.xlsx"]
    assert openpyxl.load_workbook(path).active["A2"].value == 1


def test_a_large_archive_replacing_a_file_has_the_bytes_of_a_new_file(tmp_path):
    """Replacing a file starts the write-out of the new one while it is written; its bytes are those
    of the same workbook written to a new name."""
    rng = np.random.default_rng(3)
    table = pa.table({f"f{c}": rng.standard_normal(300_000) for c in range(10)})
    (tmp_path / "old.xlsx").write_bytes(b"the old workbook" * 100_000)
    vemra.write_sheet_arrow(table, str(tmp_path / "old.xlsx"))
    vemra.write_sheet_arrow(table, str(tmp_path / "new.xlsx"))
    replaced = (tmp_path / "old.xlsx").read_bytes()
    assert len(replaced) > 3 * (8 << 20)
    assert replaced == (tmp_path / "new.xlsx").read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["new.xlsx", "old.xlsx"]
    with zipfile.ZipFile(tmp_path / "old.xlsx") as z:
        assert z.testzip() is None


def deleted_files_held(directory) -> list:
    """Files in `directory` that this process holds open although they have no name any more."""
    held = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith(str(directory)) and target.endswith(" (deleted)"):
            held.append(target)
    return held


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_a_large_replaced_file_is_let_go_after_the_call(tmp_path):
    """The file a write replaces is held open across the rename and freed by a thread of its own
    afterwards; the writing process lets go of it shortly after the call."""
    path = tmp_path / "book.xlsx"
    with open(path, "wb") as f:
        f.write(os.urandom(64 << 20))
        os.fsync(f.fileno())
    for write in range(3):
        vemra.write_sheet_arrow(small(), str(path))
        path.write_bytes(path.read_bytes() + os.urandom(16 << 20))  # large again for the next write
    vemra.write_sheet_arrow(small(), str(path))
    deadline = time.monotonic() + 10
    while deleted_files_held(tmp_path) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert deleted_files_held(tmp_path) == []
    assert os.listdir(tmp_path) == ["book.xlsx"]
    assert openpyxl.load_workbook(path).active["A2"].value == 1


WRITES_TO_FILE = {
    "arrow": lambda path: vemra.write_sheet_arrow(small(), path),
    "arrow sheets": lambda path: vemra.write_sheets_arrow([{"data": small(), "name": "S"}], path, 2),
    "dict": lambda path: vemra.write_sheet({"a": [1, 2, 3]}, path),
}


@pytest.mark.parametrize("write", WRITES_TO_FILE.values(), ids=WRITES_TO_FILE.keys())
@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444, 0o664])
def test_a_replaced_file_keeps_its_permissions(tmp_path, write, mode):
    """A private report stays private when it is written again: the new file is not given the
    default permissions."""
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"the old workbook")
    path.chmod(mode)
    write(str(path))
    assert path.stat().st_mode & 0o7777 == mode
    assert openpyxl.load_workbook(path).active["A2"].value == 1
    assert os.listdir(tmp_path) == ["book.xlsx"]


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="giving a file away needs root")
def test_a_replaced_file_keeps_its_owner_and_group(tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"the old workbook")
    os.chown(path, 4321, 8765)
    vemra.write_sheet_arrow(small(), str(path))
    assert (path.stat().st_uid, path.stat().st_gid) == (4321, 8765)


@pytest.mark.parametrize("write", WRITES_TO_FILE.values(), ids=WRITES_TO_FILE.keys())
def test_a_symbolic_link_is_written_through(tmp_path, write):
    """The file a chain of links (relative, in other directories) points to is replaced; the links
    stay links. A dangling link makes the file it names."""
    (tmp_path / "reports").mkdir()
    (tmp_path / "reports" / "2026.xlsx").write_bytes(b"the old workbook")
    (tmp_path / "reports" / "latest.xlsx").symlink_to("2026.xlsx")
    (tmp_path / "book.xlsx").symlink_to("reports/latest.xlsx")
    (tmp_path / "next.xlsx").symlink_to("reports/2027.xlsx")
    write(str(tmp_path / "book.xlsx"))
    write(str(tmp_path / "next.xlsx"))
    assert os.readlink(tmp_path / "book.xlsx") == "reports/latest.xlsx"
    assert os.readlink(tmp_path / "reports" / "latest.xlsx") == "2026.xlsx"
    assert os.readlink(tmp_path / "next.xlsx") == "reports/2027.xlsx"
    for name in ("2026.xlsx", "2027.xlsx"):
        assert openpyxl.load_workbook(tmp_path / "reports" / name).active["A2"].value == 1
    assert sorted(os.listdir(tmp_path / "reports")) == ["2026.xlsx", "2027.xlsx", "latest.xlsx"]


def without_file_permission_override(argv):
    """argv run so that the directory and file permissions hold for it, also as root."""
    if os.geteuid() != 0:
        return argv
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("as root, permissions hold only without CAP_DAC_OVERRIDE (setpriv)")
    return [setpriv, "--bounding-set=-dac_override,-dac_read_search,-fowner", *argv]


def test_a_writable_file_in_a_directory_that_is_not_is_written_over(tmp_path):
    """A shared report the process may write, in a directory where it may not create files: the
    file is written over in place (the temporary file cannot be made beside it)."""
    shared = tmp_path / "shared"
    shared.mkdir()
    report = shared / "report.xlsx"
    report.write_bytes(os.urandom(1 << 20))  # longer than the workbook: what is left is cut off
    report.chmod(0o666)
    shared.chmod(0o555)
    script = textwrap.dedent(f"""
        import pyarrow as pa, vemra
        for write in (lambda p: vemra.write_sheet_arrow(pa.table({{"a": [1, 2, 3]}}), p),
                      lambda p: vemra.write_sheets_arrow([{{"data": pa.table({{"a": [1, 2, 3]}}), "name": "S"}}], p, 2),
                      lambda p: vemra.write_sheet({{"a": [1, 2, 3]}}, p)):
            write({str(report)!r})
        try:
            vemra.write_sheet_arrow(pa.table({{"a": [1]}}), {str(shared / "new.xlsx")!r})
        except OSError as e:
            print(e)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        done = subprocess.run(without_file_permission_override([sys.executable, "-c", script]), env=env,
                              capture_output=True, text=True, timeout=120)
    finally:
        shared.chmod(0o755)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "IO error: Permission denied (os error 13)\n"
    assert os.listdir(shared) == ["report.xlsx"]
    assert report.stat().st_mode & 0o7777 == 0o666
    assert [c.value for c in openpyxl.load_workbook(report).active["A"]] == ["a", 1, 2, 3]


def test_a_loop_of_links_fails_and_leaves_nothing(tmp_path):
    (tmp_path / "a.xlsx").symlink_to("b.xlsx")
    (tmp_path / "b.xlsx").symlink_to("a.xlsx")
    with pytest.raises(OSError, match=r"^IO error: Too many levels of symbolic links \(os error 40\)"):
        vemra.write_sheet_arrow(small(), str(tmp_path / "a.xlsx"))
    assert sorted(os.listdir(tmp_path)) == ["a.xlsx", "b.xlsx"]
    assert os.readlink(tmp_path / "a.xlsx") == "b.xlsx"


def test_a_device_target_is_written_in_place():
    vemra.write_sheet_arrow(small(), "/dev/null")
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")


def test_a_directory_target_fails_and_leaves_nothing(tmp_path):
    (tmp_path / "dir.xlsx").mkdir()
    with pytest.raises(OSError, match=r"^IO error: Is a directory \(os error 21\)"):
        vemra.write_sheet_arrow(small(), str(tmp_path / "dir.xlsx"))
    assert os.listdir(tmp_path) == ["dir.xlsx"] and os.listdir(tmp_path / "dir.xlsx") == []


# ---------------------------------------------------------------------------------------------
# Ctrl-C


def big():
    n = 1_000_000
    ints = pa.array(np.arange(n, dtype=np.int64))
    kinds = {"a": ints, "b": ints.cast(pa.float64()), "c": ints.cast(pa.int32()), "d": ints.cast(pa.string())}
    return pa.table({f"{name}{k}": column for k in range(10) for name, column in kinds.items()})


def interrupt_early(write, data, folder):
    """Sends SIGINT early in a write of about a second, well before its last checkpoint: the write
    must stop with KeyboardInterrupt and leave nothing in `folder`."""
    timer = threading.Timer(0.15, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            write(data, str(folder / "book.xlsx"))
            # Without the checks the write completes and the interrupt only comes after it.
            pytest.fail("the write completed before the interrupt was seen")
    finally:
        timer.cancel()
    assert os.listdir(folder) == []


@pytest.mark.parametrize(
    "write",
    [
        lambda t, p: vemra.write_sheet_arrow(t, p),
        lambda t, p: vemra.write_sheets_arrow([{"data": t, "name": "A"}, {"data": t, "name": "B"}], p, 2),
    ],
    ids=["one_sheet", "two_sheets"],
)
def test_ctrl_c_stops_the_write_and_leaves_no_file(tmp_path, write):
    interrupt_early(write, big(), tmp_path)
    # The module is still usable afterwards.
    assert vemra.write_sheet_arrow_to_bytes(small())[:2] == b"PK"


def test_keyboard_interrupt_inside_a_producer_comes_out_as_itself():
    def batches():
        yield pa.record_batch({"a": [1]})
        raise KeyboardInterrupt

    reader = pa.RecordBatchReader.from_batches(pa.schema({"a": pa.int64()}), batches())
    with pytest.raises(KeyboardInterrupt):
        vemra.write_sheet_arrow_to_bytes(reader)


def test_other_producer_errors_stay_value_errors():
    def batches():
        yield pa.record_batch({"a": [1]})
        raise RuntimeError("KeyboardInterrupt is only a word here")

    reader = pa.RecordBatchReader.from_batches(pa.schema({"a": pa.int64()}), batches())
    with pytest.raises(ValueError, match="KeyboardInterrupt is only a word here"):
        vemra.write_sheet_arrow_to_bytes(reader)


@pytest.mark.parametrize(
    "write",
    [
        lambda cols, p: vemra.write_sheet(cols, p),
        lambda cols, p: vemra.write_sheets([{"name": "A", "columns": cols}, {"name": "B", "columns": cols}], p, 2),
    ],
    ids=["write_sheet", "write_sheets"],
)
def test_ctrl_c_stops_a_dict_based_write_and_leaves_no_file(tmp_path, write):
    n = 1_000_000
    cols = {"a": list(range(n)), "b": [i / 2 for i in range(n)], "c": [str(i) for i in range(n)],
            "d": list(range(n)), "e": [i / 4 for i in range(n)]}
    interrupt_early(write, cols, tmp_path)
