"""What the package was asked and did not do is raised, never passed over."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

import kq
from conftest import ROOT, read_tree


def test_adding_a_directory_adds_its_tree(tree):
    with kq.Archive("backup") as archive:
        archive.add("tree")
    assert sorted(m.name for m in kq.members("backup")) == sorted(
        "tree/" + name for name in read_tree(tree))


@pytest.mark.parametrize("pattern,error,os_error", [
    ("missing.txt", kq.NoFile, FileNotFoundError),
    ("none/*.zz", kq.NoFileFound, FileNotFoundError),
    ("tree/*.zz", kq.NoFileFound, FileNotFoundError),
])
def test_what_matches_nothing_raises(tree, pattern, error, os_error):
    with pytest.raises(error) as raised:
        with kq.Archive("backup") as archive:
            archive.add(pattern)
    assert isinstance(raised.value, os_error) and isinstance(raised.value, kq.Error)
    assert raised.value.filename == pattern and raised.value.errno is not None


def test_an_unreadable_file_raises_permission_error(tmp_path):
    """Run as a normal user: root reads every file, so as root the check runs as nobody."""
    script = ("import kq\n"
              "try:\n"
              "    kq.Archive('backup').add('secret.txt')\n"
              "except PermissionError as error:\n"
              "    assert isinstance(error, kq.Error) and error.filename == 'secret.txt'\n"
              "    print('PermissionError')\n")
    command = [sys.executable, "-c", script]
    place = tmp_path
    if os.geteuid() == 0:
        if not os.access("/usr/bin/setpriv", os.X_OK):
            pytest.skip("runs as root without setpriv to drop privileges")
        place = pathlib.Path(tempfile.mkdtemp(prefix="kq-py-"))
        os.chmod(place, 0o777)
        command = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    try:
        secret = place / "secret.txt"
        secret.write_bytes(b"x")
        secret.chmod(0)
        env = dict(os.environ, PYTHONPATH=str(ROOT / "bindings" / "python"))
        run = subprocess.run(command, cwd=place, env=env, capture_output=True, text=True)
        assert run.stdout.strip() == "PermissionError", run.stderr
    finally:
        if place != tmp_path:
            shutil.rmtree(place)


def test_a_tree_names_what_it_cannot_store(tree):
    os.mkfifo(tree / "fifo")
    os.symlink("docs", tree / "docs-link")
    archive = kq.Archive("backup", errors="ignore")
    archive.add("tree")
    archive.run()
    named = {os.path.relpath(problem.name): type(problem) for problem in archive.problems}
    assert named == {os.path.join("tree", "fifo"): kq.Error,
                     os.path.join("tree", "docs-link"): kq.Error}
    assert "tree/fifo" not in {m.name for m in kq.members("backup")}


@pytest.mark.parametrize("members,pattern,extracted", [
    (["a/x.txt", "b/x.txt"], "x.txt", ["a/x.txt", "b/x.txt"]),
    (["c/f", "c/F"], "c/f", ["c/f"]),
    (["x.tar.gz", "y.gz", "z.txt"], "*.gz", ["x.tar.gz", "y.gz"]),
    (["banana", "ba", "b"], "*a", ["ba", "banana"]),
    (["README", "a.b"], "*.*", ["a.b"]),
])
def test_members_are_selected_by_the_shell_rules(tmp_path, monkeypatch, members, pattern,
                                                 extracted):
    if members == ["c/f", "c/F"] and os.name == "nt":
        pytest.skip("file names ignore case here")
    monkeypatch.chdir(tmp_path)
    for name in members:
        os.makedirs(os.path.dirname(name) or ".", exist_ok=True)
        with open(name, "w") as file:
            file.write(name)
    with kq.Archive("sel") as archive:
        for name in members:
            archive.add(name)
    with kq.Archive("sel") as archive:
        archive.extract(pattern, "out")
    assert sorted(read_tree(tmp_path / "out")) == extracted
    for name in extracted:
        assert (tmp_path / "out" / name).read_text() == name


@pytest.mark.parametrize("data,size", [
    (kq.compress(b"ab" * 500), 2000),          # another size than the one compressed
    (kq.compress(b"ab" * 500), 999),
    (kq.compress(b"ab" * 500)[:-1], 1000),     # cut
    (kq.compress(b"ab" * 500) + b"\0", 1000),  # padded
    (bytes(20), 1000),                          # not compressed data at all
])
def test_decompress_never_makes_up_bytes(data, size):
    with pytest.raises(kq.CrcError):
        kq.decompress(data, size)
    assert kq.decompress(kq.compress(b"ab" * 500), 1000) == b"ab" * 500


def test_archive_names_follow_the_library(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for line in (ROOT / "tests" / "fixtures" / "archive_names.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        given, opened = line.split("\t")
        if ":" in given and os.name != "nt":
            continue  # drive names exist on Windows only
        assert kq.archive_file_name(given) == opened, given
        directory = os.path.dirname(opened.replace("\\", "/"))
        if directory:
            os.makedirs(directory, exist_ok=True)
        (tmp_path / "f.txt").write_bytes(b"f")
        with kq.Archive(given) as archive:
            archive.add("f.txt")
        assert os.path.exists(opened), given
        assert [m.name for m in kq.members(given)] == ["f.txt"]


def test_a_target_that_cannot_be_written_is_named(tree, tmp_path):
    with kq.Archive("backup") as archive:
        archive.add("tree/code/fields.c")
        archive.add("tree/alice29.txt")
    # A file stands where the member's directory goes.
    (tmp_path / "out" / "tree").mkdir(parents=True)
    (tmp_path / "out" / "tree" / "code").write_bytes(b"in the way")
    archive = kq.Archive("backup", errors="ignore")
    archive.extract("*", "out")
    archive.run()
    assert [(type(p), p.name) for p in archive.problems] == [
        (kq.OperationFailed, "out/tree/code/fields.c")]
    assert (tmp_path / "out" / "tree" / "alice29.txt").exists()
