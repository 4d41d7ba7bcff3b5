"""The repaired wheel installs into a fresh virtual environment with nothing but pyarrow, carries the
libraries it links, and runs the quick start, vemra-convert and mypy --strict there."""
import os
import re
import subprocess
import sys
import venv
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
# The manylinux baseline: libraries every such system provides, which the wheel may use from the system.
BASELINE = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
            "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"}
QUICK_START = """
import pyarrow as pa
import vemra

table = pa.table({"region": ["North", "South"], "price": [2.5, 12.0]})
vemra.write_sheet_arrow(table, "report.xlsx", sheet_name="Prices",
                        column_formats={"price": "currency"}, auto_filter=True, freeze_rows=1)
data = vemra.write_sheet_arrow_to_bytes(table)
print(vemra.__version__, data[:2].decode())
"""

pytestmark = pytest.mark.slow


def run(*cmd, **kwargs):
    result = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=900, **kwargs)
    assert result.returncode == 0, f"{cmd}\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}"
    return result


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    run("bash", ROOT / "scripts" / "wheel.sh", out, env={**os.environ, "PYTHON": sys.executable})
    (path,) = out.glob("vemra-*-manylinux_*.whl")
    return path


@pytest.fixture(scope="module")
def fresh(wheel, tmp_path_factory):
    env_dir = tmp_path_factory.mktemp("fresh") / "venv"
    venv.create(env_dir, with_pip=True, system_site_packages=False)
    python = env_dir / "bin" / "python"
    run(python, "-m", "pip", "install", "-q", "--disable-pip-version-check", wheel, "pyarrow")
    return python


def test_auditwheel_finds_nothing_outside_the_wheel(wheel):
    shown = run(sys.executable, "-m", "auditwheel", "show", wheel).stdout
    assert re.search(r'consistent\s+with\s+the\s+following\s+platform\s+tag:\s+"manylinux_2_\d+_x86_64"', shown), shown
    assert "external shared libraries" not in shown, shown
    assert re.search(r"vemra\.libs", run(sys.executable, "-m", "zipfile", "-l", wheel).stdout)


def test_the_wheel_holds_only_the_vemra_package(wheel, fresh):
    """The test hooks are a test-only build: neither their module nor the capsule they read ships."""
    with zipfile.ZipFile(wheel) as zf:
        names = zf.namelist()
    assert all(n.startswith(("vemra/", "vemra-", "vemra.libs/")) for n in names), names
    out = run(fresh, "-c", "import vemra._vemra as m; print(sorted(n for n in dir(m) if n.startswith('_i')))").stdout
    assert out.strip() == "[]"


def test_fresh_environment_holds_only_the_wheel_and_pyarrow(fresh):
    listed = run(fresh, "-m", "pip", "list", "--format=freeze", "--disable-pip-version-check").stdout
    names = {line.split("==")[0].lower() for line in listed.split()}
    assert {"vemra", "pyarrow"} <= names <= {"vemra", "pyarrow", "numpy", "pip", "setuptools", "wheel"}


def test_module_needs_only_the_baseline_and_its_own_libraries(fresh):
    site = Path(run(fresh, "-c", "import vemra, os; print(os.path.dirname(vemra.__file__))").stdout.strip())
    for module in [*site.glob("_vemra*.so"), *site.parent.glob("_vemra_testing*.so")]:
        ldd = run("ldd", module).stdout
        assert "not found" not in ldd, ldd
        for line in ldd.splitlines():
            name = line.split()[0]
            target = line.split("=>")[1].split("(")[0].strip() if "=>" in line else name
            if os.path.basename(name) in BASELINE:
                continue
            assert Path(target).resolve().parent == (site.parent / "vemra.libs").resolve(), line
    bundled = {p.name.split("-")[0] for p in (site.parent / "vemra.libs").iterdir()}
    assert {"libisal", "libtbb", "libmimalloc"} <= bundled


def test_quick_start_runs(fresh, tmp_path):
    out = run(fresh, "-c", QUICK_START, cwd=tmp_path).stdout
    assert out.split() == ["0.1.0", "PK"]
    import openpyxl
    ws = openpyxl.load_workbook(tmp_path / "report.xlsx")["Prices"]
    assert ws["B2"].value == 2.5 and ws["B2"].number_format == "$#,##0.00"


def test_vemra_convert_on_parquet(fresh, tmp_path):
    run(fresh, "-c", "import pyarrow as pa, pyarrow.parquet as pq; "
                     "pq.write_table(pa.table({'a': [1, 2, 3], 'b': ['x', 'y', 'z']}), 'in.parquet')", cwd=tmp_path)
    out = run(fresh.parent / "vemra-convert", "in.parquet", "-o", "out.xlsx", "--autofilter", cwd=tmp_path).stdout
    assert out.startswith("out.xlsx: 3 rows in 1 sheet, ")
    import openpyxl
    assert list(openpyxl.load_workbook(tmp_path / "out.xlsx")["in"].iter_rows(values_only=True))[1] == (1, "x")


def test_mypy_strict_on_the_example_against_the_installed_wheel(fresh, tmp_path):
    # mypy runs from the test environment and reads the packages of the fresh one.
    run(sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-executable", fresh,
        "--config-file", ROOT / "pyproject.toml", ROOT / "tests" / "typed_example.py", cwd=tmp_path)
    out = run(fresh, ROOT / "tests" / "typed_example.py", tmp_path, cwd=tmp_path).stdout
    assert len(out.split()) == 6


def test_sdist_builds_from_source(tmp_path):
    sdist_dir, wheel_dir = tmp_path / "sdist", tmp_path / "wheel"
    run(sys.executable, "-c", f"from scikit_build_core.build import build_sdist; build_sdist({str(sdist_dir)!r})",
        cwd=ROOT)
    (sdist,) = sdist_dir.glob("vemra-*.tar.gz")
    run(sys.executable, "-m", "pip", "wheel", "-q", "--disable-pip-version-check", "--no-deps",
        "--no-build-isolation", "-w", wheel_dir, sdist, cwd=tmp_path)
    (built,) = wheel_dir.glob("vemra-*.whl")
    names = run(sys.executable, "-m", "zipfile", "-l", built).stdout
    for member in ("vemra/__init__.py", "vemra/__init__.pyi", "vemra/py.typed", "vemra/convert.py", "vemra/_vemra."):
        assert member in names, names
