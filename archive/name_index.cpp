// name_index.cpp -- the member-name set of an archive run and its case-blind comparisons
#include <cstring>

#include "archive/archive_run.h"
#include "core/heap.h"
#include "util/paths.h"

namespace kq {

namespace {

// Keeps a set of member names as an open-addressed hash table with linear probing, plus the
// case-blind string comparisons. Hash and lookup both work on folded names, so spellings that
// differ only by case meet in one probe run. NameIndexReserve must succeed before NameIndexInsert,
// which neither grows the table nor looks for duplicates. The set owns its strings: NameIndexClear
// releases them with the slots.
constexpr std::uint32_t kFirstCapacity = 64;

std::uint32_t HashName(const char *name) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (; *name != '\0'; ++name) {
        hash ^= static_cast<std::uint8_t>(FoldNameChar(*name));
        hash *= 16777619u;
    }
    return hash;
}

void PlaceName(char **slots, std::uint32_t capacity, char *name) {
    std::uint32_t mask = capacity - 1;
    std::uint32_t slot = HashName(name) & mask;
    // Ends only because reserving leaves at least half the slots empty; the mask needs a
    // power-of-two capacity.
    while (slots[slot] != nullptr)
        slot = (slot + 1) & mask;
    slots[slot] = name;
}

}  // namespace

bool EqualNoCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    }
    // True only when both strings ended together: "ab" against "abc" compares NUL with 'c'.
    return *a == *b;
}

bool EqualNoCaseN(const char *a, const char *b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

bool NameHoldsNul(const MemberBlock *block) {
    if (block->nameLength <= 0) return false;
    std::size_t length = static_cast<std::size_t>(block->nameLength);
    // The stored length may exceed the array, so the search is held to the bytes that exist.
    if (length > sizeof block->name) length = sizeof block->name;
    return std::memchr(block->name, '\0', length) != nullptr;
}

bool NameIndexReserve(NameIndex &index, std::uint32_t extra) {
    std::uint64_t wanted = static_cast<std::uint64_t>(index.count) + extra;
    // At most half full keeps the probe runs short.
    if (wanted * 2 <= index.capacity) return true;
    std::uint64_t capacity = index.capacity != 0 ? index.capacity : kFirstCapacity;
    // With 30 names and 3 extra, 66 > 64, so 64 slots become 128.
    while (wanted * 2 > capacity)
        capacity *= 2;
    if (capacity > (1u << 30)) return false;
    auto **slots = static_cast<char **>(HeapAllocateZeroed(capacity * sizeof(char *)));
    // Up to here the old table is untouched, so a failed reserve loses no names.
    if (slots == nullptr) return false;
    for (std::uint32_t i = 0; i < index.capacity; ++i) {
        if (index.slots[i] != nullptr)
            PlaceName(slots, static_cast<std::uint32_t>(capacity), index.slots[i]);
    }
    HeapRelease(index.slots);
    index.slots = slots;
    index.capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

void NameIndexInsert(NameIndex &index, char *name) {
    PlaceName(index.slots, index.capacity, name);
    ++index.count;
}

const char *NameIndexFind(const NameIndex &index, const char *name) {
    if (index.count == 0) return nullptr;
    std::uint32_t mask = index.capacity - 1;
    for (std::uint32_t slot = HashName(name) & mask; index.slots[slot] != nullptr;
         slot = (slot + 1) & mask) {
        if (SameMemberName(index.slots[slot], name)) return index.slots[slot];
    }
    return nullptr;
}

bool NameIndexContains(const NameIndex &index, const char *name) {
    return NameIndexFind(index, name) != nullptr;
}

void NameIndexClear(NameIndex &index) {
    for (std::uint32_t i = 0; i < index.capacity; ++i)
        HeapRelease(index.slots[i]);
    HeapRelease(index.slots);
    index = NameIndex{};
}

}  // namespace kq
