"""vemra-convert: Parquet, Feather/Arrow IPC and CSV files in, one .xlsx workbook out.

One sheet per input, or one sheet per value of a column with --sheet-per. Needs pyarrow
(``pip install 'vemra[convert]'``).
"""

from __future__ import annotations

import argparse
import os
import sys
import threading
import time
from pathlib import Path
from typing import Any, Sequence

import vemra

PROG = "vemra-convert"
FORMATS = {
    ".parquet": "parquet",
    ".pq": "parquet",
    ".feather": "ipc",
    ".arrow": "ipc",
    ".ipc": "ipc",
    ".arrows": "ipc-stream",
    ".csv": "csv",
    ".tsv": "tsv",
    ".txt": "csv",
}
MAX_SHEET_NAME = 31
BAD_SHEET_CHARS = str.maketrans({c: "_" for c in "[]:*?/\\"})


class ConvertError(Exception):
    """A problem told to the user in one line, without a traceback."""


class Progress:
    """A status line on standard error for any stage that runs longer than `after` seconds."""

    def __init__(self, stream: Any = sys.stderr, after: float = 2.0, every: float = 1.0) -> None:
        self.stream = stream
        self.after = after
        self.every = every
        self.stage = ""
        self.started = time.monotonic()
        self.shown = False
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def set(self, stage: str) -> None:
        with self.lock:
            self.stage = stage
            self.started = time.monotonic()

    def _run(self) -> None:
        while not self.done.wait(self.every / 2):
            with self.lock:
                elapsed = time.monotonic() - self.started
                if self.stage and elapsed >= self.after:
                    self.stream.write(f"\r{PROG}: {self.stage} ... {elapsed:.0f} s\x1b[K")
                    self.stream.flush()
                    self.shown = True

    def close(self) -> None:
        self.done.set()
        self.thread.join()
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert Parquet, Feather/Arrow IPC and CSV files into one Excel workbook (.xlsx): one sheet per "
        "input, or one sheet per value of a column with --sheet-per.",
    )
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="input files (.parquet, .feather, .arrow, .csv, .tsv)")
    p.add_argument("-o", "--output", required=True, help="the workbook to write (.xlsx)")
    p.add_argument("--sheet-name", action="append", default=[], metavar="NAME",
                   help="sheet name, once per input in order (default: the file name without extension)")
    p.add_argument("--sheet-per", metavar="COLUMN", help="split the (single) input into one sheet per value of COLUMN")
    p.add_argument("--input-format", choices=sorted(set(FORMATS.values())),
                   help="the format of every input (default: from each file's extension)")
    p.add_argument("--autofilter", action="store_true", help="an autofilter on the header row")
    p.add_argument("--freeze-header", action="store_true", help="freeze the header row")
    p.add_argument("--auto-width", action="store_true", help="column widths measured from the data")
    p.add_argument("--styled-headers", action="store_true", help="bold header cells on grey")
    p.add_argument("--format", action="append", default=[], metavar="COLUMN=FORMAT", dest="formats",
                   help="number format of a column: a name (integer, decimal2, currency, percentage, date, datetime, "
                   "...) or an Excel format code; repeatable")
    p.add_argument("--threads", type=int, default=os.cpu_count() or 1, metavar="N",
                   help="threads for writing the sheets (default: the number of CPUs)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress line and no summary")
    args = p.parse_args(argv)
    if args.sheet_per and len(args.inputs) != 1:
        p.error("--sheet-per splits one input; give exactly one")
    if args.sheet_per and args.sheet_name:
        p.error("--sheet-name and --sheet-per cannot be combined: the sheets are named after the values")
    if args.sheet_name and len(args.sheet_name) != len(args.inputs):
        p.error(f"--sheet-name given {len(args.sheet_name)} times for {len(args.inputs)} inputs")
    if args.threads < 1:
        p.error("--threads must be at least 1")
    for spec in args.formats:
        if "=" not in spec or not spec.split("=", 1)[0] or not spec.split("=", 1)[1]:
            p.error(f"--format expects COLUMN=FORMAT, not {spec!r}")
    return args


def import_pyarrow() -> Any:
    try:
        import pyarrow
    except ImportError:
        raise ConvertError("pyarrow is needed to read the inputs: pip install 'vemra[convert]'") from None
    return pyarrow


def read_table(path: str, fmt: str | None) -> Any:
    pa = import_pyarrow()
    kind = fmt or FORMATS.get(Path(path).suffix.lower())
    if kind is None:
        raise ConvertError(f"cannot tell the format of '{path}' from its extension; use --input-format")
    if not os.path.exists(path):
        raise ConvertError(f"cannot read '{path}': no such file")
    if os.path.isdir(path):
        raise ConvertError(f"cannot read '{path}': it is a directory")
    try:
        if kind == "parquet":
            import pyarrow.parquet as pq

            return pq.read_table(path)
        if kind == "ipc":
            import pyarrow.feather as feather

            return feather.read_table(path)
        if kind == "ipc-stream":
            import pyarrow.ipc as ipc

            with pa.OSFile(path, "rb") as source:
                return ipc.open_stream(source).read_all()
        import pyarrow.csv as csv

        options = csv.ParseOptions(delimiter="\t") if kind == "tsv" else csv.ParseOptions()
        return csv.read_csv(path, parse_options=options)
    except (pa.ArrowException, OSError, ValueError) as exc:
        reason = str(exc).strip().splitlines()[0] if str(exc).strip() else type(exc).__name__
        raise ConvertError(f"cannot read '{path}' as {kind}: {reason}") from None


def writable(table: Any, path: str, notes: list[str]) -> Any:
    """The table with its decimal columns as 64-bit floats and its half-precision ones as 32-bit floats,
    which the writer takes (it refuses both); each change is added to `notes`."""
    pa = import_pyarrow()
    import pyarrow.types as types

    for i, field in enumerate(table.schema):
        if types.is_decimal(field.type):
            target, what = pa.float64(), "64-bit floats (about 15 significant digits)"
        elif types.is_float16(field.type):
            target, what = pa.float32(), "32-bit floats"
        else:
            continue
        table = table.set_column(i, pa.field(field.name, target, field.nullable), table.column(i).cast(target))
        notes.append(f"{path}: column '{field.name}' ({field.type}) is written as {what}")
    return table


def sheet_name(text: str, taken: set[str]) -> str:
    name = text.translate(BAD_SHEET_CHARS).strip("'") or "Sheet"
    if name.lower() == "history":
        name = f"{name}_"
    name = name[:MAX_SHEET_NAME]
    base, n = name, 2
    while name.lower() in taken:
        suffix = f" ({n})"
        name = base[: MAX_SHEET_NAME - len(suffix)] + suffix
        n += 1
    taken.add(name.lower())
    return name


def split_by(table: Any, column: str) -> list[tuple[str, Any]]:
    pa = import_pyarrow()
    import pyarrow.compute as pc

    if column not in table.column_names:
        raise ConvertError(f"--sheet-per: no column named '{column}'; the columns are {', '.join(table.column_names)}")
    values = table.column(column)
    parts = []
    for value in pc.unique(values).to_pylist():
        mask = pc.is_null(values) if value is None else pc.equal(values, pa.scalar(value, values.type))
        parts.append(("(empty)" if value is None else str(value), table.filter(mask)))
    return parts


def build_sheets(args: argparse.Namespace, progress: Progress | None,
                 notes: list[str]) -> tuple[list[dict[str, Any]], int]:
    formats = dict(spec.split("=", 1) for spec in args.formats)
    tables: list[tuple[str, Any]] = []
    for i, path in enumerate(args.inputs):
        if progress:
            progress.set(f"reading {path} ({i + 1}/{len(args.inputs)})")
        table = writable(read_table(path, args.input_format), path, notes)
        if args.sheet_per:
            if progress:
                progress.set(f"splitting {path} by {args.sheet_per}")
            tables.extend(split_by(table, args.sheet_per))
        else:
            tables.append((args.sheet_name[i] if args.sheet_name else Path(path).stem, table))
    seen_columns = {name for _, t in tables for name in t.column_names}
    missing = [c for c in formats if c not in seen_columns]
    if missing:
        raise ConvertError(f"--format: no input has a column named '{missing[0]}'")

    taken: set[str] = set()
    sheets = []
    rows = 0
    for text, table in tables:
        if table.num_columns == 0:
            raise ConvertError(f"'{text}' has no columns")
        name = text if args.sheet_name else sheet_name(text, taken)
        sheet: dict[str, Any] = {"data": table, "name": name, "auto_filter": args.autofilter,
                                 "auto_width": args.auto_width, "styled_headers": args.styled_headers}
        if args.freeze_header:
            sheet["freeze_rows"] = 1
        own = {c: f for c, f in formats.items() if c in table.column_names}
        if own:
            sheet["column_formats"] = own
        sheets.append(sheet)
        rows += table.num_rows
    return sheets, rows


def human_size(n: int) -> str:
    size = float(n)
    for unit in ("B", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{size:.0f} {unit}" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1024
    return f"{n} B"


def main(argv: Sequence[str] | None = None) -> int:
    args = parse_args(argv)
    started = time.monotonic()
    progress = None if args.quiet else Progress()
    notes: list[str] = []
    try:
        sheets, rows = build_sheets(args, progress, notes)
        if progress:
            progress.set(f"writing {args.output}")
        vemra.write_sheets_arrow(sheets, args.output, args.threads)
    except ConvertError as exc:
        if progress:
            progress.close()
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 1
    except (OSError, ValueError, TypeError, KeyError) as exc:
        if progress:
            progress.close()
        print(f"{PROG}: error: cannot write '{args.output}': {exc}", file=sys.stderr)
        return 1
    if progress:
        progress.close()
    for note in notes:
        print(f"{PROG}: note: {note}", file=sys.stderr)
    if not args.quiet:
        seconds = time.monotonic() - started
        size = os.path.getsize(args.output)
        print(f"{args.output}: {rows:,} rows in {len(sheets)} sheet{'s' if len(sheets) != 1 else ''}, "
              f"{human_size(size)}, {seconds:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
