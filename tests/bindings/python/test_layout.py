"""The ctypes MemberBlock must match kq.h: a change to one alone fails here."""

import ctypes
import os
import re
import subprocess

import pytest

from conftest import ROOT
from kq._native import MemberBlock

HEADER = (ROOT / "include" / "kq.h").read_text()
CTYPES = {
    "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "uint16_t": ctypes.c_uint16,
    "int16_t": ctypes.c_int16, "uint8_t": ctypes.c_uint8, "char": ctypes.c_char,
}


def ctypes_layout():
    layout = {name: getattr(MemberBlock, name).offset for name, _ in MemberBlock._fields_}
    layout["sizeof"] = ctypes.sizeof(MemberBlock)
    return layout


def test_fields_and_types_follow_the_header():
    body = re.search(r"typedef struct MemberBlock \{(.*?)\} MemberBlock;", HEADER, re.S).group(1)
    declared = re.findall(r"^\s*(\w+) (\w+)(?:\[(\w+)\])?;", body, re.M)
    assert [name for _, name, _ in declared] == [name for name, _ in MemberBlock._fields_]
    for (kind, name, count), (_, field_type) in zip(declared, MemberBlock._fields_):
        if count:
            length = int(count) if count.isdigit() else int(
                re.search(rf"#define {count} (\d+)", HEADER).group(1))
            assert field_type._type_ is CTYPES[kind] and field_type._length_ == length, name
        else:
            assert field_type is CTYPES[kind], name


def test_offsets_and_size_match_the_header_asserts():
    asserted = {name: int(offset) for name, offset in
                re.findall(r"offsetof\(MemberBlock, (\w+)\) == (\d+)", HEADER)}
    asserted["sizeof"] = int(re.search(r"sizeof\(MemberBlock\) == (\d+)", HEADER).group(1))
    assert asserted["sizeof"] == 348
    layout = ctypes_layout()
    assert layout.pop("inputHandle") == 0
    assert layout == asserted


def test_offsets_and_size_match_the_c_compiler():
    helper = os.environ.get("KQ_LAYOUT_HELPER")
    if not helper:
        pytest.skip("KQ_LAYOUT_HELPER (the compiled member_block_layout) is not set")
    printed = subprocess.run([helper], check=True, capture_output=True, text=True).stdout
    compiled = {name: int(value) for name, value in (line.split() for line in printed.splitlines())}
    assert compiled == ctypes_layout()
