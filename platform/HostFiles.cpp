/*
 * Opens, reads and writes host files through Host(), takes paths apart, and turns host error
 * numbers into run error codes. Opens, reads and writes interrupted by a signal are repeated here,
 * so callers do not see EINTR from them. WriteAllBytes returns the error number itself, while
 * opening and reading return -1 and leave it in errno; either number can go to the matching
 * mapping function. Each mapping has a default, so an unlisted error still yields a code.
 */
#include "platform/HostFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/ErrorCodes.h"
#include "platform/HostCalls.h"

// `written` is valid on failure too: if the host stores 4 of 10 bytes and then the disk is full,
// the result is ENOSPC with `written` at 4. A size of 0 makes no host call and succeeds.
int WriteAllBytes(int fd, const char* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t stored = Host().Write(fd, data + written, size - written);
    if (stored > 0) {
      written += static_cast<size_t>(stored);
    } else if (stored < 0 && errno == EINTR) {
      continue;
    } else {
      return stored == 0 ? ENOSPC : errno;
    }
  }
  return 0;
}

ssize_t ReadSomeBytes(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t got = Host().Read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// EBADF belongs here because copy_file_range also gives it for an output opened with O_APPEND,
// which ordinary writes accept. Errors such as EIO or ENOSPC are not listed and count as real
// failures.
bool HostCannotCopy(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EBADF || error == EPERM || error == ETXTBSY || error == EOVERFLOW;
}

int OpenHostFile(const std::string& hostPath, int flags, mode_t mode, struct stat& info) {
  int fd;
  do {
    fd = Host().Open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (Host().Fstat(fd, &info) != 0) {
    // A file the host cannot tell about is not taken for a device or a
    // missing one: the open fails with the host's reason.
    int error = errno;
    // Close may change errno, so the reason from Fstat is saved before it and restored after it.
    Host().Close(fd);
    errno = error;
    return -1;
  }
  // Reads and writes of regular files and folders never wait on the flag.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    // F_SETFL replaces the whole set of status flags. Reading them first and clearing one bit
    // keeps others, such as O_APPEND.
    int status = Host().Fcntl(fd, F_GETFL, 0);
    if (status >= 0) Host().Fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

int OpenHostFile(const std::string& hostPath, int flags, mode_t mode) {
  struct stat info;
  return OpenHostFile(hostPath, flags, mode, info);
}

// "name" gives ".", "/name" gives "/", and "/a/b" gives "/a".
std::string FolderOfPath(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

// A path that ends in a slash gives an empty text.
std::string LastPartOfPath(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

bool FolderOfPathExists(const std::string& hostPath) {
  struct stat info;
  return Host().Stat(FolderOfPath(hostPath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ResolveFinalLinks(const std::string& hostPath) {
  std::string path = hostPath;
  // The host gives up after 40 links in a row; so does this.
  for (int step = 0; step < 40; ++step) {
    struct stat info;
    if (Host().Lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char target[PATH_MAX];
    // Readlink adds no closing NUL, so the text below is built from the returned length.
    ssize_t length = Host().Readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return path;
    std::string next(target, static_cast<size_t>(length));
    if (next[0] == '/') {
      path = next;
    } else {
      std::string folder = FolderOfPath(path);
      // A relative target counts from the folder of the link: "/a/link" pointing to "../b" becomes
      // "/a/../b". The root is turned into an empty text so that the result does not start with
      // two slashes.
      path = (folder == "/" ? "" : folder) + "/" + next;
    }
  }
  // Reached only after 40 links, as in a loop of links; the result may then still name a link.
  return path;
}

int InputOpenErrorCode(int error, const std::string& hostPath) {
  switch (error) {
    // The host reports ENOENT for a missing file and for a missing folder alike, so a second look
    // at the folder tells them apart.
    case ENOENT: return FolderOfPathExists(hostPath) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ELOOP: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kPathFileAccessError;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case ENAMETOOLONG: return kBadFileName;
    case EIO: return kDeviceIoError;
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    case ETXTBSY:
    case EROFS: return kPermissionDenied;
    default: return kFileNotFound;
  }
}

int OutputOpenErrorCode(int error) {
  switch (error) {
    // When a file is being created, its own absence is no error, so ENOENT points to the path
    // leading to it.
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return kPathNotFound;
    case EISDIR:
    case EACCES:
    case EPERM: return kPathFileAccessError;
    // A write-protected disk, or a file another program holds.
    case EROFS:
    case ETXTBSY: return kPermissionDenied;
    // No free handle, or no room for another directory entry.
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT: return kTooManyFiles;
    case ENAMETOOLONG: return kBadFileName;
    case EIO: return kDeviceIoError;
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    default: return kPathFileAccessError;
  }
}

int WriteErrorCode(int error) {
  switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDiskFull;
    case EROFS: return kPermissionDenied;
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    case EIO: return kDeviceIoError;
    // Unlisted errors differ by direction: kDeviceFault for writing, kDeviceIoError for reading.
    default: return kDeviceFault;
  }
}

int ReadErrorCode(int error) {
  switch (error) {
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    default: return kDeviceIoError;
  }
}
