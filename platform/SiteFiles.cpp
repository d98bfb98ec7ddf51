#include "platform/SiteFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

void RecordHostFailure(const HostFailure& failure) {
  if (failure.Set) Fail(failure.Code, failure.Site, failure.Operation, failure.Path, failure.Error);
}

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

void RenameSiteFile(const std::string& from, const std::string& to) {
  if (Host().Rename(from.c_str(), to.c_str()) == 0) return;
  int error = errno;
  Fail(kPathFileAccessError, kSiteClose, "rename", to, error);
}

std::string TrimmedHostPath(std::string_view path) {
  std::string result(path);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

namespace {

// DORIK's temporary names, in the folder that holds the site and inside it.
constexpr std::string_view kWorkPrefix = ".dorik-new.";
constexpr std::string_view kOldPrefix = ".dorik-old.";
constexpr std::string_view kKeptPrefix = ".dorik-kept.";
constexpr std::string_view kInsideWork = ".dorik-new";
constexpr std::string_view kInsideOld = ".dorik-old";
constexpr std::string_view kAllNamesMark = ".dorik-mark";
constexpr std::string_view kNamesLine = "Files:";
// The most folders kept aside beside a site.
constexpr int kMostKept = 1000;
// A mark file longer than this is not read further.
constexpr size_t kMostMarkBytes = 64 << 20;

std::string Join(const std::string& folder, std::string_view name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

std::string Beside(const std::string& site, std::string_view prefix) {
  return Join(FolderOfPath(site), std::string(prefix) + LastPartOfPath(site));
}

bool IsTemporaryName(std::string_view name) { return name.substr(0, 7) == ".dorik-"; }

bool IsFolderEntry(const struct stat& info) { return S_ISDIR(info.st_mode); }

// The names in `folder` but "." and "..", sorted; false (errno set) when it
// cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* stream = Host().Opendir(folder.c_str());
  if (stream == nullptr) return false;
  errno = 0;
  while (struct dirent* entry = Host().Readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int error = errno;
  Host().Closedir(stream);
  std::sort(names.begin(), names.end());
  errno = error;
  return error == 0;
}

SiteNames ReadMarkNames(const std::string& folder, std::string_view markName) {
  SiteNames names;
  int fd = OpenHostFile(Join(folder, markName), O_RDONLY);
  if (fd < 0) return names;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ReadSomeBytes(fd, buffer, sizeof buffer);
    if (got <= 0 || text.size() > kMostMarkBytes) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  Host().Close(fd);
  size_t at = 0;
  bool inList = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (inList && !line.empty()) names.Names.emplace_back(line);
    if (line == kNamesLine) inList = names.Listed = true;
    at = end + 1;
  }
  std::sort(names.Names.begin(), names.Names.end());
  return names;
}

bool Listed(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name) ||
         std::binary_search(sorted.begin(), sorted.end(), name + "/");
}

// True when `name` in a folder whose mark lists `names` is DORIK's.
bool OwnedName(const SiteNames& names, const std::string& name, std::string_view markName, SiteNameTest older) {
  if (name == markName || IsTemporaryName(name)) return true;
  if (!names.Listed) return older(name);
  return Listed(names.Names, name);
}

// Removes a folder that is DORIK's whole, with everything in it. False
// (errno set) when something stays.
bool RemoveTree(const std::string& path, int depth = 0) {
  std::vector<std::string> names;
  ListFolder(path, names);
  for (const std::string& name : names) {
    std::string inner = Join(path, name);
    struct stat info;
    if (Host().Lstat(inner.c_str(), &info) != 0) continue;
    if (IsFolderEntry(info) && depth < 8) {
      RemoveTree(inner, depth + 1);
    } else {
      Host().Unlink(inner.c_str());
    }
  }
  return Host().Rmdir(path.c_str()) == 0 || errno == ENOENT;
}

bool RemoveEntry(const std::string& path) {
  struct stat info;
  if (Host().Lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (IsFolderEntry(info)) return RemoveTree(path);
  return Host().Unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Clears a folder that a run wrote or swapped away (a work folder, a
// previous site): a second name of a file the site still holds is removed,
// DORIK's own names are removed, and any other entry (the operator's) goes
// back into the site where the site has no entry of that name. What cannot
// go back is kept aside under a name of its own (.dorik-kept.N.NAME beside
// the site), so that no later run is stopped by it. False after a failure
// (recorded).
bool ClearSiteLeftovers(const std::string& folder, const std::string& site, std::string_view markName,
                        SiteNameTest older, bool kept = false) {
  struct stat info;
  if (Host().Lstat(folder.c_str(), &info) != 0) return true;
  if (IsFolderEntry(info)) {
    SiteNames names = ReadMarkNames(folder, markName);
    std::vector<std::string> entries;
    ListFolder(folder, entries);
    for (const std::string& name : entries) {
      if (name == markName) continue;
      std::string path = Join(folder, name);
      struct stat here;
      if (Host().Lstat(path.c_str(), &here) != 0) continue;
      std::string inSite = Join(site, name);
      struct stat there;
      bool siteHas = Host().Lstat(inSite.c_str(), &there) == 0;
      bool siteLacks = !siteHas && errno == ENOENT;
      if (siteHas && !IsFolderEntry(here) && here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
        Host().Unlink(path.c_str());
      } else if (OwnedName(names, name, markName, older)) {
        RemoveEntry(path);
      } else if (siteLacks) {
        Host().Rename(path.c_str(), inSite.c_str());
      }
    }
    // The mark goes last: a folder that keeps some of its entries keeps the
    // mark that tells the next run which of them are DORIK's.
    std::vector<std::string> left;
    if (ListFolder(folder, left) && left.size() == 1 && left[0] == markName) RemoveEntry(Join(folder, markName));
    if (Host().Rmdir(folder.c_str()) == 0 || errno == ENOENT || kept) return true;
  }
  for (int number = 1; number < kMostKept; ++number) {
    std::string aside = Beside(site, std::string(kKeptPrefix) + std::to_string(number) + ".");
    if (Host().Renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST && errno != ENOTEMPTY) break;
  }
  int error = errno;
  Fail(kPathFileAccessError, kSiteOpen, "remove what an earlier run left", folder, error);
  return false;
}

bool Failed() { return tDeferred != nullptr && tDeferred->Set; }

// Writes `text` to a new file at `path` and makes it durable before it is
// renamed anywhere; false after a failure (recorded).
// Makes the bytes of the file at `path` durable.
bool SyncedFile(const std::string& path) {
  int fd = OpenHostFile(path, O_RDONLY);
  if (fd < 0 || Host().Fsync(fd) != 0) {
    int error = errno;
    if (fd >= 0) Host().Close(fd);
    Fail(WriteErrorCode(error), kSiteClose, "sync", path, error);
    return false;
  }
  Host().Close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view text) {
  HostOutput file;
  OpenHostOutput(file, path);
  PutText(file, text);
  CloseHostOutput(file);
  if (Failed()) return false;
  return SyncedFile(path);
}

bool Renamed(const std::string& from, const std::string& to) {
  if (Host().Rename(from.c_str(), to.c_str()) == 0) return true;
  int error = errno;
  Fail(kPathFileAccessError, kSiteClose, "rename", to, error);
  return false;
}

// Publishes by renaming each entry of the work folder into the site.
bool PublishInto(SitePlan& plan, std::string_view markName, const std::vector<std::string>& written,
                 SiteNameTest older) {
  const std::string& site = plan.Site;
  // While the pages change, the site's mark lists the names of both sites,
  // so that a run stopped in between leaves nothing the next one cannot tell.
  std::vector<std::string> previous = plan.Previous.Names;
  if (!plan.Previous.Listed) {
    ListFolder(site, previous);
    previous.erase(std::remove_if(previous.begin(), previous.end(),
                                  [&](const std::string& name) { return !older(name) || name == markName; }),
                   previous.end());
  }
  std::vector<std::string> all = previous;
  all.insert(all.end(), written.begin(), written.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::string allMark = Join(plan.Work, kAllNamesMark);
  if (!WriteWholeFile(allMark, SiteMark("This folder is being written by DORIK.", all))) return false;
  if (!Renamed(allMark, Join(site, markName))) return false;

  std::vector<std::string> entries;
  if (!ListFolder(plan.Work, entries)) {
    int error = errno;
    Fail(kPathFileAccessError, kSiteClose, "read", plan.Work, error);
    return false;
  }
  // The index page last: the pages it leads to are in place before it.
  std::stable_partition(entries.begin(), entries.end(), [](const std::string& name) { return name != "index.html"; });
  for (const std::string& name : entries) {
    if (name == markName) continue;
    std::string from = Join(plan.Work, name);
    std::string to = Join(site, name);
    struct stat info;
    if (Host().Lstat(from.c_str(), &info) != 0) continue;
    struct stat there;
    if (IsFolderEntry(info) && Host().Lstat(to.c_str(), &there) == 0) {
      // The previous folder goes aside into the work folder, removed with it.
      if (Host().Exchange(from.c_str(), to.c_str()) == 0) continue;
      if (!Renamed(to, Join(plan.Work, std::string(kInsideOld) + "." + name))) return false;
    }
    if (!Renamed(from, to)) return false;
  }
  // What the previous site had and this one has not.
  for (std::string name : previous) {
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name == markName || Listed(written, name)) continue;
    RemoveEntry(Join(site, name));
  }
  // The final mark is on the disk before it takes the mark's name: a power
  // cut never leaves a mark the next run cannot read.
  if (!SyncedFile(Join(plan.Work, markName))) return false;
  if (!Renamed(Join(plan.Work, markName), Join(site, markName))) return false;
  RemoveTree(plan.Work);
  SyncFolder(site);
  return true;
}

}  // namespace

std::string SiteMark(std::string_view preface, const std::vector<std::string>& names) {
  std::string text(preface);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kNamesLine;
  text += '\n';
  for (const std::string& name : names) {
    text += name;
    text += '\n';
  }
  return text;
}

bool PrepareSiteFolder(std::string_view given, std::string_view markName, SiteNameTest older, SitePlan& plan) {
  plan = SitePlan{};
  plan.Site = TrimmedHostPath(given);
  const std::string& site = plan.Site;
  std::string besideWork = Beside(site, kWorkPrefix);
  std::string besideOld = Beside(site, kOldPrefix);
  struct stat info;
  // A site renamed aside by a run stopped before the new one took its place
  // goes back first.
  if (Host().Lstat(site.c_str(), &info) != 0 && errno == ENOENT && Host().Lstat(besideOld.c_str(), &info) == 0 &&
      IsFolderEntry(info)) {
    Host().Rename(besideOld.c_str(), site.c_str());
  }
  bool exists = Host().Lstat(site.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) {
    int error = errno;
    Fail(InputOpenErrorCode(error, site), kSiteOpen, "open", site, error);
    return false;
  }
  if (exists) {
    if (!IsFolderEntry(info)) {
      Fail(kPathFileAccessError, kSiteOpen, "replace the web folder", site, ENOTDIR);
      return false;
    }
    struct stat mark;
    if (Host().Lstat(Join(site, markName).c_str(), &mark) == 0 && S_ISREG(mark.st_mode)) {
      plan.Previous = ReadMarkNames(site, markName);
    } else {
      // Only a folder an earlier run wrote, or an empty one, is written.
      std::vector<std::string> names;
      if (!ListFolder(site, names)) {
        int error = errno;
        Fail(InputOpenErrorCode(error, site), kSiteOpen, "read", site, error);
        return false;
      }
      names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return IsTemporaryName(name); }),
                  names.end());
      if (!names.empty()) {
        Fail(kPathFileAccessError, kSiteOpen, "replace the web folder", site, ENOTEMPTY);
        return false;
      }
    }
    // A mount point (or the root) never takes another folder's place.
    struct stat parent;
    if (site == "/" || (Host().Stat(FolderOfPath(site).c_str(), &parent) == 0 && parent.st_dev != info.st_dev)) {
      plan.Into = true;
    }
  }
  if (!ClearSiteLeftovers(besideWork, site, markName, older)) return false;
  if (!ClearSiteLeftovers(besideOld, site, markName, older)) return false;
  // What earlier runs kept aside goes back too where it now can; the rest stays.
  for (int number = 1; number < kMostKept; ++number) {
    std::string aside = Beside(site, std::string(kKeptPrefix) + std::to_string(number) + ".");
    struct stat kept;
    if (Host().Lstat(aside.c_str(), &kept) != 0) break;
    ClearSiteLeftovers(aside, site, markName, older, true);
  }
  if (exists) {
    if (!ClearSiteLeftovers(Join(site, kInsideWork), site, markName, older)) return false;
    if (!ClearSiteLeftovers(Join(site, kInsideOld), site, markName, older)) return false;
  }
  plan.Work = plan.Into ? Join(site, kInsideWork) : besideWork;
  if (Host().Mkdir(plan.Work.c_str(), 0755) != 0) {
    int error = errno;
    Fail(error == ENOENT ? kPathNotFound : OutputOpenErrorCode(error), kSiteOpen, "create", plan.Work, error);
    plan.Work.clear();
    return false;
  }
  return true;
}

bool CreateSiteSubfolder(const std::string& path) {
  if (Host().Mkdir(path.c_str(), 0755) == 0) return true;
  int error = errno;
  Fail(error == ENOENT ? kPathNotFound : OutputOpenErrorCode(error), kSiteOpen, "create", path, error);
  return false;
}

void SyncSiteFiles(const std::string& folder) {
  int fd = OpenHostFile(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    int error = errno;
    Fail(InputOpenErrorCode(error, folder), kSiteClose, "open", folder, error);
    return;
  }
  // One sync of the file system for all the pages instead of one per page.
  if (Host().Syncfs(fd) != 0) {
    int error = errno;
    Fail(WriteErrorCode(error), kSiteClose, "sync", folder, error);
  }
  Host().Close(fd);
}

bool PublishSiteFolder(SitePlan& plan, std::string_view markName, const std::vector<std::string>& written,
                       SiteNameTest older) {
  const std::string& site = plan.Site;
  SyncSiteFiles(plan.Work);
  if (Failed()) return false;
  struct stat info;
  if (!plan.Into && Host().Lstat(site.c_str(), &info) != 0) {
    if (!Renamed(plan.Work, site)) return false;
    plan.Work.clear();
    SyncFolder(FolderOfPath(site));
    return true;
  }
  if (!plan.Into) {
    // The operator's entries go with the new site: files as second names,
    // folders renamed just before the exchange.
    std::vector<std::string> names, linked, folders;
    ListFolder(site, names);
    bool into = false;
    for (const std::string& name : names) {
      if (OwnedName(plan.Previous, name, markName, older) || Listed(written, name)) continue;
      std::string from = Join(site, name);
      struct stat entry;
      if (Host().Lstat(from.c_str(), &entry) != 0) continue;
      if (IsFolderEntry(entry)) {
        folders.push_back(name);
      } else if (Host().Linkat(AT_FDCWD, from.c_str(), AT_FDCWD, Join(plan.Work, name).c_str(), 0) == 0) {
        linked.push_back(name);
      } else {
        into = true;
        break;
      }
    }
    size_t carried = 0;  // folders renamed into the work folder
    while (!into && carried < folders.size()) {
      if (Host().Rename(Join(site, folders[carried]).c_str(), Join(plan.Work, folders[carried]).c_str()) != 0) {
        into = true;
      } else {
        carried += 1;
      }
    }
    if (!into && Host().Exchange(plan.Work.c_str(), site.c_str()) == 0) {
      SyncFolder(FolderOfPath(site));
      // The previous site now lies at the work folder's name.
      ClearSiteLeftovers(plan.Work, site, markName, older);
      plan.Work.clear();
      return true;
    }
    // No exchange here: what was carried goes back, and the pages go in one by one.
    for (size_t i = 0; i < carried; ++i) {
      Host().Rename(Join(plan.Work, folders[i]).c_str(), Join(site, folders[i]).c_str());
    }
    for (const std::string& name : linked) Host().Unlink(Join(plan.Work, name).c_str());
  }
  if (!PublishInto(plan, markName, written, older)) return false;
  plan.Work.clear();
  return true;
}

void AbandonSiteFolder(SitePlan& plan, std::string_view markName, SiteNameTest older) {
  if (plan.Work.empty()) return;
  HostFailure* deferred = tDeferred;
  HostFailure ignored;
  // The clean-up after a failure reports nothing of its own.
  tDeferred = &ignored;
  ClearSiteLeftovers(plan.Work, plan.Site, markName, older);
  tDeferred = deferred;
  plan.Work.clear();
}
