"""Large sheets render their rows in parallel chunks and compress them in parallel pieces; the bytes
equal those of one-thread writing.

The one-thread side runs in a subprocess pinned to a single CPU before vemra is imported, so the
default worker pool starts with one thread and the rows are rendered sequentially.
"""
import ctypes
import datetime as dt
import io
import json
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pyarrow as pa
import pytest

import vemra
from conftest import members

ROWS = 100_001
# Uneven batches; the first is long enough for the repetitive column to be chosen for sharing, and
# the boundaries of the chunks rows are rendered in (a dozen with 2 workers) fall inside batches.
BATCH_SIZES = (70, 33_263, 7, 50_000, 16_661)
SHEET = "xl/worksheets/sheet1.xml"


def table() -> pa.Table:
    n = range(ROWS)
    columns = {
        "id": pa.array([None if k % 17 == 5 else k * 7919 - 400_000 for k in n], pa.int64()),
        "amount": pa.array([None if k % 13 == 2 else (float("nan") if k % 211 == 0 else k / 8 - 3.3) for k in n]),
        "flag": pa.array([None if k % 11 == 1 else k % 3 == 0 for k in n]),
        "city": pa.array([None if k % 19 == 4 else ("Oslo", "Lima", "Pune", "Graz", "Nuuk")[k % 5] for k in n]),
        "label": pa.array([None if k % 23 == 6 else f"item <{k}> & {k * k % 1009}" for k in n]),
        "day": pa.array([None if k % 29 == 7 else k % 60_000 - 26_000 for k in n], pa.int32()).cast(pa.date32()),
        "at": pa.array([None if k % 31 == 8 else k * 86_399_123 - 10**12 for k in n],
                       pa.timestamp("ms", tz="Europe/Oslo")),
        "clock": pa.array([None if k % 37 == 9 else k % 86_400 * 1_000_000 for k in n], pa.time64("us")),
        "big": pa.array([2**64 - 1 - k if k % 2 else k for k in n], pa.uint64()),
    }
    whole = pa.table(columns)
    batches, start = [], 0
    for size in BATCH_SIZES:
        batches.append(whole.slice(start, size).combine_chunks().to_batches()[0])
        start += size
    assert start == ROWS
    return pa.Table.from_batches(batches)


def styled_options() -> dict:
    """Options that send every cell through the general encoding, with entries on both sides of the
    chunk boundaries."""
    rows = [2, 3, 25_002, 25_003, 33_342, 50_002, 50_003, 50_004, 75_004, 100_002]
    return {
        "column_formats": {"amount": "currency", "day": "date", "clock": "time", "id": "thousands"},
        "hyperlinks": [(r, 4, f"https://example.com/{r}?a=1&b=2", None if r % 2 else f"link {r}") for r in rows],
        "formulas": [(r, 0, f"=B{r}*2", None if r % 3 else "1.5") for r in rows],
        "cell_styles": [{"row": r, "col": 1, "font": {"bold": True}, "fill": {"pattern": "solid", "fg_color": "FFEE00"}}
                        for r in rows],
        "row_heights": {r: 21.5 for r in rows[::2]},
        "hidden_rows": rows[1::2],
        "auto_filter": True,
        "freeze_rows": 1,
    }


# A table whose header row lies inside the data keeps the rows in one chunk: its text is compressed
# in several pieces side by side.
CASES = {"plain": {}, "styled": styled_options(), "table_inside": {"tables": [{"name": "T", "start_row": 50_000,
                                                                               "start_col": 0}]}}
# Rows besides the header row and the data rows.
EXTRA_ROWS = {"table_inside": 1}
# Cells and rows each case must show, some of them right at the two-worker chunk boundary (row 50003).
LANDMARKS = {
    "plain": ['<c r="A2"><v>-400000</v></c>', '<row r="50003" spans="1:9"><c r="A50003"><v>395557919</v></c>'],
    "styled": [
        '<row r="50003" spans="1:9" ht="21.5" customHeight="1"><c r="A50003" s="11"><f>B50003*2</f></c>'
        '<c r="B50003" s="13"><v>6246.825</v></c>',
        '<row r="50004" spans="1:9" hidden="1"><c r="A50004" s="11"><f>B50004*2</f><v>1.5</v></c>',
        '<c r="E50002" s="9" t="inlineStr"><is><t>link 50002</t></is></c>',
        '<c r="E50003" s="9" t="inlineStr"><is><t>https://example.com/50003?a=1&amp;b=2</t></is></c>',
    ],
    # The table's header row names every column of its range.
    "table_inside": ['<row r="50000"><c r="A50000" t="inlineStr"><is><t>id</t></is></c><c r="B50000" '
                     't="inlineStr"><is><t>amount</t></is></c>',
                     '<c r="I50000" t="inlineStr"><is><t>big</t></is></c></row><row r="50001" spans="1:9">',
                     '<tableParts count="1"><tablePart r:id="rIdTable1"/></tableParts></worksheet>'],
}


def is_tbb_library(path: str) -> bool:
    name = os.path.basename(path)
    return name.startswith("libtbb") and not name.startswith("libtbbmalloc") and ".so" in name


def tbb_pool_threads() -> int:
    """The default oneTBB pool size seen by this process, asked of the oneTBB library vemra loaded."""
    with open("/proc/self/maps") as maps:
        paths = sorted({line.split()[-1] for line in maps if is_tbb_library(line.split()[-1])})
    assert paths, "vemra is expected to load oneTBB as a shared library"
    lib = ctypes.CDLL(paths[0])
    # tbb::detail::r1::max_concurrency(const task_arena_base*): a null arena asks about the default pool.
    max_concurrency = lib._ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE
    max_concurrency.restype = ctypes.c_int
    max_concurrency.argtypes = [ctypes.c_void_p]
    return max_concurrency(None)


def write_cases(outdir: str) -> None:
    """Entry point of the pinned subprocess: writes every case and reports what the process sees."""
    data = table()
    for name, options in CASES.items():
        Path(outdir, f"{name}.xlsx").write_bytes(vemra.write_sheet_arrow_to_bytes(data, **options))
    print(json.dumps({"cpus": len(os.sched_getaffinity(0)), "pool": tbb_pool_threads()}))


CHILD = """
import os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
sys.path[:0] = sys.argv[1].split(os.pathsep)
import test_parallel_rows
test_parallel_rows.write_cases(sys.argv[2])
"""


@pytest.fixture(scope="module")
def sequential(tmp_path_factory):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs at least two CPUs for a parallel pool")
    outdir = tmp_path_factory.mktemp("sequential")
    paths = [str(Path(__file__).parent), str(Path(vemra.__file__).parent), *sys.path]
    proc = subprocess.run([sys.executable, "-c", CHILD, os.pathsep.join(paths), str(outdir)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    seen = json.loads(proc.stdout.strip().splitlines()[-1])
    assert seen["cpus"] == 1
    assert seen["pool"] == 1
    return {name: (outdir / f"{name}.xlsx").read_bytes() for name in CASES}


@pytest.fixture(scope="module")
def data():
    return table()


def first_difference(a: str, b: str) -> str:
    k = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"at {k}: {a[max(0, k - 120):k + 120]!r} != {b[max(0, k - 120):k + 120]!r}"


@pytest.mark.parametrize("case", list(CASES))
def test_parallel_rendering_equals_sequential(case, data, sequential):
    assert tbb_pool_threads() >= 2
    parallel = vemra.write_sheet_arrow_to_bytes(data, **CASES[case])
    expected = sequential[case]
    assert "xl/sharedStrings.xml" in members(parallel)
    with zipfile.ZipFile(io.BytesIO(parallel)) as zp, zipfile.ZipFile(io.BytesIO(expected)) as zs:
        got, want = zp.read(SHEET).decode(), zs.read(SHEET).decode()
    assert got.count("<row ") == ROWS + 1 + EXTRA_ROWS.get(case, 0)
    assert '<c r="D2" t="s"><v>0</v></c>' in got
    for landmark in LANDMARKS[case]:
        assert landmark in got
    assert got == want, first_difference(got, want)
    assert parallel == expected
