// Writing the lists beside the run.
//
// Every listing's bytes are written twice, to its new text and to the
// master list, and the host's copies of them into its cache were half of
// the run's thread's time on the main board. So they are written by two
// writer threads, one for the lists (the files every run makes again,
// replaced whole at their close) and one for the listings' new texts: a
// channel hands over its bytes, which are copied into one of kWriteBlocks
// blocks, and goes on while the writer makes the write. A file's writes
// go to one writer and are made in the order they were handed over. A write
// that fails is kept, and its error is given back to the run's thread at
// the next hand-over for that file or when the file is settled; the run's
// thread reports it. A file is settled (every write made) before anything
// else reads, copies into, cuts, syncs, closes or commits it: Channels.cpp
// settles a list at its close, Replace.cpp a listing's new text before its
// sync.
// When every block is in use, a hand-over waits for the oldest write.
#ifndef DORIK_PLATFORM_BACKGROUNDWRITE_H
#define DORIK_PLATFORM_BACKGROUNDWRITE_H

#include <cstddef>

// 1 MB in all: the web run on a 1 GB board peaked at 16.0 MB (its budget)
// with 2 MB, at 15.1 MB with this.
constexpr size_t kWriteBlockSize = 128 * 1024;
constexpr int kWriteBlocks = 8;

// A write that failed: the host error number (0: none) and the site the
// caller gave with its bytes.
struct FailedWrite {
  int Error = 0;
  int Site = 0;
};

enum class WriteLane { Lists, Listings };

// Hands `size` bytes of `data` to be written to `fd` after what was handed
// over before; `site` is given back if the write fails. Returns an earlier
// write to `fd` that failed (which is then forgotten), if any.
FailedWrite WriteBehind(int fd, const char* data, size_t size, WriteLane lane, int site);

// Has the writer of `lane` start the writeback of the whole of `fd` once
// the writes handed over before are made (at once, here, when none is
// left). Only a hint.
void WritebackBehind(int fd, WriteLane lane);

// Waits until every write handed over for `fd` is made. Returns the first
// that failed, if any.
FailedWrite SettleWrites(int fd);

#endif
