#include "platform/Replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "platform/BackgroundFlush.h"
#include "platform/BackgroundWrite.h"
#include "platform/BoardLock.h"
#include "platform/DosPath.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/HostCalls.h"
#include "platform/HostFiles.h"
#include "platform/SignalCleanup.h"

namespace {

// Channels being written and commits waiting for their sync never need more.
constexpr int kMaxReplacements = kMaxPendingCommits + 64;
constexpr char kTempPrefix[] = ".dorik-";

// How long a target or backup that another process holds open is waited
// for before it is left as it is: tries, doubling the pause from 1 ms.
constexpr int kLeaseTries = 9;

struct Replacement {
  bool Used = false;
  int Fd = -1;              // the temporary file
  int TargetFd = -1;        // the target, open for reading, for its lease
  std::string Target;       // the file replaced (a link's final target)
  std::string Temp;
  std::string DosName;
  int Cleanup = -1;         // slot of SignalCleanup
  bool TargetExisted = false;
  struct stat TargetInfo = {};
  bool AttributesKept = true;  // the temporary file took the target's owner, mode and attributes
  bool Reused = false;      // the temporary file is a spare, written over: cut to length before its sync
  ReplacePlan Plan;
  int64_t Length = 0;       // the bytes of the new text
  bool Pending = false;     // a background commit waiting for its batch's sync
  int Ticket = -1;          // its flush, once handed to a flusher, until claimed
  bool Sent = false;        // its batch went to the flushers (Ticket is -1 when none was free)
  uint64_t Order = 0;       // background commits complete oldest first
};

struct LeftReplacement {
  std::string Label;
  LeftReason Reason;
};

Replacement gSlots[kMaxReplacements];
int gPending = 0;
int64_t gPendingBytes = 0;  // the new texts of the waiting commits
int gOpenCount = 0;         // the waiting commits of the batch still being written
int64_t gOpenBytes = 0;
uint64_t gOrder = 0;
uint64_t gTempSequence = 0;
std::set<std::string> gSyncFolders;      // folders that received a rename since their last sync
std::set<std::string> gCleanedFolders;   // folders whose stale temporary files are gone
std::deque<LeftReplacement> gLeft;

// Spare files: a previous backup that a commit replaced is not freed at
// once but becomes the file of a later rewrite's new text on the same file
// system, written over from its start and cut to length before its sync.
// This changes only when the old blocks are given back, never what a name
// holds: a spare lies at a temporary name of this run from the moment it
// lost the backup's name. A spare is written over only once the exchange
// that took the backup's name from it is on the disk (its folder synced
// since): until then a power cut may give the name back to it. The folders
// are synced once a batch of commits is made, which readies every spare of
// the batch at once.
struct Spare {
  std::string Path;
  dev_t Device = 0;
  int Cleanup = -1;
  off_t Size = 0;
  bool Ready = false;  // its folder was synced after it lost the backup's name
};
std::deque<Spare> gSpares;
off_t gSpareBytes = 0;
// As many as the two batches in flight make, holding about what they wrote.
// Small files are spares too: making a file afresh and freeing one costs
// more than taking one over, however small.
constexpr size_t kMaxSpares = 256;
constexpr off_t kMaxSpareBytes = 80 << 20;

// ---------------------------------------------------------------------------
// Leases: the host's word that no other process has a file open.

enum class Lease { Granted, Held, Unsupported };

// Takes a write lease on `fd`, waiting briefly while another process has
// the file open.
Lease TakeLease(int fd) {
  // The host tells a lease holder by SIGIO that someone waits to open the
  // file (ignored: the holder asks instead, OpenerWaits).
  static bool ignored = false;
  if (!ignored) IgnoreHarmlessSignals();
  ignored = true;
  for (int attempt = 0;; ++attempt) {
    if (Host().Fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return Lease::Granted;
    if (errno != EAGAIN && errno != EBUSY) return Lease::Unsupported;
    if (attempt + 1 == kLeaseTries) return Lease::Held;
    struct timespec pause = {0, (1L << attempt) * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// True when another process began to open the leased file: its open waits
// for the lease, and the host has asked for the lease back.
bool OpenerWaits(int fd) { return Host().Fcntl(fd, F_GETLEASE, 0) != F_WRLCK; }

// Interrupts wait while names are exchanged, so that a signal never finds
// the old text at the temporary name it removes.
class InterruptsWait {
 public:
  InterruptsWait() { HoldEndingSignals(previous_); }
  ~InterruptsWait() { ReleaseEndingSignals(previous_); }
  InterruptsWait(const InterruptsWait&) = delete;
  InterruptsWait& operator=(const InterruptsWait&) = delete;

 private:
  sigset_t previous_;
};

// ---------------------------------------------------------------------------
// The owner, mode, ACL and extended attributes of the target.

bool InGroup(gid_t group) {
  if (group == getegid()) return true;
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] == group) return true;
  }
  return false;
}

std::string UserName(uid_t user) {
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "user " + std::to_string(user);
}

std::string GroupName(gid_t group) {
  struct group entry, *found = nullptr;
  char buffer[1024];
  if (getgrgid_r(group, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_name;
  return "group " + std::to_string(group);
}

// The names of a file's extended attributes, each ending with a byte 0.
std::string AttributeNames(int fd) {
  std::string names;
  for (;;) {
    ssize_t size = Host().Flistxattr(fd, nullptr, 0);
    if (size <= 0) return "";
    names.resize(static_cast<size_t>(size));
    size = Host().Flistxattr(fd, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      return names;
    }
    if (errno != ERANGE) return "";
  }
}

bool ReadAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    ssize_t size = Host().Fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    size = Host().Fgetxattr(fd, name, value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Gives the temporary file `to` what `from` (the target, status `info`) has
// beyond its text; false when some of it could not be given.
bool KeepAttributes(int from, int to, const struct stat& info) {
  struct stat mine;
  if (Host().Fstat(to, &mine) != 0) return false;
  bool kept = true;
  // The owner first: changing it clears set-id bits, which the mode restores.
  if ((mine.st_uid != info.st_uid || mine.st_gid != info.st_gid) &&
      Host().Fchown(to, info.st_uid, info.st_gid) != 0) {
    kept = false;
  }
  // Extended attributes (an ACL among them) are the target's, no more.
  std::string theirs = from >= 0 ? AttributeNames(from) : "";
  std::string ours = AttributeNames(to);
  for (size_t at = 0; at < ours.size(); at = ours.find('\0', at) + 1) {
    const char* name = ours.c_str() + at;
    bool wanted = false;
    for (size_t other = 0; other < theirs.size() && !wanted; other = theirs.find('\0', other) + 1) {
      wanted = std::strcmp(name, theirs.c_str() + other) == 0;
    }
    if (!wanted && Host().Fremovexattr(to, name) != 0) kept = false;
  }
  std::string value, present;
  for (size_t at = 0; at < theirs.size(); at = theirs.find('\0', at) + 1) {
    const char* name = theirs.c_str() + at;
    if (!ReadAttribute(from, name, value)) {
      kept = false;
      continue;
    }
    if (Host().Fsetxattr(to, name, value.data(), value.size(), 0) != 0 &&
        !(ReadAttribute(to, name, present) && present == value)) {
      kept = false;
    }
  }
  // The mode last: with an ACL its group bits are the ACL's mask, as the target's are.
  if ((mine.st_mode & 07777) != (info.st_mode & 07777) || !theirs.empty() || mine.st_uid != info.st_uid) {
    if (Host().Fchmod(to, info.st_mode & 07777) != 0) kept = false;
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Temporary names.

bool IsTempName(std::string_view name) { return name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0; }

// The process that made a temporary file: the number right after the prefix.
long MakerOf(std::string_view name) {
  long pid = 0;
  for (size_t at = sizeof kTempPrefix - 1; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    if (pid > 100000000) return 0;
    pid = pid * 10 + (name[at] - '0');
  }
  return pid;
}

// True when the run that made a temporary file is gone: a run of a board
// that shares this folder may still be writing it.
bool MakerIsGone(std::string_view name) { return RunIsGone(MakerOf(name)); }

// Removes what killed runs left in `folder`, once per run.
void RemoveStaleTemporaries(const std::string& folder) {
  if (!gCleanedFolders.insert(folder).second) return;
  DIR* listing = Host().Opendir(folder.empty() ? "/" : folder.c_str());
  if (listing == nullptr) return;
  std::string prefix = (folder == "/" ? "" : folder) + "/";
  while (struct dirent* entry = Host().Readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!IsTempName(name) || !MakerIsGone(name)) continue;
    std::string path = prefix + std::string(name);
    struct stat info;
    if (Host().Lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      Host().Unlink(path.c_str());
      NoteFolderChanged(path);
    }
  }
  Host().Closedir(listing);
}

// A name of this run alone beside `target`.
std::string TempPathBeside(const std::string& target) {
  std::string folder = FolderOfPath(target);
  std::string last = LastPartOfPath(target);
  std::string name = kTempPrefix + std::to_string(getpid()) + "-" + std::to_string(++gTempSequence) + ".";
  if (name.size() + last.size() > 240) {
    // Too long for a host name: a digest of the name stands for it.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : last) hash = (hash ^ c) * 1099511628211ull;
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  } else {
    name += last;
  }
  return (folder == "/" ? "" : folder) + "/" + name;
}

// ---------------------------------------------------------------------------
// Errors and the end of a slot.

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int RenameErrorCode(int error) {
  switch (error) {
    case EROFS: return kPermissionDenied;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EIO: return kDeviceIoError;
    default: return kPathFileAccessError;
  }
}

int SyncErrorCode(int error) {
  // A file system that cannot sync has nothing to wait for.
  if (error == 0 || error == EINVAL || error == EROFS) return 0;
  return WriteErrorCode(error);
}

bool CannotExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

void CloseFds(Replacement& r) {
  // The writer is done with the new text before it is closed.
  if (r.Fd >= 0) SettleWrites(r.Fd);
  if (r.Fd >= 0) Host().Close(r.Fd);
  if (r.TargetFd >= 0) Host().Close(r.TargetFd);
  r.Fd = r.TargetFd = -1;
}

void FreeSlot(Replacement& r) {
  CloseFds(r);
  // The temporary name came and went: what is known of the folder stays current.
  if (!r.Target.empty()) NoteFolderChanged(r.Target);
  DisarmCleanupPath(r.Cleanup);
  r = Replacement();
}

void RemoveTemp(Replacement& r) {
  CloseFds(r);
  Host().Unlink(r.Temp.c_str());
}

[[noreturn]] void FailCommit(Replacement& r, int code, const char* operation, const std::string& path, int error,
                             int site = kSiteClose) {
  std::string dosName = r.DosName;
  std::string hostPath = path;
  RemoveTemp(r);
  FreeSlot(r);
  FatalFileError(code, site, FailureContext{operation, dosName, hostPath, error});
}

// Leaves the target as it is: the new text goes, the old text and the
// previous backup stay.
void Leave(Replacement& r, LeftReason reason) {
  gLeft.push_back(LeftReplacement{r.DosName, reason});
  RemoveTemp(r);
  FreeSlot(r);
}

// ---------------------------------------------------------------------------
// Backups watched for late writes, where the host grants no leases: a board
// write that opened the old file before the exchange may land in it
// afterwards. What it appended goes to the listing kLateCheckDelay commits
// later or at the end of the run; a backup that is not to be kept is
// removed then.

struct LateCheck {
  std::string Backup;
  std::string Target;
  FileIdentity Old;
  bool Remove = false;
};

std::deque<LateCheck> gLateChecks;
constexpr size_t kLateCheckDelay = 64;

// Writes to `out` the bytes of `in` from `offset` to its end. 0 or the
// host error number.
int CopyFromOffset(int in, off_t offset, int out) {
  static char* buffer = new char[256 * 1024];
  for (off_t at = offset;;) {
    ssize_t got = Host().Pread(in, buffer, 256 * 1024, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    size_t written = 0;
    int error = WriteAllBytes(out, buffer, static_cast<size_t>(got), written);
    if (error != 0) return error;
    at += got;
  }
}

// Appends to `target` what was appended to `from` beyond `offset` bytes.
// 0 or the host error number.
int CarryAppendedBytes(const std::string& from, off_t offset, const std::string& target) {
  int in = Host().Open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (in < 0) return errno;
  int out = Host().Open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
  int error = out < 0 ? errno : CopyFromOffset(in, offset, out);
  if (out >= 0) Host().Close(out);
  Host().Close(in);
  return error;
}

void RunLateCheck(const LateCheck& check) {
  struct stat now;
  if (Host().Lstat(check.Backup.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == check.Old.Device &&
      now.st_ino == check.Old.Inode && now.st_size > check.Old.Size) {
    int error = CarryAppendedBytes(check.Backup, check.Old.Size, check.Target);
    if (error != 0) {
      // The appended lines stay in the backup, which is kept for them.
      FatalFileError(WriteErrorCode(error), kSiteClose, FailureContext{"append to", "", check.Target, error});
    }
  }
  if (check.Remove) {
    Host().Unlink(check.Backup.c_str());
    NoteHostEntryRemoved(check.Backup);
  }
}

// Runs the late checks of `backup` now: it is about to be replaced.
void RunLateChecksOf(const std::string& backup) {
  for (auto check = gLateChecks.begin(); check != gLateChecks.end();) {
    if (check->Backup != backup) {
      ++check;
      continue;
    }
    LateCheck due = *check;
    check = gLateChecks.erase(check);
    RunLateCheck(due);
  }
}

// Runs the late checks but the newest `keep`.
void RunLateChecks(size_t keep) {
  while (gLateChecks.size() > keep) {
    LateCheck check = gLateChecks.front();
    gLateChecks.pop_front();
    RunLateCheck(check);
  }
}

// ---------------------------------------------------------------------------
// The backup.

// Copies the file open as `source` (from its start) to `backup` through a
// temporary file beside the backup, synced and renamed into place. 0 or the
// host error number.
int CopyToBackup(int source, const std::string& backup) {
  struct stat info;
  if (Host().Fstat(source, &info) != 0) return errno;
  std::string temp = TempPathBeside(backup);
  int cleanup = ArmCleanupPath(temp);
  int out = OpenHostFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  int error = out < 0 ? errno : CopyFromOffset(source, 0, out);
  if (error == 0) {
    KeepAttributes(source, out, info);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = info.st_mtim;
    Host().Futimens(out, times);
    int syncError = FlushNow(out);
    if (SyncErrorCode(syncError) != 0) error = syncError;
  }
  if (out >= 0 && Host().Close(out) != 0 && error == 0 && errno == EIO) error = EIO;
  if (error == 0 && Host().Rename(temp.c_str(), backup.c_str()) != 0) error = errno;
  if (error != 0 && out >= 0) Host().Unlink(temp.c_str());
  DisarmCleanupPath(cleanup);
  if (error == 0) gSyncFolders.insert(FolderOfPath(backup));
  return error;
}

// Makes the renames in `folder` durable now, when it received any since
// its last sync; the spares in it are ready then.
void SyncFolderNow(const std::string& folder) {
  if (gSyncFolders.erase(folder) != 0) {
    int fd = OpenHostFile(folder, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      Host().Fsync(fd);
      Host().Close(fd);
    }
  }
  for (Spare& spare : gSpares) {
    if (!spare.Ready && FolderOfPath(spare.Path) == folder) spare.Ready = true;
  }
}

// Readies every spare: the folders that hold spares not yet ready are
// synced, each once.
void ReadySpares() {
  for (const Spare& spare : gSpares) {
    if (!spare.Ready) SyncFolderNow(FolderOfPath(spare.Path));
  }
}

// The file at the temporary name of `r` (open as `fd`) goes, or waits for a
// later rewrite as a spare.
void KeepAsSpare(Replacement& r, int fd) {
  struct stat info;
  if (gSpares.size() < kMaxSpares && Host().Fstat(fd, &info) == 0 && gSpareBytes + info.st_size <= kMaxSpareBytes) {
    // The slot's clean-up of the temporary name becomes the spare's.
    gSpares.push_back(Spare{r.Temp, info.st_dev, r.Cleanup, info.st_size, false});
    gSpareBytes += info.st_size;
    r.Cleanup = -1;
    return;
  }
  Host().Unlink(r.Temp.c_str());
}

// How far a spare of `size` bytes is from a new text of about `wanted`:
// one that is too short must grow (new blocks), one too long is cut (its
// blocks beyond the text given back), one of the size is written over in
// place.
off_t SpareMisfit(off_t size, off_t wanted) { return size >= wanted ? size - wanted : 4 * (wanted - size); }

// Takes a spare on the file system `device` to the name `temp`, the one
// that fits a new text of about `wanted` bytes best; returns it open for
// writing, or -1 when there is none to take. A spare that is anything but
// a plain file with one name that no other process has open is removed
// instead.
int TakeSpare(dev_t device, const std::string& temp, off_t wanted) {
  // A ready one first; only where there is none is a folder synced for it.
  auto chosen = gSpares.end();
  for (auto spare = gSpares.begin(); spare != gSpares.end(); ++spare) {
    if (spare->Device != device) continue;
    bool better = chosen == gSpares.end() || (spare->Ready && !chosen->Ready) ||
                  (spare->Ready == chosen->Ready && SpareMisfit(spare->Size, wanted) < SpareMisfit(chosen->Size, wanted));
    if (better) chosen = spare;
  }
  if (chosen == gSpares.end()) return -1;
  Spare taken = *chosen;
  gSpares.erase(chosen);
  gSpareBytes -= taken.Size;
  // The exchange that gave the backup's name to the old file must be on
  // the disk before the file that had the name is written over: until then
  // a power cut may give the name back to it.
  if (!taken.Ready) SyncFolderNow(FolderOfPath(taken.Path));
  int fd = -1;
  if (Host().Rename(taken.Path.c_str(), temp.c_str()) == 0) {
    fd = Host().Open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat info;
    bool alone = fd >= 0 && Host().Fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (alone && Host().Fcntl(fd, F_SETLEASE, F_WRLCK) != 0) alone = errno != EAGAIN && errno != EBUSY;
    if (alone) Host().Fcntl(fd, F_SETLEASE, F_UNLCK);
    if (!alone) {
      if (fd >= 0) Host().Close(fd);
      Host().Unlink(temp.c_str());
      fd = -1;
    }
  } else {
    Host().Unlink(taken.Path.c_str());
  }
  NoteFolderChanged(taken.Path);
  DisarmCleanupPath(taken.Cleanup);
  return fd;
}

// Removes every spare (the end of the run).
void RemoveSpares() {
  for (const Spare& spare : gSpares) {
    Host().Unlink(spare.Path.c_str());
    NoteFolderChanged(spare.Path);
    DisarmCleanupPath(spare.Cleanup);
  }
  gSpares.clear();
  gSpareBytes = 0;
}

// The previous backup, about to give its name to the old file.
struct PreviousBackup {
  int Fd = -1;             // open for its lease; -1 when there is none to lease
  bool Exchanged = false;  // the old file took its name by an exchange: it lies at the temporary name
  Lease Held = Lease::Unsupported;
};

// Opens the previous backup of `r` and takes its lease: a backup that
// another process holds open is never replaced. A link or anything but a
// plain file with one name is replaced by a rename, never opened.
PreviousBackup ClaimBackup(const Replacement& r) {
  PreviousBackup previous;
  if (r.Plan.Backup.empty()) return previous;
  RunLateChecksOf(r.Plan.Backup);
  int fd = Host().Open(r.Plan.Backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return previous;
  struct stat info;
  if (Host().Fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    Host().Close(fd);
    return previous;
  }
  previous.Fd = fd;
  previous.Held = TakeLease(fd);
  return previous;
}

// Gives the old file, now at the temporary name, the backup's name. 0 or
// the host error number.
int KeepOldAsBackup(Replacement& r, PreviousBackup& previous) {
  const ReplacePlan& plan = r.Plan;
  if (previous.Fd >= 0) {
    // The previous backup lands at the temporary name, whence it goes (and
    // whence an undo brings it back, kept or not).
    if (Host().Exchange(r.Temp.c_str(), plan.Backup.c_str()) == 0) {
      previous.Exchanged = true;
      return 0;
    }
    if (!CannotExchange(errno) && errno != EXDEV) return errno;
  }
  // A rename replaces a backup that is a link, never its target.
  if (Host().Rename(r.Temp.c_str(), plan.Backup.c_str()) == 0) return 0;
  int error = errno;
  if (error != EXDEV) return error;
  // The listing is a link into another file system: the backup is a copy.
  error = plan.KeepBackup ? CopyToBackup(r.TargetFd, plan.Backup) : 0;
  if (error == 0) Host().Unlink(r.Temp.c_str());
  return error;
}

// Takes back KeepOldAsBackup: the old file is at the temporary name again.
void UndoKeepOldAsBackup(Replacement& r, const PreviousBackup& previous) {
  if (previous.Exchanged) {
    Host().Exchange(r.Temp.c_str(), r.Plan.Backup.c_str());
  } else {
    Host().Rename(r.Plan.Backup.c_str(), r.Temp.c_str());
  }
}

// What is left to do once the old file has the backup's name.
void SettleBackup(Replacement& r, const PreviousBackup& previous, bool watch) {
  const ReplacePlan& plan = r.Plan;
  // The previous backup, at the temporary name now, goes or waits as a spare.
  if (previous.Exchanged) KeepAsSpare(r, previous.Fd);
  if (previous.Fd >= 0) Host().Close(previous.Fd);
  NoteHostEntryCreated(plan.Backup);
  gSyncFolders.insert(FolderOfPath(plan.Backup));
  if (watch || !plan.KeepBackup) {
    gLateChecks.push_back(LateCheck{plan.Backup, r.Target, plan.Expected, !plan.KeepBackup});
    if (!watch) RunLateChecksOf(plan.Backup);
  }
}

// ---------------------------------------------------------------------------
// The commits.

// True when the old file, now at the temporary name, is still the file that
// was read: the exchange took the right file, and (where no lease kept
// writers out) nothing slipped in before it.
bool OldFileIsTheOneRead(const Replacement& r, Lease lease) {
  struct stat old;
  if (Host().Lstat(r.Temp.c_str(), &old) != 0) return false;
  const FileIdentity& read = r.Plan.Expected;
  // The exchange itself changed the old file's time of last change.
  bool same = old.st_dev == read.Device && old.st_ino == read.Inode;
  if (lease == Lease::Granted) return same;
  return same && old.st_size == read.Size && SameTime(old.st_mtim, read.Modified);
}

// Puts back the old text after an exchange that must not stand, with
// whatever a board write put into the new text meanwhile.
void UndoExchange(Replacement& r) {
  if (Host().Exchange(r.Temp.c_str(), r.Target.c_str()) != 0) return;
  // The old text is back in place: whoever waits to open it may.
  if (r.TargetFd >= 0) Host().Fcntl(r.TargetFd, F_SETLEASE, F_UNLCK);
  struct stat mine;
  if (Host().Lstat(r.Temp.c_str(), &mine) == 0 && S_ISREG(mine.st_mode) && mine.st_size > r.Length) {
    int error = CarryAppendedBytes(r.Temp, static_cast<off_t>(r.Length), r.Target);
    if (error != 0) {
      // The lines stay in the new text, which is put back in the old one's place.
      Host().Exchange(r.Temp.c_str(), r.Target.c_str());
      FailCommit(r, WriteErrorCode(error), "append to", r.Target, error);
    }
  }
}

// Where names cannot be exchanged: the backup is a copy, then the new text
// is renamed over the target once it is checked.
void CommitByCopy(Replacement& r) {
  const ReplacePlan& plan = r.Plan;
  if (!plan.Backup.empty() && plan.KeepBackup) {
    int error = CopyToBackup(r.TargetFd, plan.Backup);
    if (error != 0) FailCommit(r, WriteErrorCode(error), "back up", plan.Backup, error);
    NoteHostEntryChanged(plan.Backup);
  }
  struct stat now;
  if (Host().Stat(r.Target.c_str(), &now) != 0 || !SameIdentity(plan.Expected, now)) return Leave(r, LeftReason::Changed);
  if (Host().Rename(r.Temp.c_str(), r.Target.c_str()) != 0) {
    FailCommit(r, RenameErrorCode(errno), "replace", r.Target, errno);
  }
  if (!plan.Backup.empty() && !plan.KeepBackup) {
    struct stat info;
    if (Host().Lstat(plan.Backup.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) Host().Unlink(plan.Backup.c_str());
    NoteHostEntryChanged(plan.Backup);
  }
  gSyncFolders.insert(FolderOfPath(r.Target));
  FreeSlot(r);
}

// Old files at least this large are freed by a flusher.
constexpr off_t kFreeOffThePath = 1 << 20;

// A file that every run makes again, or one that did not exist: it takes the
// target's name whole. The rename over the old file (not an exchange) has
// the host write out the new text before the old one goes, which keeps a
// list whole across a power cut though it is not synced.
void CommitWhole(Replacement& r) {
  // A large old file (the master list) is held open through the rename and
  // closed by a flusher, which gives its blocks back there instead of in
  // the rename.
  int old = r.TargetExisted && r.TargetInfo.st_size >= kFreeOffThePath ?
      Host().Open(r.Target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0) : -1;
  if (Host().Rename(r.Temp.c_str(), r.Target.c_str()) != 0) {
    int error = errno;
    if (old >= 0) Host().Close(old);
    FailCommit(r, RenameErrorCode(error), "replace", r.Target, error);
  }
  if (old >= 0) CloseLater(old);
  NoteHostEntryCreated(r.Target);
  gSyncFolders.insert(FolderOfPath(r.Target));
  FreeSlot(r);
}

// Puts a replacement whose new text is on the disk in place: the policy of
// Replace.h, step by step.
void Commit(Replacement& r) {
  if (r.Fd >= 0) SettleWrites(r.Fd);
  int fd = r.Fd;
  r.Fd = -1;
  if (Host().Close(fd) != 0 && errno == EIO) FailCommit(r, kDeviceIoError, "write", r.Target, EIO);
  // A listing that was read and is gone now is the board's to make again.
  if (!r.TargetExisted && r.Plan.Expected.Known) return Leave(r, LeftReason::Changed);
  if (!r.TargetExisted || !r.Plan.Expected.Known) return CommitWhole(r);
  if (!r.AttributesKept) return Leave(r, LeftReason::Attributes);
  InterruptsWait interrupts;

  // Nobody else has the listing open, and it is still the file that was read.
  Lease lease = TakeLease(r.TargetFd);
  if (lease == Lease::Held) return Leave(r, LeftReason::HeldOpen);
  // (The exchange below checks that the name still holds this file.)
  struct stat now;
  int looked = r.TargetFd >= 0 ? Host().Fstat(r.TargetFd, &now) : Host().Stat(r.Target.c_str(), &now);
  if (looked != 0 || now.st_nlink == 0 || !SameIdentity(r.Plan.Expected, now)) return Leave(r, LeftReason::Changed);
  // Nobody has the previous backup open either.
  PreviousBackup previous = ClaimBackup(r);
  if (previous.Held == Lease::Held) {
    Host().Close(previous.Fd);
    return Leave(r, LeftReason::BackupHeldOpen);
  }

  // The new text takes the listing's name, the old file the temporary one.
  if (Host().Exchange(r.Temp.c_str(), r.Target.c_str()) != 0) {
    int error = errno;
    if (previous.Fd >= 0) Host().Close(previous.Fd);
    if (error == ENOENT) return Leave(r, LeftReason::Changed);
    if (CannotExchange(error)) return CommitByCopy(r);
    FailCommit(r, RenameErrorCode(error), "replace", r.Target, error);
  }
  gSyncFolders.insert(FolderOfPath(r.Target));
  if (!OldFileIsTheOneRead(r, lease)) {
    if (previous.Fd >= 0) Host().Close(previous.Fd);
    UndoExchange(r);
    return Leave(r, LeftReason::Changed);
  }

  // The old file takes the backup's name; the previous backup goes.
  if (r.Plan.Backup.empty()) {
    Host().Unlink(r.Temp.c_str());
    return FreeSlot(r);
  }
  int error = KeepOldAsBackup(r, previous);
  if (error != 0) {
    if (previous.Fd >= 0) Host().Close(previous.Fd);
    UndoExchange(r);
    FailCommit(r, RenameErrorCode(error), "back up", r.Plan.Backup, error);
  }

  // Whoever began to open the listing or the backup meanwhile finds them as
  // they were.
  bool opened = (lease == Lease::Granted && OpenerWaits(r.TargetFd)) ||
                (previous.Held == Lease::Granted && OpenerWaits(previous.Fd));
  if (opened) {
    UndoKeepOldAsBackup(r, previous);
    if (previous.Fd >= 0) Host().Close(previous.Fd);
    UndoExchange(r);
    return Leave(r, LeftReason::HeldOpen);
  }
  SettleBackup(r, previous, lease != Lease::Granted);
  FreeSlot(r);
}

// The most bytes of new text that wait for their commits at once.
constexpr int64_t kPendingBytes = 64 << 20;

// How many background commits may wait at once, in two batches (asked as
// each batch starts): each holds two open files, and they leave at least
// half of what the host lets the process open to the rest of the run.
int gBatchSize = 1;

int PendingCommitsAllowed() {
  struct rlimit limit;
  rlim_t files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 256;
  rlim_t share = files > 64 ? (files - 64) / 4 : 1;
  if (share >= static_cast<rlim_t>(kMaxPendingCommits)) return kMaxPendingCommits;
  return share > 0 ? static_cast<int>(share) : 1;
}

// Takes a waiting commit out of the counts of its batch.
void ForgetPending(Replacement& r) {
  if (!r.Sent) {
    --gOpenCount;
    gOpenBytes -= r.Length;
  }
  r.Pending = false;
  r.Sent = false;
  --gPending;
  gPendingBytes -= r.Length;
}

// True while the run abandons its replacements (the fatal report is out).
bool gAbandoning = false;

// A new text that its writer could not write whole ends the run where the
// write failed, as a write made by the run's thread would: the texts written
// before it still take their names (the fatal report's clean-up commits
// them), those written after it are left as they were. Returns only while
// the run is abandoned already: the text is then left as well.
void FailWrittenText(Replacement& r, const FailedWrite& failed) {
  for (Replacement& later : gSlots) {
    if (later.Used && later.Pending && later.Order > r.Order) {
      ForgetPending(later);
      RemoveTemp(later);
      FreeSlot(later);
    }
  }
  if (r.Ticket >= 0) ClaimFlush(r.Ticket);
  r.Ticket = -1;
  if (r.Pending) ForgetPending(r);
  if (gAbandoning) {
    RemoveTemp(r);
    FreeSlot(r);
    return;
  }
  FailCommit(r, WriteErrorCode(failed.Error), "write", r.Target, failed.Error, failed.Site);
}

// Cuts a reused file to the new text's length, then syncs it, here; 0 or
// the host error number.
int SyncHere(Replacement& r) {
  int error = r.Reused && Host().Ftruncate(r.Fd, static_cast<off_t>(r.Length)) != 0 ? errno : 0;
  return error == 0 ? FlushNow(r.Fd) : error;
}

// Commits a waiting commit once its new text is on the disk: by the flush
// a flusher made, or by a sync made here.
void CompletePending(Replacement& r) {
  if (FailedWrite failed = SettleWrites(r.Fd); failed.Error != 0) return FailWrittenText(r, failed);
  int error = r.Ticket >= 0 ? ClaimFlush(r.Ticket) : SyncHere(r);
  r.Ticket = -1;
  ForgetPending(r);
  int code = SyncErrorCode(error);
  if (code != 0) FailCommit(r, code, "write", r.Target, error);
  Commit(r);
}

// The waiting commits, oldest first; with `sent`, only those whose batch
// went to the flushers.
std::vector<Replacement*> PendingInOrder(bool sent) {
  std::vector<Replacement*> batch;
  for (Replacement& r : gSlots) {
    if (r.Used && r.Pending && (r.Sent || !sent)) batch.push_back(&r);
  }
  std::sort(batch.begin(), batch.end(), [](const Replacement* a, const Replacement* b) { return a->Order < b->Order; });
  return batch;
}

// Commits the batch that went to the flushers, oldest first: each takes
// its name once its own sync is done. The folders of the old backups it
// freed are synced then, so their files are ready to be written over.
void CompleteSentBatch() {
  for (Replacement* r : PendingInOrder(true)) CompletePending(*r);
  ReadySpares();
}

// Batches go two at a time: one is being written while the flushers sync
// the one before it. When the batch being written is complete, the one
// before (by then mostly on the disk) takes its names, and this one goes
// to the flushers.
void SendOpenBatch() {
  CompleteSentBatch();
  for (Replacement* r : PendingInOrder(false)) {
    // Its writes are made (long since, mostly) before it is cut and synced.
    if (FailedWrite failed = SettleWrites(r->Fd); failed.Error != 0) {
      FailWrittenText(*r, failed);
      break;  // (it and the later ones are gone)
    }
    r->Ticket = StartFlush(r->Fd, r->Reused ? r->Length : -1);
    r->Sent = true;
  }
  gOpenCount = 0;
  gOpenBytes = 0;
}

// Commits every waiting commit: the sent batch, then the one being written.
void CompleteAllPending() {
  SendOpenBatch();
  CompleteSentBatch();
}

}  // namespace

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.Known = true;
  identity.Device = info.st_dev;
  identity.Inode = info.st_ino;
  identity.Size = info.st_size;
  identity.Modified = info.st_mtim;
  identity.Changed = info.st_ctim;
  return identity;
}

bool SameIdentity(const FileIdentity& identity, const struct stat& info) {
  return identity.Known && identity.Device == info.st_dev && identity.Inode == info.st_ino &&
         identity.Size == info.st_size && SameTime(identity.Modified, info.st_mtim) &&
         SameTime(identity.Changed, info.st_ctim);
}


std::string ListingMayBeReplaced(const struct stat& info) {
  uid_t user = geteuid();
  if (info.st_nlink > 1) {
    return "it has " + std::to_string(info.st_nlink) + " names, and a new file would take only one of them";
  }
  if (user == 0) return "";
  if (info.st_uid != user) {
    return "it is owned by " + UserName(info.st_uid) + ", and a run by " + UserName(user) +
           " cannot give a new file to its owner (run DORIK as " + UserName(info.st_uid) + ")";
  }
  if (!InGroup(info.st_gid)) {
    return "its group is " + GroupName(info.st_gid) + ", and " + UserName(user) +
           " cannot give a new file to that group";
  }
  return "";
}

int BeginReplacement(const std::string& target, const std::string& hostPath, std::string_view dosName,
                     const struct stat* known, const ReplacePlan& plan, int& fd) {
  FailureContext context{"create", dosName, hostPath, 0};
  struct stat info = {};
  bool existed = known != nullptr;
  if (existed) info = *known;
  if (existed && S_ISDIR(info.st_mode)) {
    context.HostError = EISDIR;
    FatalFileError(kPathFileAccessError, kSiteOpen, context);
  }
  if (existed && Host().Faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    context.HostError = errno;
    // Gone since it was looked at: the commit finds it changed. A file that
    // could not be emptied in place is not replaced either.
    if (errno == ENOENT && plan.Expected.Known) {
      existed = false;
    } else {
      FatalFileError(errno == EROFS ? kPermissionDenied : kPathFileAccessError, kSiteOpen, context);
    }
  }
  if (!existed && !plan.Expected.Known && !FolderOfPathExists(target)) {
    context.HostError = ENOENT;
    FatalFileError(kPathNotFound, kSiteOpen, context);
  }
  int slot = 0;
  while (slot < kMaxReplacements && gSlots[slot].Used) ++slot;
  if (slot == kMaxReplacements) FatalFileError(kTooManyFiles, kSiteOpen, context);
  RemoveStaleTemporaries(FolderOfPath(target));
  Replacement& r = gSlots[slot];
  r.Temp = TempPathBeside(target);
  // Armed before the file exists, so that no moment is left in which an
  // interrupt would leave it behind.
  r.Cleanup = ArmCleanupPath(r.Temp);
  fd = existed && plan.Durable && plan.Expected.Known ? TakeSpare(info.st_dev, r.Temp, info.st_size) : -1;
  r.Reused = fd >= 0;
  if (fd < 0) fd = OpenHostFile(r.Temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) {
    int error = errno;
    DisarmCleanupPath(r.Cleanup);
    r = Replacement();
    context.HostError = error;
    FatalFileError(OutputOpenErrorCode(error), kSiteOpen, context);
  }
  // A new name in the folder: what is known of the folder stays current.
  NoteFolderChanged(r.Temp);
  r.Used = true;
  r.Fd = fd;
  r.Target = target;
  r.DosName = std::string(dosName);
  r.TargetExisted = existed;
  r.Plan = plan;
  if (existed) {
    r.TargetInfo = info;
    // The target stays open for its lease at the commit.
    r.TargetFd = Host().Open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    r.AttributesKept = KeepAttributes(r.TargetFd, fd, info);
    if (!plan.Expected.Known && r.TargetFd >= 0) {
      Host().Close(r.TargetFd);
      r.TargetFd = -1;
    }
  }
  return slot;
}

void CommitReplacement(int slot, int64_t length, bool background) {
  RunLateChecks(kLateCheckDelay);
  Replacement& r = gSlots[slot];
  r.Length = length;
  if (!r.Plan.Durable) return Commit(r);
  if (background && r.TargetExisted) {
    // The writer has the host start writing the whole new text once its
    // writes are made, while the run goes on; the sync of its batch then
    // mostly finds it written. (Only a hint: a host that cannot start the
    // writes early makes them at the sync.)
    WritebackBehind(r.Fd, WriteLane::Listings);
    if (gOpenCount == 0) gBatchSize = std::max(1, PendingCommitsAllowed() / 2);
    r.Pending = true;
    r.Order = ++gOrder;
    ++gPending;
    gPendingBytes += length;
    ++gOpenCount;
    gOpenBytes += length;
    if (gOpenCount >= gBatchSize || gOpenBytes >= kPendingBytes / 2) SendOpenBatch();
    return;
  }
  if (FailedWrite failed = SettleWrites(r.Fd); failed.Error != 0) return FailWrittenText(r, failed);
  int error = SyncHere(r);
  int code = SyncErrorCode(error);
  if (code != 0) FailCommit(r, code, "write", r.Target, error);
  Commit(r);
}

void AbandonReplacement(int slot) {
  Replacement& r = gSlots[slot];
  if (!r.Used) return;
  if (r.Ticket >= 0) ClaimFlush(r.Ticket);
  r.Ticket = -1;
  if (r.Pending) ForgetPending(r);
  RemoveTemp(r);
  FreeSlot(r);
}

namespace {

// Completes every background commit of the file at `hostPath`.
void CompleteReplacementsOf(const std::string& hostPath) {
  if (gPending == 0) return;
  for (Replacement& r : gSlots) {
    if (r.Used && r.Pending && r.Target == hostPath) CompletePending(r);
  }
}

}  // namespace

int MapForAccess(std::string_view name, std::string& hostPath) {
  int code = MapDosPath(name, hostPath);
  if (code == 0) CompleteReplacementsOf(hostPath);
  return code;
}


namespace {

// Completes the background commit of the file with status `info`; true when
// there was one.
bool CompleteReplacementOfFile(const struct stat& info) {
  if (gPending == 0) return false;
  for (Replacement& r : gSlots) {
    if (r.Used && r.Pending && r.TargetInfo.st_dev == info.st_dev && r.TargetInfo.st_ino == info.st_ino) {
      CompletePending(r);
      return true;
    }
  }
  return false;
}

}  // namespace

int OpenForReading(const std::string& hostPath, struct stat& info) {
  int fd = OpenHostFile(hostPath, O_RDONLY, 0, info);
  if (fd >= 0 && CompleteReplacementOfFile(info)) {
    // Another name of a file whose new text was still on its way.
    Host().Close(fd);
    fd = OpenHostFile(hostPath, O_RDONLY, 0, info);
  }
  return fd;
}

int StatForReading(const std::string& hostPath, struct stat& info) {
  int result = Host().Stat(hostPath.c_str(), &info);
  if (result == 0 && CompleteReplacementOfFile(info)) result = Host().Stat(hostPath.c_str(), &info);
  return result;
}

void FinishAllReplacements() {
  CompleteAllPending();
  RunLateChecks(0);
  RemoveSpares();
}

void AbandonAllReplacements() {
  gAbandoning = true;
  for (Replacement& r : gSlots) {
    if (r.Used && !r.Pending) {
      RemoveTemp(r);
      FreeSlot(r);
    }
  }
  // A commit that fails now only ends the process: the fatal report is out.
  FinishAllReplacements();
  SyncReplacedFolders();
  gAbandoning = false;
}

void SyncReplacedFolders() {
  for (const std::string& path : gSyncFolders) {
    int folder = OpenHostFile(path, O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
      Host().Fsync(folder);
      Host().Close(folder);
    }
  }
  gSyncFolders.clear();
}

bool TakeLeftReplacement(std::string& label, LeftReason& reason) {
  if (gLeft.empty()) return false;
  label = gLeft.front().Label;
  reason = gLeft.front().Reason;
  gLeft.pop_front();
  return true;
}
