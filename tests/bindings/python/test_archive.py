import os
import warnings
from datetime import datetime, timezone

import pytest

import kq
from conftest import FIXTURES, read_tree


def test_add_list_test_extract_round_trip(tree, tmp_path):
    with kq.Archive("backup") as archive:
        archive.add("tree/*")
    assert archive.path == "backup.arq" and os.path.exists("backup.arq")
    listed = {member.name: member for member in kq.members("backup")}
    original = read_tree(tree)
    assert set(listed) == {"tree/" + name for name in original}
    for name, data in original.items():
        member = listed["tree/" + name]
        assert member.size == len(data)
        assert not member.enciphered
        assert member.time == datetime.fromtimestamp(int((tree / name).stat().st_mtime),
                                                     timezone.utc)
        member.test()
    assert listed["tree/alice29.txt"].method == "compressed"
    assert listed["tree/alice29.txt"].packed_size < listed["tree/alice29.txt"].size
    assert listed["tree/docs/random.bin"].method == "stored"
    assert archive.test() == []

    with kq.Archive("backup") as archive:
        archive.extract("*", "restored")
    assert read_tree(tmp_path / "restored" / "tree") == original


def test_replace_and_delete(tree):
    with kq.Archive("backup") as archive:
        archive.add("tree/*")
    (tree / "code" / "fields.c").write_bytes(b"int main(void) { return 0; }\n")
    with kq.Archive("backup") as archive:
        archive.add("tree/code/fields.c")
        archive.delete("tree/docs/*")
    names = {member.name: member for member in kq.members("backup.arq")}
    assert sorted(names) == ["tree/alice29.txt", "tree/code/fields.c"]
    assert names["tree/code/fields.c"].size == 29
    with kq.Archive("backup") as archive:
        archive.extract("fields.c", "out")
    assert (tree.parent / "out/tree/code/fields.c").read_bytes() == b"int main(void) { return 0; }\n"


def test_match_paths_selects_by_the_whole_path(tree):
    (tree / "docs" / "alice29.txt").write_bytes(b"another alice")
    for match_paths, left in ((True, ["tree/docs/alice29.txt"]), (False, [])):
        with kq.Archive("paths", match_paths=match_paths) as archive:
            archive.add("tree/*.txt")
        with kq.Archive("paths", match_paths=match_paths) as archive:
            archive.delete("tree/alice29.txt")
        assert [m.name for m in kq.members("paths") if "alice" in m.name] == left
        os.remove("paths.arq")


def test_password_right_and_wrong(tree, tmp_path):
    with kq.Archive("secret", password="right") as archive:
        archive.add("tree/alice29.txt")
    member, = kq.members("secret")
    assert member.enciphered
    for password in ("right", None):  # without a password only the CRC is tested
        next(kq.members("secret", password=password)).test()
    # A password that does not fit is told by the header's check value.
    with pytest.raises(kq.PasswordError):
        next(kq.members("secret", password="wrong")).test()

    with pytest.raises(kq.PasswordError) as raised:
        with kq.Archive("secret", password="wrong") as archive:
            archive.extract("*", "wrong")
    assert raised.value.code == -29 and raised.value.name.endswith("alice29.txt")
    assert not (tmp_path / "wrong" / "tree" / "alice29.txt").exists()

    with pytest.warns(kq.Warning, match="password"):
        with kq.Archive("secret", password="wrong", errors="warn") as archive:
            archive.extract("*", "wrong")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        archive = kq.Archive("secret", password="wrong", errors="ignore")
        archive.extract("*", "wrong")
        archive.run()
    assert [type(problem) for problem in archive.problems] == [kq.PasswordError]

    with kq.Archive("secret", password="right") as archive:
        archive.extract("*", "right")
    assert (tmp_path / "right/tree/alice29.txt").read_bytes() == (tree / "alice29.txt").read_bytes()

    # Asked at code 42, a progress callable may give the password that fits.
    asked = []

    def progress(code, value, name):
        if code == 42:
            asked.append(name)
            return "right"
    with kq.Archive("secret", password="wrong", progress=progress) as archive:
        archive.extract("*", "asked")
    assert asked == ["asked/tree/alice29.txt"] and archive.problems == []
    assert (tmp_path / "asked/tree/alice29.txt").read_bytes() == (tree / "alice29.txt").read_bytes()


def stopper(code_to_stop, how, nth=1):
    """A progress callable that stops the run at the nth code_to_stop."""
    seen = []

    def progress(code, value, name):
        seen.append(code)
        if code == code_to_stop and seen.count(code) == nth:
            if how == "cancel":
                return kq.CANCEL
            raise KeyError("from the callback")
        return None
    return progress, seen


@pytest.mark.parametrize("how", ["cancel", "raise"])
# Stopped while opening (43: the work file gets the leading data), while
# compressing (1), between the passes (53), while copying the old members
# (the third 43) and while deleting (2).
# When every old member is replaced, no notification reaches the run after
# the additions (53): the package opens archives to discard a stopped run.
@pytest.mark.parametrize("request_kind,pattern,stop_at,nth", [
    ("add", "tree/*", 43, 1), ("add", "tree/*", 1, 1), ("add", "tree/*", 53, 1),
    ("add", "tree/new.txt", 43, 3), ("delete", "*.txt", 2, 1)])
def test_a_stopped_run_leaves_the_archive_as_it_was(tree, how, request_kind, pattern, stop_at,
                                                    nth):
    with kq.Archive("backup") as archive:
        archive.add("tree/*")
    before = open("backup.arq", "rb").read()
    (tree / "new.txt").write_bytes(b"new file " * 100)
    progress, seen = stopper(stop_at, how, nth)
    expected = kq.Cancelled if how == "cancel" else KeyError
    with pytest.raises(expected):
        with kq.Archive("backup", progress=progress) as archive:
            getattr(archive, request_kind)(pattern)
    assert seen[-1] == stop_at and seen.count(stop_at) == nth  # nothing reached it after
    assert open("backup.arq", "rb").read() == before
    assert sorted(os.listdir(".")) == ["backup.arq", "tree"]  # no work file, no copy
    # The library is usable again at once.
    assert len(list(kq.members("backup"))) == len(read_tree(tree)) - 1


@pytest.mark.parametrize("how", ["cancel", "raise"])
def test_a_stopped_run_leaves_no_new_archive(tree, how):
    progress, _ = stopper(6, how)  # the first member compressed
    with pytest.raises((kq.Cancelled, KeyError)):
        kq_archive = kq.Archive("fresh", progress=progress)
        kq_archive.add("tree/*")
        kq_archive.run()
    assert not os.path.exists("fresh.arq")


def test_an_exception_in_a_callback_is_re_raised_after_the_library_returned(tree):
    class Boom(Exception):
        pass

    def overwrite(code, value, name):
        raise Boom(name)

    with kq.Archive("backup") as archive:
        archive.add("tree/*")
    with kq.Archive("backup") as archive:
        archive.extract("*", "")
    with pytest.raises(Boom) as raised:
        with kq.Archive("backup", overwrite=overwrite) as archive:
            archive.extract("*", "")
    assert "tree" in str(raised.value)
    # A callback cannot call the library back (kq.crc32 aside, which needs
    # none of its state).
    with pytest.raises(RuntimeError, match="callback"):
        with kq.Archive("backup", progress=lambda code, value, name: kq.compress(b"x")) as archive:
            archive.add("tree/alice29.txt")
    assert kq.crc32(b"x") == 0x8CDC1683


def test_callbacks_see_the_run_and_choose(tree, tmp_path):
    with kq.Archive("backup") as archive:
        archive.add("tree/*")
    codes = []

    def progress(code, value, name):
        codes.append((code, name))
        return False if name.endswith(".txt") else None  # code 44: skip the .txt files
    with kq.Archive("backup", progress=progress) as archive:
        archive.extract("*", "out")
    assert [code for code, _ in codes if code in (51, 46, 47, 52)] == [51, 46, 47, 52]
    assert (44, "out/tree/alice29.txt") in codes
    assert sorted(read_tree(tmp_path / "out")) == ["tree/code/fields.c", "tree/docs/deep/xargs.1",
                                                   "tree/docs/random.bin"]
    # Existing files: kept with overwrite=False, asked about with a callable.
    (tmp_path / "out/tree/code/fields.c").write_bytes(b"mine")
    with kq.Archive("backup", overwrite=False) as archive:
        archive.extract("fields.c", "out")
    assert (tmp_path / "out/tree/code/fields.c").read_bytes() == b"mine"
    asked = []
    with kq.Archive("backup", overwrite=lambda code, value, name: asked.append(name) or True) as a:
        a.extract("fields.c", "out")
    assert asked == ["out/tree/code/fields.c"]
    assert (tmp_path / "out/tree/code/fields.c").read_bytes() == (tree / "code/fields.c").read_bytes()


def test_leaving_through_an_exception_discards_the_queue(tree):
    with kq.Archive("backup") as archive:
        archive.add("tree/alice29.txt")
    before = open("backup.arq", "rb").read()
    with pytest.raises(ZeroDivisionError):
        with kq.Archive("backup") as archive:
            archive.add("tree/*")
            archive.delete("*")
            1 / 0
    assert open("backup.arq", "rb").read() == before
    with pytest.raises(ZeroDivisionError):
        with kq.Archive("never") as archive:
            archive.add("tree/*")
            1 / 0
    assert not os.path.exists("never.arq")


def test_errors_of_runs(tree):
    (tree.parent / "plain.txt").write_bytes(b"not an archive")
    with pytest.raises(kq.NotArchive) as raised:
        with kq.Archive("plain.txt"):
            pass
    assert raised.value.code == -5 and raised.value.name == "plain.txt"
    with pytest.raises(kq.NotArchive):
        list(kq.members("plain.txt"))
    with pytest.raises(kq.NoFile):
        list(kq.members("missing"))
    with pytest.raises(kq.InvalidArgument):
        with kq.Archive("bad") as archive:
            archive.add("tree/[a-")
    assert not os.path.exists("bad.arq")


def test_a_damaged_member_fails_its_test(tree):
    with kq.Archive("backup") as archive:
        archive.add("tree/alice29.txt")
    member, = kq.members("backup")
    with open("backup.arq", "r+b") as file:
        file.seek(member._offset + 1000)
        byte = file.read(1)
        file.seek(member._offset + 1000)
        file.write(bytes([byte[0] ^ 0xFF]))
    damaged = kq.Archive("backup").test()
    assert [(m.name, type(e)) for m, e in damaged] == [("tree/alice29.txt", kq.CrcError)]
    with pytest.raises(kq.CrcError):
        member.test()


def test_an_unsafe_name_is_reported_and_the_rest_extracted(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    hostile = FIXTURES.parent / "hostile" / "nul_name.arq"  # a member named by one NUL byte
    with pytest.raises(kq.UnsafeName) as raised:
        with kq.Archive(hostile) as archive:
            archive.extract("*", "out")
    assert raised.value.code == 45
    assert (tmp_path / "out" / "keep.txt").exists()
    with pytest.warns(kq.Warning) as warned:
        with kq.Archive(hostile, errors="warn") as archive:
            archive.extract("*", "again")
    assert [type(w.message.error) for w in warned] == [kq.UnsafeName]


def test_a_read_only_target_is_not_replaced_and_reported(tree, tmp_path):
    with kq.Archive("backup") as archive:
        archive.add("tree/code/fields.c")
    target = tmp_path / "out" / "tree" / "code" / "fields.c"
    target.parent.mkdir(parents=True)
    target.write_bytes(b"mine")
    target.chmod(0o444)
    with pytest.raises(kq.NotReplaced) as raised:
        with kq.Archive("backup") as archive:
            archive.extract("*", "out")
    assert raised.value.name == "out/tree/code/fields.c"
    assert target.read_bytes() == b"mine"
