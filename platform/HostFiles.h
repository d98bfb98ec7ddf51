// Host file helpers shared by the channels and the whole-file services:
// complete reads and writes that survive interruptions, the mapping of host
// failures onto run error codes, and the folder and link tests behind
// "Path not found" and the replacement of linked files.
#ifndef DORIK_PLATFORM_HOSTFILES_H
#define DORIK_PLATFORM_HOSTFILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes `size` bytes, repeating short writes and interrupted calls. Returns
// 0, or the host error number of the failure (ENOSPC when the host stored
// nothing without naming an error). `written` counts the bytes stored.
int WriteAllBytes(int fd, const char* data, size_t size, size_t& written);

// One read of up to `size` bytes, repeated when interrupted. Returns the
// count (0 at the end), or -1 with errno set.
ssize_t ReadSomeBytes(int fd, char* data, size_t size);

// True when a failed copy between two files (copy_file_range) says only that
// the host cannot copy this pair itself, so the bytes go through a buffer.
bool HostCannotCopy(int error);

// Opens with the flags given plus O_CLOEXEC and O_NONBLOCK (so a FIFO or a
// device never blocks the open), then turns blocking back on where it
// matters (anything but a regular file or a folder). -1 with errno set on
// failure, also when the host cannot give the opened file's status, which
// `info` receives.
int OpenHostFile(const std::string& hostPath, int flags, mode_t mode, struct stat& info);
int OpenHostFile(const std::string& hostPath, int flags, mode_t mode = 0);

// True when the folder that holds `hostPath` exists and is a folder.
bool FolderOfPathExists(const std::string& hostPath);

// The folder part of a host path ("/" for a file in the root) and its last part.
std::string FolderOfPath(const std::string& hostPath);
std::string LastPartOfPath(const std::string& hostPath);

// Follows symbolic links at the end of `hostPath` until it names something
// that is not a link (or nothing); the folders on the way are kept as they are.
std::string ResolveFinalLinks(const std::string& hostPath);

// Run error codes for host failures.
int InputOpenErrorCode(int error, const std::string& hostPath);  // opening to read
int OutputOpenErrorCode(int error);                              // creating or emptying
int WriteErrorCode(int error);                                   // writing, flushing
int ReadErrorCode(int error);                                    // reading

#endif
