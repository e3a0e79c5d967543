"""Loading libkq, the MemberBlock record and the prototypes of the exports.

Everything here is private to the package: the public names live in the
modules beside it.
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import sys
import threading
from typing import Iterator

__all__ = ["LibraryNotFound", "MemberBlock", "CALLBACK", "lib", "library_path", "calling",
           "has_threads"]

if sys.platform == "win32":
    _NAMES = ("kq.dll",)
    _LOADER = ctypes.WinDLL  # the DLL's exports and callbacks are __stdcall
    _FUNCTYPE = ctypes.WINFUNCTYPE
elif sys.platform == "darwin":
    _NAMES = ("libkq.3.dylib",)
    _LOADER = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE
else:
    _NAMES = ("libkq.so.3",)
    _LOADER = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE

_INSTALL_HINT = (
    "Build and install the library from the kq source tree:\n"
    "    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release\n"
    "    cmake --build build\n"
    "    cmake --install build --prefix /usr/local && ldconfig    # as root\n"
    "or set KQ_LIBRARY to the path of {name} (for example build/{name})."
)


class LibraryNotFound(ImportError):
    """The kq shared library could not be loaded; the message says how to install it."""


def _load() -> tuple[ctypes.CDLL, str]:
    chosen = os.environ.get("KQ_LIBRARY")
    candidates = (chosen,) if chosen else _NAMES
    reasons = []
    for name in candidates:
        try:
            return _LOADER(name), name
        except OSError as error:
            reasons.append(f"{name}: {error}")
    where = f"KQ_LIBRARY={chosen}" if chosen else " or ".join(_NAMES)
    raise LibraryNotFound(
        f"kq: cannot load the kq library ({where}).\n"
        + "\n".join(reasons)
        + "\n"
        + _INSTALL_HINT.format(name=_NAMES[0])
    )


lib, library_path = _load()

KQ_NAME_SIZE = 272


class MemberBlock(ctypes.Structure):
    """The per-member control block of kq.h: natural alignment, 348 bytes."""

    _fields_ = [
        ("inputHandle", ctypes.c_int32),
        ("outputHandle", ctypes.c_int32),
        ("versionMadeBy", ctypes.c_int32),
        ("versionNeeded", ctypes.c_int32),
        ("nameLength", ctypes.c_int32),
        ("fileTime", ctypes.c_uint32),
        ("fileMode", ctypes.c_uint16),
        ("ownerId", ctypes.c_int32),
        ("groupId", ctypes.c_int32),
        ("compressedSize", ctypes.c_uint32),
        ("uncompressedSize", ctypes.c_uint32),
        ("storedCrc", ctypes.c_uint32),
        ("method", ctypes.c_int32),
        ("hostSystem", ctypes.c_int32),
        ("flags", ctypes.c_int32),
        ("reservedByte", ctypes.c_int32),
        ("extraLength", ctypes.c_int32),
        ("headerBytes", ctypes.c_uint8 * 5),
        ("cancel", ctypes.c_int16),
        ("name", ctypes.c_char * KQ_NAME_SIZE),
    ]


if ctypes.sizeof(MemberBlock) != 348:  # pragma: no cover - a broken build
    raise ImportError(f"kq: MemberBlock is {ctypes.sizeof(MemberBlock)} bytes, not 348")

CALLBACK = _FUNCTYPE(ctypes.c_int16, ctypes.POINTER(MemberBlock), ctypes.c_int32, ctypes.c_uint32)

_i16, _i32, _u32 = ctypes.c_int16, ctypes.c_int32, ctypes.c_uint32
_ptr, _str = ctypes.c_void_p, ctypes.c_char_p
_block = ctypes.POINTER(MemberBlock)
_PROTOTYPES = {
    "kqInit": (_i16, []),
    "kqRegisterFunction": (_i16, [_i32, CALLBACK]),
    "kqOpenFile": (_i32, [_str, _i32]),
    "kqCloseFile": (_i16, [_i32]),
    "kqLseek": (_i32, [_i32, _i32, _i32]),
    "kqTell": (_i32, [_i32]),
    "kqBufCRC32": (_u32, [_ptr, _i32]),
    "kq_ComputeCRC32Block": (_u32, [_u32, _ptr, _u32]),
    "kqFirst": (_i16, [_block]),
    "kqNext": (_i16, [_block]),
    "kqTestFile": (_i16, [_block]),
    "kqBuf2BufInit": (_i16, []),
    "kqBuf2BufClose": (_i16, []),
    "kqBuf2BufCompress": (_i32, [_ptr, _ptr, _i32]),
    "kqBuf2BufExpand": (_i16, [_ptr, _ptr, _i32, _i32]),
    "kqBufEncrypt": (_i32, [_ptr, _i32, _i32]),
    "kqSetPassword": (_i16, [_str]),
    "kqOpenArchive": (_i16, [_str, _i32]),
    "kqAdd": (_i16, [_str]),
    "kqDelete": (_i16, [_str]),
    "kqExtract": (_i16, [_str, _str]),
    "kqProcessArchive": (_i16, []),
    "kqCloseArchive": (_i16, []),
    "kqIsArchive": (_i16, [_str]),
}
for _name, (_result, _arguments) in _PROTOTYPES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments

# Workers for the additions of a run; a libkq.so.3 from before them lacks it.
has_threads = hasattr(lib, "kqSetThreads")
if has_threads:
    lib.kqSetThreads.restype = _i16
    lib.kqSetThreads.argtypes = [_i32]

# The library's state is process-wide and serves one thread at a time: every
# call into it, and every run with its callbacks, holds this lock.  The CRC
# functions are the exception: they read only the CRC table, which is compiled
# into the library, and their arguments.
_lock = threading.RLock()
_in_callback = False


@contextlib.contextmanager
def calling() -> Iterator[ctypes.CDLL]:
    """Holds the module's lock around a sequence of library calls.

    A callback that the library is running may not call back into it; this
    refuses that instead of corrupting the library's state.
    """
    with _lock:
        if _in_callback:
            raise RuntimeError("kq: a callback cannot call the kq library")
        yield lib


@contextlib.contextmanager
def in_callback() -> Iterator[None]:
    """Marks the time a callback runs (the lock is already held)."""
    global _in_callback
    _in_callback = True
    try:
        yield
    finally:
        _in_callback = False


with calling() as _library:
    _library.kqInit()
