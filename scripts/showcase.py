"""The showcase workbook: a small sales report using many of vemra's options.

    python scripts/showcase.py docs/showcase.xlsx            # the workbook
    python scripts/showcase.py docs/showcase.xlsx --png      # and docs/showcase.png

The PNG in the repository is regenerated with the second command: LibreOffice prints the workbook
to PDF and pdftoppm (poppler-utils) renders its first page.
"""

from __future__ import annotations

import argparse
import datetime
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pyarrow as pa

import vemra

REGIONS = ["North", "South", "East", "West", "Central", "Coast", "Mountain", "Lakes"]


def data() -> pa.Table:
    q1 = [48200.0, 39150.5, 52875.25, 31020.0, 44610.75, 36990.0, 28430.5, 41785.0]
    q2 = [51340.0, 37220.0, 58110.5, 33875.25, 46200.0, 40115.5, 30020.0, 39950.75]
    return pa.table({
        "Region": REGIONS,
        "Q1": q1,
        "Q2": q2,
        "Growth": [(b - a) / a for a, b in zip(q1, q2)],
        "Updated": [datetime.date(2026, 6, 30)] * len(REGIONS),
    })


def write(path: str) -> None:
    table = data()
    last = table.num_rows + 1  # the header is row 1
    vemra.write_sheet_arrow(
        table, path, sheet_name="Sales",
        styled_headers=True,
        auto_filter=True,
        freeze_rows=1,
        column_widths={"Region": 14, "Q1": 13, "Q2": 13, "Growth": 10, "Updated": 12},
        column_formats={"Q1": "currency", "Q2": "currency", "Growth": "percentage_decimal", "Updated": "date"},
        conditional_formats=[
            {"start_row": 2, "start_col": 2, "end_row": last, "end_col": 2, "rule_type": "data_bar",
             "color": "FF5B9BD5"},
            {"start_row": 2, "start_col": 3, "end_row": last, "end_col": 3, "rule_type": "color_scale",
             "min_color": "FFF8696B", "mid_color": "FFFFEB84", "max_color": "FF63BE7B"},
            {"start_row": 2, "start_col": 1, "end_row": last, "end_col": 1, "rule_type": "top10", "rank": 2,
             "style": {"font": {"bold": True, "color": "FF1F4E79"}, "fill": {"pattern": "solid",
                                                                            "fg_color": "FFDDEBF7"}}},
        ],
        charts=[{"chart_type": "column", "data_range": (1, 0, last - 1, 2), "category_col": 0,
                 "series_names": ["Q1", "Q2"], "title": "Sales by region, first half 2026",
                 "from_col": 0, "from_row": last + 1, "to_col": 5, "to_row": last + 18,
                 "legend_position": "bottom", "y_axis_title": "Sales"}],
        tab_color="FF1F4E79",
    )


def render_png(xlsx: Path, png: Path) -> None:
    """LibreOffice prints the sheet to PDF; pdftoppm (poppler-utils) turns the first page into the PNG."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    pdftoppm = shutil.which("pdftoppm")
    if soffice is None or pdftoppm is None:
        sys.exit("LibreOffice (soffice) and pdftoppm (poppler-utils) are needed to render the PNG")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([soffice, "--headless", "--norestore", f"-env:UserInstallation=file://{tmp}/profile",
                        "--convert-to", "pdf", "--outdir", tmp, str(xlsx)], check=True, capture_output=True,
                       timeout=180)
        pdf = Path(tmp) / (xlsx.stem + ".pdf")
        # The printed area of the first page, without the empty rest of the sheet.
        subprocess.run([pdftoppm, "-png", "-r", "96", "-f", "1", "-l", "1", "-x", "56", "-y", "80", "-W", "620",
                        "-H", "580", "-singlefile", str(pdf),
                        str(Path(tmp) / "page")], check=True, capture_output=True, timeout=120)
        shutil.copyfile(Path(tmp) / "page.png", png)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="showcase.xlsx")
    parser.add_argument("--png", action="store_true", help="also render <output>.png with LibreOffice")
    args = parser.parse_args()
    write(args.output)
    if args.png:
        render_png(Path(args.output), Path(args.output).with_suffix(".png"))


if __name__ == "__main__":
    main()
