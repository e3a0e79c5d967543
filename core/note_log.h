// note_log.h -- where the calling thread's notifications go: the application, a log, or nowhere
//
// The workers of an archive run compress members ahead of the thread that
// called kqProcessArchive.  Their notifications must reach the application
// from that thread, in the order and with the blocks of a run without
// workers, so a worker records them in a NoteLog, which the calling thread
// replays when the member's turn comes, as they come: a log can be shared
// between the thread that records and the one that reads it.  A member whose
// replay the application cancels is compressed again on the calling thread,
// passing over the notifications it has already heard; the recording worker
// is told to give up.
#ifndef KQ_CORE_NOTE_LOG_H
#define KQ_CORE_NOTE_LOG_H

#include <cstdint>

#include "core/host.h"
#include "kq.h"

namespace kq {

struct NoteEvent {
    std::int32_t code;
    std::uint32_t value;
    std::uint32_t snapshot;  // the block as it was, in NoteLog::snapshots
    std::uint32_t tag;       // the log's tag when the event came
};

// The notifications of one member in order, each with the block as the
// notifying code left it (blocks that did not change are kept once).
struct NoteLog {
    NoteEvent *events = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    MemberBlock *snapshots = nullptr;
    std::uint32_t snapshotCount = 0;
    std::uint32_t snapshotCapacity = 0;
    // Stamped on the events recorded from now on; the recording code's own
    // milestones (the member codec marks when the sizes are final).
    std::uint32_t tag = 0;
    // The heap refused room for an event: the log is incomplete.
    bool refused = false;
    // Shared logs: the lock that guards the log, and what the reader waits
    // on for events; both null for a log of one thread.
    host::Monitor *lock = nullptr;
    host::Condition *grown = nullptr;
    bool awaited = false;    // the reader waits for the next event: wake it
    bool closed = false;     // the recording thread has finished with it
    bool abandoned = false;  // the reader stopped listening: the recorder cancels its work
};

// Forgets the events and releases the log's memory; the log is then empty
// and unshared.
void ClearNoteLog(NoteLog &log);
// The recording thread: no more events will come.
void CloseNoteLog(NoteLog &log);
// The reading thread: the events from now on do not matter; the recording
// code is cancelled (the block's cancel field set) at its next notification.
void AbandonNoteLog(NoteLog &log);
// Waits until the log holds event index or is closed.  True with the event
// and the block it came with; false when the log closed before it.
bool NextNote(NoteLog &log, std::uint32_t index, NoteEvent &event, MemberBlock &block);

struct NoteRoute {
    NoteLog *log = nullptr;  // record into the log (a worker); nothing reaches the application
    // Otherwise: pass over this many notifications without calling the
    // application, then leave cancelAfterMuted in the block's cancel field,
    // as the application left it in the last one it heard.
    std::uint32_t muted = 0;
    std::int16_t cancelAfterMuted = 0;
};

namespace detail {
#if defined(__GNUC__) && !defined(_WIN32)
extern thread_local NoteRoute *noteRoute [[gnu::tls_model("initial-exec")]];
#else
extern thread_local NoteRoute *noteRoute;
#endif
}  // namespace detail

// Routes the calling thread's notifications through route while it lives.
class NoteRouting {
  public:
    explicit NoteRouting(NoteRoute &route) : previous_(detail::noteRoute) {
        detail::noteRoute = &route;
    }
    ~NoteRouting() { detail::noteRoute = previous_; }
    NoteRouting(const NoteRouting &) = delete;
    NoteRouting &operator=(const NoteRouting &) = delete;

  private:
    NoteRoute *previous_;
};

// Notify's path while a route is bound.
std::int16_t RouteNote(MemberBlock *block, std::int32_t code, std::uint32_t value);

}  // namespace kq

#endif
