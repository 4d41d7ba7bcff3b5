"""Column widths: explicit entries, pixels, measured auto width, and the worksheet's cols element."""
import io

import openpyxl
import polars as pl
import pyarrow as pa
import pytest

import vemra
from conftest import member_text

NAME_VALUES = pa.array(["x", "a longer value"])


def cols_element(data: bytes) -> str | None:
    xml = member_text(data, "xl/worksheets/sheet1.xml")
    start = xml.find("<cols>")
    if start < 0:
        return None
    return xml[start : xml.index("</cols>") + len("</cols>")]


def cols(*widths: str, hidden: tuple[int, ...] = ()) -> str:
    """The cols element for the given width texts; `hidden` holds zero-based column indexes."""
    items = "".join(
        f'<col min="{i + 1}" max="{i + 1}" width="{w}" customWidth="1"' + (' hidden="1"' if i in hidden else "") + "/>"
        for i, w in enumerate(widths)
    )
    return f"<cols>{items}</cols>"


def three_ints() -> pa.Table:
    return pa.table({"a": [1, 2], "b": [3, 4], "c": [5, 6]})


def int_and_text() -> pa.Table:
    return pa.table({"a": pa.array([1, 2], pa.int64()), "b": NAME_VALUES})


@pytest.mark.parametrize(
    "table, options, expected",
    [
        pytest.param(three_ints(), {}, None, id="no-width-option-no-cols"),
        pytest.param(three_ints(), {"auto_width": False, "column_widths": None}, None, id="explicit-defaults-no-cols"),
        pytest.param(three_ints(), {"hidden_columns": [1]}, cols("8.43", "8.43", "8.43", hidden=(1,)), id="hidden-only"),
        pytest.param(three_ints(), {"hidden_columns": [0]}, cols("8.43", "8.43", "8.43", hidden=(0,)), id="hidden-first"),
        pytest.param(three_ints(), {"column_widths": {}}, cols("8.43", "8.43", "8.43"), id="empty-dict"),
        pytest.param(three_ints(), {"column_widths": {"b": 12.5}}, cols("8.43", "12.5", "8.43"), id="characters"),
        pytest.param(three_ints(), {"column_widths": {"a": 20}}, cols("20.0", "8.43", "8.43"), id="integer-characters"),
        pytest.param(
            three_ints(), {"column_widths": {"a": "150px"}}, cols("21.428571428571427", "8.43", "8.43"), id="pixels"
        ),
        pytest.param(three_ints(), {"column_widths": {"c": "70px"}}, cols("8.43", "8.43", "10.0"), id="pixels-whole"),
        pytest.param(
            int_and_text(), {"column_widths": {"a": 20}, "auto_width": True}, cols("20.0", "18.8"), id="entry-wins-over-auto"
        ),
        pytest.param(int_and_text(), {"column_widths": {"b": "auto"}}, cols("8.43", "18.8"), id="auto-entry-alone"),
        pytest.param(
            int_and_text(),
            {"column_widths": {"b": 30}, "hidden_columns": [1]},
            cols("8.43", "30.0", hidden=(1,)),
            id="hidden-keeps-its-width",
        ),
        pytest.param(pa.table({"name": NAME_VALUES}), {"auto_width": True}, cols("18.8"), id="longest-value"),
        pytest.param(pa.table({"id": pa.array([1], pa.int64())}), {"auto_width": True}, cols("16.4"), id="int64"),
        pytest.param(pa.table({"b" * 40: [True]}), {"auto_width": True}, cols("50.0"), id="long-name"),
        pytest.param(pa.table({"s": ["v" * 200]}), {"auto_width": True}, cols("100.0"), id="capped-at-100"),
        pytest.param(pa.table({"данные": [True]}), {"auto_width": True}, cols("9.2"), id="name-counts-characters"),
        pytest.param(pa.table({"s": ["ééééé"]}), {"auto_width": True}, cols("8.0"), id="value-counts-characters"),
        pytest.param(pa.table({"s": ["日本語"]}), {"auto_width": True}, cols("9.2"), id="wide-counts-two"),
        pytest.param(pa.table({"日本": ["ab"]}), {"auto_width": True}, cols("6.8"), id="wide-name-counts-two"),
        pytest.param(pa.table({"s": ["x", None, "abcd"]}), {"auto_width": True}, cols("6.8"), id="nulls-skipped"),
        pytest.param(
            pa.table({"s": ["a"] * 100 + ["z" * 50]}), {"auto_width": True}, cols("3.2"), id="first-100-values-only"
        ),
        pytest.param(
            pa.table({"abcdefghijklmnopqrst": pa.array([1], pa.int8())}),
            {"auto_width": True, "write_header_row": False},
            cols("26.0"),
            id="name-counts-without-header-row",
        ),
    ],
)
def test_cols_element(table, options, expected):
    assert cols_element(vemra.write_sheet_arrow_to_bytes(table, **options)) == expected


def test_fixed_widths_of_non_text_types():
    table = pa.table(
        {
            "b": pa.array([True], pa.bool_()),
            "i8": pa.array([1], pa.int8()),
            "i16": pa.array([1], pa.int16()),
            "u8": pa.array([1], pa.uint8()),
            "u16": pa.array([1], pa.uint16()),
            "i32": pa.array([1], pa.int32()),
            "u64": pa.array([1], pa.uint64()),
            "f32": pa.array([1.5], pa.float32()),
            "f64": pa.array([1.5], pa.float64()),
            "ts": pa.array([0], pa.timestamp("ms")),
            "d32": pa.array([0], pa.date32()),
            "d64": pa.array([0], pa.date64()),
            "t64": pa.array([0], pa.time64("us")),
            "nul": pa.array([None], pa.null()),
        }
    )
    expected = cols(
        "9.2", "11.6", "11.6", "11.6", "11.6", "16.4", "16.4", "16.4", "16.4", "26.0", "16.4", "16.4", "14.0", "14.0"
    )
    assert cols_element(vemra.write_sheet_arrow_to_bytes(table, auto_width=True)) == expected


@pytest.mark.parametrize(
    "data_start_row, expected",
    [(0, "38.0"), (1, "6.8"), (3, "6.8"), (4, "3.2"), (10, "3.2")],
)
def test_data_start_row_skips_values_of_the_first_batch(data_start_row, expected):
    # m is the longest of the values after the skipped ones, never less than the name ("s", 1 byte).
    table = pa.table({"s": ["a" * 30, "bb", "ccc", "dddd"]})
    data = vemra.write_sheet_arrow_to_bytes(table, auto_width=True, data_start_row=data_start_row)
    assert cols_element(data) == cols(expected)


def test_only_the_first_batch_is_measured():
    first = pa.record_batch({"s": ["x"]})
    later = pa.record_batch({"s": ["y" * 50]})
    data = vemra.write_sheet_arrow_to_bytes(pa.Table.from_batches([first, later]), auto_width=True)
    assert cols_element(data) == cols("3.2")


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()], ids=["utf8", "large-utf8"])
def test_sliced_and_large_strings_are_measured_from_their_offsets(string_type):
    table = pa.table({"s": pa.array(["z" * 60, "abcd", None, "ab"], string_type)}).slice(1)
    data = vemra.write_sheet_arrow_to_bytes(table, auto_width=True)
    assert cols_element(data) == cols("6.8")


def test_polars_input():
    frame = pl.DataFrame({"name": ["x", "a longer value"], "id": [1, 2]})
    data = vemra.write_sheet_arrow_to_bytes(frame, auto_width=True)
    assert cols_element(data) == cols("18.8", "16.4")


def test_reader_sees_widths_and_hidden_columns():
    table = pa.table({"name": NAME_VALUES, "id": [1, 2], "px": [3, 4]})
    data = vemra.write_sheet_arrow_to_bytes(table, auto_width=True, column_widths={"px": "150px"}, hidden_columns=[1])
    ws = openpyxl.load_workbook(io.BytesIO(data)).worksheets[0]
    dims = ws.column_dimensions
    assert (dims["A"].width, dims["A"].hidden) == (18.8, False)
    assert (dims["B"].width, dims["B"].hidden) == (16.4, True)
    assert (dims["C"].width, dims["C"].hidden) == (pytest.approx(150 / 7), False)


def test_reader_sees_widths_counted_in_characters(conformant):
    # 40 Arabic letters take 80 bytes but 40 characters; CJK and fullwidth letters take two columns each.
    table = pa.table({"ar": ["ب" * 40, "x"], "cjk": ["日本語のテキスト", None], "full": ["ＡＢＣ", "abcdef"],
                      "mixed ü": ["ü", "é"]})
    data = vemra.write_sheet_arrow_to_bytes(table, auto_width=True, write_header_row=True)
    conformant(data)
    dims = openpyxl.load_workbook(io.BytesIO(data)).worksheets[0].column_dimensions
    assert [dims[c].width for c in "ABCD"] == [pytest.approx(w) for w in (50.0, 21.2, 9.2, 10.4)]


def test_auto_width_measures_the_names_a_table_gives_its_header_cells():
    # The table names the empty column "Column1" and the second "a" "a2": the cells show those.
    table = pa.table([pa.array(["x"]), pa.array(["y"]), pa.array(["z"])], names=["", "a", "a"])
    spec = {"name": "T", "start_row": 1, "start_col": 0, "end_row": 2, "end_col": 2}
    data = vemra.write_sheet_arrow_to_bytes(table, auto_width=True, tables=[spec], column_widths={"a": "auto"})
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert [c.value for c in ws[1]] == ["Column1", "a", "a2"]
    # 7 characters for "Column1", 2 for "a2" (entries still go by field name).
    assert cols_element(data) == cols("10.4", "3.2", "4.4")
    # Without the table the empty name measures only the value.
    assert cols_element(vemra.write_sheet_arrow_to_bytes(table, auto_width=True)) == cols("3.2", "3.2", "3.2")
