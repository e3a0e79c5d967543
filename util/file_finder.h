// file_finder.h -- the recursive wildcard file finder
#ifndef KQ_UTIL_FILE_FINDER_H
#define KQ_UTIL_FILE_FINDER_H

#include <cstdint>

#include "core/host.h"
#include "util/paths.h"

namespace kq {

// The work record of one directory search.
struct DirectoryScan {
    host::DirectoryEntry entry;                     // the entry last read
    host::DirectorySearch *searchHandle = nullptr;  // the search in progress, or none
    char foundName[kMaxFullPath + 1] = {};          // name of the last entry taken
    char directory[kMaxDirectoryPart + 1] = {};     // directory part, with its separator
    char pattern[kMaxFullPath + 1] = {};            // file-name part of the search path
    std::int16_t directoriesOnly = 0;               // 1: take directories, 0: files
    bool walkFound = false;                         // BuildSearchList's walk here holds an entry
    const char *namePart = nullptr;                 // file-name part being walked
};

// Starts searching the directory part of searchPath for a wanted entry
// whose name matches its file-name part (any directory, with
// directoriesOnly).  True when one was found (the search stays open); false
// when there is none, the search is then closed.  fault, when given, tells
// whether false came from the heap refusing the directory's listing or from
// a listing that failed.  A search path whose parts exceed the limits finds
// nothing.
bool ScanFirst(const char *searchPath, DirectoryScan *scan, host::ListingFault *fault = nullptr);
// The next found entry of the search, as ScanFirst.
bool ScanNext(DirectoryScan *scan);

// Collects the directories to search for specification (and, with recurse,
// every directory below it, depth first).  Returns the directories reported
// or KQ_ERR_NO_MEMORY.
std::int32_t BuildSearchList(const char *specification, std::int16_t recurse);
// The next matching path (valid until the next call), or null.
const char *NextFoundFile();
// Whether the walk that BuildSearchList began last has lost directories or
// files to a refused allocation (a level that could not be searched is
// passed over, so the walk goes on): its files are then not all that match.
bool FinderRanOutOfMemory();
// Whether it has lost them to a directory listing that failed part-way (a
// device error); such a level is passed over too.
bool FinderListingFailed();
void ClearSearchList();

// The directories collected for one walk, in search order.
struct SearchNode {
    char *path = nullptr;  // directory part (or empty) and the file-name pattern
    SearchNode *next = nullptr;
};

}  // namespace kq

#endif
