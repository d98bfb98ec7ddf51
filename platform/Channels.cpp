#include "platform/Channels.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/DosPath.h"
#include "platform/FileServices.h"
#include "platform/Errors.h"
#include "platform/HostFiles.h"

namespace {

// How an Input channel's lines end: decided at the first line end met.
enum class LineEnds : unsigned char {
  Undecided,
  CarriageReturn,  // CR LF, or CR alone; a LF inside a line is part of it
  LineFeed,        // LF, with a CR directly before it; a lone CR is part of its line
};

struct Channel {
  bool Open = false;
  ChannelMode Mode = ChannelMode::Input;
  int Fd = -1;
  bool ReadOnly = false;      // a Record channel that could not be opened for writing
  std::string HostPath;       // the host file; for a replacement its target
  bool HasIdentity = false;   // the file existed when opened: Device and Inode name it
  dev_t Device = 0;
  ino_t Inode = 0;
  int RecordLength = 0;       // Record only

  char* Buffer = nullptr;     // kTextBufferSize bytes, allocated once per channel

  // Input: the bytes Position..Limit-1 of Buffer are unread. Limit stops
  // short of a byte 26. NextNul is the first byte 0 at or after Position, or
  // Limit when there is none.
  size_t Position = 0;
  size_t Limit = 0;
  size_t NextNul = 0;
  bool HostEnded = false;     // the host reported the end of the file
  bool MarkMet = false;       // a byte 26 was read: nothing after it counts
  LineEnds Style = LineEnds::Undecided;

  // Output: bytes Stored..Pending-1 of Buffer are still to be written;
  // Flushed bytes are in the file.
  size_t Pending = 0;
  size_t Stored = 0;
  int64_t Flushed = 0;

  // A replacement channel writes TempPath, renamed over HostPath on close.
  bool Replacement = false;
  std::string TempPath;
  bool TargetExisted = false;
  bool Reused = false;        // TempPath is an old file written over: cut it to length at the end
  mode_t TargetMode = 0;
  uid_t TargetOwner = 0;
  gid_t TargetGroup = 0;
};

Channel gChannels[kLastChannel + 1];

// The host folders that received a replacement's rename since they were
// last synced: SyncRenamedFolders makes those renames durable, once per folder.
std::set<std::string> gRenamedFolders;

// The temporary files of unfinished replacements, for the signal handler:
// prepared before they are armed, so the handler only reads them.
constexpr size_t kSignalPathRoom = PATH_MAX + 1;

struct SignalPath {
  char* Room = nullptr;             // kSignalPathRoom bytes, allocated once
  volatile sig_atomic_t Armed = 0;  // Room names a file to remove
};

void Arm(SignalPath& signalPath, const std::string& path) {
  if (signalPath.Room == nullptr) signalPath.Room = new char[kSignalPathRoom];
  if (path.size() >= kSignalPathRoom) return;
  std::memcpy(signalPath.Room, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  signalPath.Armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Disarm(SignalPath& signalPath) {
  signalPath.Armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Only unlink: safe in a signal handler.
void RemoveArmed(const SignalPath& signalPath) {
  if (signalPath.Armed && signalPath.Room != nullptr) unlink(signalPath.Room);
}

SignalPath gSignalPaths[kLastChannel + 1];

void ArmSignalPath(int channel, const std::string& path) { Arm(gSignalPaths[channel], path); }
void DisarmSignalPath(int channel) { Disarm(gSignalPaths[channel]); }

// --- Replacements completed in the background ---
//
// A replacement closed by CloseChannelInBackground has all its text written
// to the temporary file; what is left is to wait until the disk holds it
// (fdatasync) and to rename it over the target. The wait runs on a flusher
// thread while the run goes on with the next file; the rename is made here,
// on the run's own thread, once the flusher is done. Until then the target
// keeps its old text, and anything that is about to look at the target (an
// open, an existence test, a copy, a time stamp) first completes its
// replacement, so no reader ever sees the old text after the close.

constexpr int kMaxPending = kMaxPendingReplacements;
constexpr int kFlusherThreads = 2;

struct PendingReplacement {
  bool Used = false;
  uint64_t Order = 0;        // completed oldest first
  int Fd = -1;
  std::string TempPath;
  std::string HostPath;
  dev_t Device = 0;          // the target's file until the rename
  ino_t Inode = 0;
  mode_t TargetMode = 0;
  uid_t TargetOwner = 0;
  gid_t TargetGroup = 0;
  int64_t CutTo = -1;        // the length to cut a reused file to before the sync, or -1
  // Set by a flusher, under the lock of FlusherState.
  bool Synced = false;
  int SyncError = 0;
};

PendingReplacement gPending[kMaxPending];

// An old file set aside by SetAsideForReplacement: it becomes the temporary
// file of the next replacement of its target instead of a new file.
struct SpareFile {
  bool Held = false;
  std::string Path;          // the temporary path of the target's replacement
  dev_t Device = 0;
  ino_t Inode = 0;
};

SpareFile gSpare;
SignalPath gSpareSignalPath;
int gPendingCount = 0;
uint64_t gPendingOrder = 0;

SignalPath gPendingSignalPaths[kMaxPending];

// Shared with the flushers; allocated once and never destroyed, so the
// flushers may still wait on it while the process ends.
struct FlusherState {
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Done;
  std::deque<int> Queue;     // slots whose file is to be synced
};

FlusherState* gFlusher = nullptr;

void RunFlusher() {
  FlusherState& state = *gFlusher;
  for (;;) {
    int slot;
    int fd;
    int64_t cutTo;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      state.Work.wait(hold, [&] { return !state.Queue.empty(); });
      slot = state.Queue.front();
      state.Queue.pop_front();
      fd = gPending[slot].Fd;
      cutTo = gPending[slot].CutTo;
    }
    int error = 0;
    if (cutTo >= 0 && ftruncate(fd, static_cast<off_t>(cutTo)) != 0) error = errno;
    int result = 0;
    if (error == 0) {
      do {
        result = fdatasync(fd);
      } while (result != 0 && errno == EINTR);
      if (result != 0) error = errno;
    }
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      gPending[slot].SyncError = error;
      gPending[slot].Synced = true;
    }
    state.Done.notify_all();
  }
}

// A child process has no flushers and does not own its parent's
// replacements: it starts flushers of its own when it needs them.
void ForgetFlushersInChild() {
  gFlusher = nullptr;
  for (int slot = 0; slot < kMaxPending; ++slot) {
    gPending[slot].Used = false;
    gPendingSignalPaths[slot].Armed = 0;
  }
  gPendingCount = 0;
}

// Starts the flushers with every signal blocked, so that Ctrl-C and SIGTERM
// are always handled by the run's own thread.
void StartFlushers() {
  if (gFlusher != nullptr) return;
  static bool forkHandled = false;
  if (!forkHandled) {
    forkHandled = true;
    pthread_atfork(nullptr, nullptr, ForgetFlushersInChild);
  }
  gFlusher = new FlusherState;
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (int i = 0; i < kFlusherThreads; ++i) std::thread(RunFlusher).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ArmPendingSignalPath(int slot, const std::string& path) { Arm(gPendingSignalPaths[slot], path); }
void DisarmPendingSignalPath(int slot) { Disarm(gPendingSignalPaths[slot]); }

// Removes a spare that no replacement took.
void DropSpare() {
  if (!gSpare.Held) return;
  struct stat info;
  if (lstat(gSpare.Path.c_str(), &info) == 0 && info.st_dev == gSpare.Device && info.st_ino == gSpare.Inode) {
    unlink(gSpare.Path.c_str());
  }
  Disarm(gSpareSignalPath);
  NoteHostEntryChanged(gSpare.Path);
  gSpare = SpareFile();
}

// Opens the spare for `temp` when there is one; -1 otherwise.
int OpenSpare(const std::string& temp, struct stat& opened) {
  if (!gSpare.Held || gSpare.Path != temp) return -1;
  // Written over from its start and cut to length at the end: emptying it
  // here would free its blocks only for the new text to take new ones.
  int fd = OpenHostFile(temp, O_WRONLY | O_NOFOLLOW, 0, opened);
  bool same = fd >= 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 && opened.st_dev == gSpare.Device &&
              opened.st_ino == gSpare.Inode;
  if (!same && fd >= 0) close(fd);
  // Taken or not, it is no longer a spare: the replacement owns the path now.
  Disarm(gSpareSignalPath);
  gSpare = SpareFile();
  return same ? fd : -1;
}

// A write beyond the host's file-size limit must fail with "Disk full"
// rather than end the process.
void IgnoreFileSizeSignal() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction current;
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGXFSZ, SIG_IGN);
  }
}

[[noreturn]] void Fail(int code, int site) { FatalRunErrorAt(code, site); }

bool ChannelInRange(int channel) { return channel >= kFirstChannel && channel <= kLastChannel; }

Channel& BoundChannel(int channel, int site) {
  if (!ChannelInRange(channel) || !gChannels[channel].Open) Fail(kBadFileNameOrNumber, site);
  return gChannels[channel];
}

void FreeChannel(Channel& c) {
  c.Open = false;
  c.Fd = -1;
  c.ReadOnly = false;
  c.HostPath.clear();
  c.HasIdentity = false;
  c.RecordLength = 0;
  c.Position = c.Limit = c.NextNul = 0;
  c.HostEnded = c.MarkMet = false;
  c.Style = LineEnds::Undecided;
  c.Pending = c.Stored = 0;
  c.Flushed = 0;
  c.Replacement = false;
  c.TempPath.clear();
  c.TargetExisted = false;
  c.Reused = false;
}

void RevealPendingOutputOf(const struct stat& info);

// Binds a free channel to an open host file; `info` is its status from
// OpenHostFile.
void BindChannel(int channel, ChannelMode mode, int fd, const std::string& hostPath, const struct stat& info) {
  Channel& c = gChannels[channel];
  FreeChannel(c);
  c.Open = true;
  c.Mode = mode;
  c.Fd = fd;
  c.HostPath = hostPath;
  if (info.st_mode != 0) {
    c.HasIdentity = true;
    c.Device = info.st_dev;
    c.Inode = info.st_ino;
  }
  if (mode != ChannelMode::Record && c.Buffer == nullptr) c.Buffer = new char[kTextBufferSize];
  if (mode != ChannelMode::Output && info.st_mode != 0) RevealPendingOutputOf(info);
}

// True when the file at `hostPath` is open on a channel other than `except`.
bool OpenOnAnotherChannel(const std::string& hostPath, int except) {
  struct stat info;
  bool exists = stat(hostPath.c_str(), &info) == 0;
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    const Channel& c = gChannels[channel];
    if (!c.Open || channel == except) continue;
    if (c.HostPath == hostPath) return true;
    if (exists && c.HasIdentity && c.Device == info.st_dev && c.Inode == info.st_ino) return true;
  }
  return false;
}

// The checks every open starts with; returns the host path.
std::string PrepareOpen(std::string_view name, int channel) {
  if (!ChannelInRange(channel)) Fail(kBadFileNameOrNumber, kSiteOpen);
  if (gChannels[channel].Open) Fail(kFileAlreadyOpen, kSiteOpen);
  std::string hostPath;
  int code = MapDosPath(name, hostPath);
  if (code != 0) Fail(code, kSiteOpen);
  CompleteReplacementOf(hostPath);
  return hostPath;
}

int OpenForInput(const std::string& hostPath, struct stat& info) {
  int fd = OpenHostFile(hostPath, O_RDONLY, 0, info);
  if (fd < 0) Fail(InputOpenErrorCode(errno, hostPath), kSiteOpen);
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    Fail(kPathFileAccessError, kSiteOpen);
  }
  return fd;
}

int OpenForOutput(const std::string& hostPath, int channel, struct stat& info) {
  if (OpenOnAnotherChannel(hostPath, channel)) Fail(kFileAlreadyOpen, kSiteOpen);
  IgnoreFileSizeSignal();
  int fd = OpenHostFile(hostPath, O_WRONLY | O_CREAT | O_TRUNC, 0666, info);
  if (fd < 0) Fail(OutputOpenErrorCode(errno), kSiteOpen);
  NoteHostEntryChanged(hostPath);
  return fd;
}

int OpenForRecords(const std::string& hostPath, bool& readOnly, struct stat& info) {
  IgnoreFileSizeSignal();
  readOnly = false;
  int fd = OpenHostFile(hostPath, O_RDWR | O_CREAT, 0666, info);
  if (fd >= 0) {
    NoteHostEntryChanged(hostPath);
    return fd;
  }
  int error = errno;
  if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY) {
    // A file that may not be written is read without a word.
    fd = OpenHostFile(hostPath, O_RDONLY, 0, info);
    if (fd >= 0) {
      readOnly = true;
      return fd;
    }
    int second = errno;
    if (second == ENOENT) {
      // Missing and impossible to create.
      Fail(error == EROFS ? kPermissionDenied : kPathFileAccessError, kSiteOpen);
    }
    Fail(InputOpenErrorCode(second, hostPath), kSiteOpen);
  }
  Fail(OutputOpenErrorCode(error), kSiteOpen);
}

// Writes an Output channel's pending bytes; 0 or the run error code.
int FlushOutput(Channel& c) {
  while (c.Stored < c.Pending) {
    size_t written = 0;
    int error = WriteAllBytes(c.Fd, c.Buffer + c.Stored, c.Pending - c.Stored, written);
    c.Stored += written;
    c.Flushed += static_cast<int64_t>(written);
    if (error != 0) return WriteErrorCode(error);
  }
  c.Pending = c.Stored = 0;
  return 0;
}

bool HasRevealableOutput(const Channel& c) {
  return c.Open && c.Mode == ChannelMode::Output && !c.Replacement && c.HasIdentity && c.Stored != c.Pending;
}

void RevealPendingOutputOf(const struct stat& info) {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    Channel& c = gChannels[channel];
    if (!HasRevealableOutput(c)) continue;
    if (c.Device != info.st_dev || c.Inode != info.st_ino) continue;
    int64_t total = c.Flushed + static_cast<int64_t>(c.Pending - c.Stored);
    int64_t visible = total - total % kVisibleBlockSize;
    if (visible <= c.Flushed) continue;
    size_t part = static_cast<size_t>(visible - c.Flushed);
    size_t written = 0;
    int error = WriteAllBytes(c.Fd, c.Buffer + c.Stored, part, written);
    c.Stored += written;
    c.Flushed += static_cast<int64_t>(written);
    if (error != 0) Fail(WriteErrorCode(error), kSiteWrite);
  }
}

}  // namespace

void RevealPendingOutput(int fd, const struct stat& info) {
  if (info.st_mode != 0) {
    RevealPendingOutputOf(info);
    return;
  }
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    if (!HasRevealableOutput(gChannels[channel])) continue;
    struct stat known;
    if (fstat(fd, &known) == 0) RevealPendingOutputOf(known);
    return;
  }
}

namespace {

// Reads the next block of an Input channel; false when nothing more can be
// read. Only called when every byte of the buffer has been used.
bool Refill(Channel& c, int site) {
  c.Position = c.Limit = c.NextNul = 0;
  if (c.MarkMet || c.HostEnded) return false;
  ssize_t got = ReadSomeBytes(c.Fd, c.Buffer, kTextBufferSize);
  if (got < 0) Fail(ReadErrorCode(errno), site);
  if (got == 0) {
    c.HostEnded = true;
    return false;
  }
  size_t limit = static_cast<size_t>(got);
  if (const void* mark = std::memchr(c.Buffer, 26, limit)) {
    limit = static_cast<size_t>(static_cast<const char*>(mark) - c.Buffer);
    c.MarkMet = true;
  }
  c.Limit = limit;
  const void* nul = std::memchr(c.Buffer, 0, limit);
  c.NextNul = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - c.Buffer) : limit;
  return limit > 0;
}

bool InputAtEnd(Channel& c, int site) { return c.Position == c.Limit && !Refill(c, site); }

// The first line end among the `span` bytes at `start` (no byte 0 among
// them), or nullptr; the first one met decides how the file's lines end.
const char* FindLineEnd(Channel& c, const char* start, size_t span) {
  if (c.Style == LineEnds::CarriageReturn) return static_cast<const char*>(std::memchr(start, '\r', span));
  if (c.Style == LineEnds::LineFeed) {
    // A LF alone ends a line here, and so does a CR, as in every file: a CR
    // kept inside a line would end it once the line is written with CR LF,
    // and the next reading would split it.
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', span));
    size_t before = lf != nullptr ? static_cast<size_t>(lf - start) : span;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', before));
    return cr != nullptr ? cr : lf;
  }
  const char* cr = static_cast<const char*>(std::memchr(start, '\r', span));
  size_t before = cr != nullptr ? static_cast<size_t>(cr - start) : span;
  const char* lf = static_cast<const char*>(std::memchr(start, '\n', before));
  if (lf != nullptr) {
    c.Style = LineEnds::LineFeed;
    return lf;
  }
  if (cr != nullptr) c.Style = LineEnds::CarriageReturn;
  return cr;
}

void SkipNul(Channel& c) {
  c.Position = c.NextNul + 1;
  const void* nul = std::memchr(c.Buffer + c.Position, 0, c.Limit - c.Position);
  c.NextNul = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - c.Buffer) : c.Limit;
}

void CloseFd(Channel& c) {
  if (c.Fd >= 0) close(c.Fd);
  c.Fd = -1;
}

// Renames a replacement whose text is on disk over its target, giving it the
// target's owner and permission bits first. 0, or the run error code after
// removing the temporary file (the target then keeps its old text).
int RenameReplacement(int fd, const std::string& temp, const std::string& target, bool targetExisted,
                      mode_t mode, uid_t owner, gid_t group) {
  if (targetExisted) {
    // The owner first: changing it may clear the set-id bits fchmod restores.
    if (fchown(fd, owner, group) != 0) {
      // Only a privileged run can give a file away; the bits below still hold.
    }
    fchmod(fd, mode & 07777);
  }
  int code = 0;
  if (close(fd) != 0 && errno == EIO) {
    code = kDeviceIoError;
  } else if (rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    code = error == EROFS                     ? kPermissionDenied
           : error == ENOSPC || error == EDQUOT ? kDiskFull
           : error == EIO                      ? kDeviceIoError
                                               : kPathFileAccessError;
  }
  if (code != 0) {
    unlink(temp.c_str());
    NoteHostEntryChanged(temp);
    return code;
  }
  NoteHostEntryChanged(temp);
  NoteHostEntryChanged(target);
  // The new text is on disk already; the rename itself is made durable by
  // SyncRenamedFolders, once per folder rather than once per listing.
  gRenamedFolders.insert(FolderOfPath(target));
  return 0;
}

int SyncErrorCode(int error) {
  // A file system that cannot sync has nothing to wait for.
  if (error == 0 || error == EINVAL || error == EROFS) return 0;
  return WriteErrorCode(error);
}

// Completes a replacement: the new text on disk, then renamed over the target.
void FinishReplacement(int channel, Channel& c) {
  int code = FlushOutput(c);
  if (code != 0) Fail(code, kSiteClose);
  if (c.Reused && ftruncate(c.Fd, static_cast<off_t>(c.Flushed)) != 0) Fail(WriteErrorCode(errno), kSiteClose);
  int result;
  do {
    result = fdatasync(c.Fd);
  } while (result != 0 && errno == EINTR);
  code = SyncErrorCode(result != 0 ? errno : 0);
  if (code != 0) Fail(code, kSiteClose);
  int fd = c.Fd;
  c.Fd = -1;
  code = RenameReplacement(fd, c.TempPath, c.HostPath, c.TargetExisted, c.TargetMode, c.TargetOwner,
                           c.TargetGroup);
  DisarmSignalPath(channel);
  if (code != 0) Fail(code, kSiteClose);
}

// Waits for the flusher to finish with `slot`, then renames it (or, when the
// sync failed, removes its temporary file). With `report`, a failure ends
// the run; without, it is only cleaned up.
void CompletePending(int slot, bool report) {
  PendingReplacement& p = gPending[slot];
  {
    std::unique_lock<std::mutex> hold(gFlusher->Lock);
    gFlusher->Done.wait(hold, [&] { return p.Synced; });
  }
  int code = SyncErrorCode(p.SyncError);
  if (code != 0) {
    close(p.Fd);
    unlink(p.TempPath.c_str());
    NoteHostEntryChanged(p.TempPath);
  } else {
    code = RenameReplacement(p.Fd, p.TempPath, p.HostPath, true, p.TargetMode, p.TargetOwner, p.TargetGroup);
  }
  DisarmPendingSignalPath(slot);
  p = PendingReplacement();
  --gPendingCount;
  if (code != 0 && report) Fail(code, kSiteClose);
}

int OldestPending() {
  int oldest = -1;
  for (int slot = 0; slot < kMaxPending; ++slot) {
    if (gPending[slot].Used && (oldest < 0 || gPending[slot].Order < gPending[oldest].Order)) oldest = slot;
  }
  return oldest;
}

// Renames, oldest first, the replacements whose text the disk already holds.
void CompleteSyncedPending() {
  while (gPendingCount > 0) {
    int oldest = OldestPending();
    {
      std::lock_guard<std::mutex> hold(gFlusher->Lock);
      if (!gPending[oldest].Synced) return;
    }
    CompletePending(oldest, true);
  }
}

void CompleteAllPending(bool report) {
  while (gPendingCount > 0) CompletePending(OldestPending(), report);
}

// Hands a replacement whose text is all written to the flushers; the
// channel is free afterwards.
void QueueReplacement(int channel, Channel& c) {
  StartFlushers();
  if (gPendingCount == kMaxPending) CompletePending(OldestPending(), true);
  int slot = 0;
  while (gPending[slot].Used) ++slot;
  PendingReplacement& p = gPending[slot];
  p.Used = true;
  p.Order = ++gPendingOrder;
  p.Fd = c.Fd;
  p.TempPath = c.TempPath;
  p.HostPath = c.HostPath;
  p.Device = c.Device;
  p.Inode = c.Inode;
  p.TargetMode = c.TargetMode;
  p.TargetOwner = c.TargetOwner;
  p.TargetGroup = c.TargetGroup;
  p.CutTo = c.Reused ? c.Flushed : -1;
  ++gPendingCount;
  ArmPendingSignalPath(slot, p.TempPath);
  DisarmSignalPath(channel);
  c.Fd = -1;
  {
    std::lock_guard<std::mutex> hold(gFlusher->Lock);
    gFlusher->Queue.push_back(slot);
  }
  gFlusher->Work.notify_one();
}

void AbandonChannel(int channel) {
  Channel& c = gChannels[channel];
  if (!c.Open) return;
  if (c.Replacement) {
    CloseFd(c);
    unlink(c.TempPath.c_str());
    DisarmSignalPath(channel);
    NoteHostEntryChanged(c.TempPath);
  } else {
    if (c.Mode == ChannelMode::Output && c.Fd >= 0) FlushOutput(c);
    CloseFd(c);
  }
  FreeChannel(c);
}

}  // namespace

std::string ReplacementTempPath(const std::string& hostTarget) {
  std::string folder = FolderOfPath(hostTarget);
  std::string name = ".dorik-new." + LastPartOfPath(hostTarget);
  if (name.size() > 240) {
    // Too long for a host name: a digest of the name keeps it one per target.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : LastPartOfPath(hostTarget)) hash = (hash ^ c) * 1099511628211ull;
    static const char kDigits[] = "0123456789abcdef";
    name = ".dorik-new.";
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  }
  return (folder == "/" ? "" : folder) + "/" + name;
}

void OpenChannel(std::string_view name, int channel, ChannelMode mode, int recordLength) {
  if (mode == ChannelMode::Record && ChannelInRange(channel) && !gChannels[channel].Open &&
      (recordLength < 1 || recordLength > kMaxRecordLength)) {
    Fail(kIllegalFunctionCall, kSiteOpen);
  }
  std::string hostPath = PrepareOpen(name, channel);
  struct stat info;
  switch (mode) {
    case ChannelMode::Input: {
      int fd = OpenForInput(hostPath, info);
      BindChannel(channel, mode, fd, hostPath, info);
      break;
    }
    case ChannelMode::Output: {
      int fd = OpenForOutput(hostPath, channel, info);
      BindChannel(channel, mode, fd, hostPath, info);
      break;
    }
    case ChannelMode::Record: {
      bool readOnly = false;
      int fd = OpenForRecords(hostPath, readOnly, info);
      BindChannel(channel, mode, fd, hostPath, info);
      gChannels[channel].ReadOnly = readOnly;
      gChannels[channel].RecordLength = recordLength;
      break;
    }
  }
}

void OpenReplacementChannel(std::string_view name, int channel) {
  std::string target = ResolveFinalLinks(PrepareOpen(name, channel));
  if (OpenOnAnotherChannel(target, channel)) Fail(kFileAlreadyOpen, kSiteOpen);
  struct stat info;
  bool existed = stat(target.c_str(), &info) == 0;
  if (existed && S_ISDIR(info.st_mode)) Fail(kPathFileAccessError, kSiteOpen);
  if (existed && !S_ISREG(info.st_mode)) {
    // A device or a FIFO cannot be replaced by renaming: it is written in place.
    struct stat opened;
    int fd = OpenForOutput(target, channel, opened);
    BindChannel(channel, ChannelMode::Output, fd, target, opened);
    return;
  }
  if (existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    // A file that could not be emptied in place is not replaced either.
    Fail(errno == EROFS ? kPermissionDenied : kPathFileAccessError, kSiteOpen);
  }
  if (!existed && !FolderOfPathExists(target)) Fail(kPathNotFound, kSiteOpen);
  IgnoreFileSizeSignal();
  std::string temp = ReplacementTempPath(target);
  // Armed before the file exists, so that no moment is left in which an
  // interrupt would leave it behind.
  ArmSignalPath(channel, temp);
  struct stat opened;
  int fd = OpenSpare(temp, opened);
  bool reused = fd >= 0;
  if (fd < 0) {
    unlink(temp.c_str());
    fd = OpenHostFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, opened);
    if (fd < 0) {
      int error = errno;
      DisarmSignalPath(channel);
      Fail(OutputOpenErrorCode(error), kSiteOpen);
    }
  }
  NoteHostEntryChanged(temp);
  BindChannel(channel, ChannelMode::Output, fd, target, opened);
  Channel& c = gChannels[channel];
  c.Replacement = true;
  c.Reused = reused;
  c.TempPath = temp;
  c.TargetExisted = existed;
  if (existed) {
    c.HasIdentity = true;
    c.Device = info.st_dev;
    c.Inode = info.st_ino;
    c.TargetMode = info.st_mode;
    c.TargetOwner = info.st_uid;
    c.TargetGroup = info.st_gid;
  } else {
    c.HasIdentity = false;
  }
}

void RemoveStaleReplacement(std::string_view name) {
  DropSpare();
  std::string hostPath;
  if (MapDosPath(name, hostPath) != 0) return;
  CompleteReplacementOf(hostPath);
  std::string temp = ReplacementTempPath(ResolveFinalLinks(hostPath));
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    const Channel& c = gChannels[channel];
    if (c.Open && c.Replacement && c.TempPath == temp) return;  // in use by this run
  }
  struct stat info;
  if (lstat(temp.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    unlink(temp.c_str());
    NoteHostEntryChanged(temp);
  }
}

void ReadLine(int channel, std::string& line) {
  Channel& c = BoundChannel(channel, kSiteReadLine);
  if (c.Mode != ChannelMode::Input) Fail(kBadFileMode, kSiteReadLine);
  line.clear();
  if (InputAtEnd(c, kSiteReadLine)) Fail(kInputPastEnd, kSiteReadLine);
  for (;;) {
    if (c.Position == c.Limit && !Refill(c, kSiteReadLine)) return;  // a last line without line end
    const char* start = c.Buffer + c.Position;
    size_t span = c.NextNul - c.Position;
    const char* end = FindLineEnd(c, start, span);
    if (end != nullptr) {
      line.append(start, static_cast<size_t>(end - start));
      c.Position = static_cast<size_t>(end - c.Buffer) + 1;
      if (*end == '\r') {
        // A LF directly after the CR belongs to the line end; anything else
        // is read next. In a file of LF line ends, bytes 0 between the two
        // are dropped as everywhere else.
        if (c.Style == LineEnds::LineFeed) {
          while (!InputAtEnd(c, kSiteReadLine) && c.Position == c.NextNul) SkipNul(c);
        }
        if (!InputAtEnd(c, kSiteReadLine) && c.Buffer[c.Position] == '\n') ++c.Position;
      }
      return;
    }
    line.append(start, span);
    c.Position = c.NextNul;
    if (c.Position < c.Limit) SkipNul(c);  // bytes 0 are dropped
  }
}

std::string_view ReadLineView(int channel, std::string& spill) {
  if (ChannelInRange(channel)) {
    Channel& c = gChannels[channel];
    if (c.Open && c.Mode == ChannelMode::Input && c.Position < c.Limit) {
      // The common case: the whole line and what follows its line end lie
      // in the buffer, before any byte 0.
      const char* start = c.Buffer + c.Position;
      const char* end = FindLineEnd(c, start, c.NextNul - c.Position);
      if (end != nullptr) {
        size_t after = static_cast<size_t>(end - c.Buffer) + 1;
        if (*end == '\n') {
          c.Position = after;
          return std::string_view(start, static_cast<size_t>(end - start));
        }
        // After a CR: a LF directly behind it belongs to the line end; in a
        // file of LF line ends a byte 0 behind it takes the slow way.
        if (after < c.Limit && (c.Style == LineEnds::CarriageReturn || after != c.NextNul)) {
          c.Position = c.Buffer[after] == '\n' ? after + 1 : after;
          return std::string_view(start, static_cast<size_t>(end - start));
        }
      }
    }
  }
  ReadLine(channel, spill);
  return spill;
}

bool AtEnd(int channel) {
  Channel& c = BoundChannel(channel, kSiteAtEnd);
  if (c.Mode != ChannelMode::Input) Fail(kBadFileMode, kSiteAtEnd);
  return InputAtEnd(c, kSiteAtEnd);
}

namespace {

// Stores text in an Output channel's buffer, writing the buffer out whenever
// it fills.
void StoreText(Channel& c, const char* data, size_t size) {
  if (size < kTextBufferSize - c.Pending) {
    // The common case: the text fits and leaves room.
    std::memcpy(c.Buffer + c.Pending, data, size);
    c.Pending += size;
    return;
  }
  while (size > 0) {
    size_t room = kTextBufferSize - c.Pending;
    size_t part = size < room ? size : room;
    std::memcpy(c.Buffer + c.Pending, data, part);
    c.Pending += part;
    data += part;
    size -= part;
    if (c.Pending == static_cast<size_t>(kTextBufferSize)) {
      int code = FlushOutput(c);
      if (code != 0) Fail(code, kSiteWrite);
    }
  }
}

Channel& OutputChannel(int channel) {
  Channel& c = BoundChannel(channel, kSiteWrite);
  if (c.Mode != ChannelMode::Output) Fail(kBadFileMode, kSiteWrite);
  return c;
}

}  // namespace

void WriteText(int channel, std::string_view text) { StoreText(OutputChannel(channel), text.data(), text.size()); }

void EndLine(int channel) {
  Channel& c = OutputChannel(channel);
  if (c.Pending + 2 < static_cast<size_t>(kTextBufferSize)) {
    c.Buffer[c.Pending] = '\r';
    c.Buffer[c.Pending + 1] = '\n';
    c.Pending += 2;
    return;
  }
  StoreText(c, "\r\n", 2);
}

int64_t FileLength(int channel) {
  Channel& c = BoundChannel(channel, kSiteFileLength);
  if (c.Mode == ChannelMode::Output) {
    int code = FlushOutput(c);
    if (code != 0) Fail(code, kSiteFileLength);
  }
  struct stat info;
  if (fstat(c.Fd, &info) != 0) Fail(kDeviceIoError, kSiteFileLength);
  return static_cast<int64_t>(info.st_size);
}

void ReadRecord(int channel, int64_t recordNumber, unsigned char* destination) {
  Channel& c = BoundChannel(channel, kSiteReadRecord);
  if (c.Mode != ChannelMode::Record) Fail(kBadFileMode, kSiteReadRecord);
  if (recordNumber < 1) Fail(kBadRecordNumber, kSiteReadRecord);
  size_t length = static_cast<size_t>(c.RecordLength);
  size_t got = 0;
  // A record that starts beyond what the host can address lies beyond the end.
  if (recordNumber - 1 <= (INT64_MAX - c.RecordLength) / c.RecordLength) {
    int64_t offset = (recordNumber - 1) * c.RecordLength;
    while (got < length) {
      ssize_t part = pread(c.Fd, destination + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (part < 0 && errno == EINTR) continue;
      if (part < 0 && (errno == EINVAL || errno == EOVERFLOW)) break;
      if (part < 0) Fail(ReadErrorCode(errno), kSiteReadRecord);
      if (part == 0) break;
      got += static_cast<size_t>(part);
    }
  }
  // Bytes beyond the end of the file read as zero.
  std::memset(destination + got, 0, length - got);
}

void CloseChannel(int channel) {
  if (!ChannelInRange(channel)) Fail(kBadFileNameOrNumber, kSiteClose);
  Channel& c = gChannels[channel];
  if (!c.Open) return;
  if (c.Replacement) {
    FinishReplacement(channel, c);
  } else if (c.Mode == ChannelMode::Output) {
    int code = FlushOutput(c);
    if (code != 0) Fail(code, kSiteClose);
    int fd = c.Fd;
    c.Fd = -1;
    if (close(fd) != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT)) {
      int closeCode = errno == EIO ? kDeviceIoError : kDiskFull;
      FreeChannel(c);
      Fail(closeCode, kSiteClose);
    }
  } else {
    CloseFd(c);
  }
  FreeChannel(c);
}

void CloseChannelInBackground(int channel) {
  if (!ChannelInRange(channel)) Fail(kBadFileNameOrNumber, kSiteClose);
  Channel& c = gChannels[channel];
  if (!c.Open) return;
  if (!c.Replacement || !c.TargetExisted) {
    // A new name changes what the folder holds: that rename is made at once.
    CloseChannel(channel);
    return;
  }
  int code = FlushOutput(c);
  if (code != 0) Fail(code, kSiteClose);
  QueueReplacement(channel, c);
  FreeChannel(c);
}

void CompleteReplacementOf(const std::string& hostPath) {
  if (gPendingCount == 0) return;
  CompleteSyncedPending();
  for (int slot = 0; slot < kMaxPending && gPendingCount > 0; ++slot) {
    if (gPending[slot].Used && gPending[slot].HostPath == hostPath) CompletePending(slot, true);
  }
  if (gPendingCount == 0) return;
  // Another name for the same file: a link to it, or a second hard link.
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return;
  for (int slot = 0; slot < kMaxPending && gPendingCount > 0; ++slot) {
    const PendingReplacement& p = gPending[slot];
    if (p.Used && p.Device == info.st_dev && p.Inode == info.st_ino) CompletePending(slot, true);
  }
}

bool PendingReplacementNamed(const std::string& hostPath) {
  for (const PendingReplacement& p : gPending) {
    if (p.Used && p.HostPath == hostPath) return true;
  }
  return false;
}

bool IsOpenForWriting(const struct stat& info) {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    const Channel& c = gChannels[channel];
    if (!c.Open || c.Mode == ChannelMode::Input || !c.HasIdentity) continue;
    if (c.Mode == ChannelMode::Record && c.ReadOnly) continue;
    if (c.Device == info.st_dev && c.Inode == info.st_ino) return true;
  }
  return false;
}

void CloseAllChannels() {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) CloseChannel(channel);
  DropSpare();
  SyncRenamedFolders();
}

void AbandonAllChannels() {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) AbandonChannel(channel);
  DropSpare();
  // Replacements handed to the flushers are complete texts: they are
  // finished, as they would have been had the run not failed.
  CompleteAllPending(false);
  SyncRenamedFolders();
}

void SyncRenamedFolders() {
  CompleteAllPending(true);
  for (const std::string& path : gRenamedFolders) {
    int folder = OpenHostFile(path, O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  gRenamedFolders.clear();
}

bool ChannelIsOpen(int channel) { return ChannelInRange(channel) && gChannels[channel].Open; }

void RemoveReplacementsFromSignal() {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) RemoveArmed(gSignalPaths[channel]);
  for (const SignalPath& signalPath : gPendingSignalPaths) RemoveArmed(signalPath);
  RemoveArmed(gSpareSignalPath);
}

void SetAsideForReplacement(std::string_view oldName, std::string_view targetName) {
  DropSpare();
  std::string_view trimmed = oldName;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  std::string oldPath, targetPath;
  // Only what DeleteFile itself would remove is set aside.
  if (!trimmed.empty() && trimmed.size() <= kMaxDeleteName && MapDosPath(trimmed, oldPath) == 0 &&
      MapDosPath(targetName, targetPath) == 0) {
    CompleteReplacementOf(oldPath);
    CompleteReplacementOf(targetPath);
    std::string temp = ReplacementTempPath(ResolveFinalLinks(targetPath));
    struct stat info, target, existing;
    // Only a plain file with one name that nothing has open, on the target's
    // device, where no temporary file is.
    if (lstat(oldPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        !OpenOnAnotherChannel(oldPath, 0) && stat(targetPath.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        target.st_dev == info.st_dev && (target.st_ino != info.st_ino) &&
        lstat(temp.c_str(), &existing) != 0 && errno == ENOENT && temp.size() < kSignalPathRoom) {
      // Armed before the rename: nothing is at that path yet.
      Arm(gSpareSignalPath, temp);
      if (rename(oldPath.c_str(), temp.c_str()) == 0) {
        gSpare.Held = true;
        gSpare.Path = temp;
        gSpare.Device = info.st_dev;
        gSpare.Inode = info.st_ino;
        NoteHostEntryChanged(oldPath);
        NoteHostEntryChanged(temp);
        return;
      }
      Disarm(gSpareSignalPath);
    }
  }
  DeleteFile(oldName);
}
