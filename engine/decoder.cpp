// decoder.cpp -- the block decoder: block headers, table builder, symbols and matches
#include "engine/decoder.h"

#include "core/heap.h"

namespace kq {

DecoderState decoderState;

void ReleaseDecodeTable() {
    HeapRelease(decoderState.symbolTable);
    decoderState.symbolTable = nullptr;
}

}  // namespace kq
