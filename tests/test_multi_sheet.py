"""Several sheets in one workbook: member orders, shared tables, names, pools, sheet dicts, profiling."""
import io
import os
import subprocess
import sys
import threading
import zipfile

import pyarrow as pa
import pytest

import _vemra_testing
import vemra
from conftest import member_text, members, openpyxl_rows

FIXED = ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "xl/workbook.xml",
         "xl/_rels/workbook.xml.rels", "xl/styles.xml"]


def table(n=3, tag="x"):
    return pa.table({"id": list(range(n)), "tag": [f"{tag}{i % 2}" for i in range(n)]})


def big(n, seed):
    return pa.table({"i": pa.array(range(seed, seed + n), pa.int64()), "f": [i * 0.5 for i in range(n)],
                     "s": [f"k{i % 7}" for i in range(n)], "u": [f"u{seed}-{i}" for i in range(n)]})


def test_member_orders():
    sheets = [{"data": table(), "name": "A", "hyperlinks": [(2, 0, "https://a.example", None)]},
              {"data": table(), "name": "B"},
              {"data": table(), "name": "C", "hyperlinks": [(2, 1, "https://c.example", None)]}]
    in_memory = members(vemra.write_sheets_arrow_to_bytes(sheets))
    assert in_memory == FIXED + ["xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
                                 "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/_rels/sheet3.xml.rels"]


def test_file_member_order(tmp_path):
    sheets = [{"data": table(70), "name": "A", "hyperlinks": [(2, 0, "https://a.example", None)]},
              {"data": table(), "name": "B"}]
    target = tmp_path / "m.xlsx"
    vemra.write_sheets_arrow(sheets, str(target), 2)
    assert members(target.read_bytes()) == FIXED + [
        "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels",
        "xl/worksheets/sheet2.xml"]


def test_shared_strings_across_sheets():
    a = pa.table({"t": ["x"] * 64})
    b = pa.table({"t": ["y", "x"] * 40})
    data = vemra.write_sheets_arrow_to_bytes([{"data": a}, {"data": b}])
    assert member_text(data, "xl/sharedStrings.xml") == (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="144" uniqueCount="2">'
        "<si><t>x</t></si><si><t>y</t></si></sst>")
    assert '<c r="A2" t="s"><v>1</v></c><' in member_text(data, "xl/worksheets/sheet2.xml").replace("</row>", "<")
    content_types = member_text(data, "[Content_Types].xml")
    assert content_types.count("/xl/worksheets/sheet") == 2 and "/xl/sharedStrings.xml" in content_types


def test_names_defaulted_in_memory():
    data = vemra.write_sheets_arrow_to_bytes([{"data": table(), "name": "First"}, {"data": table(), "name": 7},
                                              {"data": table()}])
    wb = member_text(data, "xl/workbook.xml")
    assert ('<sheet name="First" sheetId="1" r:id="rId1"/><sheet name="Sheet2" sheetId="2" r:id="rId2"/>'
            '<sheet name="Sheet3" sheetId="3" r:id="rId3"/>') in wb


@pytest.mark.parametrize(
    "sheets, message",
    [
        ([{"data": table(), "name": "Data"}, {"data": table(), "name": "DATA"}],
         "Duplicate sheet name 'DATA' (names must be unique, case-insensitively)"),
        ([{"data": table(), "name": "Ärger"}, {"data": table(), "name": "äRGER"}],
         "Duplicate sheet name 'äRGER' (names must be unique, case-insensitively)"),
        ([{"data": table(), "name": "ok"}, {"data": table(), "name": "a:b"}], "Sheet name 'a:b' contains invalid chars"),
        ([{"data": pa.RecordBatchReader.from_batches(pa.schema([]), []), "name": "Empty"},
          {"data": table(), "name": "bad/name"}], "Sheet 'Empty' has an empty set of record batches"),
        ([{"data": table(), "name": "S"}, {"data": pa.table({"a": pa.nulls(1048576)}), "name": "Big"}],
         "Sheet has 1048577 rows (incl. header) which exceeds Excel's maximum of 1048576 rows"),
    ],
)
def test_validation_errors(sheets, message, tmp_path):
    with pytest.raises(OSError) as info:
        vemra.write_sheets_arrow_to_bytes(sheets)
    assert info.value.args[0] == "Validation error: " + message
    target = tmp_path / "no.xlsx"
    with pytest.raises(OSError):
        vemra.write_sheets_arrow(sheets, str(target), 1)
    assert not target.exists()


def test_unicode_case_folding_is_not_ss():
    """Names are compared lower-cased, not case-folded: ß does not become ss."""
    data = vemra.write_sheets_arrow_to_bytes([{"data": table(), "name": "Straße"}, {"data": table(), "name": "STRASSE"}])
    assert 'name="Straße"' in member_text(data, "xl/workbook.xml")
    assert 'name="STRASSE"' in member_text(data, "xl/workbook.xml")


@pytest.mark.parametrize("call", [lambda path: vemra.write_sheets_arrow_to_bytes([]),
                                  lambda path: vemra.write_sheets_arrow([], path, 1),
                                  lambda path: vemra.write_sheets([], path, 2)])
def test_empty_list_is_refused(call, tmp_path):
    """Excel opens no workbook without a sheet: an empty list is an error, and no file is written."""
    path = tmp_path / "none.xlsx"
    with pytest.raises(ValueError, match="at least one sheet"):
        call(str(path))
    assert not path.exists()


def test_thread_counts_give_identical_bytes(tmp_path):
    sheets = [{"data": big(60000, 0), "name": "one", "auto_filter": True},
              {"data": big(1000, 1), "name": "two", "column_formats": {"f": "decimal2"}},
              {"data": big(3, 2), "name": "three", "hyperlinks": [(2, 0, "https://x.example", None)]}]
    results = {n: vemra.write_sheets_arrow_to_bytes(sheets, n) for n in (0, 1, 2, 8)}
    assert len(set(results.values())) == 1
    files = []
    for n in (1, 2):
        p = tmp_path / f"f{n}.xlsx"
        vemra.write_sheets_arrow(sheets, str(p), n)
        files.append(p.read_bytes())
    assert files[0] == files[1]
    # the same sheets in both targets: same members, other order
    with zipfile.ZipFile(io.BytesIO(files[0])) as f, zipfile.ZipFile(io.BytesIO(results[1])) as m:
        assert sorted(f.namelist()) == sorted(m.namelist())
        assert all(f.read(n) == m.read(n) for n in f.namelist())
    assert openpyxl_rows(results[2], 2) == [("i", "f", "s", "u"), ("https://x.example", 0, "k0", "u2-0"), (3, 0.5, "k1", "u2-1"),
                                           (4, 1, "k2", "u2-2")]


def failing_at_the_end(n, kind):
    """A table whose last row holds a value no calendar holds, found only when that row renders."""
    if kind == "timestamp":
        column = pa.array([*range(n - 1), 2**62], pa.timestamp("s"))
    else:
        column = pa.array([*range(n - 1), 2**31 - 1], pa.date32())
    return pa.table({"at": column, "text": [f"text {i}" for i in range(n)]})


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("order", ["timestamp first", "date first"])
def test_the_first_failing_sheet_in_order_is_reported(order, threads, tmp_path):
    """The sheets stream one after another through the same workers: a later sheet may be rendering
    while an earlier one fails; the earlier sheet's error is the one reported, and nothing is left."""
    first, second = ("timestamp", "date") if order == "timestamp first" else ("date", "timestamp")
    sheets = [{"data": big(50000, 0), "name": "good"}, {"data": failing_at_the_end(200_000, first), "name": "a"},
              {"data": failing_at_the_end(1000, second), "name": "b"}]
    message = "Invalid timestamp" if first == "timestamp" else "Date out of range"
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"the old workbook")
    with pytest.raises(OSError, match=f"^Validation error: {message}$"):
        vemra.write_sheets_arrow(sheets, str(path), threads)
    with pytest.raises(OSError, match=f"^Validation error: {message}$"):
        vemra.write_sheets_arrow_to_bytes(sheets, threads)
    assert os.listdir(tmp_path) == ["book.xlsx"]
    assert path.read_bytes() == b"the old workbook"


def test_concurrent_calls_match_sequential():
    jobs = [([{"data": big(20000, k), "name": f"s{k}"}, {"data": big(500, k + 1)}], n)
            for k, n in enumerate([2, 2, 3, 1, 3, 2])]
    expected = [vemra.write_sheets_arrow_to_bytes(s, n) for s, n in jobs]
    results = [None] * len(jobs)

    def run(i):
        results[i] = vemra.write_sheets_arrow_to_bytes(*jobs[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_process_forked_after_writing_writes_the_same_workbooks(tmp_path):
    """The parent's pools and the thread that lets go of a replaced file do not survive a fork; the
    child still writes (the same bytes as the parent) instead of waiting on them."""
    script = f"""
import os, sys, warnings
import numpy as np, pyarrow as pa, vemra
warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with threads
rng = np.random.default_rng(5)
t = pa.table({{"f": rng.standard_normal(200_000), "s": pa.array(rng.integers(0, 99, 200_000)).cast(pa.string())}})
sheets = [{{"data": t, "name": "A"}}, {{"data": t, "name": "B"}}]
d = {str(tmp_path)!r}
with open(os.path.join(d, "one.xlsx"), "wb") as f:
    f.write(os.urandom(32 << 20))  # large: the write replaces it and frees it on a thread of its own
vemra.write_sheet_arrow(t, os.path.join(d, "one.xlsx"))
vemra.write_sheets_arrow(sheets, os.path.join(d, "two.xlsx"), 2)
pid = os.fork()
if pid == 0:
    try:
        vemra.write_sheet_arrow(t, os.path.join(d, "child-one.xlsx"))
        vemra.write_sheets_arrow(sheets, os.path.join(d, "child-two.xlsx"), 2)
        same = vemra.write_sheet_arrow_to_bytes(t) == open(os.path.join(d, "one.xlsx"), "rb").read()
        os._exit(0 if same else 2)
    except BaseException:
        os._exit(1)
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert (out.returncode, out.stdout.strip()) == (0, "0"), out.stderr
    for name in ("one.xlsx", "two.xlsx"):
        assert (tmp_path / f"child-{name}").read_bytes() == (tmp_path / name).read_bytes()


def test_pools_cached_by_size():
    code = ("import pyarrow as pa, vemra, _vemra_testing as t\n"
            "s = [{'data': pa.table({'a': [1]})}, {'data': pa.table({'a': [2]})}]\n"
            "counts = [t.thread_pool_count()]\n"
            "for n in (4, 4, 1, 8, 4):\n"
            "    vemra.write_sheets_arrow_to_bytes(s, n); counts.append(t.thread_pool_count())\n"
            "vemra.write_sheets_arrow_to_bytes(s[:1], 16); counts.append(t.thread_pool_count())\n"
            "print(counts)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[0, 1, 1, 1, 2, 2, 2]"


@pytest.mark.parametrize("value", ["", "1", "yes"])
def test_profile_report(value, monkeypatch, capfd, tmp_path):
    monkeypatch.setenv("VEMRA_PROFILE", value)
    vemra.write_sheets_arrow_to_bytes([{"data": table()}, {"data": table()}], 2)
    err = capfd.readouterr().err.splitlines()
    assert len(err) == 6
    assert err[0].startswith("[vemra profile] threads=2 total=") and err[0].endswith("ms")
    import re

    stages = ["prepass_styles", "prepass_sst", "gen_compress_ws", "zip_metadata", "assemble"]
    for line, stage in zip(err[1:], stages):
        assert re.fullmatch(r"    %s +( *\d+\.\d|.{8})ms  \(( *\d+\.\d|NaN| NaN)%%\)" % stage, line), line
        assert line.index("ms") == 4 + 18 + 1 + 8
    vemra.write_sheets_arrow([{"data": table(), "name": "a"}], str(tmp_path / "p.xlsx"), 1)
    assert capfd.readouterr().err == ""


def test_profile_off_and_failures_print_nothing(monkeypatch, capfd):
    monkeypatch.delenv("VEMRA_PROFILE", raising=False)
    vemra.write_sheets_arrow_to_bytes([{"data": table()}])
    monkeypatch.setenv("VEMRA_PROFILE", "1")
    with pytest.raises(OSError):
        vemra.write_sheets_arrow_to_bytes([{"data": table(), "name": "x"}, {"data": table(), "name": "X"}])
    assert capfd.readouterr().err == ""


# --- sheet dicts ---------------------------------------------------------------------------------------------------

def sheet_xml(fn, sheet, tmp_path):
    if fn == "bytes":
        data = vemra.write_sheets_arrow_to_bytes([sheet])
    else:
        p = tmp_path / "d.xlsx"
        vemra.write_sheets_arrow([dict(sheet, name="S")], str(p), 1)
        data = p.read_bytes()
    return member_text(data, "xl/worksheets/sheet1.xml")


@pytest.mark.parametrize(
    "key, value, bytes_outcome, file_outcome",
    [
        ("auto_filter", 1, TypeError, "default"),
        ("freeze_rows", -1, TypeError, "default"),
        ("write_header_row", None, TypeError, "default"),
        ("gridlines_visible", "no", "default", "default"),
        ("zoom_scale", 70000, "default", "default"),
        ("tab_color", 5, "default", "default"),
        ("default_row_height", "x", "default", "default"),
        ("hidden_rows", [1, -1], "default", "default"),
        ("column_widths", [1], "default", TypeError),
        ("column_formats", "currency", "default", TypeError),
        ("hidden_columns", 3, "default", "default"),
        ("hidden_columns", [5], IndexError, IndexError),
        ("row_heights", None, TypeError, TypeError),
        ("row_heights", {1: "tall"}, TypeError, TypeError),
        ("merge_cells", ((1, 0, 1, 1),), TypeError, TypeError),
        ("hyperlinks", (), TypeError, TypeError),
        ("cell_styles", {}, TypeError, TypeError),
        ("charts", None, TypeError, TypeError),
        ("unknown_key", object(), "default", "default"),
        ("header_content", [(1, 0, "t")], "default", "default"),
    ],
)
def test_sheet_dict_conversion(key, value, bytes_outcome, file_outcome, tmp_path):
    plain = sheet_xml("bytes", {"data": table()}, tmp_path)
    for fn, outcome in (("bytes", bytes_outcome), ("file", file_outcome)):
        sheet = {"data": table(), key: value}
        if outcome == "default":
            assert sheet_xml(fn, sheet, tmp_path) == plain
        else:
            with pytest.raises(outcome):
                sheet_xml(fn, sheet, tmp_path)


def test_sheet_dict_lists_skip_bad_elements(tmp_path):
    sheet = {"data": table(), "merge_cells": [(1, 0, 1, 1), [2, 2, 3, 3], (2, 0, 3, "x")],
             "hyperlinks": [(2, 0, "https://a.example", None), (2, 0, 5, None)],
             "formulas": [(3, 1, "=1+1", None), "bad"], "freeze_rows": 1, "column_widths": {0: 12}}
    for fn in ("bytes", "file"):
        xml = sheet_xml(fn, sheet, tmp_path)
        assert '<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>' in xml
        assert '<hyperlinks><hyperlink ref="A2" r:id="rId1"/></hyperlinks>' in xml
        assert '<c r="B3"><f>1+1</f></c>' in xml
        assert '<col min="1" max="1" width="12.0" customWidth="1"/>' in xml
        assert 'ySplit="1"' in xml


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: vemra.write_sheets_arrow_to_bytes([{"name": "x"}]), KeyError, "Missing 'data' key"),
        (lambda: vemra.write_sheets_arrow([{"data": table()}], "x.xlsx", 1), KeyError, "Missing 'name' key"),
        (lambda: vemra.write_sheets_arrow([{"data": table(), "name": 3}], "x.xlsx", 1), TypeError, "'name' must be str"),
        (lambda: vemra.write_sheets_arrow_to_bytes("sheets"), TypeError, "'sheets_data' must be a sequence"),
        (lambda: vemra.write_sheets_arrow_to_bytes([{"data": table()}], -1), TypeError, "'num_threads'"),
        (lambda: vemra.write_sheets_arrow([], "x.xlsx"), TypeError, "missing required argument 'num_threads'"),
        (lambda: vemra.write_sheets_arrow_to_bytes([5]), TypeError, "every sheet must be a dict"),
        (lambda: vemra.write_sheets_arrow_to_bytes([{"data": 5}]), ValueError,
         "Expected object with __arrow_c_array__ or __arrow_c_stream__ method"),
    ],
)
def test_call_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert message in str(info.value)


def test_dicts_converted_in_order_first_failure_wins():
    with pytest.raises(KeyError, match="data"):
        vemra.write_sheets_arrow_to_bytes([{"data": table()}, {}, {"data": table(), "auto_filter": "bad"}])
