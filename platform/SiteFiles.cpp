#include "platform/SiteFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/HostCalls.h"
#include "platform/HostFiles.h"

namespace {

thread_local HostFailure* tDeferred = nullptr;

// Ends the run, or records the failure on a thread that defers them (and
// then returns).
void Fail(int code, int site, std::string_view operation, const std::string& path, int error) {
  if (tDeferred == nullptr) FatalFileError(code, site, FailureContext{operation, "", path, error});
  if (tDeferred->Set) return;
  tDeferred->Set = true;
  tDeferred->Code = code;
  tDeferred->Site = site;
  tDeferred->Operation = std::string(operation);
  tDeferred->Path = path;
  tDeferred->Error = error;
}

// False after a failure (recorded).
bool WriteOut(int fd, const std::string& path, std::string_view bytes) {
  size_t written = 0;
  int error = WriteAllBytes(fd, bytes.data(), bytes.size(), written);
  if (error == 0) return true;
  Fail(WriteErrorCode(error), kSiteWrite, "write", path, error);
  return false;
}

// Writes out an output file's bytes; false after a failure (recorded).
bool WriteOutput(HostOutput& output, std::string_view bytes) {
  if (!WriteOut(output.Fd, output.Path, bytes)) return false;
  output.Written += static_cast<int64_t>(bytes.size());
  return true;
}

// Asks the host to start writing the file's text to the disk. Only a hint:
// what it does not start, the sync at the end of the site writes.
void HintWriteback(HostOutput& output, int64_t step) {
  if (output.Written - output.WritebackFrom < step || output.Written == output.WritebackFrom) return;
  Host().SyncFileRange(output.Fd, output.WritebackFrom, output.Written - output.WritebackFrom, SYNC_FILE_RANGE_WRITE);
  output.WritebackFrom = output.Written;
}

void SyncFolder(const std::string& folder) {
  int fd = OpenHostFile(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  // A folder that cannot be synced (some network shares) is no failure:
  // the rename itself is done.
  Host().Fsync(fd);
  Host().Close(fd);
}

}  // namespace

void DeferHostFailures(HostFailure* record) { tDeferred = record; }

void OpenHostOutput(HostOutput& output, const std::string& path) {
  output.Path = path;
  output.Written = 0;
  output.WritebackFrom = 0;
  output.Buffer.clear();
  output.Buffer.reserve(kHostOutputBuffer);
  output.Fd = OpenHostFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (output.Fd < 0) {
    int error = errno;
    Fail(OutputOpenErrorCode(error), kSiteOpen, "create", path, error);
  }
}

bool HostOutputIsOpen(const HostOutput& output) { return output.Fd >= 0; }

void PutText(HostOutput& output, std::string_view text) {
  if (output.Fd < 0) return;
  if (output.Buffer.size() + text.size() > kHostOutputBuffer) {
    bool written = WriteOutput(output, output.Buffer);
    output.Buffer.clear();
    if (written && text.size() > kHostOutputBuffer) written = WriteOutput(output, text);
    if (!written) {
      DropHostOutput(output);
      return;
    }
    HintWriteback(output, kHostWritebackStep);
    if (text.size() > kHostOutputBuffer) return;
  }
  output.Buffer.append(text);
}

void CloseHostOutput(HostOutput& output) {
  if (output.Fd < 0) return;
  if (!WriteOutput(output, output.Buffer)) {
    DropHostOutput(output);
    return;
  }
  output.Buffer.clear();
  HintWriteback(output, 0);
  int fd = output.Fd;
  output.Fd = -1;
  if (Host().Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    Fail(WriteErrorCode(error), kSiteClose, "close", output.Path, error);
  }
  std::string().swap(output.Buffer);
}

void DropHostOutput(HostOutput& output) {
  if (output.Fd >= 0) Host().Close(output.Fd);
  output.Fd = -1;
  std::string().swap(output.Buffer);
}

int OpenScratchFile(const std::string& folder) {
  int fd = OpenHostFile(folder, O_RDWR | O_TMPFILE, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a name that no DOS path reaches,
  // removed at once.
  std::string name = folder + "/.dorik-scratch.XXXXXX";
  fd = Host().Mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    Fail(OutputOpenErrorCode(error), kSiteOpen, "create", name, error);
  }
  Host().Unlink(name.c_str());
  return fd;
}

void ScratchAppend(int fd, std::string_view bytes) { WriteOut(fd, "(scratch file)", bytes); }

void ScratchRead(int fd, int64_t offset, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = Host().Pread(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      int error = got < 0 ? errno : EIO;
      Fail(ReadErrorCode(error), kSiteReadLine, "read", "(scratch file)", error);
      return;
    }
    done += static_cast<size_t>(got);
  }
}

void CloseScratchFile(int fd) {
  if (fd >= 0) Host().Close(fd);
}

std::string TrimmedHostPath(std::string_view path) {
  std::string result(path);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string SiteWorkFolder(const std::string& site) {
  std::string folder = FolderOfPath(site);
  std::string prefix = folder == "/" ? "/" : folder + "/";
  return prefix + ".dorik-new." + LastPartOfPath(site);
}

std::string SiteOldFolder(const std::string& site) {
  std::string folder = FolderOfPath(site);
  std::string prefix = folder == "/" ? "/" : folder + "/";
  return prefix + ".dorik-old." + LastPartOfPath(site);
}

bool MayReplaceSiteFolder(const std::string& path, std::string_view mark) {
  struct stat info;
  if (Host().Lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return false;
  std::string markPath = path + "/" + std::string(mark);
  if (Host().Lstat(markPath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  DIR* folder = Host().Opendir(path.c_str());
  if (folder == nullptr) return false;
  bool empty = true;
  while (struct dirent* entry = Host().Readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  Host().Closedir(folder);
  return empty;
}

void RemoveSiteFolder(const std::string& path) {
  DIR* folder = Host().Opendir(path.c_str());
  if (folder == nullptr) return;
  while (struct dirent* entry = Host().Readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string file = path + "/" + std::string(name);
    struct stat info;
    if (Host().Lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Host().Unlink(file.c_str());
  }
  Host().Closedir(folder);
  Host().Rmdir(path.c_str());
}

void CreateSiteFolder(const std::string& path) {
  if (Host().Mkdir(path.c_str(), 0755) != 0) {
    int error = errno;
    Fail(error == ENOENT ? kPathNotFound : OutputOpenErrorCode(error), kSiteOpen, "create", path, error);
  }
}

void SyncSiteFiles(const std::string& folder) {
  int fd = OpenHostFile(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    int error = errno;
    Fail(InputOpenErrorCode(error, folder), kSiteClose, "open", folder, error);
  }
  // One sync of the file system for all the pages instead of one per page.
  if (Host().Syncfs(fd) != 0) {
    int error = errno;
    Host().Close(fd);
    Fail(WriteErrorCode(error), kSiteClose, "sync", folder, error);
  }
  Host().Close(fd);
}

std::string SwapSiteFolder(const std::string& fresh, const std::string& site, const std::string& old) {
  struct stat info;
  std::string previous;
  if (Host().Lstat(site.c_str(), &info) != 0) {
    if (Host().Rename(fresh.c_str(), site.c_str()) != 0) {
      int error = errno;
      Fail(kPathFileAccessError, kSiteClose, "rename", site, error);
    }
  } else if (Host().Exchange(fresh.c_str(), site.c_str()) == 0) {
    previous = fresh;
  } else {
    // The file system cannot exchange two names: for a moment between the
    // two renames there is no site at all, never a half one.
    RemoveSiteFolder(old);
    if (Host().Rename(site.c_str(), old.c_str()) != 0) {
      int error = errno;
      Fail(kPathFileAccessError, kSiteClose, "rename", site, error);
    }
    if (Host().Rename(fresh.c_str(), site.c_str()) != 0) {
      int error = errno;
      // The previous site goes back to its place.
      Host().Rename(old.c_str(), site.c_str());
      Fail(kPathFileAccessError, kSiteClose, "rename", site, error);
    }
    previous = old;
  }
  SyncFolder(FolderOfPath(site));
  return previous;
}
