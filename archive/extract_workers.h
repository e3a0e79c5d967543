// extract_workers.h -- workers that decode the members of an extract-only run ahead of the calling
// thread
//
// With kqSetThreads above 1, an extract-only run reads the headers and
// stored bytes of the members after the one it is at (the archive is read on
// the calling thread alone, in order), and a pool of workers decodes those
// members meanwhile, each into memory in an engine context of its own, its
// notifications recorded.  The member pass itself goes on exactly as
// without workers, member by member on the calling thread: every question,
// notification and file-system effect happens there, in the same order;
// where it would decode the member, ExpandMember replays the worker's
// notifications and writes its plain bytes instead, or decodes the member
// itself when anything differs.  Into the directory the calling thread
// holds, a worker also writes the member's file ahead, under a work name,
// with its mode and times; at the member's turn the calling thread renames
// it into place after replaying the notifications, or removes it when the
// member is not extracted there after all.  A member that no worker took up yet, or
// could not prepare (stored, of more than 1 MiB, refused by the heap,
// enciphered without a password, damaged, the archive's last bytes), is decoded
// on the calling thread as it would be without workers.  So the files and
// the notifications are those of a run without workers; only the time
// differs.
//
// Memory: each worker holds one engine context (about 220 KiB), and the
// members read ahead hold their stored and plain bytes until their turn,
// within a scratch bound of 32 MiB per worker, 256 MiB in all; reading
// ahead waits at a member for which the bound has no room left.
#ifndef KQ_ARCHIVE_EXTRACT_WORKERS_H
#define KQ_ARCHIVE_EXTRACT_WORKERS_H

#include <cstdint>

#include "core/host.h"
#include "kq.h"
#include "member/member_codec.h"

namespace kq {

struct ArchiveRun;
struct ExtractWorkers;  // opaque

// Starts the workers of an extract-only run's member pass when kqSetThreads
// asks for them.  Null, and the pass runs without them, when it does not,
// or when the host or the heap refuses anything they need.
ExtractWorkers *StartExtractWorkers();
// Stops the workers (a member being decoded is given up) and releases
// everything they held; null is ignored.
void StopExtractWorkers(ExtractWorkers *workers);

// Called before the header at headerAt is read: forgets the members before
// it, and reads the headers and stored bytes of members from there on
// while there is room, for the workers to decode; only members that a
// request of the run claims are decoded ahead.  The archive is left at
// headerAt.
void ReadAhead(ExtractWorkers *workers, const ArchiveRun &run, std::int64_t headerAt);
// How many members have been read ahead for the workers so far, and how
// many of them were put in place from the files that workers wrote ahead.
std::uint64_t MembersReadAhead();
std::uint64_t FilesWrittenAhead();

// The expansion being made or made of the member whose header is in block
// and whose stored bytes start at dataAt, for ExpandMember.  Null when none
// was read ahead, the header differs from the one read ahead, or no worker
// has taken it up yet (it is then never made): the caller decodes it.
// written is set to the name of the member's file when a worker wrote it
// ahead into held, the caller's directory for the member, else to null; the
// file is then the caller's to rename or remove, its name the workers' to
// release.  No worker writes the member's file after this call.
const PreparedExpansion *PreparedFor(ExtractWorkers *workers, const MemberBlock *block,
                                     std::int64_t dataAt, const host::Directory *held,
                                     const char **written);

// The directory that the calling thread holds for the members it extracts,
// named by the destination and what the members' names add below it:
// workers write the files of the members read ahead that go there into it,
// ahead of their turn, under work names.  Stays shared until withdrawn.
void ShareDirectory(ExtractWorkers *workers, host::Directory *directory, const char *destination,
                    const char *below);
// Called before the directory shared closes: no worker writes into it any
// more, and the files they wrote into it ahead are removed (a member's file
// that PreparedFor handed over is the caller's).  Null is ignored.
void WithdrawDirectory(ExtractWorkers *workers, host::Directory *directory);
// What the files written ahead and not yet renamed may take of the
// volume, for the free-space test: their whole 4 KiB blocks.
std::int64_t SpaceWrittenAhead(ExtractWorkers *workers);

}  // namespace kq

#endif
