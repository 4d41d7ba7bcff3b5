"""Write throughput of vemra against other xlsx writers on the same mixed table.

One table of 10 columns (integers, floats with nulls, booleans, repetitive and unique strings, dates,
timestamps) is written by vemra.write_sheet_arrow_to_bytes (best of --repeat) and, on --peer-rows rows
turned into Python rows, by XlsxWriter (constant_memory), openpyxl (write-only) and pyexcelerate when
installed. Peer times are scaled linearly to --rows for the ratio column. Every writer runs in its own
subprocess so that its peak RSS is its own.

    python bench/bench_write.py [--rows 1000000] [--peer-rows 100000] [--repeat 3]
                                [--peers xlsxwriter,openpyxl,pyexcelerate | --peers none]
"""
import argparse
import datetime as dt
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa

COLUMNS = 10
PEERS = ("xlsxwriter", "openpyxl", "pyexcelerate")
REGIONS = np.array(["north", "south", "east", "west", "centre", "Île-de-France", "Baden-Württemberg", "Lombardia",
                    "Kyūshū", "Ontario", "Texas", "Gauteng", "Queensland", "Bavaria", "Jalisco", "Hokkaidō",
                    "Cataluña", "Scotland", "Punjab", "Patagonia"], dtype=object)


def build_table(rows: int) -> pa.Table:
    rng = np.random.default_rng(42)
    ids = np.arange(rows, dtype=np.int64)
    score_nulls = rng.random(rows) < 0.05
    region = REGIONS[rng.integers(0, len(REGIONS), rows)]
    code = np.char.add("ORD-", ids.astype(str)).astype(object) + "-" + rng.integers(0, 1 << 30, rows).astype(str)
    days = rng.integers(7_300, 20_000, rows).astype(np.int32)  # 1989 .. 2024
    created = rng.integers(946_684_800_000_000, 1_700_000_000_000_000, rows)
    return pa.table({
        "id": pa.array(ids),
        "qty": pa.array(rng.integers(-1000, 1000, rows).astype(np.int32)),
        "price": pa.array(np.round(rng.random(rows) * 1000, 2)),
        "score": pa.array(rng.standard_normal(rows), mask=score_nulls),
        "active": pa.array(rng.random(rows) < 0.5),
        "region": pa.array(region, pa.string()),
        "code": pa.array(code, pa.string()),
        "day": pa.array(days, pa.int32()).cast(pa.date32()),
        "created": pa.array(created, pa.timestamp("us")),
        "updated": pa.array(created // 1000 + 3_600_000, pa.timestamp("ms", tz="UTC")),
    })


def python_rows(table: pa.Table) -> list[list]:
    """The table as Python rows for the peers; time zones are dropped (the written time is UTC)."""
    columns = []
    for col in table.columns:
        values = col.to_pylist()
        if pa.types.is_timestamp(col.type) and col.type.tz is not None:
            values = [None if v is None else v.replace(tzinfo=None) for v in values]
        columns.append(values)
    return [list(r) for r in zip(*columns)]


def run_vemra(table: pa.Table, repeat: int, _path: str) -> float:
    import vemra

    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        vemra.write_sheet_arrow_to_bytes(table)
        best = min(best, time.perf_counter() - start)
    return best


def run_xlsxwriter(header: list, rows: list, path: str) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet()
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    time_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    ws.write_row(0, 0, header)
    for r, row in enumerate(rows, start=1):
        for c, v in enumerate(row):
            if v is None:
                continue
            if isinstance(v, dt.datetime):
                ws.write_datetime(r, c, v, time_fmt)
            elif isinstance(v, dt.date):
                ws.write_datetime(r, c, v, date_fmt)
            else:
                ws.write(r, c, v)
    wb.close()


def run_openpyxl(header: list, rows: list, path: str) -> None:
    import openpyxl

    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    ws.append(header)
    for row in rows:
        ws.append(row)
    wb.save(path)


def run_pyexcelerate(header: list, rows: list, path: str) -> None:
    from pyexcelerate import Workbook

    wb = Workbook()
    wb.new_sheet("Sheet1", data=[header, *rows])
    wb.save(path)


def worker(name: str, rows: int, repeat: int) -> None:
    """Runs one writer in this process and prints its time and memory as JSON."""
    table = build_table(rows)
    data = table if name == "vemra" else (table.column_names, python_rows(table))
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.xlsx")
        if name == "vemra":
            seconds = run_vemra(data, repeat, path)
        else:
            start = time.perf_counter()
            globals()[f"run_{name}"](*data, path)
            seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "peak_kb": peak, "baseline_kb": baseline}))


def measure(name: str, rows: int, repeat: int) -> dict | None:
    proc = subprocess.run([sys.executable, __file__, "--worker", name, "--rows", str(rows), "--repeat", str(repeat)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"{name}: failed\n{proc.stderr.strip()}", file=sys.stderr)
        return None
    return json.loads(proc.stdout.strip().splitlines()[-1])


def available(name: str) -> bool:
    try:
        __import__(name)
        return True
    except ImportError:
        return False


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=1_000_000, help="rows written by vemra")
    ap.add_argument("--peer-rows", type=int, default=100_000, help="rows written by each peer (scaled to --rows)")
    ap.add_argument("--repeat", type=int, default=3, help="vemra runs; the best one counts")
    ap.add_argument("--peers", default=",".join(PEERS), help="comma-separated peers to run, or 'none'")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args.worker, args.rows, args.repeat)
        return

    peers = [] if args.peers == "none" else [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in PEERS:
            ap.error(f"unknown peer {p!r}; choose from {', '.join(PEERS)}")
    print(f"{args.rows:,} rows x {COLUMNS} columns for vemra (best of {args.repeat}); "
          f"peers write {args.peer_rows:,} rows once, times scaled x{args.rows / args.peer_rows:g}")
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} CPUs, pool affinity {len(os.sched_getaffinity(0))}")

    results = []
    base = measure("vemra", args.rows, args.repeat)
    if base is None:
        sys.exit(1)
    results.append(("vemra", args.rows, base))
    for p in peers:
        if not available(p):
            print(f"{p}: not installed, skipped")
            continue
        r = measure(p, args.peer_rows, 1)
        if r is not None:
            results.append((p, args.peer_rows, r))

    print()
    print(f"{'writer':<14}{'rows':>11}{'time s':>10}{'scaled s':>11}{'Mcells/s':>10}{'vs vemra':>10}"
          f"{'peak RSS MB':>13}{'+ writing':>11}")
    for name, rows, r in results:
        scaled = r["seconds"] * args.rows / rows
        cells = rows * COLUMNS / r["seconds"]
        print(f"{name:<14}{rows:>11,}{r['seconds']:>10.3f}{scaled:>11.3f}{cells / 1e6:>10.2f}"
              f"{scaled / base['seconds']:>9.1f}x{r['peak_kb'] / 1024:>13.0f}"
              f"{(r['peak_kb'] - r['baseline_kb']) / 1024:>11.0f}")
    print(f"\nvemra: {args.rows * COLUMNS / base['seconds']:,.0f} cells per second")


if __name__ == "__main__":
    main()
