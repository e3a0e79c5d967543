// decoder_differential_test.cpp -- the block decoder against the plain reference decoder
//
// Every stream, sound or damaged, is decoded by the reference (one byte and
// one bit at a time) and by the engine's decoder in each way it can run:
// chunks from memory, chunks from a stream handle, with the cipher on, and
// straight into a buffer.  After every chunk the plain bytes, the CRC, the
// budget left, the bytes taken and the past-the-stored-bytes verdict must
// agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"
#include "engine/decode/bit_reader.h"
#include "engine/decode/decoder.h"
#include "engine/encode/encode_loop.h"
#include "engine/encode/match_finder.h"
#include "kq.h"
#include "tests/engine/reference_decoder.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Stream {
    std::string what;
    Bytes stored;
    std::uint32_t budget;
    std::uint32_t plainSize;
};

// Inputs the encoder turns into many blocks, long and short matches,
// overlapping repeats and codes longer than the table.
Bytes Generated(std::uint32_t seed, std::size_t size) {
    std::mt19937 random(seed);
    Bytes out;
    const std::string words[] = {"the ",    "decoder ", "abc", "a",
                                 "window ", "\n",       "zz",  "0123456789"};
    while (out.size() < size) {
        switch (random() % 6) {
            case 0:  // a word
            case 1: {
                const std::string &w = words[random() % 8];
                out.insert(out.end(), w.begin(), w.end());
                break;
            }
            case 2:  // a run
                out.insert(out.end(), 1 + random() % 300, static_cast<std::uint8_t>(random()));
                break;
            case 3:  // noise over a skewed alphabet
                for (int i = 0, n = 1 + static_cast<int>(random() % 64); i < n; ++i)
                    out.push_back(static_cast<std::uint8_t>((random() % 40) * (random() % 6)));
                break;
            case 4: {  // a copy from far back
                if (out.size() < 10) break;
                std::size_t from =
                    out.size() - 1 - random() % std::min<std::size_t>(out.size(), 4096);
                std::size_t n = 3 + random() % 300;
                for (std::size_t i = 0; i < n; ++i)
                    out.push_back(out[from + i]);
                break;
            }
            default:  // a short period repeated
                for (int i = 0, p = 2 + static_cast<int>(random() % 6),
                         n = static_cast<int>(random() % 200);
                     i < n; ++i)
                    out.push_back(static_cast<std::uint8_t>('a' + (i % p)));
                break;
        }
    }
    out.resize(size);
    return out;
}

// Repeats of every period from 1 to 20 and of every length from 3 to past
// the longest match, between short stretches of noise: the word-wise copies
// of overlapping and long matches.  Given onlyPeriod, one pattern of that
// period fills the input, so every match has the same distance and its
// offset class is sent alone (periods 1 and 2 then take no bits at all).
Bytes Repeats(std::uint32_t seed, std::size_t size, std::uint32_t onlyPeriod) {
    std::mt19937 random(seed);
    Bytes out;
    if (onlyPeriod != 0) {
        for (std::size_t i = 0; i < size; ++i)
            out.push_back(i < onlyPeriod ? static_cast<std::uint8_t>(random())
                                         : out[i - onlyPeriod]);
        return out;
    }
    while (out.size() < size) {
        for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(random()));
        std::size_t period = 1 + random() % 20;
        while (out.size() < period)
            out.push_back(static_cast<std::uint8_t>(random()));
        std::size_t n = random() % 4 == 0 ? 3 + random() % 600 : 3 + random() % 40;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(out[out.size() - period]);
    }
    out.resize(size);
    return out;
}

Bytes Compress(const Bytes &plain) {
    EXPECT_EQ(AllocDictionary(), KQ_OK);
    Engine().memoryMode = 1;
    Engine().engineState.unpackable = 0;
    Bytes stored(plain.size());
    std::int16_t result =
        EncodeMemory(plain.data(), stored.data(), static_cast<std::uint32_t>(plain.size()));
    Engine().memoryMode = 0;
    FreeDictionary();
    if (result != KQ_OK || Engine().engineState.unpackable != 0) return {};
    stored.resize(Engine().engineState.storedCount);
    return stored;
}

// Sound streams, then damaged ones made from them.
std::vector<Stream> Streams() {
    std::vector<Stream> streams;
    std::mt19937 random(99);
    for (std::uint32_t seed = 0; seed < 36; ++seed) {
        std::size_t size = seed < 4 ? 1 + seed * 7 : 200 + (random() % 40000);
        // Repeats of one period each (1, 2, 3 and 9), then of all periods.
        Bytes plain = seed < 24   ? Generated(seed, size)
                      : seed < 28 ? Repeats(seed, size, std::array{1u, 2u, 3u, 9u}[seed - 24])
                                  : Repeats(seed, size, 0);
        Bytes stored = Compress(plain);
        if (stored.empty()) continue;
        auto n = static_cast<std::uint32_t>(stored.size());
        auto p = static_cast<std::uint32_t>(plain.size());
        streams.push_back({"sound " + std::to_string(seed), stored, n, p});
        // A size beyond what the bytes hold, and one short of it.
        streams.push_back({"size beyond " + std::to_string(seed), stored, n, p + 5000});
        streams.push_back({"size short " + std::to_string(seed), stored, n, p / 2 + 1});
        // A budget that ends early.
        streams.push_back({"budget cut " + std::to_string(seed), stored, n / 2, p});
        // Flipped bits, with bytes following the member.
        Bytes flipped = stored;
        for (int k = 0; k < 3; ++k)
            flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        streams.push_back({"flipped " + std::to_string(seed), flipped, n, p});
        Bytes tail = stored;
        Bytes junk = test::RandomBytes(64, seed);
        tail.insert(tail.end(), junk.begin(), junk.end());
        streams.push_back({"budget over junk " + std::to_string(seed), tail,
                           static_cast<std::uint32_t>(tail.size()), p});
    }
    // Noise makes over-full and incomplete code sets, whose filler slots may
    // carry codes longer than the tables.
    for (std::uint32_t seed = 0; seed < 160; ++seed) {
        Bytes noise = test::RandomBytes(2 + random() % 400, 1000 + seed);
        if (seed % 3 == 0) noise[0] = noise[1] = 0xFF;
        streams.push_back({"noise " + std::to_string(seed), noise,
                           static_cast<std::uint32_t>(noise.size()),
                           static_cast<std::uint32_t>(1 + random() % 30000)});
    }
    streams.push_back({"empty", {}, 0, 5000});
    return streams;
}

// Sets up a decode run of the engine the way the member codec does.
void StartRun(const Stream &s, bool memory, std::int32_t handle, bool cipher) {
    Engine().memoryMode = memory ? 1 : 0;
    Engine().cipherOn = cipher ? 1 : 0;
    if (cipher) StartCipher("pw");
    ASSERT_EQ(StartDecoding({.storedCount = s.budget, .stream = handle, .memory = s.stored.data()}),
              KQ_OK);
}

void EndRun() {
    Engine().memoryMode = 0;
    Engine().cipherOn = 0;
}

// Chunked decoding, from memory or through a stream handle.
void ExpectChunksAgree(const Stream &s, const std::vector<test::ReferenceChunk> &reference,
                       bool memory, bool cipher, test::TempDir &dir) {
    std::int32_t handle = -1;
    if (!memory) {
        Bytes file = s.stored;
        file.resize(s.budget);
        file.push_back(0x5A);  // beyond the member: never read
        std::string name = dir.File("stored.bin");
        test::WriteFileBytes(name, file);
        handle = kqOpenFile(name.c_str(), KQ_OPEN_READ);
        ASSERT_GE(handle, 0);
    }
    StartRun(s, memory, handle, cipher);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const test::ReferenceChunk &want = reference[i];
        const std::uint8_t *chunk =
            DecodeChunk(nullptr, static_cast<std::int32_t>(want.plain.size()));
        Engine().engineState.plainCount += static_cast<std::uint32_t>(want.plain.size());
        ASSERT_TRUE(std::equal(want.plain.begin(), want.plain.end(), chunk))
            << s.what << " chunk " << i;
        ASSERT_EQ(Engine().engineState.crc, want.crc) << s.what << " chunk " << i;
        ASSERT_EQ(Engine().engineState.storedCount, want.storedCount) << s.what << " chunk " << i;
        ASSERT_EQ(ReadPastStoredBytes(), want.pastStored) << s.what << " chunk " << i;
        if (memory) {
            ASSERT_EQ(static_cast<std::size_t>(Engine().engineState.memoryInput - s.stored.data()),
                      want.fetched)
                << s.what << " chunk " << i;
        }
    }
    EndRun();
    if (!memory) {
        // Reads come in blocks, but never beyond the member's stored bytes.
        EXPECT_LE(kqTell(handle), static_cast<std::int32_t>(s.budget)) << s.what;
        if (!reference.empty() && reference.back().storedCount == 0) {
            EXPECT_EQ(kqTell(handle), static_cast<std::int32_t>(s.budget)) << s.what;
        }
        kqCloseFile(handle);
    }
}

TEST(DecoderDifferential, AgreesWithTheReferenceChunkByChunk) {
    test::TempDir dir;
    for (const Stream &s : Streams()) {
        auto reference = test::ReferenceDecode(s.stored, s.budget, s.plainSize, false);
        ExpectChunksAgree(s, reference, true, false, dir);
        ExpectChunksAgree(s, reference, false, false, dir);
        if (HasFailure()) return;
    }
}

TEST(DecoderDifferential, AgreesWithTheReferenceUnderTheCipher) {
    test::TempDir dir;
    for (const Stream &s : Streams()) {
        // Enciphered stored bytes: the CRC covers them as stored.
        Stream enciphered = s;
        StartCipher("pw");
        for (auto &b : enciphered.stored)
            b = static_cast<std::uint8_t>(EncipherByte(b));
        StartCipher("pw");
        auto reference = test::ReferenceDecode(enciphered.stored, s.budget, s.plainSize, true);
        ExpectChunksAgree(enciphered, reference, true, true, dir);
        ExpectChunksAgree(enciphered, reference, false, true, dir);
        if (HasFailure()) return;
    }
}

TEST(DecoderDifferential, BufferDecodingAgreesWithTheReference) {
    for (const Stream &s : Streams()) {
        auto reference = test::ReferenceDecode(s.stored, s.budget, s.plainSize, false);
        Bytes want;
        for (const auto &chunk : reference)
            want.insert(want.end(), chunk.plain.begin(), chunk.plain.end());
        // A guard past the target must survive the word-wise copies.
        Bytes target(s.plainSize + 1, 0xA5);
        test::CallbackRecorder recorder;
        StartRun(s, true, -1, false);
        DecodeBuffer(nullptr, target.data(), s.plainSize);
        EndRun();
        ASSERT_EQ(target.back(), 0xA5) << s.what;
        target.pop_back();
        ASSERT_EQ(target, want) << s.what;
        ASSERT_EQ(Engine().engineState.crc, reference.back().crc) << s.what;
        ASSERT_EQ(Engine().engineState.storedCount, reference.back().storedCount) << s.what;
        ASSERT_EQ(static_cast<std::size_t>(Engine().engineState.memoryInput - s.stored.data()),
                  reference.back().fetched)
            << s.what;
        ASSERT_EQ(Engine().engineState.plainCount, s.plainSize) << s.what;
        // One progress notification per 4096 bytes, as chunked decoding gives.
        ASSERT_EQ(recorder.notes.size(), reference.size()) << s.what;
        for (std::size_t i = 0; i < recorder.notes.size(); ++i) {
            EXPECT_EQ(recorder.notes[i].code, KQ_NOTE_EXPANDING);
            EXPECT_EQ(recorder.notes[i].value, 4096u * i);
        }
    }
}

}  // namespace
}  // namespace kq
