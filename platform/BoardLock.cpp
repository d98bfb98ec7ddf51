#include "platform/BoardLock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/HostCalls.h"

namespace {

// The holder writes its number right after it takes the lock; a run that
// finds the lock taken waits this long at most for the number to appear.
constexpr int kHolderWaitSteps = 100;
constexpr long kHolderWaitStepNanoseconds = 10 * 1000 * 1000;

// The lock this process holds, or -1.
int gLockFd = -1;

// The number of the holder, 0 while there is none to read: the file still
// holds the number of an earlier run until the new holder has written its
// own, and a number whose process is gone is such an earlier one.
long ReadHolder(int fd) {
  char text[32] = {};
  ssize_t got = Host().Pread(fd, text, sizeof text - 1, 0);
  long number = got > 0 ? std::strtol(text, nullptr, 10) : 0;
  if (number <= 0) return 0;
  if (kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH) return 0;
  return number;
}

}  // namespace

void ReleaseBoardLock() {
  if (gLockFd >= 0) {
    // The number goes with the lock, so that a run refused by the next
    // holder never reads this one's.
    const std::string blank(32, ' ');
    if (Host().Pwrite(gLockFd, blank.data(), blank.size(), 0) < 0) {
      // A lock file this run could not write holds no number of its own.
    }
    Host().Close(gLockFd);
  }
  gLockFd = -1;
}

int AcquireBoardLock(long& holder) {
  holder = 0;
  // A process runs one board at a time: a lock left by an earlier run of
  // this process (a test's) goes first.
  ReleaseBoardLock();
  int fd = Host().Open(kBoardLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file this run may not write is locked all the same; on a disk
  // that nothing may write, no run can change the board and the run goes
  // on unlocked, to meet the write protection where it writes.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = Host().Open(kBoardLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0 && errno == ENOENT) {
    if (Host().Faccessat(AT_FDCWD, ".", W_OK, 0) != 0 && errno == EROFS) return 0;
    errno = ENOENT;
  }
  if (fd < 0) return errno;
  if (Host().Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error != EWOULDBLOCK) {
      Host().Close(fd);
      return error;
    }
    for (int step = 0; step < kHolderWaitSteps && holder == 0; ++step) {
      holder = ReadHolder(fd);
      if (holder != 0) break;
      struct timespec pause = {0, kHolderWaitStepNanoseconds};
      nanosleep(&pause, nullptr);
    }
    Host().Close(fd);
    return -1;
  }
  // The holder's number, for the message of a run that finds it locked:
  // written in one call over the old number, so a reader never sees part.
  std::string number = std::to_string(static_cast<long>(getpid())) + "\n" + std::string(20, ' ');
  if (Host().Pwrite(fd, number.data(), number.size(), 0) < 0) {
    // The number is only for the message; the lock holds without it.
  }
  // Kept open, and so locked, until the run or the process ends.
  gLockFd = fd;
  return 0;
}
