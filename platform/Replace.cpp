#include "platform/Replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <set>

#include "platform/BackgroundFlush.h"
#include "platform/DosPath.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/HostCalls.h"
#include "platform/HostFiles.h"
#include "platform/SignalCleanup.h"

namespace {

// Channels being written and commits waiting for their flush never need more.
constexpr int kMaxReplacements = 64;
constexpr char kTempPrefix[] = ".dorik-";

struct Replacement {
  bool Used = false;
  int Fd = -1;
  std::string Target;       // the file replaced (a link's final target)
  std::string Temp;
  std::string DosName;
  int Cleanup = -1;         // slot of SignalCleanup
  bool TargetExisted = false;
  dev_t TargetDevice = 0;   // the target's file when the replacement began
  ino_t TargetInode = 0;
  mode_t TargetMode = 0;
  uid_t TargetOwner = 0;
  gid_t TargetGroup = 0;
  ReplacePlan Plan;
  bool Reused = false;      // the temporary file is the previous backup's, written over: cut to length
  int64_t Length = 0;       // the bytes of the new text
  int Ticket = -1;          // a background flush not yet claimed
  uint64_t Order = 0;       // background commits complete oldest first
};

Replacement gSlots[kMaxReplacements];
int gPending = 0;
uint64_t gOrder = 0;
uint64_t gTempSequence = 0;
std::set<std::string> gSyncFolders;      // folders that received a rename since their last sync
std::set<std::string> gCleanedFolders;   // folders whose stale temporary files are gone
std::deque<std::string> gDropped;

// A backup made from the old file by the exchange of names, still watched:
// a board write that opened the old file before the exchange may land in it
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

// How many rewrites a backup stays watched for before its late check (all
// are checked at the end of the run): a board write that opened the old
// file just before the exchange may land in it some time later on a busy
// machine.
constexpr size_t kLateCheckDelay = 64;

// Appends to `target` what the board appended to `backup` beyond `from`
// bytes. 0 or the host error number.
int CarryAppendedBytes(const std::string& backup, off_t from, const std::string& target) {
  int in = Host().Open(backup.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (in < 0) return errno;
  int out = Host().Open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
  int error = out < 0 ? errno : 0;
  char buffer[16 * 1024];
  off_t at = from;
  while (error == 0) {
    ssize_t got = Host().Pread(in, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    size_t written = 0;
    error = WriteAllBytes(out, buffer, static_cast<size_t>(got), written);
    at += got;
  }
  if (out >= 0) Host().Close(out);
  Host().Close(in);
  return error;
}

void RunLateCheck(const LateCheck& check) {
  struct stat now;
  if (lstat(check.Backup.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == check.Old.Device &&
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

// Runs the late checks of `backup` now: its file is about to be replaced
// (a listing that two directories name is rewritten twice in a run), and a
// file of the same number could take its place later.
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

bool IsTempName(std::string_view name) { return name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0; }

// A temporary file of this process has its number right after the prefix.
bool IsOwnTempName(std::string_view name) {
  std::string own = kTempPrefix + std::to_string(getpid()) + "-";
  return name.compare(0, own.size(), own) == 0;
}

// Removes what killed runs left in `folder`, once per run: this run holds
// the board's lock, so no other run is writing there.
void RemoveStaleTemporaries(const std::string& folder) {
  if (!gCleanedFolders.insert(folder).second) return;
  DIR* listing = opendir(folder.empty() ? "/" : folder.c_str());
  if (listing == nullptr) return;
  std::string prefix = (folder == "/" ? "" : folder) + "/";
  while (struct dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!IsTempName(name) || IsOwnTempName(name)) continue;
    std::string path = prefix + std::string(name);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      Host().Unlink(path.c_str());
      NoteFolderChanged(path);
    }
  }
  closedir(listing);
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

void RemoveTemp(Replacement& r) {
  if (r.Fd >= 0) Host().Close(r.Fd);
  r.Fd = -1;
  Host().Unlink(r.Temp.c_str());
}

void FreeSlot(Replacement& r) {
  // The temporary name came and went: what is known of the folder stays current.
  if (!r.Target.empty()) NoteFolderChanged(r.Target);
  DisarmCleanupPath(r.Cleanup);
  r = Replacement();
}

// Copies the file at `source` to `backup` through a temporary file beside
// the backup, synced and renamed into place. 0 or the host error number.
int CopyToBackup(const std::string& source, const std::string& backup) {
  struct stat info;
  int in = OpenHostFile(source, O_RDONLY, 0, info);
  if (in < 0) return errno;
  std::string temp = TempPathBeside(backup);
  int cleanup = ArmCleanupPath(temp);
  int out = OpenHostFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  int error = out < 0 ? errno : 0;
  static char* buffer = new char[256 * 1024];
  while (error == 0) {
    ssize_t got = ReadSomeBytes(in, buffer, 256 * 1024);
    if (got < 0) error = errno;
    if (got <= 0) break;
    size_t written = 0;
    error = WriteAllBytes(out, buffer, static_cast<size_t>(got), written);
  }
  Host().Close(in);
  if (error == 0) {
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

// Drops a replacement whose target the board changed: the target keeps the
// board's text.
void Drop(Replacement& r) {
  Host().Unlink(r.Temp.c_str());
  gDropped.push_back(r.DosName);
}

// What to do with the old file, now at the temporary name, after the
// exchange. 0 or the host error number (the exchange is then undone).
int DisposeOldFile(Replacement& r) {
  const ReplacePlan& plan = r.Plan;
  if (plan.Backup.empty()) {
    Host().Unlink(r.Temp.c_str());
    return 0;
  }
  RunLateChecksOf(plan.Backup);
  // A rename replaces a backup that is a link, never its target. A backup
  // that is not to be kept stays until its late check.
  if (Host().Rename(r.Temp.c_str(), plan.Backup.c_str()) == 0) {
    NoteHostEntryCreated(plan.Backup);
    gSyncFolders.insert(FolderOfPath(plan.Backup));
    gLateChecks.push_back(LateCheck{plan.Backup, r.Target, plan.Expected, !plan.KeepBackup});
    return 0;
  }
  int error = errno;
  if (error != EXDEV) return error;
  // The listing is a link into another file system: the backup is a copy.
  if (!plan.KeepBackup) {
    struct stat info;
    if (lstat(plan.Backup.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) Host().Unlink(plan.Backup.c_str());
    NoteHostEntryChanged(plan.Backup);
    Host().Unlink(r.Temp.c_str());
    return 0;
  }
  error = CopyToBackup(r.Temp, plan.Backup);
  NoteHostEntryChanged(plan.Backup);
  if (error == 0) Host().Unlink(r.Temp.c_str());
  return error;
}

[[noreturn]] void FailCommit(Replacement& r, int code, const char* operation, const std::string& path, int error) {
  std::string dosName = r.DosName;
  std::string hostPath = path;
  FreeSlot(r);
  FatalFileError(code, kSiteClose, FailureContext{operation, dosName, hostPath, error});
}

bool CannotExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Puts a synced replacement in place.
void Finish(Replacement& r) {
  const ReplacePlan& plan = r.Plan;
  if (r.TargetExisted) {
    // The owner first: changing it may clear the set-id bits fchmod restores.
    if (Host().Fchown(r.Fd, r.TargetOwner, r.TargetGroup) != 0) {
      // Only a privileged run can give a file away; the bits below still hold.
    }
    Host().Fchmod(r.Fd, r.TargetMode & 07777);
  }
  int fd = r.Fd;
  r.Fd = -1;
  if (Host().Close(fd) != 0 && errno == EIO) {
    Host().Unlink(r.Temp.c_str());
    FailCommit(r, kDeviceIoError, "write", r.Target, EIO);
  }
  std::string folder = FolderOfPath(r.Target);
  if (!r.TargetExisted || !plan.Expected.Known) {
    if (r.TargetExisted && !plan.Backup.empty()) {
      // A replacement with a backup but nothing read to compare: copy first.
      int error = plan.KeepBackup ? CopyToBackup(r.Target, plan.Backup) : 0;
      if (error != 0) {
        Host().Unlink(r.Temp.c_str());
        FailCommit(r, WriteErrorCode(error), "back up", plan.Backup, error);
      }
    }
    if (Host().Rename(r.Temp.c_str(), r.Target.c_str()) != 0) {
      int error = errno;
      Host().Unlink(r.Temp.c_str());
      FailCommit(r, RenameErrorCode(error), "replace", r.Target, error);
    }
    NoteHostEntryCreated(r.Target);
    gSyncFolders.insert(folder);
    FreeSlot(r);
    return;
  }

  struct stat now;
  if (stat(r.Target.c_str(), &now) != 0 || !SameIdentity(plan.Expected, now)) {
    Drop(r);
    FreeSlot(r);
    return;
  }
  if (Host().Exchange(r.Temp.c_str(), r.Target.c_str()) == 0) {
    gSyncFolders.insert(folder);
    // A write that began before the exchange lands in the old file.
    struct stat old;
    if (lstat(r.Temp.c_str(), &old) != 0 || !SameIdentity(plan.Expected, old)) {
      if (Host().Exchange(r.Temp.c_str(), r.Target.c_str()) == 0) {
        // A board write that reached the new text while it stood in place
        // goes to the old one, now back in place.
        struct stat mine;
        if (lstat(r.Temp.c_str(), &mine) == 0 && S_ISREG(mine.st_mode) && mine.st_size > r.Length) {
          int error = CarryAppendedBytes(r.Temp, static_cast<off_t>(r.Length), r.Target);
          if (error != 0) {
            // The lines stay in the new text, which is kept in the old one's place.
            Host().Exchange(r.Temp.c_str(), r.Target.c_str());
            Host().Unlink(r.Temp.c_str());
            FailCommit(r, WriteErrorCode(error), "append to", r.Target, error);
          }
        }
        Drop(r);
      }
      FreeSlot(r);
      return;
    }
    int error = DisposeOldFile(r);
    if (error != 0) {
      // The old text goes back in place rather than losing its backup.
      Host().Exchange(r.Temp.c_str(), r.Target.c_str());
      Host().Unlink(r.Temp.c_str());
      FailCommit(r, RenameErrorCode(error), "back up", plan.Backup, error);
    }
    FreeSlot(r);
    return;
  }
  int error = errno;
  if (!CannotExchange(error)) {
    Host().Unlink(r.Temp.c_str());
    FailCommit(r, RenameErrorCode(error), "replace", r.Target, error);
  }
  // No exchange on this file system: the backup is a copy, then the rename.
  if (!plan.Backup.empty()) {
    if (plan.KeepBackup) {
      error = CopyToBackup(r.Target, plan.Backup);
      if (error != 0) {
        Host().Unlink(r.Temp.c_str());
        FailCommit(r, WriteErrorCode(error), "back up", plan.Backup, error);
      }
    } else {
      struct stat info;
      if (lstat(plan.Backup.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) Host().Unlink(plan.Backup.c_str());
    }
    NoteHostEntryChanged(plan.Backup);
  }
  if (stat(r.Target.c_str(), &now) != 0 || !SameIdentity(plan.Expected, now)) {
    Drop(r);
    FreeSlot(r);
    return;
  }
  if (Host().Rename(r.Temp.c_str(), r.Target.c_str()) != 0) {
    error = errno;
    Host().Unlink(r.Temp.c_str());
    FailCommit(r, RenameErrorCode(error), "replace", r.Target, error);
  }
  gSyncFolders.insert(folder);
  FreeSlot(r);
}

// Claims the flush of a background commit and finishes it.
void CompletePending(Replacement& r) {
  int error = ClaimFlush(r.Ticket);
  r.Ticket = -1;
  --gPending;
  int code = SyncErrorCode(error);
  if (code != 0) {
    RemoveTemp(r);
    FailCommit(r, code, "write", r.Target, error);
  }
  Finish(r);
}

Replacement* OldestPending() {
  Replacement* oldest = nullptr;
  for (Replacement& r : gSlots) {
    if (r.Used && r.Ticket >= 0 && (oldest == nullptr || r.Order < oldest->Order)) oldest = &r;
  }
  return oldest;
}

// Finishes, oldest first, the background commits whose flush is done.
void CompleteFlushed() {
  while (gPending > 0) {
    Replacement* oldest = OldestPending();
    if (!FlushDone(oldest->Ticket)) return;
    CompletePending(*oldest);
  }
}

// The previous backup of a listing about to be rewritten is about to be
// replaced by the old listing: its file becomes the new text's temporary
// file instead (written over from its start and cut to length at the
// commit), which spares the file system a new file and a removed one for
// every rewrite. Only a plain file with one name in the target's own folder
// is taken; the listing itself is never touched by this. Returns the open
// file, or -1 when there is none to take.
int ReusePreviousBackup(const ReplacePlan& plan, const std::string& target, const std::string& temp) {
  if (plan.Backup.empty() || !plan.KeepBackup || FolderOfPath(plan.Backup) != FolderOfPath(target)) return -1;
  // A backup still watched for late board writes is not taken before its check.
  for (const LateCheck& check : gLateChecks) {
    if (check.Backup == plan.Backup) return -1;
  }
  struct stat info;
  if (lstat(plan.Backup.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return -1;
  if (Host().Rename(plan.Backup.c_str(), temp.c_str()) != 0) return -1;
  NoteHostEntryRemoved(plan.Backup);
  struct stat opened;
  int fd = OpenHostFile(temp, O_WRONLY | O_NOFOLLOW, 0, opened);
  if (fd >= 0 && (!S_ISREG(opened.st_mode) || opened.st_ino != info.st_ino)) {
    Host().Close(fd);
    fd = -1;
  }
  // Not taken after all: the backup gets its name back.
  if (fd < 0 && Host().Rename(temp.c_str(), plan.Backup.c_str()) == 0) NoteHostEntryCreated(plan.Backup);
  return fd;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.Known = true;
  identity.Device = info.st_dev;
  identity.Inode = info.st_ino;
  identity.Size = info.st_size;
  identity.Modified = info.st_mtim;
  return identity;
}

bool SameIdentity(const FileIdentity& identity, const struct stat& info) {
  return identity.Known && identity.Device == info.st_dev && identity.Inode == info.st_ino &&
         identity.Size == info.st_size && SameTime(identity.Modified, info.st_mtim);
}

bool SameIdentity(const FileIdentity& first, const FileIdentity& second) {
  return first.Known && second.Known && first.Device == second.Device && first.Inode == second.Inode &&
         first.Size == second.Size && SameTime(first.Modified, second.Modified);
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
  if (existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    // A file that could not be emptied in place is not replaced either.
    context.HostError = errno;
    FatalFileError(errno == EROFS ? kPermissionDenied : kPathFileAccessError, kSiteOpen, context);
  }
  if (!existed && !FolderOfPathExists(target)) {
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
  fd = existed ? ReusePreviousBackup(plan, target, r.Temp) : -1;
  r.Reused = fd >= 0;
  if (fd < 0) {
    fd = OpenHostFile(r.Temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    // A new name in the folder: what is known of the folder stays current.
    if (fd >= 0) NoteFolderChanged(r.Temp);
  }
  if (fd < 0) {
    int error = errno;
    DisarmCleanupPath(r.Cleanup);
    r = Replacement();
    context.HostError = error;
    FatalFileError(OutputOpenErrorCode(error), kSiteOpen, context);
  }
  r.Used = true;
  r.Fd = fd;
  r.Target = target;
  r.DosName = std::string(dosName);
  r.TargetExisted = existed;
  if (existed) {
    r.TargetDevice = info.st_dev;
    r.TargetInode = info.st_ino;
    r.TargetMode = info.st_mode;
    r.TargetOwner = info.st_uid;
    r.TargetGroup = info.st_gid;
  }
  r.Plan = plan;
  return slot;
}

const std::string& ReplacementTempPath(int slot) { return gSlots[slot].Temp; }

const std::string& ReplacementTarget(int slot) { return gSlots[slot].Target; }

void CommitReplacement(int slot, int64_t length, bool background) {
  RunLateChecks(kLateCheckDelay);
  Replacement& r = gSlots[slot];
  r.Length = length;
  if (!r.Plan.Durable) {
    if (r.Reused && Host().Ftruncate(r.Fd, static_cast<off_t>(length)) != 0) {
      int error = errno;
      RemoveTemp(r);
      FailCommit(r, WriteErrorCode(error), "write", r.Target, error);
    }
    Finish(r);
    return;
  }
  if (background && r.TargetExisted) {
    if (gPending == kMaxFlushTickets) CompletePending(*OldestPending());
    r.Ticket = StartFlush(r.Fd, r.Reused ? length : -1);
    r.Order = ++gOrder;
    ++gPending;
    return;
  }
  int error = r.Reused && Host().Ftruncate(r.Fd, static_cast<off_t>(length)) != 0 ? errno : 0;
  if (error == 0) error = FlushNow(r.Fd);
  int code = SyncErrorCode(error);
  if (code != 0) {
    RemoveTemp(r);
    FailCommit(r, code, "write", r.Target, error);
  }
  Finish(r);
}

void AbandonReplacement(int slot) {
  Replacement& r = gSlots[slot];
  if (!r.Used) return;
  if (r.Ticket >= 0) {
    ClaimFlush(r.Ticket);
    --gPending;
  }
  RemoveTemp(r);
  FreeSlot(r);
}

int MapForAccess(std::string_view name, std::string& hostPath) {
  int code = MapDosPath(name, hostPath);
  if (code == 0) CompleteReplacementsOf(hostPath);
  return code;
}

void CompleteReplacementsOf(const std::string& hostPath) {
  if (gPending == 0) return;
  CompleteFlushed();
  if (gPending == 0) return;
  for (Replacement& r : gSlots) {
    if (r.Used && r.Ticket >= 0 && r.Target == hostPath) CompletePending(r);
  }
}

bool CompleteReplacementOfFile(const struct stat& info) {
  if (gPending == 0) return false;
  for (Replacement& r : gSlots) {
    if (r.Used && r.Ticket >= 0 && r.TargetDevice == info.st_dev && r.TargetInode == info.st_ino) {
      CompletePending(r);
      return true;
    }
  }
  return false;
}

void CompleteAllReplacements() {
  while (gPending > 0) CompletePending(*OldestPending());
  RunLateChecks(0);
}

void AbandonAllReplacements() {
  for (Replacement& r : gSlots) {
    if (r.Used && r.Ticket < 0) {
      RemoveTemp(r);
      FreeSlot(r);
    }
  }
  // A commit that fails now only ends the process: the fatal report is out.
  CompleteAllReplacements();
  SyncReplacedFolders();
}

void SyncReplacedFolders() {
  CompleteAllReplacements();
  for (const std::string& path : gSyncFolders) {
    int folder = OpenHostFile(path, O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
      Host().Fsync(folder);
      Host().Close(folder);
    }
  }
  gSyncFolders.clear();
}

bool TakeDroppedReplacement(std::string& label) {
  if (gDropped.empty()) return false;
  label = gDropped.front();
  gDropped.pop_front();
  return true;
}
