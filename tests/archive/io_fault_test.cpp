// io_fault_test.cpp -- archive runs and archive reading under I/O faults: a disk that fills at
// every write offset, a read that fails at every read, an archive cut at every byte
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/host.h"
#include "tests/archive/archive_fixture.h"
#include "tests/support/fault_sweep.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using IoFaults = ArchiveTest;
using Names = std::vector<std::string>;

std::set<std::string> Entries(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Every stream the library opened is closed again.
void ExpectNoStreamOpen() {
    for (std::int32_t h = 0; h < KQ_MAX_HANDLES; ++h)
        EXPECT_EQ(kqCloseFile(h), KQ_ERR_BAD_HANDLE) << "handle " << h << " left open";
}

// "code: count, ..." for a summary line.
std::string Tally(const std::map<int, int> &counts) {
    std::string text;
    for (const auto &[code, count] : counts) {
        if (!text.empty()) text += ", ";
        text += std::to_string(code) + ": " + std::to_string(count);
    }
    return text;
}

// Where the header of each member, and the end header, begin in archive.
std::vector<std::int64_t> HeaderOffsets(const std::string &archive) {
    std::vector<std::int64_t> offsets;
    std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
    if (handle < 0) return offsets;
    MemberBlock block{};
    block.inputHandle = handle;
    for (;;) {
        offsets.push_back(kqTell(handle));
        if (kqReadHeader(&block) != KQ_OK || kqSkipFile(&block) != KQ_OK) break;
    }
    kqCloseFile(handle);
    return offsets;
}

#if !defined(_WIN32)

// The limits to try for a work file that grows to size bytes.  The work
// file is written through a 32 KiB stream buffer, and each member begins
// after a seek (its header is rewritten once the sizes are known), so the
// operating system's writes that grow the file start at each header and
// every 32 KiB after it.  Every byte near such a start is tried (a write
// refused whole, cut after a byte, cut inside the header), every byte of
// the first and last few, every byte near each 4 KiB boundary, and a prime
// stride that meets every offset within a page in turn.
std::vector<std::int64_t> RoomsFor(std::int64_t size, const std::vector<std::int64_t> &headers) {
    constexpr std::int64_t kEdge = kSanitizedBuild ? 64 : 600;
    constexpr std::int64_t kBefore = 4;
    constexpr std::int64_t kAfter = kSanitizedBuild ? 48 : 80;
    constexpr std::int64_t kNearPage = kSanitizedBuild ? 0 : 3;
    constexpr std::int64_t kStride = kSanitizedBuild ? 997 : 211;
    constexpr std::int64_t kBuffer = 32 * 1024;
    std::set<std::int64_t> rooms;
    auto around = [&](std::int64_t at) {
        for (std::int64_t n = at - kBefore; n <= at + kAfter; ++n)
            if (n >= 0 && n <= size) rooms.insert(n);
    };
    for (std::size_t i = 0; i < headers.size(); ++i) {
        std::int64_t next = i + 1 < headers.size() ? headers[i + 1] : size;
        for (std::int64_t at = headers[i]; at < next; at += kBuffer)
            around(at);
    }
    for (std::int64_t n = 0; n <= size; ++n) {
        bool edge = n < kEdge || n > size - kEdge;
        std::int64_t page = n % 4096;
        bool near = page <= kNearPage || page >= 4096 - kNearPage;
        if (edge || near || n % kStride == 0) rooms.insert(n);
    }
    return {rooms.begin(), rooms.end()};
}
#endif

// A disk that fills at any byte of an update (a new file added, another
// member deleted): the archive is then the whole new one with success from
// every call, or the old one byte for byte with the full disk reported.
TEST_F(IoFaults, ADiskThatFillsAtEveryWriteOffsetGivesAllOrNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE and fork() are POSIX only";
#else
    // Small enough for a dense sweep, large enough for several buffers of
    // the work file, a compressed member and stored copies.
    WriteRawArchive(Path("data.arq"), {{"keep.txt", TextData(9000)},
                                       {"gone.txt", Text("deleted")},
                                       {"keep.bin", RandomBytes(6000, 8)}});
    const Bytes oldBytes = ReadFileBytes(Path("data.arq"));
    WriteFileBytes(Path("new.txt"), TextData(120000));
    WriteFileBytes(Path("new.bin"), RandomBytes(40000, 9));
    const std::vector<Request> requests = {Add("new.*"), Delete("gone.txt")};
    auto run = [&] {
        std::vector<std::int16_t> codes(4, KQ_OK);
        codes[0] = kqOpenArchive("data", 0);
        if (codes[0] != KQ_OK) return codes;
        for (const auto &request : requests)
            if (codes[1] == KQ_OK) codes[1] = Queue(request);
        codes[2] = kqProcessArchive();
        codes[3] = kqCloseArchive();
        return codes;
    };

    ASSERT_EQ(RunArchive("data", 0, requests), KQ_OK);
    const Bytes newBytes = ReadFileBytes(Path("data.arq"));
    ASSERT_EQ(ListMembers(Path("data.arq")), (Names{"new.bin", "new.txt", "keep.txt", "keep.bin"}));
    const auto newSize = static_cast<std::int64_t>(newBytes.size());
    const std::set<std::string> entries = Entries(dir.path());

    std::map<int, int> outcomes;  // process's result (close's when process succeeded)
    const std::vector<std::int64_t> headers = HeaderOffsets(Path("data.arq"));
    ASSERT_EQ(headers.size(), 5u);
    const std::vector<std::int64_t> rooms = RoomsFor(newSize, headers);
    for (std::int64_t room : rooms) {
        SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(newSize) +
                     " bytes");
        WriteFileBytes(Path("data.arq"), oldBytes);
        std::vector<std::int16_t> codes = InChildWithRoom(room, run);
        ASSERT_EQ(codes.size(), 4u) << "the child did not finish";
        EXPECT_EQ(codes[0], KQ_OK);
        EXPECT_EQ(codes[1], KQ_OK);
        Bytes now = ReadFileBytes(Path("data.arq"));
        if (now == newBytes) {
            EXPECT_EQ(codes[2], KQ_OK);
            EXPECT_EQ(codes[3], KQ_OK);
            ++outcomes[0];
        } else {
            EXPECT_TRUE(now == oldBytes) << "a partial update";
            // The new member or a copy did not fit, or the work file did not
            // reach the disk when it was finished.
            bool full = codes[2] == KQ_ERR_DISK_FULL || codes[2] == KQ_ERR_SHORT_WRITE ||
                        (codes[2] == KQ_OK && codes[3] == KQ_ERR_WORK_FILE);
            EXPECT_TRUE(full) << "the old archive, and results " << codes[2] << ", " << codes[3];
            ++outcomes[codes[2] != KQ_OK ? codes[2] : codes[3]];
        }
        if (room >= newSize) {
            EXPECT_TRUE(now == newBytes) << "room enough, yet no update";
        }
        EXPECT_EQ(Entries(dir.path()), entries) << "a file left behind";
        if (HasFailure()) break;
    }
    std::printf("%zu limits over %lld bytes; results %s\n", rooms.size(),
                static_cast<long long>(newSize), Tally(outcomes).c_str());
    EXPECT_GT(outcomes.size(), 1u);
#endif
}

#if defined(KQ_HOST_READ_FAULTS)
// How the reads fail: once (a read that may succeed when made again), or
// from then on (a disk that died).
enum class ReadFault { kOnce, kFromThenOn };

const char *Describe(ReadFault fault) {
    return fault == ReadFault::kOnce ? "once" : "from then on";
}

// Runs scenario with read n failing, for n = 1, 2, ... until a run no longer
// reaches read n; judge(result, reached, failing) checks each run (failing
// is the failed read's number, as host_testing::Reads counts), then every heap
// block and every stream the run took must be given back.  Returns the
// number of runs whose read failed, and tallies the results in outcomes.
std::uint64_t SweepReads(ReadFault fault, const std::function<int()> &scenario,
                         const std::function<void(int, bool, std::uint64_t)> &judge,
                         std::map<int, int> &outcomes) {
    int result = 0;
    auto check = [&](const SweepRun &run) {
        EXPECT_EQ(heap_testing::LiveBlocks(), run.live) << "a leak";
        ExpectNoStreamOpen();
        judge(result, run.reached, run.failing);
        if (run.reached) ++outcomes[result];
    };
    return SweepFaults(
        fault == ReadFault::kOnce ? Fault::kRead : Fault::kReadFromThenOn,
        [&] { result = scenario(); }, check, 5000);
}
#endif

// Fails the 1st, 2nd, ... read of a run that adds new files, replaces a
// member, deletes one and extracts one, until the run gets through.  Each
// failed read must end the run with a failure and the archive exactly as it
// was, or in success with the whole job done (the read was not needed, or
// was made again); never in a leak, an open stream, a file left behind or a
// partial target.
TEST_F(IoFaults, EveryFailedReadOfARunIsHandledCleanly) {
#if !defined(KQ_HOST_READ_FAULTS)
    GTEST_SKIP() << "read faults are injected through the POSIX host's stdio streams only";
#else
    const Bytes extracted = TextData(90000);
    fs::create_directory(Path("orig"));
    WriteFileBytes(Path("orig/a.txt"), Text("the old a"));
    WriteFileBytes(Path("orig/old.txt"), TextData(50000));
    WriteFileBytes(Path("orig/b.dat"), extracted);
    WriteFileBytes(Path("orig/c.bin"), RandomBytes(40000, 11));
    ASSERT_EQ(RunArchive("data", 0, {Add("orig/*")}), KQ_OK);
    fs::remove_all(Path("orig"));
    WriteFileBytes(Path("a.txt"), TextData(70000));
    WriteFileBytes(Path("new.txt"), RandomBytes(50000, 4));
    // The archive as it stands, and behind a program that the header
    // search must find the first member after.
    Bytes stub = RandomBytes(3000, 15);
    const Bytes plain = ReadFileBytes(Path("data.arq"));
    stub.insert(stub.end(), plain.begin(), plain.end());
    fs::remove(Path("data.arq"));
    const struct {
        const char *name;
        Bytes bytes;
    } archives[] = {{"data.arq", plain}, {"stub.exe", stub}};
    const std::set<std::string> entries = Entries(dir.path());

    for (const auto &archive : archives) {
        SCOPED_TRACE(archive.name);
        const std::vector<Request> requests = {Delete("old.txt"), Add("*.txt"),
                                               Extract("b.dat", "out")};
        const std::string target = Path("out/b.dat");
        CallbackRecorder recorder;
        auto scenario = [&] {
            WriteFileBytes(Path(archive.name), archive.bytes);
            fs::remove_all(Path("out"));
            recorder.notes.clear();
            return static_cast<int>(RunArchive(archive.name, 0, requests));
        };
        ASSERT_EQ(scenario(), KQ_OK);
        const Bytes newBytes = ReadFileBytes(Path(archive.name));
        ASSERT_EQ(ListMembers(Path(archive.name)), (Names{"a.txt", "new.txt", "b.dat", "c.bin"}));
        ASSERT_EQ(ReadFileBytes(target), extracted);
        ASSERT_EQ(recorder.Count(KQ_NOTE_REPLACING), 1u);

        auto judge = [&](int result, bool reached, std::uint64_t) {
            std::set<std::string> left = Entries(dir.path());
            left.erase("out");
            left.erase(archive.name);
            EXPECT_EQ(left, entries) << "a file left behind";
            if (FileExists(Path("out"))) {
                std::set<std::string> out = Entries(Path("out"));
                EXPECT_TRUE(out.empty() || out == std::set<std::string>{"b.dat"}) << "a file left";
            }
            if (FileExists(target)) {
                EXPECT_EQ(ReadFileBytes(target), extracted) << "a partial target";
            }
            Bytes now = ReadFileBytes(Path(archive.name));
            if (result == KQ_OK) {
                EXPECT_TRUE(now == newBytes) << "success without the whole update";
                EXPECT_TRUE(FileExists(target)) << "success without the extraction";
                // The application is told the truth about the replaced file.
                EXPECT_EQ(recorder.Count(KQ_NOTE_REPLACING), 1u);
            } else {
                EXPECT_TRUE(now == archive.bytes) << "a failed run changed the archive: " << result;
            }
            if (!reached) {
                EXPECT_EQ(result, KQ_OK);
            }
        };
        for (ReadFault fault : {ReadFault::kOnce, ReadFault::kFromThenOn}) {
            std::map<int, int> outcomes;
            std::uint64_t points = SweepReads(fault, scenario, judge, outcomes);
            std::printf("%s, reads failing %s: %llu failed reads; results %s\n", archive.name,
                        Describe(fault), static_cast<unsigned long long>(points),
                        Tally(outcomes).c_str());
            if (HasFailure()) return;
        }
        fs::remove(Path(archive.name));
    }
#endif
}

// Reading an archive member by member (enumerate, test, expand) with the
// 1st, 2nd, ... read failing.  No call says success for a member it did
// not read whole, the enumeration never ends early at a seeming end of the
// archive, a failure that stays is reported, and none is taken for a damaged
// member (KQ_ERR_CRC).
TEST_F(IoFaults, EveryFailedReadOfEnumerationTestAndExpansionIsReported) {
#if !defined(KQ_HOST_READ_FAULTS)
    GTEST_SKIP() << "read faults are injected through the POSIX host's stdio streams only";
#else
    const std::vector<Member> members = {{"text.txt", TextData(300000)},
                                         {"noise.bin", RandomBytes(120000, 12)},
                                         {"small.txt", Text("small")},
                                         {"empty.txt", {}}};
    fs::create_directory(Path("in"));
    for (const auto &[name, data] : members)
        WriteFileBytes(Path("in/" + name), data);
    ASSERT_EQ(RunArchive("data", 0, {Add("in/*")}), KQ_OK);
    fs::remove_all(Path("in"));
    // Leading data ahead of the first header, for the header search.
    Bytes bytes = RandomBytes(3000, 13);
    Bytes archive = ReadFileBytes(Path("data.arq"));
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    WriteFileBytes(Path("data.arq"), bytes);

    // Each member's name, its test and expansion results and contents;
    // the last entry tells how the enumeration ended.
    struct Read {
        std::string name;
        std::int16_t tested;
        std::int16_t expanded;
        Bytes data;
        bool operator==(const Read &) const = default;
    };
    std::vector<Read> reads;
    // The reads each call made, as (first, last] of host_testing::Reads: a
    // test's, then an expansion's, for each member.
    std::vector<std::pair<std::uint64_t, std::uint64_t> > spans;
    auto counted = [&](const std::function<std::int16_t()> &call) {
        std::uint64_t before = host::host_testing::Reads();
        std::int16_t r = call();
        spans.emplace_back(before, host::host_testing::Reads());
        return r;
    };
    auto readAll = [&] {
        reads.clear();
        spans.clear();
        std::int32_t handle = kqOpenFile(Path("data.arq").c_str(), KQ_OPEN_READ);
        if (handle < 0) return 1;
        MemberBlock block{};
        block.inputHandle = handle;
        std::int16_t r = kqFirst(&block);
        while (r == KQ_OK) {
            Read read{block.name, 0, 0, {}};
            std::int32_t start = kqTell(handle);
            read.tested = counted([&] { return kqTestFile(&block); });
            kqLseek(handle, start, 0);
            std::int32_t out = kqOpenFile(Path("scratch").c_str(), KQ_OPEN_WRITE | KQ_OPEN_CREATE);
            block.outputHandle = out;
            read.expanded = counted([&] { return kqExpandFile(&block); });
            kqCloseFile(out);
            read.data = ReadFileBytes(Path("scratch"));
            reads.push_back(read);
            kqLseek(handle, start, 0);
            r = kqNext(&block);
        }
        reads.push_back({"end", r, 0, {}});
        kqCloseFile(handle);
        fs::remove(Path("scratch"));
        // The first failure, or 0.
        for (const Read &read : reads) {
            for (std::int16_t code : {read.tested, read.expanded})
                if (code != KQ_OK && code != KQ_ERR_END_OF_ARCHIVE) return static_cast<int>(code);
        }
        return r == KQ_ERR_END_OF_ARCHIVE ? 0 : static_cast<int>(r);
    };
    readAll();
    const std::vector<Read> whole = reads;
    ASSERT_EQ(whole.size(), members.size() + 1);
    std::map<std::string, Bytes> contents(members.begin(), members.end());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(whole[i].tested, KQ_OK);
        EXPECT_EQ(whole[i].expanded, KQ_OK);
        EXPECT_EQ(whole[i].data, contents[whole[i].name]) << whole[i].name;
    }
    ASSERT_EQ(whole.back().tested, KQ_ERR_END_OF_ARCHIVE);

    for (ReadFault fault : {ReadFault::kOnce, ReadFault::kFromThenOn}) {
        auto judge = [&](int first, bool reached, std::uint64_t failing) {
            // The members up to the first failure are the archive's; an
            // expansion that says success gave the member whole.
            for (std::size_t i = 0; i < reads.size(); ++i) {
                const Read &read = reads[i];
                if (i + 1 == reads.size()) {
                    if (read.tested == KQ_ERR_END_OF_ARCHIVE) {
                        EXPECT_EQ(reads.size(), whole.size()) << "the enumeration lost members";
                    }
                    break;
                }
                ASSERT_LT(i, members.size()) << "more members than stored";
                EXPECT_EQ(read.name, whole[i].name);
                if (read.expanded == KQ_OK) {
                    EXPECT_EQ(read.data, whole[i].data) << "expansion said success: " << read.name;
                }
                if (read.tested != KQ_OK || read.expanded != KQ_OK) break;
            }
            // The archive is sound: a failed read is never taken for damage.
            for (const Read &read : reads) {
                EXPECT_NE(read.tested, KQ_ERR_CRC) << read.name;
                EXPECT_NE(read.expanded, KQ_ERR_CRC) << read.name;
            }
            // A read failed for good: some call must have said so, and a
            // test or expansion that made it must fail.
            if (reached && fault == ReadFault::kFromThenOn) {
                EXPECT_NE(first, KQ_OK) << "a failed read went unreported";
                for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
                    for (std::size_t call = 0; call < 2; ++call) {
                        auto [after, upTo] = spans[2 * i + call];
                        if (failing <= after || failing > upTo) continue;
                        std::int16_t code = call == 0 ? reads[i].tested : reads[i].expanded;
                        EXPECT_NE(code, KQ_OK)
                            << (call == 0 ? "a test" : "an expansion") << " of " << reads[i].name
                            << " made the failed read and said success";
                    }
                }
            }
            if (!reached) {
                EXPECT_EQ(reads, whole);
            }
        };
        std::map<int, int> outcomes;
        std::uint64_t points = SweepReads(fault, readAll, judge, outcomes);
        std::printf("reads failing %s: %llu failed reads; first failures %s\n", Describe(fault),
                    static_cast<unsigned long long>(points), Tally(outcomes).c_str());
        if (HasFailure()) break;
    }
#endif
}

// An add run whose directory listing fails at any read, of the directory
// named or of one met on the walk below it: files could be missing from what
// the walk found, so the run fails with KQ_ERR_SHORT_READ and changes
// nothing, rather than report success without them.
TEST_F(IoFaults, EveryFailedListingReadOfAnAddRunFailsItAndChangesNothing) {
#if !defined(KQ_HOST_READ_FAULTS)
    GTEST_SKIP() << "listing faults are injected through the POSIX host's directory reads only";
#else
    WriteRawArchive(Path("data.arq"), {{"kept.txt", Text("kept")}});
    const Bytes oldBytes = ReadFileBytes(Path("data.arq"));
    fs::create_directories(Path("in/sub/deep"));
    WriteFileBytes(Path("in/a.txt"), TextData(3000));
    WriteFileBytes(Path("in/b.txt"), Text("b"));
    WriteFileBytes(Path("in/sub/c.txt"), Text("c"));
    WriteFileBytes(Path("in/sub/deep/d.txt"), Text("d"));
    const std::set<std::string> entries = Entries(dir.path());
    const struct {
        const char *what;
        std::int32_t flags;
        Names members;
    } cases[] = {
        {"the directory named", 0, {"a.txt", "b.txt", "kept.txt"}},
        {"a walk through subdirectories",
         KQ_ARCHIVE_SUBDIRECTORIES,
         {"in\\a.txt", "in\\b.txt", "in\\sub\\c.txt", "in\\sub\\deep\\d.txt", "kept.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto scenario = [&] {
            WriteFileBytes(Path("data.arq"), oldBytes);
            return RunArchive("data", c.flags, {Add("in/*.txt")});
        };
        std::uint64_t before = host::host_testing::ListingReads();
        ASSERT_EQ(scenario(), KQ_OK);
        const std::uint64_t reads = host::host_testing::ListingReads() - before;
        ASSERT_EQ(ListMembers(Path("data.arq")), c.members);
        std::int16_t result = KQ_OK;
        auto check = [&](const SweepRun &run) {
            if (run.reached) {
                EXPECT_EQ(result, KQ_ERR_SHORT_READ);
                EXPECT_EQ(ReadFileBytes(Path("data.arq")), oldBytes) << "a failed run changed it";
            } else {
                EXPECT_EQ(result, KQ_OK);
            }
            EXPECT_EQ(Entries(dir.path()), entries) << "a file left behind";
            EXPECT_EQ(heap_testing::LiveBlocks(), run.live) << "a leak";
            ExpectNoStreamOpen();
        };
        EXPECT_EQ(SweepFaults(
                      Fault::kListingRead, [&] { result = scenario(); }, check),
                  reads);
        std::printf("%s: %llu listing reads, each failing the run\n", c.what,
                    static_cast<unsigned long long>(reads));
    }
#endif
}

// An update of an archive cut at every byte: where the cut falls between
// members (or inside the end header), what is left is an archive without
// its end header and the run may go through on the members it holds;
// inside a member the run fails, says so, and leaves the cut archive byte
// for byte as it was.
TEST_F(IoFaults, AnUpdateOfAnArchiveCutAtEveryByteChangesNothingItCannotRead) {
    const std::vector<Member> members = {
        {"a.txt", TextData(3000)}, {"b.bin", RandomBytes(300, 14)}, {"c.txt", Text("c")}};
    fs::create_directory(Path("in"));
    for (const auto &[name, data] : members)
        WriteFileBytes(Path("in/" + name), data);
    ASSERT_EQ(RunArchive("data", 0, {Add("in/a.txt"), Add("in/b.bin"), Add("in/c.txt")}), KQ_OK);
    fs::remove_all(Path("in"));
    const Bytes whole = ReadFileBytes(Path("data.arq"));
    ASSERT_EQ(ListMembers(Path("data.arq")), (Names{"a.txt", "b.bin", "c.txt"}));
    const std::vector<std::int64_t> headers = HeaderOffsets(Path("data.arq"));
    ASSERT_EQ(headers.size(), 4u);
    const Bytes added = Text("the new member");
    WriteFileBytes(Path("new.txt"), added);
    const std::set<std::string> entries = Entries(dir.path());

    std::map<int, int> outcomes;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        const Bytes head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        WriteFileBytes(Path("data.arq"), head);
        std::uint64_t live = heap_testing::LiveBlocks();
        std::int16_t result = RunArchive("data", 0, {Add("new.txt"), Delete("b.bin")});
        EXPECT_EQ(heap_testing::LiveBlocks(), live) << "a leak";
        ExpectNoStreamOpen();
        EXPECT_EQ(Entries(dir.path()), entries) << "a file left behind";
        ++outcomes[result];
        // The whole members ahead of the cut.
        std::size_t kept = 0;
        while (kept + 1 < headers.size() && headers[kept + 1] <= static_cast<std::int64_t>(cut))
            ++kept;
        const auto at = static_cast<std::int64_t>(cut);
        bool between = std::find(headers.begin(), headers.end(), at) != headers.end();
        // Cut inside the end header: every member is whole, and the run may
        // take the part left for the end.
        bool inEnd = at > headers.back();
        if (between) {
            EXPECT_EQ(result, KQ_OK);
        } else if (!inEnd) {
            EXPECT_NE(result, KQ_OK) << "a member cut short went unnoticed";
        }
        if (result == KQ_OK) {
            Names expected = {"new.txt"};
            const char *const stored[] = {"a.txt", "b.bin", "c.txt"};
            for (std::size_t i = 0; i < kept; ++i)
                if (std::string(stored[i]) != "b.bin") expected.push_back(stored[i]);
            EXPECT_EQ(ListMembers(Path("data.arq")), expected);
        } else {
            EXPECT_EQ(ReadFileBytes(Path("data.arq")), head) << "the cut archive changed";
        }
        if (HasFailure()) break;
    }
    std::printf("%zu cuts; results %s\n", whole.size(), Tally(outcomes).c_str());
}

}  // namespace
}  // namespace kq::test
