"""The module surface: functions, signatures, docstrings, argument binding, errors, delivery."""
import inspect
import io
import os
import stat
import subprocess
import sys
import threading
import zipfile

import pyarrow as pa
import pytest

import vemra

OPTIONS = [
    ("auto_filter", False), ("freeze_rows", 0), ("freeze_cols", 0), ("auto_width", False),
    ("styled_headers", False), ("write_header_row", True), ("column_widths", None), ("column_formats", None),
    ("merge_cells", None), ("data_validations", None), ("hyperlinks", None), ("row_heights", None),
    ("cell_styles", None), ("formulas", None), ("conditional_formats", None), ("tables", None), ("charts", None),
    ("images", None), ("gridlines_visible", True), ("zoom_scale", None), ("tab_color", None),
    ("default_row_height", None), ("hidden_columns", None), ("hidden_rows", None), ("right_to_left", False),
    ("data_start_row", 0), ("header_content", None),
]
E = inspect.Parameter.empty


def params(fn):
    return [(p.name, p.default, p.kind) for p in inspect.signature(fn).parameters.values()]


def test_six_functions_in_order():
    names = [n for n in vars(vemra) if n.startswith("write_")]
    assert names == ["write_sheet", "write_sheets", "write_sheet_arrow", "write_sheets_arrow",
                     "write_sheet_arrow_to_bytes", "write_sheets_arrow_to_bytes"]


@pytest.mark.parametrize(
    "fn, expected",
    [
        (vemra.write_sheet_arrow, [("arrow_data", E), ("filename", E), ("sheet_name", None)] + OPTIONS),
        (vemra.write_sheet_arrow_to_bytes, [("arrow_data", E), ("sheet_name", None)] + OPTIONS),
        (vemra.write_sheets_arrow, [("arrow_sheets", E), ("filename", E), ("num_threads", E)]),
        (vemra.write_sheets_arrow_to_bytes, [("sheets_data", E), ("num_threads", 1)]),
        (vemra.write_sheet, [("columns", E), ("filename", E), ("sheet_name", None), ("charts", None)]),
        (vemra.write_sheets, [("sheets_data", E), ("filename", E), ("num_threads", E)]),
    ],
)
def test_signatures(fn, expected):
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert params(fn) == [(n, d, kind) for n, d in expected]


def test_docstrings():
    assert vemra.write_sheet_arrow_to_bytes.__doc__ == (
        "Write Arrow data to Excel bytes (in-memory, no file I/O).\n"
        "Returns bytes that can be directly base64 encoded or sent over HTTP.")
    assert vemra.write_sheets_arrow_to_bytes.__doc__ == "Write multiple sheets to Excel bytes (in-memory, no file I/O)."
    assert vemra.write_sheets_arrow.__doc__ == (
        "Write multiple Arrow tables to Excel with parallel processing.\n\nArgs:\n"
        "    arrow_sheets (list[dict]): List of dicts with keys: data, name, and optional formatting params\n"
        "    filename (str): Output file path\n"
        "    num_threads (int): Number of parallel threads for XML generation")
    assert vemra.write_sheet.__doc__ == (
        "Write dict-based data to Excel (legacy API).\n\nArgs:\n"
        "    columns (dict): Dictionary of column_name -> list of values\n"
        "    filename (str): Output file path\n"
        "    sheet_name (str, optional): Sheet name")
    assert not vemra.write_sheets.__doc__
    doc = vemra.write_sheet_arrow.__doc__.split("\n")
    assert doc[:4] == ["Write Arrow data to an Excel file with advanced formatting options.", "", "Args:",
                       "    arrow_data: PyArrow Table or RecordBatch"]
    assert doc[4:7] == ["    filename (str): Output file path",
                        '    sheet_name (str, optional): Sheet name. Defaults to "Sheet1"',
                        "    auto_filter (bool): Enable autofilter on headers"]
    i = doc.index("    column_widths (dict[str, str|float], optional): Column widths - accepts:")
    assert doc[i + 1:i + 4] == ["        - float/int: Excel character units (e.g., 15.5)",
                                '        - "150px": Pixel width (converted to characters)',
                                '        - "auto": Auto-calculate from data']
    assert doc[-4] == "    data_start_row (int): Skip this many rows when calculating auto_width (for dummy rows)"
    assert doc[-3:] == ["",
                        "An entry of a list option that does not convert, an unknown key or a value of the wrong kind "
                        "is left",
                        "out and reported as a vemra.VemraWarning (a UserWarning) naming the option, the entry and "
                        "the reason."]
    # every parameter but header_content, column_widths on four lines, and the paragraph on warnings
    assert len(doc) == 3 + 29 + 3 + 3


def small():
    return pa.table({"a": [1, 2, 3], "b": ["x", "y", "z"]})


def test_positional_and_keyword_binding_agree(tmp_path):
    by_kw = vemra.write_sheet_arrow_to_bytes(small(), sheet_name="S", freeze_rows=1)
    by_pos = vemra.write_sheet_arrow_to_bytes(small(), "S", False, 1)
    assert by_kw == by_pos
    vemra.write_sheet_arrow(arrow_data=small(), filename=str(tmp_path / "k.xlsx"), sheet_name="S")
    assert (tmp_path / "k.xlsx").read_bytes() == vemra.write_sheet_arrow_to_bytes(small(), "S")


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda: vemra.write_sheet_arrow(small()), "missing required argument 'filename'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(), "missing required argument 'arrow_data'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), bogus=1), "unexpected keyword argument 'bogus'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), "S", sheet_name="T"), "given by name ('sheet_name')"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), *([None] * 29)), "at most 29 arguments (30 given)"),
        (lambda: vemra.write_sheet_arrow(small(), b"x.xlsx"), "'filename' must be str"),
        (lambda: vemra.write_sheet_arrow(small(), 5), "'filename' must be str"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), sheet_name=3), "'sheet_name' must be str"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), auto_filter=1), "'auto_filter' must be bool"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), write_header_row=None), "'write_header_row' must be bool"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), freeze_rows=-1), "'freeze_rows' must be a non-negative int"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), freeze_cols=1.5), "'freeze_cols' must be a non-negative int"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), data_start_row=None), "'data_start_row' must be"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), zoom_scale=70000), "'zoom_scale' must be an int from 0 to 65535"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), tab_color=0xFF0000), "'tab_color' must be str"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), default_row_height="20"), "'default_row_height' must be float"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), column_widths=[("a", 3)]), "'column_widths' must be dict"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), column_formats="a"), "'column_formats' must be dict"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), row_heights=[1]), "'row_heights' must be dict"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), row_heights={-1: 3.0}), "'row_heights'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), hidden_rows="12"), "'hidden_rows' must be a sequence"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), hidden_rows=[1, -2]), "'hidden_rows'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), hidden_columns=5), "'hidden_columns' must be a sequence"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), merge_cells=[(0, 0, 1, 1), [2, 2, 3, 3]]), "'merge_cells'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), merge_cells=[(0, 0, 1)]), "'merge_cells'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), hyperlinks=[(1, 0, "u")]), "'hyperlinks'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), hyperlinks=[(1, 0, "u", 5)]), "'hyperlinks'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), formulas=[(1, 0, None, None)]), "'formulas'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), header_content=[(1, 0, 2)]), "'header_content'"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), cell_styles={"row": 1}), "'cell_styles' must be a sequence"),
        (lambda: vemra.write_sheet_arrow_to_bytes(small(), charts="bar"), "'charts' must be a sequence"),
    ],
)
def test_binding_type_errors(call, fragment):
    with pytest.raises(TypeError) as exc:
        call()
    assert fragment in str(exc.value)


def test_type_errors_come_before_arrow_import():
    with pytest.raises(TypeError, match="auto_filter"):
        vemra.write_sheet_arrow_to_bytes(object(), auto_filter="yes")


def test_accepted_value_types():
    np = pytest.importorskip("numpy")
    data = vemra.write_sheet_arrow_to_bytes(
        small(), sheet_name=None, auto_filter=np.bool_(True), freeze_rows=np.int64(1), zoom_scale=400,
        merge_cells=((1, 0, 2, 1),), hyperlinks=[(2, 0, "https://example.com", None)],
        formulas=[(2, 1, "=1+1", "2")], header_content=[(1, 0, "t")], row_heights={2: 30},
        default_row_height=20, hidden_rows=(3,), hidden_columns=["b", 0], column_widths={"a": "150px", 1: None},
        data_validations=[], cell_styles=(), conditional_formats=[], tables=[], charts=[], images=[])
    assert zipfile.ZipFile(io.BytesIO(data)).testzip() is None


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"column_formats": {"nope": "currency"}}, ValueError,
         "No column named 'nope' found. Available columns are: [\"a\", \"b\"]"),
        ({"column_widths": {True: 3}}, TypeError, "Column reference must be an int index or str name, not bool"),
        ({"hidden_columns": [1.0]}, TypeError, "Column reference must be an int index or a str column name"),
        ({"hidden_columns": [-1]}, IndexError, "Column index -1 is negative"),
        ({"hidden_columns": [3]}, IndexError, "Column index 3 is out of range for a sheet with 2 columns (valid 0..1)"),
        ({"hidden_columns": [2**70]}, TypeError, "Column reference must be an int index or a str column name"),
    ],
)
def test_column_reference_errors(kwargs, exc, message):
    with pytest.raises(exc) as info:
        vemra.write_sheet_arrow_to_bytes(small(), **kwargs)
    assert str(info.value).strip("'\"") == message or info.value.args[0] == message


def test_column_name_list_escapes_quotes():
    t = pa.table({'say "hi"': [1], "back\\slash": [2]})
    with pytest.raises(ValueError) as info:
        vemra.write_sheet_arrow_to_bytes(t, column_formats={"x": "0.0"})
    assert info.value.args[0] == ("No column named 'x' found. Available columns are: "
                                  '["say \\"hi\\"", "back\\\\slash"]')


def test_column_format_value_must_be_str():
    with pytest.raises(TypeError, match="column_formats"):
        vemra.write_sheet_arrow_to_bytes(small(), column_formats={"a": 5})


class EmptyStream:
    """No columns and no batches: nothing to write. (With columns, the header is written.)"""

    def __arrow_c_stream__(self, requested_schema=None):
        return pa.RecordBatchReader.from_batches(pa.schema([]), []).__arrow_c_stream__()


def test_empty_data_messages(tmp_path):
    with pytest.raises(ValueError, match="^Arrow data is empty$"):
        vemra.write_sheet_arrow(EmptyStream(), str(tmp_path / "e.xlsx"))
    with pytest.raises(ValueError, match="^Empty data$"):
        vemra.write_sheet_arrow_to_bytes(EmptyStream())
    assert not (tmp_path / "e.xlsx").exists()


def test_result_is_a_zip_starting_with_local_header():
    data = vemra.write_sheet_arrow_to_bytes(small())
    assert isinstance(data, bytes) and data[:4] == b"PK\x03\x04"
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        assert zf.testzip() is None
        assert zf.namelist()[:7] == ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                                     "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml"]


def test_two_runs_identical(tmp_path):
    a = vemra.write_sheet_arrow_to_bytes(small(), column_formats={"a": "0.000"})
    b = vemra.write_sheet_arrow_to_bytes(small(), column_formats={"a": "0.000"})
    assert a == b
    vemra.write_sheet_arrow(small(), str(tmp_path / "f.xlsx"), column_formats={"a": "0.000"})
    assert (tmp_path / "f.xlsx").read_bytes() == a


# --- size limits -------------------------------------------------------------------------------------------------

def rows_table(n):
    return pa.table({"a": pa.nulls(n)})


@pytest.mark.parametrize(
    "rows, header, message",
    [
        (1048575, True, None),
        (1048576, False, None),
        (1048576, True, "Sheet has 1048577 rows (incl. header) which exceeds Excel's maximum of 1048576 rows"),
        (1048577, False, "Sheet has 1048577 rows (incl. header) which exceeds Excel's maximum of 1048576 rows"),
    ],
)
def test_row_limit(rows, header, message):
    # several batches: the limit counts all of them
    half = rows // 2
    table = pa.concat_tables([rows_table(half), rows_table(rows - half)])
    if message is None:
        vemra.write_sheet_arrow_to_bytes(table, write_header_row=header)
    else:
        with pytest.raises(OSError) as info:
            vemra.write_sheet_arrow_to_bytes(table, write_header_row=header)
        assert info.value.args[0] == "Validation error: " + message


def wide(columns, rows=0):
    return pa.record_batch([pa.nulls(rows)] * columns, names=[f"c{i}" for i in range(columns)])


def test_column_limit():
    vemra.write_sheet_arrow_to_bytes(wide(16384))
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow_to_bytes(wide(16385))
    assert info.value.args[0] == ("Validation error: Sheet has 16385 columns which exceeds Excel's maximum of "
                                  "16384 columns")


def test_rows_reported_before_columns():
    table = pa.Table.from_batches([pa.record_batch([pa.nulls(1048577)] * 16385, names=[f"c{i}" for i in range(16385)])])
    with pytest.raises(OSError, match="rows \\(incl. header\\)"):
        vemra.write_sheet_arrow_to_bytes(table)


# --- delivery ----------------------------------------------------------------------------------------------------

def test_missing_directory_is_io_error(tmp_path):
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow(small(), str(tmp_path / "no" / "such" / "dir.xlsx"))
    assert info.value.args[0] == "IO error: No such file or directory (os error 2)"


def test_nul_in_file_name(tmp_path):
    with pytest.raises(OSError) as info:
        vemra.write_sheet_arrow(small(), str(tmp_path / "a\0b.xlsx"))
    assert info.value.args[0] == "IO error: file name contained an unexpected NUL byte"


def test_invalid_sheet_name_leaves_no_file(tmp_path):
    target = tmp_path / "bad.xlsx"
    with pytest.raises(OSError, match="^Validation error: Sheet name 'a/b' contains invalid chars$"):
        vemra.write_sheet_arrow(small(), str(target), sheet_name="a/b")
    assert not target.exists()
    target.write_bytes(b"keep")
    with pytest.raises(OSError):
        vemra.write_sheet_arrow(small(), str(target), sheet_name="")
    assert target.read_bytes() == b"keep"


def test_file_created_with_umask_mode_and_truncated(tmp_path):
    target = tmp_path / "out.xlsx"
    target.write_bytes(b"x" * 100000)
    old = os.umask(0o022)
    try:
        vemra.write_sheet_arrow(small(), str(target))
        fresh = tmp_path / "fresh.xlsx"
        vemra.write_sheet_arrow(small(), str(fresh))
    finally:
        os.umask(old)
    assert target.read_bytes() == vemra.write_sheet_arrow_to_bytes(small())
    assert stat.S_IMODE(fresh.stat().st_mode) == 0o644


def test_non_ascii_file_name(tmp_path):
    target = tmp_path / "données-ß.xlsx"
    vemra.write_sheet_arrow(small(), str(target))
    assert zipfile.is_zipfile(target)


def test_lock_released_while_writing(tmp_path):
    """The writer blocks opening a FIFO until a reader appears; the reader is another Python thread,
    which can only run if the interpreter lock was released for the delivery. A delayed outside
    reader keeps a failing run from hanging."""
    fifo = tmp_path / "pipe.xlsx"
    os.mkfifo(fifo)
    received = []

    def reader():
        with open(fifo, "rb") as f:
            received.append(f.read())

    watchdog = subprocess.Popen(["sh", "-c", f"sleep 60; cat '{fifo}' > /dev/null"])
    try:
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        vemra.write_sheet_arrow(small(), str(fifo))
        t.join(timeout=5)
    finally:
        watchdog.kill()
        watchdog.wait()
    assert received and received[0] == vemra.write_sheet_arrow_to_bytes(small())


@pytest.mark.parametrize("first", ["vemra", "_vemra_testing"])
def test_import_before_pyarrow(first):
    """Loading the module must not change the allocator that libraries loaded after it use."""
    code = (f"import {first}, pyarrow as pa, pandas as pd\n"
            "t = pa.table({'a': list(range(1000)), 'b': [str(i) for i in range(1000)]})\n"
            "assert len(t.to_pandas()) == 1000\n"
            "import vemra; vemra.write_sheet_arrow_to_bytes(t)\n")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize(
    "options",
    [{"column_formats": {"\ud800": "0"}}, {"column_formats": {"a": "\ud800"}}, {"column_widths": {"\ud800": 3}},
     {"hidden_columns": ["\ud800"]}, {"hyperlinks": [(2, 0, "\udc00", None)]}, {"formulas": [(2, 0, "=1", "\udc00")]}],
)
def test_text_without_utf8_form_raises_its_encoding_error(options):
    with pytest.raises(UnicodeEncodeError):
        vemra.write_sheet_arrow_to_bytes(small(), **options)
    if "column" in next(iter(options)):  # sheet dicts skip list elements that do not convert
        with pytest.raises(UnicodeEncodeError):
            vemra.write_sheets_arrow_to_bytes([dict({"data": small()}, **options)])
