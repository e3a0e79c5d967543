// header_fuzz.cpp -- arbitrary bytes through the member header reader
//
// The input is the file; headers are read one after another from its start
// until the reader refuses.  Whatever it accepts must be a block a caller can
// use as it stands: a terminated name within the library's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "kq.h"

namespace {

void CheckBlock(const MemberBlock &block) {
    if (block.nameLength < 0 || block.nameLength > KQ_MAX_STORED_NAME) std::abort();
    if (std::memchr(block.name, 0, sizeof block.name) == nullptr) std::abort();
    if (std::strlen(block.name) > static_cast<std::size_t>(block.nameLength)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = ScratchRoot() + "/input.arq";
    WriteScratchFile(path, data, size);
    std::int32_t handle = kqOpenFile(path.c_str(), KQ_OPEN_READ);
    if (handle < 0) std::abort();
    MemberBlock block;
    std::memset(&block, 0, sizeof block);
    block.inputHandle = handle;
    // Each accepted header moves the stream forward past at least its own
    // fixed part, so the loop ends well before this bound.
    for (int count = 0; count < 4096; ++count) {
        std::int32_t before = kqTell(handle);
        std::int16_t result = kqReadHeader(&block);
        if (result != KQ_OK) break;
        CheckBlock(block);
        if (kqTell(handle) <= before) std::abort();
    }
    kqCloseFile(handle);
    CheckNoStreamLeft(path);
    return 0;
}
