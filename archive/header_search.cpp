// header_search.cpp -- finding the first member header, enumerating members, identifying archives
#include "archive/header_search.h"

#include <cstring>

#include "archive/archive_name.h"
#include "archive/archive_run.h"
#include "core/heap.h"
#include "core/library_state.h"
#include "core/result_code.h"
#include "core/stream_table.h"
#include "member/member_header.h"
#include "util/paths.h"

namespace kq {

namespace {

// The number of pattern bytes matched after one more byte c, given that
// the bytes just before it matched the first matched bytes of pattern.
// Falling back to the longest border keeps self-overlapping patterns found
// ("aab" inside "aaab"); for the header magic this is a plain reset.
std::int32_t AdvanceMatch(const std::uint8_t *pattern, std::int32_t matched, std::uint8_t c) {
    if (pattern[matched] == c) return matched + 1;
    for (std::int32_t k = matched; k > 0; --k) {
        if (pattern[k - 1] != c) continue;
        if (std::memcmp(pattern, pattern + matched - k + 1, static_cast<std::size_t>(k - 1)) == 0) {
            return k;
        }
    }
    return 0;
}

// The chunk size for a search from start: the rest of the stream, at most
// one chunk; 0 when nothing is left.
std::int32_t ChunkSizeFrom(std::int32_t handle, std::int64_t start) {
    std::int64_t end = StreamLength(handle);
    // When the length cannot be found, reads still stop at the stream's end,
    // so a full chunk stays inside the stream.
    if (end < 0) return kHeaderSearchChunk;
    std::int64_t rest = end - start;
    if (rest <= 0) return 0;
    return rest < kHeaderSearchChunk ? static_cast<std::int32_t>(rest) : kHeaderSearchChunk;
}

// 0 when a valid header (or the end header) stands at offset in name.
std::int16_t HeaderStandsAt(const char *name, std::int64_t offset) {
    std::int32_t handle = kqOpenFile(name, KQ_OPEN_READ);
    if (handle < 0) return NoMemoryOr(handle, KQ_ERR_BAD_HANDLE);
    MemberBlock block;
    std::memset(&block, 0, sizeof block);
    block.inputHandle = handle;
    block.outputHandle = -1;
    std::int16_t result = KQ_ERR_NOT_ARCHIVE;
    if (StreamSeek(handle, offset, 0) == offset) {
        std::int16_t read = kqReadHeader(&block);
        if (read == KQ_OK || read == KQ_ERR_END_OF_ARCHIVE) result = KQ_OK;
    }
    kqCloseFile(handle);
    return result;
}

}  // namespace

std::int64_t ScanForBytes(std::int32_t handle, const std::uint8_t *bytes, std::int32_t length,
                          std::int32_t limit) {
    if (bytes == nullptr || length <= 0) return KQ_ERR_INVALID_ARG;
    std::int64_t start = StreamTell(handle);
    if (start < 0) return KQ_ERR_NOT_ARCHIVE;
    std::uint32_t chunk = static_cast<std::uint32_t>(ChunkSizeFrom(handle, start));
    // An empty stream, or one searched from its end: nothing to read.
    if (chunk == 0) return KQ_ERR_NOT_ARCHIVE;
    auto *buffer = static_cast<std::uint8_t *>(HeapAllocateHalving(chunk));
    if (buffer == nullptr) return KQ_ERR_NO_MEMORY;

    MemberBlock block;  // carries the application's cancel during code 50
    std::memset(&block, 0, sizeof block);
    std::int32_t matched = 0;
    std::int32_t total = 0;
    std::int64_t position = start;  // offset of the next byte to be read
    std::int64_t found = -1;
    bool over = false;
    // Not a chunk copy (member/chunk_copy.h): the search has no count to
    // move, reads whole chunks until the stream ends, writes nothing, and
    // stops inside a chunk once the bytes are found.
    while (block.cancel != KQ_CANCEL) {
        auto got = static_cast<std::int32_t>(StreamRead(handle, buffer, chunk));
        if (got <= 0) break;
        for (std::int32_t i = 0; i < got; ++i) {
            matched = AdvanceMatch(bytes, matched, buffer[i]);
            if (matched == length) {
                found = position + i + 1;
                break;
            }
        }
        position += got;
        if (limit != 0) {
            total += got;
            // The chunk that crosses the limit has still been examined whole.
            if (total > limit) over = true;
        }
        Notify(&block, KQ_NOTE_SEARCH_CHUNK, 0);
        if (over || found >= 0) break;
    }
    HeapRelease(buffer);
    StreamSeek(handle, start, 0);
    if (block.cancel == KQ_CANCEL) return KQ_ERR_CANCELLED;
    return found >= 0 ? found - length : KQ_ERR_NOT_ARCHIVE;
}

std::int64_t FindFirstHeader(const char *name, std::int32_t handle) {
    bool opened = false;
    if (name != nullptr) {
        if (name[0] == '\0') return KQ_ERR_INVALID_ARG;
        handle = kqOpenFile(name, KQ_OPEN_READ);
        if (handle < 0) return NoMemoryOr(handle, KQ_ERR_NO_FILE);
        opened = true;
    } else if (FindStreamEntry(handle) == nullptr) {
        return KQ_ERR_INVALID_ARG;
    }
    constexpr std::int32_t magicLength = sizeof kHeaderMagic;
    std::int64_t result = ScanForBytes(handle, kHeaderMagic, magicLength, kHeaderSearchLimit);
    if (opened) kqCloseFile(handle);
    return result;
}

std::int16_t FindMember(const MemberBlock *block, const char *name, std::uint32_t *time) {
    if (block == nullptr || name == nullptr) return KQ_ERR_INVALID_ARG;
    auto *copy = static_cast<MemberBlock *>(HeapAllocate(sizeof(MemberBlock)));
    if (copy == nullptr) return KQ_ERR_NO_MEMORY;
    std::memcpy(copy, block, sizeof(MemberBlock));
    // "./" and leading separators go, but a dot-file keeps its leading dot.
    const char *wanted = StoredNameStart(name);

    std::int64_t position = StreamTell(copy->inputHandle);
    bool match = false;
    std::int16_t result = kqFirst(copy);
    while (result == KQ_OK) {
        // A name holding a NUL is no file's name, so it matches none.
        if (!NameHoldsNul(copy) && SameMemberName(copy->name, wanted)) {
            match = true;
            if (time != nullptr) *time = copy->fileTime;
            break;
        }
        result = kqNext(copy);
    }
    StreamSeek(copy->inputHandle, position, 0);
    HeapRelease(copy);
    if (match) return KQ_OK;
    // Not knowing is not the same as not finding: a caller would add a
    // second member of the same name.
    return NoMemoryOr(result, KQ_ERR_FAILED);
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqFirst(MemberBlock *block) {
    if (block == nullptr) return KQ_ERR_INVALID_ARG;
    std::int64_t offset = FindFirstHeader(nullptr, block->inputHandle);
    if (offset == KQ_ERR_CANCELLED) return KQ_ERR_CANCELLED;
    // Reading at offset 0 after a failed allocation would report an archive
    // with leading data as damaged.
    if (offset == KQ_ERR_NO_MEMORY) return KQ_ERR_NO_MEMORY;
    StreamSeek(block->inputHandle, offset > 0 ? offset : 0, 0);
    return kqReadHeader(block);
}

KQ_EXPORT int16_t KQ_API kqNext(MemberBlock *block) {
    if (block == nullptr) return KQ_ERR_INVALID_ARG;
    std::int16_t skipped = kqSkipFile(block);
    if (skipped < 0) return skipped;
    return kqReadHeader(block);
}

KQ_EXPORT int16_t KQ_API kqIsArchive(const char *name) {
    if (name == nullptr) return KQ_ERR_INVALID_ARG;
    char *copy = ArchiveFileName(name);
    if (copy == nullptr) return KQ_ERR_NO_MEMORY;

    std::int16_t result = KQ_OK;
    std::int64_t offset = 0;
    if (!EndsWithArchiveExtension(copy)) {
        offset = FindFirstHeader(copy, -1);
        if (offset == KQ_ERR_NO_MEMORY) result = KQ_ERR_NO_MEMORY;
        if (offset < 0) offset = 0;
    }
    if (result == KQ_OK) {
        if (kqFileExists(copy) == 0) {
            result = KQ_ERR_NO_FILE;
        } else {
            result = HeaderStandsAt(copy, offset);
        }
    }
    HeapRelease(copy);
    return result;
}

}  // extern "C"
