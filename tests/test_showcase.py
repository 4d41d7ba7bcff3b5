"""The showcase script writes its report, and LibreOffice still renders it as the PNG kept in docs/."""
import subprocess
import sys
from pathlib import Path

import openpyxl
import pytest
from PIL import Image, ImageChops, ImageStat

from conftest import soffice

ROOT = Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "scripts" / "showcase.py"
KEPT = ROOT / "docs" / "showcase.png"


def run(*args):
    return subprocess.run([sys.executable, "-W", "error", str(SCRIPT), *map(str, args)], capture_output=True,
                          text=True, timeout=300)


def test_showcase_workbook(tmp_path):
    out = tmp_path / "showcase.xlsx"
    result = run(out)
    assert result.returncode == 0, result.stderr
    ws = openpyxl.load_workbook(out)["Sales"]
    assert [c.value for c in ws[1]] == ["Region", "Q1", "Q2", "Growth", "Updated"]
    assert ws["B2"].number_format == "$#,##0.00" and ws.freeze_panes == "A2"
    assert len(ws._charts) == 1 and len(ws.conditional_formatting) == 3


def test_kept_png_matches_a_fresh_render(tmp_path):
    if soffice() is None:
        pytest.fail("LibreOffice (soffice) is not installed; scripts/setup.sh --test installs it")
    out = tmp_path / "showcase.xlsx"
    result = run(out, "--png")
    assert result.returncode == 0, result.stderr
    fresh = Image.open(out.with_suffix(".png")).convert("RGB")
    kept = Image.open(KEPT).convert("RGB")
    assert fresh.size == kept.size
    # Same picture; a little room for font hinting between LibreOffice builds.
    difference = ImageStat.Stat(ImageChops.difference(fresh, kept)).mean
    assert max(difference) < 3.0, difference
