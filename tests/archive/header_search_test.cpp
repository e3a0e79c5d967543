// header_search_test.cpp -- the header search, kqFirst/kqNext, kqIsArchive and FindMember
#include "archive/header_search.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_run.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/stream_table.h"
#include "kq.h"
#include "member/member_header.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using test::CallbackRecorder;
using test::HeapFaultGuard;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;

using Bytes = std::vector<std::uint8_t>;

const Bytes kMagic = {0x67, 0x57, 0x04, 0x01};

void Put(Bytes &out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A stored member written by hand: header (name with '/') and its bytes.
// An empty name gives the end header.
Bytes Member(const std::string &name, const std::string &data = "") {
    Bytes h = kMagic;
    h.insert(h.end(), {0x31, 0x31});
    Put(h, static_cast<std::uint32_t>(name.size()), 2);
    h.insert(h.end(), name.begin(), name.end());
    Put(h, 1000, 4);  // fileTime
    Put(h, 0x81A4, 2);
    Put(h, 0, 4);  // owner, group
    Put(h, static_cast<std::uint32_t>(data.size()), 4);
    Put(h, static_cast<std::uint32_t>(data.size()), 4);
    Put(h, kqBufCRC32(data.data(), static_cast<std::int32_t>(data.size())), 4);
    h.insert(h.end(), {KQ_METHOD_STORED, KQ_HOST_SYSTEM, 0, 0, 0, 0, 0, 0, 0});
    Put(h, 0, 2);  // extra length
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Filler that holds no 0x67, so no magic can start inside it.
Bytes Filler(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 0x60);
    return bytes;
}

Bytes WithMagicAt(std::size_t size, std::size_t offset) {
    Bytes bytes = Filler(size);
    std::memcpy(bytes.data() + offset, kMagic.data(), kMagic.size());
    return bytes;
}

struct HeaderSearch : ::testing::Test {
    TempDir dir;
    ~HeaderSearch() override {
        for (std::int32_t h = 0; h < kStreamCount; ++h)
            kqCloseFile(h);
    }
    std::int32_t Open(const Bytes &bytes, const std::string &name = "data.bin") {
        WriteFileBytes(dir.File(name), bytes);
        return kqOpenFile(dir.File(name).c_str(), KQ_OPEN_READ);
    }
    std::int32_t Search(std::int32_t handle) {
        return ScanForBytes(handle, kHeaderMagic, 4, kHeaderSearchLimit);
    }
};

struct ScanCase {
    std::size_t size;
    std::size_t magicAt;  // size: no magic
    std::int32_t expected;
    std::size_t notifications;
};

TEST_F(HeaderSearch, FindsTheMagicWithinTheLimitChunkByChunk) {
    const ScanCase cases[] = {
        {100, 0, 0, 1},                            // found in the first chunk
        {20000, 6142, 6142, 2},                    // straddles the first two chunks
        {20000, 6140, 6140, 1},                    // ends exactly at the first chunk's end
        {250000, 200001, 200001, 33},              // inside the chunk that crosses the limit
        {250000, 210000, KQ_ERR_NOT_ARCHIVE, 33},  // beyond it: 33 chunks, then stop
        {9000, 9000, KQ_ERR_NOT_ARCHIVE, 2},       // no magic: every chunk is examined
    };
    for (const ScanCase &c : cases) {
        Bytes bytes = c.magicAt < c.size ? WithMagicAt(c.size, c.magicAt) : Filler(c.size);
        std::int32_t handle = Open(bytes);
        ASSERT_GE(handle, 0);
        CallbackRecorder recorder;
        EXPECT_EQ(Search(handle), c.expected) << c.magicAt;
        EXPECT_EQ(recorder.notes.size(), c.notifications) << c.magicAt;
        for (const auto &note : recorder.notes)
            EXPECT_EQ(note.code, KQ_NOTE_SEARCH_CHUNK);
        EXPECT_EQ(kqTell(handle), 0);
        kqCloseFile(handle);
    }
}

TEST_F(HeaderSearch, ARepeatedFirstByteStillStartsAMatch) {
    Bytes bytes = Filler(300);
    const Bytes prefixed = {0x67, 0x67, 0x57, 0x04, 0x01};
    std::memcpy(bytes.data() + 100, prefixed.data(), prefixed.size());
    std::int32_t handle = Open(bytes);
    EXPECT_EQ(Search(handle), 101);

    // A pattern that overlaps itself: "aab" inside "aaab".
    const std::uint8_t pattern[] = {'a', 'a', 'b'};
    kqCloseFile(handle);
    handle = Open({'x', 'a', 'a', 'a', 'b', 'y'});
    EXPECT_EQ(ScanForBytes(handle, pattern, 3, 0), 2);
    EXPECT_EQ(ScanForBytes(handle, pattern + 2, 1, 0), 4);
    // Not found never reads as another failure, whatever the length.
    const std::uint8_t absent[] = {'q', 'q'};
    EXPECT_EQ(ScanForBytes(handle, absent, 2, 0), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(ScanForBytes(handle, nullptr, 2, 0), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(ScanForBytes(handle, absent, 0, 0), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqTell(handle), 0);
}

TEST_F(HeaderSearch, SearchesFromTheCurrentPositionAndReturnsThere) {
    Bytes bytes = WithMagicAt(12000, 30);
    std::memcpy(bytes.data() + 9000, kMagic.data(), 4);
    std::int32_t handle = Open(bytes);
    ASSERT_EQ(kqLseek(handle, 50, 0), 50);
    EXPECT_EQ(Search(handle), 9000);
    EXPECT_EQ(kqTell(handle), 50);
}

TEST_F(HeaderSearch, NothingToReadGivesNotFoundWithoutReadingOrAllocating) {
    std::int32_t empty = Open({}, "empty.bin");
    std::int32_t full = Open(WithMagicAt(500, 0));
    ASSERT_EQ(kqLseek(full, 0, 2), 500);
    CallbackRecorder recorder;
    std::uint64_t requests = heap_testing::Requests();
    EXPECT_EQ(Search(empty), -5);
    EXPECT_EQ(Search(full), -5);
    EXPECT_EQ(heap_testing::Requests(), requests);
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(kqTell(full), 500);
}

std::int16_t CancelAtOnce(MemberBlock *block, std::int32_t, std::uint32_t) {
    block->cancel = KQ_CANCEL;
    return 0;
}

TEST_F(HeaderSearch, CancelStopsAfterTheCurrentChunk) {
    std::int32_t handle = Open(WithMagicAt(50000, 40000));
    ASSERT_EQ(kqLseek(handle, 7, 0), 7);
    CallbackRecorder recorder;
    recorder.hook = CancelAtOnce;
    EXPECT_EQ(Search(handle), KQ_ERR_CANCELLED);
    EXPECT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(kqTell(handle), 7);

    MemberBlock block{};
    block.inputHandle = handle;
    EXPECT_EQ(kqFirst(&block), KQ_ERR_CANCELLED);
}

TEST_F(HeaderSearch, TheBufferHalvesWhenMemoryIsShort) {
    HeapFaultGuard guard;
    // 4096 bytes to search: 4096, 2048, 1024, 512 and lastly 256 are tried.
    std::int32_t handle = Open(WithMagicAt(4096, 4000));
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAtOrAbove(257);
    EXPECT_EQ(Search(handle), 4000);  // in 256-byte chunks, across their seams
    heap_testing::RefuseAtOrAbove(256);
    EXPECT_EQ(Search(handle), KQ_ERR_NO_MEMORY);
    EXPECT_EQ(kqTell(handle), 0);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    heap_testing::Reset();

    MemberBlock block{};
    block.inputHandle = handle;
    heap_testing::RefuseAll();
    EXPECT_EQ(kqFirst(&block), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
}

TEST_F(HeaderSearch, FindFirstHeaderByNameOrHandle) {
    const std::string name = dir.File("lead.bin");
    WriteFileBytes(name, WithMagicAt(3000, 1234));
    EXPECT_EQ(FindFirstHeader(name.c_str(), -1), 1234);
    EXPECT_EQ(FindFirstHeader("", -1), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(FindFirstHeader(dir.File("missing.bin").c_str(), -1), KQ_ERR_NO_FILE);
    EXPECT_EQ(FindFirstHeader(nullptr, -1), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(FindFirstHeader(nullptr, 20), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(FindFirstHeader(nullptr, 5), KQ_ERR_INVALID_ARG);  // not open
    std::int32_t handle = Open(Filler(1000));
    EXPECT_EQ(FindFirstHeader(nullptr, handle), KQ_ERR_NOT_ARCHIVE);
    // The named search opened and closed a stream of its own.
    for (std::int32_t h = 0; h < kStreamCount; ++h) {
        EXPECT_EQ(FindStreamEntry(h) != nullptr, h == handle) << h;
    }
}

const Bytes kProgramArchive = Concat(
    {Filler(20000), Member("bin/tool.exe", "0123456789"), Member("readme.txt", "hi"), Member("")});

TEST_F(HeaderSearch, FirstAndNextListEveryMemberBehindLeadingData) {
    MemberBlock block{};
    block.inputHandle = Open(kProgramArchive, "setup.exe");
    ASSERT_EQ(kqFirst(&block), KQ_OK);
    EXPECT_STREQ(block.name, "bin\\tool.exe");
    EXPECT_EQ(block.compressedSize, 10u);
    EXPECT_EQ(kqTell(block.inputHandle), 20000 + 8 + 12 + 33);
    ASSERT_EQ(kqNext(&block), KQ_OK);
    EXPECT_STREQ(block.name, "readme.txt");
    EXPECT_EQ(kqNext(&block), KQ_ERR_END_OF_ARCHIVE);

    // From inside the archive, kqFirst finds the next header at or after it.
    ASSERT_EQ(kqLseek(block.inputHandle, 20001, 0), 20001);
    ASSERT_EQ(kqFirst(&block), KQ_OK);
    EXPECT_STREQ(block.name, "readme.txt");

    EXPECT_EQ(kqFirst(nullptr), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqNext(nullptr), KQ_ERR_INVALID_ARG);
}

TEST_F(HeaderSearch, FirstWithoutAnyHeaderReadsAtTheStart) {
    MemberBlock block{};
    block.inputHandle = Open({});
    EXPECT_EQ(kqFirst(&block), KQ_ERR_NOT_ARCHIVE);
    kqCloseFile(block.inputHandle);
    block.inputHandle = Open(Filler(5000));
    ASSERT_EQ(kqLseek(block.inputHandle, 100, 0), 100);
    EXPECT_EQ(kqFirst(&block), KQ_ERR_BAD_HEADER);
    block.inputHandle = 20;
    EXPECT_EQ(kqFirst(&block), KQ_ERR_BAD_HANDLE);
}

struct IsArchiveCase {
    const char *name;  // relative to the directory
    std::int16_t expected;
};

TEST_F(HeaderSearch, IsArchiveRecognisesOnlyThisLibrarysArchives) {
    WriteFileBytes(dir.File("only.arq"), Member(""));
    WriteFileBytes(dir.File("full.arq"), Concat({Member("a.txt", "abc"), Member("")}));
    WriteFileBytes(dir.File("setup.exe"), kProgramArchive);
    WriteFileBytes(dir.File("lead.arq"), kProgramArchive);  // ".arq": no search
    WriteFileText(dir.File("notes.txt"), "just some text\nand more text\n");
    WriteFileText(dir.File("data"), "a file without extension");  // data.arq is looked for
    WriteFileBytes(dir.File("bare.arq"), Member(""));
    std::filesystem::create_directory(dir.File("folder.arq"));
    const IsArchiveCase cases[] = {
        {"only.arq", KQ_OK},
        {"full.arq", KQ_OK},

        {"setup.exe", KQ_OK},
        {"lead.arq", KQ_ERR_NOT_ARCHIVE},
        {"notes.txt", KQ_ERR_NOT_ARCHIVE},
        {"data", KQ_ERR_NO_FILE},
        {"bare", KQ_OK},
        {"only.arq   ", KQ_OK},
        {"folder.arq", KQ_ERR_BAD_HANDLE},
    };
    for (const IsArchiveCase &c : cases) {
        EXPECT_EQ(kqIsArchive(dir.File(c.name).c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(kqIsArchive(nullptr), KQ_ERR_INVALID_ARG);
    for (std::int32_t h = 0; h < kStreamCount; ++h)
        EXPECT_EQ(FindStreamEntry(h), nullptr);
}

TEST_F(HeaderSearch, IsArchiveReportsMissingMemory) {
    HeapFaultGuard guard;
    WriteFileBytes(dir.File("only.arq"), Member(""));
    std::uint64_t live = heap_testing::LiveBlocks();
    std::int16_t result = KQ_OK;
    auto ask = [&] { result = kqIsArchive(dir.File("only.arq").c_str()); };
    auto check = [&](const test::SweepRun &) {
        EXPECT_TRUE(result == KQ_OK || result == KQ_ERR_NO_MEMORY) << result;
        EXPECT_EQ(heap_testing::LiveBlocks(), live);
    };
    test::SweepFaults(test::Fault::kAllocation, ask, check);
    heap_testing::RefuseAll();
    EXPECT_EQ(kqIsArchive(dir.File("only.arq").c_str()), KQ_ERR_NO_MEMORY);
}

// kqNext hands a failed skip on as it is and reads no header after it.
TEST_F(HeaderSearch, NextPassesOnAFailedSkip) {
    MemberBlock block{};
    block.inputHandle = Open(kProgramArchive, "setup.exe");
    ASSERT_EQ(kqFirst(&block), KQ_OK);
    std::int32_t handle = block.inputHandle;
    block.inputHandle = 17;  // not open: the skip's seek fails
    std::strcpy(block.name, "kept");
    EXPECT_EQ(kqNext(&block), KQ_ERR_FAILED);
    EXPECT_STREQ(block.name, "kept");
    // A size that leads past the file's end is a skip that works; the
    // header that is not there ends the walk as damage.
    block.inputHandle = handle;
    block.compressedSize = 0x80000000u;
    std::int64_t position = StreamTell(handle);
    EXPECT_EQ(kqNext(&block), KQ_ERR_BAD_HEADER);
    EXPECT_EQ(StreamTell(handle), position + 0x80000000ll);
    EXPECT_STREQ(block.name, "kept");
}

// A stored size that, taken as a negative offset, would lead back to the
// member's own header ends the listing instead of repeating it for ever.
TEST_F(HeaderSearch, ASizeThatPointsBackwardsEndsTheListing) {
    Bytes looping = Member("loop.txt", "data");
    const std::uint32_t headerLength = static_cast<std::uint32_t>(looping.size()) - 4;
    const std::uint32_t back = 0u - headerLength;  // 2^32 - the header's length
    for (int i = 0; i < 4; ++i)
        looping[8 + 8 + 10 + i] = static_cast<std::uint8_t>(back >> (8 * i));
    MemberBlock block{};
    block.inputHandle = Open(Concat({Member("first", "x"), looping, Member("")}));
    ASSERT_EQ(kqFirst(&block), KQ_OK);
    ASSERT_EQ(kqNext(&block), KQ_OK);
    ASSERT_STREQ(block.name, "loop.txt");
    ASSERT_EQ(block.compressedSize, back);
    std::int64_t position = StreamTell(block.inputHandle);
    // A skip that went backwards would make the search below endless; it
    // goes forward, past the file's end, where no header stands.
    ASSERT_EQ(kqSkipFile(&block), KQ_OK);
    EXPECT_EQ(StreamTell(block.inputHandle), position + back);
    ASSERT_EQ(StreamSeek(block.inputHandle, position, 0), position);
    EXPECT_EQ(kqNext(&block), KQ_ERR_BAD_HEADER);
    ASSERT_EQ(kqLseek(block.inputHandle, 0, 0), 0);
    EXPECT_EQ(FindMember(&block, "absent"), KQ_ERR_FAILED);  // ends, too
}

// A header search that cannot get its buffer makes kqIsArchive report -3,
// and neither it nor any other refusal leaves a stream open or a block
// behind.
TEST_F(HeaderSearch, IsArchiveWithoutMemoryForTheSearch) {
    HeapFaultGuard guard;
    WriteFileBytes(dir.File("setup.exe"), kProgramArchive);
    WriteFileBytes(dir.File("only.arq"), Member(""));
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAtOrAbove(300);  // every size the search buffer may take
    EXPECT_EQ(kqIsArchive(dir.File("setup.exe").c_str()), KQ_ERR_NO_MEMORY);
    EXPECT_EQ(kqIsArchive(dir.File("only.arq").c_str()), KQ_OK);  // no search
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    for (const char *name : {"setup.exe", "only.arq"}) {
        SCOPED_TRACE(name);
        std::int16_t result = KQ_OK;
        auto ask = [&] { result = kqIsArchive(dir.File(name).c_str()); };
        auto check = [&](const test::SweepRun &) {
            EXPECT_TRUE(result == KQ_OK || result == KQ_ERR_NO_MEMORY) << result;
            EXPECT_EQ(heap_testing::LiveBlocks(), live);
            for (std::int32_t h = 0; h < kStreamCount; ++h)
                EXPECT_EQ(FindStreamEntry(h), nullptr);
        };
        test::SweepFaults(test::Fault::kAllocation, ask, check);
    }
}

TEST_F(HeaderSearch, FindMemberComparesWholeNamesWithoutCase) {
    MemberBlock block{};
    block.inputHandle = Open(Concat({Filler(700), Member("sub/a.txt", "one"),
                                     Member(".profile", "two"), Member("b", "3"), Member("")}),
                             "names.exe");
    ASSERT_EQ(kqLseek(block.inputHandle, 321, 0), 321);
    // A leading "./" is dropped only where '/' separates directories.
    const std::int16_t slashesSeparate = host::HasDriveLetters() ? KQ_ERR_FAILED : KQ_OK;
    struct {
        const char *name;
        std::int16_t expected;
    } const cases[] = {
        {".\\SUB\\A.TXT", KQ_OK},
        {"sub/a.txt", KQ_OK},
        {"\\sub\\a.txt", KQ_OK},
        {"sub\\a", KQ_ERR_FAILED},
        {"sub\\a.txt.bak", KQ_ERR_FAILED},
        {".profile", KQ_OK},
        {"./.PROFILE", slashesSeparate},
        {"profile", KQ_ERR_FAILED},
        {"B", KQ_OK},
        {"", KQ_ERR_FAILED},
        {"c", KQ_ERR_FAILED},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FindMember(&block, c.name), c.expected) << c.name;
        EXPECT_EQ(kqTell(block.inputHandle), 321) << c.name;
    }
    EXPECT_EQ(block.name[0], '\0');  // only a copy of the block is read into
}

TEST_F(HeaderSearch, FindMemberWithoutMemory) {
    HeapFaultGuard guard;
    MemberBlock block{};
    block.inputHandle = Open(Concat({Member("a", "x"), Member("")}));
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseNth(1);
    EXPECT_EQ(FindMember(&block, "a"), KQ_ERR_NO_MEMORY);
    heap_testing::RefuseNth(2);  // the search buffer
    EXPECT_EQ(FindMember(&block, "a"), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(FindMember(&block, "a"), KQ_OK);
}

#if !defined(_WIN32)
// Sets a single-byte locale in which the C library folds letters above
// 0x7F ('\xC4' to '\xE4' in Latin-1): an installed one, else one that
// localedef builds into dir.  False when none can be had.
bool SetLatin1Locale(const std::string &dir) {
    // volatile: the compiler must not fold the call as in the C locale.
    auto folds = [] {
        volatile int upper = 0xC4;
        return std::tolower(upper) == 0xE4;
    };
    for (const char *name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "de_DE.iso88591"}) {
        if (std::setlocale(LC_CTYPE, name) != nullptr && folds()) return true;
    }
    // A name of its own: the C library remembers the names it failed to load.
    std::string command =
        "localedef -i de_DE -f ISO-8859-1 '" + dir + "/kq_latin1' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
        setenv("LOCPATH", dir.c_str(), 1);
        if (std::setlocale(LC_CTYPE, "kq_latin1") != nullptr && folds()) return true;
    }
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
    return false;
}
#endif

// Which member a name means must not depend on the application's locale,
// and the header search and the run's name index must agree on it: letters
// fold as ASCII only, '\' and '/' alike.
TEST_F(HeaderSearch, NamesCompareTheSameWayInEveryLocale) {
#if defined(_WIN32)
    GTEST_SKIP() << "setenv() is POSIX only";
#else
    TempDir locales;
    if (!SetLatin1Locale(locales.path()))
        GTEST_SKIP() << "no Latin-1 locale (install the locales package for localedef)";
    MemberBlock block{};
    block.inputHandle =
        Open(Concat({Member("\xC4.txt", "x"), Member("Sub/\xE9t\xE9.TXT", "y"), Member("")}));
    NameIndex index;
    for (const char *stored : {"\xC4.txt", "Sub\\\xE9t\xE9.TXT"}) {
        ASSERT_TRUE(NameIndexReserve(index, 1));
        NameIndexInsert(index, HeapCopyString(stored));
    }
    const struct {
        const char *name;
        bool found;
    } cases[] = {
        {"\xC4.TXT", true},
        {"\xE4.txt", false},  // the locale's lower case of \xC4
        {"sub\\\xE9t\xE9.txt", true},
        {"SUB/\xC9T\xC9.txt", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FindMember(&block, c.name), c.found ? KQ_OK : KQ_ERR_FAILED) << c.name;
        EXPECT_EQ(NameIndexContains(index, c.name), c.found) << c.name;
    }
    NameIndexClear(index);
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
#endif
}

// A name holding a NUL is no file's name: the header search never takes it
// for the name before the NUL.
TEST_F(HeaderSearch, FindMemberPassesOverANameHoldingANul) {
    MemberBlock block{};
    block.inputHandle =
        Open(Concat({Member(std::string("a\0b", 3), "x"), Member(std::string(1, '\0'), "y"),
                     Member("c", "z"), Member("")}));
    EXPECT_EQ(FindMember(&block, "a"), KQ_ERR_FAILED);
    EXPECT_EQ(FindMember(&block, "c"), KQ_OK);
}

}  // namespace
}  // namespace kq
