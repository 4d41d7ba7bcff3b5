"""Cost of per-cell styles: one sheet of 100 000 rows x 5 columns written to bytes, plain and with
50 000 cell_styles entries (alternating fills and fonts, plus a few hundred distinct styles).

    python bench/bench_cell_styles.py [--rows N] [--styles N] [--repeat N]
"""
import argparse
import time

import pyarrow as pa

import vemra


def table(rows):
    return pa.table({
        "id": pa.array(range(rows), pa.int64()),
        "price": pa.array([i * 0.25 for i in range(rows)], pa.float64()),
        "name": pa.array(["item %d" % (i % 1000) for i in range(rows)], pa.string()),
        "qty": pa.array([i % 97 for i in range(rows)], pa.int32()),
        "ok": pa.array([i % 3 == 0 for i in range(rows)], pa.bool_()),
    })


SHARED = [
    {"fill": {"pattern": "solid", "fg_color": "DDEBF7"}},
    {"font": {"bold": True, "color": "1F4E79"}},
    {"fill": {"pattern": "solid", "fg_color": "FCE4D6"}, "border": {"bottom": {"style": "thin", "color": "999999"}}},
    {"font": {"italic": True}, "number_format": "#,##0.00", "alignment": {"horizontal": "right"}},
]


def cell_styles(count, rows, columns=5):
    entries = []
    for i in range(count):
        row = 2 + (i // columns) % rows
        col = i % columns
        if i % 200 == 0:
            # A distinct style now and then: the registry grows as well as deduplicates.
            style = {"font": {"color": "%06X" % (i * 2654435761 % 0xFFFFFF), "size": 9 + i % 7}}
        else:
            style = SHARED[i % len(SHARED)]
        entries.append(dict(style, row=row, col=col))
    return entries


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--styles", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    data = table(args.rows)
    styles = cell_styles(args.styles, args.rows)
    size_plain = len(vemra.write_sheet_arrow_to_bytes(data))
    size_styled = len(vemra.write_sheet_arrow_to_bytes(data, cell_styles=styles))
    plain = best_of(args.repeat, lambda: vemra.write_sheet_arrow_to_bytes(data))
    styled = best_of(args.repeat, lambda: vemra.write_sheet_arrow_to_bytes(data, cell_styles=styles))

    print("sheet: %d rows x 5 columns, best of %d" % (args.rows, args.repeat))
    print("without cell_styles:          %8.1f ms  (%d bytes)" % (plain * 1e3, size_plain))
    print("with %6d cell_styles:      %8.1f ms  (%d bytes)" % (len(styles), styled * 1e3, size_styled))
    print("ratio styled / plain:         %8.2f" % (styled / plain))


if __name__ == "__main__":
    main()
