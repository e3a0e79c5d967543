// bit_reader.cpp -- the process-wide BitReader and its entry points
#include "engine/bit_reader.h"

namespace kq {

BitReader bitReader;

void StartBitReader() {
    bitReader = BitReader{};
    BitCursor cursor;
    cursor.Load();
    // Four bytes make the look-ahead full; fewer when the budget is smaller.
    for (int i = 0; i < 4; ++i)
        cursor.Fill(8);
    cursor.Store();
}

void FillBits(std::int32_t n) {
    if (n <= 0) return;
    BitCursor cursor;
    cursor.Load();
    // Filling is additive, so a count of 32 (the start) goes in two halves
    // and no shift ever reaches the width of the buffer.
    while (n > 16) {
        cursor.Fill(16);
        n -= 16;
    }
    cursor.Fill(n);
    cursor.Store();
}

std::uint32_t ReadBits(std::int32_t n) {
    if (n <= 0) return 0;
    if (n > 16) n = 16;
    std::uint32_t x = bitReader.bitBuffer >> (32 - n);
    FillBits(n);
    return x;
}

bool ReadPastStoredBytes() {
    // Every byte fetched is either in the 32-bit look-ahead, among the
    // pending bits or taken; only taken bits beyond the budget count.
    std::uint64_t supplied = static_cast<std::uint64_t>(bitReader.pastEnd) * 8;
    return supplied > 32 + static_cast<std::uint64_t>(bitReader.pendingBits);
}

}  // namespace kq
