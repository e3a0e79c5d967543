// allocation_sweep_test.cpp -- every allocation of each exported operation refused in turn
//
// Each scenario is one use of the exports as an application makes it.  It is
// run once whole (tables built on first use stay for the process), then with
// the 1st, 2nd, ... allocation refused until a run asks for fewer
// allocations than the one refused.  Every run must end in success with the
// right result or in KQ_ERR_NO_MEMORY, leak no block and leave no stream
// open.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/heap.h"
#include "tests/member/member_fixture.h"
#include "tests/support/fault_sweep.h"

namespace kq::test {
namespace {

// What a run of a scenario came to.
enum class Outcome { kDone, kOutOfMemory, kWrong };

class AllocationSweep : public MemberTest {
  protected:
    void SetUp() override {
        MemberTest::SetUp();
        WriteFileBytes(plain, data);
        MemberBlock block;
        ASSERT_EQ(CompressAs("source.txt", "member.txt", data, block), KQ_OK);
        member = block;
        member.nameLength = 10;  // as a header read back gives it: testing needs it
        // An archive of one member and an end header, for the copy.
        std::int32_t out = Open(archive, KQ_OPEN_CREATE | KQ_OPEN_READ);
        std::int32_t in = Open(stored, KQ_OPEN_READ);
        MemberBlock header = member;
        header.outputHandle = out;
        ASSERT_EQ(kqWriteHeader(&header), KQ_OK);
        // The archive is laid out as header, stored bytes, end header; MemberCopy compares against
        // this order.
        std::vector<std::uint8_t> bytes = ReadFileBytes(stored);
        ASSERT_EQ(kqWrite(out, bytes.data(), static_cast<std::int32_t>(bytes.size())),
                  static_cast<std::int32_t>(bytes.size()));
        MemberBlock end = Block(-1, out, "");
        ASSERT_EQ(kqWriteHeader(&end), KQ_OK);
        kqCloseFile(in);
        kqCloseFile(out);
    }

    // Opens a file, or says why not: a refused allocation may stop the open.
    static bool OpenOr(const std::string &name, std::int32_t mode, std::int32_t &handle,
                       Outcome &outcome) {
        handle = kqOpenFile(name.c_str(), mode);
        if (handle >= 0) return true;
        // A negative handle is itself the error code. Only KQ_ERR_NO_MEMORY counts as a proper
        // ending; a refusal reported as another error fails the run.
        outcome = handle == KQ_ERR_NO_MEMORY ? Outcome::kOutOfMemory : Outcome::kWrong;
        return false;
    }

    static Outcome Of(std::int32_t result) {
        if (result == KQ_OK) return Outcome::kDone;
        return result == KQ_ERR_NO_MEMORY ? Outcome::kOutOfMemory : Outcome::kWrong;
    }

    void Sweep(const char *name, const std::function<Outcome()> &scenario) {
        SCOPED_TRACE(name);
        ASSERT_EQ(scenario(), Outcome::kDone);
        std::uint64_t refused = 0;
        Outcome outcome = Outcome::kWrong;
        auto check = [&](const SweepRun &run) {
            EXPECT_NE(outcome, Outcome::kWrong);
            EXPECT_EQ(heap_testing::LiveBlocks(), run.live);
            for (std::int32_t h = 0; h < KQ_MAX_HANDLES; ++h)
                EXPECT_EQ(kqCloseFile(h), KQ_ERR_BAD_HANDLE) << "handle " << h;
            if (!run.reached) {
                EXPECT_EQ(outcome, Outcome::kDone);
            } else if (outcome == Outcome::kOutOfMemory) {
                ++refused;
            }
        };
        std::uint64_t points = SweepFaults(
            Fault::kAllocation, [&] { outcome = scenario(); }, check, 1000);
        if (HasFailure()) return;
        std::printf("%s: %llu allocations, %llu refusals ended in KQ_ERR_NO_MEMORY\n", name,
                    static_cast<unsigned long long>(points),
                    static_cast<unsigned long long>(refused));
    }

    // The member's stored bytes expanded (or tested, without an output)
    // from the stored-bytes file.
    Outcome ExpandOrTest(bool test) {
        std::int32_t in = -1;
        std::int32_t out = -1;
        Outcome outcome = Outcome::kWrong;
        if (!OpenOr(stored, KQ_OPEN_READ, in, outcome)) return outcome;
        if (!test && !OpenOr(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ, out, outcome)) {
            // The input is already open; without this close a refusal in the second open would
            // show up as a leaked handle.
            kqCloseFile(in);
            return outcome;
        }
        // The handles go into a copy, so each run starts from the same member.
        MemberBlock block = member;
        block.inputHandle = in;
        block.outputHandle = out;
        outcome = Of(test ? kqTestFile(&block) : kqExpandFile(&block));
        kqCloseFile(in);
        if (out >= 0) kqCloseFile(out);
        // Compared only after the output is closed, and only on success, as a run out of memory
        // may leave a partial file.
        if (outcome == Outcome::kDone && !test && ReadFileBytes(expanded) != data)
            return Outcome::kWrong;
        return outcome;
    }

    // The initialisers below use dir, which belongs to the base class and so is constructed first.
    const std::vector<std::uint8_t> data = TextData(30000);
    const std::string plain = dir.File("plain.txt");
    const std::string archive = dir.File("one.arq");
    const std::string copy = dir.File("copy.arq");
    MemberBlock member{};
};

TEST_F(AllocationSweep, Streams) {
    Sweep("streams", [&] {
        std::int32_t h = -1;
        Outcome outcome = Outcome::kWrong;
        if (!OpenOr(dir.File("stream.bin"), KQ_OPEN_CREATE | KQ_OPEN_READ, h, outcome))
            return outcome;
        // Steps after the open report no reason, so a refusal that breaks one of them counts as
        // kWrong; only the open may end in kOutOfMemory.
        bool ok = kqWrite(h, data.data(), 1000) == 1000 && kqPutByte('x', h) == 'x' &&
                  kqLseek(h, 0, 0) == 0 && kqGetByte(h) == data[0] && kqTell(h) == 1;
        kqCloseFile(h);
        return ok ? Outcome::kDone : Outcome::kWrong;
    });
}

TEST_F(AllocationSweep, BufferCompressAndExpand) {
    Sweep("buffer compress and expand", [&] {
        std::int16_t init = kqBuf2BufInit();
        if (init != KQ_OK) return Of(init);
        std::vector<std::uint8_t> packed(data.size());
        std::vector<std::uint8_t> back(data.size());
        const std::int32_t length = static_cast<std::int32_t>(data.size());
        std::int32_t packedLength = kqBuf2BufCompress(data.data(), packed.data(), length);
        // A positive result is the packed length, which the expansion needs; anything else is read
        // as a result code.
        Outcome outcome = packedLength > 0 ? Outcome::kDone : Of(packedLength);
        if (outcome == Outcome::kDone) {
            outcome = Of(kqBuf2BufExpand(packed.data(), back.data(), length, packedLength));
            if (outcome == Outcome::kDone && back != data) outcome = Outcome::kWrong;
        }
        // Once the init has succeeded the close runs whatever came between, and its failure
        // overrides even kOutOfMemory.
        if (kqBuf2BufClose() != KQ_OK) outcome = Outcome::kWrong;
        return outcome;
    });
}

TEST_F(AllocationSweep, MemberCompress) {
    for (const char *password : {"", "secret"}) {
        // Set outside the scenario, so the refusals do not fall on this call.
        ASSERT_EQ(kqSetPassword(password), KQ_OK);
        Sweep(*password != 0 ? "member compress, enciphered" : "member compress", [&] {
            std::int32_t in = -1;
            std::int32_t out = -1;
            Outcome outcome = Outcome::kWrong;
            if (!OpenOr(plain, KQ_OPEN_READ, in, outcome)) return outcome;
            if (!OpenOr(dir.File("appended.arq"), KQ_OPEN_CREATE | KQ_OPEN_READ, out, outcome)) {
                kqCloseFile(in);
                return outcome;
            }
            MemberBlock block = Block(in, out, "plain.txt");
            outcome = Of(kqAppendFile(&block));
            kqCloseFile(in);
            kqCloseFile(out);
            return outcome;
        });
    }
    ASSERT_EQ(kqSetPassword(""), KQ_OK);
}

TEST_F(AllocationSweep, MemberExpand) {
    Sweep("member expand", [&] { return ExpandOrTest(false); });
}

TEST_F(AllocationSweep, MemberTest) {
    Sweep("member test", [&] { return ExpandOrTest(true); });
}

TEST_F(AllocationSweep, MemberCopy) {
    Sweep("member copy", [&] {
        std::int32_t in = -1;
        std::int32_t out = -1;
        Outcome outcome = Outcome::kWrong;
        if (!OpenOr(archive, KQ_OPEN_READ, in, outcome)) return outcome;
        if (!OpenOr(copy, KQ_OPEN_CREATE | KQ_OPEN_READ, out, outcome)) {
            kqCloseFile(in);
            return outcome;
        }
        MemberBlock block = Block(in, -1, "");
        outcome = Of(kqReadHeader(&block));
        // The copy takes the block that kqReadHeader filled, so the header has to be read first.
        if (outcome == Outcome::kDone) outcome = Of(kqCopyFile(in, out, &block));
        kqCloseFile(in);
        kqCloseFile(out);
        // The copy is the archive without its end header (41 bytes).
        const std::vector<std::uint8_t> whole = ReadFileBytes(archive);
        if (outcome == Outcome::kDone &&
            ReadFileBytes(copy) != std::vector<std::uint8_t>(whole.begin(), whole.end() - 41))
            return Outcome::kWrong;
        return outcome;
    });
}

}  // namespace
}  // namespace kq::test
