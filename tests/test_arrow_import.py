"""Import of Arrow data through the PyCapsule interface, and normalisation of dictionary and view columns."""

import collections
import ctypes
import datetime
import gc
import io
import struct
import sys

import numpy as np
import openpyxl
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import vemra
from _vemra_testing import describe_arrow


def only_batch(data):
    (batch,) = describe_arrow(data)
    return batch


def column(data, name="c"):
    (col,) = [c for c in only_batch(data)["columns"] if c["name"] == name]
    return col


# ---------------------------------------------------------------------------------------------
# Producers and batch order


def three_batches():
    schema = pa.schema([("a", pa.int64()), ("s", pa.string())])
    return schema, [
        pa.record_batch([pa.array([1, 2]), pa.array(["x", None])], schema=schema),
        pa.record_batch([pa.array([3]), pa.array(["y"])], schema=schema),
        pa.record_batch([pa.array([None, 5, 6]), pa.array(["z", "w", ""])], schema=schema),
    ]


@pytest.mark.parametrize(
    "make",
    [
        lambda schema, batches: pa.Table.from_batches(batches),
        lambda schema, batches: pa.RecordBatchReader.from_batches(schema, batches),
        lambda schema, batches: pa.RecordBatchReader.from_batches(schema, iter(batches)),
    ],
    ids=["table", "reader", "generator_reader"],
)
def test_stream_yields_batches_in_producer_order(make):
    result = describe_arrow(make(*three_batches()))
    assert [b["num_rows"] for b in result] == [2, 1, 3]
    assert [b["columns"][0]["values"] for b in result] == [[1, 2], [3], [None, 5, 6]]
    assert [b["columns"][1]["values"] for b in result] == [["x", None], ["y"], ["z", "w", ""]]
    assert [(c["name"], c["type"]) for c in result[0]["columns"]] == [("a", "Int64"), ("s", "Utf8")]


def test_record_batch_is_one_batch():
    _, batches = three_batches()
    batch = only_batch(batches[2])
    assert batch["num_rows"] == 3
    assert batch["columns"][1]["values"] == ["z", "w", ""]


def test_array_form_is_preferred_and_called_without_arguments():
    schema, batches = three_batches()
    table = pa.Table.from_batches(batches)
    calls = []

    class Both:
        def __arrow_c_array__(self, *args, **kwargs):
            calls.append((args, kwargs))
            return batches[1].__arrow_c_array__()

        def __arrow_c_stream__(self, *args, **kwargs):
            return table.__arrow_c_stream__()

    result = describe_arrow(Both())
    assert calls == [((), {})]
    assert [b["columns"][0]["values"] for b in result] == [[3]]


def test_empty_stream_yields_no_batches():
    reader = pa.RecordBatchReader.from_batches(pa.schema([]), iter([]))
    assert describe_arrow(reader) == []


def test_empty_stream_with_columns_yields_one_empty_batch():
    schema = pa.schema([("a", pa.int64()), ("c", pa.dictionary(pa.int8(), pa.string_view()))])
    (batch,) = describe_arrow(pa.RecordBatchReader.from_batches(schema, iter([])))
    assert batch["num_rows"] == 0
    assert [(c["name"], c["type"]) for c in batch["columns"]] == [("a", "Int64"), ("c", "Utf8")]


def test_polars_dataframe():
    df = pl.DataFrame(
        {
            "i": [1, None, 3],
            "f": [0.5, 1.5, None],
            "s": ["short", None, "a string longer than twelve bytes"],
            "b": [True, None, False],
            "d": [datetime.date(2023, 1, 1), None, datetime.date(1970, 1, 2)],
            "cat": pl.Series(["x", "y", "x"], dtype=pl.Categorical),
        }
    )
    cols = {c["name"]: c for c in only_batch(df)["columns"]}
    assert {n: c["type"] for n, c in cols.items()} == {
        "i": "Int64",
        "f": "Float64",
        "s": "Utf8",  # polars hands strings over as Utf8View
        "b": "Boolean",
        "d": "Date32",
        "cat": "Utf8",  # Dictionary(UInt32, Utf8View): the gathered views become offsets too
    }
    assert cols["s"]["values"] == ["short", None, "a string longer than twelve bytes"]
    assert cols["d"]["values"] == [19358, None, 1]
    assert cols["cat"]["values"] == ["x", "y", "x"]
    assert cols["b"]["values"] == [True, None, False]


def test_pandas_dataframe():
    df = pd.DataFrame({"s": ["a", None, "b"], "f": [1.5, None, 2.0], "c": pd.Categorical(["x", None, "x"])})
    cols = {c["name"]: c for c in only_batch(df)["columns"]}
    assert cols["f"]["values"] == [1.5, None, 2.0]
    assert cols["s"]["type"] in ("Utf8", "LargeUtf8")
    assert cols["s"]["values"] == ["a", None, "b"]
    assert cols["c"]["type"] in ("Utf8", "LargeUtf8")
    assert cols["c"]["values"] == ["x", None, "x"]


# ---------------------------------------------------------------------------------------------
# Offsets, validity bitmaps


def mixed_table():
    n = 21
    vals = [None if i % 4 == 1 else i for i in range(n)]
    strings = [None if v is None else ("s" * (v % 15)) + str(v) for v in vals]
    return pa.table(
        {
            "i": pa.array(vals, pa.int64()),
            "b": pa.array([None if v is None else v % 3 == 0 for v in vals]),
            "s": pa.array(strings),
            "ls": pa.array(strings, pa.large_string()),
            "bin": pa.array([None if s is None else s.encode() for s in strings], pa.binary()),
            "dict": pa.array(strings).dictionary_encode(),
            "view": pa.array(strings, pa.string_view()),
            "bview": pa.array([None if s is None else s.encode() for s in strings], pa.binary_view()),
            "f": pa.array([None if v is None else v / 4 for v in vals]),
        }
    )


@pytest.mark.parametrize("offset, length", [(0, 21), (3, 9), (7, 14), (13, 0), (20, 1)])
@pytest.mark.parametrize("form", ["batch", "table"])
def test_sliced_input_honours_offsets(offset, length, form):
    table = mixed_table()
    data = table.to_batches()[0].slice(offset, length) if form == "batch" else table.slice(offset, length)
    expected = table.slice(offset, length)
    batches = describe_arrow(data)
    assert sum(b["num_rows"] for b in batches) == length
    for col in (c for b in batches[:1] for c in b["columns"]):
        assert col["values"] == expected.column(col["name"]).to_pylist(), col["name"]


def test_absent_validity_bitmap_means_all_valid():
    ints = pa.Array.from_buffers(pa.int32(), 3, [None, pa.py_buffer(struct.pack("<3i", 7, -8, 9))])
    bools = pa.Array.from_buffers(pa.bool_(), 3, [None, pa.py_buffer(bytes([0b101]))])
    strings = pa.Array.from_buffers(
        pa.string(), 3, [None, pa.py_buffer(struct.pack("<4i", 0, 2, 2, 5)), pa.py_buffer(b"abcde")]
    )
    batch = pa.record_batch([ints, bools, strings], names=["i", "b", "s"])
    assert [(c["null_count"], c["values"]) for c in only_batch(batch)["columns"]] == [
        (0, [7, -8, 9]),
        (0, [True, False, True]),
        (0, ["ab", "", "cde"]),
    ]


# ---------------------------------------------------------------------------------------------
# Dictionary columns


INDEX_TYPES = [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.uint8(), pa.uint16(), pa.uint32(), pa.uint64()]


@pytest.mark.parametrize("index_type", INDEX_TYPES, ids=str)
def test_dictionary_index_types_and_nulls_on_both_levels(index_type):
    indices = pa.array([2, None, 0, 1, 2], index_type)
    dictionary = pa.array(["c0", None, "c2"])
    batch = pa.record_batch([pa.DictionaryArray.from_arrays(indices, dictionary)], names=["c"])
    col = column(batch)
    assert (col["type"], col["values"], col["null_count"]) == ("Utf8", ["c2", None, "c0", None, "c2"], 2)


@pytest.mark.parametrize(
    "values, type_name, expected",
    [
        (pa.array([10, None, -3]), "Int64", [-3, 10, None, None, -3]),
        (pa.array([True, None, False]), "Boolean", [False, True, None, None, False]),
        (pa.array(np.array([1.5, 0, -0.25], np.float16)), "Float16", [-0.25, 1.5, None, 0.0, -0.25]),
        (pa.array([1, None, 2.5], pa.float32()), "Float32", [2.5, 1.0, None, None, 2.5]),
        (pa.array([19358, None, -1], pa.date32()), "Date32", [-1, 19358, None, None, -1]),
        (
            pa.array([1, None, 2], pa.timestamp("us", tz="Europe/Paris")),
            'Timestamp(Microsecond, Some("Europe/Paris"))',
            [2, 1, None, None, 2],
        ),
        (pa.array([b"ab", None, b""], pa.binary()), "Binary", [b"", b"ab", None, None, b""]),
        (pa.array(["ab", None, "é"], pa.large_string()), "LargeUtf8", ["é", "ab", None, None, "é"]),
        (pa.array([b"abc", None, b"xyz"], pa.binary(3)), "FixedSizeBinary(3)", [b"xyz", b"abc", None, None, b"xyz"]),
        (
            pa.array(["inline", None, "long enough to leave the view"], pa.string_view()),
            "Utf8",
            ["long enough to leave the view", "inline", None, None, "long enough to leave the view"],
        ),
        (pa.nulls(3), "Null", [None] * 5),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_dictionary_becomes_its_value_type(values, type_name, expected):
    indices = pa.array([2, 0, None, 1, 2], pa.int16())
    batch = pa.record_batch([pa.DictionaryArray.from_arrays(indices, values)], names=["c"])
    col = column(batch)
    assert (col["type"], col["values"]) == (type_name, expected)


def test_each_batch_brings_its_own_dictionary():
    chunks = pa.chunked_array([pa.array(values).dictionary_encode() for values in (["a", "b"], ["z", None, "b"])])
    result = describe_arrow(pa.table({"c": chunks}))
    assert [(b["columns"][0]["type"], b["columns"][0]["values"]) for b in result] == [
        ("Utf8", ["a", "b"]),
        ("Utf8", ["z", None, "b"]),
    ]


def test_dictionary_of_decimals_gathers_by_byte_width():
    values = pa.array([1, None, -2], pa.decimal128(10, 2))
    batch = pa.record_batch([pa.DictionaryArray.from_arrays(pa.array([2, 0, 1], pa.int32()), values)], names=["c"])
    col = column(batch)
    assert col["type"] == "Decimal128(10, 2)"
    assert [None if v is None else int.from_bytes(v, "little", signed=True) for v in col["values"]] == [-200, 100, None]


@pytest.mark.parametrize(
    "indices, dictionary, message",
    [
        (
            pa.array([0, 7], pa.int8()),
            pa.array(["a", "b"]),
            "Failed to normalize column 'c' (Dictionary(Int8, Utf8) -> Utf8): "
            "dictionary index 7 at row 1 is out of bounds for a dictionary of 2 values",
        ),
        (
            pa.array([-1], pa.int64()),
            pa.array([1.0]),
            "Failed to normalize column 'c' (Dictionary(Int64, Float64) -> Float64): "
            "dictionary index -1 at row 0 is out of bounds for a dictionary of 1 values",
        ),
        (
            pa.array([0, 1], pa.int32()),
            pa.array([[1], [2, 3]]),
            "Failed to normalize column 'c' (Dictionary(Int32, List(Int64)) -> List(Int64)): "
            "Cast error: Casting from Dictionary(Int32, List(Int64)) to List(Int64) not supported",
        ),
    ],
    ids=["past_end", "negative", "nested_values"],
)
def test_dictionary_cast_failures(indices, dictionary, message):
    batch = pa.record_batch([pa.DictionaryArray.from_arrays(indices, dictionary, safe=False)], names=["c"])
    with pytest.raises(ValueError) as err:
        describe_arrow(batch)
    assert str(err.value) == message


def test_null_index_may_hold_any_value():
    # Index slots under a null carry no meaning and are not range-checked.
    indices = pa.Array.from_buffers(
        pa.int32(), 2, [pa.py_buffer(bytes([0b10])), pa.py_buffer(struct.pack("<2i", 99, 0))], null_count=1
    )
    batch = pa.record_batch([pa.DictionaryArray.from_arrays(indices, pa.array(["a"]), safe=False)], names=["c"])
    assert column(batch)["values"] == [None, "a"]


# ---------------------------------------------------------------------------------------------
# View columns


VIEW_STRINGS = ["", "twelve bytes", "thirteen byte", None, "ünïcödé text that is long", "x"]


@pytest.mark.parametrize(
    "array, type_name, expected",
    [
        (pa.array(VIEW_STRINGS, pa.string_view()), "Utf8", VIEW_STRINGS),
        (
            pa.array([None if s is None else s.encode() for s in VIEW_STRINGS], pa.binary_view()),
            "Binary",
            [None if s is None else s.encode() for s in VIEW_STRINGS],
        ),
        (pa.array(VIEW_STRINGS, pa.string_view()).slice(2, 3), "Utf8", VIEW_STRINGS[2:5]),
    ],
    ids=["utf8_view", "binary_view", "sliced"],
)
def test_views_read_as_plain_types(array, type_name, expected):
    col = column(pa.record_batch([array], names=["c"]))
    assert (col["type"], col["values"], col["null_count"]) == (type_name, expected, expected.count(None))


def view(length, buffer_index, offset, prefix=b"abcd"):
    return struct.pack("<i4sii", length, prefix, buffer_index, offset)


@pytest.mark.parametrize(
    "views, detail",
    [
        (view(20, 0, 10), "view at index 0 refers to bytes 10..30 of data buffer 0, which holds 16 bytes"),
        (view(13, 3, 0), "view at index 0 refers to data buffer 3 of 1"),
        (view(-1, 0, 0), "view at index 0 has negative length -1"),
        # Lengths that add up to far more than any memory: still the view's error, not an allocation.
        (view(2**31 - 1, 0, 0) * 100_000,
         "view at index 0 refers to bytes 0..2147483647 of data buffer 0, which holds 16 bytes"),
    ],
    ids=["past_buffer_end", "no_such_buffer", "negative_length", "huge_lengths"],
)
@pytest.mark.parametrize("view_type, names", [(pa.binary_view(), "BinaryView -> Binary"),
                                               (pa.string_view(), "Utf8View -> Utf8")], ids=["binary", "utf8"])
def test_corrupt_views_fail_without_crashing(views, detail, view_type, names):
    count = len(views) // 16
    array = pa.Array.from_buffers(view_type, count, [None, pa.py_buffer(views), pa.py_buffer(b"0123456789abcdef")])
    batch = pa.record_batch([array], names=["v"])
    with pytest.raises(ValueError) as err:
        describe_arrow(batch)
    assert str(err.value) == f"Failed to normalize column 'v' ({names}): {detail}"
    with pytest.raises(ValueError, match="view at index 0"):
        vemra.write_sheet_arrow_to_bytes(batch)


def test_the_views_of_null_rows_are_never_read():
    # Row 1 is null and its view points far outside any buffer; the others are valid.
    views = view(3, 0, 0, b"abc\0") + view(2**31 - 1, 7, 2**30) + view(14, 0, 2)
    validity = pa.py_buffer(bytes([0b101]))
    array = pa.Array.from_buffers(pa.string_view(), 3, [validity, pa.py_buffer(views), pa.py_buffer(b"0123456789abcdef")],
                                  null_count=1)
    data = vemra.write_sheet_arrow_to_bytes(pa.record_batch([array], names=["v"]), auto_width=True)
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert [c.value for c in ws["A"]] == ["v", "abc", None, "23456789abcdef"]


# ---------------------------------------------------------------------------------------------
# Types kept as they are, and their names


@pytest.mark.parametrize(
    "arrow_type, name",
    [
        (pa.time32("s"), "Time32(Second)"),
        (pa.time32("ms"), "Time32(Millisecond)"),
        (pa.time64("us"), "Time64(Microsecond)"),
        (pa.time64("ns"), "Time64(Nanosecond)"),
        (pa.timestamp("s"), "Timestamp(Second, None)"),
        (pa.timestamp("ms"), "Timestamp(Millisecond, None)"),
        (pa.timestamp("us", tz="America/New_York"), 'Timestamp(Microsecond, Some("America/New_York"))'),
        (pa.timestamp("ns", tz="UTC"), 'Timestamp(Nanosecond, Some("UTC"))'),
        (pa.timestamp("s", tz="+02:00"), 'Timestamp(Second, Some("+02:00"))'),
        (pa.date32(), "Date32"),
        (pa.date64(), "Date64"),
    ],
)
def test_temporal_types_keep_unit_zone_and_raw_values(arrow_type, name):
    raw = pa.array([0, None, -86_400_000, 86_400_000], pa.int64() if arrow_type.bit_width == 64 else pa.int32())
    col = column(pa.record_batch([raw.cast(arrow_type)], names=["c"]))
    assert (col["type"], col["values"]) == (name, [0, None, -86_400_000, 86_400_000])


def test_float16_values():
    array = pa.array(np.array([1.5, -0.25, 65504, 6e-8, np.inf], np.float16))
    col = column(pa.record_batch([array], names=["c"]))
    assert col["type"] == "Float16"
    assert col["values"] == [1.5, -0.25, 65504.0, float(np.float16(6e-8)), float("inf")]


@pytest.mark.parametrize(
    "arrow_type, name",
    [
        (pa.decimal128(10, 2), "Decimal128(10, 2)"),
        (pa.decimal256(40, 5), "Decimal256(40, 5)"),
        (pa.list_(pa.int64()), "List(Int64)"),
        (pa.large_list(pa.string()), "LargeList(Utf8)"),
        (pa.list_(pa.float64(), 3), "FixedSizeList(3, Float64)"),
        (pa.struct([("a", pa.int64()), ("b", pa.string())]), "Struct(a Int64, b Utf8)"),
        (pa.map_(pa.string(), pa.int64()), "Map(Utf8, Int64)"),
        (pa.duration("s"), "Duration(Second)"),
        (pa.month_day_nano_interval(), "Interval(MonthDayNano)"),
        (pa.binary(16), "FixedSizeBinary(16)"),
        (pa.large_binary(), "LargeBinary"),
        (pa.uint64(), "UInt64"),
        (pa.null(), "Null"),
    ],
)
def test_other_types_keep_readable_names(arrow_type, name):
    assert column(pa.table({"c": pa.nulls(2, arrow_type)}))["type"] == name


# ---------------------------------------------------------------------------------------------
# Fields: names, nullability, metadata


def test_fields_survive_normalisation():
    names = ["a b", "1st", "ünï", "", "x.y", "dict"]
    arrays = [
        pa.array([1]),
        pa.array(["v"], pa.string_view()),
        pa.array(["d"]).dictionary_encode(),
        pa.array([b"b"], pa.binary_view()),
        pa.array([True]),
        pa.array(["e"]).dictionary_encode(),
    ]
    meta = {b"k": b"v"}
    schema = pa.schema(
        [pa.field(n, a.type, nullable=i % 2 == 0, metadata=meta) for i, (n, a) in enumerate(zip(names, arrays))]
    )
    cols = only_batch(pa.record_batch(arrays, schema=schema))["columns"]
    assert [(c["name"], c["type"], c["nullable"], c["has_metadata"]) for c in cols] == [
        ("a b", "Int64", True, True),
        ("1st", "Utf8", False, False),
        ("ünï", "Utf8", True, False),
        ("", "Binary", False, False),
        ("x.y", "Boolean", True, True),
        ("dict", "Utf8", False, False),
    ]


def test_unnormalised_input_keeps_metadata():
    schema = pa.schema(
        [pa.field("a", pa.int64(), nullable=False, metadata={b"unit": b"m"}), pa.field("b", pa.string())]
    )
    cols = only_batch(pa.record_batch([pa.array([1]), pa.array(["x"])], schema=schema))["columns"]
    assert [(c["nullable"], c["has_metadata"]) for c in cols] == [(False, True), (True, False)]


# ---------------------------------------------------------------------------------------------
# Errors at the Python boundary


class Returns:
    def __init__(self, value):
        self.value = value

    def __arrow_c_array__(self):
        return self.value


class Raises:
    def __arrow_c_stream__(self):
        raise KeyError("from the producer")


def test_object_without_either_method():
    with pytest.raises(ValueError) as err:
        describe_arrow([1, 2, 3])
    assert str(err.value) == "Expected object with __arrow_c_array__ or __arrow_c_stream__ method"


@pytest.mark.parametrize("value", [[1, 2], None, "capsules"])
def test_array_method_must_return_a_tuple(value):
    with pytest.raises(TypeError) as err:
        describe_arrow(Returns(value))
    assert str(err.value) == "Expected __arrow_c_array__ to return a tuple."


def test_wrong_capsule_names_raise_the_capsule_error():
    schema_capsule, array_capsule = pa.record_batch([pa.array([1])], names=["a"]).__arrow_c_array__()
    with pytest.raises(ValueError, match="PyCapsule_GetPointer called with incorrect name"):
        describe_arrow(Returns((array_capsule, schema_capsule)))


def test_producer_exception_passes_through():
    with pytest.raises(KeyError, match="from the producer"):
        describe_arrow(Raises())


def test_array_form_needs_a_struct_array():
    with pytest.raises(ValueError) as err:
        describe_arrow(pa.array([1, 2]))
    assert str(err.value) == "Failed to read Arrow data: Expected a struct schema for a record batch, got format 'l'"


def failing_reader():
    def batches():
        yield pa.record_batch([pa.array([1])], names=["a"])
        raise RuntimeError("producer broke down")

    return pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), batches())


def test_stream_read_failure():
    with pytest.raises(ValueError) as err:
        describe_arrow(failing_reader())
    assert str(err.value).startswith("Failed to read Arrow data: ")
    assert "producer broke down" in str(err.value)


# ---------------------------------------------------------------------------------------------
# Ownership: every release callback runs, exactly once


INT_SCHEMA = pa.schema([("a", pa.int64())])


def owned_int_column():
    """An Int64 array over a bytearray: while any Arrow structure refers to it, its refcount is raised."""
    memory = bytearray(struct.pack("<4q", 1, 2, 3, 4))
    array = pa.Array.from_buffers(pa.int64(), 4, [None, pa.py_buffer(memory)])
    return memory, array


@pytest.mark.parametrize(
    "make, fails",
    [
        (lambda a: pa.record_batch([a], names=["a"]), False),
        (lambda a: pa.table({"a": a, "d": pa.array(["x"] * 4).dictionary_encode()}), False),
        (lambda a: pa.RecordBatchReader.from_batches(INT_SCHEMA, [pa.record_batch([a], ["a"])]), False),
        (
            lambda a: pa.record_batch(
                [a, pa.DictionaryArray.from_arrays(pa.array([0, 5, 0, 0], pa.int8()), pa.array(["x"]), safe=False)],
                names=["a", "d"],
            ),
            True,
        ),
        (lambda a: pa.table({"a": a, "l": pa.array([1, 2, 3, 4])}).slice(1, 2), False),
    ],
    ids=["batch", "table_normalised", "reader", "normalisation_fails", "sliced"],
)
def test_imported_memory_is_handed_back(make, fails):
    memory, array = owned_int_column()
    data = make(array)
    del array
    gc.collect()
    held = sys.getrefcount(memory)
    if fails:
        with pytest.raises(ValueError):
            describe_arrow(data)
    else:
        assert describe_arrow(data)[0]["columns"][0]["values"][0] in (1, 2)
    del data
    gc.collect()
    assert sys.getrefcount(memory) < held


def test_batches_read_before_a_stream_failure_are_released():
    memory, array = owned_int_column()
    first = pa.record_batch([array], names=["a"])
    del array

    def batches(batch):
        yield batch
        raise RuntimeError("stop")

    reader = pa.RecordBatchReader.from_batches(first.schema, batches(first))
    del first
    with pytest.raises(ValueError, match="stop"):
        describe_arrow(reader)
    del reader
    gc.collect()
    memory.extend(b"x")  # raises BufferError while any export of the bytearray is alive


# Hand-built C structures, for input no well-behaved producer makes. Their release callbacks count calls.


class ArrowSchema(ctypes.Structure):
    pass


ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]


class ArrowArray(ctypes.Structure):
    pass


ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]

GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class ArrowArrayStream(ctypes.Structure):
    _fields_ = [
        ("get_schema", GET_SCHEMA),
        ("get_next", GET_NEXT),
        ("get_last_error", GET_LAST_ERROR),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


PyCapsule_New = ctypes.pythonapi.PyCapsule_New
PyCapsule_New.restype = ctypes.py_object
PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


class HandMade:
    def __init__(self):
        self.keep = []
        self.released = collections.Counter()

    def _release(self, struct_type, key):
        @RELEASE
        def release(address):
            self.released[key] += 1
            struct_type.from_address(address).release = None

        self.keep.append(release)
        return ctypes.cast(release, ctypes.c_void_p).value

    def _pointers(self, pointee, items):
        array = (ctypes.POINTER(pointee) * max(len(items), 1))(*[ctypes.pointer(i) for i in items])
        self.keep.append(array)
        return array

    def schema(self, fmt, name="", children=(), dictionary=None, top=False):
        s = ArrowSchema(fmt.encode(), name.encode(), None, 2, len(children), self._pointers(ArrowSchema, children))
        if dictionary is not None:
            s.dictionary = ctypes.pointer(dictionary)
        s.release = self._release(ArrowSchema, "schema") if top else self._release(ArrowSchema, "child schema")
        self.keep.append(s)
        return s

    def array(self, length, buffers, children=(), null_count=0, offset=0, top=False):
        memory = [None if b is None else ctypes.create_string_buffer(b, len(b)) for b in buffers]
        self.keep.extend(memory)
        addresses = [None if m is None else ctypes.addressof(m) for m in memory]
        pointers = (ctypes.c_void_p * max(len(buffers), 1))(*addresses)
        self.keep.append(pointers)
        kids = self._pointers(ArrowArray, children)
        a = ArrowArray(length, null_count, offset, len(buffers), len(children), pointers, kids)
        a.release = self._release(ArrowArray, "array") if top else self._release(ArrowArray, "child array")
        self.keep.append(a)
        return a

    def batch(self, fields, columns, length=3, offset=0):
        schema = self.schema("+s", children=fields, top=True)
        array = self.array(length, [None], children=columns, offset=offset, top=True)
        return Returns(
            (
                PyCapsule_New(ctypes.addressof(schema), b"arrow_schema", None),
                PyCapsule_New(ctypes.addressof(array), b"arrow_array", None),
            )
        )


INTS = struct.pack("<3q", 1, 2, 3)


def int_column(h, **changes):
    buffers = changes.pop("buffers", [None, INTS])
    return h.array(changes.pop("length", 3), buffers, **changes)


@pytest.mark.parametrize(
    "build, detail",
    [
        (
            lambda h: h.batch([h.schema("l", "a")], [int_column(h, buffers=[None])]),
            "column 'a' (Int64): expected 2 buffers, got 1",
        ),
        (
            lambda h: h.batch([h.schema("l", "a")], [int_column(h, length=2)]),
            "column 'a' (Int64): array length 2 is less than the parent's offset + length 3",
        ),
        (
            lambda h: h.batch([h.schema("l", "a")], [int_column(h)], length=2, offset=2),
            "column 'a' (Int64): array length 3 is less than the parent's offset + length 4",
        ),
        (
            lambda h: h.batch([h.schema("l", "a")], [int_column(h, buffers=[None, None])]),
            "column 'a' (Int64): values buffer is missing",
        ),
        (
            lambda h: h.batch([h.schema("l", "a")], [int_column(h, null_count=1)]),
            "column 'a' (Int64): null count is positive but the validity bitmap is missing",
        ),
        (
            lambda h: h.batch([h.schema("l", "a")], [int_column(h), int_column(h)]),
            "struct array has 2 children but the schema has 1 fields",
        ),
        (
            lambda h: h.batch([h.schema("u", "s")], [h.array(3, [None, struct.pack("<4i", 2, 3, 3, 1), b"abc"])]),
            "column 's' (Utf8): offsets are out of order",
        ),
        (
            lambda h: h.batch([h.schema("u", "s")], [h.array(1, [None, struct.pack("<2i", 0, 4), None])], length=1),
            "column 's' (Utf8): data buffer is missing",
        ),
        # First and last offsets sane, one between them going back: a cell would start past its end.
        (
            lambda h: h.batch([h.schema("u", "s")], [h.array(3, [None, struct.pack("<4i", 0, 5, 1, 6), b"abcdef"])]),
            "column 's' (Utf8): offsets are out of order at index 2",
        ),
        (
            lambda h: h.batch([h.schema("U", "s")], [h.array(3, [None, struct.pack("<4q", 0, 2, 2**40, 6), b"abcdef"])]),
            "column 's' (LargeUtf8): offsets are out of order at index 3",
        ),
        (
            lambda h: h.batch([h.schema("z", "b")], [h.array(3, [None, struct.pack("<4i", 0, 6, 0, 6), b"abcdef"])]),
            "column 'b' (Binary): offsets are out of order at index 2",
        ),
        (
            lambda h: h.batch(
                [h.schema("u", "s")], [h.array(4, [None, struct.pack("<5i", 9, 0, 1, 2, 3), b"abc"], offset=1)], length=3
            ),
            None,  # the bad offset lies before the slice: nothing of it is read
        ),
        (
            lambda h: h.batch(
                [h.schema("u", "s")], [h.array(5, [None, struct.pack("<6i", 0, 1, 3, 2, 3, 3), b"abc"], offset=1)],
                length=3,
            ),
            "column 's' (Utf8): offsets are out of order at index 2",
        ),
        (
            lambda h: h.batch(
                [h.schema("c", "d", dictionary=h.schema("u"))],
                [with_dictionary(h.array(3, [None, bytes(3)]),
                                 h.array(2, [None, struct.pack("<3i", 0, 4, 2), b"abcd"]))],
            ),
            "column 'd' (Dictionary(Int8, Utf8)): dictionary: offsets are out of order at index 2",
        ),
        (
            lambda h: h.batch([h.schema("i", "d", dictionary=h.schema("u"))], [h.array(3, [None, bytes(12)])]),
            "column 'd' (Dictionary(Int32, Utf8)): dictionary is missing",
        ),
        (lambda h: h.batch([h.schema("X", "a")], [int_column(h)]), "Unsupported or malformed Arrow format string 'X'"),
        (
            lambda h: h.batch([h.schema("d:10", "a")], [int_column(h)]),
            "Unsupported or malformed Arrow format string 'd:10'",
        ),
        (
            lambda h: h.batch([h.schema("g", "a", dictionary=h.schema("u"))], [int_column(h)]),
            "Dictionary index type must be an integer, got Float64",
        ),
    ],
    ids=[
        "buffer_count",
        "short_child",
        "short_child_with_parent_offset",
        "missing_values",
        "missing_bitmap",
        "child_count",
        "offsets_order",
        "missing_data",
        "offsets_back_inside",
        "large_offsets_back_inside",
        "binary_offsets_back_inside",
        "bad_offset_before_slice",
        "offsets_back_inside_slice",
        "dictionary_offsets_back_inside",
        "missing_dictionary",
        "unknown_format",
        "malformed_decimal",
        "float_index",
    ],
)
def test_malformed_arrays_are_refused_and_released(build, detail):
    h = HandMade()
    data = build(h)
    if detail is None:
        assert only_batch(data)["columns"][0]["values"] == ["a", "b", "c"]
    else:
        with pytest.raises(ValueError) as err:
            describe_arrow(data)
        assert str(err.value) == f"Failed to read Arrow data: {detail}"
    assert h.released == {"schema": 1, "array": 1}


def with_dictionary(indices, dictionary):
    indices.dictionary = ctypes.pointer(dictionary)
    return indices


BACKWARDS = [
    pa.Array.from_buffers(pa.string(), 3, [None, pa.py_buffer(struct.pack("<4i", 0, 5, 1, 6)), pa.py_buffer(b"abcdef")]),
    pa.Array.from_buffers(pa.large_string(), 3,
                          [None, pa.py_buffer(struct.pack("<4q", 0, 5, 1, 6)), pa.py_buffer(b"abcdef")]),
]


@pytest.mark.parametrize("array", BACKWARDS, ids=["string", "large_string"])
@pytest.mark.parametrize(
    "write",
    [
        lambda b: vemra.write_sheet_arrow_to_bytes(b),
        lambda b: vemra.write_sheets_arrow_to_bytes([{"data": b}]),
        lambda b: vemra.write_sheet_arrow(b, "/nonexistent-dir/never.xlsx"),
        lambda b: vemra.write_sheets_arrow([{"data": b, "name": "S"}], "/nonexistent-dir/never.xlsx", 1),
    ],
    ids=["write_sheet_arrow_to_bytes", "write_sheets_arrow_to_bytes", "write_sheet_arrow", "write_sheets_arrow"],
)
def test_offsets_going_back_inside_the_array_are_refused_by_every_function(array, write):
    """Reading cell 1 of such an array ran past the data buffer and crashed the interpreter."""
    batch = pa.record_batch([pa.array([1, 2, 3]), array], names=["n", "text"])
    with pytest.raises(ValueError, match=r"^Failed to read Arrow data: column 'text' \(\w+\): offsets are out of order"):
        write(batch)


def test_hand_made_batch_is_read_and_released_once():
    h = HandMade()
    data = h.batch(
        [h.schema("l", "a"), h.schema("u", "s")],
        [int_column(h, null_count=-1), h.array(5, [None, struct.pack("<6i", 0, 1, 3, 3, 6, 6), b"abcdef"], offset=1)],
        length=2,
        offset=1,
    )
    batch = only_batch(data)
    assert [(c["null_count"], c["values"]) for c in batch["columns"]] == [(0, [2, 3]), (0, ["", "def"])]
    assert h.released == {"schema": 1, "array": 1}


class HandMadeStream:
    """A C stream whose schema or batches fail with the given error codes."""

    def __init__(self, schema_code=0, next_code=0, last_error=None):
        self.released = 0
        self.last_error = None if last_error is None else ctypes.create_string_buffer(last_error)

        @GET_SCHEMA
        def get_schema(stream, out):
            if schema_code:
                return schema_code
            self.hand = HandMade()
            ctypes.memmove(out, ctypes.addressof(self.hand.schema("+s", top=True)), ctypes.sizeof(ArrowSchema))
            return 0

        @GET_NEXT
        def get_next(stream, out):
            return next_code

        @GET_LAST_ERROR
        def get_last_error(stream):
            return None if self.last_error is None else ctypes.addressof(self.last_error)

        @RELEASE
        def release(address):
            self.released += 1
            ArrowArrayStream.from_address(address).release = None

        self.callbacks = (get_schema, get_next, get_last_error, release)
        release_address = ctypes.cast(release, ctypes.c_void_p).value
        self.stream = ArrowArrayStream(get_schema, get_next, get_last_error, release_address)

    def __arrow_c_stream__(self):
        return PyCapsule_New(ctypes.addressof(self.stream), b"arrow_array_stream", None)


@pytest.mark.parametrize(
    "stream, message",
    [
        (HandMadeStream(schema_code=5), "Cannot get schema from input stream. Error code: 5"),
        (HandMadeStream(next_code=22, last_error=b"bad batch"), "Failed to read Arrow data: bad batch"),
        (HandMadeStream(next_code=22), "Failed to read Arrow data: stream error code 22"),
    ],
    ids=["schema", "next_with_text", "next_without_text"],
)
def test_stream_errors_release_the_stream_once(stream, message):
    with pytest.raises(ValueError) as err:
        describe_arrow(stream)
    assert str(err.value) == message
    assert stream.released == 1
