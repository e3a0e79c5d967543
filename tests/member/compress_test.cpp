// compress_test.cpp -- kqCompressFile and the stored copy: methods, bytes, fields, notifications,
// failures
#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/crc.h"
#include "member/member_codec.h"
#include "member/password.h"
#include "tests/member/member_fixture.h"
#include "tests/support/fault_sweep.h"

namespace kq::test {
namespace {

// Compresses files into members and checks the method chosen, the bytes written, the block's
// fields, the notifications and each way the call can fail. Most tests go through the fixture's
// Compress, which returns the call's result and fills a block, then read the stored file or expand
// it again; tests that need handles, positions or a special input open the streams themselves. Two
// paths recur: text is encoded, while listed extensions and data that does not shrink are copied
// as they stand. Failure tests also check what is left behind: the last note, the output position
// and the number of live heap blocks.
class CompressTest : public MemberTest {};

TEST_F(CompressTest, PinnedCompressedBytes) {
    MemberBlock block;
    ASSERT_EQ(Compress("abc.txt", Repeat("abc", 140), block), 0);
    EXPECT_EQ(block.method, KQ_METHOD_COMPRESSED);
    EXPECT_EQ(block.uncompressedSize, 420u);
    EXPECT_EQ(block.compressedSize, 14u);
    EXPECT_EQ(block.storedCrc, 0x907DCE0Du);
    EXPECT_EQ(block.flags & KQ_FLAG_ENCIPHERED, 0);
    // The same 14 bytes appear in the buffer mode test and the hand-built archive, so a change of
    // the encoder's output shows up in all three.
    const std::vector<std::uint8_t> expected = {0x00, 0x05, 0x30, 0x09, 0x2B, 0xFD, 0x13,
                                                0x72, 0x93, 0x22, 0x56, 0x05, 0x87, 0xA0};
    EXPECT_EQ(ReadFileBytes(stored), expected);

    ASSERT_EQ(Compress("a.txt", std::vector<std::uint8_t>(2000, 0x61), block), 0);
    EXPECT_EQ(block.compressedSize, 13u);
    EXPECT_EQ(block.storedCrc, 0x046E435Bu);
}

// Compressible data shows which names are stored as they stand.
TEST_F(CompressTest, StoredExtensionsAreCaseSensitiveAndWholeExtensions) {
    // Method 1 is stored and 2 is compressed. What counts is the text after the last dot of the
    // file name: archive.tar.ZIP is stored, while ZIP without a dot, ZIP in a directory name and a
    // trailing dot are not.
    const struct {
        const char *name;
        std::int32_t method;
    } cases[] = {
        {"BACKUP.ARJ", 1},  {"backup.arj", 2},    {"archive.tar.ZIP", 1},
        {"x.ZIPX", 2},      {"DATA.ZIP", 1},      {"data.zip", 2},
        {"noextension", 2}, {"a.ARQ", 1},         {"a.ZOO", 1},
        {"a.ARC", 1},       {"a.LBR", 1},         {"a.PAK", 1},
        {"a.LZH", 1},       {"a.CAB", 1},         {"a.ZI", 2},
        {"ZIP", 2},         {"dir.ZIP\\file", 2}, {"a.RQ.", 2},
    };
    const auto data = Repeat("abc", 140);
    for (const auto &c : cases) {
        MemberBlock block;
        ASSERT_EQ(Compress(c.name, data, block), 0) << c.name;
        EXPECT_EQ(block.method, c.method) << c.name;
        if (c.method == KQ_METHOD_STORED) {
            EXPECT_EQ(block.compressedSize, 420u) << c.name;
            EXPECT_EQ(ReadFileBytes(stored), data) << c.name;
            // For a stored plain member the CRC is that of the file's own bytes.
            EXPECT_EQ(block.storedCrc, kqBufCRC32(data.data(), 420)) << c.name;
        } else {
            EXPECT_EQ(block.compressedSize, 14u) << c.name;
        }
    }
}

TEST_F(CompressTest, DataThatDoesNotShrinkIsStored) {
    const auto data = RandomBytes(30000, 7);
    MemberBlock block;
    ASSERT_EQ(Compress("random.bin", data, block), 0);
    EXPECT_EQ(block.method, KQ_METHOD_STORED);
    EXPECT_EQ(block.compressedSize, block.uncompressedSize);
    EXPECT_EQ(block.uncompressedSize, 30000u);
    // The output must hold the 30000 input bytes and nothing else, so no trace of the encoding
    // attempt may remain in front of or behind them.
    EXPECT_EQ(ReadFileBytes(stored), data);
    EXPECT_EQ(block.storedCrc, kqBufCRC32(data.data(), 30000));
}

TEST_F(CompressTest, EmptyFileIsStoredWithZeroCrc) {
    MemberBlock block;
    ASSERT_EQ(Compress("empty.txt", {}, block), 0);
    EXPECT_EQ(block.method, KQ_METHOD_STORED);
    EXPECT_EQ(block.uncompressedSize, 0u);
    EXPECT_EQ(block.compressedSize, 0u);
    EXPECT_EQ(block.storedCrc, 0u);
    EXPECT_TRUE(ReadFileBytes(stored).empty());
}

TEST_F(CompressTest, FieldsComeFromTheFileStatus) {
    std::string plain = dir.File("f.txt");
    WriteFileBytes(plain, TextData(5000));
    ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
    namespace fs = std::filesystem;
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    fs::last_write_time(plain, when);
    struct stat info;
    ASSERT_EQ(stat(plain.c_str(), &info), 0);

    std::int32_t in = Open(plain, KQ_OPEN_READ);
    std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
    MemberBlock block = Block(in, out, "f.txt");
    block.fileMode = 0x1234;
    ASSERT_EQ(kqCompressFile(&block), 0);
    EXPECT_EQ(block.uncompressedSize, 5000u);
    // All the permission bits the host has, so that extraction can give
    // them back; Windows has one set, for everyone.
#if defined(_WIN32)
    EXPECT_EQ(block.fileMode, KQ_MODE_REGULAR | 0666);
#else
    EXPECT_EQ(block.fileMode, KQ_MODE_REGULAR | 0640);
#endif
    EXPECT_EQ(block.fileTime, static_cast<std::uint32_t>(info.st_mtime));
    EXPECT_EQ(block.ownerId, static_cast<std::int32_t>(info.st_uid));
    EXPECT_EQ(block.groupId, static_cast<std::int32_t>(info.st_gid));
    EXPECT_EQ(block.method, KQ_METHOD_COMPRESSED);
}

// A file removed after it was opened is still read whole through its stream.
TEST_F(CompressTest, RemovedInputIsMeasuredThroughItsStream) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "deleting an open file is POSIX only: Windows keeps the name until the file is closed";
#else
    std::string plain = dir.File("gone.txt");
    const auto data = TextData(9000);
    WriteFileBytes(plain, data);
    std::int32_t in = Open(plain, KQ_OPEN_READ);
    std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
    // From here on the name leads nowhere, but on POSIX the open stream still reaches the data.
    std::filesystem::remove(plain);
    MemberBlock block = Block(in, out, "gone.txt");
    ASSERT_EQ(kqCompressFile(&block), 0);
    EXPECT_EQ(block.uncompressedSize, 9000u);
    // Without the name the read and write bits that FieldsComeFromTheFileStatus expects are
    // absent; just the regular-file mark is set.
    EXPECT_EQ(block.fileMode, KQ_MODE_REGULAR);
    kqCloseFile(in);
    kqCloseFile(out);
    ASSERT_EQ(Expand(block), 0);
    EXPECT_EQ(ReadFileBytes(expanded), data);
#endif
}

TEST_F(CompressTest, PasswordEnciphersAndSetsCheckBytes) {
    const auto data = Repeat("abc", 140);
    // One name is compressed and the other stored, so both writing paths meet the cipher.
    for (const char *name : {"abc.txt", "BACKUP.ARJ"}) {
        ASSERT_EQ(kqSetPassword("secret"), 0);
        MemberBlock block;
        ASSERT_EQ(Compress(name, data, block), 0);
        EXPECT_EQ(block.flags & KQ_FLAG_ENCIPHERED, KQ_FLAG_ENCIPHERED) << name;
        auto bytes = ReadFileBytes(stored);
        // The CRC covers the bytes as they lie in the archive, after enciphering. That is why a
        // member can be tested without its password.
        EXPECT_EQ(block.storedCrc, kqBufCRC32(bytes.data(), static_cast<int32_t>(bytes.size())));
        EXPECT_NE(bytes, data) << name;
        EXPECT_TRUE(PasswordFits(&block));
        // The check uses whichever password is set at the moment of the call, not the one the
        // member was written with.
        kqSetPassword("other");
        EXPECT_FALSE(PasswordFits(&block));

        // The empty password writes plain bytes and clears the flag.
        kqSetPassword("");
        ASSERT_EQ(Compress(name, data, block), 0);
        EXPECT_EQ(block.flags & KQ_FLAG_ENCIPHERED, 0);
        // Stored plain bytes can be compared directly; the compressed member is recognised by its
        // known size of 14.
        if (std::string(name) == "BACKUP.ARJ")
            EXPECT_EQ(ReadFileBytes(stored), data);
        else
            EXPECT_EQ(block.compressedSize, 14u);
    }
}

// kqInit forgets a password set before it, so members are written plain;
// after kqCleanup member operations still work.
TEST_F(CompressTest, StartAndShutdownAroundMembers) {
    const auto data = Repeat("abc", 140);
    ASSERT_EQ(kqSetPassword("secret"), 0);
    ASSERT_EQ(kqInit(), KQ_OK);
    MemberBlock block;
    ASSERT_EQ(Compress("abc.txt", data, block), 0);
    EXPECT_EQ(block.flags & KQ_FLAG_ENCIPHERED, 0);
    EXPECT_EQ(block.storedCrc, 0x907DCE0Du);  // the plain member's CRC

    ASSERT_EQ(kqCleanup(), KQ_OK);
    ASSERT_EQ(kqCleanup(), KQ_OK);
    ASSERT_EQ(Compress("abc.txt", data, block), 0);
    EXPECT_EQ(block.storedCrc, 0x907DCE0Du);
    ASSERT_EQ(Expand(block), 0);
    EXPECT_EQ(ReadFileBytes(expanded), data);
}

TEST_F(CompressTest, NotificationsInOrder) {
    CallbackRecorder recorder;
    MemberBlock block;
    ASSERT_EQ(Compress("t.txt", TextData(200000), block), 0);
    auto codes = recorder.Codes();
    // A start note, at least one progress note and the final note; with fewer, the loop below
    // would check nothing.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), KQ_NOTE_COMPRESSING);
    EXPECT_EQ(recorder.notes.front().value, 0u);
    EXPECT_EQ(codes.back(), KQ_NOTE_COMPRESSED);
    for (std::size_t i = 1; i + 1 < codes.size(); ++i)
        EXPECT_EQ(codes[i], KQ_NOTE_COMPRESSING);

    // The stored copy reports after every second 4096-byte chunk.
    recorder.notes.clear();
    // 20000 bytes are four full chunks and one of 3616. The reports fall after the second and
    // fourth chunk, at 8192 and 16384, and the short fifth one gets none. The final note carries
    // 0, not the size.
    ASSERT_EQ(Compress("t.ZIP", std::vector<std::uint8_t>(20000, 1), block), 0);
    std::vector<Notification> expected = {{KQ_NOTE_COMPRESSING, 0, ""},
                                          {KQ_NOTE_COMPRESSING, 8192, ""},
                                          {KQ_NOTE_COMPRESSING, 16384, ""},
                                          {KQ_NOTE_COMPRESSED, 0, ""}};
    ASSERT_EQ(recorder.notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.notes[i].code, expected[i].code);
        EXPECT_EQ(recorder.notes[i].value, expected[i].value);
    }
}

// An addition that replaces a member starts with code 4; the application's
// own calls never do.
TEST_F(CompressTest, ReplacementStartsWithCodeFour) {
    CallbackRecorder recorder;
    std::string plain = dir.File("plain.dat");
    WriteFileBytes(plain, TextData(100));
    for (bool replacing : {true, false}) {
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
        MemberBlock block = Block(in, out, "r.txt");
        recorder.notes.clear();
        ASSERT_EQ(CompressAddition(&block, {.replacing = replacing}), 0);
        kqCloseFile(in);
        kqCloseFile(out);
        EXPECT_EQ(recorder.Codes().front(), replacing ? KQ_NOTE_REPLACING : KQ_NOTE_COMPRESSING);
    }
    recorder.notes.clear();
    MemberBlock block;
    ASSERT_EQ(Compress("r.txt", TextData(100), block), 0);
    EXPECT_EQ(recorder.Codes().front(), KQ_NOTE_COMPRESSING);
}

std::int16_t CancelAtCode(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    // Cancel at the first progress report that carries a count.
    if (code == KQ_NOTE_COMPRESSING && value > 0) block->cancel = KQ_CANCEL;
    return 0;
}

std::int16_t CancelAtStart(MemberBlock *block, std::int32_t code, std::uint32_t) {
    // Also matches the start note, so the call is cancelled before any progress is reported.
    if (code == KQ_NOTE_COMPRESSING) block->cancel = KQ_CANCEL;
    return 0;
}

TEST_F(CompressTest, CancelEndsWithMinusThirtyOnEveryPath) {
    // Pairs each hook with an encoded and a stored name. The random data takes the third route,
    // where encoding is given up and the stored copy follows.
    const struct {
        const char *name;
        CallbackRecorder::Hook hook;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"start.txt", CancelAtStart, TextData(50000)},
        {"start.ZIP", CancelAtStart, TextData(50000)},
        {"progress.txt", CancelAtCode, TextData(200000)},
        {"progress.ZIP", CancelAtCode, TextData(200000)},
        {"random.bin", CancelAtCode, RandomBytes(50000, 3)},  // cancelled in the stored retry
    };
    for (const auto &c : cases) {
        CallbackRecorder recorder;
        recorder.hook = c.hook;
        MemberBlock block;
        EXPECT_EQ(Compress(c.name, c.data, block), KQ_ERR_CANCELLED) << c.name;
        auto codes = recorder.Codes();
        // The caller hears of the cancel as the last note and gets no completion note beside it.
        EXPECT_EQ(codes.back(), KQ_NOTE_CANCELLED) << c.name;
        EXPECT_EQ(recorder.Count(KQ_NOTE_COMPRESSED), 0) << c.name;
    }
}

TEST_F(CompressTest, RefusedCallsChangeNothing) {
    MemberBlock block = Block(-1, 0, "x");
    EXPECT_EQ(kqCompressFile(&block), KQ_ERR_BAD_HANDLE);
    block = Block(0, -1, "x");
    EXPECT_EQ(kqCompressFile(&block), KQ_ERR_BAD_HANDLE);
    block = Block(5, 6, "x");  // in range but not open
    EXPECT_EQ(kqCompressFile(&block), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqCompressFile(nullptr), KQ_ERR_INVALID_ARG);

    std::string plain = dir.File("p.txt");
    WriteFileBytes(plain, TextData(1000));
    std::int32_t in = Open(plain, KQ_OPEN_READ);
    {
        // An open input and an output in range but not open: the stored
        // bytes would go nowhere, as kqExpandFile's would.
        CallbackRecorder recorder;
        block = Block(in, in + 1, "p.txt");
        EXPECT_EQ(kqCompressFile(&block), KQ_ERR_BAD_HANDLE);
        EXPECT_TRUE(recorder.notes.empty());
        EXPECT_EQ(kqTell(in), 0);
    }
    std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
    block = Block(in, out, "p.txt");
    libraryState.mode = kModeBuffer;
    EXPECT_EQ(kqCompressFile(&block), KQ_ERR_BUSY);
    libraryState.mode = kModeIdle;
    EXPECT_EQ(kqTell(out), 0);
}

// Holds the path for ShrinkAtStart, whose arguments have no room for it. It must name the file
// that Compress fills with the test data.
std::string shrinkTarget;

std::int16_t ShrinkAtStart(MemberBlock *, std::int32_t code, std::uint32_t value) {
    // The start note comes after the size was taken and before the data is copied, so the copy
    // expects 20000 bytes and finds 5000.
    if (code == KQ_NOTE_COMPRESSING && value == 0) std::filesystem::resize_file(shrinkTarget, 5000);
    return 0;
}

// A file that shrinks after its size was taken is not stored with stale
// bytes in place of the missing ones.
TEST_F(CompressTest, FileThatShrinksDuringTheStoredCopyIsAShortRead) {
    shrinkTarget = dir.File("plain.dat");
    CallbackRecorder recorder;
    recorder.hook = ShrinkAtStart;
    MemberBlock block;
    EXPECT_EQ(Compress("s.ZIP", TextData(20000), block), KQ_ERR_SHORT_READ);
    EXPECT_EQ(recorder.Count(KQ_NOTE_COMPRESSED), 0);
}

// The encoder takes a failed read for the end of the file; without a check
// the member would hold a shortened file and pass for sound.  Reading
// /proc/self/mem at offset 0 fails with an input/output error, a real
// device error from an ordinary read.
TEST_F(CompressTest, AReadErrorIsAShortReadNotAShorterMember) {
    if (!FileExists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem to read from";
    std::int32_t input = kqOpenFile("/proc/self/mem", KQ_OPEN_READ);
    ASSERT_GE(input, 0);
    std::int32_t output = kqOpenFile(dir.File("out.arq").c_str(), KQ_OPEN_WRITE | KQ_OPEN_CREATE);
    ASSERT_GE(output, 0);
    CallbackRecorder recorder;
    MemberBlock block;
    std::memset(&block, 0, sizeof block);
    block.inputHandle = input;
    block.outputHandle = output;
    std::strcpy(block.name, "mem");
    EXPECT_EQ(kqCompressFile(&block), KQ_ERR_SHORT_READ);
    // No completion note may follow, or the caller would take the member for finished.
    EXPECT_EQ(recorder.Count(KQ_NOTE_COMPRESSED), 0);
    kqCloseFile(input);
    kqCloseFile(output);
}

// A file the 32-bit sizes cannot describe is refused before anything is
// written (a sparse file takes no disk space).
TEST_F(CompressTest, FileOverFourGigabytesIsRefused) {
    std::string big = dir.File("big.bin");
    WriteFileBytes(big, {1});
    std::filesystem::resize_file(big, 0x100000000ull);
    std::int32_t in = Open(big, KQ_OPEN_READ);
    std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
    CallbackRecorder recorder;
    MemberBlock block = Block(in, out, "big.bin");
    EXPECT_EQ(kqCompressFile(&block), KQ_ERR_TOO_LARGE);
    EXPECT_EQ(kqAppendFile(&block), KQ_ERR_TOO_LARGE);
    EXPECT_EQ(kqTell(out), 0);
    // Each refusal names the file, once, and nothing else is told.
    EXPECT_EQ(recorder.Codes(), (std::vector<std::int32_t>{KQ_NOTE_TOO_LARGE, KQ_NOTE_TOO_LARGE}));
    EXPECT_STREQ(recorder.notes.front().name.c_str(), "big.bin");
    kqCloseFile(out);
    EXPECT_TRUE(ReadFileBytes(stored).empty());
}

TEST_F(CompressTest, OutOfMemoryIsReportedWithoutLeaks) {
    HeapFaultGuard guard;
    std::string plain = dir.File("plain.dat");
    WriteFileBytes(plain, TextData(20000));
    // The first name runs the encoder and the second the stored copy, each with its own
    // allocations.
    for (const char *name : {"t.txt", "t.ZIP"}) {
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
        CallbackRecorder recorder;
        MemberBlock block = Block(in, out, name);
        // Counted once the files are open, so a difference afterwards can come only from the call
        // under test.
        std::uint64_t live = heap_testing::LiveBlocks();
        heap_testing::RefuseAll();
        EXPECT_EQ(kqCompressFile(&block), KQ_ERR_NO_MEMORY) << name;
        // Allocation is restored before the checks, which may need memory themselves.
        heap_testing::Reset();
        EXPECT_EQ(heap_testing::LiveBlocks(), live) << name;
        ASSERT_FALSE(recorder.notes.empty());
        EXPECT_EQ(recorder.Codes().back(), KQ_NOTE_NO_MEMORY) << name;
        EXPECT_EQ(kqTell(out), 0) << name;
        kqCloseFile(in);
        kqCloseFile(out);
    }
}

// The stored copy's buffer halves down to 256 bytes before it gives up.
TEST_F(CompressTest, StoredCopyBufferHalves) {
    HeapFaultGuard guard;
    const auto data = RandomBytes(5000, 11);
    // Requests of 257 bytes and more fail, leaving 256 as the size that works. The 5000 bytes then
    // take 19 full pieces and one of 136, and bytes and CRC must come out as with a large buffer.
    heap_testing::RefuseAtOrAbove(257);
    MemberBlock block;
    ASSERT_EQ(Compress("small.ZIP", data, block), 0);
    heap_testing::Reset();
    EXPECT_EQ(ReadFileBytes(stored), data);
    EXPECT_EQ(block.storedCrc, kqBufCRC32(data.data(), 5000));
}

// Every single refused allocation ends cleanly: either the member is whole
// or the result is -3, and nothing leaks.
TEST_F(CompressTest, EveryRefusedAllocationEndsCleanly) {
    HeapFaultGuard guard;
    const auto data = TextData(30000);
    const std::string plain = dir.File("e.txt");
    std::int32_t in = -1;
    std::int32_t out = -1;
    MemberBlock block;
    std::int16_t r = KQ_OK;
    auto open = [&] {
        WriteFileBytes(plain, data);
        in = Open(plain, KQ_OPEN_READ);
        out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
        block = Block(in, out, "e.txt");
    };
    auto compress = [&] { r = kqCompressFile(&block); };
    auto check = [&](const SweepRun &run) {
        kqCloseFile(in);
        kqCloseFile(out);
        EXPECT_TRUE(r == 0 || r == KQ_ERR_NO_MEMORY) << r;
        // The dictionary and the decoder's table stay with the engine from
        // one member to the next: released here, so that every run meets
        // every allocation and the check sees all the rest released.
        kqCleanup();
        EXPECT_EQ(heap_testing::LiveBlocks(), run.live);
        if (r == 0) {
            ASSERT_EQ(Expand(block), 0);
            EXPECT_EQ(ReadFileBytes(expanded), data);
            kqCleanup();
        }
    };
    kqCleanup();
    SweepFaults(Fault::kAllocation, open, compress, check);
}

// A file size limit makes the file system refuse the member's bytes for
// real, as a full disk does.
TEST_F(CompressTest, ShortOutputIsMinusThirtyOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE is POSIX only: Windows has no file size limit per process";
#else
    // By default this signal ends the process at the first write past the limit. Ignored, it lets
    // the write fail with an error that the library can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Both outputs have to grow past the 20000-byte limit set below: the random data when it is
    // stored, the long text when it is compressed.
    const struct {
        const char *name;
        std::vector<std::uint8_t> data;
    } cases[] = {{"r.bin", RandomBytes(100000, 5)}, {"t.txt", TextData(400000)}};
    for (const auto &c : cases) {
        std::string plain = dir.File(c.name);
        WriteFileBytes(plain, c.data);
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
        // Four bytes ahead of the member make its start differ from the start of the file, so
        // going back to 4 proves a return to where the member began and not a plain rewind.
        ASSERT_EQ(kqWrite(out, "lead", 4), 4);
        CallbackRecorder recorder;
        MemberBlock block = Block(in, out, c.name);
        // Changes only the soft limit and keeps the hard one, so the old value can be set again
        // without privileges.
        struct rlimit small = saved;
        small.rlim_cur = 20000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::int16_t r = kqCompressFile(&block);
        // Taken while the limit still holds. The limit is lifted before the expectations, since
        // reporting a failure may itself write to a file.
        std::int32_t position = kqTell(out);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(r, KQ_ERR_DISK_FULL) << c.name;
        EXPECT_EQ(position, 4) << c.name;
        ASSERT_FALSE(recorder.notes.empty());
        EXPECT_EQ(recorder.notes.back().code, KQ_NOTE_DISK_FULL);
        EXPECT_EQ(recorder.notes.back().value, 0u);
        kqCloseFile(in);
        kqCloseFile(out);
    }
#endif
}

// A caller's block whose name fills all 272 bytes of its field, with the
// next byte on a page that may not be read: every function that takes the
// name refuses it with KQ_ERR_BAD_NAME, as kqWriteHeader does, and reads
// nothing past the block.
TEST_F(CompressTest, ANameWithoutTerminatorIsRefusedWithoutReadingPastTheBlock) {
#if defined(_WIN32)
    GTEST_SKIP() << "guard pages through mmap are POSIX only";
#else
    const long page = sysconf(_SC_PAGESIZE);
    void *pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto *second = static_cast<std::uint8_t *>(pages) + page;
    // Any access to the second page now ends the process, so reading a single byte past the name
    // cannot go unnoticed.
    ASSERT_EQ(mprotect(second, static_cast<std::size_t>(page), PROT_NONE), 0);
    // The name is the block's last field, so it ends where the page does.
    auto *block = reinterpret_cast<MemberBlock *>(second - sizeof(MemberBlock));
    // The trap works only while the name is the final field with no padding behind it; a new field
    // after it must fail to compile here.
    static_assert(offsetof(MemberBlock, name) + KQ_NAME_SIZE == sizeof(MemberBlock));

    std::string plain = dir.File("p.txt");
    WriteFileBytes(plain, TextData(1000));
    // Lambdas without captures convert to plain function pointers, which gives kqCopyFile, with
    // its separate handles, the same form as the others.
    const struct {
        const char *what;
        std::int16_t (*call)(MemberBlock *);
    } calls[] = {
        {"kqCompressFile", [](MemberBlock *b) { return kqCompressFile(b); }},
        {"kqAppendFile", [](MemberBlock *b) { return kqAppendFile(b); }},
        {"kqWriteHeader", [](MemberBlock *b) { return kqWriteHeader(b); }},
        {"kqCopyFile",
         [](MemberBlock *b) { return kqCopyFile(b->inputHandle, b->outputHandle, b); }},
    };
    for (const auto &c : calls) {
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
        // Rebuilt for each function, so nothing an earlier call left in the block can influence
        // the next.
        std::memset(block, 0, sizeof(MemberBlock));
        block->inputHandle = in;
        block->outputHandle = out;
        // Fills the whole field, so no terminating zero remains within the block.
        std::memset(block->name, 'a', KQ_NAME_SIZE);
        EXPECT_EQ(c.call(block), KQ_ERR_BAD_NAME) << c.what;
        // The name is refused before any output, so no partial header is left in the archive.
        EXPECT_EQ(kqTell(out), 0) << c.what;
        kqCloseFile(in);
        kqCloseFile(out);
    }
    munmap(pages, static_cast<std::size_t>(2 * page));
#endif
}

}  // namespace
}  // namespace kq::test
