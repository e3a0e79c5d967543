// open_close_test.cpp -- opening an archive, queueing requests, closing it, copying leading data
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_run.h"
#include "archive/archive_state.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "tests/archive/archive_fixture.h"
#include "tests/support/fault_sweep.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using OpenClose = ArchiveTest;

std::vector<std::string> Destinations() {
    std::vector<std::string> out;
    for (auto *r = archiveState.queueHead; r != nullptr; r = r->next)
        out.emplace_back(r->destination != nullptr ? r->destination : "<none>");
    return out;
}

TEST_F(OpenClose, NewArchiveAndWorkFileAppearAndGoAgainWhenNothingIsKept) {
    CallbackRecorder recorder;
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    EXPECT_TRUE(FileExists(Path("data.arq")));
    EXPECT_EQ(WorkFilesIn(dir.path()), std::vector<std::string>{"KQ00001.$$$"});
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_FALSE(FileExists(Path("data.arq")));
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    // Copying twice for the (empty) leading data, then opened and closed.
    EXPECT_EQ(recorder.Codes(),
              (std::vector<std::int32_t>{KQ_NOTE_COPYING, KQ_NOTE_COPYING, KQ_NOTE_ARCHIVE_OPENED,
                                         KQ_NOTE_ARCHIVE_CLOSED}));
}

TEST_F(OpenClose, NameFormsChooseTheFile) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    WriteRawArchive(Path("other.ARQ"), {{"b.txt", Text("b")}});
    struct Case {
        const char *name;
        const char *file;
    };
    const Case cases[] = {{"data   ", "data.arq"}, {"other.ARQ", "other.ARQ"}, {"", ".arq"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool existed = FileExists(Path(c.file));
        ASSERT_EQ(kqOpenArchive(c.name, 0), KQ_OK);
        EXPECT_STREQ(archiveState.archiveName, c.file);
        EXPECT_TRUE(FileExists(Path(c.file)));
        EXPECT_EQ(kqCloseArchive(), KQ_OK);
        EXPECT_EQ(FileExists(Path(c.file)), existed);
    }
}

TEST_F(OpenClose, LeadingDataIsFoundCopiedAndKept) {
    // The seed is fixed, so each run searches the same bytes. Replacing 0x67 keeps the search from
    // stopping inside the program, which would make the leading data shorter than 20000 bytes.
    Bytes program = RandomBytes(20000, 7);
    for (std::size_t i = 0; i + 1 < program.size(); ++i)
        if (program[i] == 0x67) program[i] = 0x66;  // no stray magic
    WriteRawArchive(Path("setup.exe"), {{"a.txt", Text("alpha")}}, program);
    WriteFileText(Path("new.txt"), "fresh");
    {
        CallbackRecorder recorder;
        ASSERT_EQ(kqOpenArchive("setup.exe", 0), KQ_OK);
        auto codes = recorder.Codes();
        ASSERT_GE(codes.size(), 4u);
        EXPECT_EQ(codes.front(), KQ_NOTE_SEARCH_CHUNK);
        // The last copying note comes just before the opened note and carries the full length
        // copied, here the 20000 bytes in front of the first member.
        EXPECT_EQ(recorder.notes[recorder.notes.size() - 2].value, 20000u);
        EXPECT_EQ(codes.back(), KQ_NOTE_ARCHIVE_OPENED);
    }
    ASSERT_EQ(kqAdd("new.txt"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    ASSERT_EQ(kqCloseArchive(), KQ_OK);
    Bytes result = ReadFileBytes(Path("setup.exe"));
    ASSERT_GE(result.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), result.begin()));
    // The added file comes before the member carried over from the old archive, so the order here
    // is part of what is checked.
    EXPECT_EQ(ListMembers(Path("setup.exe")), (std::vector<std::string>{"new.txt", "a.txt"}));
    // Reading only, the members behind the program are found as well.
    ASSERT_EQ(RunArchive("setup.exe", KQ_ARCHIVE_EXTRACT_ONLY, {Extract("*", "out")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("alpha"));
    EXPECT_EQ(ReadFileBytes(Path("out/new.txt")), Text("fresh"));
    EXPECT_EQ(ReadFileBytes(Path("setup.exe")), result);
}

TEST_F(OpenClose, RefusalsLeaveNoArchiveOpenAndNoFileBehind) {
    WriteFileText(Path("notes.txt"), "just some text, no member header in it");
    EXPECT_EQ(kqOpenArchive(nullptr, 0), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqOpenArchive("notes.txt", 0), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqOpenArchive("missing", KQ_ARCHIVE_EXTRACT_ONLY), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqOpenArchive(std::string(260, 'n').c_str(), 0), KQ_ERR_BAD_NAME);
    EXPECT_EQ(ReadFileBytes(Path("notes.txt")), Text("just some text, no member header in it"));
    EXPECT_FALSE(FileExists(Path("missing.arq")));
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(libraryState.mode, kModeIdle);
    EXPECT_EQ(archiveState.archiveName, nullptr);
    EXPECT_EQ(archiveState.archiveHandle, -1);
    EXPECT_EQ(archiveState.workHandle, -1);
}

// Opening a new archive with each allocation refused in turn: the result is
// KQ_ERR_NO_MEMORY, and neither the archive that the open created nor a work
// file is left behind.
TEST_F(OpenClose, ARefusedAllocationLeavesNoNewArchiveBehind) {
    HeapFaultGuard guard;
    std::int16_t r = KQ_OK;
    auto open = [&] { r = kqOpenArchive("fresh", 0); };
    auto check = [&](const SweepRun &run) {
        if (r == KQ_OK) {
            // Copy buffers shrink instead of failing.
            EXPECT_EQ(kqCloseArchive(), KQ_OK);
        } else {
            EXPECT_EQ(r, KQ_ERR_NO_MEMORY);
            EXPECT_EQ(archiveState.archiveName, nullptr);
        }
        EXPECT_EQ(heap_testing::LiveBlocks(), run.live);
        EXPECT_FALSE(FileExists(Path("fresh.arq")));
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        fs::remove(Path("fresh.arq"));  // so that each refusal starts afresh
    };
    SweepFaults(Fault::kAllocation, open, check, 100);
}

TEST_F(OpenClose, ExtractOnlyMakesNoWorkFileAndDeletesNothing) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    Bytes before = ReadFileBytes(Path("data.arq"));
    ASSERT_EQ(kqOpenArchive("data", KQ_ARCHIVE_EXTRACT_ONLY), KQ_OK);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
}

TEST_F(OpenClose, ExtractOnlyKeepsAnEmptyFileOfTheArchiveName) {
    WriteFileBytes(Path("empty.arq"), {});
    ASSERT_EQ(kqOpenArchive("empty", KQ_ARCHIVE_EXTRACT_ONLY), KQ_OK);
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    // A normal open removes the archive it created when nothing is kept. Extract-only must leave
    // the file alone, even at zero length.
    EXPECT_TRUE(FileExists(Path("empty.arq")));
}

TEST_F(OpenClose, ASecondOpenIsRefusedUntilClosed) {
    ASSERT_EQ(kqOpenArchive("first", 0), KQ_OK);
    ASSERT_EQ(kqAdd("*.txt"), KQ_OK);
    EXPECT_EQ(kqOpenArchive("second", 0), KQ_ERR_BUSY);
    EXPECT_STREQ(archiveState.archiveName, "first.arq");
    EXPECT_NE(archiveState.queueHead, nullptr);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    EXPECT_EQ(kqOpenArchive("second", 0), KQ_ERR_BUSY);
    EXPECT_EQ(kqAdd("*.c"), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqProcessArchive(), KQ_ERR_NOT_ARCHIVE);
    EXPECT_FALSE(FileExists(Path("second.arq")));
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_EQ(kqOpenArchive("second", 0), KQ_OK);
}

TEST_F(OpenClose, QueueingChecksItsArgumentsInOrder) {
    EXPECT_EQ(kqAdd("*.c"), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqAdd(nullptr), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqDelete(nullptr), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqDelete("*.c"), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqExtract("*.c", nullptr), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqExtract("*.c", "out"), KQ_ERR_NOT_ARCHIVE);
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    EXPECT_EQ(kqAdd(nullptr), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqAdd("[a-"), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqDelete("abc\\"), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqExtract("[abc", ""), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(archiveState.queueHead, nullptr);
    // A pattern that matches nothing is not an error.
    EXPECT_EQ(kqAdd("nothing*.here"), KQ_OK);
}

TEST_F(OpenClose, ExtractDestinationsEndInASeparator) {
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    for (const char *destination : {"out", "out\\", "out/", "", "a/b"})
        ASSERT_EQ(kqExtract("*", destination), KQ_OK);
    // '/' ends a directory only on hosts without drives.
    const std::string slashed = host::HasDriveLetters() ? "out/\\" : "out/";
    // A backslash is added unless the destination already ends in a separator: "out" becomes
    // "out\" and "a/b" becomes "a/b\" with its inner slash kept. The empty destination stays
    // empty, since a lone backslash would mean the root.
    EXPECT_EQ(Destinations(), (std::vector<std::string>{"out\\", "out\\", slashed, "", "a/b\\"}));
}

TEST_F(OpenClose, DriveDestinationsStayAsTheyAre) {
    if (!host::HasDriveLetters()) GTEST_SKIP() << "the host has no drive letters";
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqExtract("*", "C:\\out"), KQ_OK);
    ASSERT_EQ(kqExtract("*", "D:"), KQ_OK);
    // "D:" gets no backslash because it names the current directory of that drive, while "D:\"
    // would name its root.
    EXPECT_EQ(Destinations(), (std::vector<std::string>{"C:\\out\\", "D:"}));
}

TEST_F(OpenClose, ADotInTheDirectoryPartCountsAsAnExtension) {
    fs::create_directory("tools.old");
    // Nothing is appended, the name is searched (it does not end in .arq),
    // and the work file goes to the directory part.
    WriteRawArchive("tools.old\\data", {{"a.txt", Text("a")}});
    ASSERT_EQ(kqOpenArchive("tools.old\\data", 0), KQ_OK);
    EXPECT_STREQ(archiveState.archiveName, "tools.old\\data");
    EXPECT_STREQ(archiveState.workName, "tools.old\\KQ00001.$$$");
}

TEST_F(OpenClose, ClosingWithNothingOpenTouchesNoFile) {
    WriteFileText(Path("keep.txt"), "x");
    CallbackRecorder recorder;
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    // A close without an open still succeeds and sends its one note.
    EXPECT_EQ(recorder.Codes(), std::vector<std::int32_t>{KQ_NOTE_ARCHIVE_CLOSED});
    EXPECT_TRUE(FileExists(Path("keep.txt")));
}

TEST_F(OpenClose, BufferModeExcludesAnArchiveAndSurvivesAClose) {
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    EXPECT_EQ(kqOpenArchive("data", 0), KQ_ERR_BUSY);
    EXPECT_EQ(kqAdd("*.c"), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqProcessArchive(), KQ_ERR_NOT_ARCHIVE);
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_EQ(archiveState.queueHead, nullptr);
    EXPECT_EQ(kqBuf2BufClose(), KQ_OK);
    EXPECT_EQ(kqOpenArchive("data", 0), KQ_OK);
}

// The archive holds the library until it is closed, also after its run.
TEST_F(OpenClose, AnArchiveExcludesBufferModeUntilClosed) {
    std::vector<std::uint8_t> plain(100, 0x61), stored(100);
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    for (bool processed : {false, true}) {
        if (processed) {
            ASSERT_EQ(kqProcessArchive(), KQ_OK);
        }
        EXPECT_EQ(kqBuf2BufInit(), KQ_ERR_BUSY) << processed;
        EXPECT_EQ(kqBuf2BufCompress(plain.data(), stored.data(), 100), KQ_ERR_FAILED);
        EXPECT_EQ(kqBuf2BufClose(), KQ_ERR_FAILED);
        EXPECT_EQ(libraryState.mode, kModeArchive);
    }
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_EQ(libraryState.mode, kModeIdle);
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    EXPECT_EQ(kqBuf2BufClose(), KQ_OK);
}

TEST_F(OpenClose, AWorkFileNameTakenMeanwhileIsNeverTouched) {
    // A directory passes the probe (it cannot be opened as a file) but
    // cannot be created: the next name is tried and the directory stays.
    fs::create_directory(Path("KQ00001.$$$"));
    WriteFileText(Path("KQ00001.$$$/inside"), "mine");
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    EXPECT_STREQ(archiveState.workName, "KQ00002.$$$");
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("KQ00001.$$$/inside")), Text("mine"));
}

// The source position carries over from call to call: 0 bytes, then 5000, then the remaining 5000.
// The final comparison of both files therefore also shows that the two refused calls consumed
// nothing.
TEST_F(OpenClose, CopyLeadingDataResults) {
    WriteFileBytes(Path("source"), RandomBytes(10000, 3));
    std::int32_t source = kqOpenFile(Path("source").c_str(), KQ_OPEN_READ);
    std::int32_t target = kqOpenFile(Path("target").c_str(), KQ_OPEN_WRITE | KQ_OPEN_CREATE);
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    // 20 stands for a handle that was never opened, so the target is refused here and the source
    // in the next call.
    EXPECT_EQ(CopyLeadingData(source, 20, 5), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(CopyLeadingData(-1, target, 5), KQ_ERR_BAD_HANDLE);
    {
        CallbackRecorder recorder;
        EXPECT_EQ(CopyLeadingData(source, target, 0), KQ_OK);
        EXPECT_EQ(recorder.Codes(), (std::vector<std::int32_t>{KQ_NOTE_COPYING, KQ_NOTE_COPYING}));
    }
    {
        CallbackRecorder recorder;
        EXPECT_EQ(CopyLeadingData(source, target, 5000), KQ_OK);
        std::vector<std::uint32_t> values;
        for (const auto &n : recorder.notes)
            values.push_back(n.value);
        // One note comes at the start with 0, one after the first block of 4096, one after the
        // remaining 904 at 5000, and a closing one repeats the total.
        EXPECT_EQ(values, (std::vector<std::uint32_t>{0, 4096, 5000, 5000}));
    }
    // 5000 bytes are left: asking for more copies them and reports -1.
    EXPECT_EQ(CopyLeadingData(source, target, 6000), KQ_ERR_FAILED);
    kqCloseFile(target);
    EXPECT_EQ(ReadFileBytes(Path("target")), ReadFileBytes(Path("source")));
    kqLseek(source, 0, 0);
    target = kqOpenFile(Path("target").c_str(), KQ_OPEN_WRITE | KQ_OPEN_CREATE);
    CallbackRecorder recorder;
    recorder.hook = [](MemberBlock *block, std::int32_t, std::uint32_t value) -> std::int16_t {
        // The starting note has value 0 and passes, so the cancel arrives only once data has been
        // copied. The hook returns 0, which leaves the block's cancel field as the only signal.
        if (value > 0) block->cancel = KQ_CANCEL;
        return 0;
    };
    // 9000 is less than the 10000 bytes in the source, so the result cannot come from running out
    // of data.
    EXPECT_EQ(CopyLeadingData(source, target, 9000), KQ_ERR_CANCELLED);
}

}  // namespace
}  // namespace kq::test
