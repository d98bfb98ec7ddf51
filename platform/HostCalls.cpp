/*
 * Fills the table of host calls that the program reaches through Host(). An entry points either
 * straight at the library function or at a small adapter above the table, which fixes the
 * arguments or the way errors are reported. There are two tables: a constant one with the real
 * calls and a changeable copy that Host() hands out. Replacing an entry in the copy therefore
 * leaves the real call available through RealHostCalls().
 */
#include "platform/HostCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// open takes variable arguments, so its address does not fit the entry's type. The host looks at
// `mode` only when the flags can create a file.
int OpenFile(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int OpenFileAt(int folder, const char* path, int flags, mode_t mode) { return openat(folder, path, flags, mode); }

int RenameWithFlags(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
#ifdef SYS_renameat2
  return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
#else
  // Without the system call only a plain rename is possible. Other flags are refused, not ignored:
  // dropping RENAME_NOREPLACE, for example, would overwrite an existing target.
  if (flags == 0) return renameat(fromFolder, from, toFolder, to);
  errno = EINVAL;
  return -1;
#endif
}

// Relative names start from the current folder. Both names must exist, since the host swaps them
// in one step.
int ExchangeNames(const char* first, const char* second) {
  constexpr unsigned kRenameExchange = 1u << 1;
  return RenameWithFlags(AT_FDCWD, first, AT_FDCWD, second, kRenameExchange);
}

ssize_t CopyRange(int in, off_t* inOffset, int out, size_t size) {
  return copy_file_range(in, inOffset, out, nullptr, size, 0);
}

int SyncRange(int fd, off_t offset, off_t size, unsigned flags) { return sync_file_range(fd, offset, size, flags); }

int Advise(int fd, off_t offset, off_t size, int advice) {
  // posix_fadvise returns the error instead of setting errno.
  int error = posix_fadvise(fd, offset, size, advice);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int StatName(const char* path, struct stat* info) { return stat(path, info); }
int LstatName(const char* path, struct stat* info) { return lstat(path, info); }
int StatDescriptor(int fd, struct stat* info) { return fstat(fd, info); }
int StatAt(int folder, const char* path, struct stat* info, int flags) { return fstatat(folder, path, info, flags); }

char* ResolvePath(const char* path, char* resolved) { return realpath(path, resolved); }

int FcntlNumber(int fd, int command, long argument) { return fcntl(fd, command, argument); }
int FcntlRecord(int fd, int command, struct flock* lock) { return fcntl(fd, command, lock); }
int IoctlPointer(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }

// The initialisers must keep the order of the fields in HostCallTable, as C++ requires. A field
// left out here would be a null pointer and crash at its first call.
const HostCallTable kRealCalls{
    .Open = OpenFile,
    .Openat = OpenFileAt,
    .Mkostemp = mkostemp,
    .Read = read,
    .Pread = pread,
    .Write = write,
    .Pwrite = pwrite,
    .Lseek = lseek,
    .Close = close,
    .Dup = dup,
    .CopyFileRange = CopyRange,
    .Fdatasync = fdatasync,
    .Fsync = fsync,
    .Syncfs = syncfs,
    .SyncFileRange = SyncRange,
    .PosixFadvise = Advise,
    .Ftruncate = ftruncate,
    .Stat = StatName,
    .Lstat = LstatName,
    .Fstat = StatDescriptor,
    .Fstatat = StatAt,
    .Faccessat = faccessat,
    .Readlink = readlink,
    .Realpath = ResolvePath,
    .Getcwd = getcwd,
    .Rename = rename,
    .Renameat2 = RenameWithFlags,
    .Exchange = ExchangeNames,
    .Linkat = linkat,
    .Unlink = unlink,
    .Unlinkat = unlinkat,
    .Mkdir = mkdir,
    .Mkdirat = mkdirat,
    .Rmdir = rmdir,
    .Opendir = opendir,
    .Fdopendir = fdopendir,
    .Readdir = readdir,
    .Closedir = closedir,
    .Fchmod = fchmod,
    .Fchown = fchown,
    .Futimens = futimens,
    .Fgetxattr = fgetxattr,
    .Fsetxattr = fsetxattr,
    .Flistxattr = flistxattr,
    .Fremovexattr = fremovexattr,
    .Flock = flock,
    .Fcntl = FcntlNumber,
    .FcntlLock = FcntlRecord,
    .Isatty = isatty,
    .Ioctl = IoctlPointer,
    .Tcgetattr = tcgetattr,
    .Tcsetattr = tcsetattr,
    .Tcflush = tcflush,
};

// Must stand below kRealCalls, because objects in one file are initialised in the order they are
// declared.
HostCallTable gCalls = kRealCalls;

}  // namespace

// The reference is to the shared table itself, so a replaced entry affects every later call until
// it is put back.
HostCallTable& Host() { return gCalls; }

const HostCallTable& RealHostCalls() { return kRealCalls; }
