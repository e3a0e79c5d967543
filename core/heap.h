// heap.h -- the one wrapper through which every allocation of the library goes
#ifndef KQ_CORE_HEAP_H
#define KQ_CORE_HEAP_H

#include <cstddef>
#include <cstdint>

namespace kq {

// Returns bytes of uninitialised memory, or null when the heap refuses.
void *HeapAllocate(std::size_t bytes);

// Returns bytes of zeroed memory, or null.
void *HeapAllocateZeroed(std::size_t bytes);

// Releases a block from HeapAllocate; null is ignored.
void HeapRelease(void *block);

// Copy buffers: tries size, and while the heap refuses and size is at least
// 512, halves it and tries again (so the last size tried is 256).  On
// success size holds the size obtained; on failure returns null.
void *HeapAllocateHalving(std::uint32_t &size);

// A heap copy of text (NUL included), or null.
char *HeapCopyString(const char *text);

template <class T>
T *HeapNewArray(std::size_t count) {
    return static_cast<T *>(HeapAllocate(count * sizeof(T)));
}

#if defined(KQ_TESTING)
// Fault injection for tests; absent from release builds.
namespace heap_testing {
// Refuse the nth allocation from now (1 = the next one); 0 disables.
void RefuseNth(std::uint64_t n);
// Refuse every allocation of at least bytes; 0 disables.
void RefuseAtOrAbove(std::size_t bytes);
// Refuse every allocation from now on until Reset.
void RefuseAll();
// Turns every fault off.
void Reset();
// Blocks allocated and not yet released, and the bytes they were asked for.
std::uint64_t LiveBlocks();
std::uint64_t LiveBytes();
// Allocation requests since the process started (refused ones included).
std::uint64_t Requests();
}  // namespace heap_testing
#endif

}  // namespace kq

#endif
