/*
 * Identifies files by device and inode where they exist and by resolved path otherwise, so that
 * two spellings of one file compare equal. IdentifyHostPath asks the host about a single path;
 * IdentifyCached answers from a folder listing read once, and falls back to IdentifyHostPath for
 * links and for folders it could not list. SameFile and LiesWithin then compare the results
 * without touching the host. ReadHostFilePieces stands apart and shares no state with them.
 */
#include "platform/PathIdentity.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "platform/HostCalls.h"
#include "platform/HostFiles.h"

namespace {

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The path with every link resolved, or "" when some part of it is missing.
std::string RealPath(const std::string& hostPath) {
  char resolved[PATH_MAX];
  if (Host().Realpath(hostPath.empty() ? "." : hostPath.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// The resolved path of a file that may not exist: its folder resolved (as
// far up as folders exist), its own name kept.
std::string ResolvedByFolder(const std::string& hostPath) {
  // Works upwards until a folder resolves, then adds the missing names back on the way down. With
  // /a/link leading to /b and no folder "new" in it, /a/link/new/x fails, /a/link/new fails,
  // /a/link gives /b, and the result is /b/new/x.
  std::string whole = RealPath(hostPath);
  if (!whole.empty()) return whole;
  std::string folder = FolderOfPath(hostPath);
  std::string name = LastPartOfPath(hostPath);
  // Ends the recursion: a path that cannot be split further is returned as given.
  if (folder == hostPath || name.empty()) return hostPath;
  std::string resolvedFolder = RealPath(folder);
  if (resolvedFolder.empty()) resolvedFolder = ResolvedByFolder(folder);
  return Joined(resolvedFolder, name);
}

// Both numbers must match, because inode numbers repeat from one file system to another.
bool IsWanted(const std::vector<FileKey>& wanted, uint64_t device, uint64_t inode) {
  for (const FileKey& key : wanted) {
    if (key.Device == device && key.Inode == inode) return true;
  }
  return false;
}

// Any early return leaves Readable false, which sends every later path in this folder to
// IdentifyHostPath.
void ReadFolder(const std::string& folder, const std::vector<FileKey>& wanted, FolderEntries& entries) {
  struct stat info;
  const char* name = folder.empty() ? "." : folder.c_str();
  entries.Resolved = RealPath(folder);
  if (entries.Resolved.empty() || Host().Stat(name, &info) != 0) return;
  // A directory entry carries an inode but no device, so the folder's device stands for its
  // entries.
  entries.Device = static_cast<uint64_t>(info.st_dev);
  DIR* listing = Host().Opendir(name);
  if (listing == nullptr) return;
  entries.Readable = true;
  while (struct dirent* entry = Host().Readdir(listing)) {
    std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    // A link, or an entry whose kind the folder does not tell, is followed
    // when it is asked for.
    bool follow = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    uint64_t inode = static_cast<uint64_t>(entry->d_ino);
    if (follow) {
      // The listing's inode would be that of the link itself, not of its target, so 0 marks the
      // name for a lookup.
      entries.Inodes.emplace(entryName, 0);
    } else if (IsWanted(wanted, entries.Device, inode)) {
      entries.Inodes.emplace(entryName, inode);
    }
  }
  Host().Closedir(listing);
}

}  // namespace

bool SameFile(const PathIdentity& a, const PathIdentity& b) {
  // Without the Exists checks two missing files would match, both having device 0 and inode 0.
  if (a.Exists && b.Exists && a.Device == b.Device && a.Inode == b.Inode) return true;
  return !a.Resolved.empty() && a.Resolved == b.Resolved;
}

bool LiesWithin(const PathIdentity& inner, const PathIdentity& folder) {
  if (SameFile(inner, folder)) return true;
  const std::string& top = folder.Resolved;
  // The length check also keeps the index `top.size()` below inside the string.
  if (top.empty() || inner.Resolved.size() <= top.size()) return false;
  if (inner.Resolved.compare(0, top.size(), top) != 0) return false;
  // A common beginning is not enough: /a/bc starts with /a/b, but a 'c' follows instead of a
  // slash. The root already ends in its slash.
  return top == "/" || inner.Resolved[top.size()] == '/';
}

PathIdentity IdentifyHostPath(const std::string& hostPath) {
  PathIdentity identity;
  struct stat info;
  if (Host().Stat(hostPath.c_str(), &info) == 0) {
    identity.Exists = true;
    identity.Device = static_cast<uint64_t>(info.st_dev);
    identity.Inode = static_cast<uint64_t>(info.st_ino);
  }
  identity.Resolved = ResolvedByFolder(hostPath);
  return identity;
}

// `cache.Wanted` must be filled before the first call: a folder is filtered by it once, when read,
// and files added later are not found in folders already held.
PathIdentity IdentifyCached(IdentityCache& cache, const std::string& hostPath) {
  std::string folder = FolderOfPath(hostPath);
  std::string name = LastPartOfPath(hostPath);
  if (name.empty() || folder == hostPath) return IdentifyHostPath(hostPath);
  auto [at, added] = cache.Folders.try_emplace(folder);
  FolderEntries& entries = at->second;
  if (added) ReadFolder(folder, cache.Wanted, entries);
  if (!entries.Readable) return IdentifyHostPath(hostPath);
  PathIdentity identity;
  identity.Resolved = Joined(entries.Resolved, name);
  auto entry = entries.Inodes.find(name);
  // Exists stays false here even for a file that is there but not wanted; its path alone is
  // compared.
  if (entry == entries.Inodes.end()) return identity;
  if (entry->second == 0) return IdentifyHostPath(hostPath);
  identity.Exists = true;
  identity.Device = entries.Device;
  identity.Inode = entry->second;
  return identity;
}

// Each piece is a view into one buffer that is written over by the next read, so `use` must copy
// what it wants to keep. An empty file gives true without a call of `use`.
bool ReadHostFilePieces(const std::string& hostPath, size_t pieceSize,
                        const std::function<void(std::string_view piece)>& use) {
  // O_NONBLOCK keeps the open of a pipe from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. The kind is checked afterwards on the descriptor, so it is
  // that of the file actually opened.
  int fd = Host().Open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return false;
  struct stat info;
  if (Host().Fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Host().Close(fd);
    return false;
  }
  // At least one byte, since a read of 0 bytes returns 0 and would look like the end of the file.
  std::vector<char> buffer(pieceSize > 0 ? pieceSize : 1);
  size_t held = 0;
  for (;;) {
    ssize_t got = Host().Read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<size_t>(got);
    // Short reads are gathered until the piece is full: with a size of 4, reads of 3 and 1 bytes
    // make one piece. Only the last piece may be shorter.
    if (held == buffer.size()) {
      use(std::string_view(buffer.data(), held));
      held = 0;
    }
  }
  if (held > 0) use(std::string_view(buffer.data(), held));
  Host().Close(fd);
  return true;
}
