// engine_context.h -- the working records of one engine: encoder, decoder, Huffman and cipher state
//
// Every run of the engine works in one EngineContext: the counters and CRC
// it hands to the member codec, the bit writer and reader, the block
// encoder's items and codes, the decoder's tables and window, the match
// finder's dictionary, the Huffman builder's heap and the cipher's keys.
// The exports work in the one process-wide default context.  A caller that
// runs the engine on a thread of its own (the workers of an archive run) owns
// a context of its own (CreateEngineContext) and binds it to that thread for
// the run with an EngineBinding: the engine's code reaches its records
// through Engine(), which is the bound context or the default one.  Contexts
// share only what never changes during a run: the CRC table and the
// library's settings.
#ifndef KQ_ENGINE_COMMON_ENGINE_CONTEXT_H
#define KQ_ENGINE_COMMON_ENGINE_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "engine/common/code_tables.h"

namespace kq {

constexpr std::int32_t kMaxCodeLength = 16;  // the longest Huffman code, in bits

// The one record through which the engine and the member codec hand over
// counters, the CRC and the unpackable verdict.
struct EngineState {
    std::uint32_t crc = 0;          // running CRC of the stored bytes
    std::uint32_t storedCount = 0;  // encode: stored bytes written; decode: bytes left to read
    std::uint32_t plainCount = 0;   // encode: plain bytes read (the output limit); decode: progress
    std::int16_t unpackable = 0;    // the output limit was reached (or the member is to be stored)
    const std::uint8_t *memoryInput = nullptr;  // memory mode: next source byte
    std::uint32_t memoryInputLeft = 0;          // memory mode: source bytes left
    std::uint8_t *memoryOutput = nullptr;       // memory mode: next free sink byte
};

// A decode run and an encode run never overlap, so they share these.
struct CodeTables {
    std::uint8_t symbolLengths[kMainSymbols];
    std::uint8_t auxLengths[kLengthCodeSymbols];  // length codes, then offset classes
    std::uint16_t treeLeft[kTreeNodes];
    std::uint16_t treeRight[kTreeNodes];
};

struct BitWriter {
    std::int32_t freeBits = 8;      // 1..8 free positions of the pending byte
    std::uint32_t pendingByte = 0;  // only the low 8 bits carry meaning
};

constexpr std::uint32_t kStagingSize = 4096;
// Raw bytes kept over a staging reload: those not yet in the CRC.
constexpr std::uint32_t kStagingKeep = 16;

struct BitReader {
    std::uint64_t bits = 0;  // look-ahead: the next unread bit is bit 63
    // Bits of `bits` that hold stream bits; below them lie zeros or (after
    // a word load) the true bits that follow, which a later refill ORs in
    // again unchanged.
    std::int32_t count = 0;
    const std::uint8_t *next = nullptr;  // next raw byte to enter the look-ahead
    // Word loads while next lies below this: 8 raw bytes are at hand and no
    // cipher is on.  It changes only where a staging block is loaded, so the
    // cursor need not carry it.
    const std::uint8_t *fastLimit = nullptr;
    const std::uint8_t *rawEnd = nullptr;   // end of the raw bytes at hand
    const std::uint8_t *origin = nullptr;   // memory source start, or the staging block
    std::uint64_t originIndex = 0;          // stream index of *origin
    const std::uint8_t *crcFrom = nullptr;  // first raw byte not yet in the CRC
    std::uint32_t budget = 0;               // stored bytes of the run
    std::uint32_t unread = 0;               // stream mode: budget bytes not yet read
    std::uint64_t zeroBytes = 0;            // zero bytes supplied past the budget
    std::uint64_t taken = 0;                // bits taken, as of the last store
    std::int32_t input = -1;
    bool memory = false;
    bool cipher = false;
    // 32-bit builds: stored bits beyond what the decoder's cursor holds, the
    // next one at bit 63, and fastLimit while they last.
    std::uint64_t carry = 0;
    std::int32_t carryCount = 0;
    const std::uint8_t *heldFastLimit = nullptr;
    std::uint8_t staging[kStagingKeep + kStagingSize];
};

constexpr std::uint32_t kItemBufferSize = 16384;
// Room for one whole group: a flag byte and eight 3-byte matches.  The
// buffer shrinks by a tenth while the heap refuses it, but not below this.
constexpr std::uint32_t kMinItemBufferSize = 25;

// The items of the current block and their frequencies.  Items come in
// groups of up to eight behind a flag byte (bit set: a 3-byte match of
// length - 3 and the offset high byte first; bit clear: a literal byte).
struct BlockEncoder {
    std::uint8_t *itemBuffer = nullptr;
    std::uint32_t bufSize = 0;  // 0: no buffer
    std::uint32_t itemPos = 0;
    std::uint32_t flagPos = 0;
    std::uint32_t flagMask = 0;  // 0x80..0x01; 0 when the next item starts a group
    std::uint16_t symbolFreq[kTreeNodes];
    std::uint16_t offsetFreq[2 * kOffsetClasses - 1];
    std::uint16_t lengthCodeFreq[2 * kLengthCodeSymbols - 1];
    std::uint16_t symbolCodes[kMainSymbols];
    std::uint16_t auxCodes[kLengthCodeSymbols];  // length codes, then offset classes
};

// The chunk decoder's window: 4096 bytes of history, room for eight chunks
// made one after another, and room for the rest of a match that runs past
// the last one's end together with the few bytes that a word-wise copy
// writes beyond a match.  The window slides once per eight chunks, not after
// every chunk, and a chunk's bytes are handed out where they were made.
constexpr std::int32_t kChunkSize = 4096;
constexpr std::int32_t kChunksPerSlide = 8;
constexpr std::int32_t kCopySlack = 32;
constexpr std::int32_t kDecodeWindowBytes =
    kChunkSize + kChunksPerSlide * kChunkSize + 256 + kCopySlack;

// One slot of the offset-class table: the next total bits (1..19: the class's
// code and its extra bits, the look-ahead word shifted down by shift = its
// width - total) read as one number, plus bias modulo 2^32, are the match
// distance.
struct OffsetEntry {
    std::uint32_t bias;
    std::uint8_t shift;
    std::uint8_t total;
    std::uint8_t tree;  // 1: read the long way (a code longer than the table bits, or of none)
    std::uint8_t unused;
};

struct DecoderState {
    std::uint16_t *symbolTable = nullptr;  // 4096 entries on the heap, kept across runs
    std::uint16_t auxTable[256];
    // symbolTable with each symbol's code length beside it, or a tree entry
    // for a slot that leads into the overflow tree: the hot loop then needs
    // one load per symbol instead of two (the layout is the decoder's own).
    std::uint16_t packedTable[4096];
    // The offset classes likewise: per slot of auxTable, what turns the code
    // and its extra bits into a distance, or a tree entry.
    OffsetEntry offsetTable[256];
    std::int32_t blockLeft = 0;  // symbols left in the current block; 0: a header comes next
    // Bytes of the last match already made beyond the end of the last chunk
    // (buffer mode: bytes of a match cut by the end of the buffer).
    std::int32_t copyLeft = 0;
    std::int32_t chunkAt = kChunkSize;  // where in window the next chunk starts
    std::uint8_t window[kDecodeWindowBytes];
};

// The seven arrays live in one heap block so that they stay close in the
// cache; the pointers are null while no dictionary exists.
struct Dictionary {
    void *block = nullptr;
    std::uint16_t *chainNext = nullptr;  // kChainSlots: chain links, bucket heads, free list
    std::uint16_t *owner = nullptr;      // kOwnerSlots: parent, 0 outside the trie
    std::uint16_t *chainPrev = nullptr;  // kOwnerSlots
    std::uint16_t *nodePos = nullptr;    // kNodeSlots: a recent position, plus kPropagate
    std::uint8_t *nodeDepth = nullptr;   // kNodeSlots
    std::uint8_t *fanout = nullptr;      // kNodeSlots
    std::uint8_t *window = nullptr;      // kWindowBytes
    std::int32_t curPos = 0;             // 4096..8191
    std::int32_t matchPos = 0;
    std::int32_t matchLen = 0;
    std::int32_t lookahead = 0;  // bytes read from curPos on
    std::int32_t freeNode = 0;
    // What the next reset must undo: the leaves kLeafBase.. kLeafBase +
    // touchedLeaves - 1 that the last run inserted, and as many branch nodes
    // (a run takes at most one per leaf, in order from the free list); -1
    // when that is not known (a fresh block, or a run that did not say), and
    // the reset clears everything.
    std::int32_t touchedLeaves = -1;
    bool slid = false;  // the window slid since the last reset
};

// The working state of one BuildHuffmanTree call.
struct HuffmanState {
    std::uint16_t heap[kMainSymbols + 1];  // slots 1..heapSize; slot 0 unused
    std::int32_t heapSize;
    std::uint16_t depthCount[kMaxCodeLength + 1];
    std::int32_t depth;
    std::int32_t alphabetSize;
    std::uint16_t *freq;
    std::uint8_t *lengths;
    std::uint16_t *codes;
    std::uint16_t *sortCursor;  // into codes: symbols in the order they leave the heap
};

struct CipherState {
    std::uint32_t key0 = 0;
    std::uint32_t key1 = 0;
    std::uint32_t key2 = 0;
};

struct EngineContext {
    EngineState engineState;
    CodeTables codeTables;
    BitWriter bitWriter;
    BitReader bitReader;
    BlockEncoder blockEncoder;
    DecoderState decoderState;
    Dictionary dictionary;
    HuffmanState huffmanState;
    CipherState cipherState;
    // Stream mode: the StreamHandles of the current run, as its call named them.
    std::int32_t engineInput = -1;
    std::int32_t engineOutput = -1;
    std::int16_t memoryMode = 0;  // the byte source and sink are memory, not streams
    std::int16_t cipherOn = 0;    // stored bytes are enciphered and deciphered
    // The context stands in for another (a worker's member for the calling
    // thread's): buffers whose size shapes the output or its notifications
    // are taken whole or not at all, so that the member is the one a run
    // with ample memory makes.
    std::int16_t wholeBuffers = 0;
};

// The process-wide context behind the exports.
extern EngineContext defaultEngine;

namespace detail {
#if defined(__GNUC__) && !defined(_WIN32)
// One pointer: small enough for the static TLS block even of a library
// loaded at run time, and one load from the thread pointer to reach.
extern thread_local EngineContext *boundEngine [[gnu::tls_model("initial-exec")]];
#else
extern thread_local EngineContext *boundEngine;
#endif
}  // namespace detail

// The context that the calling thread works in.
inline EngineContext &Engine() {
    return *detail::boundEngine;
}

// Binds context to the calling thread for the binding's lifetime; the
// thread's earlier binding returns afterwards.
class EngineBinding {
  public:
    explicit EngineBinding(EngineContext &context) : previous_(detail::boundEngine) {
        detail::boundEngine = &context;
    }
    ~EngineBinding() { detail::boundEngine = previous_; }
    EngineBinding(const EngineBinding &) = delete;
    EngineBinding &operator=(const EngineBinding &) = delete;

  private:
    EngineContext *previous_;
};

// A fresh context from the heap, or null when the heap refuses.  The
// default context is never created or destroyed.
EngineContext *CreateEngineContext();
// Releases the context and whatever its runs kept (the decoder's symbol
// table, a dictionary); null is ignored.
void DestroyEngineContext(EngineContext *context);

}  // namespace kq

#endif
