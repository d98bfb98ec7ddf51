// Waiting for the disk beside the run.
//
// A rewritten listing may replace the old one only once the disk holds its
// whole new text; waiting for that (fdatasync) for every listing on the
// run's own thread would make the run wait for the disk once per listing.
// Instead the wait runs on one of two flusher threads while the run goes on
// with the next directory. Only the wait runs there: every decision (the
// checks, the renames, the reports) stays on the run's thread, in
// Replace.cpp, which asks here whether a file's flush is done.
//
// What outlives a directory step is only the ticket of a flush that has not
// finished: at most kMaxFlushTickets at once.
#ifndef DORIK_PLATFORM_BACKGROUNDFLUSH_H
#define DORIK_PLATFORM_BACKGROUNDFLUSH_H

#include <cstdint>

constexpr int kMaxFlushTickets = 8;

// Hands `fd` to a flusher: it is cut to `cutTo` bytes first when that is
// 0 or more, then synced. Returns the ticket (0 to kMaxFlushTickets - 1);
// the caller keeps at most kMaxFlushTickets tickets unclaimed.
int StartFlush(int fd, int64_t cutTo);

// True when the flush of `ticket` has finished.
bool FlushDone(int ticket);

// Waits for the flush of `ticket` and frees the ticket. Returns 0, or the
// host error number of the cut or the sync.
int ClaimFlush(int ticket);

// Syncs `fd` on the calling thread, as a flusher does. 0 or the error number.
int FlushNow(int fd);

#endif
