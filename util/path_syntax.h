// path_syntax.h -- how a path splits into drive, directory part and file name
#ifndef KQ_UTIL_PATH_SYNTAX_H
#define KQ_UTIL_PATH_SYNTAX_H

#include <cstdint>

namespace kq {

constexpr std::int32_t kMaxFullPath = 268;
constexpr std::int32_t kMaxDirectoryPart = 253;

// True for a directory separator: '\' everywhere, and '/' on hosts without
// drive letters.
bool IsSeparator(char c);
// True for a character after which the file-name part starts: a separator,
// or ':' on hosts with drive letters.
bool EndsDirectoryPart(char c);
// "C:" and the like at the start of name, on hosts that know drives.
bool StartsWithDrive(const char *name);

bool HasExtension(const char *name);
// The position in path just after its directory part.
const char *FileNamePart(const char *path);
char *FileNamePart(char *path);
// Cuts path in place just after its directory part; returns path.
char *CutToDirectory(char *path);

}  // namespace kq

#endif
