"""Members past 2 GiB, which the 32-bit offsets of kqTell and kqLseek cannot name.

The archive is sparse: its first member is 2 GiB of holes, so the test
costs no disk where the file system makes holes, and skips where it does not.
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


def test_a_member_past_2_gib_is_listed_and_tested(tmp_path):
    path = tmp_path / "sparse.arq"
    hole = (2 << 30) + 100
    late = b"the member past two gigabytes\n" * 100
    with open(path, "wb") as out:
        out.write(_header(b"hole.bin", hole, 0))
        out.seek(hole, 1)
        out.write(_header(b"late.txt", len(late), zlib.crc32(late)))
        out.write(late)
        out.write(_header(b"", 0, 0))
    if path.stat().st_blocks * 512 > 1 << 30:
        pytest.skip("the file system makes no holes: the archive would take 2 GiB")
    listed = list(kq.members(str(path)))
    assert [member.name for member in listed] == ["hole.bin", "late.txt"]
    assert listed[0].size == hole
    listed[1].test()
