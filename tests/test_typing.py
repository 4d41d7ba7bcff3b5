"""The type stub agrees with the module, and mypy --strict accepts an example using every option."""
import ast
import inspect
import shutil
import subprocess
import sys
import warnings
from pathlib import Path

import openpyxl
import pytest

import vemra

ROOT = Path(__file__).resolve().parent.parent
STUB = Path(vemra.__file__).with_name("__init__.pyi")
EXAMPLE = Path(__file__).with_name("typed_example.py")


def stub_functions():
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_stub_and_typed_marker_are_installed():
    assert STUB.is_file()
    assert STUB.with_name("py.typed").is_file()


def test_stub_names_every_public_function_and_nothing_else():
    public = {name for name in vemra.__all__ if callable(getattr(vemra, name)) and not isinstance(
        getattr(vemra, name), type)}
    assert set(stub_functions()) == public
    tree = ast.parse(STUB.read_text())
    classes = {node.name for node in tree.body if isinstance(node, ast.ClassDef)}
    assert "VemraWarning" in classes
    assert any(isinstance(n, ast.AnnAssign) and n.target.id == "__version__" for n in tree.body)


@pytest.mark.parametrize("name", sorted(stub_functions()))
def test_stub_signature_matches_the_module(name):
    node = stub_functions()[name]
    args = node.args
    stub_names = [a.arg for a in args.args]
    defaults = dict(zip(stub_names[len(stub_names) - len(args.defaults):],
                        (ast.literal_eval(d) for d in args.defaults)))
    runtime = inspect.signature(getattr(vemra, name))
    assert stub_names == list(runtime.parameters)
    for param in runtime.parameters.values():
        if param.default is inspect.Parameter.empty:
            assert param.name not in defaults, param.name
        else:
            assert defaults[param.name] == param.default and type(defaults[param.name]) is type(param.default), \
                param.name


def test_version_is_the_project_version():
    toml = pytest.importorskip("tomllib" if sys.version_info >= (3, 11) else "tomli")
    project = toml.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert vemra.__version__ == project["version"]


def mypy(*paths):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--config-file",
                           str(ROOT / "pyproject.toml"), *map(str, paths)], capture_output=True, text=True, cwd=ROOT)


@pytest.fixture(scope="module")
def have_mypy():
    if shutil.which("mypy") is None and subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                                       capture_output=True).returncode != 0:
        pytest.fail("mypy is not installed (scripts/setup.sh --test installs it)")


def test_mypy_strict_accepts_the_example(have_mypy):
    result = mypy(EXAMPLE)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_rejects_wrong_keys_and_values(have_mypy, tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text(
        "import vemra\n"
        "def f(t: vemra.ArrowData) -> None:\n"
        "    vemra.write_sheet_arrow_to_bytes(t, charts=[{'chart_type': 'Column', 'data_range': (0, 0, 1, 1)}])\n"
        "    vemra.write_sheet_arrow_to_bytes(t, tables=[{'name': 'T', 'start_row': 1}])\n"
        "    vemra.write_sheets_arrow_to_bytes([{'data': t, 'freeze_row': 1}])\n"
        "    vemra.write_sheet_arrow_to_bytes(t, cell_styles=[{'row': 1, 'col': 0, 'fill': {'pattern': 'Solid'}}])\n"
        "    vemra.write_sheet_arrow(t, 'a.xlsx', auto_filer=True)\n")
    out = mypy(bad).stdout
    assert mypy(bad).returncode == 1
    for line in (3, 4, 5, 6, 7):
        assert f"bad.py:{line}: error" in out, out


def test_the_example_runs_silently_and_reads_back(tmp_path):
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        import typed_example
    finally:
        sys.path.remove(str(EXAMPLE.parent))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        paths = typed_example.main(tmp_path)
    for path in paths[:4]:
        book = openpyxl.load_workbook(path)
        ws = book.worksheets[0]
        assert ws["A1"].value == "Quarterly report"
        assert ws["A3"].value == "region" and ws["B4"].value == 10.5
        assert ws.freeze_panes == "B4"
        assert [str(r) for r in ws.merged_cells.ranges] == ["A1:C1"]
        assert len(ws._charts) == 1 and len(ws._images) == 1
        assert ws.column_dimensions["D"].hidden
    assert len(openpyxl.load_workbook(paths[0]).worksheets[0].tables) == 1
    assert openpyxl.load_workbook(paths[5]).sheetnames == ["A", "Sheet2"]
