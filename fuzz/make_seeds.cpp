// make_seeds.cpp -- writes the fuzz targets' seed corpus: real archives made by the library
//
// Run from the build: make_seeds SOURCE_ROOT/fuzz/corpus.  The inputs get a
// fixed modification time, so that the archives come out the same on every
// run and a regenerated corpus shows no change.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kq.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kFixedTime = 1700000000;

// Does not return, so callers need no branch for the failed case.
void Fail(const std::string &what) {
    std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
    std::exit(1);
}

void WriteFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) Fail("cannot write " + path.string());
    // Closed before utime: a flush of buffered bytes afterwards would stamp the current time on
    // the file again.
    out.close();
    utimbuf times{kFixedTime, kFixedTime};
    if (utime(path.c_str(), &times) != 0) Fail("cannot date " + path.string());
    chmod(path.c_str(), 0644);
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines that repeat with small changes: compress well, exercise back
// references of many lengths.
std::string TextLines() {
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += "line " + std::to_string(i % 7) + " of the seed text, kept short\n";
    return text;
}

std::string NoiseBytes(std::size_t count) {
    std::string bytes;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which gives the same bytes on every run. The top
        // byte is taken because the low bits of such a generator repeat after very short periods.
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    return bytes;
}

// Builds one archive from the patterns, run in the source directory so that
// stored names are relative to it.
void MakeArchive(const fs::path &archive, const std::vector<std::string> &patterns,
                 std::int32_t flags, const char *password) {
    fs::remove(archive);
    // The library keeps the password between calls, so each archive sets its own before the run.
    kqSetPassword(password);
    if (kqOpenArchive(archive.c_str(), flags) != KQ_OK) Fail("cannot open " + archive.string());
    for (const std::string &pattern : patterns)
        if (kqAdd(pattern.c_str()) != KQ_OK) Fail("cannot queue " + pattern);
    if (kqProcessArchive() != KQ_OK) Fail("run failed for " + archive.string());
    // The close puts the new archive in place, so ReadFile must come after it.
    if (kqCloseArchive() != KQ_OK) Fail("cannot close " + archive.string());
    kqSetPassword("");
}

// Each pair is a file name and its bytes. A seed of the same name is overwritten; other files in
// the directory stay.
void WriteSeeds(const fs::path &corpus, const std::string &target,
                const std::vector<std::pair<std::string, std::string>> &seeds) {
    fs::create_directories(corpus / target);
    for (const auto &[name, content] : seeds) {
        std::ofstream out(corpus / target / name, std::ios::binary);
        out << content;
        if (!out) Fail("cannot write seed " + name);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) Fail("usage: make_seeds CORPUS_DIRECTORY");
    // Made absolute before the chdir below, or a relative argument would end up inside the scratch
    // directory.
    const fs::path corpus = fs::absolute(argv[1]);
    // A writable array, because mkdtemp replaces the X characters in place.
    char work[] = "/tmp/kq-seeds-XXXXXX";
    if (mkdtemp(work) == nullptr) Fail("no scratch directory");
    const fs::path source = fs::path(work) / "source";
    // Kept outside source, so no pattern can pick up a finished archive.
    const fs::path out = fs::path(work) / "out";
    fs::create_directories(out);
    WriteFile(source / "a.txt", TextLines());
    WriteFile(source / "b.bin", NoiseBytes(96));
    WriteFile(source / "empty", "");
    WriteFile(source / "same.txt", std::string(600, 'a'));
    WriteFile(source / "x.zip", "stored as it is, by its extension");
    WriteFile(source / "sub/c.txt", "in a directory\n");
    // 90 bytes are two whole lines and the first 18 bytes of a third.
    WriteFile(source / "sub/deeper/d.txt", TextLines().substr(0, 90));
    if (chdir(source.c_str()) != 0) Fail("cannot enter the source directory");
    // Must come before the first MakeArchive, since kqInit discards a password already set.
    kqInit();

    MakeArchive(out / "plain.arq", {"a.txt", "b.bin", "x.zip"}, 0, "");
    MakeArchive(out / "tree.arq", {"sub/*"}, KQ_ARCHIVE_SUBDIRECTORIES, "");
    MakeArchive(out / "empty_member.arq", {"empty"}, 0, "");
    MakeArchive(out / "run.arq", {"same.txt"}, 0, "");
    MakeArchive(out / "enciphered.arq", {"a.txt"}, 0, "fuzz");

    std::vector<std::pair<std::string, std::string>> archives;
    // The order matters: archives[2] below has to remain empty_member.
    for (const char *name : {"plain", "tree", "empty_member", "run", "enciphered"})
        archives.emplace_back(std::string(name) + ".arq",
                              ReadFile(out / (std::string(name) + ".arq")));
    // An archive behind leading data, as a self-extracting program holds it.
    archives.emplace_back("leading_data.arq", "#!/bin/sh\nexit 0\n" + archives[2].second);
    for (const char *target : {"header_fuzz", "member_fuzz", "extract_fuzz"})
        WriteSeeds(corpus, target, archives);

    using namespace std::string_literals;
    // The s suffix keeps the bytes after an embedded NUL: star_dot is 14 bytes long, where a plain
    // literal would stop after 3.
    WriteSeeds(corpus, "pattern_fuzz",
               {{"star_dot", "*.c\0src\\main.c"s},
                {"sets", "[a-f]?[!0-9]*.[ch]\0bx_q.h"s},
                {"path", "coll/a/*.txt\0coll\\a\\x.txt"s},
                {"star_star", "*.*\0archive"s},
                {"escape", "a\\*b\0a*b"s}});
    // No field may begin with a digit from 0 to 7, which would become part of the \0 escape before
    // it.
    WriteSeeds(corpus, "options_fuzz",
               {{"extract", "x\0-o\0out\0archive.arq\0*.txt"s},
                {"add", "a\0-rv\0--password-file=pw\0a.arq\0src"s},
                {"list", "l\0--quiet\0a.arq"s},
                {"dashes", "d\0--\0a.arq\0-name"s},
                {"help", "--help"s}});
    // The working directory lies inside this tree, so no relative path may be used from here on.
    fs::remove_all(work);
    return 0;
}
