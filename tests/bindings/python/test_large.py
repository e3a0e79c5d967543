"""Members past 2 and 4 GiB, which the 32-bit offsets of kqTell and kqLseek cannot name.

The archive is sparse: its first two members are 2 GiB of holes each, so
the test costs no disk where the file system makes holes, and skips where
it does not.
"""

import struct
import zlib

import pytest

import kq

_MAGIC = b"\x67\x57\x04\x01"


def _header(name: bytes, data_size: int, crc: int) -> bytes:
    tail = struct.pack("<IHHHIII4B5sH", 1700000000, 0x8180, 0, 0, data_size, data_size, crc,
                       1, 16, 0, 0, b"\0" * 5, 0)
    return _MAGIC + bytes([0x31, 0x12]) + struct.pack("<H", len(name)) + name + tail


def test_a_member_past_4_gib_is_listed_tested_and_extracted(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    hole = (2 << 30) + 100
    late = b"the member past four gigabytes\n" * 100
    with open("sparse.arq", "wb") as out:
        for name in (b"hole1.bin", b"hole2.bin"):
            out.write(_header(name, hole, 0))
            out.seek(hole, 1)
        out.write(_header(b"late.txt", len(late), zlib.crc32(late)))
        out.write(late)
        out.write(_header(b"", 0, 0))
    if (tmp_path / "sparse.arq").stat().st_blocks * 512 > 1 << 30:
        pytest.skip("the file system makes no holes: the archive would take 4 GiB")
    listed = list(kq.members("sparse.arq"))
    assert [member.name for member in listed] == ["hole1.bin", "hole2.bin", "late.txt"]
    assert listed[1].size == hole
    listed[2].test()
    with kq.Archive("sparse.arq") as archive:
        archive.extract("late.txt", "out")
    assert (tmp_path / "out" / "late.txt").read_bytes() == late
