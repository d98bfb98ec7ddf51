#include "platform/BoardLock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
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

namespace {

// TryBoardLock's answer when the lock's name was replaced under it.
constexpr int kLockNameMoved = -2;

// The lock file is DORIK's own: a plain file with one name. Anything else
// planted at its name (a symbolic link, a second name of DORIK.CNF, a
// FIFO, a device) is removed before the lock is made, so that the lock's
// number is never written through it; the file it names keeps its bytes. A
// folder there is refused (0, or the host's error number).
int ClearPlantedLockName() {
  struct stat info;
  if (Host().Lstat(kBoardLockName, &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISREG(info.st_mode) && info.st_nlink == 1) return 0;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (Host().Unlink(kBoardLockName) != 0 && errno != ENOENT) return errno;
  return 0;
}

// True when `fd` is a plain file with one name, and that name is still the
// lock's: another run may have cleared a planted name between this run's
// open and its lock.
bool IsTheLockFile(int fd) {
  struct stat opened, named;
  if (Host().Fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) return false;
  if (Host().Lstat(kBoardLockName, &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// One attempt at the lock: 0, -1 (another process holds it), the host's
// error number, or kLockNameMoved.
int TryBoardLock(long& holder) {
  int fd = Host().Open(kBoardLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  // The host's answer to the first open is the one reported: the fallback
  // below only finds that the file is not there to open.
  int firstError = fd < 0 ? errno : 0;
  // A lock file this run may not write is locked all the same; on a disk
  // that nothing may write, no run can change the board and the run goes
  // on unlocked, to meet the write protection where it writes.
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = Host().Open(kBoardLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0 && errno == ENOENT) {
    if (Host().Faccessat(AT_FDCWD, ".", W_OK, 0) != 0 && errno == EROFS) return 0;
    errno = ENOENT;
  }
  if (fd < 0) return firstError != 0 ? firstError : errno;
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
  if (!IsTheLockFile(fd)) {
    Host().Close(fd);
    return kLockNameMoved;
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

}  // namespace

int AcquireBoardLock(long& holder) {
  holder = 0;
  // A process runs one board at a time: a lock left by an earlier run of
  // this process (a test's) goes first.
  ReleaseBoardLock();
  // A name replaced under the lock is met only while another run clears a
  // planted one; a few attempts always find the file that stays.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int cleared = ClearPlantedLockName();
    if (cleared != 0) return cleared;
    int locked = TryBoardLock(holder);
    if (locked != kLockNameMoved) return locked;
  }
  return EAGAIN;
}

bool RunIsGone(long pid) {
  // No process can have a number outside 1 to the largest pid_t.
  if (pid <= 0 || pid > static_cast<long>(INT32_MAX)) return true;
  if (pid == static_cast<long>(getpid())) return false;
  // A live process of that number, this user's or another's (EPERM), may be
  // the run itself: its files stay until the number is free.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
