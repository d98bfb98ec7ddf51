#include "platform/BoardLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int AcquireBoardLock(long& holder) {
  holder = 0;
  int fd = open(kBoardLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error != EWOULDBLOCK) {
      close(fd);
      return error;
    }
    char text[32] = {};
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got > 0) holder = std::strtol(text, nullptr, 10);
    close(fd);
    return -1;
  }
  // The holder's number, for the message of a run that finds it locked.
  std::string number = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) == 0 && pwrite(fd, number.data(), number.size(), 0) < 0) {
    // The number is only for the message; the lock holds without it.
  }
  // Kept open, and so locked, until the process ends.
  return 0;
}
