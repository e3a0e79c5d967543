// heap.cpp -- the process heap wrapper, with fault injection in test builds
#include "core/heap.h"

#include <cstdlib>
#include <cstring>

namespace kq {

namespace {

#if defined(KQ_TESTING)
struct HeapFaults {
    std::uint64_t refuseCountdown = 0;  // refuse when it reaches 1
    std::size_t refuseFromSize = 0;
    bool refuseAll = false;
    std::uint64_t liveBlocks = 0;
    std::uint64_t requests = 0;
};
HeapFaults heapFaults;

bool Refused(std::size_t bytes) {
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
    if (Refused(bytes)) return nullptr;
#endif
    // A zero-byte request still yields a unique block, so callers never see
    // null for success.
    void *block = std::malloc(bytes == 0 ? 1 : bytes);
#if defined(KQ_TESTING)
    if (block != nullptr) ++heapFaults.liveBlocks;
#endif
    return block;
}

void *HeapAllocateZeroed(std::size_t bytes) {
    void *block = HeapAllocate(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void HeapRelease(void *block) {
    if (block == nullptr) return;
#if defined(KQ_TESTING)
    --heapFaults.liveBlocks;
#endif
    std::free(block);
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
    heapFaults.refuseCountdown = n;
}
void RefuseAtOrAbove(std::size_t bytes) {
    heapFaults.refuseFromSize = bytes;
}
void RefuseAll() {
    heapFaults.refuseAll = true;
}
void Reset() {
    heapFaults.refuseCountdown = 0;
    heapFaults.refuseFromSize = 0;
    heapFaults.refuseAll = false;
}
std::uint64_t LiveBlocks() {
    return heapFaults.liveBlocks;
}
std::uint64_t Requests() {
    return heapFaults.requests;
}
}  // namespace heap_testing
#endif

}  // namespace kq
