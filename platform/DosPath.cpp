#include "platform/DosPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/Format.h"
#include "platform/HostCalls.h"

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

struct DriveMap {
  bool Loaded = false;
  std::string Folder[kDriveLetterCount];      // as configured, made absolute, no trailing "/"
  std::string RealFolder[kDriveLetterCount];  // with links resolved, to find the current directory
  bool Mapped[kDriveLetterCount] = {};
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

// The host current directory, asked once: the run never changes it.
std::string gCurrentDirectory;

const std::string& CurrentDirectory() {
  if (gCurrentDirectory.empty()) {
    char buffer[PATH_MAX];
    if (Host().Getcwd(buffer, sizeof buffer) == nullptr) {
      // Every DOS name is mapped from here: a run that cannot name its
      // folder stops before it maps one.
      int error = errno;
      FatalFileError(error == EIO ? kDeviceIoError : kPathNotFound, kSiteOpen, FailureContext{"open", "", ".", error});
    }
    gCurrentDirectory = buffer;
  }
  return gCurrentDirectory;
}

// Host folders are held without a trailing "/"; the host root is "".
std::string WithoutTrailingSlashes(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

void LoadDriveMap(const std::string* folders) {
  gCurrentDirectory.clear();
  std::string current = CurrentDirectory();
  for (int drive = 0; drive < kDriveLetterCount; ++drive) {
    std::string variable = "DORIK_DRIVE_";
    variable += static_cast<char>('A' + drive);
    const char* value = folders != nullptr ? folders[drive].c_str() : std::getenv(variable.c_str());
    gDrives.Mapped[drive] = value != nullptr && value[0] != '\0';
    gDrives.Folder[drive].clear();
    gDrives.RealFolder[drive].clear();
    if (!gDrives.Mapped[drive]) continue;
    std::string folder = value;
    if (folder[0] != '/') folder = current + "/" + folder;
    gDrives.Folder[drive] = WithoutTrailingSlashes(folder);
    char resolved[PATH_MAX];
    if (Host().Realpath(folder.c_str(), resolved) != nullptr) {
      gDrives.RealFolder[drive] = WithoutTrailingSlashes(resolved);
    } else {
      gDrives.RealFolder[drive] = gDrives.Folder[drive];
    }
  }
  gDrives.Loaded = true;
}

void EnsureDriveMap() {
  if (!gDrives.Loaded) LoadDriveMap(nullptr);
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

// The root of the current drive: the longest mapped folder that holds the
// current directory, or the current directory itself when none holds it, so
// that a name without a drive never leaves the board.
std::string CurrentDriveRoot() {
  EnsureDriveMap();
  std::string current = CurrentDirectory();
  std::string root;
  bool found = false;
  for (int drive = 0; drive < kDriveLetterCount; ++drive) {
    const std::string& realRoot = gDrives.RealFolder[drive];
    if (gDrives.Mapped[drive] && PathIsInside(current, realRoot) && (!found || realRoot.size() > root.size())) {
      root = realRoot;
      found = true;
    }
  }
  return found ? root : WithoutTrailingSlashes(current);
}

// A DOS name taken apart.
struct ParsedName {
  int Drive = -1;                        // 0-25, or -1 for none
  bool Rooted = false;                   // starts with a backslash
  std::vector<std::string> Components;   // as written, "." and ".." included
};

std::string_view WithoutTrailingBlanks(std::string_view name) {
  name = TrimTrailingBlanks(name);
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
  return Host().Lstat(path.c_str(), &info) == 0;
}

// The entries of one host folder, by their upper-cased names, kept so that
// the names of a big folder are read once and not for every lookup. A folder
// whose modification time, inode or device changed since it was read is read
// again; what the system itself creates or removes is noted as it happens.
//
// The names stand one after the other in one text, each ended by a byte 0;
// an open-addressing table of their offsets finds them by the hash of the
// upper-cased name. About twenty bytes an entry, so a folder of 100,000
// listings and their backups fits in a few megabytes.
struct FolderEntries {
  dev_t Device;
  ino_t Inode;
  struct timespec Modified;
  std::string Names;               // the names, each ended by a byte 0
  std::vector<uint32_t> Slots;     // offset + 1 into Names; 0 empty, kRemoved removed
  size_t Live = 0;                 // names in the table
  size_t Used = 0;                 // slots not empty (live or removed)
  bool HasVariants = false;        // two names differ only in case
  bool ChangedBySystem = false;    // the system changed the folder since it was last checked
  uint64_t Round = 0;              // the round of look-ups in which the folder was last checked
};

// Look-ups come in rounds (a directory step is one): within a round a
// folder is checked against the host once, and what the system itself
// changes in it is noted as it happens. Outside of rounds every look-up
// checks the folder.
bool gInRounds = false;
uint64_t gRound = 0;

constexpr uint32_t kRemoved = 0xFFFFFFFFu;
constexpr size_t kMaxCachedFolders = 256;
constexpr size_t kMaxCachedBytes = 8u << 20;  // names and slots of every folder kept

std::unordered_map<std::string, FolderEntries> gFolderCache;
size_t gCachedBytes = 0;

size_t CachedBytes(const FolderEntries& entries) {
  return entries.Names.capacity() + entries.Slots.capacity() * sizeof(uint32_t);
}

uint64_t UpperHash(std::string_view name) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the upper-cased letters
  for (char c : name) {
    hash ^= static_cast<unsigned char>(UpperLetter(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool SameUpper(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (UpperLetter(name[i]) != upper[i]) return false;
  }
  return true;
}

std::string_view NameAt(const FolderEntries& entries, uint32_t slot) {
  return std::string_view(entries.Names.c_str() + (slot - 1));
}

// The slot holding a name equal to `upper` when upper-cased, or else the
// slot where it would go: the first removed one on its way, or the empty one
// that ends it.
size_t FindSlot(const FolderEntries& entries, std::string_view upper) {
  size_t mask = entries.Slots.size() - 1;
  size_t at = static_cast<size_t>(UpperHash(upper)) & mask;
  size_t free = SIZE_MAX;
  for (;;) {
    uint32_t slot = entries.Slots[at];
    if (slot == 0) return free != SIZE_MAX ? free : at;
    if (slot == kRemoved) {
      if (free == SIZE_MAX) free = at;
    } else if (SameUpper(NameAt(entries, slot), upper)) {
      return at;
    }
    at = (at + 1) & mask;
  }
}

// A name with more than one dot matches no DOS name (the temporary files of
// rewrites are such names), so it is not kept.
bool Reachable(std::string_view name) {
  size_t dot = name.find('.');
  return dot == std::string_view::npos || name.find('.', dot + 1) == std::string_view::npos;
}

void InsertName(FolderEntries& entries, std::string_view name);

void Grow(FolderEntries& entries) {
  std::vector<uint32_t> old;
  old.swap(entries.Slots);
  std::string names;
  names.swap(entries.Names);
  entries.Slots.assign(old.empty() ? 16 : old.size() * 2, 0);
  entries.Live = entries.Used = 0;
  for (uint32_t slot : old) {
    if (slot != 0 && slot != kRemoved) InsertName(entries, std::string_view(names.c_str() + (slot - 1)));
  }
}

// Adds a name; of two names that differ only in case the smaller in byte
// order is kept, so the choice is the same on every run.
void InsertName(FolderEntries& entries, std::string_view name) {
  if (!Reachable(name)) return;
  if (entries.Slots.empty() || (entries.Used + 1) * 2 > entries.Slots.size()) Grow(entries);
  std::string upper = UpperName(name);
  size_t at = FindSlot(entries, upper);
  uint32_t slot = entries.Slots[at];
  if (slot != 0 && slot != kRemoved && NameAt(entries, slot) != name) entries.HasVariants = true;
  if (slot != 0 && slot != kRemoved && NameAt(entries, slot) <= name) return;
  uint32_t offset = static_cast<uint32_t>(entries.Names.size()) + 1;
  entries.Names.append(name);
  entries.Names.push_back('\0');
  if (slot == 0) ++entries.Used;
  if (slot == 0 || slot == kRemoved) ++entries.Live;
  entries.Slots[at] = offset;
}

void RemoveName(FolderEntries& entries, std::string_view name) {
  if (entries.Slots.empty()) return;
  size_t at = FindSlot(entries, UpperName(name));
  uint32_t slot = entries.Slots[at];
  if (slot == 0 || slot == kRemoved || NameAt(entries, slot) != name) return;
  entries.Slots[at] = kRemoved;
  --entries.Live;
}

// The smallest entry whose upper-cased name is `upper`, or nullptr.
const char* LookUpName(const FolderEntries& entries, std::string_view upper) {
  if (entries.Slots.empty()) return nullptr;
  uint32_t slot = entries.Slots[FindSlot(entries, upper)];
  return slot == 0 || slot == kRemoved ? nullptr : entries.Names.c_str() + (slot - 1);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void ForgetFolder(std::unordered_map<std::string, FolderEntries>::iterator cached) {
  gCachedBytes -= CachedBytes(cached->second);
  gFolderCache.erase(cached);
}

// The folder's entries, or nullptr when it cannot be read.
const FolderEntries* ReadFolderEntries(const std::string& folder) {
  if (gInRounds) {
    auto checked = gFolderCache.find(folder);
    if (checked != gFolderCache.end() && checked->second.Round == gRound) return &checked->second;
  }
  const char* path = folder.empty() ? "/" : folder.c_str();
  struct stat info;
  if (Host().Stat(path, &info) != 0) return nullptr;
  auto cached = gFolderCache.find(folder);
  if (cached != gFolderCache.end()) {
    FolderEntries& entries = cached->second;
    bool same = entries.Device == info.st_dev && entries.Inode == info.st_ino;
    // In a run, a change the system made itself (and noted) is taken as the
    // only change since the last check, without reading the folder again.
    if (same && (SameTime(entries.Modified, info.st_mtim) || (gInRounds && entries.ChangedBySystem))) {
      entries.Modified = info.st_mtim;
      entries.ChangedBySystem = false;
      entries.Round = gRound;
      return &entries;
    }
    ForgetFolder(cached);
  }
  DIR* listing = Host().Opendir(path);
  if (listing == nullptr) return nullptr;
  FolderEntries entries{info.st_dev, info.st_ino, info.st_mtim, {}, {}, 0, 0, false, false, gRound};
  while (struct dirent* entry = Host().Readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    InsertName(entries, name);
  }
  Host().Closedir(listing);
  if (gFolderCache.size() >= kMaxCachedFolders || gCachedBytes + CachedBytes(entries) > kMaxCachedBytes) {
    // Only the folders in use stay: the others are read again when needed.
    gFolderCache.clear();
    gCachedBytes = 0;
  }
  gCachedBytes += CachedBytes(entries);
  return &gFolderCache.emplace(folder, std::move(entries)).first->second;
}

// The host name of `component` inside `folder`. Sets `found` when an entry
// matched.
std::string MatchComponent(const std::string& folder, const std::string& component, bool& found) {
  found = true;
  // Where no two names of the folder differ only in case, the entry that
  // matches is the one the host would find first: no look-up is needed.
  const FolderEntries* known = ReadFolderEntries(folder);
  if (known != nullptr && !known->HasVariants) {
    std::string upper = UpperName(component);
    if (const char* whole = LookUpName(*known, upper)) return whole;
    std::string shortForm = ShortForm(component);
    if (shortForm != component) {
      if (const char* shortened = LookUpName(*known, UpperName(shortForm))) return shortened;
    }
    found = false;
    return upper;
  }
  std::string prefix = folder + "/";
  if (EntryExists(prefix + component)) return component;
  std::string upper = UpperName(component);
  if (upper != component && EntryExists(prefix + upper)) return upper;
  if (const FolderEntries* entries = ReadFolderEntries(folder)) {
    if (const char* whole = LookUpName(*entries, upper)) return whole;
    std::string shortForm = ShortForm(component);
    if (shortForm != component) {
      if (const char* shortened = LookUpName(*entries, UpperName(shortForm))) return shortened;
    }
  }
  found = false;
  return upper;
}

// The cached folder of `hostPath` after a change the system made in it, or
// nullptr when it is not cached (or no longer the same folder).
FolderEntries* FolderChangedBySystem(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return nullptr;
  std::string folder = hostPath.substr(0, slash);
  auto cached = gFolderCache.find(folder);
  if (cached == gFolderCache.end()) return nullptr;
  if (gInRounds) {
    cached->second.ChangedBySystem = true;
    return &cached->second;
  }
  struct stat info;
  if (Host().Stat(folder.empty() ? "/" : folder.c_str(), &info) != 0 || info.st_dev != cached->second.Device ||
      info.st_ino != cached->second.Inode) {
    ForgetFolder(cached);
    return nullptr;
  }
  cached->second.Modified = info.st_mtim;
  return &cached->second;
}

void UpdateName(FolderEntries& entries, const std::string& hostPath, bool exists) {
  std::string_view name = std::string_view(hostPath).substr(hostPath.rfind('/') + 1);
  size_t before = CachedBytes(entries);
  if (exists) {
    InsertName(entries, name);
  } else {
    RemoveName(entries, name);
  }
  gCachedBytes = gCachedBytes - before + CachedBytes(entries);
}

}  // namespace

void BeginLookupRound() {
  gInRounds = true;
  ++gRound;
}

void ForgetCurrentDirectory() {
  gInRounds = false;
  gCurrentDirectory.clear();
  gFolderCache.clear();
  gCachedBytes = 0;
}

void NoteFolderChanged(const std::string& hostPath) { FolderChangedBySystem(hostPath); }

void NoteHostEntryChanged(const std::string& hostPath) {
  FolderEntries* entries = FolderChangedBySystem(hostPath);
  if (entries != nullptr) UpdateName(*entries, hostPath, EntryExists(hostPath));
}

void NoteHostEntryCreated(const std::string& hostPath) {
  FolderEntries* entries = FolderChangedBySystem(hostPath);
  if (entries != nullptr) UpdateName(*entries, hostPath, true);
}

void NoteHostEntryRemoved(const std::string& hostPath) {
  FolderEntries* entries = FolderChangedBySystem(hostPath);
  if (entries == nullptr) return;
  UpdateName(*entries, hostPath, false);
  // Names of removed entries stay in the text until the folder is read again.
  if (entries->Names.size() > 4096 && entries->Live * 64 < entries->Names.size()) {
    std::string folder = hostPath.substr(0, hostPath.rfind('/'));
    ForgetFolder(gFolderCache.find(folder));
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

void ReloadDriveMap() { LoadDriveMap(nullptr); }

void UseDriveFolders(const std::string folders[kDriveLetterCount]) { LoadDriveMap(folders); }

bool PathClimbsAboveRoot(std::string_view name) {
  ParsedName parsed;
  if (ParseDosName(name, parsed) != 0) return false;
  // A relative name starts below the root by as many folders as the current
  // directory lies below it; the board's own tables are read from there.
  long depth = 0;
  if (!parsed.Rooted) {
    std::string root = CurrentDriveRoot();
    depth = static_cast<long>(PartsBelow(CurrentDirectory(), root).size());
  }
  for (const std::string& component : parsed.Components) {
    if (component == ".") continue;
    if (component == "..") {
      if (depth == 0) return true;
      --depth;
    } else {
      ++depth;
    }
  }
  return false;
}

bool HostPathIsOnBoard(const std::string& hostPath) {
  EnsureDriveMap();
  char resolved[PATH_MAX];
  std::string real = Host().Realpath(hostPath.c_str(), resolved) != nullptr ? std::string(resolved) : hostPath;
  if (PathIsInside(real, CurrentDirectory())) return true;
  for (int drive = 0; drive < kDriveLetterCount; ++drive) {
    if (gDrives.Mapped[drive] && PathIsInside(real, gDrives.RealFolder[drive])) return true;
  }
  return false;
}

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
    root = CurrentDriveRoot();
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
      exists = Host().Stat(folder.empty() ? "/" : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
