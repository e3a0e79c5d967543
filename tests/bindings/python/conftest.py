"""Runs the bindings from the source tree against the library built in it.

KQ_LIBRARY names the library (ctest passes the one it built); without it,
build/libkq.so.3 of this tree is used.
"""

import os
import pathlib
import shutil
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
os.environ.setdefault("KQ_LIBRARY", str(ROOT / "build" / "libkq.so.3"))
# Some tests run from other directories, and so do the interpreters they start.
os.environ["KQ_LIBRARY"] = os.path.abspath(os.environ["KQ_LIBRARY"])
sys.path.insert(0, str(ROOT / "bindings" / "python"))

FIXTURES = ROOT / "tests" / "fixtures" / "canterbury"


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """A small tree in a fresh current directory: text that packs, data that
    does not, an empty file and nested directories."""
    monkeypatch.chdir(tmp_path)
    root = tmp_path / "tree"
    (root / "docs" / "deep").mkdir(parents=True)
    (root / "code").mkdir()
    shutil.copy(FIXTURES / "alice29.txt", root / "alice29.txt")
    shutil.copy(FIXTURES / "fields.c", root / "code" / "fields.c")
    shutil.copy(FIXTURES / "xargs.1", root / "docs" / "deep" / "xargs.1")
    (root / "docs" / "random.bin").write_bytes(os.urandom(3000))
    (root / "docs" / "empty.txt").write_bytes(b"")
    return root


def read_tree(root):
    """{relative path: bytes} of every file below root."""
    return {path.relative_to(root).as_posix(): path.read_bytes()
            for path in sorted(root.rglob("*")) if path.is_file()}
