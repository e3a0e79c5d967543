// archive_name.h -- the archive extension and the rule that turns a name into the archive's file
#ifndef KQ_ARCHIVE_ARCHIVE_NAME_H
#define KQ_ARCHIVE_ARCHIVE_NAME_H

#include <cstddef>

namespace kq {

constexpr char kArchiveExtension[] = ".arq";
constexpr std::size_t kArchiveExtensionLength = sizeof kArchiveExtension - 1;

// The file that an archive name stands for, as a new heap string: the name
// copied, its trailing blanks trimmed, and kArchiveExtension added when it
// has no extension (a dot in a directory part counts as one).  Null when the
// heap refuses the copy.  kqOpenArchive and kqIsArchive both go through it.
char *ArchiveFileName(const char *name);

// Whether name ends in kArchiveExtension, in any case.  Such a file starts
// with a member header; any other may hold leading data to search past.
bool EndsWithArchiveExtension(const char *name);

}  // namespace kq

#endif
