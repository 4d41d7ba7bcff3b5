"""Several sheets in one workbook: write_sheets_arrow_to_bytes with 1 and 2 worker threads.

    python bench/bench_sheets.py [--sheets 8] [--rows 250000] [--repeat 3]

Prints the best time of each thread count and the speed-up. With VEMRA_PROFILE set the module also
prints its stage timings to standard error.
"""
import argparse
import datetime as dt
import time

import pyarrow as pa

import vemra


def sheet_table(rows: int, seed: int) -> pa.Table:
    base = dt.datetime(2024, 1, 1)
    return pa.table(
        {
            "id": pa.array(range(seed, seed + rows), pa.int64()),
            "amount": pa.array([(i * 7919 % 100000) / 100 for i in range(rows)], pa.float64()),
            "flag": pa.array([i % 3 == 0 for i in range(rows)]),
            "region": pa.array([("north", "south", "east", "west")[i % 4] for i in range(rows)]),
            "code": pa.array([f"C{seed}-{i}" for i in range(rows)]),
            "day": pa.array([19000 + i % 3650 for i in range(rows)], pa.date32()),
            "at": pa.array([base + dt.timedelta(seconds=i) for i in range(rows)], pa.timestamp("us")),
        }
    )


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sheets", type=int, default=8)
    ap.add_argument("--rows", type=int, default=250_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print(f"vemra module: {vemra.__file__}")

    tables = [sheet_table(args.rows, k * args.rows) for k in range(args.sheets)]
    sheets = [{"data": t, "name": f"Sheet {k + 1}"} for k, t in enumerate(tables)]
    cells = args.sheets * args.rows * tables[0].num_columns

    best = {}
    sizes = set()
    for threads in (1, 2):
        times = []
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            data = vemra.write_sheets_arrow_to_bytes(sheets, threads)
            times.append(time.perf_counter() - t0)
            sizes.add(len(data))
        best[threads] = min(times)
        print(f"num_threads={threads}: {best[threads]:.3f} s  {cells / best[threads] / 1e6:.1f} M cells/s")
    print(f"{args.sheets} sheets x {args.rows} rows x {tables[0].num_columns} columns; "
          f"speed-up with 2 threads: {best[1] / best[2]:.2f}x; archive sizes {sorted(sizes)}")


if __name__ == "__main__":
    main()
