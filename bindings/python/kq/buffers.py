"""Memory to memory: compress, decompress and crc32."""

from __future__ import annotations

import ctypes

from ._native import calling, lib
from .errors import CrcError, InvalidArgument, NotPacked, TooLarge, check

__all__ = ["compress", "decompress", "crc32"]

_MAX_BUFFER = 0x7FFFFFFF  # lengths are signed 32-bit
_CRC_CHUNK = 1 << 30


def _bytes(data: bytes | bytearray | memoryview) -> bytes:
    return data if isinstance(data, bytes) else bytes(data)


def compress(data: bytes | bytearray | memoryview) -> bytes:
    """Returns ``data`` compressed.

    Data that does not pack (random bytes, already compressed data, a very
    short buffer) comes back unchanged: the result is then as long as the
    input, while a packed result is always shorter.  Keep the length of
    ``data``: :func:`decompress` needs it, and tells the two cases apart by
    it.  The compressed form carries no header and no CRC.  Enters and
    leaves the library's buffer mode around the call.
    """
    plain = _bytes(data)
    if not plain:
        return b""
    if len(plain) > _MAX_BUFFER:
        raise TooLarge("a buffer holds at most 2 GiB - 1 bytes")
    target = ctypes.create_string_buffer(len(plain))
    with calling() as lib:
        check(lib.kqBuf2BufInit())
        try:
            packed = lib.kqBuf2BufCompress(plain, target, len(plain))
        finally:
            lib.kqBuf2BufClose()
    # A packed form as long as the data could not be told from a plain copy
    # by decompress(): the plain copy stands for both.
    if packed == NotPacked.code or packed == len(plain):
        return plain
    check(packed)
    return target.raw[:packed]


def decompress(data: bytes | bytearray | memoryview, size: int) -> bytes:
    """Returns the ``size`` plain bytes that :func:`compress` made ``data`` from.

    ``data`` as long as ``size`` is data that did not pack and comes back
    unchanged: the format cannot tell such a plain copy from damaged data of
    the same length (keep a :func:`crc32` of the plain data to check it).

    Otherwise the result is checked: the compressed form carries no check
    of its own, but the library's compressed form of given bytes is the
    only one it makes, so the result is compressed again and must give
    ``data`` back exactly.  Damaged, cut or padded input, and a ``size``
    other than the one :func:`compress` was given, raise
    :class:`kq.CrcError` instead of returning made-up bytes.  The check
    costs one compression of the result.
    """
    packed = _bytes(data)
    if size < 0 or size > _MAX_BUFFER:
        raise InvalidArgument(f"size must lie in 0 .. 2 GiB - 1, not {size}")
    if len(packed) > size:
        raise InvalidArgument(f"{len(packed)} packed bytes cannot hold {size} plain ones")
    if len(packed) == size:
        return packed
    target = ctypes.create_string_buffer(size)
    with calling() as lib:
        check(lib.kqBuf2BufInit())
        try:
            check(lib.kqBuf2BufExpand(packed, target, size, len(packed)))
        finally:
            lib.kqBuf2BufClose()
    plain = target.raw
    if compress(plain) != packed:
        raise CrcError(f"the {len(packed)} bytes given are not the compressed form of {size} "
                       "bytes: damaged, cut, or of another size")
    return plain


def crc32(data: bytes | bytearray | memoryview, value: int = 0) -> int:
    """Returns the CRC-32 of ``data``, continuing from ``value``, as :func:`zlib.crc32` does.

    ``crc32(b + c) == crc32(c, crc32(b))``; the result is an unsigned 32-bit
    number.
    """
    view = memoryview(_bytes(data))
    crc = ~value & 0xFFFFFFFF
    # Without the module's lock: the CRC reads nothing but its arguments and
    # the table built at import, so it runs beside any other call, a
    # callback's included, and on several threads at once.
    for start in range(0, len(view), _CRC_CHUNK):
        chunk = bytes(view[start:start + _CRC_CHUNK])
        crc = lib.kq_ComputeCRC32Block(crc, chunk, len(chunk))
    return ~crc & 0xFFFFFFFF
