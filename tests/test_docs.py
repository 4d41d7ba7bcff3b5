"""Every Python code block of the README and of docs/ runs as it is."""
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
FILES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def blocks():
    for path in FILES:
        text = path.read_text()
        for n, match in enumerate(BLOCK.finditer(text), 1):
            line = text.count("\n", 0, match.start()) + 2
            yield pytest.param(match.group(1), id=f"{path.relative_to(ROOT)}:{line}")


def test_every_file_has_blocks():
    assert {p.name for p in FILES} >= {"README.md", "options.md", "scale-out.md"}
    assert len(list(blocks())) >= 15


@pytest.mark.parametrize("code", blocks())
def test_code_block_runs(code, tmp_path):
    if "pyspark" in code:
        # The Spark variant of the scale-out recipe: optional, as Spark needs a Java runtime.
        pytest.importorskip("pyspark")
        if shutil.which("java") is None:
            pytest.skip("PySpark needs a Java runtime")
    # A warning from vemra means the example uses an option wrongly: it fails the test.
    prelude = "import warnings, vemra; warnings.simplefilter('error', vemra.VemraWarning)\n"
    result = subprocess.run([sys.executable, "-c", prelude + code], cwd=tmp_path, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
