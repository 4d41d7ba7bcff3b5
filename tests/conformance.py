"""The conformance bar a workbook's bytes must pass: a well-formed package whose references resolve, zero
errors from the Open XML validator (openxml-audit), and every sheet readable by openpyxl (with and without
data_only), python-calamine and pandas (both engines)."""
import concurrent.futures
import hashlib
import io
import multiprocessing
import os
import posixpath
import tempfile
import time
import warnings
import zipfile
from pathlib import Path

from lxml import etree

CT_NS = "{http://schemas.openxmlformats.org/package/2006/content-types}"
REL_NS = "{http://schemas.openxmlformats.org/package/2006/relationships}"


class ConformanceError(AssertionError):
    pass


def _parts(data: bytes) -> dict[str, bytes]:
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        assert zf.testzip() is None, "a member fails its CRC"
        names = zf.namelist()
        if len(set(names)) != len(names):
            raise ConformanceError(f"duplicate members: {names}")
        return {name: zf.read(name) for name in names}


def _content_types(parts: dict[str, bytes]) -> tuple[dict[str, str], dict[str, str]]:
    root = etree.fromstring(parts["[Content_Types].xml"])
    defaults = {d.get("Extension").lower(): d.get("ContentType") for d in root.iter(CT_NS + "Default")}
    overrides = {o.get("PartName"): o.get("ContentType") for o in root.iter(CT_NS + "Override")}
    return defaults, overrides


def content_type(name: str, defaults: dict[str, str], overrides: dict[str, str]) -> str | None:
    override = overrides.get("/" + name)
    if override is not None:
        return override
    base = posixpath.basename(name)
    return defaults.get(base.rsplit(".", 1)[1].lower()) if "." in base else None


def package_findings(data: bytes) -> list[str]:
    """Well-formedness, content types and relationship targets; one text per fault."""
    findings = []
    parts = _parts(data)
    if "[Content_Types].xml" not in parts:
        return ["no [Content_Types].xml"]
    defaults, overrides = _content_types(parts)
    for part_name in overrides:
        if part_name.lstrip("/") not in parts:
            findings.append(f"content-type override for a missing member: {part_name}")
    for name, body in parts.items():
        if name == "[Content_Types].xml":
            continue
        ct = content_type(name, defaults, overrides)
        if ct is None:
            findings.append(f"member without a content type: {name}")
            continue
        if ct.endswith("xml"):
            try:
                etree.fromstring(body)
            except etree.XMLSyntaxError as e:
                findings.append(f"{name} is not well-formed: {e}")
    for name, body in parts.items():
        if not name.endswith(".rels"):
            continue
        folder = posixpath.dirname(posixpath.dirname(name))  # "xl/_rels/workbook.xml.rels" -> "xl"
        ids = set()
        for rel in etree.fromstring(body).iter(REL_NS + "Relationship"):
            if rel.get("Id") in ids:
                findings.append(f"{name}: duplicate relationship id {rel.get('Id')}")
            ids.add(rel.get("Id"))
            if rel.get("TargetMode") == "External":
                continue
            target = rel.get("Target")
            resolved = target.lstrip("/") if target.startswith("/") else posixpath.normpath(
                posixpath.join(folder, target))
            if resolved not in parts:
                findings.append(f"{name}: relationship {rel.get('Id')} points at a missing member {target}")
    return findings


# openxml-audit's strict mode asks every workbook for a theme part, which neither Excel nor the Open XML SDK
# requires; a workbook without charts carries none.
NOT_REQUIRED = ("A required relationship type 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme'"
                " is missing.",)


class _SiblingPositions:
    """openxml-audit names each element by its position among its same-tag siblings, counted afresh for every
    element: quadratic in a sheet's rows. This finds the same positions once per parent."""

    def __init__(self) -> None:
        self.by_parent: dict = {}  # the parents are kept alive, so lxml hands back the same proxies

    def __call__(self, element) -> int:
        parent = element.getparent()
        if parent is None:
            return 1
        positions = self.by_parent.get(parent)
        if positions is None:
            positions, counts = {}, {}
            for child in parent.iterchildren():
                counts[child.tag] = counts.get(child.tag, 0) + 1
                positions[child] = counts[child.tag]
            self.by_parent[parent] = positions
        return positions[element]


def validator_findings(data: bytes) -> list[str]:
    """The errors openxml-audit (a port of the Open XML SDK validator) reports."""
    from openxml_audit import OpenXmlValidator, context
    from openxml_audit.errors import ValidationSeverity

    original = context._sibling_position
    context._sibling_position = _SiblingPositions()
    try:
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "book.xlsx"
            path.write_bytes(data)
            result = OpenXmlValidator(max_errors=0).validate(path)
    finally:
        context._sibling_position = original
    return [str(e) for e in result.errors
            if e.severity == ValidationSeverity.ERROR and e.description not in NOT_REQUIRED]


# Error values Excel writes that calamine does not know (it refuses the sheet); the other readers read them.
CALAMINE_UNSUPPORTED = ("Unsupported cell error value '#GETTING_DATA'",)


def read_every_sheet(data: bytes) -> dict[str, list | None]:
    """Reads every sheet with each reader; returns calamine's rows by sheet name (None for a sheet calamine
    cannot read for one of CALAMINE_UNSUPPORTED). A reader that fails raises."""
    import openpyxl
    import pandas as pd
    from python_calamine import CalamineWorkbook

    names = None
    for data_only in (False, True):
        wb = openpyxl.load_workbook(io.BytesIO(data), data_only=data_only)
        sheet_names = wb.sheetnames
        for ws in wb.worksheets:
            for _ in ws.iter_rows(values_only=True):
                pass
        assert names is None or names == sheet_names
        names = sheet_names
    book = CalamineWorkbook.from_filelike(io.BytesIO(data))
    if book.sheet_names != names:
        raise ConformanceError(f"calamine sees sheets {book.sheet_names}, openpyxl {names}")
    rows, engines = {}, ["openpyxl", "calamine"]
    for name in names:
        try:
            rows[name] = book.get_sheet_by_name(name).to_python()
        except Exception as e:
            if str(e) not in CALAMINE_UNSUPPORTED:
                raise
            rows[name] = None
            engines = ["openpyxl"]
    for engine in engines:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # openpyxl's notes on data validation extensions and the like
            frames = pd.read_excel(io.BytesIO(data), sheet_name=None, header=None, engine=engine)
        if list(frames) != names:
            raise ConformanceError(f"pandas ({engine}) sees sheets {list(frames)}, openpyxl {names}")
    return rows


def check_workbook(data: bytes) -> dict[str, list]:
    """Fails with every finding when the workbook misses the bar; returns calamine's rows by sheet name."""
    findings = package_findings(data)
    findings += validator_findings(data)
    if findings:
        raise ConformanceError("workbook fails the conformance bar:\n  " + "\n  ".join(findings))
    return read_every_sheet(data)


def bar_findings(data: bytes) -> list[str]:
    """Every finding of the conformance bar (the readers' failures included), without raising."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the readers' notes on what they leave out
        try:
            findings = package_findings(data) + validator_findings(data)
        except Exception as e:
            return [f"the checks failed: {type(e).__name__}: {e}"]
        try:
            read_every_sheet(data)
        except Exception as e:
            findings.append(f"reader: {type(e).__name__}: {e}")
    return findings


class WorkbookAudit:
    """Puts workbooks through the whole bar in a background process while the tests go on. Each distinct
    workbook is checked once; finish() waits for the checks and gives each failing workbook's findings with the
    name of the first test that wrote it."""

    def __init__(self) -> None:
        # One process a core: the checks of the largest workbooks outlast the tests, and then have the machine.
        # spawn, not fork: the test process runs the writer's thread pools.
        self._pool = concurrent.futures.ProcessPoolExecutor(os.cpu_count() or 1,
                                                            mp_context=multiprocessing.get_context("spawn"))
        self._pending: dict[str, tuple[str, concurrent.futures.Future]] = {}
        self.written = 0

    def submit(self, data: bytes, writer: str) -> None:
        self.written += 1
        digest = hashlib.sha1(data).hexdigest()
        if digest not in self._pending:
            self._pending[digest] = (writer, self._pool.submit(bar_findings, data))

    def finish(self) -> tuple[list[str], float]:
        """Every finding as "test: finding", and the seconds spent waiting for the checks still running."""
        started = time.monotonic()
        findings = []
        for writer, future in self._pending.values():
            findings += [f"{writer}: {finding}" for finding in future.result()]
        self._pool.shutdown()
        return findings, time.monotonic() - started

    @property
    def distinct(self) -> int:
        return len(self._pending)
