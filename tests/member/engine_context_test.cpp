// engine_context_test.cpp -- engine contexts side by side: each thread's members as the default
// context makes them
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/library_state.h"
#include "core/note_log.h"
#include "engine/common/engine_context.h"
#include "member/member_codec.h"
#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Made {
    std::int16_t result = 0;
    Bytes stored;
    MemberBlock block{};
    std::vector<std::pair<std::int32_t, std::uint32_t>> notes;
    // The block field by field: its padding carries nothing.
    bool operator==(const Made &other) const {
        const MemberBlock &a = block;
        const MemberBlock &b = other.block;
        bool sameBlock = a.uncompressedSize == b.uncompressedSize &&
                         a.compressedSize == b.compressedSize && a.storedCrc == b.storedCrc &&
                         a.method == b.method && a.flags == b.flags && a.fileTime == b.fileTime &&
                         a.fileMode == b.fileMode &&
                         std::memcmp(a.headerBytes, b.headerBytes, sizeof a.headerBytes) == 0 &&
                         std::strcmp(a.name, b.name) == 0;
        return result == other.result && stored == other.stored && sameBlock &&
               notes == other.notes;
    }
};

// One member compressed in memory in the calling thread's context, its
// notifications recorded.
Made MakeMember(const std::string &name, const Bytes &plain) {
    Made made;
    std::strncpy(made.block.name, name.c_str(), KQ_MAX_PATH);
    host::FileStatus status;
    status.mode = host::kModeRegular | host::kModeRead | host::kModeWrite;
    status.size = static_cast<std::int64_t>(plain.size());
    status.writeTime = 1000000000;
    FillFileStatus(&made.block, status);
    made.stored.resize(plain.size() + 1);
    NoteLog log;
    NoteRoute route;
    route.log = &log;
    {
        NoteRouting routing(route);
        made.result =
            CompressInMemory(&made.block, plain.data(), static_cast<std::uint32_t>(plain.size()),
                             made.stored.data(), false, log);
    }
    made.stored.resize(made.block.compressedSize);
    for (std::uint32_t i = 0; i < log.count; ++i)
        made.notes.emplace_back(log.events[i].code, log.events[i].value);
    ClearNoteLog(log);
    return made;
}

struct Input {
    std::string name;
    Bytes plain;
};

std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    inputs.push_back({"text.txt", TextData(300000)});
    inputs.push_back({"noise.bin", RandomBytes(70000, 3)});
    inputs.push_back({"runs.txt", Repeat("aaaaaaaaab", 20000)});
    inputs.push_back({"packed.ZIP", TextData(9000)});
    inputs.push_back({"one.txt", Bytes(1, 'x')});
    inputs.push_back({"empty.txt", Bytes()});
    return inputs;
}

struct Worker {
    EngineContext *context = nullptr;
    std::vector<Made> made;
    std::uint32_t offset = 0;  // where in the inputs this thread starts
};

void RunWorker(void *argument) {
    auto &worker = *static_cast<Worker *>(argument);
    EngineBinding binding(*worker.context);
    const std::vector<Input> inputs = Inputs();
    worker.made.resize(inputs.size());
    // Each thread goes round the inputs from its own place, so that they
    // meet different neighbours at the same time.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        std::size_t i = (k + worker.offset) % inputs.size();
        worker.made[i] = MakeMember(inputs[i].name, inputs[i].plain);
    }
}

class EngineContexts : public MemberTest {
  protected:
    void SetUp() override {
        MemberTest::SetUp();
        // A callback makes the encoder count items and notify.
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, Ignore);
    }
    void TearDown() override {
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
        kqSetPassword("");
        MemberTest::TearDown();
    }
    static std::int16_t KQ_API Ignore(MemberBlock *, std::int32_t, std::uint32_t) { return 0; }
};

// Four threads, each in a context of its own, compress the same members at
// once, plain and enciphered: every member, block and notification is the
// one the default context makes alone.
TEST_F(EngineContexts, ThreadsInContextsOfTheirOwnMakeTheDefaultContextsMembers) {
    for (const char *password : {"", "secret"}) {
        SCOPED_TRACE(password);
        ASSERT_EQ(kqSetPassword(password), KQ_OK);
        std::vector<Made> expected;
        for (const Input &input : Inputs())
            expected.push_back(MakeMember(input.name, input.plain));
        ASSERT_EQ(expected[1].block.method, KQ_METHOD_STORED);  // noise does not pack
        ASSERT_EQ(expected[3].block.method, KQ_METHOD_STORED);  // by its extension
        ASSERT_GT(expected[0].notes.size(), 10u);

        Worker workers[4];
        host::Thread *threads[4] = {};
        for (std::uint32_t i = 0; i < 4; ++i) {
            workers[i].context = CreateEngineContext();
            ASSERT_NE(workers[i].context, nullptr);
            workers[i].offset = i;
            threads[i] = host::StartThread(RunWorker, &workers[i]);
            ASSERT_NE(threads[i], nullptr);
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            host::JoinThread(threads[i]);
            DestroyEngineContext(workers[i].context);
            EXPECT_TRUE(workers[i].made == expected) << "thread " << i;
        }
    }
}

}  // namespace
}  // namespace kq::test
