// The host calls of the platform layer, through one table of function
// pointers. The program uses the host's own calls; a test replaces entries
// to make the Nth write, sync, rename or link of a run fail, and so reaches
// every failure path without a broken disk.
#ifndef DORIK_PLATFORM_HOSTCALLS_H
#define DORIK_PLATFORM_HOSTCALLS_H

#include <sys/stat.h>
#include <sys/types.h>

struct HostCallTable {
  int (*Open)(const char* path, int flags, mode_t mode);
  ssize_t (*Read)(int fd, void* data, size_t size);
  ssize_t (*Pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*Write)(int fd, const void* data, size_t size);
  int (*Close)(int fd);
  int (*Fdatasync)(int fd);
  int (*Fsync)(int fd);
  int (*Ftruncate)(int fd, off_t length);
  int (*Rename)(const char* from, const char* to);
  // renameat2 with RENAME_EXCHANGE; -1 with EINVAL where the file system
  // cannot exchange two names.
  int (*Exchange)(const char* first, const char* second);
  int (*Link)(const char* existing, const char* name);
  int (*Unlink)(const char* path);
  int (*Fchmod)(int fd, mode_t mode);
  int (*Fchown)(int fd, uid_t owner, gid_t group);
  int (*Futimens)(int fd, const struct timespec times[2]);
  // copy_file_range from `*inOffset` of `in` (moved on) to the position of `out`.
  ssize_t (*CopyFileRange)(int in, off_t* inOffset, int out, size_t size);
};

// The table in use.
HostCallTable& Host();

// The host's own calls.
const HostCallTable& RealHostCalls();

#endif
