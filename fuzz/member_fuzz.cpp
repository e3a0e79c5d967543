// member_fuzz.cpp -- enumeration, test and expansion of an arbitrary archive file
//
// Every member that kqFirst and kqNext find is tested and expanded into a
// scratch file.  Expansion is bounded: members claiming more plain bytes than
// the budget left are only tested, and testing writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "kq.h"

namespace {

constexpr std::uint32_t kExpandBudget = 1u << 20;
constexpr int kMostMembers = 2048;

// The codes each operation may answer with; anything else is a fault.
bool IsTestResult(std::int16_t r) {
    return r == KQ_OK || r == KQ_ERR_CRC || r == KQ_ERR_SHORT_READ || r == KQ_ERR_END_OF_ARCHIVE;
}

bool IsExpandResult(std::int16_t r) {
    return r == KQ_OK || r == KQ_ERR_CRC || r == KQ_ERR_SHORT_READ || r == KQ_ERR_NO_SPACE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = ScratchRoot() + "/input.arq";
    const std::string outputPath = ScratchRoot() + "/expanded";
    WriteScratchFile(path, data, size);
    std::int32_t input = kqOpenFile(path.c_str(), KQ_OPEN_READ);
    std::int32_t output = kqOpenFile(outputPath.c_str(), KQ_OPEN_CREATE | KQ_OPEN_READ);
    if (input < 0 || output < 0) std::abort();

    MemberBlock block;
    std::memset(&block, 0, sizeof block);
    block.inputHandle = input;
    block.outputHandle = output;
    std::uint32_t budget = kExpandBudget;
    std::int16_t result = kqFirst(&block);
    for (int count = 0; result == KQ_OK; ++count) {
        if (count == kMostMembers) std::abort();
        std::int32_t dataStart = kqTell(input);
        if (dataStart < 0) std::abort();
        if (!IsTestResult(kqTestFile(&block))) std::abort();
        if (kqTell(input) != dataStart) std::abort();
        if (block.uncompressedSize <= budget) {
            budget -= block.uncompressedSize;
            std::int32_t outputBefore = kqTell(output);
            if (!IsExpandResult(kqExpandFile(&block))) std::abort();
            // The output never receives more than the member's plain size.
            std::int32_t outputAfter = kqTell(output);
            if (outputAfter < outputBefore ||
                static_cast<std::uint32_t>(outputAfter - outputBefore) > block.uncompressedSize)
                std::abort();
        }
        // kqNext skips from the member's data, wherever expansion left off.
        if (kqLseek(input, dataStart, 0) != dataStart) std::abort();
        result = kqNext(&block);
    }
    kqCloseFile(output);
    kqCloseFile(input);
    CheckNoStreamLeft(path);
    return 0;
}
