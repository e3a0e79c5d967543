"""Archives: the Archive queue, members() and Member records."""

from __future__ import annotations

import ctypes
import os
import stat
import warnings
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Any, Callable, Iterator, Optional, Union

from ._native import CALLBACK, MemberBlock, calling, has_threads, in_callback, lib
from .errors import (Cancelled, Error, NoFile, NoFileFound, NotReplaced, OperationFailed,
                     PasswordError, PermissionDenied, UnsafeName, Warning, check, error_for)

__all__ = ["Archive", "Member", "members", "CANCEL", "Progress", "Overwrite", "archive_file_name"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A progress callable: ``progress(code, value, name)``; see :class:`Archive`.
Progress = Callable[[int, int, str], Any]
#: An overwrite callable: ``overwrite(code, value, name)``, true to replace the file.
Overwrite = Callable[[int, int, str], Any]

_OPEN_READ = 1
_ARCHIVE_SUBDIRECTORIES = 1
_ARCHIVE_EXTRACT_ONLY = 16
_ARCHIVE_MATCH_PATHS = 32
_ARCHIVE_DISCARD_ON_CANCEL = 64
_ARCHIVE_SHELL_PATTERNS = 128
_CALLBACK_PROGRESS = 100
_CALLBACK_OVERWRITE = 101
_CANCEL = 30
_MAX_THREADS = 64  # KQ_MAX_THREADS
_END_OF_ARCHIVE = -10
_NOTE_BAD_PASSWORD = -29
_NOTE_UNSAFE_NAME = 45
_NOTE_EXTRACT_ASK = 44
_NOTE_PASSWORD_NEEDED = 42
_NOTE_READ_ONLY = 48
_NOTE_RENAME_FAILED = 49
_NOTE_ADD_DONE = 53
_NOTE_EXPANDED = 7
# Notifications that tell why the member being extracted was not written,
# or that it was: each settles it.
_SETTLING = {_NOTE_EXPANDED, _NOTE_BAD_PASSWORD, _NOTE_RENAME_FAILED, 8, -7, -31, -33, -3}
_METHODS = {1: "stored", 2: "compressed"}
_ENCIPHERED = 4


class _Cancel:
    def __repr__(self) -> str:
        return "kq.CANCEL"


#: Returned by a progress or overwrite callable, stops the run (run() then
#: raises kq.Cancelled and the archive stays as it was).
CANCEL = _Cancel()


def _encode(text: PathLike) -> bytes:
    encoded = os.fsencode(text)
    if b"\0" in encoded:
        raise ValueError("kq: a name cannot hold a NUL character")
    return encoded


def _block_name(block: MemberBlock) -> str:
    return os.fsdecode(block.name).replace("\\", "/")


_SEPARATORS = "\\" if os.name == "nt" else "\\/"


def archive_file_name(path: PathLike) -> str:
    """The file the library opens for ``path``, by the library's own rule.

    Trailing blanks go, and ``.arq`` is appended unless the name has an
    extension: a last dot that is neither its first character nor follows a
    dot or a separator.  A dot in a directory part counts, so
    ``my.dir/backup`` is opened as it is and ``.hidden`` as ``.hidden.arq``.
    """
    name = os.fsdecode(os.fspath(path)).rstrip(" ")
    dot = name.rfind(".")
    if dot <= 0 or name[dot - 1] == "." or name[dot - 1] in _SEPARATORS:
        name += ".arq"
    return name


def _password_fits(lib: Any, block: MemberBlock) -> bool:
    """Whether the password set fits an enciphered member, by its header's check bytes:
    the two low bytes of the buffer cipher's check value of the stored CRC."""
    if not block.flags & _ENCIPHERED:
        return True
    if lib.kqBuf2BufInit() < 0:
        return True
    try:
        crc = block.storedCrc - (1 << 32) if block.storedCrc >= 1 << 31 else block.storedCrc
        check = lib.kqBufEncrypt(None, 0, crc) & 0xFFFFFFFF
    finally:
        lib.kqBuf2BufClose()
    return (check & 0xFF) == block.headerBytes[1] and (check >> 8) & 0xFF == block.headerBytes[2]


def _check_readable(path: str) -> None:
    """Opens path for reading and closes it again, without waiting on a FIFO put in its place."""
    os.close(os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0)))


def _tree_problems(top: str) -> list[Error]:
    """What the library's walk of the tree top will pass over, and why."""
    problems: list[Error] = []

    def refused(error: OSError) -> None:
        problems.append(PermissionDenied(f"{error.strerror.lower()}: its entries are not added",
                                         error.filename))

    for directory, directories, files in os.walk(top, onerror=refused):
        for name in directories:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                problems.append(Error("a symbolic link to a directory: not followed", path))
        for name in files:
            path = os.path.join(directory, name)
            try:
                status = os.stat(path)
                if not stat.S_ISREG(status.st_mode):
                    problems.append(Error("not a regular file (a FIFO, socket or device): "
                                          "not added", path))
                    continue
                _check_readable(path)
            except PermissionError:
                problems.append(PermissionDenied("permission denied: not added", path))
            except OSError as error:
                problems.append(NoFile(f"{(error.strerror or 'cannot be read').lower()}: "
                                       "not added", path))
    return problems


@dataclass(frozen=True)
class Member:
    """One member of an archive, as its header describes it.

    ``crc`` is the CRC-32 of the stored (packed, enciphered) bytes, not of
    the file: :meth:`test` checks it.  ``time`` is the file's modification
    time (UTC).
    """

    name: str
    size: int
    packed_size: int
    method: str
    time: datetime
    crc: int
    enciphered: bool
    archive: str = field(repr=False)
    _offset: int = field(repr=False, compare=False)  # negative: past 2 GiB - 1
    _block: bytes = field(repr=False, compare=False)
    _password: Optional[str] = field(repr=False, compare=False)
    _index: int = field(default=0, repr=False, compare=False)  # in the archive's order

    @property
    def ratio(self) -> int:
        """The packed size as a whole percentage of the size (100 for an empty member)."""
        return 100 if self.size == 0 else self.packed_size * 100 // self.size

    def test(self) -> None:
        """Checks the stored bytes against the CRC and that they expand to ``size`` bytes.

        Raises :class:`kq.CrcError` (or another :class:`kq.Error`) when the
        member is damaged, and :class:`kq.PasswordError` when a password was
        given to :func:`members` and does not fit an enciphered member (the
        header's check value tells).  Without a password only an enciphered
        member's CRC is tested.
        """
        block = MemberBlock.from_buffer_copy(self._block)
        with calling() as lib:
            handle = check(lib.kqOpenFile(_encode(self.archive), _OPEN_READ), self.archive)
            try:
                if not self._reach(lib, handle):
                    raise Error("cannot reach the member's data", self.name)
                block.inputHandle = handle
                block.cancel = 0
                check(lib.kqSetPassword(_encode(self._password or "")))
                if self._password and not _password_fits(lib, block):
                    raise PasswordError(name=self.name)
                result = lib.kqTestFile(ctypes.byref(block))
            finally:
                lib.kqSetPassword(b"")
                lib.kqCloseFile(handle)
        check(result, self.name)

    def _reach(self, lib, handle: int) -> bool:
        """Puts handle at the member's data: by its offset where the 32-bit
        kqLseek reaches it, else by walking the headers from the first."""
        if self._offset >= 0:
            return lib.kqLseek(handle, self._offset, 0) == self._offset
        walker = MemberBlock()
        walker.inputHandle = handle
        result = lib.kqFirst(ctypes.byref(walker))
        for _ in range(self._index):
            if result != 0:
                return False
            result = lib.kqNext(ctypes.byref(walker))
        return result == 0


def members(path: PathLike, password: Optional[str] = None) -> Iterator[Member]:
    """Yields the members of the archive at ``path`` (``.arq`` added without extension).

    The headers are all read before the first member is yielded, so the
    archive may change while the caller walks them.  ``password`` is used
    only by :meth:`Member.test`.
    """
    file = archive_file_name(path)
    name = _encode(file)
    found = []
    with calling() as lib:
        check(lib.kqIsArchive(name), file)
        handle = check(lib.kqOpenFile(name, _OPEN_READ), file)
        try:
            block = MemberBlock()
            block.inputHandle = handle
            result = lib.kqFirst(ctypes.byref(block))
            while result == 0:
                found.append(Member(
                    name=_block_name(block),
                    size=block.uncompressedSize,
                    packed_size=block.compressedSize,
                    method=_METHODS.get(block.method, f"unknown ({block.method})"),
                    time=datetime.fromtimestamp(block.fileTime, timezone.utc),
                    crc=block.storedCrc,
                    enciphered=bool(block.flags & _ENCIPHERED),
                    archive=file,
                    _offset=lib.kqTell(handle),
                    _block=bytes(block),
                    _password=password,
                    _index=len(found),
                ))
                result = lib.kqNext(ctypes.byref(block))
        finally:
            lib.kqCloseFile(handle)
    if result != _END_OF_ARCHIVE:
        raise error_for(result, file)
    return iter(found)


class _Run:
    """The callbacks of one archive run and what they saw."""

    def __init__(self, progress: Optional[Progress], overwrite: Union[bool, Overwrite]) -> None:
        self.progress = progress
        self.overwrite = overwrite
        self.cancelled = False  # a callable asked for it
        self.exception: Optional[BaseException] = None
        self.problems: list[Error] = []
        self.added: list[int] = []  # files each add request added, in queue order
        # The target of the member being extracted, until something tells
        # whether its file was written.
        self.target: Optional[str] = None

    def finish_target(self) -> None:
        """Names the member being extracted when nothing told why its file was not written."""
        if self.target is not None and not self.stopping:
            self.problems.append(OperationFailed("the file could not be written: not extracted",
                                                 self.target))
        self.target = None

    @property
    def stopping(self) -> bool:
        return self.cancelled or self.exception is not None

    def _stop(self, block: MemberBlock, code: int) -> int:
        # Set at every later notification too, so that the library gives up
        # the rest of the run as soon as it can.
        block.cancel = _CANCEL
        return 1 if code == _NOTE_EXTRACT_ASK else 0

    def _note_problem(self, code: int, value: int, name: str) -> None:
        if code == _NOTE_BAD_PASSWORD:
            self.problems.append(PasswordError("the password does not fit: not extracted or "
                                               "not deleted", name))
        elif code == _NOTE_UNSAFE_NAME:
            self.problems.append(UnsafeName(name=name))
        elif code == _NOTE_READ_ONLY and value == 1:
            self.problems.append(NotReplaced("the existing file is read-only: not replaced",
                                             name))
        elif code == _NOTE_RENAME_FAILED:
            self.problems.append(NotReplaced("the expanded file could not take the target's "
                                             "place", name, _NOTE_RENAME_FAILED))

    def on_progress(self, pointer: Any, code: int, value: int) -> int:
        block = pointer.contents
        try:
            name = _block_name(block)
            if code == _NOTE_ADD_DONE:
                self.added.append(value)
            elif code == _NOTE_EXTRACT_ASK:
                self.finish_target()
                self.target = name
            elif code in _SETTLING or (code == _NOTE_READ_ONLY and value == 1):
                self.target = None
            self._note_problem(code, value, name)
            if self.stopping:
                return self._stop(block, code)
            if self.progress is None:
                return 0
            with in_callback():
                answer = self.progress(code, value, name)
            if answer is CANCEL:
                self.cancelled = True
                return self._stop(block, code)
            if code == _NOTE_PASSWORD_NEEDED and isinstance(answer, str):
                # The one call the library takes from inside a notification.
                check(lib.kqSetPassword(_encode(answer)))
            if code == _NOTE_EXTRACT_ASK and answer is False:
                self.target = None  # the caller's own choice
                return 1
            return 0
        except BaseException as error:  # re-raised by run() once the library returned
            self.exception = error
            return self._stop(block, code)

    def on_overwrite(self, pointer: Any, code: int, value: int) -> int:
        block = pointer.contents
        try:
            if self.stopping:
                self._stop(block, code)
                return 0
            if not callable(self.overwrite):
                if not self.overwrite:
                    self.target = None  # kept, as the caller asked
                return 1 if self.overwrite else 0
            with in_callback():
                answer = self.overwrite(code, value, _block_name(block))
            if answer is CANCEL:
                self.cancelled = True
                self._stop(block, code)
                return 0
            if not answer:
                self.target = None
            return 1 if answer else 0
        except BaseException as error:
            self.exception = error
            self._stop(block, code)
            return 0


class Archive:
    """An archive file and a queue of additions, deletions and extractions.

    ``with kq.Archive("backup") as archive:`` queues requests with
    :meth:`add`, :meth:`delete` and :meth:`extract`; :meth:`run` carries
    them out in one run that rebuilds the archive through a work file and
    puts it in the archive's place only when the run completed.  Leaving
    the ``with`` block normally runs whatever is still queued; leaving it
    through an exception discards the queue, and the archive stays as it
    was.  The library is held (see the module's lock) only during a run.

    ``subdirectories``: additions search the directories below a pattern's
    directory and keep relative paths; extractions recreate them.

    ``match_paths`` (on by default): patterns follow the shell's rules
    (``KQ_ARCHIVE_SHELL_PATTERNS``): ``*`` is any run of characters, so
    ``"*.gz"`` matches ``x.tar.gz`` and ``"*.*"`` only dotted names; a
    delete or extract pattern with a directory part, such as
    ``"src/old/*.c"``, selects by the member's whole stored path, one
    without by the file-name part wherever it lies; letters match in either
    case only where file names ignore case (Windows); a literal name
    extracts every member it names.  Off, the C library's own matching
    holds: only the file-name part counts, and a star stops at the first
    character that follows it in the pattern.

    :meth:`add` of a directory adds its whole tree; of a file that is
    missing or cannot be read raises :class:`kq.NoFile` (a
    ``FileNotFoundError``) or :class:`kq.PermissionDenied` (a
    ``PermissionError``) at once.  A pattern that matches no file, and
    entries of a tree that cannot be stored (unreadable, not a regular
    file, a link to a directory), are reported after the run as
    ``errors`` says.

    ``password``: members are added enciphered under it, and enciphered
    members are extracted or deleted with it (a light obfuscation, not
    strong encryption).

    ``progress(code, value, name)`` receives every ``KQ_NOTE_*``
    notification (see kq.h).  Returning :data:`kq.CANCEL` stops the run;
    at code 44 (about to extract ``name``), returning ``False`` skips that
    member; at code 42 (the password does not fit ``name``), returning a
    string tries it as the password from then on.  ``overwrite(code, value, name)`` is asked before an existing
    file is replaced (true: replace); ``True`` replaces without asking,
    ``False`` keeps every existing file.  A callable that raises stops the
    run like a cancel, and :meth:`run` re-raises its exception once the
    library has returned.  Callbacks may not call the kq module.

    ``threads``: how many worker threads compress the files that additions
    add (0: one per processor; 1, the default: the calling thread alone).
    The archive, the notifications and the callbacks' thread are the same
    for every count; the run still holds the module's lock.

    ``errors`` says what becomes of what the library reports only as a
    notification (a wrong password, an unsafe name, a file not replaced):
    ``"raise"`` raises the first as a :class:`kq.Error` once the run is
    done, ``"warn"`` issues each as a :class:`kq.Warning`, ``"ignore"``
    keeps them quiet.  Either way they are in :attr:`problems`.
    """

    def __init__(self, path: PathLike, subdirectories: bool = True, *,
                 password: Optional[str] = None, progress: Optional[Progress] = None,
                 overwrite: Union[bool, Overwrite] = True, match_paths: bool = True,
                 errors: str = "raise", threads: int = 1) -> None:
        if errors not in ("raise", "warn", "ignore"):
            raise ValueError(f"errors must be 'raise', 'warn' or 'ignore', not {errors!r}")
        if not isinstance(threads, int) or not 0 <= threads <= _MAX_THREADS:
            raise ValueError(f"threads must be 0 to {_MAX_THREADS}, not {threads!r}")
        if threads != 1 and not has_threads:
            raise RuntimeError("kq: this libkq cannot compress on several threads")
        self.threads = threads
        self.path = archive_file_name(path)
        self.subdirectories = subdirectories
        self.password = password
        self.progress = progress
        self.overwrite = overwrite
        self.match_paths = match_paths
        self.errors = errors
        #: What the last run reported only by notification.
        self.problems: list[Error] = []
        self._queue: list[tuple[str, bytes, bytes]] = []
        self._tree_problems: list[Error] = []

    def __enter__(self) -> "Archive":
        if os.path.exists(self.path):
            with calling() as lib:
                check(lib.kqIsArchive(_encode(self.path)), self.path)
        return self

    def __exit__(self, kind: Any, error: Any, trace: Any) -> None:
        if kind is None and self._queue:
            self.run()
        self.close()

    def close(self) -> None:
        """Discards whatever is queued; the archive stays as it is."""
        self._queue.clear()
        self._tree_problems.clear()

    def add(self, pattern: PathLike) -> None:
        """Queues the addition (or replacement) of every file matching ``pattern``.

        A directory stands for its whole tree.  A name without wildcards
        must name a file that can be read: else :class:`kq.NoFile` or
        :class:`kq.PermissionDenied` is raised here, and nothing is queued.
        """
        text = os.fsdecode(os.fspath(pattern))
        _encode(text)
        if not any(c in text for c in "*?["):
            try:
                status = os.stat(text)
            except FileNotFoundError:
                raise NoFile(name=text) from None
            except PermissionError:
                raise PermissionDenied(name=text) from None
            if stat.S_ISDIR(status.st_mode):
                self._tree_problems.extend(_tree_problems(text))
                text = text.rstrip("/" + os.sep) + os.sep + "*"
            elif not stat.S_ISREG(status.st_mode):
                raise NoFile("not a regular file (a FIFO, socket or device)", text)
            else:
                try:
                    _check_readable(text)
                except PermissionError:
                    raise PermissionDenied(name=text) from None
        self._queue.append(("add", _encode(text), b""))

    def delete(self, pattern: PathLike) -> None:
        """Queues the deletion of the members matching ``pattern``."""
        self._queue.append(("delete", _encode(pattern), b""))

    def extract(self, pattern: PathLike = "*", destination: PathLike = "") -> None:
        """Queues the extraction of the members matching ``pattern`` into ``destination``
        (empty: the current directory)."""
        self._queue.append(("extract", _encode(pattern), _encode(destination)))

    def list(self) -> list[Member]:
        """The archive's members as they are on disk (queued requests not yet run)."""
        return list(members(self.path, self.password))

    def test(self) -> list[tuple[Member, Error]]:
        """Tests every member; returns the damaged ones with their errors (empty: all sound)."""
        damaged = []
        for member in self.list():
            try:
                member.test()
            except Error as error:
                damaged.append((member, error))
        return damaged

    def _flags(self) -> int:
        flags = _ARCHIVE_SUBDIRECTORIES if self.subdirectories else 0
        if self.match_paths:
            flags |= _ARCHIVE_MATCH_PATHS | _ARCHIVE_SHELL_PATTERNS
        if all(kind == "extract" for kind, _, _ in self._queue):
            flags |= _ARCHIVE_EXTRACT_ONLY  # read only: no work file
        else:
            flags |= _ARCHIVE_DISCARD_ON_CANCEL
        return flags

    def run(self) -> None:
        """Carries out the queue in one run and empties it.

        Raises the :class:`kq.Error` of a failed run (the archive then stays
        as it was), :class:`kq.Cancelled` when a callable returned
        :data:`kq.CANCEL`, or the exception a callable raised.  After a
        stopped run the archive is as it was; a new archive is not left
        behind.
        """
        if not self._queue:
            return
        flags = self._flags()
        queue, self._queue = self._queue, []
        tree_problems, self._tree_problems = self._tree_problems, []
        # A stopped run discards all it did, in whichever pass it stopped, and
        # a new archive goes again: the library sees to both.
        state = _Run(self.progress, self.overwrite)
        error = self._process(queue, flags, state)
        state.finish_target()
        if state.stopping and isinstance(error, Cancelled):
            error = None
        adds = [os.fsdecode(pattern) for kind, pattern, _ in queue if kind == "add"]
        unmatched = [NoFileFound(name=pattern) for pattern, added in zip(adds, state.added)
                     if added == 0]
        self.problems = tree_problems + state.problems + unmatched
        if state.exception is not None:
            raise state.exception
        if error is not None:
            raise error
        if state.cancelled:
            raise Cancelled("the run was cancelled: the archive is as it was", self.path)
        self._report(self.problems)

    def _process(self, queue: list[tuple[str, bytes, bytes]], flags: int,
                 state: _Run) -> Optional[Error]:
        progress = CALLBACK(state.on_progress)
        overwrite = CALLBACK(state.on_overwrite)
        error: Optional[Error] = None
        with calling() as lib:
            lib.kqRegisterFunction(_CALLBACK_PROGRESS, progress)
            if self.overwrite is not True:
                lib.kqRegisterFunction(_CALLBACK_OVERWRITE, overwrite)
            try:
                if has_threads:
                    check(lib.kqSetThreads(self.threads))
                check(lib.kqSetPassword(_encode(self.password or "")))
                opened = lib.kqOpenArchive(_encode(self.path), flags)
                if opened < 0:
                    return error_for(opened, self.path)
                try:
                    for kind, pattern, destination in queue:
                        if kind == "add":
                            queued = lib.kqAdd(pattern)
                        elif kind == "delete":
                            queued = lib.kqDelete(pattern)
                        else:
                            queued = lib.kqExtract(pattern, destination)
                        if queued < 0:
                            error = error_for(queued, os.fsdecode(pattern))
                            break
                    else:
                        result = lib.kqProcessArchive()
                        if result < 0:
                            error = error_for(result, self.path)
                finally:
                    closed = lib.kqCloseArchive()
                    if closed < 0 and error is None:
                        error = error_for(closed, self.path)
            finally:
                lib.kqRegisterFunction(_CALLBACK_PROGRESS, CALLBACK())
                lib.kqRegisterFunction(_CALLBACK_OVERWRITE, CALLBACK())
                lib.kqSetPassword(b"")
                if has_threads:
                    lib.kqSetThreads(1)
        return error

    def _report(self, problems: list[Error]) -> None:
        if not problems or self.errors == "ignore":
            return
        if self.errors == "raise":
            raise problems[0]
        for problem in problems:
            warnings.warn(Warning(problem), stacklevel=3)
