// encode_loop.cpp -- the one-step lazy encode loop behind member and buffer compression
#include "engine/encode/encode_loop.h"

#include <cstring>

#include "core/library_state.h"
#include "engine/common/byte_io.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/encode/block_encoder.h"
#include "engine/encode/match_finder.h"

namespace kq {

namespace {

struct LoopMode {
    MemberBlock *member;          // passed to the ProgressCallback
    const std::int16_t *cancel;   // stream: the member's cancel field; memory: null
    std::uint32_t progressEvery;  // items between progress notifications
};

inline void ClampMatch(TrieCursor &trie) {
    if (trie.matchLen > trie.lookahead) trie.matchLen = trie.lookahead;
}

inline bool Cancelled(const std::int16_t *cancel) {
    return cancel != nullptr && *cancel == KQ_CANCEL;
}

// One run, once the caller has set the counters and the source: fills the
// window, walks the input choosing items lazily (a match goes out only when
// the next position does not match longer, else its first byte goes out
// alone) and closes with the last block.  It stops at the end of the input,
// when the output stops paying (unpackable) or on a cancel.
// Returns 0 or KQ_ERR_NO_MEMORY (no item buffer; nothing written).
std::int16_t RunEncoder(const LoopMode &mode) {
    EngineContext &e = Engine();
    EngineState &state = e.engineState;
    Dictionary &d = e.dictionary;
    ResetDictionary();
    std::int16_t result = StartBlockEncoder();
    if (result != KQ_OK) return result;

    // The whole window starts zeroed, so the bytes that matches near the
    // end may compare against never depend on an earlier run: the output
    // is a function of the input alone.
    std::memset(d.window, 0, kWindowBytes);
    std::uint32_t n = SourceBlock(e.engineInput, d.window + kWindowSize, kFirstRead);
    state.plainCount += n;
    TrieCursor trie;
    trie.Load();
    trie.lookahead = static_cast<std::int32_t>(n);
    trie.matchLen = 0;
    trie.curPos = kWindowSize;
    trie.Insert();
    ClampMatch(trie);

    const bool notify = HasProgressCallback();
    std::uint32_t counter = 0;
    // In locals: the byte stores of each step could otherwise change them.
    const std::int16_t *const cancel = mode.cancel;
    const std::uint32_t progressEvery = mode.progressEvery;
    while (!Cancelled(cancel) && trie.lookahead > 0 && !state.unpackable) {
        if (notify && ++counter == progressEvery) {
            counter = 0;
            Notify(mode.member, KQ_NOTE_COMPRESSING, state.plainCount);
        }
        const std::int32_t lastLen = trie.matchLen;
        const std::int32_t lastPos = trie.matchPos;
        trie.Advance();
        ClampMatch(trie);
        if (trie.matchLen > lastLen || lastLen < kMinMatch) {
            // The next position matches longer: the byte here goes out alone.
            AddItem(trie.Window()[trie.curPos - 1], 0);
        } else {
            AddItem(static_cast<std::uint32_t>(lastLen + 253),
                    static_cast<std::uint32_t>(trie.curPos - lastPos - 2) & (kWindowSize - 1));
            // The rest of the match: lastLen - 1 steps, counted at once.
            trie.lookahead -= lastLen - 1;
            for (std::int32_t i = lastLen - 1; i > 0; --i)
                trie.Step();
            ClampMatch(trie);
        }
    }
    trie.Store();
    // Once the window has slid every leaf has been used; before, those up to
    // curPos.
    d.touchedLeaves = d.slid ? kWindowSize : trie.curPos - kLeafBase + 1;
    FinishBlockEncoder();
    return KQ_OK;
}

void StartCounters() {
    Engine().engineState.storedCount = 0;
    Engine().engineState.crc = 0xFFFFFFFFu;
    Engine().engineState.plainCount = 0;
}

}  // namespace

std::int16_t EncodeStream(MemberBlock *member, std::int32_t input, std::int32_t output) {
    Engine().engineInput = input;
    Engine().engineOutput = output;
    StartCounters();
    if (AllocDictionary() != KQ_OK) {
        FreeDictionary();
        return KQ_ERR_NO_MEMORY;
    }
    LoopMode mode{member, &member->cancel, 2048};
    std::int16_t result = RunEncoder(mode);
    if (result != KQ_OK) return result;
    member->compressedSize = Engine().engineState.storedCount;
    if (!Engine().engineState.unpackable)
        member->uncompressedSize = Engine().engineState.plainCount;
    member->storedCrc = ~Engine().engineState.crc;
    return member->cancel == KQ_CANCEL ? KQ_ERR_CANCELLED : KQ_OK;
}

std::int16_t EncodeMemory(const std::uint8_t *source, std::uint8_t *sink, std::uint32_t length) {
    Engine().engineState.memoryInput = source;
    Engine().engineState.memoryOutput = sink;
    Engine().engineState.memoryInputLeft = length;
    StartCounters();
    // Only its address reaches the ProgressCallback.
    MemberBlock scratch;
    std::memset(&scratch, 0, sizeof scratch);
    LoopMode mode{&scratch, nullptr, 1024};
    return RunEncoder(mode);
}

}  // namespace kq
