"""Options for real reports: title rows in sheet dicts, pictures at their own size, Python dates in the dict API."""
import datetime
import decimal
import io
import warnings

import openpyxl
import pyarrow as pa
import pytest
from PIL import Image

import vemra

TABLE = pa.table({"region": ["North", "South"], "sales": [10.5, 20.0]})


# ---------------------------------------------------------------------------------------------
# header_content in sheet dicts


@pytest.mark.parametrize("form", ["file", "bytes"])
def test_header_content_in_sheet_dicts(form, tmp_path):
    sheets = [{"data": TABLE, "name": "Report", "data_start_row": 3,
               "header_content": [(1, 0, "Quarterly sales"), (2, 1, "in EUR")]},
              {"data": TABLE, "name": "Plain"}]
    if form == "file":
        vemra.write_sheets_arrow(sheets, str(tmp_path / "r.xlsx"), 2)
        book = openpyxl.load_workbook(tmp_path / "r.xlsx")
    else:
        book = openpyxl.load_workbook(io.BytesIO(vemra.write_sheets_arrow_to_bytes(sheets)))
    rows = list(book["Report"].iter_rows(values_only=True))
    assert rows == [("Quarterly sales", None), (None, "in EUR"), ("region", "sales"), ("North", 10.5), ("South", 20.0)]
    assert list(book["Plain"].iter_rows(values_only=True))[0] == ("region", "sales")


def test_header_content_that_cannot_be_shown_warns():
    sheets = [{"data": TABLE, "data_start_row": 2,
               "header_content": [(1, 0, "Title"), (2, 0, "on the header row"), (1, 5, "right of the data"), "x"]}]
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        data = vemra.write_sheets_arrow_to_bytes(sheets)
    messages = [str(w.message) for w in seen]
    prefix = "write_sheets_arrow_to_bytes(): sheet 0: header_content"
    assert messages == [
        f"{prefix}[3] skipped: expected a tuple (row, col, text) of two non-negative ints and a str, got str",
        f"{prefix}[1] skipped: row 2 is not above the header row 2 (rows are numbered from 1; data_start_row moves the "
        "header down)",
        f"{prefix}[2] skipped: column 5 is right of the sheet's 2 columns",
    ]
    assert openpyxl.load_workbook(io.BytesIO(data)).active["A1"].value == "Title"


# ---------------------------------------------------------------------------------------------
# Pictures at their own size


def picture(fmt: str, size=(120, 45)) -> bytes:
    out = io.BytesIO()
    Image.new("RGB", size, (200, 30, 30)).save(out, format=fmt)
    return out.getvalue()


def images_of(data: bytes):
    return openpyxl.load_workbook(io.BytesIO(data)).active._images


EMU = 9525


@pytest.mark.parametrize("fmt, ext", [("PNG", "png"), ("JPEG", "jpeg"), ("GIF", "gif"), ("BMP", "bmp")])
@pytest.mark.parametrize("scale", [None, 0.5, 2])
def test_picture_keeps_its_proportions(fmt, ext, scale, tmp_path):
    path = tmp_path / f"logo.{ext}"
    path.write_bytes(picture(fmt))
    entry = {"path": str(path), "from_col": 3, "from_row": 1}
    if scale is not None:
        entry["scale"] = scale
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        data = vemra.write_sheet_arrow_to_bytes(TABLE, images=[entry])
    (img,) = images_of(data)
    anchor = img.anchor
    assert type(anchor).__name__ == "OneCellAnchor"
    assert (anchor._from.col, anchor._from.row) == (3, 1)
    factor = scale or 1
    assert (anchor.ext.width, anchor.ext.height) == (int(120 * factor * EMU + 0.5), int(45 * factor * EMU + 0.5))


def test_end_cells_keep_stretching_and_ignore_scale():
    entry = {"data": picture("PNG"), "extension": "png", "from_col": 1, "from_row": 1, "to_col": 4, "to_row": 9,
             "scale": 3}
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        data = vemra.write_sheet_arrow_to_bytes(TABLE, images=[entry])
    assert [str(w.message) for w in seen] == [
        "write_sheet_arrow_to_bytes(): images[0]: 'scale' ignored: the picture is fitted to 'to_col' and 'to_row'"]
    anchor = images_of(data)[0].anchor
    assert type(anchor).__name__ == "TwoCellAnchor"
    assert (anchor._from.col, anchor._from.row, anchor.to.col, anchor.to.row) == (1, 1, 4, 9)


@pytest.mark.parametrize("entry, reason", [
    ({"data": picture("PNG"), "extension": "png", "to_col": 4}, "missing key 'to_row'"),
    ({"data": picture("PNG"), "extension": "png", "scale": 0}, "'scale' must be a number above 0 (at most 1000), not 0.000000"),
    ({"data": picture("PNG"), "extension": "png", "scale": "big"},
     "'scale' must be a number above 0 (at most 1000), not str"),
])
def test_picture_without_a_size_is_skipped(entry, reason):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        data = vemra.write_sheet_arrow_to_bytes(TABLE, images=[{"from_col": 0, "from_row": 0, **entry}])
    assert [str(w.message) for w in seen] == [f"write_sheet_arrow_to_bytes(): images[0] skipped: {reason}"]
    assert images_of(data) == []


# ---------------------------------------------------------------------------------------------
# Python dates, times and decimals in the dict API


def test_dict_api_writes_dates_times_and_decimals(tmp_path):
    values = [datetime.date(2024, 2, 29), datetime.datetime(2024, 3, 1, 13, 45, 30), datetime.time(18, 30, 15),
              decimal.Decimal("12.75"), datetime.date(1899, 6, 1)]
    vemra.write_sheet({"v": values}, str(tmp_path / "a.xlsx"))
    vemra.write_sheets([{"name": "S", "columns": {"v": values}}, {"name": "T", "columns": {"n": [1]}}],
                       str(tmp_path / "b.xlsx"), 2)
    for name in ("a.xlsx", "b.xlsx"):
        ws = openpyxl.load_workbook(tmp_path / name).worksheets[0]
        cells = [ws.cell(row=r, column=1) for r in range(2, 7)]
        assert [c.value for c in cells] == [datetime.datetime(2024, 2, 29), datetime.datetime(2024, 3, 1, 13, 45, 30),
                                            datetime.time(18, 30, 15), 12.75, "1899-06-01"]
        assert [c.number_format for c in cells[:3]] == ["mm-dd-yy", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss"]
        assert cells[3].data_type == "n"


def test_dict_api_without_times_keeps_the_default_style_table(tmp_path):
    import zipfile
    vemra.write_sheet({"v": [1]}, str(tmp_path / "plain.xlsx"))
    vemra.write_sheet({"v": [datetime.date(2024, 1, 1)]}, str(tmp_path / "dated.xlsx"))
    vemra.write_sheet({"v": [datetime.time(1, 0)]}, str(tmp_path / "timed.xlsx"))
    styles = {n: zipfile.ZipFile(tmp_path / f"{n}.xlsx").read("xl/styles.xml") for n in ("plain", "dated", "timed")}
    assert styles["plain"] == styles["dated"]
    assert styles["timed"] != styles["plain"]
