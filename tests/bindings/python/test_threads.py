import os
import threading

import kq
from conftest import FIXTURES, read_tree


def test_two_threads_calling_at_once_both_get_correct_results(tree):
    """Without the module's lock the second thread would find the library
    busy (buffer mode and an open archive exclude each other) or corrupt
    the run of the first."""
    text = (FIXTURES / "alice29.txt").read_bytes()
    failures = []
    start = threading.Barrier(2)

    def buffers():
        start.wait()
        for round in range(40):
            data = text[round * 1000:round * 1000 + 20000] + os.urandom(round)
            if kq.decompress(kq.compress(data), len(data)) != data:
                failures.append(f"buffer round {round}")
            if kq.crc32(data) != kq.crc32(data[100:], kq.crc32(data[:100])):
                failures.append(f"crc round {round}")

    def archives():
        start.wait()
        original = read_tree(tree)
        for round in range(8):
            with kq.Archive(f"thread{round}") as archive:
                archive.add("tree/*")
            with kq.Archive(f"thread{round}") as archive:
                archive.extract("*", f"out{round}")
            if read_tree(tree.parent / f"out{round}" / "tree") != original:
                failures.append(f"archive round {round}")

    def run(work):
        try:
            work()
        except Exception as error:  # reported by the main thread
            failures.append(repr(error))

    threads = [threading.Thread(target=run, args=(work,)) for work in (buffers, archives)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_workers_give_the_same_archive_and_progress(tree):
    """Additions compressed on several threads: byte for byte the archive
    of one thread, with the same notifications, heard on the calling
    thread."""
    results = []
    for threads in (1, 4, 0):
        heard = []

        def progress(code, value, name):
            heard.append((code, value, name, threading.get_ident()))

        path = f"workers{threads}.arq"
        with kq.Archive(path, threads=threads, progress=progress) as archive:
            archive.add("tree/*")
        with open(path, "rb") as archive_file:
            results.append((archive_file.read(), heard))
    for archive_bytes, heard in results[1:]:
        assert archive_bytes == results[0][0]
        assert heard == results[0][1]
    assert {ident for *_, ident in results[0][1]} == {threading.get_ident()}


def test_threads_setting_is_checked():
    for wrong in (-1, 65, 2.0):
        try:
            kq.Archive("x", threads=wrong)
        except ValueError:
            continue
        raise AssertionError(f"threads={wrong!r} was taken")


def test_crc32_needs_no_lock(tree):
    """A callback may take CRCs, and CRCs run while a run holds the lock."""
    text = (FIXTURES / "alice29.txt").read_bytes()
    crcs = []

    def progress(code, value, name):
        crcs.append(kq.crc32(text[:1000]))

    with kq.Archive("crc", progress=progress) as archive:
        archive.add("tree/*")
    assert crcs and set(crcs) == {kq.crc32(text[:1000])}
