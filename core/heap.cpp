// heap.cpp -- the process heap wrapper, with fault injection in test builds
#include "core/heap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(KQ_TESTING) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kq {

namespace {

#if defined(KQ_TESTING)
struct HeapFaults {
    std::uint64_t refuseCountdown = 0;  // refuse when it reaches 1
    std::size_t refuseFromSize = 0;
    bool refuseAll = false;
    std::uint64_t liveBlocks = 0;
    std::uint64_t liveBytes = 0;
    std::uint64_t requests = 0;
};
HeapFaults heapFaults;

// The workers of an archive run allocate too: the counts are kept under a
// lock of their own (the core has no other lock to offer).
std::atomic_flag heapFaultsLock = ATOMIC_FLAG_INIT;

struct FaultsHeld {
    FaultsHeld() {
        while (heapFaultsLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~FaultsHeld() { heapFaultsLock.clear(std::memory_order_release); }
    FaultsHeld(const FaultsHeld &) = delete;
    FaultsHeld &operator=(const FaultsHeld &) = delete;
};

// Test builds put the size of each block in front of it, so that the bytes
// in use can be counted.  The sanitizer is told that the size is not the
// caller's: a write just ahead of a block is still caught.
constexpr std::size_t kSizeHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                        ? alignof(std::max_align_t)
                                        : sizeof(std::size_t);

void HideHeader(void *header) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(header, kSizeHeader);
#else
    (void)header;
#endif
}

void ShowHeader(void *header) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(header, kSizeHeader);
#else
    (void)header;
#endif
}

bool Refused(std::size_t bytes) {
    FaultsHeld held;
    ++heapFaults.requests;
    if (heapFaults.refuseAll) return true;
    if (heapFaults.refuseFromSize != 0 && bytes >= heapFaults.refuseFromSize) return true;
    if (heapFaults.refuseCountdown != 0) {
        if (--heapFaults.refuseCountdown == 0) return true;
    }
    return false;
}
#endif

}  // namespace

void *HeapAllocate(std::size_t bytes) {
#if defined(KQ_TESTING)
    if (Refused(bytes) || bytes > SIZE_MAX - kSizeHeader) return nullptr;
    auto *header = static_cast<unsigned char *>(std::malloc(kSizeHeader + bytes));
    if (header == nullptr) return nullptr;
    std::memcpy(header, &bytes, sizeof bytes);
    HideHeader(header);
    FaultsHeld held;
    ++heapFaults.liveBlocks;
    heapFaults.liveBytes += bytes;
    return header + kSizeHeader;
#else
    // A zero-byte request still yields a unique block, so callers never see
    // null for success.
    return std::malloc(bytes == 0 ? 1 : bytes);
#endif
}

void *HeapAllocateZeroed(std::size_t bytes) {
    void *block = HeapAllocate(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void HeapRelease(void *block) {
    if (block == nullptr) return;
#if defined(KQ_TESTING)
    unsigned char *header = static_cast<unsigned char *>(block) - kSizeHeader;
    ShowHeader(header);
    std::size_t bytes = 0;
    std::memcpy(&bytes, header, sizeof bytes);
    {
        FaultsHeld held;
        --heapFaults.liveBlocks;
        heapFaults.liveBytes -= bytes;
    }
    std::free(header);
#else
    std::free(block);
#endif
}

void *HeapAllocateHalving(std::uint32_t &size) {
    for (;;) {
        void *block = HeapAllocate(size);
        if (block != nullptr) return block;
        if (size < 512) return nullptr;
        size /= 2;
    }
}

char *HeapCopyString(const char *text) {
    std::size_t length = std::strlen(text);
    char *copy = static_cast<char *>(HeapAllocate(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

#if defined(KQ_TESTING)
namespace heap_testing {
void RefuseNth(std::uint64_t n) {
    FaultsHeld held;
    heapFaults.refuseCountdown = n;
}
void RefuseAtOrAbove(std::size_t bytes) {
    FaultsHeld held;
    heapFaults.refuseFromSize = bytes;
}
void RefuseAll() {
    FaultsHeld held;
    heapFaults.refuseAll = true;
}
void Reset() {
    FaultsHeld held;
    heapFaults.refuseCountdown = 0;
    heapFaults.refuseFromSize = 0;
    heapFaults.refuseAll = false;
}
std::uint64_t LiveBlocks() {
    FaultsHeld held;
    return heapFaults.liveBlocks;
}
std::uint64_t LiveBytes() {
    FaultsHeld held;
    return heapFaults.liveBytes;
}
std::uint64_t Requests() {
    FaultsHeld held;
    return heapFaults.requests;
}
}  // namespace heap_testing
#endif

}  // namespace kq
