// match_finder.h -- the trie dictionary over the 4096-byte window
#ifndef KQ_ENGINE_MATCH_FINDER_H
#define KQ_ENGINE_MATCH_FINDER_H

#include <cstdint>

namespace kq {

// Allocates the dictionary arrays unless they exist; 0 or KQ_ERR_NO_MEMORY
// (the caller then calls FreeDictionary).  A context keeps its dictionary
// between runs, so that a reset clears only what the last run used.
std::int16_t AllocDictionary();
void FreeDictionary();

}  // namespace kq

#endif
