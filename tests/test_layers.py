"""The source folders form layers: every include points down, and only the binding sees Python.h."""
import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parent.parent / "src"
# Higher layers may include lower ones; arrow and zip sit beside each other on base.
RANK = {"python": 5, "workbook": 4, "parts": 3, "model": 2, "arrow": 1, "zip": 1, "base": 0}
INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^">]+)[">]', re.M)


def includes():
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".cpp", ".hpp", ".inc"):
            folder = path.relative_to(SRC).parts[0]
            for target in INCLUDE.findall(path.read_text()):
                yield path.relative_to(SRC).as_posix(), folder, target


def test_every_folder_has_a_layer():
    assert sorted(p.name for p in SRC.iterdir() if p.is_dir()) == sorted(RANK)


def test_includes_point_down():
    wrong = [(f, t) for f, folder, t in includes()
             if "/" in t and t.split("/")[0] in RANK and t.split("/")[0] != folder
             and RANK[t.split("/")[0]] >= RANK[folder]]
    assert wrong == []


@pytest.mark.parametrize("header", ["Python.h", "datetime.h"])
def test_only_the_binding_includes_python(header):
    assert [f for f, folder, t in includes() if t == header and folder != "python"] == []
