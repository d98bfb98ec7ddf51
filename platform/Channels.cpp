#include "platform/Channels.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DORIK_WIDE_SCAN 1
#endif

#include <climits>
#include <cstring>

#include "platform/BackgroundFlush.h"
#include "platform/BackgroundWrite.h"
#include "platform/DosPath.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/HostCalls.h"
#include "platform/HostFiles.h"
#include "platform/LineRules.h"
#include "platform/Replace.h"
#include "platform/SignalCleanup.h"

namespace {

struct Channel {
  bool Open = false;
  ChannelMode Mode = ChannelMode::Input;
  int Fd = -1;
  bool ReadOnly = false;      // a Record channel that could not be opened for writing
  std::string DosName;        // as the caller named it, for the operator's report
  std::string HostPath;       // the host file; for a replacement its target
  bool HasIdentity = false;   // the file existed when opened: Device and Inode name it
  dev_t Device = 0;
  ino_t Inode = 0;
  int RecordLength = 0;       // Record only
  FileIdentity Opened;        // the file as it was when opened
  struct stat OpenedInfo = {};  // its status then

  char* Buffer = nullptr;     // kTextBufferSize bytes, allocated once per channel

  // Input: the bytes Position..Limit-1 of Buffer are unread. Limit stops
  // short of a byte 26. NextNul is the first byte 0 at or after Position, or
  // Limit when there is none.
  size_t Position = 0;
  size_t Limit = 0;
  size_t NextNul = 0;
  bool HostEnded = false;     // the host reported the end of the file
  bool MarkMet = false;       // a byte 26 was read: nothing after it counts
  bool AfterCr = false;       // the last line ended at a CR: a LF right after it is part of that line end
  int64_t LastCr = 0;         // where that CR lies in the file
  bool InLine = false;        // a piece of a line was read, the rest of the line not yet
  int64_t BlockStart = 0;     // where Buffer[0] lies in the file
  size_t BlockLength = 0;     // the bytes of the last host read
  int64_t TextEnd = -1;       // where the text ends (a byte 26 or the end of the file), once met
  int64_t LastIrregular = -1; // the latest place where the bytes differ from their lines written out

  // Output: bytes Stored..Pending-1 of Buffer are still to be written;
  // Flushed bytes are in the file.
  size_t Pending = 0;
  size_t Stored = 0;
  int64_t Flushed = 0;
  int64_t WritebackFrom = 0;  // a replacement: the bytes before it are on their way to the disk
  int WritebackTicket = -1;   // the flusher starting that writeback, until claimed

  int Replacement = -1;       // the slot of Replace.h whose temporary file this channel writes
  bool Durable = false;       // the replacement waits for the disk at its commit
  bool WrittenAtCommit = false;  // its commit has the host write the text out: a sync, or a rename over an old file
  bool HandedOver = false;    // some of its bytes went to the writer thread
  int FlushSite = kSiteWrite; // the site of the flush under way
  int FailedSite = kSiteWrite; // the site of the write that failed, when a flush fails
  bool Kept = false;          // OpenKeptChannel: the text stays in KeptText, no file is written
  std::string KeptText;
};

Channel gChannels[kLastChannel + 1];

// A replacement asks the host to start writing its text to the disk every
// so many bytes, so that the wait at its commit is short.
constexpr int64_t kWritebackStep = 8 << 20;

// A write beyond the host's file-size limit must fail with "Disk full"
// rather than end the process (SignalCleanup.h holds the signals' settings).
void IgnoreFileSizeSignal() {
  static bool done = false;
  if (done) return;
  done = true;
  IgnoreHarmlessSignals();
}

[[noreturn]] void Fail(int code, int site) { FatalRunErrorAt(code, site); }

// A failure of the host with the file it concerns, for the operator's line.
[[noreturn]] void FailOn(int code, int site, const char* operation, std::string_view dosName,
                         const std::string& hostPath, int error) {
  FatalFileError(code, site, FailureContext{operation, dosName, hostPath, error});
}

[[noreturn]] void FailOnChannel(int code, int site, const char* operation, const Channel& c, int error) {
  std::string dosName = c.DosName;
  std::string hostPath = c.HostPath;
  FailOn(code, site, operation, dosName, hostPath, error);
}

bool ChannelInRange(int channel) { return channel >= kFirstChannel && channel <= kLastChannel; }

Channel& BoundChannel(int channel, int site) {
  if (!ChannelInRange(channel) || !gChannels[channel].Open) Fail(kBadFileNameOrNumber, site);
  return gChannels[channel];
}

void FreeChannel(Channel& c) {
  char* buffer = c.Buffer;
  c = Channel();
  c.Buffer = buffer;
}

void RevealPendingOutputOf(const struct stat& info);

// Binds a free channel to an open host file; `info` is its status from
// OpenHostFile.
void BindChannel(int channel, ChannelMode mode, int fd, std::string_view dosName, const std::string& hostPath,
                 const struct stat& info) {
  Channel& c = gChannels[channel];
  FreeChannel(c);
  c.Open = true;
  c.Mode = mode;
  c.Fd = fd;
  c.DosName = std::string(dosName);
  c.HostPath = hostPath;
  if (info.st_mode != 0) {
    c.HasIdentity = true;
    c.Device = info.st_dev;
    c.Inode = info.st_ino;
    c.Opened = IdentityOf(info);
    c.OpenedInfo = info;
  }
  if (mode != ChannelMode::Record && c.Buffer == nullptr) c.Buffer = new char[kTextBufferSize];
  if (mode != ChannelMode::Output && info.st_mode != 0) RevealPendingOutputOf(info);
}

// True when the file at `hostPath` (with status `known`, nullptr when it
// is not known) is open on a channel other than `except`.
// `reader`, when not 0, is a channel that may stay open on the file: the
// one that reads the old text of a replacement.
bool OpenOnAnotherChannel(const std::string& hostPath, int except, const struct stat* known = nullptr,
                          int reader = 0) {
  struct stat info;
  bool exists = known != nullptr ? true : Host().Stat(hostPath.c_str(), &info) == 0;
  if (known != nullptr) info = *known;
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    const Channel& c = gChannels[channel];
    if (!c.Open || channel == except || (channel == reader && c.Mode == ChannelMode::Input)) continue;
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
  int code = MapForAccess(name, hostPath);
  if (code != 0) FailOn(code, kSiteOpen, "open", name, hostPath, 0);
  return hostPath;
}

int OpenForInput(std::string_view name, const std::string& hostPath, struct stat& info) {
  int fd = OpenForReading(hostPath, info);
  if (fd < 0) {
    int error = errno;
    FailOn(InputOpenErrorCode(error, hostPath), kSiteOpen, "open", name, hostPath, error);
  }
  if (S_ISDIR(info.st_mode)) {
    Host().Close(fd);
    FailOn(kPathFileAccessError, kSiteOpen, "open", name, hostPath, EISDIR);
  }
  return fd;
}

int OpenForOutput(std::string_view name, const std::string& hostPath, int channel, struct stat& info) {
  if (OpenOnAnotherChannel(hostPath, channel)) FailOn(kFileAlreadyOpen, kSiteOpen, "create", name, hostPath, 0);
  IgnoreFileSizeSignal();
  int fd = OpenHostFile(hostPath, O_WRONLY | O_CREAT | O_TRUNC, 0666, info);
  if (fd < 0) {
    int error = errno;
    FailOn(OutputOpenErrorCode(error), kSiteOpen, "create", name, hostPath, error);
  }
  NoteHostEntryChanged(hostPath);
  return fd;
}

int OpenForRecords(std::string_view name, const std::string& hostPath, bool& readOnly, struct stat& info) {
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
      FailOn(error == EROFS ? kPermissionDenied : kPathFileAccessError, kSiteOpen, "create", name, hostPath,
             error);
    }
    FailOn(InputOpenErrorCode(second, hostPath), kSiteOpen, "open", name, hostPath, second);
  }
  FailOn(OutputOpenErrorCode(error), kSiteOpen, "create", name, hostPath, error);
}

// Every write handed to the writer thread is made; 0 or the host error
// number of one that failed.
FailedWrite SettleWrittenBehind(Channel& c) {
  return c.HandedOver && c.Fd >= 0 ? SettleWrites(c.Fd) : FailedWrite();
}

// A list: a replacement that every run makes again, committed at its close.
bool IsList(const Channel& c) { return c.Replacement >= 0 && !c.Durable; }

// Whether `size` bytes of a replacement go to a writer thread. A file's
// first bytes are written here when they fit a buffer, so that a small
// file never waits for a hand-over; once any went to the writer, every
// later write of the file goes there too, in order.
bool GoesBehind(Channel& c, size_t size) {
  if (c.Replacement < 0 || (!c.HandedOver && size <= static_cast<size_t>(kTextBufferSize))) return false;
  c.HandedOver = true;
  return true;
}

// Ends the run when a write handed to the writer failed, at the site of that write.
void SettleOrFail(Channel& c) {
  FailedWrite failed = SettleWrittenBehind(c);
  if (failed.Error != 0) FailOnChannel(WriteErrorCode(failed.Error), failed.Site, "write", c, failed.Error);
}

WriteLane LaneOf(const Channel& c) { return c.Durable ? WriteLane::Listings : WriteLane::Lists; }

// The flusher is done with the channel's file.
void SettleWriteback(Channel& c) {
  if (c.WritebackTicket >= 0) ClaimFlush(c.WritebackTicket);
  c.WritebackTicket = -1;
}

// Has a flusher start writing a replacement's text to the disk every
// kWritebackStep bytes, where its commit would write it out: a durable
// one's sync then finds it mostly written, and a list's rename over the old
// list (which makes the host write the new one out) finds little left to
// do. A list that replaces nothing is left to the host's own writeback.
// Only a hint: a host that cannot start the writeback early writes it all
// at the sync or the rename.
void HintWriteback(Channel& c) {
  // The bytes still with the writer thread are not in the file yet.
  int64_t written = c.HandedOver ? c.Flushed - static_cast<int64_t>(kWriteBlockSize * kWriteBlocks) : c.Flushed;
  if (c.WrittenAtCommit && written - c.WritebackFrom >= kWritebackStep) {
    SettleWriteback(c);
    c.WritebackTicket = StartWriteback(c.Fd, c.WritebackFrom, written - c.WritebackFrom);
    c.WritebackFrom = written;
  }
}

// Writes an Output channel's pending bytes; 0 or the host error number.
int FlushOutput(Channel& c) {
  if (c.Kept) {
    c.KeptText.append(c.Buffer + c.Stored, c.Pending - c.Stored);
    c.Flushed += static_cast<int64_t>(c.Pending - c.Stored);
    c.Pending = c.Stored = 0;
    return 0;
  }
  if (GoesBehind(c, c.Pending - c.Stored)) {
    FailedWrite failed = WriteBehind(c.Fd, c.Buffer + c.Stored, c.Pending - c.Stored, LaneOf(c), c.FlushSite);
    c.Flushed += static_cast<int64_t>(c.Pending - c.Stored);
    c.Pending = c.Stored = 0;
    if (failed.Error != 0) {
      c.FailedSite = failed.Site;
      return failed.Error;
    }
    HintWriteback(c);
    return 0;
  }
  while (c.Stored < c.Pending) {
    size_t written = 0;
    int error = WriteAllBytes(c.Fd, c.Buffer + c.Stored, c.Pending - c.Stored, written);
    c.Stored += written;
    c.Flushed += static_cast<int64_t>(written);
    if (error != 0) return error;
  }
  c.Pending = c.Stored = 0;
  HintWriteback(c);
  return 0;
}

void FlushOrFail(Channel& c, int site) {
  c.FlushSite = c.FailedSite = site;
  int error = FlushOutput(c);
  c.FlushSite = kSiteWrite;
  if (error != 0) FailOnChannel(WriteErrorCode(error), c.FailedSite, "write", c, error);
}

bool HasRevealableOutput(const Channel& c) {
  return c.Open && c.Mode == ChannelMode::Output && c.Replacement < 0 && c.HasIdentity && c.Stored != c.Pending;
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
    if (error != 0) FailOnChannel(WriteErrorCode(error), kSiteWrite, "write", c, error);
  }
}

// Reads the next block of an Input channel; false when nothing more can be
// read. Only called when every byte of the buffer has been used.
bool Refill(Channel& c, int site) {
  c.Position = c.Limit = c.NextNul = 0;
  c.BlockStart += static_cast<int64_t>(c.BlockLength);
  c.BlockLength = 0;
  if (c.MarkMet || c.HostEnded) return false;
  ssize_t got = ReadSomeBytes(c.Fd, c.Buffer, kTextBufferSize);
  if (got < 0) {
    int error = errno;
    FailOnChannel(ReadErrorCode(error), site, "read", c, error);
  }
  if (got == 0) {
    c.HostEnded = true;
    c.TextEnd = c.BlockStart;
    return false;
  }
  c.BlockLength = static_cast<size_t>(got);
  size_t limit = static_cast<size_t>(got);
  if (const void* mark = std::memchr(c.Buffer, kEndOfTextMark, limit)) {
    limit = static_cast<size_t>(static_cast<const char*>(mark) - c.Buffer);
    c.MarkMet = true;
    c.TextEnd = c.BlockStart + static_cast<int64_t>(limit);
  }
  c.Limit = limit;
  const void* nul = std::memchr(c.Buffer, 0, limit);
  c.NextNul = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - c.Buffer) : limit;
  return limit > 0;
}

// The byte at `position` of the buffer, or the line it ends, reads
// otherwise than it would be written: a byte 0, a line end other than CR LF.
void NoteIrregular(Channel& c, size_t position) {
  c.LastIrregular = c.BlockStart + static_cast<int64_t>(position);
}

void SkipNul(Channel& c) {
  NoteIrregular(c, c.NextNul);
  c.Position = c.NextNul + 1;
  const void* nul = std::memchr(c.Buffer + c.Position, 0, c.Limit - c.Position);
  c.NextNul = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - c.Buffer) : c.Limit;
}

// After a line that ended at a CR: the LF of a CR LF, bytes 0 before it
// dropped, belongs to that line end.
void SettleLineEnd(Channel& c, int site) {
  while (c.AfterCr) {
    if (c.Position == c.Limit && !Refill(c, site)) {
      c.LastIrregular = c.LastCr;  // a CR alone at the end
      break;
    }
    if (c.Position == c.NextNul) {
      SkipNul(c);
      continue;
    }
    if (c.Buffer[c.Position] == '\n') {
      ++c.Position;
    } else {
      c.LastIrregular = c.LastCr;  // a CR alone
    }
    break;
  }
  c.AfterCr = false;
}

bool InputAtEnd(Channel& c, int site) {
  if (c.AfterCr) {
    // The common case: the LF of a CR LF, in the buffer.
    if (c.Position < c.NextNul && c.Buffer[c.Position] == '\n') {
      ++c.Position;
      c.AfterCr = false;
    } else {
      SettleLineEnd(c, site);
    }
  }
  return c.Position == c.Limit && !Refill(c, site);
}

// The first CR or LF among the `span` bytes at `start`, or nullptr: one
// pass over the line, sixteen bytes at a time where the processor can.
const char* FindLineEnd(const char* start, size_t span) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; at + 16 <= span; at += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + at));
    int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    if (found != 0) return start + at + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  for (; at < span; ++at) {
    if (IsLineEndByte(start[at])) return start + at;
  }
  return nullptr;
}

// Moves past the line end at `end`.
void PassLineEnd(Channel& c, const char* end) {
  size_t at = static_cast<size_t>(end - c.Buffer);
  if (*end == '\n') NoteIrregular(c, at);  // a LF alone
  c.Position = at + 1;
  c.AfterCr = *end == '\r';
  if (c.AfterCr) c.LastCr = c.BlockStart + static_cast<int64_t>(at);
  c.InLine = false;
}

void CloseFd(Channel& c) {
  SettleWrittenBehind(c);
  SettleWriteback(c);
  if (c.Fd >= 0) Host().Close(c.Fd);
  c.Fd = -1;
}

void AbandonChannel(int channel) {
  Channel& c = gChannels[channel];
  if (!c.Open) return;
  SettleWrittenBehind(c);
  SettleWriteback(c);
  if (c.Replacement >= 0) {
    c.Fd = -1;  // the replacement closes its own file
    AbandonReplacement(c.Replacement);
  } else {
    if (c.Mode == ChannelMode::Output && c.Fd >= 0) FlushOutput(c);
    CloseFd(c);
  }
  FreeChannel(c);
}

Channel& OutputChannel(int channel) {
  Channel& c = BoundChannel(channel, kSiteWrite);
  if (c.Mode != ChannelMode::Output) Fail(kBadFileMode, kSiteWrite);
  return c;
}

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
    if (c.Pending == static_cast<size_t>(kTextBufferSize)) FlushOrFail(c, kSiteWrite);
  }
}

void CloseReplacement(Channel& c, bool background) {
  FlushOrFail(c, kSiteClose);
  // A list is settled now; a new text's writes are settled by its commit,
  // before its sync.
  if (!c.Durable) SettleOrFail(c);
  SettleWriteback(c);
  int slot = c.Replacement;
  int64_t length = c.Flushed;
  c.Fd = -1;  // the replacement closes its own file
  FreeChannel(c);
  CommitReplacement(slot, length, background);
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
    if (Host().Fstat(fd, &known) == 0) RevealPendingOutputOf(known);
    return;
  }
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
      int fd = OpenForInput(name, hostPath, info);
      BindChannel(channel, mode, fd, name, hostPath, info);
      break;
    }
    case ChannelMode::Output: {
      int fd = OpenForOutput(name, hostPath, channel, info);
      BindChannel(channel, mode, fd, name, hostPath, info);
      break;
    }
    case ChannelMode::Record: {
      bool readOnly = false;
      int fd = OpenForRecords(name, hostPath, readOnly, info);
      BindChannel(channel, mode, fd, name, hostPath, info);
      gChannels[channel].ReadOnly = readOnly;
      gChannels[channel].RecordLength = recordLength;
      break;
    }
  }
}

void OpenReplacementChannel(std::string_view name, int channel, const ReplacePlan& plan, int reader) {
  std::string hostPath = PrepareOpen(name, channel);
  // A plan made from what was read knows the target already.
  bool known = !plan.Target.empty();
  std::string target = known ? plan.Target : ResolveFinalLinks(hostPath);
  struct stat info = plan.TargetInfo;
  bool existed = known || Host().Stat(target.c_str(), &info) == 0;
  // Only a target that is not there is a new file: one the host cannot tell
  // about would lose its old text to the rename.
  if (!existed && errno != ENOENT && errno != ENOTDIR) {
    FailOn(OutputOpenErrorCode(errno), kSiteOpen, "create", name, hostPath, errno);
  }
  if (OpenOnAnotherChannel(target, channel, existed ? &info : nullptr, reader)) {
    FailOn(kFileAlreadyOpen, kSiteOpen, "create", name, hostPath, 0);
  }
  if (existed && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    // A device or a FIFO cannot be replaced by renaming: it is written in place.
    struct stat opened;
    int fd = OpenForOutput(name, target, channel, opened);
    BindChannel(channel, ChannelMode::Output, fd, name, target, opened);
    return;
  }
  IgnoreFileSizeSignal();
  int fd = -1;
  int slot = BeginReplacement(target, hostPath, name, existed ? &info : nullptr, plan, fd);
  struct stat opened;
  if (Host().Fstat(fd, &opened) != 0) opened.st_mode = 0;
  BindChannel(channel, ChannelMode::Output, fd, name, target, opened);
  Channel& c = gChannels[channel];
  c.Replacement = slot;
  c.Durable = plan.Durable;
  c.WrittenAtCommit = plan.Durable || existed;
  if (existed) {
    c.HasIdentity = true;
    c.Device = info.st_dev;
    c.Inode = info.st_ino;
  } else {
    c.HasIdentity = false;
  }
}

namespace {

Channel& InputChannel(int channel, int site) {
  Channel& c = BoundChannel(channel, site);
  if (c.Mode != ChannelMode::Input) Fail(kBadFileMode, site);
  return c;
}

// The next piece of an Input channel that is not at its end.
LinePiece NextPiece(Channel& c, std::string& spill) {
  bool starts = !c.InLine;
  int64_t offset = c.BlockStart + static_cast<int64_t>(c.Position);
  // The common case: the rest of the line and its line end lie in the
  // buffer, before any byte 0.
  if (c.Position < c.Limit) {
    const char* start = c.Buffer + c.Position;
    const char* end = FindLineEnd(start, c.NextNul - c.Position);
    if (end != nullptr) {
      PassLineEnd(c, end);
      return LinePiece{std::string_view(start, static_cast<size_t>(end - start)), starts, true, offset};
    }
  }
  spill.clear();
  for (;;) {
    if (c.Position == c.Limit && !Refill(c, kSiteReadLine)) {
      c.InLine = false;  // a last line without line end
      c.LastIrregular = c.TextEnd;
      return LinePiece{spill, starts, true, offset};
    }
    if (c.Position == c.NextNul) {
      SkipNul(c);  // bytes 0 are dropped
      continue;
    }
    size_t room = kLinePieceSize - spill.size();
    if (room == 0) {
      c.InLine = true;
      return LinePiece{spill, starts, false, offset};
    }
    const char* start = c.Buffer + c.Position;
    size_t span = c.NextNul - c.Position;
    if (span > room) span = room;
    const char* end = FindLineEnd(start, span);
    if (end != nullptr) {
      spill.append(start, static_cast<size_t>(end - start));
      PassLineEnd(c, end);
      return LinePiece{spill, starts, true, offset};
    }
    spill.append(start, span);
    c.Position += span;
  }
}

// The line ends among the 64 bytes at `start`: bit i of `cr` is set when
// byte i is a CR, of `lf` when it is a LF. Lowest: the place of the lowest
// bit set (any place when none is).
constexpr size_t kScanBlock = 64;

struct LineEndBits {
  uint64_t Cr;
  uint64_t Lf;
};

struct PlainScan {
  static LineEndBits Bits(const char* start) {
    LineEndBits bits{0, 0};
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t part = 0; part < kScanBlock / 16; ++part) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 16 * part));
      bits.Cr |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)))} << (16 * part);
      bits.Lf |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)))} << (16 * part);
    }
#else
    for (size_t at = 0; at < kScanBlock; ++at) {
      bits.Cr |= uint64_t{start[at] == '\r'} << at;
      bits.Lf |= uint64_t{start[at] == '\n'} << at;
    }
#endif
    return bits;
  }
  static size_t Lowest(uint64_t bits) { return static_cast<size_t>(__builtin_ctzll(bits | (uint64_t{1} << 63))); }
};

#if defined(DORIK_WIDE_SCAN)
// The same with the 32-byte compares and the bit instructions of processors
// that have them (chosen at run time).
struct WideScan {
  [[gnu::target("avx2")]] static LineEndBits Bits(const char* start) {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + 32));
    return LineEndBits{Mask(low, cr) | Mask(high, cr) << 32, Mask(low, lf) | Mask(high, lf) << 32};
  }
  [[gnu::target("avx2")]] static uint64_t Mask(__m256i bytes, __m256i mark) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, mark)))};
  }
  [[gnu::target("bmi")]] static size_t Lowest(uint64_t bits) { return static_cast<size_t>(_tzcnt_u64(bits)); }
};

bool HasWideScan() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  return has;
}
#endif

// At most how many line ends CutWholeLines finds before it cuts lines at
// them.
constexpr size_t kLineEndsWanted = 64;

// Puts into `pieces` (room for `room`) the lines that lie whole in the
// buffer before the next byte 0 and whose line ends are found in whole
// blocks of 64 bytes, each as NextPiece gives it and with its line end
// settled as InputAtEnd settles it. The line ends of many blocks are found
// first, 64 bytes at a time and without a test for each of them, then the
// lines are cut at them. Stops where a line reaches the last bytes before
// the byte 0 or the end of the buffer, leaving the rest to NextPiece.
// Called at the start of a line; returns how many it put.
template <typename Scan>
inline size_t CutWholeLines(Channel& c, LinePiece* pieces, size_t room) {
  const char* buffer = c.Buffer;
  const size_t stop = c.NextNul;
  const int64_t base = c.BlockStart;
  uint32_t ends[kLineEndsWanted + kScanBlock];
  size_t taken = 0;
  size_t position = c.Position;  // where the next line starts
  while (taken < room) {
    // The places of the line ends from `position` on, block by block; the
    // LF of a CR LF is not one (its CR is). `position` starts a line, so
    // the byte before it is no CR whose LF it could be.
    const size_t wanted = room - taken < kLineEndsWanted ? room - taken : kLineEndsWanted;
    size_t found = 0;  // below `wanted` before each block, so at most wanted - 1 + kScanBlock after it
    size_t block = position;
    uint64_t crBefore = 0;  // bit 0: the last byte of the block before is a CR
    for (; found < wanted && block + kScanBlock <= stop; block += kScanBlock) {
      LineEndBits marks = Scan::Bits(buffer + block);
      uint64_t bits = marks.Cr | (marks.Lf & ~(marks.Cr << 1 | crBefore));
      crBefore = marks.Cr >> 63;
      // Two at once without a test, which covers most blocks of text;
      // each place counts when there was a bit left to take it from.
      for (size_t k = 0; k < 2; ++k) {
        ends[found] = static_cast<uint32_t>(block + Scan::Lowest(bits));
        found += bits != 0;
        bits &= bits - 1;
      }
      while (bits != 0) {
        ends[found++] = static_cast<uint32_t>(block + Scan::Lowest(bits));
        bits &= bits - 1;
      }
    }
    // The lines they end.
    for (size_t k = 0; k < found; ++k) {
      const size_t end = ends[k];
      pieces[taken++] = LinePiece{std::string_view(buffer + position, end - position), true, true,
                                  base + static_cast<int64_t>(position)};
      if (buffer[end] == '\n') {
        c.LastIrregular = base + static_cast<int64_t>(end);  // a LF alone
        position = end + 1;
      } else if (end + 1 == stop) {
        // What follows the CR is InputAtEnd's to see.
        c.Position = end + 1;
        c.AfterCr = true;
        c.LastCr = base + static_cast<int64_t>(end);
        c.InLine = false;
        return taken;
      } else if (buffer[end + 1] == '\n') {
        position = end + 2;
      } else {
        c.LastIrregular = base + static_cast<int64_t>(end);  // a CR alone
        position = end + 1;
      }
      if (taken == room) break;
    }
    if (found == 0 || block + kScanBlock > stop) break;
  }
  c.Position = position;
  c.InLine = false;
  return taken;
}

size_t TakeWholeLines(Channel& c, LinePiece* pieces, size_t room) { return CutWholeLines<PlainScan>(c, pieces, room); }

#if defined(DORIK_WIDE_SCAN)
[[gnu::target("avx2,bmi"), gnu::flatten]] size_t TakeWholeLinesWide(Channel& c, LinePiece* pieces, size_t room) {
  return CutWholeLines<WideScan>(c, pieces, room);
}
#endif

}  // namespace

LinePiece ReadLinePiece(int channel, std::string& spill) {
  Channel& c = InputChannel(channel, kSiteReadLine);
  if (!c.InLine && InputAtEnd(c, kSiteReadLine)) Fail(kInputPastEnd, kSiteReadLine);
  return NextPiece(c, spill);
}

size_t ReadBufferedLines(int channel, LinePiece* pieces, size_t room) {
  Channel& c = InputChannel(channel, kSiteReadLine);
  if (c.InLine || InputAtEnd(c, kSiteReadLine)) return 0;
#if defined(DORIK_WIDE_SCAN)
  if (HasWideScan()) return TakeWholeLinesWide(c, pieces, room);
#endif
  return TakeWholeLines(c, pieces, room);
}

void ReadLine(int channel, std::string& line) {
  line.clear();
  std::string spill;
  for (;;) {
    LinePiece piece = ReadLinePiece(channel, spill);
    line.append(piece.Text);
    if (piece.EndsLine) return;
  }
}

void SkipRestOfLine(int channel, const LinePiece& piece, std::string& spill) {
  bool ends = piece.EndsLine;
  while (!ends) ends = ReadLinePiece(channel, spill).EndsLine;
}

bool AtEnd(int channel) { return InputAtEnd(InputChannel(channel, kSiteAtEnd), kSiteAtEnd); }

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
    FlushOrFail(c, kSiteFileLength);
    SettleOrFail(c);
  }
  struct stat info;
  if (Host().Fstat(c.Fd, &info) != 0) FailOnChannel(kDeviceIoError, kSiteFileLength, "read", c, errno);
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
      ssize_t part =
          Host().Pread(c.Fd, destination + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (part < 0 && errno == EINTR) continue;
      if (part < 0 && (errno == EINVAL || errno == EOVERFLOW)) break;
      if (part < 0) {
        int error = errno;
        FailOnChannel(ReadErrorCode(error), kSiteReadRecord, "read", c, error);
      }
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
  if (c.Replacement >= 0) {
    CloseReplacement(c, false);
    return;
  }
  if (c.Mode == ChannelMode::Output) {
    FlushOrFail(c, kSiteClose);
    int fd = c.Fd;
    c.Fd = -1;
    if (fd >= 0 && Host().Close(fd) != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT)) {
      int error = errno;
      int closeCode = error == EIO ? kDeviceIoError : kDiskFull;
      std::string dosName = c.DosName;
      std::string hostPath = c.HostPath;
      FreeChannel(c);
      FailOn(closeCode, kSiteClose, "write", dosName, hostPath, error);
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
  if (c.Replacement < 0) {
    CloseChannel(channel);
    return;
  }
  CloseReplacement(c, true);
}

void OpenKeptChannel(std::string_view name, int channel) {
  if (!ChannelInRange(channel)) Fail(kBadFileNameOrNumber, kSiteOpen);
  if (gChannels[channel].Open) Fail(kFileAlreadyOpen, kSiteOpen);
  struct stat none = {};
  BindChannel(channel, ChannelMode::Output, -1, name, std::string(), none);
  gChannels[channel].Kept = true;
}

std::string TakeKeptText(int channel) {
  Channel& c = OutputChannel(channel);
  std::string text;
  if (c.Kept) {
    FlushOutput(c);
    text.swap(c.KeptText);
  }
  CloseChannel(channel);
  return text;
}

void AbandonOneChannel(int channel) {
  if (ChannelInRange(channel)) AbandonChannel(channel);
}

void CloseAllChannels() {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) CloseChannel(channel);
}

void AbandonAllChannels() {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) AbandonChannel(channel);
  AbandonAllReplacements();
}

bool ChannelIsOpen(int channel) { return ChannelInRange(channel) && gChannels[channel].Open; }

const struct stat* OpenedStatus(int channel) {
  if (!ChannelInRange(channel) || !gChannels[channel].Open || !gChannels[channel].Opened.Known) return nullptr;
  return &gChannels[channel].OpenedInfo;
}

FileIdentity OpenedIdentity(int channel) {
  if (!ChannelInRange(channel) || !gChannels[channel].Open) return FileIdentity();
  return gChannels[channel].Opened;
}

int64_t TextOffset(int channel) {
  Channel& c = InputChannel(channel, kSiteAtEnd);
  if (c.Position == c.Limit && c.TextEnd >= 0) return c.TextEnd;
  return c.BlockStart + static_cast<int64_t>(c.Position);
}

bool ReadAsWritten(int channel, int64_t from) { return InputChannel(channel, kSiteAtEnd).LastIrregular < from; }

void CopyFileBytes(int inputChannel, int64_t from, int64_t to, int outputChannel) {
  Channel& in = InputChannel(inputChannel, kSiteReadLine);
  Channel& out = OutputChannel(outputChannel);
  FlushOrFail(out, kSiteWrite);
  // The host's copy goes after every byte handed to the writer thread.
  SettleOrFail(out);
  constexpr int64_t kLargestStep = 1 << 30;
  off_t offset = static_cast<off_t>(from);
  bool direct = true;
  while (offset < to) {
    int64_t step = to - offset < kLargestStep ? to - offset : kLargestStep;
    if (direct) {
      ssize_t copied = Host().CopyFileRange(in.Fd, &offset, out.Fd, static_cast<size_t>(step));
      if (copied > 0) {
        out.Flushed += copied;
        HintWriteback(out);
        continue;
      }
      if (copied == 0) return;  // the file is shorter now: the copy ends with it
      int error = errno;
      if (error == EINTR) continue;
      if (!HostCannotCopy(error)) FailOnChannel(WriteErrorCode(error), kSiteWrite, "write", out, error);
      direct = false;
    }
    if (step > kTextBufferSize) step = kTextBufferSize;
    ssize_t got = Host().Pread(in.Fd, out.Buffer, static_cast<size_t>(step), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      FailOnChannel(ReadErrorCode(error), kSiteReadLine, "read", in, error);
    }
    if (got == 0) return;
    offset += got;
    out.Stored = 0;
    out.Pending = static_cast<size_t>(got);
    FlushOrFail(out, kSiteWrite);
  }
}

namespace {

// Writes `size` bytes of `data` to an Output channel's file, past what its
// buffer held (written first by the caller).
void WriteThrough(Channel& out, const char* data, size_t size) {
  size_t written = size;
  FailedWrite failed{0, kSiteWrite};
  if (GoesBehind(out, size)) {
    failed = WriteBehind(out.Fd, data, size, LaneOf(out), kSiteWrite);
  } else {
    failed.Error = WriteAllBytes(out.Fd, data, size, written);
  }
  out.Flushed += static_cast<int64_t>(written);
  if (failed.Error != 0) FailOnChannel(WriteErrorCode(failed.Error), failed.Site, "write", out, failed.Error);
  HintWriteback(out);
}

// Adds bytes to an Output channel. A list (the master list) takes them
// into its buffer when they fit, so that the small bodies of many listings
// go to the writer thread in the buffer's large writes; otherwise the
// buffer is written, then the bytes straight from `data`.
void PutBytes(Channel& out, const char* data, size_t size) {
  if (IsList(out) && size < static_cast<size_t>(kTextBufferSize) - out.Pending) {
    std::memcpy(out.Buffer + out.Pending, data, size);
    out.Pending += size;
    return;
  }
  FlushOrFail(out, kSiteWrite);
  WriteThrough(out, data, size);
}

// Read once for both copies: cheaper than two copies by the host.
constexpr size_t kBothCopyBlock = 256 * 1024;

}  // namespace

void CopyFileBytesToBoth(int inputChannel, int64_t from, int64_t to, int firstOutput, int secondOutput) {
  Channel& in = InputChannel(inputChannel, kSiteReadLine);
  Channel& first = OutputChannel(firstOutput);
  Channel& second = OutputChannel(secondOutput);
  // What the buffers hold goes first (a list's stays, and the copy joins it).
  if (!IsList(first)) FlushOrFail(first, kSiteWrite);
  if (!IsList(second)) FlushOrFail(second, kSiteWrite);
  static char* block = new char[kBothCopyBlock];
  for (int64_t offset = from; offset < to;) {
    size_t step = to - offset < static_cast<int64_t>(kBothCopyBlock) ? static_cast<size_t>(to - offset) : kBothCopyBlock;
    ssize_t got = Host().Pread(in.Fd, block, step, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      FailOnChannel(ReadErrorCode(error), kSiteReadLine, "read", in, error);
    }
    if (got == 0) return;  // the file is shorter now: the copies end with it
    PutBytes(first, block, static_cast<size_t>(got));
    PutBytes(second, block, static_cast<size_t>(got));
    offset += got;
  }
}

int TryOpenChannel(std::string_view name, int channel, struct stat& info) {
  std::string hostPath = PrepareOpen(name, channel);
  int fd = OpenForReading(hostPath, info);
  if (fd < 0) return errno;
  BindChannel(channel, ChannelMode::Input, fd, name, hostPath, info);
  return 0;
}

void RewindChannel(int channel, int64_t offset) {
  Channel& c = InputChannel(channel, kSiteReadLine);
  if (Host().Lseek(c.Fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    FailOnChannel(ReadErrorCode(errno), kSiteReadLine, "read", c, errno);
  }
  c.Position = c.Limit = c.NextNul = 0;
  c.HostEnded = c.MarkMet = c.AfterCr = c.InLine = false;
  c.LastCr = 0;
  c.BlockStart = offset;
  c.BlockLength = 0;
  c.TextEnd = -1;
  c.LastIrregular = -1;
}
