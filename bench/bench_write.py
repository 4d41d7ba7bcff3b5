"""Write throughput of vemra against other xlsx writers on the same mixed table.

One table of 10 columns (integers, floats with nulls, booleans, repetitive and unique strings, dates,
timestamps) is written by vemra.write_sheet_arrow_to_bytes (best of --repeat) and, on --peer-rows rows
turned into Python rows, by XlsxWriter (constant_memory), openpyxl (write-only) and pyexcelerate when
installed, and by libxlsxwriter (constant_memory; bench/lxw_bench.c, compiled with cc on the fly) when its
header and library are present. Peer times are scaled linearly to --rows for the ratio column. Every writer
runs in its own subprocess so that its peak RSS is its own.

    python bench/bench_write.py [--rows 1000000] [--peer-rows 100000] [--repeat 3]
                                [--peers xlsxwriter,openpyxl,pyexcelerate,libxlsxwriter | --peers none]
"""
import argparse
import datetime as dt
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa

COLUMNS = 10
PEERS = ("xlsxwriter", "openpyxl", "pyexcelerate", "libxlsxwriter")
LXW_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lxw_bench.c")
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


def dump_columns(table: pa.Table, path: str) -> None:
    """Writes the table in the column format lxw_bench.c reads (see there); time zones are dropped."""
    with open(path, "wb") as f:
        f.write(b"LXWB" + struct.pack("<II", table.num_rows, table.num_columns))
        for name, col in zip(table.column_names, table.columns):
            col = col.combine_chunks()
            t = col.type
            if pa.types.is_boolean(t):
                kind, payload = b"b", col.fill_null(False).cast(pa.uint8()).to_numpy()
            elif pa.types.is_date32(t):
                kind, payload = b"d", col.cast(pa.int32()).fill_null(0).to_numpy().astype("<i8")
            elif pa.types.is_timestamp(t):
                us = col.cast(pa.timestamp("us", tz=t.tz)).view(pa.int64())
                kind, payload = b"t", us.fill_null(0).to_numpy().astype("<i8")
            elif pa.types.is_string(t):
                data = "\0".join(col.fill_null("").to_pylist()).encode() + b"\0"
                kind, payload = b"s", struct.pack("<Q", len(data)) + data
            elif pa.types.is_integer(t) or pa.types.is_floating(t):
                kind, payload = b"n", col.cast(pa.float64()).fill_null(0.0).to_numpy().astype("<f8")
            else:
                raise TypeError(f"lxw_bench: no column kind for {t}")
            encoded = name.encode()
            f.write(kind + struct.pack("<I", len(encoded)) + encoded)
            f.write(col.is_valid().to_numpy(zero_copy_only=False).astype(np.uint8).tobytes())
            f.write(payload if isinstance(payload, bytes) else payload.tobytes())


def run_libxlsxwriter(table: pa.Table, binary: str, tmp: str) -> dict:
    """Runs the compiled lxw_bench on the dumped table; its own clock covers only the writing."""
    data = os.path.join(tmp, "columns.bin")
    dump_columns(table, data)
    proc = subprocess.run([binary, data, os.path.join(tmp, "out.xlsx")], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr.strip() or f"lxw_bench exited with {proc.returncode}")
    # lxw_bench measures its own peak RSS: getrusage(RUSAGE_CHILDREN) would report this worker's peak,
    # which an exec'd child inherits.
    return json.loads(proc.stdout.strip().splitlines()[-1])


def compile_lxw(out_dir: str) -> tuple[str | None, str]:
    """Builds lxw_bench.c into out_dir; returns the binary, or None and why not."""
    cc = shutil.which("cc")
    if cc is None:
        return None, "no C compiler (cc) on PATH"
    binary = os.path.join(out_dir, "lxw_bench")
    proc = subprocess.run([cc, "-O2", LXW_SOURCE, "-lxlsxwriter", "-o", binary], capture_output=True, text=True)
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines()
        return None, f"cc failed ({lines[0] if lines else proc.returncode}); apt-get install libxlsxwriter-dev"
    return binary, ""


def worker(name: str, rows: int, repeat: int, lxw_bin: str | None = None) -> None:
    """Runs one writer in this process and prints its time and memory as JSON."""
    table = build_table(rows)
    if name == "libxlsxwriter":
        with tempfile.TemporaryDirectory() as tmp:
            print(json.dumps(run_libxlsxwriter(table, lxw_bin, tmp)))
        return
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


def measure(name: str, rows: int, repeat: int, extra: tuple[str, ...] = ()) -> dict | None:
    proc = subprocess.run([sys.executable, __file__, "--worker", name, "--rows", str(rows), "--repeat", str(repeat),
                           *extra], capture_output=True, text=True)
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
    ap.add_argument("--lxw-bin", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args.worker, args.rows, args.repeat, args.lxw_bin)
        return

    peers = [] if args.peers == "none" else [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in PEERS:
            ap.error(f"unknown peer {p!r}; choose from {', '.join(PEERS)}")
    print(f"{args.rows:,} rows x {COLUMNS} columns for vemra (best of {args.repeat}); "
          f"peers write {args.peer_rows:,} rows once, times scaled x{args.rows / args.peer_rows:g}")
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} CPUs, pool affinity {len(os.sched_getaffinity(0))}")
    import vemra

    print(f"vemra module: {vemra.__file__}")

    results = []
    base = measure("vemra", args.rows, args.repeat)
    if base is None:
        sys.exit(1)
    results.append(("vemra", args.rows, base))
    with tempfile.TemporaryDirectory() as build_dir:
        for p in peers:
            extra: tuple[str, ...] = ()
            if p == "libxlsxwriter":
                binary, why = compile_lxw(build_dir)
                if binary is None:
                    print(f"{p}: {why}, skipped")
                    continue
                extra = ("--lxw-bin", binary)
            elif not available(p):
                print(f"{p}: not installed, skipped")
                continue
            r = measure(p, args.peer_rows, 1, extra)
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
