import os
import re
import subprocess
import sys

import kq
from conftest import ROOT

HEADER = (ROOT / "include" / "kq.h").read_text()
HEADER_CODES = {name: int(value) for name, value in
                re.findall(r"#define (KQ_ERR_\w+) \((-\d+)\)", HEADER)}


def test_every_negative_code_of_the_header_has_its_own_error():
    assert sorted(kq.ERRORS) == sorted(HEADER_CODES.values())
    classes = set()
    for name, code in HEADER_CODES.items():
        error = kq.error_for(code, "some/file")
        assert type(error) is kq.ERRORS[code] and isinstance(error, kq.Error)
        assert error.code == code and error.name == "some/file"
        assert error.message and not error.message[0].isupper()  # plain words, not the macro
        assert str(error) == f"some/file: {error.message}"
        assert type(error).__name__ in kq.__all__ and getattr(kq, type(error).__name__) is type(error)
        classes.add(type(error))
    assert len(classes) == len(HEADER_CODES)
    assert type(kq.error_for(-99)) is kq.Error and kq.error_for(-99).code == -99


def test_every_error_class_says_what_the_error_table_says():
    # doc/errors.md is the one table of the words for each result code.
    table = (ROOT / "doc" / "errors.md").read_text()
    rows = re.findall(r"^\| `(KQ_ERR_\w+)` \| (-\d+) \| .+? \| .+? \| `(\w+)` \| (.+?) \|$",
                      table, re.MULTILINE)
    assert sorted(name for name, *_ in rows) == sorted(HEADER_CODES)
    for name, value, class_name, message in rows:
        cls = kq.ERRORS[HEADER_CODES[name]]
        assert int(value) == cls.code, name
        assert (cls.__name__, cls.message) == (class_name, message), name


def test_warnings_carry_the_error():
    warning = kq.Warning(kq.PasswordError(name="a.txt"))
    assert isinstance(warning, UserWarning)
    assert (warning.code, warning.name) == (-29, "a.txt")
    assert str(warning) == "a.txt: the password does not fit"


def test_a_missing_library_says_how_to_install_it(tmp_path):
    env = dict(os.environ, KQ_LIBRARY=str(tmp_path / "libkq.so.3"),
               PYTHONPATH=str(ROOT / "bindings" / "python"))
    run = subprocess.run([sys.executable, "-c", "import kq"], env=env, capture_output=True,
                         text=True)
    assert run.returncode != 0
    assert "LibraryNotFound" in run.stderr
    assert str(tmp_path / "libkq.so.3") in run.stderr
    assert "cmake --install build" in run.stderr and "KQ_LIBRARY" in run.stderr
