// member_names.cpp -- where a stored name begins
#include "util/member_names.h"

#include <cstddef>

#include "util/path_syntax.h"

namespace kq {

namespace {

// Length of a leading "." or ".." component (followed by a separator or the
// end of the name), else 0.
std::size_t DotComponentLength(const char *name) {
    std::size_t dots = 0;
    while (dots < 2 && name[dots] == '.')
        ++dots;
    if (dots == 0) return 0;
    return name[dots] == '\0' || IsSeparator(name[dots]) ? dots : 0;
}

}  // namespace

// Leading "." and ".." components go as well as "./": a stored name never
// climbs above the directory it is extracted into, so "./../x" is stored as
// "x" (and "." or ".." alone leave nothing to store).
const char *StoredNameStart(const char *name) {
    if (name == nullptr) return nullptr;
    if (StartsWithDrive(name)) name += 2;
    for (;;) {
        if (IsSeparator(*name)) {
            ++name;
            continue;
        }
        std::size_t dots = DotComponentLength(name);
        if (dots == 0) return name;
        name += dots;
    }
}

}  // namespace kq
