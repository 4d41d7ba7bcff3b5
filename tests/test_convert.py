"""vemra-convert: Parquet, Feather and CSV inputs in, one workbook out, read back with openpyxl."""
import datetime
import shutil
import subprocess
import sys
from pathlib import Path

import openpyxl
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.feather as feather
import pyarrow.parquet as pq
import pytest

TABLE = pa.table({
    "region": ["North", "South", "North", None],
    "sales": [1.5, 2.25, 3.0, 4.0],
    "day": pa.array([datetime.date(2026, 1, d) for d in (1, 2, 3, 4)], pa.date32()),
})


def command():
    script = Path(sys.executable).with_name("vemra-convert")
    if script.exists():
        return [str(script)]
    found = shutil.which("vemra-convert")
    assert found, "the vemra-convert console script is not installed"
    return [found]


def convert(*args, cwd=None):
    return subprocess.run([*command(), *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120)


@pytest.fixture
def inputs(tmp_path):
    paths = {"parquet": tmp_path / "orders.parquet", "feather": tmp_path / "orders_copy.feather",
             "csv": tmp_path / "plain.csv"}
    pq.write_table(TABLE, paths["parquet"])
    feather.write_feather(TABLE, paths["feather"])
    pacsv.write_csv(TABLE, paths["csv"])
    return paths


def rows(ws):
    return list(ws.iter_rows(values_only=True))


def test_one_sheet_per_input_with_flags(inputs, tmp_path):
    out = tmp_path / "book.xlsx"
    result = convert(inputs["parquet"], inputs["feather"], inputs["csv"], "-o", out, "--autofilter",
                     "--freeze-header", "--styled-headers", "--auto-width", "--format", "sales=currency",
                     "--threads", "2")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    summary = result.stdout.strip()
    assert summary.startswith(f"{out}: 12 rows in 3 sheets, ") and summary.endswith(" s")
    book = openpyxl.load_workbook(out)
    assert book.sheetnames == ["orders", "orders_copy", "plain"]
    expected_rows = [("region", "sales", "day"), ("North", 1.5, datetime.datetime(2026, 1, 1)),
                     ("South", 2.25, datetime.datetime(2026, 1, 2)), ("North", 3.0, datetime.datetime(2026, 1, 3)),
                     (None, 4.0, datetime.datetime(2026, 1, 4))]
    for ws in book.worksheets:
        assert rows(ws) == expected_rows
        assert ws.freeze_panes == "A2"
        assert ws.auto_filter.ref == "A1:C5"
        assert ws["A1"].font.bold
        assert ws["B2"].number_format == "$#,##0.00"


def test_sheet_names_and_split_by_column(inputs, tmp_path):
    named = tmp_path / "named.xlsx"
    assert convert(inputs["parquet"], inputs["csv"], "-o", named, "--sheet-name", "Orders", "--sheet-name",
                   "From CSV", "-q").returncode == 0
    assert openpyxl.load_workbook(named).sheetnames == ["Orders", "From CSV"]

    split = tmp_path / "split.xlsx"
    result = convert(inputs["parquet"], "--sheet-per", "region", "-o", split)
    assert result.returncode == 0, result.stderr
    book = openpyxl.load_workbook(split)
    assert book.sheetnames == ["North", "South", "(empty)"]
    assert [r[1] for r in rows(book["North"])] == ["sales", 1.5, 3.0]
    assert [r[1] for r in rows(book["(empty)"])] == ["sales", 4.0]


@pytest.mark.parametrize("setup, args, message", [
    (None, ["missing.parquet"], "vemra-convert: error: cannot read 'missing.parquet': no such file"),
    (("broken.parquet", b"not parquet at all"), ["broken.parquet"],
     "vemra-convert: error: cannot read 'broken.parquet' as parquet: "),
    (("broken.feather", b"\x00" * 64), ["broken.feather"], "vemra-convert: error: cannot read 'broken.feather' as ipc: "),
    (("data.xml", b"<a/>"), ["data.xml"],
     "vemra-convert: error: cannot tell the format of 'data.xml' from its extension; use --input-format"),
    (None, ["{parquet}", "--sheet-per", "country"],
     "vemra-convert: error: --sheet-per: no column named 'country'; the columns are region, sales, day"),
    (None, ["{parquet}", "--format", "price=currency"], "vemra-convert: error: --format: no input has a column named "
                                                        "'price'"),
    (None, ["{parquet}", "--sheet-name", "bad[name]"], "vemra-convert: error: cannot write "),
])
def test_unreadable_input_is_one_line_without_traceback(inputs, tmp_path, setup, args, message):
    if setup:
        (tmp_path / setup[0]).write_bytes(setup[1])
    args = [a.format(parquet=inputs["parquet"]) for a in args]
    out = tmp_path / "out.xlsx"
    result = convert(*args, "-o", out, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(message), result.stderr
    assert "Traceback" not in result.stderr
    assert not out.exists()


def test_decimal_and_half_float_columns_are_written_as_floats_with_a_note(tmp_path):
    import decimal

    path = tmp_path / "amounts.parquet"
    pq.write_table(pa.table({"amount": pa.array([decimal.Decimal("12.25"), None, decimal.Decimal("-0.5")]),
                             "ratio": pa.array([0.5, 1.5, 2.0]).cast(pa.float16())}), path)
    out = tmp_path / "out.xlsx"
    result = convert(path, "-o", out)
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines() == [
        f"vemra-convert: note: {path}: column 'amount' (decimal128(4, 2)) is written as 64-bit floats (about 15 "
        "significant digits)",
        f"vemra-convert: note: {path}: column 'ratio' (halffloat) is written as 32-bit floats"]
    assert rows(openpyxl.load_workbook(out).active) == [("amount", "ratio"), (12.25, 0.5), (None, 1.5), (-0.5, 2)]


@pytest.mark.parametrize("args", [["a.csv", "b.csv", "--sheet-per", "x"], ["a.csv", "--threads", "0"],
                                  ["a.csv", "--format", "sales"]])
def test_usage_errors(args, tmp_path):
    result = convert(*args, "-o", tmp_path / "o.xlsx")
    assert result.returncode == 2
    assert "usage: vemra-convert" in result.stderr and "Traceback" not in result.stderr


def test_progress_line_for_slow_stages():
    import io
    import time

    from vemra.convert import Progress

    stream = io.StringIO()
    progress = Progress(stream, after=0.2, every=0.1)
    progress.set("reading big.parquet (1/1)")
    time.sleep(0.6)
    progress.close()
    text = stream.getvalue()
    assert text.startswith("\rvemra-convert: reading big.parquet (1/1) ... ") and text.endswith(" s\x1b[K\n")

    quiet = io.StringIO()
    progress = Progress(quiet, after=5, every=0.1)
    progress.set("reading small.csv (1/1)")
    progress.close()
    assert quiet.getvalue() == ""
