// file_finder.h -- the recursive wildcard file finder
#ifndef KQ_UTIL_FILE_FINDER_H
#define KQ_UTIL_FILE_FINDER_H

#include <cstdint>

namespace kq {

// Collects the directories to search for specification (and, with recurse,
// every directory below it, depth first).  Returns the directories reported
// or KQ_ERR_NO_MEMORY.
std::int32_t BuildSearchList(const char *specification, std::int16_t recurse);
// The next matching path (valid until the next call), or null.
const char *NextFoundFile();
void ClearSearchList();

}  // namespace kq

#endif
