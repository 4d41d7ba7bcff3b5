"""Writes example.xlsx from a small built-in table."""
import datetime as dt
import sys

import pyarrow as pa

import vemra


def example_table() -> pa.Table:
    return pa.table(
        {
            "region": ["North", "South", "East", "West", "North", "South"],
            "product": ["Widget", "Gadget", "Widget", "Gizmo", "Gizmo", "Widget"],
            "units": pa.array([120, 85, 64, 230, 17, 98], pa.int64()),
            "price": [2.5, 12.0, 2.5, 7.25, 7.25, 2.5],
            "shipped": [True, True, False, True, False, True],
            "order_date": pa.array([dt.date(2026, 1, d) for d in (5, 6, 9, 12, 15, 20)], pa.date32()),
        }
    )


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else "example.xlsx"
    vemra.write_sheet_arrow(
        example_table(),
        out,
        sheet_name="Orders",
        auto_filter=True,
        freeze_rows=1,
        column_formats={"price": "currency", "order_date": "date"},
    )
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
