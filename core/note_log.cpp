// note_log.cpp -- recording, passing over and releasing routed notifications
#include "core/note_log.h"

#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"

namespace kq {

namespace detail {
thread_local NoteRoute *noteRoute = nullptr;
}  // namespace detail

namespace {

// Doubles the room of an array of count items (at least 16).
template <class T>
bool Grow(T *&items, std::uint32_t count, std::uint32_t &capacity) {
    if (count < capacity) return true;
    std::uint32_t room = capacity == 0 ? 16 : capacity * 2;
    if (room <= capacity) return false;
    T *grown = HeapNewArray<T>(room);
    if (grown == nullptr) return false;
    if (count != 0) std::memcpy(grown, items, count * sizeof(T));
    HeapRelease(items);
    items = grown;
    capacity = room;
    return true;
}

void RecordHeld(NoteLog &log, const MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (log.refused) return;
    bool same = log.snapshotCount != 0 &&
                std::memcmp(&log.snapshots[log.snapshotCount - 1], block, sizeof *block) == 0;
    if (!same) {
        if (!Grow(log.snapshots, log.snapshotCount, log.snapshotCapacity)) {
            log.refused = true;
            return;
        }
        log.snapshots[log.snapshotCount++] = *block;
    }
    if (!Grow(log.events, log.count, log.capacity)) {
        log.refused = true;
        return;
    }
    log.events[log.count++] = {code, value, log.snapshotCount - 1, log.tag};
}

// A lock when the log has one.
struct Held {
    explicit Held(const NoteLog &log) : lock(log.lock) {
        if (lock != nullptr) host::Enter(lock);
    }
    ~Held() {
        if (lock != nullptr) host::Leave(lock);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    host::Monitor *lock;
};

void Record(NoteLog &log, MemberBlock *block, std::int32_t code, std::uint32_t value) {
    Held held(log);
    RecordHeld(log, block, code, value);
    // The condition may be shared by many logs: only a reader waiting for
    // this one is woken, so that it is not kept from its processor by
    // events it does not wait for.
    if (log.grown != nullptr && log.awaited) host::WakeAll(log.grown);
    if (log.abandoned) block->cancel = KQ_CANCEL;
}

}  // namespace

void ClearNoteLog(NoteLog &log) {
    HeapRelease(log.events);
    HeapRelease(log.snapshots);
    log = NoteLog{};
}

void CloseNoteLog(NoteLog &log) {
    Held held(log);
    log.closed = true;
    if (log.grown != nullptr && log.awaited) host::WakeAll(log.grown);
}

void AbandonNoteLog(NoteLog &log) {
    Held held(log);
    log.abandoned = true;
}

bool NextNote(NoteLog &log, std::uint32_t index, NoteEvent &event, MemberBlock &block) {
    Held held(log);
    while (index >= log.count && !log.closed && log.grown != nullptr) {
        log.awaited = true;
        host::Wait(log.grown, log.lock);
        log.awaited = false;
    }
    if (index >= log.count) return false;
    event = log.events[index];
    block = log.snapshots[event.snapshot];
    return true;
}

std::int16_t RouteNote(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    NoteRoute &route = *detail::noteRoute;
    if (route.log != nullptr) {
        Record(*route.log, block, code, value);
        return 0;
    }
    if (route.muted > 0) {
        if (--route.muted == 0) block->cancel = route.cancelAfterMuted;
        return 0;
    }
    return NotifyApplication(block, code, value);
}

}  // namespace kq
