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


# Every workbook the suite writes passes the conformance bar. The package checks (members well-formed and
# typed, every override and relationship target present) run at once and fail the test that wrote the
# workbook. The rest (the Open XML validator and the readers, from a few hundredths of a second to a minute
# a workbook) runs in background processes, one per core; its findings fail the session, naming the test
# that wrote each failing workbook. Workbooks over 20 MB are left out. VEMRA_CONFORMANCE=package keeps to
# the package checks, for quick runs.
AUDIT_LIMIT = 20_000_000
_audit = None


def _check_every_workbook(full: bool) -> None:
    import functools

    import vemra
    from conformance import WorkbookAudit, package_findings

    global _audit
    if full:
        _audit = WorkbookAudit()

    def check(data: bytes) -> None:
        if len(data) > AUDIT_LIMIT:
            return
        findings = package_findings(data)
        assert not findings, findings
        if _audit is not None:
            _audit.submit(data, os.environ.get("PYTEST_CURRENT_TEST", "?").split(" ")[0])

    def wrap(name: str, to_bytes: bool):
        original = getattr(vemra, name)

        @functools.wraps(original)
        def call(*args, **kwargs):
            result = original(*args, **kwargs)
            if to_bytes:
                check(result)
            else:
                filename = kwargs.get("filename", args[1] if len(args) > 1 else None)
                if isinstance(filename, (str, os.PathLike)) and os.path.isfile(filename):
                    check(Path(filename).read_bytes())
            return result

        setattr(vemra, name, call)

    for name in ("write_sheet_arrow", "write_sheets_arrow", "write_sheet", "write_sheets"):
        wrap(name, False)
    for name in ("write_sheet_arrow_to_bytes", "write_sheets_arrow_to_bytes"):
        wrap(name, True)


def pytest_configure(config):
    _check_every_workbook(os.environ.get("VEMRA_CONFORMANCE") != "package")


def pytest_sessionfinish(session, exitstatus):
    if _audit is None or _audit.written == 0:
        return
    findings, waited = _audit.finish()
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is not None:
        reporter.write_line("")
        reporter.write_sep("-", f"conformance bar: {_audit.written} workbooks written, {_audit.distinct} distinct "
                                f"checked, findings: {len(findings)}; waited {waited:.0f} s at the end")
        for finding in findings:
            reporter.write_line(finding)
    if findings and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
