// Waiting for the disk beside the run.
//
// A rewritten listing may replace the old one only once the disk holds its
// whole new text. Replace.cpp gathers the listings whose text is complete
// (the host already writing them) into a batch, then has them synced
// together: the waits (fdatasync) run on four flusher threads, four files
// at a time (measured: two threads took a fifth longer on a steady board,
// eight no shorter than four; the run's thread alone, half as long again),
// while the run's thread writes the next batch; then it takes each file's
// sync and gives the file its name. Only the wait runs here: every decision (the
// checks, the renames, the reports) stays on the run's thread, in
// Replace.cpp.
//
// The flushers also take from the run's thread the start of writebacks
// (sync_file_range, which allocates the blocks and queues the writes: a
// tenth of a second per 256 MB here) and the last close of a file whose
// name is gone (which gives its blocks back, and on a disk mounted with
// `discard` tells the disk, synchronously): work that must be done, but not
// by the run's thread. Neither changes what any name holds or when.
//
// A ticket lives from the hand-over of a file to the claim of its flush: at
// most kMaxFlushTickets at once.
#ifndef DORIK_PLATFORM_BACKGROUNDFLUSH_H
#define DORIK_PLATFORM_BACKGROUNDFLUSH_H

#include <cstdint>

// A whole batch in flight, the writebacks of the next batch, and those of
// the files being written.
constexpr int kMaxFlushTickets = 576;

// Hands `fd` to a flusher: it is cut to `cutTo` bytes first when that is
// 0 or more, then synced. Returns the ticket (0 to kMaxFlushTickets - 1),
// or -1 when every ticket is taken.
int StartFlush(int fd, int64_t cutTo);

// Waits for the flush of `ticket` and frees the ticket. Returns 0, or the
// host error number of the cut or the sync.
int ClaimFlush(int ticket);

// Syncs `fd` on the calling thread, as a flusher does. 0 or the error number.
int FlushNow(int fd);

// Hands a flusher the start of the writeback of `length` bytes of `fd`
// from `from` (0 bytes: to the end of the file). Returns the ticket, to be
// claimed (ClaimFlush) before `fd` is closed; when every ticket is taken,
// the writeback is started here and -1 returned.
int StartWriteback(int fd, int64_t from, int64_t length);

// Hands `fd` to a flusher to close.
void CloseLater(int fd);

#endif
