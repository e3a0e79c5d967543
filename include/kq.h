/* kq.h -- the public interface of the kq compression and archiving library
 *
 * kq compresses files into members of archive files (".arq"), lists, tests,
 * extracts, replaces and deletes members in one queued run, compresses memory
 * buffers, computes CRC-32 checksums and enciphers stored data under a
 * password.  Every export begins with "kq" and is callable from any language
 * that can call C: 16-bit results are int16_t, 32-bit ones int32_t unless said
 * unsigned.
 *
 * One thread at a time: all of the library's state is process-wide and
 * unguarded.  A callback that the library calls must not call back into it,
 * except to set the password during a KQ_NOTE_PASSWORD_NEEDED notification
 * or to set the block's `cancel` field.
 *
 * Ownership: the application owns its MemberBlocks, its buffers and its
 * StreamHandles (the library owns the streams behind them until kqCloseFile).
 * Strings returned by the library (kqFormatLong) live in library buffers that
 * the next call overwrites.
 */
#ifndef KQ_H
#define KQ_H

#include <stddef.h>
#include <stdint.h>

/* The library's version: members it writes carry versionMadeBy
 * KQ_VERSION_MAJOR * 16 + KQ_VERSION_MINOR. */
#define KQ_VERSION_MAJOR 3
#define KQ_VERSION_MINOR 1
#define KQ_VERSION_STRING "3.1"

/* On 32-bit Windows every export and both callbacks use __stdcall and are
 * exported under their plain names (kq.def); elsewhere the C convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define KQ_API __stdcall
#else
#define KQ_API
#endif

#if defined(_WIN32)
#define KQ_EXPORT
#elif defined(__GNUC__)
#define KQ_EXPORT __attribute__((visibility("default")))
#else
#define KQ_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes: 0 is success, every failure is negative ------------- */
/* The words of each code for the archiver and the bindings: doc/errors.md. */
#define KQ_OK 0
#define KQ_ERR_FAILED (-1)          /* operation failed (open, seek, mode, extraction) */
#define KQ_ERR_NO_MEMORY (-3)       /* not enough memory */
#define KQ_ERR_NO_FILE (-4)         /* the file does not exist / cannot be opened */
#define KQ_ERR_NOT_ARCHIVE (-5)     /* no archive open; not an archive; no header found */
#define KQ_ERR_BAD_HEADER (-6)      /* damaged member header */
#define KQ_ERR_CRC (-7)             /* CRC mismatch */
#define KQ_ERR_BAD_HANDLE (-8)      /* invalid StreamHandle, or archive cannot be opened */
#define KQ_ERR_VERSION (-9)         /* the member needs a newer library */
#define KQ_ERR_END_OF_ARCHIVE (-10) /* end header reached, or no header in the block */
#define KQ_ERR_BUSY (-11)           /* an archive is already open, or buffer mode is on */
#define KQ_ERR_SHORT_READ (-12)     /* short read while copying or testing */
#define KQ_ERR_SHORT_WRITE (-13)    /* short write while copying */
#define KQ_ERR_INVALID_ARG (-14)    /* null or empty string, bad id, length or pattern */
#define KQ_ERR_WORK_FILE (-15)      /* the work file cannot be created or is missing */
#define KQ_ERR_NOT_PACKED (-16)     /* the buffer did not compress and was copied */
#define KQ_ERR_NO_HANDLES (-17)     /* all 20 StreamHandles are in use */
#define KQ_ERR_TOO_LARGE (-18)      /* file too large for an archive member (4 GiB - 1) */
#define KQ_ERR_BAD_NAME (-19)       /* a name is empty, unterminated or too long for the library */
#define KQ_ERR_OFFSET_RANGE (-20)   /* kqTell, kqLseek: offset beyond 2 GiB - 1 */
#define KQ_ERR_PASSWORD (-29)       /* the password does not fit */
#define KQ_ERR_CANCELLED (-30)      /* cancelled by the application */
#define KQ_ERR_DISK_FULL (-31)      /* the output did not receive all stored bytes */
#define KQ_ERR_UNSUPPORTED (-32)    /* not supported */
#define KQ_ERR_NO_SPACE (-33)       /* not enough free space for the expanded member */
#define KQ_ERR_ARCHIVE_IN_USE (-34) /* another program is updating the archive, or replaced it */

/* ---- ProgressCallback notification codes (value is 0 unless stated) ---- */
#define KQ_NOTE_COMPRESSING 1      /* compressing: 0 at start, then plain bytes so far */
#define KQ_NOTE_DELETED 2          /* a member is deleted from the archive */
#define KQ_NOTE_EXPANDING 3        /* expanding: bytes done */
#define KQ_NOTE_REPLACING 4        /* compressing a member that replaces another: start */
#define KQ_NOTE_EXPANDING_STORED 5 /* expanding a stored member: start */
#define KQ_NOTE_COMPRESSED 6       /* member compressed */
#define KQ_NOTE_EXPANDED 7         /* member (or buffer) expanded */
#define KQ_NOTE_UNKNOWN_METHOD 8   /* member of an unrecognised method skipped */
#define KQ_NOTE_TESTING 9          /* testing: 0 at start, then bytes tested so far */
#define KQ_NOTE_TESTED 10          /* testing ended: value is the computed CRC */
#define KQ_NOTE_DIRECTORY 11       /* the finder counted a directory: directories so far */
#define KQ_NOTE_DIRECTORIES 12     /* the finder finished its walk: directories in all */
#define KQ_NOTE_RUN_CANCELLED 30   /* archive run stopped: the application set cancel 30 */
#define KQ_NOTE_RUN_STOPPED 31     /* archive run stopped for another reason */
#define KQ_NOTE_PASSWORD_NEEDED 42 /* password does not fit a member; it may be set now */
#define KQ_NOTE_COPYING 43         /* copying a member or leading data: bytes so far */
#define KQ_NOTE_EXTRACT_ASK 44     /* about to extract; a non-zero result skips it */
#define KQ_NOTE_UNSAFE_NAME 45     /* name leaves the destination or holds a NUL: not extracted */
#define KQ_NOTE_RUN_START 46       /* archive run starts */
#define KQ_NOTE_RUN_END 47         /* archive run ends */
#define KQ_NOTE_READ_ONLY 48       /* target is read-only: 0, then 1 if it still is */
#define KQ_NOTE_RENAME_FAILED 49   /* renaming the expanded file to its target failed */
#define KQ_NOTE_SEARCH_CHUNK 50    /* one chunk of a header search done */
#define KQ_NOTE_ARCHIVE_OPENED 51  /* archive opened */
#define KQ_NOTE_ARCHIVE_CLOSED 52  /* archive closed */
#define KQ_NOTE_ADD_DONE 53        /* one add request done: files added */
#define KQ_NOTE_TIME_CLAMPED 54    /* file time outside 1970..2106: value is the time stored */
#define KQ_NOTE_ARCHIVE_BUSY 55    /* waiting for another program's update: milliseconds so far */
#define KQ_NOTE_ADD_ASK 56         /* KQ_ARCHIVE_ASK_ADDITIONS: a non-zero result passes it over */
#define KQ_NOTE_UP_TO_DATE 57      /* KQ_ARCHIVE_UPDATE: member kept; value is its time */
#define KQ_NOTE_NO_MEMORY (-3)     /* out of memory */
#define KQ_NOTE_CRC_ERROR (-7)     /* CRC mismatch after expansion: computed CRC */
#define KQ_NOTE_TOO_LARGE (-18)    /* the block's file is over 4 GiB - 1: not compressed */
#define KQ_NOTE_BAD_PASSWORD (-29) /* the password does not fit */
#define KQ_NOTE_CANCELLED (-30)    /* cancelled (the encoder's result) */
#define KQ_NOTE_DISK_FULL (-31)    /* output incomplete: drive number (A = 0) */
#define KQ_NOTE_NO_SPACE (-33)     /* not enough free space to expand: drive number */

/* ---- kqOpenFile mode bits (only the four low bits are examined) -------- */
#define KQ_OPEN_READ 1
#define KQ_OPEN_WRITE 2
#define KQ_OPEN_APPEND 4
#define KQ_OPEN_CREATE 8

/* ---- kqOpenArchive flags ----------------------------------------------- */
#define KQ_ARCHIVE_SUBDIRECTORIES 1 /* search subdirectories, keep relative paths */
#define KQ_ARCHIVE_EXTRACT_ONLY 16  /* read only: no work file, a run only extracts */
/* Select by path: a delete or extract pattern holding a directory part
 * ("coll/a/x.txt", "src\*.c") is matched against the member's whole stored
 * name, ASCII case folded and '/' and '\' alike, so it no longer claims
 * coll/b/x.txt.  Without this flag only a pattern's file-name part is
 * matched, whatever its directory part says.  Patterns without a directory
 * part, and every add pattern, keep the file-name rule either way. */
#define KQ_ARCHIVE_MATCH_PATHS 32
/* Discard on a cancel: a run in which the application sets cancel at any
 * notification after KQ_NOTE_RUN_START (of whichever block, in whichever
 * pass, up to and including KQ_NOTE_RUN_END) stops there, returns
 * KQ_ERR_CANCELLED, and leaves the archive exactly as it was:
 * kqCloseArchive discards the work file (and removes an archive this open
 * created).  Files already extracted stay.
 * Without this flag a cancel during the additions keeps the files added so
 * far (see kqProcessArchive). */
#define KQ_ARCHIVE_DISCARD_ON_CANCEL 64
/* Shell patterns, as tar, zip and 7z users know them: '*' matches any run
 * of characters ("*.gz" matches x.tar.gz, "*a" banana, and "*.*" only names
 * with a dot), '?' one character, [a-c] and [!a-c] a set; there is no
 * escape character, and a set such as [*] matches a wildcard character
 * itself.  Additions match the file names they find this way.  A delete or
 * extract pattern with a directory part matches the member's whole stored
 * name ('*' then also crosses directories), one without its file-name part,
 * whether or not KQ_ARCHIVE_SUBDIRECTORIES is set; letters match in either
 * case only on hosts whose file names ignore case (Windows).  A literal
 * name extracts every member it names, not only the first.  Takes
 * precedence over KQ_ARCHIVE_MATCH_PATHS. */
#define KQ_ARCHIVE_SHELL_PATTERNS 128
/* Update: an addition passes over a file for which the archive holds a
 * member of the same stored name whose time is not older than the file's
 * (both in whole seconds, the file's as a member would hold it), and keeps
 * that member unchanged; it notifies KQ_NOTE_UP_TO_DATE instead.  Files
 * without a member, and files newer than theirs, are added as without the
 * flag.  A file older than its member is passed over too: the member is
 * what the archive already knew as newer.  A run whose updates added no
 * file (and that deletes nothing) leaves the archive untouched. */
#define KQ_ARCHIVE_UPDATE 512
/* Store: every file an addition takes becomes a stored member (method
 * KQ_METHOD_STORED, enciphered when a password is set), without an attempt
 * to compress it.  Only the run's additions store; kqCompressFile called
 * by the application compresses as always. */
#define KQ_ARCHIVE_STORE 1024
/* Ask before each addition: for every file an add request finds, the run
 * first notifies KQ_NOTE_ADD_ASK with the block's name holding the member
 * name the file would be stored under ('\' between directories); a
 * non-zero result passes the file over (it is not opened) and keeps a
 * member of that name as it is.  A file whose name no header can hold is
 * passed over before the question. */
#define KQ_ARCHIVE_ASK_ADDITIONS 2048

/* ---- member methods, flags, modes, host system ------------------------- */
#define KQ_METHOD_STORED 1
#define KQ_METHOD_COMPRESSED 2
#define KQ_FLAG_TEXT 1
#define KQ_FLAG_BINARY 2
#define KQ_FLAG_ENCIPHERED 4
#define KQ_MODE_DIRECTORY 0x4000
#define KQ_MODE_REGULAR 0x8000
#define KQ_MODE_READ 0x0100
#define KQ_MODE_WRITE 0x0080
#define KQ_MODE_EXECUTE 0x0040
#define KQ_HOST_SYSTEM 16

/* ---- callbacks --------------------------------------------------------- */
#define KQ_CALLBACK_PROGRESS 100  /* ProgressCallback */
#define KQ_CALLBACK_OVERWRITE 101 /* OverwriteCallback */
#define KQ_CANCEL 30              /* value of MemberBlock.cancel that stops an operation */

/* ---- limits ------------------------------------------------------------ */
#define KQ_MAX_HANDLES 20
#define KQ_NAME_SIZE 272       /* size of MemberBlock.name */
#define KQ_MAX_PATH 268        /* longest name held in a MemberBlock */
#define KQ_MAX_STORED_NAME 254 /* longest name a member header can hold */

/* The per-member control block.  The application (or the archive run) fills
 * it; every notification carries it.  Natural alignment, 348 bytes on every
 * target, whatever packing the including unit asks for (/Zp1, /Zp2,
 * -fpack-struct): the pragma restores the layout the library was built
 * with. */
#pragma pack(push, 4)
typedef struct MemberBlock {
    int32_t inputHandle;       /* stream read: the file to compress, or the archive */
    int32_t outputHandle;      /* stream written: archive/work file, or expanded file */
    int32_t versionMadeBy;     /* major * 16 + minor of the writing library (0x31) */
    int32_t versionNeeded;     /* lowest library version that can read the member */
    int32_t nameLength;        /* characters in name; 0 after the end header */
    uint32_t fileTime;         /* modification time, seconds since 1970 UTC */
    uint16_t fileMode;         /* KQ_MODE_* bits */
    int32_t ownerId;           /* stored as 16 bits */
    int32_t groupId;           /* stored as 16 bits */
    uint32_t compressedSize;   /* stored bytes after the header */
    uint32_t uncompressedSize; /* plain bytes */
    uint32_t storedCrc;        /* CRC-32 of the stored bytes */
    int32_t method;            /* KQ_METHOD_*; stored as 8 bits */
    int32_t hostSystem;        /* stored as 8 bits; archive runs write 16 */
    int32_t flags;             /* KQ_FLAG_*; stored as 8 bits */
    int32_t reservedByte;      /* carried unchanged; stored as 8 bits */
    int32_t extraLength;       /* extra header bytes; written as 0 */
    uint8_t headerBytes[5];    /* carried unchanged; [1], [2] are the password check bytes */
    int16_t cancel;            /* set to KQ_CANCEL during a notification to stop */
    char name[KQ_NAME_SIZE];   /* NUL-terminated, '\' between directories; bytes (below) */
} MemberBlock;
#pragma pack(pop)

/* Compilers without _Static_assert (C89, C99, Visual C++ before /std:c11)
 * get an array type whose size is negative when the layout is wrong. */
#if defined(__cplusplus)
#define KQ_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KQ_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#define KQ_JOIN2(a, b) a##b
#define KQ_JOIN(a, b) KQ_JOIN2(a, b)
#define KQ_STATIC_ASSERT(c, m) typedef char KQ_JOIN(kq_layout_check_, __LINE__)[(c) ? 1 : -1]
#endif
KQ_STATIC_ASSERT(sizeof(MemberBlock) == 348, "MemberBlock size");
KQ_STATIC_ASSERT(offsetof(MemberBlock, outputHandle) == 4, "outputHandle");
KQ_STATIC_ASSERT(offsetof(MemberBlock, versionMadeBy) == 8, "versionMadeBy");
KQ_STATIC_ASSERT(offsetof(MemberBlock, versionNeeded) == 12, "versionNeeded");
KQ_STATIC_ASSERT(offsetof(MemberBlock, nameLength) == 16, "nameLength");
KQ_STATIC_ASSERT(offsetof(MemberBlock, fileTime) == 20, "fileTime");
KQ_STATIC_ASSERT(offsetof(MemberBlock, fileMode) == 24, "fileMode");
KQ_STATIC_ASSERT(offsetof(MemberBlock, ownerId) == 28, "ownerId");
KQ_STATIC_ASSERT(offsetof(MemberBlock, groupId) == 32, "groupId");
KQ_STATIC_ASSERT(offsetof(MemberBlock, compressedSize) == 36, "compressedSize");
KQ_STATIC_ASSERT(offsetof(MemberBlock, uncompressedSize) == 40, "uncompressedSize");
KQ_STATIC_ASSERT(offsetof(MemberBlock, storedCrc) == 44, "storedCrc");
KQ_STATIC_ASSERT(offsetof(MemberBlock, method) == 48, "method");
KQ_STATIC_ASSERT(offsetof(MemberBlock, hostSystem) == 52, "hostSystem");
KQ_STATIC_ASSERT(offsetof(MemberBlock, flags) == 56, "flags");
KQ_STATIC_ASSERT(offsetof(MemberBlock, reservedByte) == 60, "reservedByte");
KQ_STATIC_ASSERT(offsetof(MemberBlock, extraLength) == 64, "extraLength");
KQ_STATIC_ASSERT(offsetof(MemberBlock, headerBytes) == 68, "headerBytes");
KQ_STATIC_ASSERT(offsetof(MemberBlock, cancel) == 74, "cancel");
KQ_STATIC_ASSERT(offsetof(MemberBlock, name) == 76, "name");

/* ProgressCallback (id 100) and OverwriteCallback (id 101).  The block is
 * valid only during the call.  The library ignores a ProgressCallback's
 * result except at KQ_NOTE_EXTRACT_ASK; an OverwriteCallback is called with
 * code 0, value 0 and returns non-zero to replace the existing file. */
typedef int16_t(KQ_API *kqCallback)(MemberBlock *block, int32_t code, uint32_t value);

/* ======================================================================== */
/* Library core                                                             */
/* In library/library_start.cpp (kqInit, kqCleanup: they free the engine's */
/* tables) and core/library_state.cpp (kqRegisterFunction).                 */
/* ======================================================================== */

/* Prepares the library: turns the cipher off and forgets the password.
 * Call once before anything else.  Returns 0 (it needs no memory). */
KQ_EXPORT int16_t KQ_API kqInit(void);

/* Releases the password copy, the decoder table and the compressor's
 * dictionary (both kept from one member to the next).  Open streams, an open
 * archive and buffer mode (with its dictionary) are left alone.  Returns 0. */
KQ_EXPORT int16_t KQ_API kqCleanup(void);

/* Registers (or, with a null function, unregisters) the ProgressCallback
 * (id 100) or the OverwriteCallback (id 101).  Returns 0, or
 * KQ_ERR_INVALID_ARG for any other id (nothing changes). */
KQ_EXPORT int16_t KQ_API kqRegisterFunction(int32_t id, kqCallback function);

/* ======================================================================== */
/* Streams: files named by StreamHandles 0..19                             */
/* In core/stream_table.cpp, over the host layer (core/host.h).             */
/* ======================================================================== */

/* Opens a file.  mode is a set of KQ_OPEN_* bits: CREATE (with READ: "w+")
 * creates or empties; APPEND (with READ: "a+") puts every write at the end;
 * READ|WRITE updates an existing file; READ reads one; WRITE alone creates
 * or empties.  Returns the lowest free handle 0..19, KQ_ERR_INVALID_ARG
 * (null name, no mode bit), KQ_ERR_FAILED (the host refused),
 * KQ_ERR_NO_HANDLES (all 20 in use; a creating mode has already created the
 * file) or KQ_ERR_NO_MEMORY. */
KQ_EXPORT int32_t KQ_API kqOpenFile(const char *name, int32_t mode);

/* Closes a handle.  Returns 0, or KQ_ERR_BAD_HANDLE when it is not open. */
KQ_EXPORT int16_t KQ_API kqCloseFile(int32_t handle);

/* Reads up to count bytes.  Returns the number read (short at end of file
 * or on error); 0 for an invalid handle, a null buffer or count <= 0. */
KQ_EXPORT int32_t KQ_API kqRead(int32_t handle, void *buffer, int32_t count);

/* Writes count bytes.  Returns the number written; 0 under the same
 * refusals as kqRead. */
KQ_EXPORT int32_t KQ_API kqWrite(int32_t handle, const void *buffer, int32_t count);

/* Returns the next byte 0..255, or -1 at end of file, on error or for an
 * invalid handle. */
KQ_EXPORT int32_t KQ_API kqGetByte(int32_t handle);

/* Writes the low 8 bits of byte.  Returns them (0..255), or -1 on error or
 * for an invalid handle.  Note the argument order: byte first. */
KQ_EXPORT int32_t KQ_API kqPutByte(int32_t byte, int32_t handle);

/* Files of any size may be opened, read and written; only kqTell and
 * kqLseek speak of offsets, and they reach the first 2 GiB - 1 bytes.  The
 * library itself works on 64-bit offsets inside, so archives it makes, lists
 * and extracts may be as large as the file system allows. */

/* Returns the current offset from the start of the file; -1 for an invalid
 * handle or a host failure; KQ_ERR_OFFSET_RANGE when the offset lies
 * beyond 2 GiB - 1, which 32 bits cannot report. */
KQ_EXPORT int32_t KQ_API kqTell(int32_t handle);

/* Seeks (origin 0 start, 1 current, 2 end) and clears the end-of-file
 * indicator.  Returns the new offset; -1 (invalid handle, bad origin, host
 * failure); or KQ_ERR_OFFSET_RANGE when the new offset would lie beyond
 * 2 GiB - 1: the stream then stays where it was. */
KQ_EXPORT int32_t KQ_API kqLseek(int32_t handle, int32_t offset, int32_t origin);

/* Returns 16 when the end-of-file indicator is set, 0 when clear, -1 for an
 * invalid handle. */
KQ_EXPORT int32_t KQ_API kqEof(int32_t handle);

/* ======================================================================== */
/* CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320)                    */
/* In engine/common/crc.cpp.                                                */
/* ======================================================================== */

/* Returns the finished CRC-32 of length bytes; 0 when length <= 0 or data
 * is null. */
KQ_EXPORT uint32_t KQ_API kqBufCRC32(const void *data, int32_t length);

/* Continues a running CRC over length bytes, without inversion at either
 * end: start with 0xFFFFFFFF and complement the final value.  A null data
 * pointer or a length of 0 returns crc unchanged. */
KQ_EXPORT uint32_t KQ_API kq_ComputeCRC32Block(uint32_t crc, const void *data, uint32_t length);

/* ======================================================================== */
/* Members: one member at a time, on streams the application opened        */
/* In member/: member_header.cpp (headers), compress_member.cpp,            */
/* expand_member.cpp and member_transfer.cpp (test, skip, copy, append);    */
/* kqFirst and kqNext search for headers in archive/header_search.cpp.      */
/*                                                                          */
/* Each of these returns KQ_ERR_INVALID_ARG for a null block, except         */
/* kqReadHeader and kqWriteHeader: for them a null block names no stream,   */
/* and they return KQ_ERR_BAD_HANDLE.                                       */
/* ======================================================================== */

/* Reads the next member header of block->inputHandle into block (names
 * come back with '\').  Returns 0; KQ_ERR_BAD_HANDLE; KQ_ERR_NOT_ARCHIVE
 * (no magic and the stream at offset 0); KQ_ERR_BAD_HEADER (damaged, name
 * longer than 254, truncated); KQ_ERR_VERSION (needs a newer library);
 * KQ_ERR_END_OF_ARCHIVE (the end header). */
KQ_EXPORT int16_t KQ_API kqReadHeader(MemberBlock *block);

/* Writes block's member header to block->outputHandle ('\' stored as '/').
 * Returns 0, KQ_ERR_BAD_HANDLE, or KQ_ERR_BAD_NAME for a name longer than
 * 254 characters (nothing is written). */
KQ_EXPORT int16_t KQ_API kqWriteHeader(MemberBlock *block);

/* Compresses the file at inputHandle (standing at its first byte) into
 * stored bytes at outputHandle, or stores it when compression does not pay
 * or its extension is one of .ARQ .ZIP .ZOO .ARC .ARJ .LBR .PAK .LZH .CAB;
 * enciphers under a non-empty password.  Writes no header.  Returns 0;
 * KQ_ERR_BAD_HANDLE (also for an output handle that is not open);
 * KQ_ERR_BAD_NAME (name has no terminator inside its field);
 * KQ_ERR_TOO_LARGE (over 4 GiB - 1; nothing written, KQ_NOTE_TOO_LARGE
 * notified); KQ_ERR_BUSY in buffer mode; KQ_ERR_NO_MEMORY;
 * KQ_ERR_CANCELLED; KQ_ERR_DISK_FULL; KQ_ERR_SHORT_READ (the file ended before its size, or a read
 * failed: discard the output).  A modification time before 1970 or after
 * 2106-02-07 06:28:15 UTC, which a member cannot hold, is stored as the
 * nearest time it can hold and notified (KQ_NOTE_TIME_CLAMPED, value the
 * time stored), after the first KQ_NOTE_COMPRESSING or KQ_NOTE_REPLACING. */
KQ_EXPORT int16_t KQ_API kqCompressFile(MemberBlock *block);

/* Expands the member at inputHandle (right after its header) into
 * outputHandle, and leaves inputHandle just after the member's stored bytes
 * whatever its sizes say (not after KQ_ERR_BAD_HANDLE, KQ_ERR_BUSY, or
 * KQ_ERR_NO_MEMORY for a compressed member: nothing was read).
 * Returns 0 (also when the password does not fit: the member
 * is skipped and KQ_NOTE_BAD_PASSWORD notified); KQ_ERR_BAD_HANDLE;
 * KQ_ERR_NO_SPACE; KQ_ERR_NO_MEMORY (the decoder's table, allocated by the
 * first expansion and kept until kqCleanup, could not be had; a copied
 * member's buffer); KQ_ERR_CRC (also as soon as the stored
 * bytes cannot fill uncompressedSize: no byte beyond them is made up);
 * KQ_ERR_SHORT_READ;
 * KQ_ERR_SHORT_WRITE (the output refused bytes: a full disk);
 * KQ_ERR_CANCELLED; KQ_ERR_BUSY in buffer mode. */
KQ_EXPORT int16_t KQ_API kqExpandFile(MemberBlock *block);

/* Checks the stored bytes against the CRC (no password needed), and that
 * they hold exactly uncompressedSize plain bytes, so that a member passes
 * when kqExpandFile would expand it and fails when that would find a CRC
 * error: a compressed member is decoded, writing nothing (an enciphered one
 * only when the password fits; without it the CRC is all that can be
 * tested, and so it is when the heap cannot give the decoder its table:
 * the test then needs no more than a 256-byte buffer).  The stream returns
 * to the member's data after every outcome, a short read included: it is
 * not left where the read stopped, so that kqNext goes on from the member
 * to the next header (a listing outlives one member that cannot be read).
 * Returns 0; KQ_ERR_CRC (also for a size the stored bytes cannot fill, or
 * that they exceed); KQ_ERR_BAD_HANDLE; KQ_ERR_END_OF_ARCHIVE;
 * KQ_ERR_NO_MEMORY (not even 256 bytes for the buffer); KQ_ERR_SHORT_READ. */
KQ_EXPORT int16_t KQ_API kqTestFile(MemberBlock *block);

/* Moves inputHandle forward past the member's stored bytes, at any offset
 * of the archive.  Returns 0 or KQ_ERR_FAILED (the seek failed).  A size
 * that leads past the file's end is not refused here: the header read that
 * follows finds nothing there (KQ_ERR_BAD_HEADER). */
KQ_EXPORT int16_t KQ_API kqSkipFile(MemberBlock *block);

/* Writes block's header to output and copies the member's stored bytes
 * from input unchanged.  The name is the string in block->name, as
 * kqWriteHeader writes it, and nameLength is set to its length: a member
 * renamed in its block is copied under the new name.  (A member whose
 * header name holds a NUL is thus copied under the part before it;
 * kqProcessArchive keeps such members whole.)  Returns 0,
 * KQ_ERR_BAD_HANDLE, KQ_ERR_NO_MEMORY, KQ_ERR_BAD_NAME (an empty name,
 * whose header would end the archive, or one longer than 254: nothing
 * written), KQ_ERR_SHORT_READ or KQ_ERR_SHORT_WRITE. */
KQ_EXPORT int16_t KQ_API kqCopyFile(int32_t input, int32_t output, MemberBlock *block);

/* Adds the file at inputHandle as a new member, header included, at
 * outputHandle.  The header is rewritten in place once the sizes are known,
 * so the output must not be opened with KQ_OPEN_APPEND (use READ|WRITE and
 * seek to the end, or CREATE).  Returns kqCompressFile's result,
 * KQ_ERR_BAD_HANDLE or KQ_ERR_BAD_NAME (KQ_ERR_TOO_LARGE, KQ_ERR_BUSY and
 * KQ_ERR_BAD_NAME before anything is written).  After a failure the output
 * stands just after a rewritten header at the member's start: cut the
 * output back there to drop it. */
KQ_EXPORT int16_t KQ_API kqAppendFile(MemberBlock *block);

/* Reads the first member header at or after inputHandle's position (also
 * behind leading data).  Returns kqReadHeader's result, KQ_ERR_CANCELLED or
 * KQ_ERR_NO_MEMORY. */
KQ_EXPORT int16_t KQ_API kqFirst(MemberBlock *block);

/* Skips the member in block and reads the next header.  Returns
 * kqSkipFile's error or kqReadHeader's result (KQ_ERR_END_OF_ARCHIVE after
 * the last member). */
KQ_EXPORT int16_t KQ_API kqNext(MemberBlock *block);

/* ======================================================================== */
/* Buffer mode: memory to memory, no headers                               */
/* In member/buffer_mode.cpp.                                               */
/* ======================================================================== */

/* Enters buffer mode.  Returns 0, KQ_ERR_BUSY (an archive is open, also
 * after its run until kqCloseArchive, or buffer mode is on) or
 * KQ_ERR_NO_MEMORY. */
KQ_EXPORT int16_t KQ_API kqBuf2BufInit(void);

/* Leaves buffer mode.  Returns 0, or KQ_ERR_FAILED when it is not on. */
KQ_EXPORT int16_t KQ_API kqBuf2BufClose(void);

/* Compresses length bytes of source into target (room for length bytes).
 * Returns the compressed length (at most length), KQ_ERR_NOT_PACKED (target
 * holds a plain copy), KQ_ERR_FAILED (buffer mode off) or
 * KQ_ERR_INVALID_ARG (null pointer, length <= 0). */
KQ_EXPORT int32_t KQ_API kqBuf2BufCompress(const void *source, void *target, int32_t length);

/* Expands compressedLength bytes of source into plainLength bytes of
 * target.  Damaged input is not detected.  Returns 0, KQ_ERR_FAILED (buffer
 * mode off), KQ_ERR_INVALID_ARG (negative length, null pointer) or
 * KQ_ERR_NO_MEMORY (the decoder's table, allocated by the first expansion
 * and kept until kqCleanup, could not be had). */
KQ_EXPORT int16_t KQ_API kqBuf2BufExpand(const void *source, void *target, int32_t plainLength,
                                         int32_t compressedLength);

/* ======================================================================== */
/* Password cipher                                                          */
/* In member/password.cpp; the cipher's steps are in engine/common/.        */
/*                                                                          */
/* A light obfuscation of the traditional ZIP kind, NOT strong encryption:  */
/* it keeps casual readers out, not a determined attacker.                  */
/* ======================================================================== */

/* Sets the password for members written and read from now on (the empty
 * string: members are written plain).  Returns 0, KQ_ERR_INVALID_ARG for
 * null, or KQ_ERR_NO_MEMORY (the previous password is then gone). */
KQ_EXPORT int16_t KQ_API kqSetPassword(const char *password);

/* In buffer mode, enciphers length bytes in place and returns the
 * enciphered form of check, to be kept for kqBufDecrypt (also for length 0,
 * which touches no byte).  Outside buffer mode, without a password, for a
 * negative length or a null buffer of length > 0, does nothing and returns
 * 0. */
KQ_EXPORT int32_t KQ_API kqBufEncrypt(void *data, int32_t length, int32_t check);

/* Deciphers in place when the current password turns check into expected.
 * Returns 0, KQ_ERR_INVALID_ARG (null data, length <= 0), KQ_ERR_FAILED
 * (buffer mode off) or KQ_ERR_PASSWORD (no password, or it does not fit;
 * data untouched). */
KQ_EXPORT int16_t KQ_API kqBufDecrypt(void *data, int32_t length, int32_t check, int32_t expected);

/* ======================================================================== */
/* Archives: open, queue, process once, close                              */
/* In archive/: open_archive.cpp (open, queue, close), process_archive.cpp  */
/* (kqProcessArchive), header_search.cpp (kqIsArchive), add_workers.cpp     */
/* (kqSetThreads).                                                          */
/* ======================================================================== */

/* What callers trip over:
 *
 * - Stored names.  With KQ_ARCHIVE_SUBDIRECTORIES a file is stored under its
 *   path relative to the current directory when it lies below it, else
 *   relative to the directory of the first file the pattern found (the
 *   pattern src\*.c run in the project stores src\a.c and src\x\b.c);
 *   without it, under its bare file name (a.c).  Names are stored with '/'
 *   and come back in a MemberBlock with '\'; patterns may use either.
 * - Replacing.  Member names are one name when they differ only in ASCII
 *   case or in '/' against '\': adding the file A.TXT replaces a member
 *   a.txt (KQ_NOTE_REPLACING), and the archive then holds A.TXT alone.
 *   Patterns themselves match names case-sensitively (but see
 *   KQ_ARCHIVE_MATCH_PATHS).
 * - Without an OverwriteCallback, an extraction replaces existing files
 *   without asking.
 * - A wrong password and a cancel do not show in kqProcessArchive's result
 *   (it is 0): watch for KQ_NOTE_BAD_PASSWORD (the member is not extracted
 *   or not deleted) and KQ_NOTE_RUN_CANCELLED / KQ_NOTE_RUN_STOPPED in the
 *   ProgressCallback.  A cancel during the additions ends them, but the
 *   files added before it are kept and the run goes on with the old
 *   members.  Setting cancel again at the next notifications stops that
 *   pass too, which leaves an archive that holds members as it was; an
 *   archive without members still receives the files added before.  To
 *   have a cancel leave the archive as it was whatever the pass, open it
 *   with KQ_ARCHIVE_DISCARD_ON_CANCEL.
 *   A member refused for its unsafe name (KQ_NOTE_UNSAFE_NAME) and a
 *   read-only target left alone (KQ_NOTE_READ_ONLY with value 1) also show
 *   only as notifications.
 * - Names are bytes.  The library stores a name as the bytes it is given and
 *   hands stored names back unchanged; on Windows it passes them to the
 *   system's ANSI functions, so they are bytes in the caller's code page
 *   (kq.exe runs with UTF-8 as its code page, which makes its archives carry
 *   UTF-8 names, as on Linux).  A program whose code page is an old one
 *   cannot reach files whose names it cannot spell: a run whose search
 *   meets one fails as for a failed directory read (KQ_ERR_SHORT_READ) and
 *   changes nothing, rather than pass the file over.  On Windows a member
 *   whose name holds a colon is not extracted (KQ_NOTE_UNSAFE_NAME): it
 *   would name a drive or an alternate data stream.
 * - storedCrc is the CRC-32 of the stored (compressed, enciphered) bytes,
 *   not of the file: compare it with kqTestFile, not with kqBufCRC32 of the
 *   original.
 * - Limits: a member holds at most 4 GiB - 1 bytes (KQ_ERR_TOO_LARGE, and
 *   KQ_NOTE_TOO_LARGE names the file), a stored name at most 254
 *   characters, a time 1970-01-01 to 2106-02-07 06:28:15 UTC.  The archive
 *   itself has no limit of its own: nothing in it stores an offset. */

/* Opens an archive (".arq" is appended to a name without extension) for
 * queueing; flags KQ_ARCHIVE_SUBDIRECTORIES, KQ_ARCHIVE_EXTRACT_ONLY,
 * KQ_ARCHIVE_MATCH_PATHS, KQ_ARCHIVE_SHELL_PATTERNS, KQ_ARCHIVE_UPDATE,
 * KQ_ARCHIVE_STORE, KQ_ARCHIVE_ASK_ADDITIONS, KQ_ARCHIVE_DISCARD_ON_CANCEL.
 *
 * Sharing an archive with other programs.  An update (any open without
 * KQ_ARCHIVE_EXTRACT_ONLY) holds the archive's update lock from this open
 * until kqCloseArchive has put the new archive in place: flock() on POSIX,
 * LockFileEx on Windows (on a byte far beyond any data, so that no reader
 * is ever refused).  A second update of the same archive waits for it,
 * notifying KQ_NOTE_ARCHIVE_BUSY before each new try (a few milliseconds
 * apart at first, then 50) with the milliseconds waited so far (set cancel
 * there to give up at once: KQ_ERR_CANCELLED),
 * and after 10 seconds fails with KQ_ERR_ARCHIVE_IN_USE, changing nothing.
 * Reading opens (KQ_ARCHIVE_EXTRACT_ONLY, kqOpenFile, kqIsArchive) take no
 * lock and never wait: they read the archive as it was when they opened
 * it.  The lock is advisory: a program that takes none can still replace
 * or change the archive, and kqCloseArchive then refuses to overwrite it
 * (see there).  On file systems without such locks the check at closing
 * is all that remains.
 *
 * The work file is made beside the archive with the archive's permission
 * bits from the start (POSIX; never wider) and given its owner and group
 * where the process may set them, so that the archive keeps them.  An
 * archive name that is a symbolic link updates the file the link leads to
 * (its work file is made beside that file) and leaves the link as it is.
 * Work files are named KQ, five digits, .$$$: each process starts at a
 * number of its own and goes on, after 99999, from 00001 again, so that it
 * never runs out of names, and a name is taken only when no file has it.
 *
 * Returns 0; KQ_ERR_INVALID_ARG; KQ_ERR_BUSY; KQ_ERR_NO_MEMORY;
 * KQ_ERR_NOT_ARCHIVE; KQ_ERR_CANCELLED; KQ_ERR_BAD_HANDLE (cannot open);
 * KQ_ERR_ARCHIVE_IN_USE; KQ_ERR_WORK_FILE; KQ_ERR_BAD_NAME (name too
 * long); or the failure of copying the leading data. */
KQ_EXPORT int16_t KQ_API kqOpenArchive(const char *name, int32_t flags);

/* Queues the addition of every file matching pattern, such as src\*.c
 * (on Linux also with '/').  With KQ_ARCHIVE_SUBDIRECTORIES the directories
 * below are searched too, but symbolic links to directories found on the
 * way are not followed (a link to a file is added as that file).  Files
 * named as work files (KQ, five digits, .$$$) are passed over: they
 * belong to other runs, or were left by one that was killed.  So are, on
 * POSIX, FIFOs, sockets and devices (never opened: one waits for a writer,
 * another never ends) and names holding a '\' (read as a separator).  The
 * archive never adds itself or its work file, whether it is found by its
 * own name, through a symbolic link or as a hard link (compared by device
 * and inode).  A member's fileMode holds the permission bits of a POSIX
 * mode, the group's and others' too (on Windows, which has one set for
 * everyone, the same as the owner's: 0666, 0444, 0777 for programs).
 * Returns 0, KQ_ERR_NOT_ARCHIVE (none open), KQ_ERR_INVALID_ARG (null or
 * bad pattern) or KQ_ERR_NO_MEMORY. */
KQ_EXPORT int16_t KQ_API kqAdd(const char *pattern);

/* Queues the deletion of the members matching pattern.  Results as kqAdd. */
KQ_EXPORT int16_t KQ_API kqDelete(const char *pattern);

/* Queues the extraction of the members matching pattern into destination
 * (empty: the current directory).  A member named as a work file is not
 * extracted (KQ_NOTE_UNSAFE_NAME): it would overwrite another run's.  On
 * POSIX an extracted file gets the permission bits of its member's
 * fileMode, execute bit included, limited by the umask, never a set-ID or
 * sticky bit; a member without KQ_MODE_WRITE comes back read-only (on
 * Windows: the read-only attribute), and one whose mode holds no
 * permission bit at all gets what a new file gets.
 * Results as kqAdd. */
KQ_EXPORT int16_t KQ_API kqExtract(const char *pattern, const char *destination);

/* Carries out everything queued, in one run that rebuilds the archive in
 * its work file.  Returns 0 when the run completed, also when the
 * application stopped it (a cancel during the additions keeps the files
 * added so far; under KQ_ARCHIVE_DISCARD_ON_CANCEL a cancel returns
 * KQ_ERR_CANCELLED instead and keeps nothing).  Any other result leaves the archive exactly as it
 * was, and kqCloseArchive discards the work file, so that the caller can make room and run again:
 * KQ_ERR_NOT_ARCHIVE, KQ_ERR_BAD_HANDLE or KQ_ERR_WORK_FILE (nothing done); KQ_ERR_FAILED (an
 * extraction failed, or a member header is damaged); KQ_ERR_NO_MEMORY (the heap refused anything
 * the run needed); an addition's failure as kqAppendFile reports it
 * (KQ_ERR_DISK_FULL, KQ_ERR_SHORT_READ, ...); KQ_ERR_SHORT_READ also when
 * reading a directory an addition searched failed, so that files could be
 * missing from it; KQ_ERR_NO_HANDLES (no handle
 * free for a file to add, or for the temporary file of a member to
 * extract); KQ_ERR_SHORT_WRITE (the work file refused the
 * copy of a member: a full disk).  A failed addition ends the run before
 * the old members are read: none of its deletions or extractions is
 * carried out.  A failure while the old members are read leaves the members
 * extracted before it in place. */
KQ_EXPORT int16_t KQ_API kqProcessArchive(void);

/* Sets how many worker threads the additions of later kqProcessArchive
 * runs may compress files on, and the members of later extract-only runs
 * (KQ_ARCHIVE_EXTRACT_ONLY) be decoded on: 1 (the default) does all on
 * the calling thread; 0 takes one worker per processor the process may run
 * on; 2 to KQ_MAX_THREADS take that many.  With workers, the files to add
 * are compressed ahead into memory and written in the order of a run
 * without them, and the archive is byte for byte the same; the members to
 * extract are read ahead and decoded into memory, and a member that goes
 * into the directory the run is extracting into is also written there by a
 * worker ahead of its turn, into a file of its own (named like the work
 * files, with the member's mode and times; not on Windows); in archive
 * order, after its overwrite question, the calling thread renames that
 * file into place, or writes the member itself as without workers, and
 * removes the files of members that are not extracted after all.  Every
 * notification still comes from the thread that called kqProcessArchive,
 * in the same order, with the same codes, values
 * and names; a cancel or a failure ends the run as it would without
 * workers.  The workers' memory holds the plain and the compressed bytes
 * of the files or members in flight, within 32 MiB per worker and 256 MiB
 * in all, beside about 220 KiB of engine state each; a file of half of it
 * or more is compressed on the calling thread, and a member of more than
 * 1 MiB is decoded there.  A compressed member of more than half a
 * worker's part of it (16 MiB, less beyond 8 workers) waits for its turn
 * in a temporary file beside the work file (named like the work files,
 * readable by its owner alone, removed whatever the outcome), so that one
 * large member does not hold the memory the others need.
 * The library's other functions still expect one thread at a time.
 * Returns 0 or KQ_ERR_INVALID_ARG (count below 0 or above
 * KQ_MAX_THREADS; the setting is then unchanged). */
#define KQ_MAX_THREADS 64
KQ_EXPORT int16_t KQ_API kqSetThreads(int32_t count);

/* Closes the archive: a changed archive is replaced by its work file in one
 * atomic step (the work file is first forced to the disk); otherwise the
 * work file is removed.  Before the replacement the name must still lead to
 * the very file that was opened, unchanged (device and inode, or volume and
 * file index, with size and write time); otherwise another program has
 * replaced or changed the archive since, and its update is kept: the work
 * file is removed and the result is KQ_ERR_ARCHIVE_IN_USE.  A work file
 * that took the archive's place is never removed by its old name, and an
 * empty archive is removed only while its name still leads to the file
 * that was opened.  Returns 0, KQ_ERR_ARCHIVE_IN_USE, or KQ_ERR_WORK_FILE
 * when the archive could not be replaced: either the work file did not
 * reach the disk whole (a full disk; it is removed) or the rename failed
 * (the work file then survives under its own name).  The old archive is
 * untouched either way.  On Windows, which cannot rename over a file held
 * locked, the lock ends just before the replacement: an update that takes
 * it in that moment finds the archive replaced at its own closing. */
KQ_EXPORT int16_t KQ_API kqCloseArchive(void);

/* Returns 0 when name is one of this library's archives; KQ_ERR_INVALID_ARG,
 * KQ_ERR_NO_MEMORY, KQ_ERR_NO_FILE, KQ_ERR_BAD_HANDLE or
 * KQ_ERR_NOT_ARCHIVE. */
KQ_EXPORT int16_t KQ_API kqIsArchive(const char *name);

/* ======================================================================== */
/* Utilities                                                                */
/* In util/file_exports.cpp and util/display.cpp.                           */
/* ======================================================================== */

/* Removes trailing blanks (0x20 only) in place; returns text (null for
 * null). */
KQ_EXPORT char *KQ_API kqTrim(char *text);

/* Returns 1 when a file or directory of that name exists, else 0. */
KQ_EXPORT int16_t KQ_API kqFileExists(const char *name);

/* Returns 1 when path names a directory (or, where drives exist, is a bare
 * drive such as "Q:"), else 0. */
KQ_EXPORT int16_t KQ_API kqIsDirectory(const char *path);

/* Not supported: returns KQ_ERR_UNSUPPORTED. */
KQ_EXPORT int16_t KQ_API kqTempPath(const char *path);

/* Not supported: returns KQ_ERR_UNSUPPORTED. */
KQ_EXPORT int16_t KQ_API kqIsBinary(const char *name);

/* Not supported: returns KQ_ERR_UNSUPPORTED. */
KQ_EXPORT int16_t KQ_API kqFormatDiskette(int32_t drive, int32_t kind, int32_t flags);

/* Returns value as decimal text with a comma between groups of three digits
 * ("-2,147,483,648").  The text lives in a library buffer that the next call
 * overwrites. */
KQ_EXPORT const char *KQ_API kqFormatLong(int32_t value);

/* Returns compressedSize as a whole percentage of uncompressedSize, rounded
 * down and computed in 64 bits (100 when uncompressedSize is 0; at most
 * INT32_MAX); KQ_ERR_INVALID_ARG for a null block. */
KQ_EXPORT int32_t KQ_API kqRatio(const MemberBlock *block);

/* Returns the next spinner character: '\\', '|', '/', '-', ... */
KQ_EXPORT int32_t KQ_API kqTwirl(void);

#ifdef __cplusplus
}
#endif

#endif /* KQ_H */
