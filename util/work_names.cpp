// work_names.cpp -- drawing work-file names that do not exist yet
#include "util/work_names.h"

#include <cstring>

#include "core/heap.h"
#include "core/host.h"
#include "util/name_compare.h"
#include "util/path_syntax.h"

namespace kq {

WorkNameState workNameState;

namespace {

constexpr std::size_t kMaxPrefix = 3;
constexpr const char *kDefaultPrefix = "KQ";

}  // namespace

// By hand rather than with snprintf: one formatter for every host, and the
// Windows library links no printf of its toolchain's own.
void FormatWorkNumber(char *buffer, std::uint32_t number) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    std::size_t out = 0;
    for (int pad = count; pad < 5; ++pad)
        buffer[out++] = '0';
    while (count > 0)
        buffer[out++] = digits[--count];
    std::memcpy(buffer + out, ".$$$", 5);
}

// A directory longer than the directory-part limit is refused rather than
// cut: a shortened directory would name some other place.
char *MakeWorkName(const char *directory, const char *prefix, bool *refused) {
    if (refused != nullptr) *refused = false;
    if (directory == nullptr || prefix == nullptr) return nullptr;
    std::size_t directoryLength = std::strlen(directory);
    if (directoryLength > static_cast<std::size_t>(kMaxDirectoryPart)) return nullptr;
    char *name = HeapNewArray<char>(kMaxFullPath + 2);
    if (name == nullptr) {
        if (refused != nullptr) *refused = true;
        return nullptr;
    }

    if (prefix[0] == '\0') prefix = kDefaultPrefix;
    std::size_t prefixLength = strnlen(prefix, kMaxPrefix);
    std::memcpy(name, directory, directoryLength);
    std::size_t length = directoryLength;
    if (length != 0 && !IsSeparator(name[length - 1])) name[length++] = '\\';
    std::memcpy(name + length, prefix, prefixLength);
    length += prefixLength;

    char number[kWorkNumberSize];
    WorkNameState &state = workNameState;
    if (!state.started) {
        state.workCounter = host::ProcessSeed() % kLastWorkNumber;
        state.started = true;
    }
    // Every number once at most: only a directory holding all of them
    // leaves no name.
    for (std::uint32_t tried = 0; tried < kLastWorkNumber; ++tried) {
        state.workCounter = state.workCounter % kLastWorkNumber + 1;
        FormatWorkNumber(number, state.workCounter);
        std::memcpy(name + length, number, std::strlen(number) + 1);
        // Any existing entry counts as taken, whether it can be read or not:
        // the caller creates the name exclusively.
        if (!host::Exists(name)) return name;
    }
    HeapRelease(name);
    return nullptr;
}

bool IsWorkFileName(const char *path) {
    if (path == nullptr) return false;
    const char *name = FileNamePart(path);
    if (std::strlen(name) != 11 || FoldAscii(name[0]) != 'k' || FoldAscii(name[1]) != 'q')
        return false;
    for (int i = 2; i < 7; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return std::strcmp(name + 7, ".$$$") == 0;
}

}  // namespace kq
