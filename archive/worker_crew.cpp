// worker_crew.cpp -- starting and ending the threads of a worker pool
#include "archive/worker_crew.h"

#include "core/heap.h"
#include "core/library_state.h"
#include "member/password.h"

namespace kq {

namespace {

// Every thread of the crew begins here. StartCrew has filled the member before the start, and the
// binding lives until body returns.
void RunMember(void *argument) {
    CrewMember &member = *static_cast<CrewMember *>(argument);
    EngineBinding binding(*member.context);
    member.body(member);
}

}  // namespace

bool OpenCrew(WorkerCrew &crew, std::uint32_t workers) {
    crew.monitor = host::CreateMonitor();
    crew.queued = host::CreateCondition();
    crew.done = host::CreateCondition();
    crew.members = static_cast<CrewMember *>(HeapAllocateZeroed(workers * sizeof(CrewMember)));
    bool made = crew.monitor != nullptr && crew.queued != nullptr && crew.done != nullptr &&
                crew.members != nullptr;
    // No library password leaves crew.password null, which is no failure; only a copy that was
    // asked for and refused is.
    if (made && HavePassword()) {
        crew.password = HeapCopyString(libraryState.password);
        made = crew.password != nullptr;
    }
    return made;
}

bool StartCrew(WorkerCrew &crew, std::uint32_t workers, void (*body)(CrewMember &), void *pool,
               bool wholeBuffers) {
    for (std::uint32_t i = 0; i < workers; ++i) {
        CrewMember &member = crew.members[i];
        member.pool = pool;
        member.body = body;
        member.context = CreateEngineContext();
        if (member.context == nullptr) break;
        if (wholeBuffers) member.context->wholeBuffers = 1;
        // The thread may read its member at once, so pool, body and context must be set by now.
        member.thread = host::StartThread(RunMember, &member);
        // CloseCrew visits only counted members, so this context has to be released here.
        if (member.thread == nullptr) {
            DestroyEngineContext(member.context);
            member.context = nullptr;
            break;
        }
        // Counted only once its thread exists: with 4 asked for and the third thread refused,
        // count is 2 and the pool runs with two.
        ++crew.count;
    }
    return crew.count > 0;
}

void CloseCrew(WorkerCrew &crew) {
    // With no worker started the monitor may be null after a failed OpenCrew, so it isn't entered.
    if (crew.count > 0) {
        host::Enter(crew.monitor);
        crew.stopping = true;
        host::WakeAll(crew.queued);
        host::Leave(crew.monitor);
    }
    for (std::uint32_t i = 0; i < crew.count; ++i) {
        // Join first: the worker uses its context, the password and the monitor until its body
        // returns.
        host::JoinThread(crew.members[i].thread);
        DestroyEngineContext(crew.members[i].context);
    }
    ReleaseSecret(crew.password);
    HeapRelease(crew.members);
    host::DestroyCondition(crew.done);
    host::DestroyCondition(crew.queued);
    host::DestroyMonitor(crew.monitor);
    crew = {};
}

}  // namespace kq
