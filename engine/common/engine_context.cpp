// engine_context.cpp -- the default engine context, the thread's binding, and caller-owned contexts
#include "engine/common/engine_context.h"

#include <new>

#include "core/heap.h"

namespace kq {

EngineContext defaultEngine;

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
