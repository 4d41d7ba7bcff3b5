"""vemra against every peer on four workloads, with the compression floor and the machine's load.

    python bench/run_all.py [--quick] [--workloads mixed,strings,floats,sheets] [--skip openpyxl,...]
                            [--peer-rows N | --full-peers] [--repeat 10] [--out-dir DIR]

Workloads (rows per sheet; --quick divides them by 10):
  mixed    1M x 10: 4 integer columns, 3 float columns with 5 % nulls, 3 short repetitive string columns
  strings  1M x 5 unique strings
  floats   1M x 10 random floats (full 17-digit values)
  sheets   8 sheets x 200k x 10 mixed (as above), written with 2 threads

Writers, each in its own process, writing a file in a temporary directory:
  vemra          write_sheet_arrow / write_sheets_arrow(num_threads=2), called --repeat times in one
                 process: the table shows the median call, the steady-state table first, median, last
  vemra-1cpu     the same restricted to one CPU (sched_setaffinity; num_threads=1 for sheets), 3 calls
  vemra-polars   vemra given the same tables as polars DataFrames (their strings are Arrow views), 3 calls
  libxlsxwriter  bench/lxw_bench.c (constant_memory), compiled on the fly (apt-get install libxlsxwriter-dev)
  xlsxwriter, pyexcelerate, openpyxl (write-only)
                 given Python rows built before the clock starts. They take about a minute per million
                 rows, so by default they write --peer-rows rows per sheet and their times are scaled
                 linearly to the full size (marked "scaled" in the output); --full-peers runs them full size.

For each run: wall time, CPU time (user + system of the writing) / wall, peak RSS of the writer's
process (getrusage of the child: it includes the input data) and the part added by writing, file size,
and the machine's load during the writing from /proc/stat: busy CPUs in total and the part not used by
the writer itself ("others").

The floor: the worksheet XML that vemra wrote (read back from its file) compressed by ISA-L igzip
level 1 in 4 MiB pieces with CRC-32, on all CPUs and on one (bench/isal_floor.cpp, compiled on the fly
against libisal; best of 3, input and output buffers in memory before the clock starts).

Prints the tables and writes results.json, results.md and results.png (matplotlib, if installed) to
--out-dir (default bench/results). Time a fresh build by putting its folder first on the path:
PYTHONPATH=build/<wheel tag> python bench/run_all.py; the module's path is printed.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOADS = {
    # name: (sheets, rows per sheet, description)
    "mixed": (1, 1_000_000, "mixed 1M x 10 (4 int, 3 float with nulls, 3 short repetitive strings)"),
    "strings": (1, 1_000_000, "unique strings 1M x 5"),
    "floats": (1, 1_000_000, "random floats 1M x 10"),
    "sheets": (8, 200_000, "8 sheets x 200k x 10 mixed, 2 threads"),
}
WRITERS = ("vemra", "vemra-1cpu", "vemra-polars", "libxlsxwriter", "xlsxwriter", "pyexcelerate", "openpyxl")
PYTHON_PEERS = ("xlsxwriter", "pyexcelerate", "openpyxl")
WORDS = ["north", "south", "east", "west", "centre", "Île-de-France", "Lombardia", "Kyūshū", "Ontario", "Texas"]


# ---------------------------------------------------------------------------------------------- data
def make_table(workload: str, rows: int, seed: int):
    import numpy as np
    import pyarrow as pa

    rng = np.random.default_rng(seed)
    if workload in ("mixed", "sheets"):
        nulls = [rng.random(rows) < 0.05 for _ in range(3)]
        status = np.array(["open", "closed", "pending", "void"], dtype=object)
        codes = np.array([f"K{k:02d}" for k in range(50)], dtype=object)
        return pa.table({
            "id": pa.array(np.arange(seed * rows, seed * rows + rows, dtype=np.int64)),
            "qty": pa.array(rng.integers(-1000, 1000, rows).astype(np.int32)),
            "account": pa.array(rng.integers(0, 10**12, rows)),
            "year": pa.array(rng.integers(1990, 2030, rows).astype(np.int16)),
            "price": pa.array(np.round(rng.random(rows) * 1000, 2), mask=nulls[0]),
            "score": pa.array(rng.standard_normal(rows), mask=nulls[1]),
            "ratio": pa.array(rng.random(rows), mask=nulls[2]),
            "region": pa.array(np.array(WORDS, dtype=object)[rng.integers(0, len(WORDS), rows)], pa.string()),
            "status": pa.array(status[rng.integers(0, len(status), rows)], pa.string()),
            "code": pa.array(codes[rng.integers(0, len(codes), rows)], pa.string()),
        })
    if workload == "strings":
        ids = np.arange(rows).astype(str).astype(object)
        cols = {}
        for c in range(5):
            salt = rng.integers(0, 1 << 40, rows).astype(str).astype(object)
            cols[f"s{c}"] = pa.array(f"v{c}-" + ids + "-" + salt, pa.string())
        return pa.table(cols)
    if workload == "floats":
        return pa.table({f"f{c}": pa.array(rng.standard_normal(rows) * 10.0 ** (c - 3)) for c in range(10)})
    raise ValueError(workload)


def make_tables(workload: str, rows: int) -> list:
    sheets = WORKLOADS[workload][0]
    return [make_table(workload, rows, seed) for seed in range(sheets)]


def python_rows(table) -> list:
    columns = [col.to_pylist() for col in table.columns]
    return [list(r) for r in zip(*columns)]


# ---------------------------------------------------------------------------------------------- load
def cpu_jiffies() -> tuple[int, int]:
    """(busy, total) jiffies of all CPUs from /proc/stat; iowait counts as idle."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    total = sum(fields[:8])  # guest time is already counted in user
    return total - idle, total


def self_cpu() -> float:
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


class Clock:
    """Wall time, this process's CPU time and the machine's busy jiffies around a piece of work."""

    def __enter__(self):
        self.jiffies = cpu_jiffies()
        self.cpu = self_cpu()
        self.start = time.perf_counter()
        return self

    def __exit__(self, *exc):
        self.wall = time.perf_counter() - self.start
        self.cpu = self_cpu() - self.cpu
        busy, total = cpu_jiffies()
        self.busy = (busy - self.jiffies[0]) / os.sysconf("SC_CLK_TCK")
        self.total = (total - self.jiffies[1]) / os.sysconf("SC_CLK_TCK")

    def record(self) -> dict:
        return {"wall": self.wall, "cpu": self.cpu, "busy": self.busy, "total": self.total}


# -------------------------------------------------------------------------------------------- writers
def write_vemra(tables: list, path: str, threads: int) -> None:
    import vemra

    if len(tables) == 1:
        vemra.write_sheet_arrow(tables[0], path)
    else:
        vemra.write_sheets_arrow([{"data": t, "name": f"Sheet{k + 1}"} for k, t in enumerate(tables)], path,
                                 num_threads=threads)


def write_xlsxwriter(sheets: list, path: str) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    for header, rows in sheets:
        ws = wb.add_worksheet()
        ws.write_row(0, 0, header)
        for r, row in enumerate(rows, start=1):
            for c, v in enumerate(row):
                if v is not None:
                    ws.write(r, c, v)
    wb.close()


def write_openpyxl(sheets: list, path: str) -> None:
    import openpyxl

    wb = openpyxl.Workbook(write_only=True)
    for header, rows in sheets:
        ws = wb.create_sheet()
        ws.append(header)
        for row in rows:
            ws.append(row)
    wb.save(path)


def write_pyexcelerate(sheets: list, path: str) -> None:
    from pyexcelerate import Workbook

    wb = Workbook()
    for k, (header, rows) in enumerate(sheets):
        wb.new_sheet(f"Sheet{k + 1}", data=[header, *rows])
    wb.save(path)


def worker(args) -> None:
    """Runs one writer on one workload in this process; prints a JSON record."""
    if args.worker == "vemra-1cpu" and WORKLOADS[args.workload][0] == 1:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    tables = make_tables(args.workload, args.rows)
    if args.worker == "vemra-polars":
        import polars as pl

        tables = [pl.from_arrow(t) for t in tables]
    out = {"rows": args.rows}
    with tempfile.TemporaryDirectory(dir=args.tmp) as tmp:
        path = os.path.join(tmp, "out.xlsx")
        if args.worker.startswith("vemra"):
            import vemra

            out["module"] = vemra.__file__
            threads = 1 if args.worker == "vemra-1cpu" else 2
            out["baseline_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            calls = []
            for _ in range(args.repeat):
                with Clock() as clock:
                    write_vemra(tables, path, threads)
                calls.append(clock.record())
            out["calls"] = calls
            # The peak of the writing, before the worksheets are extracted for the floor.
            out["peak_kb_self"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            if args.keep_xml:
                with zipfile.ZipFile(path) as z:
                    names = sorted(n for n in z.namelist() if n.startswith("xl/worksheets/sheet"))
                    for k, n in enumerate(names):
                        with z.open(n) as src, open(os.path.join(args.keep_xml, f"sheet{k}.xml"), "wb") as f:
                            shutil.copyfileobj(src, f, 16 << 20)
        elif args.worker == "libxlsxwriter":
            sys.path.insert(0, HERE)
            from bench_write import dump_columns

            data = []
            for k, t in enumerate(tables):
                data.append(os.path.join(tmp, f"columns{k}.bin"))
                dump_columns(t, data[-1])
            out["baseline_kb"] = 0
            with Clock() as clock:
                proc = subprocess.Popen([args.lxw_bin, data[0], path, *data[1:]], stdout=subprocess.PIPE, text=True)
                stdout = proc.stdout.read()
                _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                raise RuntimeError(f"lxw_bench exited with {proc.returncode}")
            r = json.loads(stdout.strip().splitlines()[-1])
            rec = clock.record()
            # The writer's CPU is the child's (this process only waited); its own clock covers only the
            # writing, not reading the column files.
            child_cpu = usage.ru_utime + usage.ru_stime
            rec.update(wall=r["seconds"], cpu=r["cpu_seconds"], busy_other=max(0.0, rec["busy"] - child_cpu))
            out["calls"] = [rec]
            out["peak_kb_self"] = r["peak_kb"]
            out["baseline_kb"] = r["baseline_kb"]
        else:
            sheets = [(t.column_names, python_rows(t)) for t in tables]
            del tables
            out["baseline_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            with Clock() as clock:
                globals()[f"write_{args.worker}"](sheets, path)
            out["calls"] = [clock.record()]
        out["file_size"] = os.path.getsize(path)
    print(json.dumps(out))


# --------------------------------------------------------------------------------------------- driver
def run_worker(writer: str, workload: str, rows: int, repeat: int, opts, extra=()) -> dict | None:
    cmd = [sys.executable, os.path.abspath(__file__), "--worker", writer, "--workload", workload, "--rows", str(rows),
           "--repeat", str(repeat), "--tmp", opts.tmp, *extra]
    # The child is reaped here with wait4, which also gives its resource usage (peak RSS).
    with tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err, text=True)
        stdout = proc.stdout.read()
        proc.stdout.close()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        stderr = err.read()
    if proc.returncode != 0:
        print(f"  {writer} on {workload}: failed\n{stderr.strip()}", file=sys.stderr)
        return None
    r = json.loads(stdout.strip().splitlines()[-1])
    r["peak_kb"] = r.pop("peak_kb_self", None) or usage.ru_maxrss
    return r


def compile_tool(cmd: list, what: str) -> bool:
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines()
        print(f"{what}: compile failed ({lines[0] if lines else proc.returncode}), skipped")
        return False
    return True


def summarize(r: dict, full_rows: int) -> dict:
    """The record of one run: the median call, scaled to full_rows when the writer wrote fewer."""
    calls = r["calls"]
    walls = [c["wall"] for c in calls]
    mid = sorted(range(len(calls)), key=lambda i: walls[i])[len(calls) // 2]
    c = calls[mid]
    scale = full_rows / r["rows"]
    cpus = os.cpu_count() or 1
    other = c.get("busy_other", max(0.0, c["busy"] - c["cpu"]))
    return {
        "wall": c["wall"] * scale, "cpu_per_wall": c["cpu"] / c["wall"], "scale": scale,
        "load_busy": c["busy"] / c["total"] * cpus if c["total"] else 0.0,
        "load_other": other / c["total"] * cpus if c["total"] else 0.0,
        "peak_mb": (r["peak_kb"] or 0) / 1024, "added_mb": ((r["peak_kb"] or 0) - r["baseline_kb"]) / 1024,
        "size_mb": r["file_size"] / 1e6 * scale, "walls": walls, "cpus": [x["cpu"] for x in calls],
        "module": r.get("module"),
    }


def bar_text(seconds: float) -> str:
    return f"{seconds:.0f}" if seconds >= 10 else f"{seconds:.2g}"


def chart(results: dict, floors: dict, path: str, note: str) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print(f"matplotlib not installed: no chart ({path})")
        return
    workloads = [wl for wl in results if results[wl]]
    if not workloads:
        return
    writers = [w for w in WRITERS if any(w in results[wl] for wl in workloads)]
    fig, ax = plt.subplots(figsize=(11, 5.5))
    width = 0.8 / (len(writers) + 1)
    for i, w in enumerate(writers):
        xs = [k + i * width for k, wl in enumerate(workloads) if w in results[wl]]
        ys = [results[wl][w]["wall"] for wl in workloads if w in results[wl]]
        bars = ax.bar(xs, ys, width, label=w)
        ax.bar_label(bars, labels=[bar_text(y) for y in ys], fontsize=7)
    xs = [k + len(writers) * width for k, wl in enumerate(workloads) if wl in floors]
    ys = [floors[wl]["all"] for wl in workloads if wl in floors]
    bars = ax.bar(xs, ys, width, label="floor: ISA-L level 1, all CPUs", color="black")
    ax.bar_label(bars, labels=[bar_text(y) for y in ys], fontsize=7)
    ax.set_yscale("log")
    # Room above the tallest bars for the legend.
    low, high = ax.get_ylim()
    ax.set_ylim(low, high * 8)
    ax.set_ylabel("seconds (log scale)")
    ax.set_xticks([k + len(writers) * width / 2 for k in range(len(workloads))],
                  [WORKLOADS[wl][2].split(" (")[0] for wl in workloads], fontsize=8)
    ax.set_title("Time to write one workbook (lower is better)", fontsize=10)
    ax.legend(fontsize=7, ncol=2)
    fig.text(0.01, 0.01, note, fontsize=6)
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(path, dpi=110)
    print(f"chart: {path}")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="a tenth of the rows (peers at a tenth of --peer-rows)")
    ap.add_argument("--workloads", default=",".join(WORKLOADS), help="comma-separated workloads")
    ap.add_argument("--skip", default="", help=f"comma-separated writers to skip ({', '.join(WRITERS)})")
    ap.add_argument("--peer-rows", type=int, default=100_000,
                    help="rows per sheet for the Python peers, times scaled to the full size (default 100000)")
    ap.add_argument("--full-peers", action="store_true", help="run the Python peers at the full size")
    ap.add_argument("--repeat", type=int, default=10, help="vemra calls in one process (default 10)")
    ap.add_argument("--out-dir", default=os.path.join(HERE, "results"))
    ap.add_argument("--tmp", default=None, help="folder for the written files (default: the system's)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--workload", help=argparse.SUPPRESS)
    ap.add_argument("--rows", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--lxw-bin", help=argparse.SUPPRESS)
    ap.add_argument("--keep-xml", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args)
        return
    args.tmp = args.tmp or tempfile.gettempdir()

    workloads = [w for w in args.workloads.split(",") if w]
    skip = {w for w in args.skip.split(",") if w}
    for w in workloads:
        if w not in WORKLOADS:
            ap.error(f"unknown workload {w!r}; choose from {', '.join(WORKLOADS)}")
    for w in skip:
        if w not in WRITERS:
            ap.error(f"unknown writer {w!r}; choose from {', '.join(WRITERS)}")
    writers = [w for w in WRITERS if w not in skip]
    div = 10 if args.quick else 1
    peer_rows = None if args.full_peers else max(1, args.peer_rows // div)
    os.makedirs(args.out_dir, exist_ok=True)

    import vemra

    cpus = os.cpu_count() or 1
    print(f"vemra module: {vemra.__file__}")
    print(f"python {sys.version.split()[0]}, {cpus} CPUs, affinity {len(os.sched_getaffinity(0))}, "
          f"load average at start {open('/proc/loadavg').read().split()[0]}")
    if peer_rows:
        print(f"Python peers (xlsxwriter, pyexcelerate, openpyxl) write {peer_rows:,} rows per sheet; their times "
              f"and file sizes are SCALED linearly to the full row count (--full-peers to run them full size)")

    results: dict = {}
    floors: dict = {}
    with tempfile.TemporaryDirectory(dir=args.tmp) as tools:
        lxw_bin = os.path.join(tools, "lxw_bench")
        floor_bin = os.path.join(tools, "isal_floor")
        have_lxw = "libxlsxwriter" in writers and compile_tool(
            ["cc", "-O2", os.path.join(HERE, "lxw_bench.c"), "-lxlsxwriter", "-o", lxw_bin],
            "libxlsxwriter (apt-get install libxlsxwriter-dev)")
        have_floor = compile_tool(["c++", "-O2", "-std=c++17", "-pthread", os.path.join(HERE, "isal_floor.cpp"),
                                   "-lisal", "-o", floor_bin], "floor (needs ISA-L's headers and libisal)")
        for wl in workloads:
            sheets, rows, desc = WORKLOADS[wl]
            rows //= div
            print(f"\n== {desc}{' (quick: rows / 10)' if div > 1 else ''}", flush=True)
            results[wl] = {}
            xml_dir = os.path.join(tools, "xml")
            os.makedirs(xml_dir, exist_ok=True)
            for w in writers:
                n, repeat, extra = rows, 1, []
                if w == "vemra":
                    repeat, extra = args.repeat, ["--keep-xml", xml_dir]
                elif w == "vemra-1cpu":
                    repeat = 3
                elif w == "vemra-polars":
                    try:
                        __import__("polars")
                    except ImportError:
                        print(f"  {w}: polars not installed, skipped (pip install polars)")
                        continue
                    repeat = 3
                elif w == "libxlsxwriter":
                    if not have_lxw:
                        continue
                    extra = ["--lxw-bin", lxw_bin]
                elif w in PYTHON_PEERS:
                    try:
                        __import__(w)
                    except ImportError:
                        print(f"  {w}: not installed, skipped (pip install {w})")
                        continue
                    n = min(rows, peer_rows) if peer_rows else rows
                print(f"  {w} ...", end=" ", flush=True)
                r = run_worker(w, wl, n, repeat, args, extra)
                if r is None:
                    continue
                s = summarize(r, rows)
                results[wl][w] = s
                print(f"{s['wall']:.2f} s{' (scaled from %d rows)' % n if n != rows else ''}", flush=True)
            if have_floor and "vemra" in results[wl]:
                files = sorted(os.path.join(xml_dir, f) for f in os.listdir(xml_dir))
                with Clock() as clock:
                    proc = subprocess.run([floor_bin, str(cpus), "3", *files], capture_output=True, text=True)
                for f in files:
                    os.remove(f)
                if proc.returncode == 0:
                    fr = json.loads(proc.stdout)
                    floors[wl] = {"all": fr["seconds"][str(fr["threads"])], "one": fr["seconds"]["1"],
                                  "xml_mb": fr["bytes_in"] / 1e6, "deflate_mb": fr["bytes_out"] / 1e6,
                                  "load_busy": clock.busy / clock.total * cpus if clock.total else 0.0}
                    print(f"  floor: {fr['bytes_in'] / 1e6:.0f} MB of XML -> {fr['bytes_out'] / 1e6:.1f} MB in "
                          f"{floors[wl]['all']:.2f} s on {cpus} CPUs, {floors[wl]['one']:.2f} s on one")
                else:
                    print(f"  floor failed: {proc.stderr.strip()}")

    # ------------------------------------------------------------------------------------- report
    lines = []
    modules = {s.get("module") for wl in results.values() for s in wl.values() if s.get("module")}
    lines.append(f"vemra module: {', '.join(sorted(modules))}")
    lines.append(f"{cpus} CPUs; load = CPUs busy during the writing (machine total / others than the writer)")
    head = (f"| {'workload':<10} | {'writer':<13} | {'wall s':>8} | {'x vemra':>8} | {'x floor':>8} | {'CPU/wall':>8} "
            f"| {'peak RSS MB':>11} | {'+writing MB':>11} | {'file MB':>8} | {'load':>9} |")
    lines += ["", head, "|" + "|".join("-" * (len(c)) for c in head.split("|")[1:-1]) + "|"]
    for wl, rs in results.items():
        base = rs.get("vemra", {}).get("wall")
        floor = floors.get(wl, {}).get("all")
        for w, s in rs.items():
            scaled = "*" if s["scale"] != 1 else " "
            lines.append(
                f"| {wl:<10} | {w:<13} | {s['wall']:>7.2f}{scaled} | "
                f"{(s['wall'] / base if base else float('nan')):>7.1f}x | "
                f"{(s['wall'] / floor if floor else float('nan')):>7.1f}x | {s['cpu_per_wall']:>8.2f} | "
                f"{s['peak_mb']:>11.0f} | {s['added_mb']:>11.0f} | {s['size_mb']:>7.1f}{scaled} | "
                f"{s['load_busy']:>4.1f}/{s['load_other']:>3.1f} |")
        if wl in floors:
            f = floors[wl]
            lines.append(f"| {wl:<10} | {'floor ' + str(cpus) + ' CPUs':<13} | {f['all']:>8.2f} | "
                         f"{(f['all'] / base if base else float('nan')):>7.2f}x | {1:>7.1f}x | {'':>8} | {'':>11} | "
                         f"{'':>11} | {f['deflate_mb']:>8.1f} | {f['load_busy']:>4.1f}/{'':>3} |")
            lines.append(f"| {wl:<10} | {'floor 1 CPU':<13} | {f['one']:>8.2f} | "
                         f"{(f['one'] / base if base else float('nan')):>7.2f}x | {f['one'] / f['all']:>7.1f}x | "
                         f"{'':>8} | {'':>11} | {'':>11} | {'':>8} | {'':>9} |")
    if any(s["scale"] != 1 for rs in results.values() for s in rs.values()):
        lines.append("")
        lines.append("* run on fewer rows and scaled linearly to the full row count")
    lines.append("")
    lines.append("floor: the same worksheet XML compressed by ISA-L igzip level 1 (4 MiB pieces + CRC-32, best of 3)")

    lines += ["", f"vemra called {args.repeat} times in one process: wall seconds, then CPU seconds (user + system)",
              "", f"| {'workload':<10} | {'first':>6} | {'median':>6} | {'last':>6} | {'last/first':>10} "
              f"| {'CPU first':>9} | {'median':>6} | {'last':>6} | {'last/first':>10} |",
              "|------------|--------|--------|--------|------------|-----------|--------|--------|------------|"]
    for wl, rs in results.items():
        if "vemra" in rs:
            walls, cpu = rs["vemra"]["walls"], rs["vemra"]["cpus"]
            lines.append(f"| {wl:<10} | {walls[0]:>6.2f} | {statistics.median(walls):>6.2f} | {walls[-1]:>6.2f} | "
                         f"{walls[-1] / walls[0]:>9.2f}x | {cpu[0]:>9.2f} | {statistics.median(cpu):>6.2f} | "
                         f"{cpu[-1]:>6.2f} | {cpu[-1] / cpu[0]:>9.2f}x |")
    single = [wl for wl, rs in results.items() if "vemra" in rs and "vemra-1cpu" in rs]
    if single:
        lines += ["", "vemra on all CPUs against one: " + ", ".join(
            f"{wl} {results[wl]['vemra-1cpu']['wall'] / results[wl]['vemra']['wall']:.2f}x" for wl in single)]
    text = "\n".join(lines)
    print("\n" + text)
    with open(os.path.join(args.out_dir, "results.md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out_dir, "results.json"), "w") as f:
        json.dump({"results": results, "floors": floors, "cpus": cpus, "quick": args.quick,
                   "peer_rows": peer_rows}, f, indent=1)
    note = (f"{cpus} CPUs;{' QUICK run (rows / 10);' if args.quick else ''} vemra median of {args.repeat} calls"
            + (f"; Python peers run on {peer_rows:,} rows per sheet and scaled" if peer_rows else ""))
    chart(results, floors, os.path.join(args.out_dir, "results.png"), note)


if __name__ == "__main__":
    main()
