// file_finder.cpp -- the recursive wildcard file finder: the search list and directory scans
#include "util/file_finder.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/heap.h"
#include "core/library_state.h"
#include "kq.h"
#include "util/pattern.h"

namespace kq {

namespace {

constexpr std::size_t kResultSize = 256;  // returned paths of up to 255 characters

// The SearchList and everything a walk and its iteration keep between calls.
struct FinderState {
    SearchNode *head = nullptr;
    SearchNode *tail = nullptr;
    std::int32_t depth = 0;  // nesting of BuildSearchList; 0 outside a walk
    std::int32_t count = 0;  // directories reported
    bool startAfresh = true;
    // The walk lost directories or files to a refused allocation, or to a
    // directory listing that failed part-way: what it returns is not all
    // that matches.
    bool outOfMemory = false;
    bool listingFailed = false;
    DirectoryScan iteration;
    char result[kResultSize] = {};
    MemberBlock notifyBlock = {};  // only name and nameLength are ever set
};

FinderState finderState;

bool HasWildcard(const char *specification) {
    return std::strpbrk(specification, "*?[") != nullptr;
}

bool IsDotName(const char *name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Plain files (no attribute), and read-only or archive entries; hidden or
// system entries without the archive bit are passed over.
bool IsWanted(const host::DirectoryEntry &entry, std::int16_t directoriesOnly) {
    std::uint32_t attributes = entry.attributes;
    if (directoriesOnly != 0) return (attributes & host::kAttrDirectory) != 0;
    return attributes == 0 || (attributes & (host::kAttrReadOnly | host::kAttrArchive)) != 0;
}

void CloseScan(DirectoryScan *scan) {
    if (scan->searchHandle == nullptr) return;
    host::FindClose(scan->searchHandle);
    scan->searchHandle = nullptr;
}

// Takes the entry just read when it is wanted; true when it is also found.
bool TakeEntry(DirectoryScan *scan) {
    if (!IsWanted(scan->entry, scan->directoriesOnly)) return false;
    std::size_t length = strnlen(scan->entry.name, sizeof scan->entry.name - 1);
    std::memcpy(scan->foundName, scan->entry.name, length);
    scan->foundName[length] = '\0';
    if (scan->directoriesOnly != 0) return true;
    if (libraryState.shellPatterns != 0)
        return MatchGlob(scan->pattern, scan->foundName, HostFoldsNameCase());
    return MatchPattern(scan->pattern, scan->foundName);
}

// Appends a node whose path is the parts joined; false when the heap
// refuses the node or its path.
bool AppendNode(std::initializer_list<std::string_view> parts) {
    std::size_t length = 0;
    for (std::string_view part : parts)
        length += part.size();
    auto *node = static_cast<SearchNode *>(HeapAllocateZeroed(sizeof(SearchNode)));
    if (node == nullptr) return false;
    char *path = HeapNewArray<char>(length + 1);
    if (path == nullptr) {
        HeapRelease(node);
        return false;
    }
    char *out = path;
    for (std::string_view part : parts) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    *out = '\0';
    node->path = path;
    FinderState &finder = finderState;
    if (finder.tail != nullptr) {
        finder.tail->next = node;
    } else {
        finder.head = node;
    }
    finder.tail = node;
    return true;
}

void RemoveHead() {
    FinderState &finder = finderState;
    SearchNode *node = finder.head;
    finder.head = node->next;
    if (finder.head == nullptr) finder.tail = nullptr;
    HeapRelease(node->path);
    HeapRelease(node);
}

// The first node: the specification with a leading ".\" dropped, so files of
// the current directory come back without a directory part.
bool AppendFirstNode(const char *specification) {
    std::string_view path(specification);
    if (path.size() >= 2 && path[0] == '.' && IsSeparator(path[1])) path.remove_prefix(2);
    return AppendNode({path});
}

// The notification block names the directory of path without its final
// separator.
void SetNotifiedDirectory(const char *path) {
    MemberBlock &block = finderState.notifyBlock;
    std::size_t length = static_cast<std::size_t>(FileNamePart(path) - path);
    if (length > 0) --length;
    if (length > static_cast<std::size_t>(KQ_MAX_PATH)) length = KQ_MAX_PATH;
    std::memcpy(block.name, path, length);
    block.name[length] = '\0';
    block.nameLength = static_cast<std::int32_t>(length);
}

// Whether the subdirectory name of directory is reached through a symbolic
// link.  Such a link is not entered: one that points back up the tree would
// add the same files again and again, and one that points elsewhere would
// pull in files from outside the tree being added.
bool IsLinkedDirectory(std::string_view directory, std::string_view name) {
    char path[kMaxDirectoryPart + 1];
    if (directory.size() + name.size() > static_cast<std::size_t>(kMaxDirectoryPart)) return false;
    std::memcpy(path, directory.data(), directory.size());
    std::memcpy(path + directory.size(), name.data(), name.size());
    path[directory.size() + name.size()] = '\0';
    return host::IsSymbolicLink(path);
}

// Appends a node for every subdirectory of the tail's directory and walks it
// at once.  False when the heap refused a node at this level.
bool WalkSubdirectories(const char *specification, std::int16_t recurse, DirectoryScan *scan) {
    FinderState &finder = finderState;
    scan->directoriesOnly = 1;
    scan->namePart = FileNamePart(specification);
    std::string_view directory(specification,
                               static_cast<std::size_t>(scan->namePart - specification));
    host::ListingFault fault = host::ListingFault::kNone;
    scan->walkFound = ScanFirst(finder.tail->path, scan, &fault);
    // A level whose listing failed is passed over like one the heap refused.
    if (fault == host::ListingFault::kReadFailed) finder.listingFailed = true;
    while (scan->walkFound) {
        std::string_view name(scan->foundName);
        // A subdirectory whose path would pass the directory-part limit is
        // not entered: it could not be searched, and nothing is cut short.
        bool fits =
            directory.size() + name.size() + 1 <= static_cast<std::size_t>(kMaxDirectoryPart);
        if (!IsDotName(scan->foundName) && fits && !IsLinkedDirectory(directory, name)) {
            if (!AppendNode({directory, name, "\\", scan->namePart})) return false;
            if (BuildSearchList(finder.tail->path, recurse) != 0) return true;
        }
        scan->walkFound = ScanNext(scan);
    }
    return fault != host::ListingFault::kRefused;
}

// Fills the result buffer with the found entry's path; false when it does
// not fit (the entry is then passed over).
bool ComposeResult() {
    FinderState &finder = finderState;
    std::size_t directoryLength = std::strlen(finder.iteration.directory);
    std::size_t nameLength = std::strlen(finder.iteration.foundName);
    if (directoryLength + nameLength >= kResultSize) return false;
    std::memcpy(finder.result, finder.iteration.directory, directoryLength);
    std::memcpy(finder.result + directoryLength, finder.iteration.foundName, nameLength + 1);
    return true;
}

}  // namespace

bool ScanFirst(const char *searchPath, DirectoryScan *scan, host::ListingFault *fault) {
    if (fault != nullptr) *fault = host::ListingFault::kNone;
    if (scan == nullptr) return false;
    CloseScan(scan);
    if (searchPath == nullptr) return false;
    const char *namePart = FileNamePart(searchPath);
    std::size_t directoryLength = static_cast<std::size_t>(namePart - searchPath);
    std::size_t patternLength = std::strlen(namePart);
    if (directoryLength > static_cast<std::size_t>(kMaxDirectoryPart) ||
        patternLength > static_cast<std::size_t>(kMaxFullPath)) {
        return false;
    }
    std::memcpy(scan->directory, searchPath, directoryLength);
    scan->directory[directoryLength] = '\0';
    std::memcpy(scan->pattern, namePart, patternLength + 1);
    scan->searchHandle = host::FindFirst(scan->directory, &scan->entry, fault);
    if (scan->searchHandle == nullptr) return false;
    if (TakeEntry(scan)) return true;
    return ScanNext(scan);
}

bool ScanNext(DirectoryScan *scan) {
    if (scan == nullptr || scan->searchHandle == nullptr) return false;
    while (host::FindNext(scan->searchHandle, &scan->entry))
        if (TakeEntry(scan)) return true;
    CloseScan(scan);
    return false;
}

std::int32_t BuildSearchList(const char *specification, std::int16_t recurse) {
    if (specification == nullptr) return 0;
    FinderState &finder = finderState;
    // A new walk starts from an empty list: whatever an abandoned walk left
    // behind is discarded rather than searched again.
    if (finder.depth == 0) {
        if (finder.head != nullptr) ClearSearchList();
        finder.outOfMemory = false;
        finder.listingFailed = false;
        // The block outlives the walk: a cancel an application set in it
        // during an earlier walk must not hide one set during this walk.
        finder.notifyBlock.cancel = 0;
    }

    auto *scan = static_cast<DirectoryScan *>(HeapAllocateZeroed(sizeof(DirectoryScan)));
    if (scan == nullptr) {
        finder.outOfMemory = true;
        Notify(&finder.notifyBlock, KQ_NOTE_NO_MEMORY, 0);
        return KQ_ERR_NO_MEMORY;
    }
    if (++finder.depth == 1) finder.count = 0;
    if (!HasWildcard(specification)) recurse = 0;

    bool refused = finder.head == nullptr && !AppendFirstNode(specification);
    if (!refused) {
        SetNotifiedDirectory(finder.tail->path);
        if (recurse != 0 && HasProgressCallback()) {
            ++finder.count;
            Notify(&finder.notifyBlock, KQ_NOTE_DIRECTORY,
                   static_cast<std::uint32_t>(finder.count));
        }
        if (recurse != 0) refused = !WalkSubdirectories(specification, recurse, scan);
    }

    CloseScan(scan);
    HeapRelease(scan);
    --finder.depth;
    if (refused) {
        finder.outOfMemory = true;
        return KQ_ERR_NO_MEMORY;
    }
    if (finder.depth > 0) return 0;
    if (recurse != 0 && HasProgressCallback())
        Notify(&finder.notifyBlock, KQ_NOTE_DIRECTORIES, static_cast<std::uint32_t>(finder.count));
    return finder.count;
}

const char *NextFoundFile() {
    FinderState &finder = finderState;
    if (finder.head == nullptr) {
        finder.startAfresh = true;
        return nullptr;
    }
    bool found;
    host::ListingFault fault = host::ListingFault::kNone;
    if (finder.startAfresh) {
        finder.startAfresh = false;
        finder.iteration.directoriesOnly = 0;
        found = ScanFirst(finder.head->path, &finder.iteration, &fault);
    } else {
        found = ScanNext(&finder.iteration);
    }
    for (;;) {
        for (; found; found = ScanNext(&finder.iteration))
            if (ComposeResult()) return finder.result;
        if (fault == host::ListingFault::kRefused) finder.outOfMemory = true;
        if (fault == host::ListingFault::kReadFailed) finder.listingFailed = true;
        RemoveHead();
        if (finder.head == nullptr) {
            finder.startAfresh = true;
            return nullptr;
        }
        found = ScanFirst(finder.head->path, &finder.iteration, &fault);
    }
}

bool FinderRanOutOfMemory() {
    return finderState.outOfMemory;
}

bool FinderListingFailed() {
    return finderState.listingFailed;
}

void ClearSearchList() {
    FinderState &finder = finderState;
    while (finder.head != nullptr)
        RemoveHead();
    CloseScan(&finder.iteration);
    finder.startAfresh = true;
}

}  // namespace kq
