import os
import zlib

import pytest

import kq
from conftest import FIXTURES

CASES = {
    "text": (FIXTURES / "alice29.txt").read_bytes(),
    "runs": b"a" * 2000,
    "one byte": b"x",
    "random": os.urandom(5000),
    "binary": (FIXTURES / "sum").read_bytes(),
}


@pytest.mark.parametrize("name", CASES)
def test_round_trip(name):
    data = CASES[name]
    packed = kq.compress(data)
    assert len(packed) <= len(data)
    assert kq.decompress(packed, len(data)) == data


def test_data_that_does_not_pack_comes_back_unchanged():
    for data in (os.urandom(4096), b"x", bytes(range(256))):
        assert kq.compress(data) == data
    assert len(kq.compress(b"a" * 2000)) == 13  # the library's packed form of a run


def test_a_packed_form_as_long_as_the_data_comes_back_as_the_data():
    # The library packs these 8 bytes into 8: returned as such, decompress
    # would take them for a plain copy.
    data = bytes([3, 1, 3, 0, 2, 2, 0, 2])
    assert kq.compress(data) == data
    assert kq.decompress(kq.compress(data), len(data)) == data


def test_bytes_like_and_empty():
    data = bytearray(b"abc" * 500)
    assert kq.decompress(memoryview(kq.compress(data)), len(data)) == data
    assert kq.compress(b"") == b""
    assert kq.decompress(b"", 0) == b""


def test_decompress_refuses_impossible_sizes():
    with pytest.raises(kq.InvalidArgument):
        kq.decompress(b"abcd", 3)
    with pytest.raises(kq.InvalidArgument):
        kq.decompress(b"", -1)


@pytest.mark.parametrize("data", [b"", b"a", b"hello world", CASES["text"], CASES["random"]])
@pytest.mark.parametrize("start", [0, 1, 0xFFFFFFFF, 0x12345678])
def test_crc32_matches_zlib(data, start):
    assert kq.crc32(data, start) == zlib.crc32(data, start)
    assert kq.crc32(data) == zlib.crc32(data)


def test_crc32_continues_a_running_value():
    data = CASES["text"]
    running = 0
    for start in range(0, len(data), 7001):
        running = kq.crc32(data[start:start + 7001], running)
    assert running == zlib.crc32(data)
