// block_encoder.cpp -- block headers (code-length tables) and the replay of buffered items
//
// Design.  The encode loop hands over one item at a time (AddItem, in the
// header): a literal or a match of length and offset.  Items wait in the item
// buffer in groups of up to eight behind a flag byte, one byte per literal
// and three per match, while their symbols and offset classes are counted.
// When a group would start with fewer than 25 bytes left, and once at the end
// of the run, FlushBlock builds the block's codes for the main symbols and
// the offset classes from those counts, and the code for the length codes
// that carry the main code lengths from those lengths; it then writes the
// header and replays the items through the codes.
//
// Invariants.  The counts describe exactly the buffered items: they are
// cleared when a run starts and after each complete block (a flush cut short
// by the output limit leaves them, and the run ends).  A flush comes only
// with an item to store or at the end of the run, so a block holds at least
// one item unless the input was empty, and then the limit refuses its first
// byte.  The tally and the writer of the main lengths share one walk
// (WalkMainLengths), so every length code counted is written and no other.  A
// block with one distinct symbol sends that symbol alone and its symbols cost
// no bits.  Once the output limit is reached (unpackable) nothing more is
// written: AddItem drops items, FlushBlock stops at the first refused byte
// and FinishBlockEncoder writes nothing, so the member codec can store the
// data instead.  The bits written are pinned by the golden-output test.
//
// Speed.  The compact buffer lets one set of codes cover more than 10,000
// items, so table overhead stays small; counting while storing means a flush
// needs no extra pass over the items.  A flush lists the block's main symbols
// once (read off the items when there are few, else off the counts) and builds
// the code, sends the lengths, fills the replay table and clears the counts
// from that list, so that a member of a few bytes pays for its own symbols and
// not for the 510 of the alphabet.  The replay keeps the bit writer's state in
// a local BitSink, which gathers the codes in 64 bits and sends them out a
// word at a time, and reads each code with its length from one word of a
// per-block table, a match's offset class and extra bits as one code; the
// flush test runs only when a group starts, the 24 spare bytes covering the
// rest of the group.
#include "engine/encode/block_encoder.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "core/heap.h"
#include "engine/encode/bit_writer.h"
#include "engine/encode/huffman.h"
#include "kq.h"

namespace kq {

namespace {

void ClearFrequencies() {
    std::memset(Engine().blockEncoder.symbolFreq, 0, kMainSymbols * sizeof(std::uint16_t));
    std::memset(Engine().blockEncoder.offsetFreq, 0, kOffsetClasses * sizeof(std::uint16_t));
}

// After a block only its own symbols can have a count.
void ClearBlockFrequencies(const std::uint16_t *symbols, std::int32_t used) {
    for (std::int32_t i = 0; i < used; ++i)
        Engine().blockEncoder.symbolFreq[symbols[i]] = 0;
    std::memset(Engine().blockEncoder.offsetFreq, 0, kOffsetClasses * sizeof(std::uint16_t));
}

// Below this many buffered bytes the main symbols are listed from the items
// themselves, which then cost less than testing the whole alphabet's counts.
constexpr std::uint32_t kFewItemBytes = 128;

// The main symbols of the block in increasing order, read off the items;
// returns their number.
std::int32_t ListMainSymbolsOfItems(std::uint16_t *symbols) {
    const BlockEncoder &e = Engine().blockEncoder;
    const std::uint8_t *items = e.itemBuffer;
    std::uint64_t seen[(kMainSymbols + 63) / 64] = {};
    std::uint32_t pos = 0;
    while (pos < e.itemPos) {
        const std::uint32_t flags = items[pos++];
        // The last group may hold fewer than eight items.
        for (std::uint32_t bit = 0x80; bit != 0 && pos < e.itemPos; bit >>= 1) {
            std::uint32_t s = items[pos];
            if (flags & bit) {
                s += 256;
                pos += 3;
            } else {
                pos += 1;
            }
            seen[s / 64] |= std::uint64_t{1} << (s % 64);
        }
    }
    std::int32_t used = 0;
    for (std::uint32_t w = 0; w < std::size(seen); ++w) {
        for (std::uint64_t word = seen[w]; word != 0; word &= word - 1) {
            symbols[used++] = static_cast<std::uint16_t>(w * 64 + std::countr_zero(word));
        }
    }
    return used;
}

// The same list from the counts.  Eight counts are tested at once and only a
// group holding a symbol is looked into.
std::int32_t ListMainSymbolsOfCounts(std::uint16_t *symbols) {
    const std::uint16_t *freq = Engine().blockEncoder.symbolFreq;
    std::int32_t used = 0;
    auto take = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t s = from; s < to; ++s) {
            if (freq[s] != 0) symbols[used++] = static_cast<std::uint16_t>(s);
        }
    };
    std::int32_t s = 0;
    for (; s + 8 <= kMainSymbols; s += 8) {
        std::uint64_t low, high;
        std::memcpy(&low, freq + s, sizeof low);
        std::memcpy(&high, freq + s + 4, sizeof high);
        if ((low | high) != 0) take(s, s + 8);
    }
    take(s, kMainSymbols);
    return used;
}

// The main symbols of the block (those with a count) in increasing order;
// returns their number.  The rest of the flush works from this list, so that
// a block of a few symbols pays for its symbols and not for the alphabet.
std::int32_t ListMainSymbols(std::uint16_t *symbols) {
    if (Engine().blockEncoder.itemPos < kFewItemBytes) return ListMainSymbolsOfItems(symbols);
    return ListMainSymbolsOfCounts(symbols);
}

// A run of zero lengths (run >= 1), in the length codes that send it.
template <class Emit>
void EmitZeroRun(std::uint32_t run, Emit &emit) {
    if (run <= 2) {
        for (std::uint32_t j = 0; j < run; ++j)
            emit(0, 0, 0);
    } else if (run <= 18) {
        emit(1, 4, run - 3);
    } else if (run == 19) {
        emit(0, 0, 0);
        emit(1, 4, 15);
    } else {
        emit(2, 9, run - 20);
    }
}

// Walks the main lengths as they are sent, up to the last symbol of the
// block (the trailing zeros are not sent): emit(code, extraBits, extraValue)
// for each length code.  The tally and the writer share it so that the codes
// counted are exactly the codes written.  It steps from symbol to symbol of
// the block, a gap between two being a run of zero lengths, so that a block
// of a few symbols does not walk the whole alphabet; this needs every symbol
// that occurs to have a length, which holds when two or more occur.
template <class Emit>
void WalkMainLengths(const std::uint16_t *symbols, std::int32_t used, Emit emit) {
    const std::uint8_t *lengths = Engine().codeTables.symbolLengths;
    std::uint32_t next = 0;  // the first symbol whose length is not yet sent
    for (std::int32_t i = 0; i < used; ++i) {
        const std::uint32_t s = symbols[i];
        const std::uint32_t run = s - next;
        next = s + 1;
        if (run != 0) EmitZeroRun(run, emit);
        emit(lengths[s] + 2u, 0, 0);
    }
}

void TallyLengthCodes(const std::uint16_t *symbols, std::int32_t used) {
    std::memset(Engine().blockEncoder.lengthCodeFreq, 0,
                kLengthCodeSymbols * sizeof(std::uint16_t));
    WalkMainLengths(symbols, used, [](std::uint32_t code, std::int32_t, std::uint32_t) {
        ++Engine().blockEncoder.lengthCodeFreq[code];
    });
}

void WriteSymbolLengths(const std::uint16_t *symbols, std::int32_t used) {
    WriteBits(9, static_cast<std::uint32_t>(symbols[used - 1]) + 1u);
    WalkMainLengths(
        symbols, used, [](std::uint32_t code, std::int32_t extraBits, std::uint32_t extra) {
            WriteBits(Engine().codeTables.auxLengths[code], Engine().blockEncoder.auxCodes[code]);
            WriteBits(extraBits, extra);
        });
}

// specialIndex < 0: no zero-run field.
void WriteAuxLengths(std::int32_t m, std::int32_t countBits, std::int32_t specialIndex) {
    const std::uint8_t *lengths = Engine().codeTables.auxLengths;
    std::int32_t n = m;
    while (n > 0 && lengths[n - 1] == 0)
        --n;
    WriteBits(countBits, static_cast<std::uint32_t>(n));
    std::int32_t i = 0;
    while (i < n) {
        std::int32_t k = lengths[i++];
        if (k <= 6) {
            WriteBits(3, static_cast<std::uint32_t>(k));
        } else {
            // Three 1 bits, then k - 7 more 1 bits and a closing 0.
            WriteBits(k - 3, (1u << (k - 3)) - 2u);
        }
        if (i == specialIndex) {
            while (i < 6 && lengths[i] == 0)
                ++i;
            WriteBits(2, static_cast<std::uint32_t>(i - 3));
        }
    }
}

// The block's codes as the replay wants them: a main symbol's code above its
// length (5 bits), and an offset class's code shifted over its extra bits,
// XORed with the class's top offset bit (which the class implies and the
// stream leaves out), above the length of both.  A literal is then one load
// and one write, a match two of each, and the offset's extra bits merge with
// one XOR.  Only the block's own symbols and offset classes are filled in:
// no other is replayed.
struct ReplayCodes {
    std::uint32_t symbol[kMainSymbols];
    std::uint32_t offset[kOffsetClasses];
};

void MakeReplayCodes(ReplayCodes &codes, const std::uint16_t *symbols, std::int32_t used) {
    for (std::int32_t i = 0; i < used; ++i) {
        const std::uint16_t s = symbols[i];
        codes.symbol[s] = static_cast<std::uint32_t>(Engine().blockEncoder.symbolCodes[s]) << 5 |
                          Engine().codeTables.symbolLengths[s];
    }
    for (std::uint32_t c = 0; c < kOffsetClasses; ++c) {
        if (Engine().blockEncoder.offsetFreq[c] == 0) continue;
        std::uint32_t extra = c > 1 ? c - 1 : 0;
        std::uint32_t top = c > 0 ? 1u << (c - 1) : 0;
        std::uint32_t value =
            (static_cast<std::uint32_t>(Engine().blockEncoder.auxCodes[c]) << extra) ^ top;
        codes.offset[c] = value << 5 | (Engine().codeTables.auxLengths[c] + extra);
    }
}

// Writes the main, length-code and offset-class tables of a block.
void WriteBlockHeader(std::int32_t root, std::uint32_t count, const std::uint16_t *symbols,
                      std::int32_t used) {
    WriteBits(16, count);
    if (root >= kMainSymbols) {
        TallyLengthCodes(symbols, used);
        std::int32_t r =
            BuildHuffmanTree(kLengthCodeSymbols, Engine().blockEncoder.lengthCodeFreq,
                             Engine().codeTables.auxLengths, Engine().blockEncoder.auxCodes);
        if (r >= kLengthCodeSymbols) {
            WriteAuxLengths(kLengthCodeSymbols, 5, 3);
        } else {
            WriteBits(5, 0);
            WriteBits(5, static_cast<std::uint32_t>(r));
        }
        WriteSymbolLengths(symbols, used);
    } else {
        // A single symbol: an empty length-code table with lone code 0 and
        // a main table holding only root.
        WriteBits(5, 0);
        WriteBits(5, 0);
        WriteBits(9, 0);
        WriteBits(9, static_cast<std::uint32_t>(root));
    }
    std::int32_t r =
        BuildHuffmanTree(kOffsetClasses, Engine().blockEncoder.offsetFreq,
                         Engine().codeTables.auxLengths, Engine().blockEncoder.auxCodes);
    if (r >= kOffsetClasses) {
        WriteAuxLengths(kOffsetClasses, 4, -1);
    } else {
        WriteBits(4, 0);
        WriteBits(4, static_cast<std::uint32_t>(r));
    }
}

}  // namespace

std::int16_t StartBlockEncoder() {
    BlockEncoder &e = Engine().blockEncoder;
    if (e.bufSize == 0) {
        std::uint32_t size = kItemBufferSize;
        for (;;) {
            e.itemBuffer = static_cast<std::uint8_t *>(HeapAllocate(size));
            if (e.itemBuffer != nullptr) break;
            if (Engine().wholeBuffers) return KQ_ERR_NO_MEMORY;
            size = size / 10 * 9;
            if (size < kMinItemBufferSize) return KQ_ERR_NO_MEMORY;
        }
        e.bufSize = size;
    }
    e.itemBuffer[0] = 0;
    ClearFrequencies();
    e.flagMask = 0;
    e.itemPos = 0;
    StartBitWriter();
    return KQ_OK;
}

void FlushBlock() {
    BlockEncoder &e = Engine().blockEncoder;
    std::uint16_t symbols[kMainSymbols];
    const std::int32_t used = ListMainSymbols(symbols);
    std::int32_t root = BuildHuffmanTree(kMainSymbols, e.symbolFreq, symbols, used,
                                         Engine().codeTables.symbolLengths, e.symbolCodes);
    std::uint32_t count = e.symbolFreq[root];
    WriteBlockHeader(root, count, symbols, used);

    ReplayCodes codes;
    MakeReplayCodes(codes, symbols, used);
    const std::uint8_t *items = e.itemBuffer;
    BitSink sink;
    sink.Load();
    // The accumulator and the refusal live in locals and reach the sink only
    // when a word is due: the sink's address escapes into EmitWord, so its
    // own fields would go through memory at every code.
    std::uint64_t bits = sink.bits;
    std::int32_t pending = sink.count;
    bool refused = sink.unpackable;
    // Appends n (0..32) bits; value has no bits above them.  Inlined into
    // the replay with the sink's fast path, EmitWord kept out of line: most
    // codes need only the shift and the add.
    auto put = [&](std::uint32_t n, std::uint32_t value) {
        bits = bits << n | value;
        pending += static_cast<std::int32_t>(n);
        if (pending < 32) return;
        if (sink.StoreWordDirect(static_cast<std::uint32_t>(bits >> (pending - 32)))) {
            pending -= 32;
            return;
        }
        sink.bits = bits;
        sink.count = pending;
        sink.EmitWord();  // takes 32 bits off the count, leaves the bits
        pending = sink.count;
        refused = sink.unpackable;
    };
    std::uint32_t pos = 0;
    std::uint32_t flags = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((i & 7) == 0) {
            flags = items[pos++];
        } else {
            flags <<= 1;
        }
        if (flags & 0x80) {
            std::uint32_t m = codes.symbol[items[pos] + 256u];
            put(m & 31, m >> 5);
            std::uint32_t offset = static_cast<std::uint32_t>(items[pos + 1]) << 8 | items[pos + 2];
            std::uint32_t o = codes.offset[OffsetClass(offset)];
            put(o & 31, (o >> 5) ^ offset);
            pos += 3;
        } else {
            std::uint32_t m = codes.symbol[items[pos]];
            put(m & 31, m >> 5);
            pos += 1;
        }
        if (refused) {
            sink.bits = bits;
            sink.count = pending;
            sink.Store();
            return;  // the frequencies stay as they are
        }
    }
    sink.bits = bits;
    sink.count = pending;
    sink.Store();
    ClearBlockFrequencies(symbols, used);
}

void FinishBlockEncoder() {
    BlockEncoder &e = Engine().blockEncoder;
    if (!Engine().engineState.unpackable) {
        FlushBlock();
        WriteBits(7, 0);  // completes the last byte with zero bits
    }
    HeapRelease(e.itemBuffer);
    e.itemBuffer = nullptr;
    e.bufSize = 0;
}

}  // namespace kq
