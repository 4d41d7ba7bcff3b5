"""Shared helpers: open a workbook's bytes, read it back with real readers, convert it with LibreOffice."""
import io
import os
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest


# The fourteen fixed number formats every styles part lists first, as written.
BUILTIN_NUMFMTS = (
    '  <numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm:ss"/>\n'
    '  <numFmt numFmtId="165" formatCode="0"/>\n'
    '  <numFmt numFmtId="166" formatCode="0.00"/>\n'
    '  <numFmt numFmtId="167" formatCode="0.0000"/>\n'
    '  <numFmt numFmtId="168" formatCode="$#,##0.00"/>\n'
    '  <numFmt numFmtId="169" formatCode="$#,##0"/>\n'
    '  <numFmt numFmtId="170" formatCode="hh:mm:ss"/>\n'
    '  <numFmt numFmtId="171" formatCode="_(* #,##0.00_);_(* (#,##0.00);_(* &quot;-&quot;??_);_(@_)"/>\n'
    '  <numFmt numFmtId="172" formatCode="_(* #,##0_);_(* (#,##0);_(* &quot;-&quot;_);_(@_)"/>\n'
    '  <numFmt numFmtId="173" formatCode="#,##0"/>\n'
    '  <numFmt numFmtId="174" formatCode="0%"/>\n'
    '  <numFmt numFmtId="175" formatCode="0.00E+00"/>\n'
    '  <numFmt numFmtId="176" formatCode="# ?/?"/>\n'
    '  <numFmt numFmtId="177" formatCode="# ??/??"/>\n'
)


def members(data: bytes) -> list[str]:
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        return zf.namelist()


def member_text(data: bytes, name: str) -> str:
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        return zf.read(name).decode("utf-8")


def openpyxl_rows(data: bytes, sheet: int = 0) -> list[tuple]:
    import openpyxl

    wb = openpyxl.load_workbook(io.BytesIO(data))
    ws = wb.worksheets[sheet]
    return [tuple(c.value for c in row) for row in ws.iter_rows()]


def calamine_rows(data: bytes, sheet: int = 0) -> list[list]:
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_filelike(io.BytesIO(data))
    return wb.get_sheet_by_index(sheet).to_python()


def soffice() -> str | None:
    return shutil.which("soffice") or shutil.which("libreoffice")


def libreoffice_convert(xlsx: Path, fmt: str, outdir: Path) -> Path:
    """Converts with LibreOffice headless in a private profile; returns the converted file."""
    exe = soffice()
    if exe is None:
        pytest.fail("LibreOffice (soffice) is not installed; scripts/setup.sh --test installs it")
    with tempfile.TemporaryDirectory() as profile:
        proc = subprocess.run(
            [exe, "--headless", "--norestore", "--nolockcheck", f"-env:UserInstallation=file://{profile}",
             "--convert-to", fmt, "--outdir", str(outdir), str(xlsx)],
            capture_output=True, text=True, timeout=180,
        )
    out = outdir / (xlsx.stem + "." + fmt.split(":")[0])
    assert proc.returncode == 0, proc.stderr
    assert out.exists(), f"LibreOffice produced nothing: {proc.stdout} {proc.stderr}"
    return out


@pytest.fixture
def tmp_xlsx(tmp_path):
    def make(data: bytes, name: str = "book.xlsx") -> Path:
        p = tmp_path / name
        p.write_bytes(data)
        return p

    return make


@pytest.fixture
def conformant():
    """check_workbook of tests/conformance.py: fails unless the workbook's bytes pass the conformance bar."""
    from conformance import check_workbook

    return check_workbook


# Every workbook the suite writes passes the package part of the conformance bar (members
# well-formed, every member typed, every override and relationship target present): a workbook that
# fails it fails the test that wrote it. Workbooks over 20 MB are not parsed again.
# VEMRA_CONFORMANCE=<file> adds the rest of the bar (the Open XML validator, about half a second a
# workbook, and the readers) and appends each failing workbook's findings, with the test that wrote
# it, to <file> instead of failing; workbooks over 2 MB are not checked then.
def _check_every_workbook(record_path: str | None) -> None:
    import functools

    import vemra
    from conformance import package_findings, read_every_sheet, validator_findings

    def check(data: bytes) -> None:
        limit = 2_000_000 if record_path else 20_000_000
        if len(data) > limit:
            return
        if not record_path:
            findings = package_findings(data)
            assert not findings, findings
            return
        try:
            findings = package_findings(data) + validator_findings(data)
            if not findings:
                read_every_sheet(data)
        except Exception as e:  # a reader that refuses the workbook
            findings = [f"reader: {type(e).__name__}: {e}"]
        if findings:
            test = os.environ.get("PYTEST_CURRENT_TEST", "?").split(" ")[0]
            with open(record_path, "a", encoding="utf-8") as f:
                f.write("".join(f"{test}\t{finding}\n" for finding in findings))

    def wrap(name: str, to_bytes: bool):
        original = getattr(vemra, name)

        @functools.wraps(original)
        def call(*args, **kwargs):
            result = original(*args, **kwargs)
            if to_bytes:
                check(result)
            else:
                filename = kwargs.get("filename", args[1] if len(args) > 1 else None)
                if isinstance(filename, str) and os.path.isfile(filename):
                    check(Path(filename).read_bytes())
            return result

        setattr(vemra, name, call)

    for name in ("write_sheet_arrow", "write_sheets_arrow", "write_sheet", "write_sheets"):
        wrap(name, False)
    for name in ("write_sheet_arrow_to_bytes", "write_sheets_arrow_to_bytes"):
        wrap(name, True)


def pytest_configure(config):
    _check_every_workbook(os.environ.get("VEMRA_CONFORMANCE"))
