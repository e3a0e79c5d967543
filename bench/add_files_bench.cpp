// add_files_bench.cpp -- times adding many small files to an archive that already holds many
// members
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/header_search.h"
#include "kq.h"

namespace {

namespace fs = std::filesystem;

// Measures how long it takes to add 2000 small files to an empty archive, to add 2000 more, and
// then to replace the first 2000. For comparison it also times a full header walk for one absent
// name and scales that to 2000 files. The steps build on one archive in a temporary current
// directory, so their order matters. The exit code is 1 when a timed step failed or the final
// member count is not 4000.
constexpr int kFiles = 2000;

void MakeFiles(const fs::path &directory, const char *prefix) {
    fs::create_directories(directory);
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        // The prefix keeps the two sets apart, as in f0007.txt and s0007.txt, so the second set
        // adds members instead of replacing some.
        std::snprintf(name, sizeof name, "%s%04d.txt", prefix, i);
        std::ofstream out(directory / name, std::ios::binary);
        out << "small file " << i << " of " << prefix << ": some words to compress, " << i * 31
            << "\n";
    }
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One open / add / process / close cycle; returns its seconds, or -1.
double TimedAdd(const char *pattern) {
    // The clock also covers closing, where the finished work file takes the archive's place.
    auto start = std::chrono::steady_clock::now();
    if (kqOpenArchive("bench", 0) != KQ_OK) return -1;
    if (kqAdd(pattern) != KQ_OK) return -1;
    if (kqProcessArchive() != KQ_OK) return -1;
    if (kqCloseArchive() != KQ_OK) return -1;
    return Seconds(std::chrono::steady_clock::now() - start);
}

int CountMembers() {
    std::int32_t handle = kqOpenFile("bench.arq", KQ_OPEN_READ);
    MemberBlock block{};
    block.inputHandle = handle;
    int count = 0;
    // Any result other than KQ_OK ends the count, so a read error shows up as a smaller number.
    for (std::int16_t r = kqFirst(&block); r == KQ_OK; r = kqNext(&block))
        ++count;
    kqCloseFile(handle);
    return count;
}

// What one header walk per file would cost: FindMember for names that are
// not in the archive, each reading every header.
double WalkSecondsPerFile() {
    std::int32_t handle = kqOpenFile("bench.arq", KQ_OPEN_READ);
    MemberBlock block{};
    block.inputHandle = handle;
    constexpr int kLookups = 100;
    auto start = std::chrono::steady_clock::now();
    // FindMember leaves the stream position unchanged, so each of the 100 lookups walks the same
    // headers and the mean is fair.
    for (int i = 0; i < kLookups; ++i)
        kq::FindMember(&block, "absent.txt");
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    kqCloseFile(handle);
    return seconds / kLookups;
}

}  // namespace

int main() {
    std::mt19937 random(std::random_device{}());
    fs::path root = fs::temp_directory_path() / ("kq-add-bench-" + std::to_string(random()));
    fs::create_directories(root);
    fs::path previous = fs::current_path();
    // The archive name and both patterns are relative, so this must come before any file is made.
    fs::current_path(root);
    kqInit();

    MakeFiles("first", "f");
    MakeFiles("second", "s");
    double build = TimedAdd("first/*.txt");
    double fresh = TimedAdd("second/*.txt");
    // The same names as the first run, so members are replaced and the total stays at 4000.
    double replace = TimedAdd("first/*.txt");
    int members = CountMembers();
    double walk = WalkSecondsPerFile();

    std::printf("adding %d small files to an empty archive:          %8.3f s\n", kFiles, build);
    std::printf("adding %d new small files to %d members:          %8.3f s\n", kFiles, kFiles,
                fresh);
    std::printf("replacing %d members of a %d-member archive:       %8.3f s\n", kFiles, 2 * kFiles,
                replace);
    std::printf("members at the end: %d\n", members);
    std::printf(
        "one FindMember header walk over %d members:        %8.6f s (x %d files = %.1f s)\n",
        members, walk, kFiles, walk * kFiles);

    kqCleanup();
    // Step out of the temporary directory before deleting it, since some platforms refuse to
    // remove the current one.
    fs::current_path(previous);
    fs::remove_all(root);
    return build < 0 || fresh < 0 || replace < 0 || members != 2 * kFiles ? 1 : 0;
}
