// Numbered file channels: the one way the system reads and writes files,
// apart from the whole-file services of FileServices.h.
//
// A channel (1 to 255) is bound to at most one open file. Text channels
// (Input, Output) read lines and write text through a buffer of their own;
// Record channels read fixed-length records. File names are DOS paths,
// mapped onto the host by DosPath.h. Every failure ends the run through
// FatalRunError with the message of its error code.
#ifndef DORIK_PLATFORM_CHANNELS_H
#define DORIK_PLATFORM_CHANNELS_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

enum class ChannelMode {
  Input,   // text, read only
  Output,  // text, write only; the file is created or emptied
  Record,  // fixed-length records, read and write (read only when the file may not be written)
};

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 255;
constexpr int kMaxRecordLength = 32767;

// The size of a text channel's buffer: allocated once per channel, the first
// time the channel is opened for text, and reused. Only the number of host
// reads and writes depends on it, never what a file holds.
constexpr int kTextBufferSize = 64 * 1024;

// The channels the run uses.
constexpr int kTableChannel = 1;         // DORIK.CNF while loading, then CNAMES.DRK
constexpr int kSelectionChannel = 2;     // CONF.DRK
constexpr int kDirectoryChannel = 3;     // the conference's directory table
constexpr int kSummaryChannel = 4;       // the summary list
constexpr int kConferenceChannel = 5;    // the conference list
constexpr int kMasterChannel = 6;        // ALLFILES.TXT
constexpr int kListingChannel = 7;       // a listing: read, or rewritten
constexpr int kSourceChannel = 8;        // body copy source; header text and TITLE
constexpr int kHeaderChannel = 9;        // ALLFILES.DRK, DIRHEAD

// Binds `channel` to the named file. `recordLength` is used by Record only
// (1 to kMaxRecordLength, "Illegal function call" otherwise).
//
// Text read on an Input channel uses CR LF line ends: a CR alone ends a line
// too, a LF inside a line is part of it, bytes 0 are dropped and byte 26
// ends the file. A file whose first line end is a LF rather than a CR (a file
// written on this host) uses LF as its line end instead, a CR directly before
// the LF being part of the line end; a lone CR is then part of its line.
void OpenChannel(std::string_view name, int channel, ChannelMode mode, int recordLength = 0);

// Opens `channel` in Output mode for a file that replaces `name` as a whole:
// the text goes to a temporary file in the same folder, which CloseChannel
// flushes to disk and renames over `name` (keeping its permission bits; a
// symbolic link keeps the link and its target is replaced). Until then the
// file at `name` keeps its old text. A fatal error, Ctrl-C or SIGTERM before
// the close removes the temporary file instead.
void OpenReplacementChannel(std::string_view name, int channel);

// Removes a temporary file that a killed run left beside `name`, if any.
void RemoveStaleReplacement(std::string_view name);

// Removes the file `oldName` as DeleteFile does, except that where it can
// (a plain file with one name, not open, beside the file `targetName`) its
// file is kept out of sight as the temporary file of the next replacement of
// `targetName`, which then reuses it instead of creating a new file. A spare
// that no replacement takes is removed at the next RemoveStaleReplacement,
// at the end of the run, or by Ctrl-C and SIGTERM.
void SetAsideForReplacement(std::string_view oldName, std::string_view targetName);

// The host path of the temporary file that a replacement of `hostTarget` (a
// host path whose last part is not a symbolic link) writes: a name in the
// same folder that no DOS name can ever name (it starts with a dot and holds
// a second dot).
std::string ReplacementTempPath(const std::string& hostTarget);

// Reads the next line into `line`, without its line end. Fails with
// "Input past end of file" when no character is left.
void ReadLine(int channel, std::string& line);

// Reads the next line exactly as ReadLine does, without copying it where it
// can: the result is valid until the next call on the channel, and refers to
// `spill` when the line had to be gathered there.
std::string_view ReadLineView(int channel, std::string& spill);

// True when the next read would find no character or a byte 26.
bool AtEnd(int channel);

// Appends text unchanged; EndLine appends CR LF.
void WriteText(int channel, std::string_view text);
void EndLine(int channel);

// The file's length in bytes; an Output channel's buffer is written first.
int64_t FileLength(int channel);

// Reads record `recordNumber` (from 1) into `destination`, which has room for
// the channel's record length. Bytes beyond the end of the file read as zero.
void ReadRecord(int channel, int64_t recordNumber, unsigned char* destination);

// Writes pending output, closes the file and frees the channel. Closing a
// free channel does nothing.
void CloseChannel(int channel);

// The most background replacements waiting at once; one more is completed
// before another is handed over.
constexpr int kMaxPendingReplacements = 8;

// Closes `channel` like CloseChannel, except that a replacement of an
// existing file is completed in the background: its text is all written at
// once, but the wait until the disk holds it and the rename over the target
// follow while the run goes on. Until then the target keeps its old text; an
// open of the target (under any name), a file service given it, and the end
// of the run (CloseAllChannels, AbandonAllChannels, SyncRenamedFolders)
// complete the replacement first. A failure of the background part ends the
// run with its error at the next of these, the target keeping its old text.
void CloseChannelInBackground(int channel);

// Completes the background replacement of the file at `hostPath` (or of the
// file it names through a link), if there is one; any replacement whose
// text the disk already holds is completed too.
void CompleteReplacementOf(const std::string& hostPath);

// True when a background replacement targets exactly `hostPath`.
bool PendingReplacementNamed(const std::string& hostPath);

// True when the file with the status `info` is open on a channel that may
// write it.
bool IsOpenForWriting(const struct stat& info);

// Closes every open channel, writing pending output (a replacement channel is
// completed). Used at the end of the run.
void CloseAllChannels();

// Closes every open channel after a failure: pending output is written, but a
// replacement channel is abandoned and its temporary file removed.
void AbandonAllChannels();

// Makes the renames of the replacements completed so far durable: each host
// folder that received one is synced once. CloseAllChannels and
// AbandonAllChannels call it; a run that closes its channels one by one calls
// it at its end. Until then a power cut may leave a listing with its old
// text, never with a part of the new one.
void SyncRenamedFolders();

// The text channels of the board's own host wrote to the file through a
// buffer of this many bytes: another reader of a file that is still being
// written sees the whole blocks of it.
constexpr int kVisibleBlockSize = 512;

// Called with a file just opened for reading (a channel, an existence test,
// a copy, a time stamp): when a text channel is still writing that file,
// writes out its pending whole blocks, so the reader sees what it would have
// seen through the host's 512-byte buffers, whatever the buffer size here.
// `info` is the file's status from its opening (st_mode 0 when unknown).
void RevealPendingOutput(int fd, const struct stat& info);

// True when `channel` is bound to a file.
bool ChannelIsOpen(int channel);

// Removes the temporary files of all unfinished replacements. Safe to call
// from a signal handler: it only calls unlink on paths prepared in advance.
void RemoveReplacementsFromSignal();

#endif
