"""kq: compression and archives through the kq library (``libkq.so.3`` / ``kq.dll``).

Buffers::

    packed = kq.compress(data)              # data that does not pack comes back unchanged
    assert kq.decompress(packed, len(data)) == data
    kq.crc32(data)                          # as zlib.crc32

Archives::

    with kq.Archive("backup") as archive:   # backup.arq
        archive.add("src/*.c")
        archive.extract("*.txt", "out")     # both in one run when the block ends
    for member in kq.members("backup"):
        print(member.name, member.size, member.time)

Threads: the library's state is process-wide and serves one thread at a
time.  This module therefore serialises its calls with one lock: calls
from several threads are safe and run one after the other (an archive run
holds the lock from its start to its end).  :func:`crc32` alone takes no
lock: it reads only its arguments and a table built at import, so it runs
on several threads at once and beside an archive run or a buffer call.  An
archive run may itself compress on several cores (``Archive(...,
threads=0)``); its callbacks still run on the thread that called, with the
lock held, and may not call this module, except :func:`crc32`.

Loading: the library is found as an installed ``libkq.so.3`` (``kq.dll``
on Windows, ``libkq.3.dylib`` on macOS); the environment variable
``KQ_LIBRARY`` names a path instead.  When it cannot be loaded, importing
kq raises :class:`kq.LibraryNotFound`, whose message says how to install it.
"""

from ._native import LibraryNotFound, library_path
from .archive import CANCEL, Archive, Member, Overwrite, Progress, archive_file_name, members
from .buffers import compress, crc32, decompress
from .errors import *  # noqa: F401,F403 - the exception classes
from .errors import ERRORS, Error, Warning, error_for
from . import errors as _errors

__version__ = "3.1"

__all__ = [
    "compress", "decompress", "crc32",
    "Archive", "Member", "members", "CANCEL", "Progress", "Overwrite", "archive_file_name",
    "LibraryNotFound", "library_path", "Error", "Warning", "ERRORS", "error_for",
] + [name for name in _errors.__all__ if name not in ("Error", "Warning", "ERRORS", "error_for")]
