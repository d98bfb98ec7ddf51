#include "platform/HostCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int ExchangeNames(const char* first, const char* second) {
#ifdef SYS_renameat2
  constexpr unsigned kRenameExchange = 1u << 1;
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, first, AT_FDCWD, second, kRenameExchange));
#else
  (void)first;
  (void)second;
  errno = EINVAL;
  return -1;
#endif
}

int LinkFile(const char* existing, const char* name) {
  return linkat(AT_FDCWD, existing, AT_FDCWD, name, 0);
}

ssize_t CopyRange(int in, off_t* inOffset, int out, size_t size) {
  return copy_file_range(in, inOffset, out, nullptr, size, 0);
}

const HostCallTable kRealCalls{
    OpenFile, read,   pread,  write,        close,     fdatasync, fsync,   ftruncate,
    rename,   ExchangeNames, LinkFile, unlink, fchmod, fchown, futimens, CopyRange,
};

HostCallTable gCalls = kRealCalls;

}  // namespace

HostCallTable& Host() { return gCalls; }

const HostCallTable& RealHostCalls() { return kRealCalls; }
