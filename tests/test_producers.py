"""Every common Arrow producer writes the same workbook content, and pyarrow's buffers are read in place."""
import datetime
import io
import random
import warnings
import zipfile

import openpyxl
import polars as pl
import pyarrow as pa
import pytest

import _vemra_testing
import vemra

COLUMNS = {
    "id": [1, 2, 3, None],
    "price": [2.5, None, 12.0, -1.25],
    "name": ["North", "South", None, "Ünïcode"],
    "ok": [True, False, None, True],
    "day": [datetime.date(2026, 1, 1), None, datetime.date(2026, 3, 1), datetime.date(2026, 4, 30)],
}
EXPECTED = [
    ("id", "price", "name", "ok", "day"),
    (1, 2.5, "North", True, datetime.datetime(2026, 1, 1)),
    (2, None, "South", False, None),
    (3, 12.0, None, None, datetime.datetime(2026, 3, 1)),
    (None, -1.25, "Ünïcode", True, datetime.datetime(2026, 4, 30)),
]


def arrow_table():
    return pa.table(COLUMNS)


def polars_frame():
    pl = pytest.importorskip("polars")
    return pl.DataFrame(COLUMNS)


def pandas_frame(backend):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({
        "id": pd.array(COLUMNS["id"], dtype="Int64"),
        "price": COLUMNS["price"],
        "name": COLUMNS["name"],
        "ok": pd.array(COLUMNS["ok"], dtype="boolean"),
        # NumPy has no date type: datetime64 values, written as date-times at midnight.
        "day": pd.to_datetime(COLUMNS["day"]),
    })
    assert str(frame.dtypes["day"]).startswith("datetime64")
    if backend == "pyarrow":
        frame = frame.convert_dtypes(dtype_backend="pyarrow")
        assert all(isinstance(t, pd.ArrowDtype) for t in frame.dtypes)
    return frame


def duckdb_relation():
    duckdb = pytest.importorskip("duckdb")
    con = duckdb.connect()
    source = arrow_table()  # noqa: F841 (read by the query through a replacement scan)
    return con.sql("SELECT * FROM source ORDER BY coalesce(id, 99)")


PRODUCERS = {
    "pyarrow table": arrow_table,
    "pyarrow chunked table": lambda: pa.concat_tables([arrow_table().slice(0, 2), arrow_table().slice(2)]),
    "pyarrow record batch": lambda: pa.record_batch(COLUMNS),
    "pyarrow reader": lambda: pa.RecordBatchReader.from_batches(arrow_table().schema, arrow_table().to_batches(2)),
    "polars eager": polars_frame,
    "polars lazy collected": lambda: polars_frame().lazy().filter(True).collect(),
    "pandas numpy backend": lambda: pandas_frame("numpy"),
    "pandas pyarrow backend": lambda: pandas_frame("pyarrow"),
    "duckdb relation": duckdb_relation,
}


def rows(data: bytes, sheet: int = 0):
    return list(openpyxl.load_workbook(io.BytesIO(data)).worksheets[sheet].iter_rows(values_only=True))


@pytest.mark.parametrize("producer", PRODUCERS)
def test_every_producer_writes_the_same_cells(producer):
    data = PRODUCERS[producer]()
    # (In the NumPy-backed frame the float column holds its missing value as NaN, written as an empty cell.)
    assert rows(vemra.write_sheet_arrow_to_bytes(data)) == EXPECTED


@pytest.mark.parametrize("producer", ["pyarrow table", "polars eager", "pandas pyarrow backend", "duckdb relation"])
def test_producers_in_sheet_dicts(producer, tmp_path):
    path = tmp_path / "two.xlsx"
    vemra.write_sheets_arrow([{"data": PRODUCERS[producer](), "name": "A"},
                              {"data": PRODUCERS[producer](), "name": "B"}], str(path), 2)
    book = openpyxl.load_workbook(path)
    assert [list(ws.iter_rows(values_only=True)) for ws in book.worksheets] == [EXPECTED, EXPECTED]


def buffer_addresses(array):
    buffers = array.buffers()
    values = buffers[1].address if buffers[1] is not None else 0
    data = buffers[2].address if len(buffers) > 2 and buffers[2] is not None else 0
    return values, data


@pytest.mark.parametrize("make", [
    lambda t: t,
    lambda t: t.slice(1, 2),
    lambda t: t.to_batches()[0],
    lambda t: pa.RecordBatchReader.from_batches(t.schema, t.to_batches()),
], ids=["table", "sliced table", "record batch", "reader"])
def test_arrow_buffers_are_read_in_place(make):
    table = pa.table({"n": pa.array(range(1000), pa.int64()), "x": pa.array([i / 3 for i in range(1000)]),
                      "s": pa.array([f"text {i}" for i in range(1000)]),
                      "v": pa.array([f"text {i} long enough for a data buffer" for i in range(1000)], pa.string_view()),
                      "d": pa.array([datetime.date(2026, 1, 1)] * 1000, pa.date32())})
    source = table.combine_chunks()
    expected = [[buffer_addresses(source.column(i).chunk(0)) for i in range(source.num_columns)]]
    got = _vemra_testing.arrow_buffer_addresses(make(source))
    assert got == expected
    assert all(v != 0 for v, _ in got[0]) and got[0][2][1] != 0


def members(data: bytes) -> dict:
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {name: z.read(name) for name in z.namelist()}


@pytest.mark.parametrize("unique", [True, False], ids=["unique", "repetitive"])
@pytest.mark.parametrize("window", [slice(None), slice(3, 2500)], ids=["whole", "sliced"])
def test_view_strings_write_what_offset_strings_write(unique, window):
    # Texts inline in the view (up to 12 bytes) and in data buffers, empty, non-ASCII, needing
    # escapes, longer than a cell holds, and nulls; inline (unique) and shared (repetitive) columns.
    rng = random.Random(7)
    pool = ["", "a", "twelve bytes", "thirteen byte", "Île-de-France", "<&>\"'", " lead", "x" * 40_000,
            "naïve café 東京", "tab\there"]
    texts = [None if rng.random() < 0.1 else rng.choice(pool) + (f"#{k}" if unique else "")
             for k in range(3000)]
    plain = pa.table({"s": pa.array(texts, pa.string()), "n": pa.array(range(3000))})[window]
    views = pa.table({"s": pa.array(texts, pa.string_view()), "n": pa.array(range(3000))})[window]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the cut 40k-character text
        expected = members(vemra.write_sheet_arrow_to_bytes(plain, auto_width=True))
        assert members(vemra.write_sheet_arrow_to_bytes(views, auto_width=True)) == expected
        assert members(vemra.write_sheet_arrow_to_bytes(pl.from_arrow(plain), auto_width=True)) == expected
