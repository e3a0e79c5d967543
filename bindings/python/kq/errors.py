"""The exceptions and warnings of the kq package.

Every negative result code of the library has its own subclass of
:class:`Error`; :func:`error_for` picks it.  Cases that the library reports
only through its progress notifications (a wrong password, an unsafe name,
a file that was not replaced) are raised as :class:`Error` subclasses or
issued as :class:`Warning`, as the caller chooses.
"""

from __future__ import annotations

import builtins
import errno as _errno
from typing import Optional

__all__ = [
    "Error", "Warning", "error_for", "ERRORS",
    "OperationFailed", "OutOfMemory", "NoFile", "NotArchive", "BadHeader", "CrcError",
    "BadHandle", "VersionError", "EndOfArchive", "Busy", "ShortRead", "ShortWrite",
    "InvalidArgument", "WorkFileError", "NotPacked", "NoHandles", "TooLarge", "BadName",
    "OffsetOutOfRange", "PasswordError", "Cancelled", "DiskFull", "Unsupported", "NoSpace",
    "ArchiveInUse", "UnsafeName", "NotReplaced", "PermissionDenied", "NoFileFound",
]


class Error(Exception):
    """A failure reported by the kq library.

    ``code`` is the library's result code (negative) or, for what the
    library reports only as a notification, the notification's code;
    ``message`` says in plain words what it means; ``name`` is the file or
    member concerned, when there is one.
    """

    code: int = -1
    message: str = "the operation failed"

    def __init__(self, message: Optional[str] = None, name: Optional[str] = None,
                 code: Optional[int] = None) -> None:
        if code is not None:
            self.code = code
        if message is not None:
            self.message = message
        self.name = name
        self._text = self.message if name is None else f"{name}: {self.message}"
        super().__init__(self._text)
        if isinstance(self, OSError):
            # Callers that catch OSError read errno, strerror and filename.
            self.errno = self.os_errno
            self.strerror = self.message
            self.filename = name

    def __str__(self) -> str:
        return self._text


class Warning(builtins.UserWarning):
    """A case the library reports only by notification, issued with :func:`warnings.warn`.

    Carries the same ``code``, ``message`` and ``name`` as the :class:`Error`
    it stands for (``error``).
    """

    def __init__(self, error: Error) -> None:
        self.error = error
        self.code = error.code
        self.message = error.message
        self.name = error.name
        super().__init__(str(error))


def _error(class_name: str, code: int, message: str, *bases: type, os_errno: int = 0) -> type:
    doc = f"Result code {code}: {message}."
    return type(class_name, (Error,) + bases,
                {"code": code, "message": message, "__doc__": doc, "__module__": "kq",
                 "os_errno": os_errno})


OperationFailed = _error("OperationFailed", -1, "the operation failed")
OutOfMemory = _error("OutOfMemory", -3, "not enough memory")
NoFile = _error("NoFile", -4, "the file does not exist or cannot be opened", FileNotFoundError,
                os_errno=_errno.ENOENT)
NotArchive = _error("NotArchive", -5, "not an archive (or no archive is open)")
BadHeader = _error("BadHeader", -6, "a member header is damaged")
CrcError = _error("CrcError", -7, "the stored data does not match its CRC: the member is damaged")
BadHandle = _error("BadHandle", -8, "the stream or the archive cannot be opened")
VersionError = _error("VersionError", -9, "the member needs a newer version of the library")
EndOfArchive = _error("EndOfArchive", -10, "the end of the archive was reached")
Busy = _error("Busy", -11, "the library is busy: an archive is open or buffer mode is on")
ShortRead = _error("ShortRead", -12, "a read ended early")
ShortWrite = _error("ShortWrite", -13, "a write ended early (is the disk full?)")
InvalidArgument = _error("InvalidArgument", -14, "an argument is invalid (null, empty, a bad id or length, or a bad pattern)")
WorkFileError = _error("WorkFileError", -15, "the work file cannot be created or put in the archive's place")
NotPacked = _error("NotPacked", -16, "the data did not compress and was copied")
NoHandles = _error("NoHandles", -17, "all 20 streams are in use")
TooLarge = _error("TooLarge", -18, "the file is too large for an archive member (4 GiB - 1)")
BadName = _error("BadName", -19, "a name is empty, unterminated or too long for the library")
OffsetOutOfRange = _error("OffsetOutOfRange", -20,
                          "an offset beyond 2 GiB - 1, which the 32-bit stream calls cannot reach")
PasswordError = _error("PasswordError", -29, "the password does not fit")
Cancelled = _error("Cancelled", -30, "cancelled by the application")
DiskFull = _error("DiskFull", -31, "the output did not receive all stored bytes (is the disk full?)")
Unsupported = _error("Unsupported", -32, "not supported")
NoSpace = _error("NoSpace", -33, "not enough free space for the expanded member")
ArchiveInUse = _error("ArchiveInUse", -34,
                      "the archive is being updated by another program (or was replaced by one)")
# Reported by the library only as notifications: their codes are those of
# the notifications.
UnsafeName = _error("UnsafeName", 45,
                    "the name leaves the destination or holds a NUL: not extracted")
NotReplaced = _error("NotReplaced", 48, "the existing file could not be replaced")
# Found by the bindings before the library is asked: the operating system's
# refusals, as the OSError subclasses that Python programs catch.
PermissionDenied = _error("PermissionDenied", -4, "permission denied", PermissionError,
                          os_errno=_errno.EACCES)
NoFileFound = _error("NoFileFound", -4, "no file matches", FileNotFoundError,
                     os_errno=_errno.ENOENT)

#: Every negative result code of the library, with its exception class.
ERRORS: dict[int, type] = {
    cls.code: cls
    for cls in (OperationFailed, OutOfMemory, NoFile, NotArchive, BadHeader, CrcError, BadHandle,
                VersionError, EndOfArchive, Busy, ShortRead, ShortWrite, InvalidArgument,
                WorkFileError, NotPacked, NoHandles, TooLarge, BadName, OffsetOutOfRange,
                PasswordError, Cancelled, DiskFull, Unsupported, NoSpace, ArchiveInUse)
}


def error_for(code: int, name: Optional[str] = None) -> Error:
    """Returns the exception for a negative result code (an unknown code gives :class:`Error`)."""
    cls = ERRORS.get(code)
    if cls is None:
        return Error(f"the library failed with result code {code}", name, code)
    return cls(name=name)


def check(code: int, name: Optional[str] = None) -> int:
    """Raises the exception for a negative result, else returns it."""
    if code < 0:
        raise error_for(code, name)
    return code
