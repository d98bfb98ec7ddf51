#include "platform/DosPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/Errors.h"

// How DOS names map onto this host:
//
// - A drive letter names the host folder in DORIK_DRIVE_<letter>; a drive
//   without one names nothing ("Path not found").
// - "X:\..." starts at that folder. "X:NAME" starts at the host current
//   directory when it lies inside that drive's folder, else at the drive's
//   folder.
// - A name without a drive starting with a backslash starts at the folder of
//   the mapped drive that holds the host current directory, or at the host
//   root when no mapped drive holds it. Any other name starts at the host
//   current directory.
// - ".." never climbs above the folder that serves as the root (the drive's
//   folder, or the host root).
// - Components are matched case-insensitively (letters a-z) against the
//   entries that exist: the name as given first, then its upper-case form,
//   then a scan of the folder (the smallest matching entry in byte order wins,
//   so the choice is the same on every run). A component over eight
//   characters, or with an extension over three, is kept whole, as the host
//   allows such names; when no entry matches it whole, the entry that matches
//   its DOS-shortened form (eight and three characters) is taken, the form
//   DOS itself would have opened. A component that matches nothing takes its
//   name upper-cased.
// - The canonical DOS path counts "X:\" and the components from the root;
//   for a relative name only the name's own components count, as if the
//   current directory were the root of its drive.

namespace {

constexpr int kDriveCount = 26;

struct DriveMap {
  bool Loaded = false;
  std::string Folder[kDriveCount];      // as configured, made absolute, no trailing "/"
  std::string RealFolder[kDriveCount];  // with links resolved, to find the current directory
  bool Mapped[kDriveCount] = {};
};

DriveMap gDrives;

constexpr char kBadNameCharacters[] = "*?\"+,:;<=>[]|";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperLetter(c);
  return upper;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

// Host folders are held without a trailing "/"; the host root is "".
std::string WithoutTrailingSlashes(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

void LoadDriveMap() {
  std::string current = CurrentDirectory();
  for (int drive = 0; drive < kDriveCount; ++drive) {
    std::string variable = "DORIK_DRIVE_";
    variable += static_cast<char>('A' + drive);
    const char* value = std::getenv(variable.c_str());
    gDrives.Mapped[drive] = value != nullptr && value[0] != '\0';
    gDrives.Folder[drive].clear();
    gDrives.RealFolder[drive].clear();
    if (!gDrives.Mapped[drive]) continue;
    std::string folder = value;
    if (folder[0] != '/') folder = current + "/" + folder;
    gDrives.Folder[drive] = WithoutTrailingSlashes(folder);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) != nullptr) {
      gDrives.RealFolder[drive] = WithoutTrailingSlashes(resolved);
    } else {
      gDrives.RealFolder[drive] = gDrives.Folder[drive];
    }
  }
  gDrives.Loaded = true;
}

void EnsureDriveMap() {
  if (!gDrives.Loaded) LoadDriveMap();
}

// True when `path` is `folder` or lies inside it.
bool PathIsInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return true;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// Splits a host path below `root` into its parts.
std::vector<std::string> PartsBelow(const std::string& path, const std::string& root) {
  std::vector<std::string> parts;
  size_t at = root.size();
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.emplace_back(path, at, end - at);
    at = end;
  }
  return parts;
}

// A DOS name taken apart.
struct ParsedName {
  int Drive = -1;                        // 0-25, or -1 for none
  bool Rooted = false;                   // starts with a backslash
  std::vector<std::string> Components;   // as written, "." and ".." included
};

std::string_view WithoutTrailingBlanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// Applies the DOS name rules; 0 or the error code.
int ParseDosName(std::string_view name, ParsedName& parsed) {
  name = WithoutTrailingBlanks(name);
  if (name.empty()) return kBadFileNameOrNumber;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = UpperLetter(name[0]);
    if (letter < 'A' || letter > 'Z') return kBadFileName;
    parsed.Drive = letter - 'A';
    name.remove_prefix(2);
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || std::strchr(kBadNameCharacters, c) != nullptr) {
      return kBadFileName;
    }
  }
  parsed.Rooted = !name.empty() && IsSeparator(name[0]);
  size_t at = 0;
  while (at < name.size()) {
    size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end > at) {
      std::string component(name.substr(at, end - at));
      if (component != "." && component != "..") {
        size_t dots = 0;
        for (char c : component) dots += c == '.';
        if (dots > 1) return kBadFileName;
        // "NAME." names NAME, as on DOS.
        if (component.back() == '.') component.pop_back();
      }
      parsed.Components.push_back(std::move(component));
    }
    at = end + 1;
  }
  // The canonical path: "X:\" and the components, separated by backslashes.
  std::vector<size_t> lengths;
  for (const std::string& component : parsed.Components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!lengths.empty()) lengths.pop_back();
      continue;
    }
    lengths.push_back(component.size());
  }
  size_t canonical = 3;
  for (size_t i = 0; i < lengths.size(); ++i) canonical += lengths[i] + (i > 0 ? 1 : 0);
  if (canonical > static_cast<size_t>(kMaxCanonicalPath)) return kBadFileName;
  return 0;
}

// The DOS-shortened form of a component: eight characters of name, three of
// extension.
std::string ShortForm(const std::string& component) {
  size_t dot = component.find('.');
  std::string base = component.substr(0, dot);
  if (base.size() > 8) base.resize(8);
  if (dot == std::string::npos) return base;
  std::string extension = component.substr(dot + 1);
  if (extension.size() > 3) extension.resize(3);
  return base + "." + extension;
}

bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The entries of one host folder, by their upper-cased names, kept so that
// the names of a big folder are read once and not for every lookup. A folder
// whose modification time, inode or device changed since it was read is read
// again; the cache is dropped as a whole when it grows too big.
struct FolderEntries {
  dev_t Device;
  ino_t Inode;
  struct timespec Modified;
  std::unordered_map<std::string, std::string> ByUpperName;  // smallest entry in byte order
};

constexpr size_t kMaxCachedFolders = 256;
constexpr size_t kMaxCachedEntries = 200000;

std::unordered_map<std::string, FolderEntries> gFolderCache;
size_t gCachedEntries = 0;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder's entries, or nullptr when it cannot be read.
const FolderEntries* ReadFolderEntries(const std::string& folder) {
  const char* path = folder.empty() ? "/" : folder.c_str();
  struct stat info;
  if (stat(path, &info) != 0) return nullptr;
  auto cached = gFolderCache.find(folder);
  if (cached != gFolderCache.end()) {
    const FolderEntries& entries = cached->second;
    if (entries.Device == info.st_dev && entries.Inode == info.st_ino && SameTime(entries.Modified, info.st_mtim)) {
      return &entries;
    }
    gCachedEntries -= entries.ByUpperName.size();
    gFolderCache.erase(cached);
  }
  DIR* listing = opendir(path);
  if (listing == nullptr) return nullptr;
  FolderEntries entries{info.st_dev, info.st_ino, info.st_mtim, {}};
  while (struct dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string& best = entries.ByUpperName[UpperName(name)];
    if (best.empty() || name < best) best = name;
  }
  closedir(listing);
  if (gFolderCache.size() >= kMaxCachedFolders || gCachedEntries + entries.ByUpperName.size() > kMaxCachedEntries) {
    gFolderCache.clear();
    gCachedEntries = 0;
  }
  gCachedEntries += entries.ByUpperName.size();
  return &gFolderCache.emplace(folder, std::move(entries)).first->second;
}

// The host name of `component` inside `folder`. Sets `found` when an entry
// matched.
std::string MatchComponent(const std::string& folder, const std::string& component, bool& found) {
  found = true;
  std::string prefix = folder + "/";
  if (EntryExists(prefix + component)) return component;
  std::string upper = UpperName(component);
  if (upper != component && EntryExists(prefix + upper)) return upper;
  if (const FolderEntries* entries = ReadFolderEntries(folder)) {
    auto whole = entries->ByUpperName.find(upper);
    if (whole != entries->ByUpperName.end()) return whole->second;
    std::string shortForm = ShortForm(component);
    if (shortForm != component) {
      auto shortened = entries->ByUpperName.find(UpperName(shortForm));
      if (shortened != entries->ByUpperName.end()) return shortened->second;
    }
  }
  found = false;
  return upper;
}

}  // namespace

void NoteHostEntryChanged(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return;
  std::string folder = hostPath.substr(0, slash);
  auto cached = gFolderCache.find(folder);
  if (cached == gFolderCache.end()) return;
  FolderEntries& entries = cached->second;
  struct stat info;
  if (stat(folder.empty() ? "/" : folder.c_str(), &info) != 0 || info.st_dev != entries.Device ||
      info.st_ino != entries.Inode) {
    gCachedEntries -= entries.ByUpperName.size();
    gFolderCache.erase(cached);
    return;
  }
  entries.Modified = info.st_mtim;
  std::string name = hostPath.substr(slash + 1);
  std::string upper = UpperName(name);
  auto known = entries.ByUpperName.find(upper);
  if (EntryExists(hostPath)) {
    if (known == entries.ByUpperName.end()) {
      entries.ByUpperName.emplace(upper, name);
      ++gCachedEntries;
    } else if (name < known->second) {
      known->second = name;
    }
  } else if (known != entries.ByUpperName.end() && known->second == name) {
    entries.ByUpperName.erase(known);
    --gCachedEntries;
  }
}

int CheckDosName(std::string_view name) {
  ParsedName parsed;
  return ParseDosName(name, parsed);
}

bool DriveIsMapped(char drive) {
  EnsureDriveMap();
  char letter = UpperLetter(drive);
  if (letter < 'A' || letter > 'Z') return false;
  return gDrives.Mapped[letter - 'A'];
}

void ReloadDriveMap() { LoadDriveMap(); }

int MapDosPath(std::string_view name, std::string& hostPath) {
  ParsedName parsed;
  int code = ParseDosName(name, parsed);
  if (code != 0) return code;
  EnsureDriveMap();

  std::string root;                 // "" is the host root
  std::vector<std::string> parts;   // host parts below the root
  std::string current = CurrentDirectory();
  if (parsed.Drive >= 0) {
    if (!gDrives.Mapped[parsed.Drive]) return kPathNotFound;
    root = gDrives.Folder[parsed.Drive];
    const std::string& realRoot = gDrives.RealFolder[parsed.Drive];
    if (!parsed.Rooted && PathIsInside(current, realRoot)) {
      root = realRoot;
      parts = PartsBelow(current, realRoot);
    }
  } else {
    // The longest mapped folder that holds the current directory is its root.
    for (int drive = 0; drive < kDriveCount; ++drive) {
      const std::string& realRoot = gDrives.RealFolder[drive];
      if (gDrives.Mapped[drive] && PathIsInside(current, realRoot) && realRoot.size() > root.size()) {
        root = realRoot;
      }
    }
    if (!parsed.Rooted) parts = PartsBelow(current, root);
  }

  // Folders met so far exist on the host until one is missing; after that
  // nothing below it can exist, so no more lookups are made.
  bool exists = true;
  std::string folder = root;
  for (size_t i = 0; i < parts.size(); ++i) folder += "/" + parts[i];
  for (const std::string& component : parsed.Components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!parts.empty()) parts.pop_back();
      folder = root;
      for (size_t i = 0; i < parts.size(); ++i) folder += "/" + parts[i];
      struct stat info;
      exists = stat(folder.empty() ? "/" : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      continue;
    }
    std::string hostName;
    if (exists) {
      hostName = MatchComponent(folder, component, exists);
    } else {
      hostName = UpperName(component);
    }
    parts.push_back(hostName);
    folder += "/" + hostName;
  }
  hostPath = folder.empty() ? "/" : folder;
  return 0;
}
