// The host calls of the program (platform/, writers/, run/, analysis/,
// tables/, console/), through one table of function pointers: every call
// that touches a file, a folder or a descriptor goes through Host(), and
// no code outside HostCalls.cpp calls the host for these itself (a test
// reads the sources and fails on a direct call). The program uses the
// host's own calls; a test replaces entries to make the Nth call of a run
// fail, or records every call, and so reaches every failure path without a
// broken disk.
//
// Each entry takes the arguments of the host call of the same name and
// returns what it returns, errno included. Calls the host declares with
// variable arguments have fixed ones here (Fcntl, FcntlLock, Ioctl).
#ifndef DORIK_PLATFORM_HOSTCALLS_H
#define DORIK_PLATFORM_HOSTCALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct flock;
struct termios;

struct HostCallTable {
  // Descriptors: open, read, write, close.
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*Openat)(int folder, const char* path, int flags, mode_t mode);
  // mkostemp: a new file named from `pattern` (its last six X replaced).
  int (*Mkostemp)(char* pattern, int flags);
  ssize_t (*Read)(int fd, void* data, size_t size);
  ssize_t (*Pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*Write)(int fd, const void* data, size_t size);
  ssize_t (*Pwrite)(int fd, const void* data, size_t size, off_t offset);
  off_t (*Lseek)(int fd, off_t offset, int whence);
  int (*Close)(int fd);
  int (*Dup)(int fd);
  // copy_file_range from `*inOffset` of `in` (moved on) to the position of `out`.
  ssize_t (*CopyFileRange)(int in, off_t* inOffset, int out, size_t size);

  // Getting the data to the disk.
  int (*Fdatasync)(int fd);
  int (*Fsync)(int fd);
  int (*Syncfs)(int fd);
  int (*SyncFileRange)(int fd, off_t offset, off_t size, unsigned flags);
  int (*PosixFadvise)(int fd, off_t offset, off_t size, int advice);
  int (*Ftruncate)(int fd, off_t length);

  // What a name or a descriptor is.
  int (*Stat)(const char* path, struct stat* info);
  int (*Lstat)(const char* path, struct stat* info);
  int (*Fstat)(int fd, struct stat* info);
  int (*Fstatat)(int folder, const char* path, struct stat* info, int flags);
  int (*Faccessat)(int folder, const char* path, int mode, int flags);
  ssize_t (*Readlink)(const char* path, char* target, size_t size);
  // realpath: `resolved` has room for PATH_MAX bytes.
  char* (*Realpath)(const char* path, char* resolved);
  char* (*Getcwd)(char* buffer, size_t size);

  // Names in folders.
  int (*Rename)(const char* from, const char* to);
  // renameat2; flags 0, RENAME_NOREPLACE or RENAME_EXCHANGE. -1 with EINVAL
  // where the host or the file system cannot do what the flags ask.
  int (*Renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
  // Renameat2 of two names with RENAME_EXCHANGE.
  int (*Exchange)(const char* first, const char* second);
  int (*Linkat)(int existingFolder, const char* existing, int folder, const char* name, int flags);
  int (*Unlink)(const char* path);
  int (*Unlinkat)(int folder, const char* path, int flags);
  int (*Mkdir)(const char* path, mode_t mode);
  int (*Mkdirat)(int folder, const char* path, mode_t mode);
  int (*Rmdir)(const char* path);
  DIR* (*Opendir)(const char* path);
  // fdopendir: the stream owns `fd` from then on (Closedir closes it).
  DIR* (*Fdopendir)(int fd);
  // readdir: nullptr with errno unchanged at the end of the folder.
  struct dirent* (*Readdir)(DIR* folder);
  int (*Closedir)(DIR* folder);

  // Owner, mode, times and attributes.
  int (*Fchmod)(int fd, mode_t mode);
  int (*Fchown)(int fd, uid_t owner, gid_t group);
  int (*Futimens)(int fd, const struct timespec times[2]);
  ssize_t (*Fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*Fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  ssize_t (*Flistxattr)(int fd, char* names, size_t size);
  int (*Fremovexattr)(int fd, const char* name);

  // Locks, leases, the state of a descriptor and the terminal.
  int (*Flock)(int fd, int operation);
  // fcntl with an integer argument (F_GETFL, F_SETFL, F_GETLEASE,
  // F_SETLEASE, F_DUPFD_CLOEXEC...; 0 where the command takes none).
  int (*Fcntl)(int fd, int command, long argument);
  // fcntl with a lock record (F_GETLK, F_SETLK, F_OFD_SETLK...).
  int (*FcntlLock)(int fd, int command, struct flock* lock);
  int (*Isatty)(int fd);
  // ioctl with a pointer argument (TIOCGWINSZ...).
  int (*Ioctl)(int fd, unsigned long request, void* argument);
  int (*Tcgetattr)(int fd, struct termios* settings);
  int (*Tcsetattr)(int fd, int when, const struct termios* settings);
  int (*Tcflush)(int fd, int queue);
};

// The table in use.
HostCallTable& Host();

// The host's own calls.
const HostCallTable& RealHostCalls();

#endif
