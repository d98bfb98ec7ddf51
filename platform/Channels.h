// Numbered file channels: the one way the system reads and writes files,
// apart from the whole-file services of FileServices.h. Replacing a file as
// a whole is Replace.h's; a channel only writes the replacement's text.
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

#include "platform/Replace.h"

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
constexpr int kBodyChannel = 12;         // a listing, open from its count to the copy of its body (10: the new-files list)

// Binds `channel` to the named file. `recordLength` is used by Record only
// (1 to kMaxRecordLength, "Illegal function call" otherwise).
//
// Text read on an Input channel follows the line rules of LineRules.h: a
// line ends at CR LF, at a lone CR or at a lone LF, bytes 0 are dropped and
// byte 26 ends the file.
void OpenChannel(std::string_view name, int channel, ChannelMode mode, int recordLength = 0);

// Opens `channel` in Output mode for a file that replaces `name` as a whole
// (Replace.h): the text goes to a temporary file of this run, which
// CloseChannel commits over `name` as the plan says. Until then the file at
// `name` keeps its old text. A device or a FIFO is written in place instead.
// Opens `channel` in Input mode for whatever the name holds (a folder or a
// FIFO too), without failing when it cannot be opened: returns 0 when the
// channel is open, with the file's status in `info`, otherwise the host
// error number. The name must map (MapForAccess).
int TryOpenChannel(std::string_view name, int channel, struct stat& info);

// Makes the next read of an Input channel start at byte `offset` of its
// file, which must be the start of a line.
void RewindChannel(int channel, int64_t offset);

// `reader`, when not 0, is the channel reading the old text, which may stay
// open meanwhile.
void OpenReplacementChannel(std::string_view name, int channel, const ReplacePlan& plan = ReplacePlan(),
                            int reader = 0);

// A line is read in pieces of at most this many bytes, so that a line of any
// length is read in bounded memory.
constexpr size_t kLinePieceSize = 64 * 1024;

// A piece of a line: the first piece of a line holds its first
// kLinePieceSize bytes, or the whole line when it is shorter. `Text` is
// valid until the next call on the channel.
struct LinePiece {
  std::string_view Text;
  bool StartsLine;
  bool EndsLine;
  int64_t Offset;  // where the piece starts in the file; a first piece: where its line starts
};

// Reads the next piece of the current line, or of the next line once the
// last piece ended its line; `spill` holds the text when it had to be
// gathered. Fails with "Input past end of file" when a new line would start
// and no character is left.
LinePiece ReadLinePiece(int channel, std::string& spill);

// Puts into `pieces` (room for `room`) the lines that follow in the
// channel's buffer and lie whole in it, each as ReadLinePiece would give
// it (a first piece that ends its line); returns how many. 0 when the next
// line does not lie whole in the buffer, when a line is being read in
// pieces, or at the end of the text: ReadLinePiece reads on from there.
// The pieces' text is valid until the next call on the channel.
size_t ReadBufferedLines(int channel, LinePiece* pieces, size_t room);

// Reads what is left of the line of `piece`.
void SkipRestOfLine(int channel, const LinePiece& piece, std::string& spill);

// Reads the next line whole into `line`, without its line end.
void ReadLine(int channel, std::string& line);

// True when the next read would find no character or a byte 26.
bool AtEnd(int channel);

// Hands every piece from where the channel stands to the end of its text
// to `take` (called with a const LinePiece&), as a loop of AtEnd and
// ReadLinePiece would: the lines that lie whole in the buffer come from
// ReadBufferedLines many at a time, without a call of the channel for each.
template <typename Take>
void ReadEveryLinePiece(int channel, std::string& spill, Take&& take) {
  constexpr size_t kRoom = 64;
  LinePiece pieces[kRoom];
  bool inLine = false;  // the last piece did not end its line
  for (;;) {
    size_t count = inLine ? 0 : ReadBufferedLines(channel, pieces, kRoom);
    for (size_t k = 0; k < count; ++k) take(static_cast<const LinePiece&>(pieces[k]));
    if (count > 0) continue;
    if (!inLine && AtEnd(channel)) return;
    LinePiece piece = ReadLinePiece(channel, spill);
    inLine = !piece.EndsLine;
    take(static_cast<const LinePiece&>(piece));
  }
}

// Appends text unchanged; EndLine appends CR LF.
void WriteText(int channel, std::string_view text);
void EndLine(int channel);

// The file's length in bytes; an Output channel's buffer is written first.
int64_t FileLength(int channel);

// Reads record `recordNumber` (from 1) into `destination`, which has room for
// the channel's record length. Bytes beyond the end of the file read as zero.
void ReadRecord(int channel, int64_t recordNumber, unsigned char* destination);

// Writes pending output, closes the file and frees the channel; a
// replacement is committed. Closing a free channel does nothing.
void CloseChannel(int channel);

// Closes `channel` like CloseChannel, except that the commit of a
// replacement of an existing file waits for the disk in the background
// (Replace.h): until it is done the target keeps its old text, and every
// access to the target by name completes it first.
void CloseChannelInBackground(int channel);

// Opens `channel` in Output mode for text that stays in memory: nothing is
// written to any file until TakeKeptText hands the text over. `name` is
// only for reports. For a list that is to be put in place later, or not.
void OpenKeptChannel(std::string_view name, int channel);

// The text written to a channel of OpenKeptChannel; the channel is closed.
std::string TakeKeptText(int channel);

// Closes `channel` as after a failure: pending output is written, but a
// replacement is abandoned (its target keeps its old text) and the text of
// a kept channel dropped. Closing a free channel does nothing.
void AbandonOneChannel(int channel);

// Closes every open channel, writing pending output and committing the
// replacements they wrote (background commits still pending are
// FinishAllReplacements' of Replace.h).
void CloseAllChannels();

// Closes every open channel after a failure: pending output is written, but a
// replacement channel is abandoned and its temporary file removed.
void AbandonAllChannels();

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

// The file a channel is bound to, as it was when the channel opened it
// (not Known for a free channel).
FileIdentity OpenedIdentity(int channel);

// The status of that file then; nullptr for a free channel.
const struct stat* OpenedStatus(int channel);

// Where an Input channel's reading has got to in its file; once AtEnd, the
// end of the text (a byte 26 or the end of the file).
int64_t TextOffset(int channel);

// True when every line an Input channel has read that starts at `from` or
// later ended with CR LF and held no byte 0, a last line included: the
// file's bytes from `from` to TextOffset are then exactly what writing
// those lines out again gives.
bool ReadAsWritten(int channel, int64_t from);

// Appends the bytes `from` to `to` of the file an Input channel reads to an
// Output channel, as they are, letting the host copy them between the files
// where it can. The Input channel's reading stays where it is. A file that
// is shorter by now gives what it still has.
void CopyFileBytes(int inputChannel, int64_t from, int64_t to, int outputChannel);

// As CopyFileBytes, to two Output channels at once (each file gets the same
// bytes): the bytes are read once, in large blocks, and written to both.
void CopyFileBytesToBoth(int inputChannel, int64_t from, int64_t to, int firstOutput, int secondOutput);

#endif
