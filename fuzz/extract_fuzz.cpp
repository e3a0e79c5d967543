// extract_fuzz.cpp -- a whole extract-only run on an arbitrary archive, confined to its destination
//
// The process works in a root holding the archive and a parent directory;
// the destination is the only entry of the parent, and the working
// directory is the root.  After each run the root and the parent must hold
// exactly what they held before, whatever the member names said; then the
// destination is emptied for the next input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "fuzz/fuzz_scratch.h"
#include "kq.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMostExpandedPerMember = 16u << 20;

// Stops a member whose expansion runs beyond the budget, so that a forged
// size cannot fill the disk.
std::int16_t KQ_API Progress(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (code == KQ_NOTE_EXPANDING && value > kMostExpandedPerMember) block->cancel = KQ_CANCEL;
    return 0;
}

std::set<std::string> Entries(const fs::path &directory) {
    std::set<std::string> names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(directory, error))
        names.insert(entry.path().filename().string());
    if (error) std::abort();
    return names;
}

struct Places {
    fs::path root, parent, destination, archive;
};

const Places &Setup() {
    static const Places places = [] {
        Places p;
        p.root = ScratchRoot();
        p.parent = p.root / "parent";
        p.destination = p.parent / "destination";
        p.archive = p.root / "input.arq";
        fs::create_directories(p.destination);
        if (chdir(p.root.c_str()) != 0) std::abort();
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, Progress);
        return p;
    }();
    return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const Places &places = Setup();
    WriteScratchFile(places.archive.string(), data, size);
    if (kqOpenArchive(places.archive.c_str(),
                      KQ_ARCHIVE_EXTRACT_ONLY | KQ_ARCHIVE_SUBDIRECTORIES) == KQ_OK) {
        if (kqExtract("*", places.destination.c_str()) != KQ_OK) std::abort();
        kqProcessArchive();
        if (kqCloseArchive() != KQ_OK) std::abort();
    }
    if (Entries(places.parent) != std::set<std::string>{"destination"}) std::abort();
    if (Entries(places.root) != std::set<std::string>{"input.arq", "parent"}) std::abort();
    CheckNoStreamLeft(places.archive.string());
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(places.destination, error))
        fs::remove_all(entry.path(), error);
    if (error) std::abort();
    return 0;
}
