/*
 * Looks at a board's files from outside the program under test, and sets up or clears what a live
 * test needs around a run. Walk turns a folder tree into entries, the two snapshot functions sort
 * them by path, and TreeDifference depends on that order to compare a tree before and after a run.
 * Snapshots and removal go down through folder handles instead of full paths, so a tree deeper
 * than PATH_MAX can be handled. TreeDifference and VictimChange answer with text that is empty
 * when they find no change.
 */
#include "tests/live/LiveBoard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/TestSupport.h"
#include "tests/faults/FaultRun.h"

namespace {

// A 64-bit FNV-1a hash: the XOR comes before the multiplication, and overflow wraps. It reads from
// the handle's current position, so the caller passes a freshly opened one. An empty file gives
// the starting value.
uint64_t FingerprintOf(int handle) {
  uint64_t hash = 14695981039346656037ull;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = read(handle, buffer, sizeof buffer);
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
  }
  return hash;
}

void Walk(int folder, const std::string& prefix, const std::vector<std::string>& skip,
          std::vector<TreeEntry>& entries) {
  // closedir also closes the handle given to fdopendir, so the stream gets a copy and `folder`
  // stays open for the calls below and for the caller.
  int copy = dup(folder);
  if (copy < 0) return;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return;
  }
  // The copy shares its reading position with `folder`, which an earlier
  // walk may have left at the end.
  rewinddir(dir);
  // Names are gathered and the stream closed before going down, so each level holds one handle,
  // not two.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (std::find(skip.begin(), skip.end(), relative) != skip.end()) continue;
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TreeEntry entry;
    entry.Path = relative;
    entry.Mode = info.st_mode;
    // A folder's own size and time can change when a file is made and removed in it, so both are
    // recorded as 0 and such a passing file leaves no difference.
    entry.Size = S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
    entry.Modified = S_ISDIR(info.st_mode)
                         ? 0
                         : static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    entry.Device = info.st_dev;
    entry.Inode = info.st_ino;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
      if (length > 0) entry.LinkTarget.assign(target, static_cast<size_t>(length));
    } else if (S_ISREG(info.st_mode)) {
      int handle = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (handle >= 0) {
        entry.Content = FingerprintOf(handle);
        close(handle);
      }
    }
    entries.push_back(entry);
    if (S_ISDIR(info.st_mode)) {
      int below = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below >= 0) {
        Walk(below, relative, skip, entries);
        close(below);
      }
    }
  }
}

std::string Show(const TreeEntry& entry) {
  std::ostringstream text;
  text << entry.Path << " (mode " << std::oct << entry.Mode << std::dec << ", " << entry.Size << " bytes, time "
       << entry.Modified << ", inode " << entry.Inode;
  if (!entry.LinkTarget.empty()) text << ", link to " << entry.LinkTarget;
  text << ")";
  return text.str();
}

bool IsTemporaryName(const char* name) { return std::strncmp(name, ".dorik-", 7) == 0; }

}  // namespace

std::vector<TreeEntry> SnapshotTree(const std::string& folder, const std::vector<std::string>& skip) {
  std::vector<TreeEntry> entries;
  int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return entries;
  Walk(handle, "", skip, entries);
  close(handle);
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.Path < b.Path; });
  return entries;
}

std::vector<TreeEntry> SnapshotTreeAt(int folderHandle) {
  std::vector<TreeEntry> entries;
  Walk(folderHandle, "", {}, entries);
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.Path < b.Path; });
  return entries;
}

// Both lists must be sorted by path. They are merged, and the first difference ends the search:
// with A, C before and A, B, C after, the second step compares C with B and reports B as added.
std::string TreeDifference(const std::vector<TreeEntry>& before, const std::vector<TreeEntry>& after) {
  size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && before[i].Path < after[j].Path)) {
      return "removed: " + Show(before[i]);
    }
    if (i == before.size() || after[j].Path < before[i].Path) return "added: " + Show(after[j]);
    if (!(before[i] == after[j])) {
      std::string what = before[i].Content != after[j].Content ? " (its bytes changed)" : "";
      return "changed: " + Show(before[i]) + " became " + Show(after[j]) + what;
    }
    ++i;
    ++j;
  }
  return "";
}

// Finds the lock by the file's identity, as /proc/locks gives no path: device numbers in
// hexadecimal, then the inode in decimal. Device 0:47 with inode 5678 becomes "00:2f:5678".
// Returns 0 if the file cannot be examined or no holder is found.
pid_t FlockHolder(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2f:5678 0 EOF"; a waiter's line has "->".
    std::istringstream fields(line);
    std::string number, type, strength, access, pid, where;
    fields >> number >> type;
    if (type == "->") fields >> type;
    fields >> strength >> access >> pid >> where;
    if (type == "FLOCK" && where == device && line.find("->") == std::string::npos) {
      return static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    }
  }
  return 0;
}

std::vector<std::string> TemporaryFiles(const FaultBoard& board) {
  std::vector<std::string> folders = board.ListingFolders;
  folders.push_back(board.Folder);
  std::vector<std::string> found;
  for (const std::string& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      if (IsTemporaryName(entry->d_name)) found.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Finds the number only where no digit touches it. For 12 in "112 and 12", the match at 1 follows
// a digit and is passed over, and the one at 8 counts.
bool HoldsNumber(const std::string& text, long number) {
  const std::string digits = std::to_string(number);
  for (size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
    bool before = at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9';
    size_t end = at + digits.size();
    bool after = end < text.size() && text[end] >= '0' && text[end] <= '9';
    if (!before && !after) return true;
  }
  return false;
}

std::vector<std::string> ListPaths(const FaultBoard& board) {
  return {board.Folder + "/MAIN.TXT", board.Folder + "/AREA2.TXT", board.Folder + "/SUMMARY.TXT",
          board.Folder + "/ALLFILES.TXT"};
}

// The texts must agree in length and in each character, except that a digit may stand for another
// digit. "10:15" matches "10:47", but "9" does not match "10". `why` is set only on a mismatch.
bool SameListShape(const std::string& complete, const std::string& actual, std::string& why) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (complete.size() != actual.size()) {
    why = "length " + std::to_string(actual.size()) + " instead of " + std::to_string(complete.size());
    return false;
  }
  for (size_t i = 0; i < complete.size(); ++i) {
    if (complete[i] == actual[i] || (digit(complete[i]) && digit(actual[i]))) continue;
    // Digits that may differ are evened out first, so FirstDifference points at the mismatch that
    // counts.
    std::string masked = actual;
    for (size_t k = 0; k < masked.size(); ++k) {
      if (digit(complete[k]) && digit(masked[k])) masked[k] = complete[k];
    }
    why = FirstDifference(complete, masked);
    return false;
  }
  return true;
}

std::vector<std::string> ListingsSharingTheirBackup(const FaultBoard& board) {
  std::vector<std::string> shared;
  for (const FaultListing& listing : board.Listings) {
    struct stat file, backup;
    if (stat(listing.HostPath.c_str(), &file) != 0) continue;
    if (stat((listing.HostPath + ".BAK").c_str(), &backup) != 0) continue;
    // stat follows links, so a backup that is a symbolic link to its listing counts as shared,
    // just as a hard link does.
    if (file.st_dev == backup.st_dev && file.st_ino == backup.st_ino) shared.push_back(listing.DosPath);
  }
  return shared;
}

Victim PlantVictim(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  // Set after the write, which would renew the time, and read back below so that the record holds
  // what the file system kept.
  SetFileTime(path, 1000000000);
  Victim victim;
  victim.Path = path;
  victim.Bytes = bytes;
  victim.Time = GetFileTime(path);
  return victim;
}

std::string VictimChange(const Victim& victim) {
  struct stat info;
  // lstat sees a link itself, so a link put in the file's place is reported even if it leads to
  // the same bytes.
  if (lstat(victim.Path.c_str(), &info) != 0) return victim.Path + " is gone";
  if (!S_ISREG(info.st_mode)) return victim.Path + " is no longer a plain file";
  std::string bytes = ReadFile(victim.Path);
  if (bytes != victim.Bytes) return victim.Path + " changed: " + FirstDifference(victim.Bytes, bytes);
  if (GetFileTime(victim.Path) != victim.Time) {
    return victim.Path + " kept its bytes but its time changed from " + std::to_string(victim.Time) + " to " +
           std::to_string(GetFileTime(victim.Path));
  }
  return "";
}

void RemoveTreeAt(int parent, const std::string& name) {
  // A link is not followed: the open fails, and the calls at the end remove the link, not what it
  // leads to.
  int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    std::vector<std::pair<std::string, bool>> names;
    int copy = dup(folder);
    if (DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr) {
      // Names are gathered first so that no entry is removed while the folder is being read.
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name, entry->d_type == DT_DIR);
      }
      closedir(dir);
    }
    for (const auto& [entry, isFolder] : names) {
      if (isFolder) {
        RemoveTreeAt(folder, entry);
      } else {
        unlinkat(folder, entry.c_str(), 0);
      }
    }
    close(folder);
  }
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) unlinkat(parent, name.c_str(), 0);
}

void BoundRun(DorikLaunch& launch, uint64_t megabytes) {
  launch.FileSizeLimit = static_cast<rlim_t>(megabytes << 20);
  if (!kSanitizedProgram) {
    launch.AddressSpaceLimit = static_cast<rlim_t>(megabytes << 20);
    return;
  }
  // AddressSanitizer reserves far more address space than it uses, so a sanitized program is bound
  // by its resident memory instead. Options already set in the environment are kept in front of
  // the bound.
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given && *given ? std::string(given) + ":" : std::string();
  launch.Environment.push_back("ASAN_OPTIONS=" + options + "hard_rss_limit_mb=" + std::to_string(megabytes));
}
