// engine_context.cpp -- the default engine context, the thread's binding, and caller-owned contexts
#include "engine/engine_context.h"

#include <new>

#include "core/heap.h"
#include "engine/dictionary.h"

namespace kq {

EngineContext defaultEngine;

// A compression on a context of its own holds no more of the heap than one
// on the default context did: the context, the dictionary and the item
// buffer together stay within 256 KiB.
static_assert(sizeof(EngineContext) + kDictionaryBytes + kItemBufferSize <= 256 * 1024,
              "an engine context and its run exceed 256 KiB");

namespace detail {
thread_local EngineContext *boundEngine = &defaultEngine;
}  // namespace detail

EngineContext *CreateEngineContext() {
    void *block = HeapAllocate(sizeof(EngineContext));
    return block != nullptr ? new (block) EngineContext() : nullptr;
}

void DestroyEngineContext(EngineContext *context) {
    if (context == nullptr) return;
    HeapRelease(context->decoderState.symbolTable);
    HeapRelease(context->dictionary.block);
    HeapRelease(context->blockEncoder.itemBuffer);
    context->~EngineContext();
    HeapRelease(context);
}

}  // namespace kq
