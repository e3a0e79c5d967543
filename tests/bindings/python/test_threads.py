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
