// worker_crew.h -- the threads of an archive run's worker pool and what they share with the
// calling thread
//
// Both pools (additions compressed ahead, members decoded ahead) keep their
// work in a ring of their own; what they have alike is here: a monitor and
// two conditions shared with the calling thread, one engine context per
// worker, and the copy of the password the workers use, so that a change of
// the library's password during the run reaches no worker.
#ifndef KQ_ARCHIVE_WORKER_CREW_H
#define KQ_ARCHIVE_WORKER_CREW_H

#include <cstdint>

#include "core/host.h"
#include "engine/common/engine_context.h"

namespace kq {

struct CrewMember {
    void *pool;                  // what the worker works for, as StartCrew was given it
    void (*body)(CrewMember &);  // what it runs, its engine context bound
    EngineContext *context;
    host::Thread *thread;
};

struct WorkerCrew {
    host::Monitor *monitor;
    host::Condition *queued;  // work was queued, or the workers are to stop
    host::Condition *done;    // a worker finished a piece, or recorded a note
    CrewMember *members;
    std::uint32_t count;  // workers started
    bool stopping;        // set under the monitor: the workers leave their loop
    char *password;       // the library's password when the crew was made, or null
};

// Makes the monitor, the conditions, room for workers members and the copy
// of the password, in a crew that holds zeros; false when the host or the
// heap refused any (CloseCrew then releases what was made).
bool OpenCrew(WorkerCrew &crew, std::uint32_t workers);
// Starts the workers, each running body on its CrewMember with an engine
// context of its own bound (whole-buffer mode with wholeBuffers), until the
// host or the heap refuses one; false when none started.
bool StartCrew(WorkerCrew &crew, std::uint32_t workers, void (*body)(CrewMember &), void *pool,
               bool wholeBuffers);
// Tells the workers to stop, waits for each and releases everything the
// crew holds.  The pool must leave nothing for them to finish first.
void CloseCrew(WorkerCrew &crew);

}  // namespace kq

#endif
