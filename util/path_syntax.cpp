// path_syntax.cpp -- separators, drives, directory parts and extensions
#include "util/path_syntax.h"

#include <cstring>

#include "core/host.h"

namespace kq {

namespace {

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool IsSeparator(char c) {
    return c == '\\' || (c == '/' && !host::HasDriveLetters());
}

bool EndsDirectoryPart(char c) {
    return IsSeparator(c) || (c == ':' && host::HasDriveLetters());
}

bool StartsWithDrive(const char *name) {
    return host::HasDriveLetters() && IsLetter(name[0]) && name[1] == ':';
}

bool HasExtension(const char *name) {
    if (name == nullptr) return false;
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || dot == name) return false;
    char before = dot[-1];
    return before != '.' && !IsSeparator(before);
}

const char *FileNamePart(const char *path) {
    if (path == nullptr) return nullptr;
    const char *start = path;
    for (const char *c = path; *c != '\0'; ++c)
        if (EndsDirectoryPart(*c)) start = c + 1;
    return start;
}

char *FileNamePart(char *path) {
    return const_cast<char *>(FileNamePart(static_cast<const char *>(path)));
}

char *CutToDirectory(char *path) {
    if (path != nullptr) *FileNamePart(path) = '\0';
    return path;
}

}  // namespace kq
