#include "platform/FileServices.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/Channels.h"
#include "platform/DosPath.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/Format.h"
#include "platform/HostCalls.h"
#include "platform/HostFiles.h"
#include "platform/Replace.h"

namespace {

// The copy buffer: allocated once, large enough that a copy costs few host
// calls. What the copy produces does not depend on its size.
constexpr size_t kCopyBufferSize = 256 * 1024;
char* gCopyBuffer = nullptr;

// The most the host is asked to copy by itself in one call.
constexpr size_t kCopyRangeSize = 1 << 30;

// The status numbers CopyFile gives for a source that cannot be opened.
constexpr int16_t kStatusFileNotFound = 2;
constexpr int16_t kStatusPathNotFound = 3;
constexpr int16_t kStatusNoHandle = 4;
constexpr int16_t kStatusAccessDenied = 5;
constexpr int16_t kStatusDestinationFailed = -1;
constexpr int16_t kStatusLeftAsItIs = -2;

std::string_view WithoutTrailingBlanks(std::string_view name) {
  name = TrimTrailingBlanks(name);
  return name;
}

// A failure of the device itself ends the run even here; everything else is
// an ordinary failure the caller sees in the result.
void FailOnDeviceError(int error) {
  if (error == EIO) FatalRunErrorAt(kDeviceIoError, kSiteFileService);
}

// Opens an existing file (not a folder) for reading; -1 with errno set.
// `info` receives its status (st_mode 0 when unknown).
int OpenExistingForReading(const std::string& hostPath, struct stat& info) {
  int fd = OpenForReading(hostPath, info);
  if (fd < 0) return -1;
  if (S_ISDIR(info.st_mode)) {
    Host().Close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// The file's modification time as local time; false when the file cannot be
// opened for reading.
bool LocalModificationTime(std::string_view name, struct tm& local) {
  std::string hostPath;
  if (MapForAccess(name, hostPath) != 0) return false;
  struct stat info;
  int fd = OpenExistingForReading(hostPath, info);
  if (fd < 0) {
    FailOnDeviceError(errno);
    return false;
  }
  RevealPendingOutput(fd, info);
  // Output revealed just now may have changed the time stamp.
  bool known = Host().Fstat(fd, &info) == 0;
  Host().Close(fd);
  if (!known) return false;
  time_t seconds = info.st_mtim.tv_sec;
  return localtime_r(&seconds, &local) != nullptr;
}

int16_t SourceOpenStatus(int error, const std::string& hostPath) {
  switch (error) {
    case ENOENT: return FolderOfPathExists(hostPath) ? kStatusFileNotFound : kStatusPathNotFound;
    case ENOTDIR:
    case ELOOP: return kStatusPathNotFound;
    case EMFILE:
    case ENFILE: return kStatusNoHandle;
    default: return kStatusAccessDenied;
  }
}

// Copies what is left of `in` to `out`; false when a read or a write fails.
// A regular file is copied by the host itself where it can; the buffer
// carries the rest (special files, file systems that cannot, and whatever
// the file holds beyond what the host copied).
bool CopyBytes(int in, int out, const struct stat& sourceInfo) {
  if (S_ISREG(sourceInfo.st_mode) && sourceInfo.st_size > 0) {
    for (;;) {
      ssize_t copied = Host().CopyFileRange(in, nullptr, out, kCopyRangeSize);
      if (copied > 0) continue;
      if (copied == 0) break;
      int error = errno;
      if (error == EINTR) continue;
      if (HostCannotCopy(error)) break;  // the buffer takes over where the host stopped
      return false;
    }
  }
  if (gCopyBuffer == nullptr) gCopyBuffer = new char[kCopyBufferSize];
  for (;;) {
    ssize_t got = ReadSomeBytes(in, gCopyBuffer, kCopyBufferSize);
    if (got == 0) return true;
    size_t written = 0;
    if (got < 0 || WriteAllBytes(out, gCopyBuffer, static_cast<size_t>(got), written) != 0) return false;
  }
}

}  // namespace

int16_t FileExists(std::string_view name) {
  std::string hostPath;
  if (MapForAccess(name, hostPath) != 0) return 0;
  struct stat info;
  int fd = OpenExistingForReading(hostPath, info);
  if (fd < 0) {
    FailOnDeviceError(errno);
    return 0;
  }
  RevealPendingOutput(fd, info);
  Host().Close(fd);
  return -1;
}

int16_t CopyFile(std::string_view source, std::string_view destination) {
  std::string sourcePath, destinationPath;
  int code = MapForAccess(source, sourcePath);
  if (code == kPathNotFound) return kStatusPathNotFound;
  if (code != 0) return kStatusFileNotFound;
  struct stat sourceInfo;
  int in = OpenExistingForReading(sourcePath, sourceInfo);
  if (in < 0) {
    int error = errno;
    FailOnDeviceError(error);
    return SourceOpenStatus(error, sourcePath);
  }
  RevealPendingOutput(in, sourceInfo);
  // Output revealed just now changes the source's length and time stamp.
  if (Host().Fstat(in, &sourceInfo) != 0) {
    Host().Close(in);
    return kStatusAccessDenied;
  }
  if (MapForAccess(destination, destinationPath) != 0) {
    Host().Close(in);
    return kStatusDestinationFailed;
  }
  // A copy onto the source itself would empty it before reading it.
  struct stat destinationInfo;
  if (Host().Stat(destinationPath.c_str(), &destinationInfo) == 0 &&
      destinationInfo.st_dev == sourceInfo.st_dev && destinationInfo.st_ino == sourceInfo.st_ino) {
    Host().Close(in);
    return kStatusDestinationFailed;
  }
  int out = OpenHostFile(destinationPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    Host().Close(in);
    return kStatusDestinationFailed;
  }
  NoteHostEntryChanged(destinationPath);
  if (!CopyBytes(in, out, sourceInfo)) {
    // The partial copy stays on disk.
    Host().Close(in);
    Host().Close(out);
    return kStatusDestinationFailed;
  }
  Host().Close(in);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = sourceInfo.st_mtim;
  bool stamped = Host().Futimens(out, times) == 0;
  bool closed = Host().Close(out) == 0;
  return stamped && closed ? 0 : kStatusDestinationFailed;
}

int16_t PrepareBackup(std::string_view listing, std::string_view backup, ReplacePlan& plan,
                      const struct stat* opened) {
  std::string listingPath, backupPath;
  int code = MapForAccess(listing, listingPath);
  if (code == kPathNotFound) return kStatusPathNotFound;
  if (code != 0) return kStatusFileNotFound;
  if (MapForAccess(backup, backupPath) != 0) return kStatusDestinationFailed;
  struct stat info;
  if (opened != nullptr) {
    // The listing is open for reading: what was opened is what is replaced.
    info = *opened;
  } else {
    if (StatForReading(listingPath, info) != 0) return SourceOpenStatus(errno, listingPath);
    if (S_ISREG(info.st_mode) && Host().Faccessat(AT_FDCWD, listingPath.c_str(), R_OK, AT_EACCESS) != 0) {
      return kStatusAccessDenied;
    }
  }
  if (!S_ISREG(info.st_mode)) return kStatusAccessDenied;
  // The old file becomes the backup in the listing's own folder, and the new
  // text is made in its target's: both must take new names.
  std::string target = ResolveFinalLinks(listingPath);
  std::string targetFolder = FolderOfPath(target), backupFolder = FolderOfPath(backupPath);
  if (Host().Faccessat(AT_FDCWD, targetFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      (backupFolder != targetFolder &&
       Host().Faccessat(AT_FDCWD, backupFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)) {
    return kStatusDestinationFailed;
  }
  // A backup of that name that is a folder cannot be replaced; a link is
  // replaced itself, never written through.
  struct stat existing;
  if (Host().Lstat(backupPath.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return kStatusDestinationFailed;
  plan.Label = std::string(WithoutTrailingBlanks(listing));
  plan.Expected = IdentityOf(info);
  plan.Backup = backupPath;
  plan.Target = target;
  plan.TargetInfo = info;
  plan.Refusal = ListingMayBeReplaced(info);
  return plan.Refusal.empty() ? 0 : kStatusLeftAsItIs;
}

HostFileKind ClassifyFile(std::string_view name, std::string& hostPath) {
  int code = MapForAccess(name, hostPath);
  if (code == kPathNotFound) return HostFileKind::UnmappedDrive;
  if (code != 0) return HostFileKind::Missing;
  struct stat info;
  if (StatForReading(hostPath, info) != 0) {
    FailOnDeviceError(errno);
    return HostFileKind::Missing;
  }
  if (S_ISREG(info.st_mode)) {
    if (Host().Faccessat(AT_FDCWD, hostPath.c_str(), R_OK, AT_EACCESS) == 0) return HostFileKind::Plain;
    FailOnDeviceError(errno);
    return HostFileKind::Missing;
  }
  if (S_ISDIR(info.st_mode)) return HostFileKind::Folder;
  if (S_ISFIFO(info.st_mode)) return HostFileKind::Fifo;
  if (S_ISSOCK(info.st_mode)) return HostFileKind::Socket;
  return HostFileKind::Device;
}

HostFileKind OpenPlainFile(std::string_view name, int channel, std::string& hostPath) {
  int code = MapForAccess(name, hostPath);
  if (code == kPathNotFound) return HostFileKind::UnmappedDrive;
  if (code != 0) return HostFileKind::Missing;
  struct stat info;
  int error = TryOpenChannel(name, channel, info);
  if (error != 0) {
    FailOnDeviceError(error);
    // What cannot be opened may still be something to name (a socket).
    if (error == ENOENT || Host().Stat(hostPath.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
      return HostFileKind::Missing;
    }
  } else if (S_ISREG(info.st_mode) ||
             // Opened, but the host could not tell what: its name tells, or it is taken as read.
             (info.st_mode == 0 && (Host().Stat(hostPath.c_str(), &info) != 0 || S_ISREG(info.st_mode)))) {
    return HostFileKind::Plain;
  } else {
    CloseChannel(channel);
  }
  if (S_ISDIR(info.st_mode)) return HostFileKind::Folder;
  if (S_ISFIFO(info.st_mode)) return HostFileKind::Fifo;
  if (S_ISSOCK(info.st_mode)) return HostFileKind::Socket;
  return HostFileKind::Device;
}

std::string_view HostFileKindName(HostFileKind kind) {
  switch (kind) {
    case HostFileKind::Folder: return "a folder";
    case HostFileKind::Device: return "a device";
    case HostFileKind::Fifo: return "a FIFO";
    case HostFileKind::Socket: return "a socket";
    default: return "a plain file";
  }
}

void DeleteFile(std::string_view name) {
  std::string_view trimmed = WithoutTrailingBlanks(name);
  if (trimmed.empty() || trimmed.size() > kMaxDeleteName) return;
  std::string hostPath;
  if (MapForAccess(trimmed, hostPath) != 0) return;
  struct stat info;
  if (Host().Lstat(hostPath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  // Every failure is ignored: the file stays as it was.
  Host().Unlink(hostPath.c_str());
  NoteHostEntryChanged(hostPath);
}

namespace {

void TimeOfDay(const struct tm& local, int16_t& hour, int16_t& minute, int16_t& second) {
  hour = static_cast<int16_t>(local.tm_hour);
  minute = static_cast<int16_t>(local.tm_min);
  // The stamp holds seconds in two-second steps; a leap second reads as 58.
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  second = static_cast<int16_t>(seconds & ~1);
}

void DateOfDay(const struct tm& local, int16_t& month, int16_t& day, int16_t& year) {
  month = static_cast<int16_t>(local.tm_mon + 1);
  day = static_cast<int16_t>(local.tm_mday);
  year = static_cast<int16_t>(local.tm_year + 1900);
}

}  // namespace

void FileTime(std::string_view name, int16_t& hour, int16_t& minute, int16_t& second) {
  struct tm local;
  if (!LocalModificationTime(name, local)) {
    hour = -1;
    return;
  }
  TimeOfDay(local, hour, minute, second);
}

void StampOfTime(const struct timespec& modified, int16_t& month, int16_t& day, int16_t& year, int16_t& hour,
                 int16_t& minute, int16_t& second) {
  struct tm local;
  time_t seconds = modified.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) {
    month = hour = -1;
    return;
  }
  DateOfDay(local, month, day, year);
  TimeOfDay(local, hour, minute, second);
}

void FileDate(std::string_view name, int16_t& month, int16_t& day, int16_t& year) {
  struct tm local;
  if (!LocalModificationTime(name, local)) {
    month = -1;
    return;
  }
  DateOfDay(local, month, day, year);
}
