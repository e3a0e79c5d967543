// archive_name.cpp -- the archive's file name: copy, trim, and ".arq" when there is no extension
#include "archive/archive_name.h"

#include <cstring>

#include "archive/archive_run.h"
#include "core/heap.h"
#include "kq.h"
#include "util/paths.h"

namespace kq {

char *ArchiveFileName(const char *name) {
    std::size_t length = std::strlen(name);
    auto *file = static_cast<char *>(HeapAllocate(length + kArchiveExtensionLength + 1));
    if (file == nullptr) return nullptr;
    std::memcpy(file, name, length + 1);
    kqTrim(file);
    if (!HasExtension(file)) std::strcat(file, kArchiveExtension);
    return file;
}

bool EndsWithArchiveExtension(const char *name) {
    std::size_t length = std::strlen(name);
    return length >= kArchiveExtensionLength &&
           EqualNoCase(name + length - kArchiveExtensionLength, kArchiveExtension);
}

}  // namespace kq
