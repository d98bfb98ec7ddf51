// Writing the lists beside the run.
//
// The master list takes every listing's bytes a second time, and the
// host's copy of them into its cache was a sixth of the run's thread's time
// on a board of large listings. So the lists (the files every run makes
// again, replaced whole at their close) are written by a writer thread: a
// channel hands over its bytes, which are copied into one of
// kWriteBlocks blocks, and goes on while the writer makes the write. The
// writes of a file are made in the order they were handed over. A write
// that fails is kept, and its error is given back to the run's thread at
// the next hand-over for that file or when the file is settled; the run's
// thread reports it. A file is settled (every write made) before anything
// else reads, copies into, cuts, closes or commits it: Channels.cpp does it.
// When every block is in use, a hand-over waits for the oldest write.
#ifndef DORIK_PLATFORM_BACKGROUNDWRITE_H
#define DORIK_PLATFORM_BACKGROUNDWRITE_H

#include <cstddef>

constexpr size_t kWriteBlockSize = 256 * 1024;
constexpr int kWriteBlocks = 4;

// Hands `size` bytes of `data` to be written to `fd` after what was handed
// over before. Returns 0, or the host error number of an earlier write to
// `fd` that failed (which is then forgotten).
int WriteBehind(int fd, const char* data, size_t size);

// Waits until every write handed over for `fd` is made. Returns 0, or the
// host error number of the first that failed.
int SettleWrites(int fd);

#endif
