/*
 * Exercises the numbered channels against real files in a board folder: bytes are put on the host,
 * read or written through a channel, and the result is compared with the bytes or lines expected.
 * Reading is checked several ways over the same file, with the rule of LineRules.h as the measure,
 * so the buffered paths cannot drift from it. The helpers share one channel, kSourceChannel, and
 * must close it before the next one opens it. Failures are judged by the report that ends the run,
 * and host limits or replaced host calls provoke those the file system would not give by itself.
 */
#include "platform/Channels.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/FileServices.h"
#include "platform/HostCalls.h"
#include "platform/LineRules.h"
#include "platform/PlatformTestHelpers.h"

namespace {

using ChannelTest = BoardFolderTest;

// Every line of a file, read the way the run reads: the end test before each line.
std::vector<std::string> ReadAllLines(const std::string& name) {
  std::vector<std::string> lines;
  std::string line;
  OpenChannel(name, kSourceChannel, ChannelMode::Input);
  // AtEnd guards each read, because ReadLine with no character left ends the run instead of
  // returning a failure.
  while (!AtEnd(kSourceChannel)) {
    ReadLine(kSourceChannel, line);
    lines.push_back(line);
  }
  // The channel number must be freed here: the other helpers open the same one, and opening a
  // bound channel ends the run with "File already open".
  CloseChannel(kSourceChannel);
  return lines;
}

// The same, read in pieces; every piece but a line's last is full, and the
// first piece of a line says so.
std::vector<std::string> ReadAllLineViews(const std::string& name) {
  std::vector<std::string> lines;
  std::string spill;
  OpenChannel(name, kSourceChannel, ChannelMode::Input);
  while (!AtEnd(kSourceChannel)) {
    LinePiece piece = ReadLinePiece(kSourceChannel, spill);
    // The inner loop below runs until a piece ends its line, so whatever comes next here has to be
    // the start of a new one.
    EXPECT_TRUE(piece.StartsLine);
    // The text is copied at once, since the view in the piece is valid only until the next call on
    // the channel.
    std::string line(piece.Text);
    while (!piece.EndsLine) {
      // A piece that leaves its line open must be full. A short one would mean the reader had cut
      // the line at the edge of its buffer.
      EXPECT_EQ(piece.Text.size(), kLinePieceSize);
      piece = ReadLinePiece(kSourceChannel, spill);
      EXPECT_FALSE(piece.StartsLine);
      line.append(piece.Text);
    }
    lines.push_back(line);
  }
  CloseChannel(kSourceChannel);
  return lines;
}

// Reads the file in pieces and checks, for every line start, the channel's
// claim that the bytes from there to the end of the text are exactly the
// lines written out again with CR LF: the claim must be true when, and only
// when, they are. Returns how many line starts the claim held for.
int CheckReadAsWritten(const std::string& name, const std::string& bytes) {
  // Offset and text of each line, index for index. Continuation pieces add to the last text but
  // give no new start, so a line of three pieces still counts once.
  std::vector<int64_t> starts;
  std::vector<std::string> lines;
  std::string spill;
  OpenChannel(name, kSourceChannel, ChannelMode::Input);
  while (!AtEnd(kSourceChannel)) {
    LinePiece piece = ReadLinePiece(kSourceChannel, spill);
    if (piece.StartsLine) {
      starts.push_back(piece.Offset);
      lines.emplace_back();
    }
    lines.back().append(piece.Text);
  }
  // The end of the text, not of the file: for "ONE\r\n", a byte 26 and "TWO\r\n" it is 5, and what
  // follows the byte 26 takes no part in the comparison below.
  int64_t end = TextOffset(kSourceChannel);
  EXPECT_EQ(end, static_cast<int64_t>(ReadableText(bytes).size()));
  int held = 0;
  std::string written;
  for (size_t k = starts.size(); k-- > 0;) {
    written.insert(0, lines[k] + "\r\n");
    // The length end - start takes part in the comparison, so a text that merely begins alike is
    // not taken as the same.
    bool same = bytes.compare(static_cast<size_t>(starts[k]), static_cast<size_t>(end - starts[k]), written) == 0;
    // Equality checks both directions: a claim wrongly made would let a copy carry over bytes that
    // differ from the rewritten lines, a claim wrongly withheld would go unnoticed otherwise.
    EXPECT_EQ(ReadAsWritten(kSourceChannel, starts[k]), same) << "line " << k << " at " << starts[k];
    if (same) ++held;
  }
  CloseChannel(kSourceChannel);
  return held;
}

// The same, every piece handed over by the channel in one call.
std::vector<std::string> ReadAllLinesInOneCall(const std::string& name) {
  std::vector<std::string> lines;
  std::string spill;
  OpenChannel(name, kSourceChannel, ChannelMode::Input);
  // The text is appended inside the callback because the pieces point into the channel's storage
  // and lose their validity with the next call on it.
  ReadEveryLinePiece(kSourceChannel, spill, [&lines](const LinePiece& piece) {
    if (piece.StartsLine) lines.emplace_back();
    lines.back().append(piece.Text);
  });
  // The call has to stop exactly at the end of the text, leaving nothing for a later read.
  EXPECT_TRUE(AtEnd(kSourceChannel));
  CloseChannel(kSourceChannel);
  return lines;
}

// The lines the one rule of LineRules.h reads from the same bytes.
std::vector<std::string> RuleLines(const std::string& bytes) {
  // No channel takes part here: the bytes come from memory, which makes this the independent
  // answer the channel's readers are compared with.
  std::vector<std::string> lines;
  std::string_view text = ReadableText(bytes);
  size_t position = 0;
  std::string line;
  while (NextTextLine(text, position, line)) lines.push_back(line);
  return lines;
}

// Small files, one per rule or mixture of rules, each read by the three channel helpers and by the
// plain rule. The expected lines are spelled out, so an error common to all the readers shows up
// too.
TEST_F(ChannelTest, ReadLineFollowsTheLineRules) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  // Texts holding a byte 0 are given with a length, since a plain literal would stop at the first
  // one. The length 10 in "bytes 0 dropped" takes in the literal's own closing 0 as well, so two
  // bytes 0 follow the CR LF. They count as characters that start a line, which is why an empty
  // line comes after "ABC". Where C or D follows a byte 26 the literal is split, because the
  // escape would otherwise take those letters as hex digits.
  const Case cases[] = {
      {"CR LF ends", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
      {"CR alone ends", "ONE\rTWO\r", {"ONE", "TWO"}},
      {"last line without end", "ONE\r\nTWO", {"ONE", "TWO"}},
      {"empty lines", "\r\n\r\nX\r\n", {"", "", "X"}},
      {"LF appended to a CR LF file", "ONE\r\nA\nB\r\n", {"ONE", "A", "B"}},
      {"character after CR is kept", "ONE\rXTWO\r\n", {"ONE", "XTWO"}},
      {"bytes 0 dropped", std::string("A\0B\0\0C\r\n\0", 10), {"ABC", ""}},
      {"byte 26 ends the file", "ONE\r\n\x1aTWO\r\n", {"ONE"}},
      {"byte 26 inside a line", "AB\x1a" "CD\r\n", {"AB"}},
      {"CR LF then 26", "ONE\r\nTWO\r\n\x1a", {"ONE", "TWO"}},
      {"only 26", "\x1a", {}},
      {"empty file", "", {}},
      {"a 0 between CR and LF", std::string("A\r\0\nB\r\n", 7), {"A", "B"}},
      {"LF CR is two line ends", "A\n\rB\r\n", {"A", "", "B"}},
      {"control bytes kept", "\t\x01\x7f\xff\r\n", {"\t\x01\x7f\xff"}},
      // Files written on this host: LF is the line end.
      {"LF file", "ONE\nTWO\n", {"ONE", "TWO"}},
      {"LF file, last line open", "ONE\nTWO", {"ONE", "TWO"}},
      // A CR ends a line there as well, so the lines stay the same once
      // the file is written again with CR LF.
      {"LF file ends a line at a lone CR", "ONE\nA\rB\nC\r\nD", {"ONE", "A", "B", "C", "D"}},
      {"LF file, a 0 between CR and LF", std::string("ONE\nA\r\0\nB\n", 10), {"ONE", "A", "B"}},
      {"LF file starting empty", "\nX\n", {"", "X"}},
      {"LF file with 0 and 26", std::string("A\0B\nC\x1a\nD\n", 10), {"AB", "C"}},
      {"26 before any line end", "AB\x1a\nCD\n", {"AB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Folder.File("TEXT.TXT"), c.Bytes);
    EXPECT_EQ(ReadAllLines("TEXT.TXT"), c.Lines);
    EXPECT_EQ(ReadAllLineViews("TEXT.TXT"), c.Lines);
    EXPECT_EQ(ReadAllLinesInOneCall("TEXT.TXT"), c.Lines);
    EXPECT_EQ(RuleLines(c.Bytes), c.Lines);
    // The count is not used: how many line starts qualify differs from case to case, and the
    // helper's own expectations do the checking.
    CheckReadAsWritten("TEXT.TXT", c.Bytes);
  }
}

// The random source has a fixed seed, so a failing round can be repeated with the same bytes. The
// traced round number tells which one it was.
TEST_F(ChannelTest, EveryLineReaderReadsTheLinesOfTheOneRule) {
  // Random files of a few buffers, made of the bytes the line rules treat
  // specially, with CR LF or LF as the first line end.
  std::mt19937 random(20261222);
  // CR stands in the list twice, which makes it twice as frequent as each other entry and so
  // brings up more lone CRs, CR CR and CR before a byte 0.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\r', 'c', ' '};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = round % 2 == 0 ? "first\r\n" : "first\n";
    // One, two or three buffers of 65536 bytes plus up to 4095 more, so the end of the file falls
    // at varying places in the last buffer.
    size_t size = static_cast<size_t>(kTextBufferSize) * (1 + round % 3) + random() % 4096;
    while (bytes.size() < size) {
      unsigned pick = random() % 64;
      // Of 64 values 8 choose from the alphabet, so about one byte in eight is special; the others
      // become letters from 'd' to 'w'.
      bytes += pick < 8 ? alphabet[pick] : static_cast<char>('d' + pick % 20);
    }
    // In rounds 4, 9, 14 and so on, a byte 26 in the middle hides the second half of the file from
    // the readers.
    if (round % 5 == 4) bytes[bytes.size() / 2] = '\x1a';
    // In rounds 3, 10, 17 and so on, a run of 131077 equal letters gives a line that takes at
    // least three pieces. It goes in at one third of the file, ahead of the byte 26 that round 24
    // also has.
    if (round % 7 == 3) bytes.insert(bytes.size() / 3, std::string(kLinePieceSize * 2 + 5, 'L'));
    WriteFile(Folder.File("RANDOM.TXT"), bytes);
    // Computed once from the bytes in memory; all three channel readers must arrive at it.
    std::vector<std::string> expected = RuleLines(bytes);
    EXPECT_EQ(ReadAllLines("RANDOM.TXT"), expected);
    EXPECT_EQ(ReadAllLineViews("RANDOM.TXT"), expected);
    EXPECT_EQ(ReadAllLinesInOneCall("RANDOM.TXT"), expected);
    // A tail of plain CR LF lines, which reads as it is written from its
    // first line on, the line before it included when that ends with CR LF.
    std::string tail = bytes.substr(0, ReadableText(bytes).size());
    // Each step ends the line before it and starts a new one. The first CR LF therefore closes
    // whatever the random text left open, and the one after the loop closes "entry 49".
    for (int i = 0; i < 50; ++i) tail += "\r\nentry " + std::to_string(i);
    tail += "\r\n";
    WriteFile(Folder.File("RANDOM.TXT"), tail);
    // The 50 "entry" lines must qualify. It is a lower bound because lines in front of them do as
    // well when they happen to end with CR LF and hold no byte 0.
    EXPECT_GE(CheckReadAsWritten("RANDOM.TXT", tail), 50);
  }
}

// Every piece a reader gave, and the channel's answers after the last one.
struct PieceRecord {
  // A string of its own, not the view of the piece: the record is compared after the channel has
  // moved on and been closed.
  std::string Text;
  bool StartsLine;
  bool EndsLine;
  int64_t Offset;
  bool operator==(const PieceRecord&) const = default;
};

// Everything one reading yields, so that two ways of reading are compared with a single ==. A
// difference in piece borders or offsets counts even when the joined lines are equal.
struct ReadingRecord {
  std::vector<PieceRecord> Pieces;
  int64_t End = 0;
  std::vector<bool> AsWritten;  // ReadAsWritten from each line start
  bool operator==(const ReadingRecord&) const = default;
};

// How a file is read: line by line, in one call, or in batches of `room`
// lines from the buffer.
enum class Reader { LineByLine, InOneCall, InBatches };

// `room` matters for InBatches alone. Whichever way is chosen, the pieces pass through the same
// `keep`, so that differences come from the channel and not from the recording.
ReadingRecord RecordReading(const std::string& name, Reader reader, size_t room = 0) {
  ReadingRecord record;
  std::string spill;
  OpenChannel(name, kSourceChannel, ChannelMode::Input);
  auto keep = [&record](const LinePiece& piece) {
    record.Pieces.push_back(PieceRecord{std::string(piece.Text), piece.StartsLine, piece.EndsLine, piece.Offset});
  };
  if (reader == Reader::InOneCall) {
    ReadEveryLinePiece(kSourceChannel, spill, keep);
  } else if (reader == Reader::InBatches) {
    std::vector<LinePiece> pieces(room);
    // Set while a line is unfinished. Batches and the end test are asked for only between lines,
    // in the same order as in ReadEveryLinePiece.
    bool inLine = false;
    for (;;) {
      size_t count = inLine ? 0 : ReadBufferedLines(kSourceChannel, pieces.data(), room);
      // More than `room` would mean the channel had written past the end of `pieces`.
      EXPECT_LE(count, room);
      for (size_t k = 0; k < count; ++k) keep(pieces[k]);
      // Batches are taken until one is empty. The line that follows does not lie whole in the
      // buffer, or there is none; AtEnd tells which, and ReadLinePiece fetches it and with it new
      // text for the next batch.
      if (count > 0) continue;
      if (!inLine && AtEnd(kSourceChannel)) break;
      LinePiece piece = ReadLinePiece(kSourceChannel, spill);
      inLine = !piece.EndsLine;
      keep(piece);
    }
  } else {
    while (!AtEnd(kSourceChannel)) keep(ReadLinePiece(kSourceChannel, spill));
  }
  // The end and the claims are asked for while the channel is still open and after the whole text
  // was read, since ReadAsWritten speaks of the lines read so far, up to TextOffset.
  record.End = TextOffset(kSourceChannel);
  for (const PieceRecord& piece : record.Pieces) {
    if (piece.StartsLine) record.AsWritten.push_back(ReadAsWritten(kSourceChannel, piece.Offset));
  }
  CloseChannel(kSourceChannel);
  return record;
}

// Here the line by line reader is the measure, and not just the lines but the borders, offsets and
// flags of the pieces must agree with it.
TEST_F(ChannelTest, EveryLineReaderGivesThePiecesOfTheLineByLineReader) {
  // Listing-like files of a few buffers: lines of 0 to 300 bytes (so that
  // some stretches of 64 bytes hold no line end), mostly CR LF, with lone
  // LFs and CRs, bytes 0, now and then a line longer than a piece, a byte 26
  // or a last line without its end.
  std::mt19937 random(20261226);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    const size_t size = static_cast<size_t>(kTextBufferSize) * (1 + round % 3) + random() % 4096;
    while (bytes.size() < size) {
      // One line in eight has 0 to 299 bytes, the others 40 to 89.
      size_t length = random() % 8 == 0 ? random() % 300 : 40 + random() % 50;
      // In rounds 5, 14, 23 and so on, about one line in 200 has 65536 to 65635 bytes. That is at
      // least a full piece, so the readers must leave the batches and return to them afterwards.
      if (round % 9 == 5 && random() % 200 == 0) length = kLinePieceSize + random() % 100;
      // The bytes run from the space to 'y', so no line end, byte 0 or byte 26 gets into a line by
      // chance.
      for (size_t k = 0; k < length; ++k) bytes += static_cast<char>(' ' + random() % 90);
      if (round % 4 == 1 && random() % 50 == 0) bytes += '\0';
      unsigned end = random() % 100;
      // In even rounds 97 of 100 lines end with CR LF, two with LF and one with CR. In odd rounds
      // it is 80, 19 and 1, which makes many more line starts from which the file does not read as
      // written.
      bytes += end < (round % 2 == 0 ? 97u : 80u) ? "\r\n" : end < 99 ? "\n" : "\r";
    }
    // Takes one to three bytes off the end: of a closing CR LF that leaves a lone CR, no line end
    // at all, or a line short of its last character too.
    if (round % 6 == 2) bytes.resize(bytes.size() - 1 - random() % 3);
    // A byte is overwritten, not added, so the last third of the file becomes unreadable while its
    // size stays the same.
    if (round % 10 == 7) bytes[bytes.size() * 2 / 3] = '\x1a';
    WriteFile(Folder.File("LISTING.TXT"), bytes);
    ReadingRecord byLine = RecordReading("LISTING.TXT", Reader::LineByLine);
    // Guards against an empty comparison: two readers that both stopped at once would agree as
    // well.
    EXPECT_GT(byLine.Pieces.size(), 100u);
    ReadingRecord inOneCall = RecordReading("LISTING.TXT", Reader::InOneCall);
    EXPECT_TRUE(byLine == inOneCall) << "pieces " << byLine.Pieces.size() << " and " << inOneCall.Pieces.size()
                                     << ", end " << byLine.End << " and " << inOneCall.End;
    // Batches of any size, smaller and larger than the reader's own.
    for (size_t room : {size_t{1}, size_t{7}, size_t{1000}}) {
      // Room 1 makes the channel stop and resume after each line, and 1000 exceeds the 64 pieces
      // ReadEveryLinePiece asks for. The size of the batch must leave no trace in the pieces.
      ReadingRecord inBatches = RecordReading("LISTING.TXT", Reader::InBatches, room);
      EXPECT_TRUE(byLine == inBatches) << "room " << room << ": pieces " << byLine.Pieces.size() << " and "
                                       << inBatches.Pieces.size();
    }
  }
}

// Places each special byte where one buffer of 65536 bytes ends and the next begins, where a
// reader that decides from the bytes at hand would go wrong.
TEST_F(ChannelTest, LinesAcrossBufferBoundaries) {
  const size_t block = kTextBufferSize;
  // With 65535 letters the CR sits at offset 65535 and its LF at 65536. The reader has to remember
  // the CR across the refill, or the LF would give an extra empty line.
  std::string first(block - 1, 'a');  // its CR is the last byte of the first block
  // 196625 bytes, more than three buffers, so the line cannot lie whole in one and has to be put
  // together: three full pieces and one of 17 bytes.
  std::string second(3 * block + 17, 'b');
  std::string third(5, 'c');
  WriteFile(Folder.File("BIG.TXT"), first + "\r\n" + second + "\r" + third + "\r\n");
  EXPECT_EQ(ReadAllLines("BIG.TXT"), (std::vector<std::string>{first, second, third}));
  EXPECT_EQ(ReadAllLineViews("BIG.TXT"), (std::vector<std::string>{first, second, third}));
  EXPECT_EQ(ReadAllLinesInOneCall("BIG.TXT"), (std::vector<std::string>{first, second, third}));

  // A CR at the end of a block with something other than LF after it.
  WriteFile(Folder.File("BIG.TXT"), first + "\rX\r\n");
  // Looking for an LF after the CR must not swallow the X, which is the first byte of the next
  // block.
  EXPECT_EQ(ReadAllLines("BIG.TXT"), (std::vector<std::string>{first, "X"}));
  EXPECT_EQ(ReadAllLineViews("BIG.TXT"), (std::vector<std::string>{first, "X"}));
  EXPECT_EQ(ReadAllLinesInOneCall("BIG.TXT"), (std::vector<std::string>{first, "X"}));

  // Bytes 0 and 26 at the start of a block.
  std::string full(block, 'd');
  WriteFile(Folder.File("BIG.TXT"), full + std::string("\0e\r\n", 4));
  // The line is 65537 characters long: the byte 0 at offset 65536 is dropped, and the "e" after it
  // still belongs to the line.
  EXPECT_EQ(ReadAllLines("BIG.TXT"), (std::vector<std::string>{full + "e"}));
  EXPECT_EQ(ReadAllLineViews("BIG.TXT"), (std::vector<std::string>{full + "e"}));
  EXPECT_EQ(ReadAllLinesInOneCall("BIG.TXT"), (std::vector<std::string>{full + "e"}));
  WriteFile(Folder.File("BIG.TXT"), first + "\r\n" + "\x1a" + "more\r\n");
  EXPECT_EQ(ReadAllLines("BIG.TXT"), (std::vector<std::string>{first}));
  EXPECT_EQ(ReadAllLineViews("BIG.TXT"), (std::vector<std::string>{first}));
  EXPECT_EQ(ReadAllLinesInOneCall("BIG.TXT"), (std::vector<std::string>{first}));

  // An LF file whose CR LF straddles a block.
  WriteFile(Folder.File("BIG.TXT"), "x\n" + std::string(block - 3, 'f') + "\r\n" + "g\n");
  // "x\n" takes 2 bytes and the letters 65533, so the CR is again at offset 65535 and its LF at
  // 65536, this time in a file whose first line ended with LF.
  EXPECT_EQ(ReadAllLines("BIG.TXT"), (std::vector<std::string>{"x", std::string(block - 3, 'f'), "g"}));
  EXPECT_EQ(ReadAllLineViews("BIG.TXT"), (std::vector<std::string>{"x", std::string(block - 3, 'f'), "g"}));
  EXPECT_EQ(ReadAllLinesInOneCall("BIG.TXT"), (std::vector<std::string>{"x", std::string(block - 3, 'f'), "g"}));
}

// ReadAsWritten has to remember what it saw of a line end or a dropped byte when the buffer that
// held it is gone.
TEST_F(ChannelTest, ReadAsWrittenAcrossBufferBoundaries) {
  const size_t block = kTextBufferSize;
  const std::string first(block - 1, 'a');
  // In the second text the claim must fail from offset 0, where a lone CR ends the line, and hold
  // from 65536, where "X\r\n" begins. In the last one the CR ends the line, but writing it out
  // again would add an LF, so the claim must fail.
  const std::string cases[] = {
      first + "\r\n" + "b\r\n",                  // CR LF split by the block
      first + "\rX\r\n",                         // a lone CR at the end of a block
      first + "a" + std::string("\0e\r\n", 4),    // a byte 0 at the start of a block
      first + "\r\n" + "\x1a" + "more\r\n",        // byte 26 at the start of a block
      std::string(3 * kLinePieceSize + 9, 'L') + "\r\nshort\r\n",  // a line of several pieces
      std::string(2 * kLinePieceSize, 'L'),        // ... that has no line end
      first + "\r",                               // a CR alone at the very end
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    WriteFile(Folder.File("BIG.TXT"), bytes);
    CheckReadAsWritten("BIG.TXT", bytes);
  }
}

// The copied range has to land between text written before and after it, although "before" is
// still in the output's buffer when the copy begins.
TEST_F(ChannelTest, CopyFileBytesAppendsARangeBetweenBufferedText) {
  std::string source;
  for (int i = 0; i < 4000; ++i) source += "line " + std::to_string(i) + " of the source\r\n";
  WriteFile(Folder.File("SOURCE.TXT"), source);
  const int64_t from = 11, to = static_cast<int64_t>(source.size()) - 7;
  // The host's own copy, and the buffer where the host cannot copy.
  for (bool hostCopies : {true, false}) {
    SCOPED_TRACE(hostCopies);
    if (!hostCopies) {
      // EXDEV is the host's answer when it cannot copy between two files. The channel must then
      // fall back to reading and writing the bytes itself, with the same result.
      Host().CopyFileRange = [](int, off_t*, int, size_t) -> ssize_t {
        errno = EXDEV;
        return -1;
      };
    }
    OpenChannel("SOURCE.TXT", kSourceChannel, ChannelMode::Input);
    std::string line;
    ReadLine(kSourceChannel, line);
    OpenChannel("COPY.TXT", kMasterChannel, ChannelMode::Output);
    WriteText(kMasterChannel, "before");
    CopyFileBytes(kSourceChannel, from, to, kMasterChannel);
    WriteText(kMasterChannel, "after");
    EndLine(kMasterChannel);
    // The reading goes on where it was.
    ReadLine(kSourceChannel, line);
    EXPECT_EQ(line, "line 1 of the source");
    // A range past the end of a file that is shorter now gives what there is.
    CopyFileBytes(kSourceChannel, to, to + 1000, kMasterChannel);
    CloseChannel(kMasterChannel);
    CloseChannel(kSourceChannel);
    EXPECT_EQ(ReadFile(Folder.File("COPY.TXT")),
              "before" + source.substr(from, to - from) + "after\r\n" + source.substr(to));
    // The real calls are put back at the end of each pass, so the replaced one does not reach what
    // runs later.
    Host() = RealHostCalls();
  }
}

// ENOSPC from the host's copy is a real failure, unlike EXDEV, and must not lead to a second
// attempt through the buffer. It is reported at the same address as a failed WriteText.
TEST_F(ChannelTest, CopyFileBytesOntoAFullDiskIsDiskFull) {
  WriteFile(Folder.File("SOURCE.TXT"), std::string(5000, 's'));
  EXPECT_FATAL_BLOCK("\nDisk full in module DORIK30  at address 0004:003D\n",
      {
        Host().CopyFileRange = [](int, off_t*, int, size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        };
        OpenChannel("SOURCE.TXT", kSourceChannel, ChannelMode::Input);
        OpenChannel("COPY.TXT", kMasterChannel, ChannelMode::Output);
        CopyFileBytes(kSourceChannel, 0, 5000, kMasterChannel);
      });
  Host() = RealHostCalls();
  // Opening the output had already created the file; no byte of the range reached it.
  EXPECT_EQ(ReadFile(Folder.File("COPY.TXT")), "");
}

// Both outputs get the range, between the text each had buffered and what
// follows it, over several blocks of the copy, and a range past the end of
// a file that is shorter now gives what there is.
TEST_F(ChannelTest, CopyFileBytesToBothGivesEachOutputTheRange) {
  std::string source;
  for (int i = 0; i < 40000; ++i) source += "line " + std::to_string(i) + " of the source\r\n";
  // The source has 1028890 bytes, and three times 256 KiB is 786432. The check keeps the test from
  // quietly shrinking to a copy that takes a single block.
  ASSERT_GT(source.size(), 3u * 256 * 1024);
  WriteFile(Folder.File("SOURCE.TXT"), source);
  const int64_t from = 11, to = static_cast<int64_t>(source.size()) - 7;
  OpenChannel("SOURCE.TXT", kSourceChannel, ChannelMode::Input);
  std::string line;
  ReadLine(kSourceChannel, line);
  OpenChannel("ONE.TXT", kMasterChannel, ChannelMode::Output);
  OpenChannel("TWO.TXT", kListingChannel, ChannelMode::Output);
  // The two texts have 5 and 10 bytes, so the range starts at a different offset in each output.
  // One position used for both files would be noticed.
  WriteText(kMasterChannel, "first");
  WriteText(kListingChannel, "second one");
  CopyFileBytesToBoth(kSourceChannel, from, to, kMasterChannel, kListingChannel);
  WriteText(kMasterChannel, "after");
  EndLine(kListingChannel);
  ReadLine(kSourceChannel, line);
  EXPECT_EQ(line, "line 1 of the source");
  // The short range is tried on both outputs too: each receives the last 7 bytes of the source
  // after its own text.
  CopyFileBytesToBoth(kSourceChannel, to, to + 1000, kMasterChannel, kListingChannel);
  CloseChannel(kMasterChannel);
  CloseChannel(kListingChannel);
  CloseChannel(kSourceChannel);
  std::string range = source.substr(from, to - from);
  // What follows the range differs as well, "after" in one file and a line end in the other, which
  // shows that the buffers stay separate after the shared copy.
  EXPECT_EQ(ReadFile(Folder.File("ONE.TXT")), "first" + range + "after" + source.substr(to));
  EXPECT_EQ(ReadFile(Folder.File("TWO.TXT")), "second one" + range + "\r\n" + source.substr(to));
}

// A write of the copied bytes that fails on a full disk ends the run so.
TEST_F(ChannelTest, CopyFileBytesToBothOntoAFullDiskIsDiskFull) {
  // The 5000 bytes are chosen to exceed the 4096 of the replaced Write below, so the copied block
  // fails while short writes go through.
  WriteFile(Folder.File("SOURCE.TXT"), std::string(5000, 's'));
  EXPECT_FATAL_BLOCK("\nDisk full in module DORIK30  at address 0004:003D\n",
      {
        OpenChannel("SOURCE.TXT", kSourceChannel, ChannelMode::Input);
        OpenChannel("ONE.TXT", kMasterChannel, ChannelMode::Output);
        OpenChannel("TWO.TXT", kListingChannel, ChannelMode::Output);
        // The copied block fails; the report of the failure is written.
        Host().Write = [](int fd, const void* data, size_t size) -> ssize_t {
          if (size < 4096) return RealHostCalls().Write(fd, data, size);
          errno = ENOSPC;
          return -1;
        };
        CopyFileBytesToBoth(kSourceChannel, 0, 5000, kMasterChannel, kListingChannel);
      });
  Host() = RealHostCalls();
  EXPECT_EQ(ReadFile(Folder.File("ONE.TXT")), "");
}

// AtEnd may have to look ahead in the file, but what it finds must still be there for ReadLine. It
// is therefore asked twice in a row, before the first line and after the last.
TEST_F(ChannelTest, AtEndConsumesNothing) {
  WriteFile(Folder.File("TEXT.TXT"), "ONE\r\nTWO");
  OpenChannel("TEXT.TXT", kSourceChannel, ChannelMode::Input);
  std::string line;
  EXPECT_FALSE(AtEnd(kSourceChannel));
  EXPECT_FALSE(AtEnd(kSourceChannel));
  ReadLine(kSourceChannel, line);
  EXPECT_EQ(line, "ONE");
  EXPECT_FALSE(AtEnd(kSourceChannel));
  ReadLine(kSourceChannel, line);
  EXPECT_EQ(line, "TWO");
  EXPECT_TRUE(AtEnd(kSourceChannel));
  EXPECT_TRUE(AtEnd(kSourceChannel));
}

// Three ways to have no character left: an empty file, a byte 26 at the very start, and a file
// whose lines have all been read.
TEST_F(ChannelTest, ReadingPastTheEndEndsTheRun) {
  const std::string report = "\nInput past end of file in module DORIK30  at address 0002:003E\n";
  std::string line;
  WriteFile(Folder.File("EMPTY.TXT"), "");
  OpenChannel("EMPTY.TXT", kSourceChannel, ChannelMode::Input);
  EXPECT_FATAL_REPORT(ReadLine(kSourceChannel, line), report);
  CloseChannel(kSourceChannel);

  WriteFile(Folder.File("MARK.TXT"), "\x1a" "hidden\r\n");
  OpenChannel("MARK.TXT", kSourceChannel, ChannelMode::Input);
  EXPECT_FATAL_REPORT(ReadLine(kSourceChannel, line), report);
  CloseChannel(kSourceChannel);

  WriteFile(Folder.File("ONE.TXT"), "ONE\r\n");
  OpenChannel("ONE.TXT", kSourceChannel, ChannelMode::Input);
  ReadLine(kSourceChannel, line);
  // The CR LF after "ONE" ends that line and does not start an empty one, so the second read finds
  // nothing.
  EXPECT_FATAL_REPORT(ReadLine(kSourceChannel, line), report);
}

// The bytes go out as given, control characters and a byte 0 included, and a line end is added
// only where EndLine asks for one.
TEST_F(ChannelTest, OutputWritesBytesUnchangedWithCrLf) {
  OpenChannel("OUT.TXT", kSummaryChannel, ChannelMode::Output);
  WriteText(kSummaryChannel, "@X1F");
  WriteText(kSummaryChannel, std::string("\xcd\t\0z", 4));
  EndLine(kSummaryChannel);
  EndLine(kSummaryChannel);
  WriteText(kSummaryChannel, "last");
  // 4 bytes, 4 bytes, two line ends and "last" make 16. The text is still pending, so the length
  // is right only because FileLength writes the buffer first.
  EXPECT_EQ(FileLength(kSummaryChannel), 16);
  CloseChannel(kSummaryChannel);
  EXPECT_EQ(ReadFile(Folder.File("OUT.TXT")), std::string("@X1F\xcd\t\0z\r\n\r\nlast", 16));
}

// The name is given in small letters: it must find the existing OLD.TXT and empty it, not create a
// second file beside it.
TEST_F(ChannelTest, OutputEmptiesAnExistingFile) {
  WriteFile(Folder.File("OLD.TXT"), "old content\r\n");
  OpenChannel("old.txt", kSummaryChannel, ChannelMode::Output);
  CloseChannel(kSummaryChannel);
  EXPECT_EQ(ReadFile(Folder.File("OLD.TXT")), "");
  EXPECT_FALSE(HostFileExists(Folder.File("old.txt")));
}

// A piece has 21852 bytes, 21854 with its line end, so the third one crosses the end of the
// 65536-byte buffer at 65560. The last text is larger than two buffers and cannot be held in one
// at all.
TEST_F(ChannelTest, LongOutputAndALongLineSurviveTheBuffer) {
  std::string piece(kTextBufferSize / 3 + 7, 'p');
  std::string huge(2 * kTextBufferSize + 5, 'h');
  OpenChannel("LONG.TXT", kMasterChannel, ChannelMode::Output);
  std::string expected;
  for (int i = 0; i < 7; ++i) {
    WriteText(kMasterChannel, piece);
    EndLine(kMasterChannel);
    expected += piece + "\r\n";
  }
  WriteText(kMasterChannel, huge);
  EndLine(kMasterChannel);
  expected += huge + "\r\n";
  EXPECT_EQ(FileLength(kMasterChannel), static_cast<int64_t>(expected.size()));
  CloseChannel(kMasterChannel);
  EXPECT_EQ(ReadFile(Folder.File("LONG.TXT")), expected);
  std::vector<std::string> lines = ReadAllLines("LONG.TXT");
  // ASSERT and not EXPECT, because lines[7] below would be read out of range if lines were
  // missing.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[7], huge);
}

TEST_F(ChannelTest, LineEndsAtTheEdgeOfTheBuffer) {
  // The CR LF of a line end falls before, across and after the point where
  // the buffer is written out.
  for (int fill : {kTextBufferSize - 3, kTextBufferSize - 2, kTextBufferSize - 1, kTextBufferSize}) {
    SCOPED_TRACE(fill);
    std::string text(static_cast<size_t>(fill), 'e');
    OpenChannel("EDGE.TXT", kMasterChannel, ChannelMode::Output);
    WriteText(kMasterChannel, text);
    EndLine(kMasterChannel);
    WriteText(kMasterChannel, "next");
    EndLine(kMasterChannel);
    EndLine(kMasterChannel);
    CloseChannel(kMasterChannel);
    EXPECT_EQ(ReadFile(Folder.File("EDGE.TXT")), text + "\r\nnext\r\n\r\n");
  }
}

// Opening a missing file for records creates it, but reading a record beyond its end must not make
// it grow: it is still empty after the close.
TEST_F(ChannelTest, RecordModeCreatesAndZeroFills) {
  OpenChannel("CONF.DRK", kSelectionChannel, ChannelMode::Record, 1);
  EXPECT_EQ(FileLength(kSelectionChannel), 0);
  // A value other than 0 beforehand, so that the 0 expected afterwards must have been stored by
  // ReadRecord and is not just left over.
  unsigned char one = 0xAA;
  ReadRecord(kSelectionChannel, 1, &one);
  EXPECT_EQ(one, 0);
  CloseChannel(kSelectionChannel);
  EXPECT_TRUE(HostFileExists(Folder.File("CONF.DRK")));
  EXPECT_EQ(ReadFile(Folder.File("CONF.DRK")), "");

  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>('A' + i % 26);
  WriteFile(Folder.File("DIR.DAT"), bytes);
  // 200 bytes are two records of 96 and 8 bytes more. Record 2 covers bytes 96 to 191, and record
  // 3 starts at 192 with 8 bytes of the file and 88 zeros.
  OpenChannel("dir.dat", kDirectoryChannel, ChannelMode::Record, 96);
  EXPECT_EQ(FileLength(kDirectoryChannel), 200);
  unsigned char record[96];
  ReadRecord(kDirectoryChannel, 2, record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 96), bytes.substr(96, 96));
  ReadRecord(kDirectoryChannel, 3, record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), bytes.substr(192, 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 8, 88), std::string(88, '\0'));
  ReadRecord(kDirectoryChannel, 1000000, record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 96), std::string(96, '\0'));
  // The offset of this record, its number less one times 96, does not fit in 64 bits. It has to
  // count as beyond the end and must not wrap round to some place inside the file.
  ReadRecord(kDirectoryChannel, INT64_MAX, record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 96), std::string(96, '\0'));
  CloseChannel(kDirectoryChannel);
}

// A channel number can be used again after a close, also in another mode: kSourceChannel serves
// for text twice and then for records.
TEST_F(ChannelTest, ChannelsReopenAndCloseQuietly) {
  WriteFile(Folder.File("A.TXT"), "A\r\n");
  WriteFile(Folder.File("B.TXT"), "B\r\n");
  CloseChannel(kHeaderChannel);  // not open: nothing happens
  EXPECT_EQ(ReadAllLines("A.TXT"), std::vector<std::string>{"A"});
  EXPECT_EQ(ReadAllLines("B.TXT"), std::vector<std::string>{"B"});
  OpenChannel("A.TXT", kSourceChannel, ChannelMode::Record, 2);
  EXPECT_TRUE(ChannelIsOpen(kSourceChannel));
  CloseChannel(kSourceChannel);
  EXPECT_FALSE(ChannelIsOpen(kSourceChannel));
  // Asking about a number outside 1 to 255 is answered with false, whereas opening or closing such
  // a channel ends the run.
  EXPECT_FALSE(ChannelIsOpen(0));
  EXPECT_FALSE(ChannelIsOpen(256));
  // The same file may be read on two channels at once.
  OpenChannel("A.TXT", 10, ChannelMode::Input);
  OpenChannel("a.txt", 11, ChannelMode::Input);
  CloseAllChannels();
  EXPECT_FALSE(ChannelIsOpen(10));
  EXPECT_FALSE(ChannelIsOpen(11));
}

// The reports of the channel rules; the address is the operation's site and
// the error code.
TEST_F(ChannelTest, ChannelNumberAndModeErrors) {
  // The first half of the address follows the operation: in the reports here 0001 is the opening,
  // 0002 ReadLine, 0003 AtEnd, 0004 WriteText and EndLine, 0005 FileLength, 0006 ReadRecord and
  // 0007 CloseChannel.
  const std::string badNumberOpen = "\nBad file name or number in module DORIK30  at address 0001:0034\n";
  EXPECT_FATAL_REPORT(OpenChannel("X.TXT", 0, ChannelMode::Input), badNumberOpen);
  EXPECT_FATAL_REPORT(OpenChannel("X.TXT", 256, ChannelMode::Output), badNumberOpen);
  // An empty name, or one of spaces, gets the report of a bad number, not the "Bad file name" of a
  // malformed one.
  EXPECT_FATAL_REPORT(OpenChannel("", 4, ChannelMode::Output), badNumberOpen);
  EXPECT_FATAL_REPORT(OpenChannel("   ", 4, ChannelMode::Output), badNumberOpen);
  EXPECT_FATAL_REPORT(WriteText(4, "x"),
                      "\nBad file name or number in module DORIK30  at address 0004:0034\n");
  std::string line;
  EXPECT_FATAL_REPORT(ReadLine(8, line),
                      "\nBad file name or number in module DORIK30  at address 0002:0034\n");
  EXPECT_FATAL_REPORT(CloseChannel(300),
                      "\nBad file name or number in module DORIK30  at address 0007:0034\n");
  EXPECT_FATAL_REPORT(FileLength(-1),
                      "\nBad file name or number in module DORIK30  at address 0005:0034\n");
  // 0 and 32768 are the nearest lengths on either side of the allowed 1 to 32767.
  EXPECT_FATAL_REPORT(OpenChannel("X.DAT", 1, ChannelMode::Record, 0),
                      "\nIllegal function call in module DORIK30  at address 0001:0005\n");
  EXPECT_FATAL_REPORT(OpenChannel("X.DAT", 1, ChannelMode::Record, 32768),
                      "\nIllegal function call in module DORIK30  at address 0001:0005\n");

  WriteFile(Folder.File("IN.TXT"), "line\r\n");
  // One open channel of each mode, so that the operations below can be tried on a channel that is
  // bound but does not allow them.
  OpenChannel("IN.TXT", kSourceChannel, ChannelMode::Input);
  OpenChannel("OUT.TXT", kListingChannel, ChannelMode::Output);
  OpenChannel("REC.DAT", kTableChannel, ChannelMode::Record, 4);
  unsigned char record[4];
  EXPECT_FATAL_REPORT(WriteText(kSourceChannel, "x"),
                      "\nBad file mode in module DORIK30  at address 0004:0036\n");
  EXPECT_FATAL_REPORT(EndLine(kTableChannel), "\nBad file mode in module DORIK30  at address 0004:0036\n");
  EXPECT_FATAL_REPORT(AtEnd(kListingChannel), "\nBad file mode in module DORIK30  at address 0003:0036\n");
  EXPECT_FATAL_REPORT(ReadLine(kListingChannel, line),
                      "\nBad file mode in module DORIK30  at address 0002:0036\n");
  EXPECT_FATAL_REPORT(ReadRecord(kSourceChannel, 1, record),
                      "\nBad file mode in module DORIK30  at address 0006:0036\n");
  EXPECT_FATAL_REPORT(ReadRecord(kTableChannel, 0, record),
                      "\nBad record number in module DORIK30  at address 0006:003F\n");
  EXPECT_FATAL_REPORT(ReadRecord(kTableChannel, -5, record),
                      "\nBad record number in module DORIK30  at address 0006:003F\n");
  // OTHER.TXT does not exist, yet the report is not "File not found": that the channel is taken is
  // found out before the file is looked for.
  EXPECT_FATAL_REPORT(OpenChannel("OTHER.TXT", kSourceChannel, ChannelMode::Input),
                      "\nFile already open in module DORIK30  at address 0001:0037\n");
  // Output on a file open on another channel, whatever the case of its name.
  EXPECT_FATAL_REPORT(OpenChannel("in.txt", kMasterChannel, ChannelMode::Output),
                      "\nFile already open in module DORIK30  at address 0001:0037\n");
  // With drive and folder written out, the name still leads to the file open on kListingChannel.
  // The files are compared, not the spelling of their names.
  EXPECT_FATAL_REPORT(OpenChannel("C:\\OUT.TXT", kMasterChannel, ChannelMode::Output),
                      "\nFile already open in module DORIK30  at address 0001:0037\n");
  // A replacement tolerates a channel that reads the old text only when it is named as `reader`.
  // Here none is named, so the open IN.TXT stands in the way.
  EXPECT_FATAL_REPORT(OpenReplacementChannel("IN.TXT", kMasterChannel),
                      "\nFile already open in module DORIK30  at address 0001:0037\n");
  // The refused Output left the file that was being read alone.
  EXPECT_EQ(ReadFile(Folder.File("IN.TXT")), "line\r\n");
}

// Sorts the reasons an opening can fail for: a missing file, a missing folder or unknown drive, a
// folder in place of a file, and a name that is not a valid DOS name. Where several modes are
// tried, they give the same report.
TEST_F(ChannelTest, OpeningErrorsOfNamesAndPaths) {
  mkdir(Folder.File("SUB").c_str(), 0777);
  EXPECT_FATAL_REPORT(OpenChannel("MISSING.TXT", kSourceChannel, ChannelMode::Input),
                      "\nFile not found in module DORIK30  at address 0001:0035\n");
  EXPECT_FATAL_REPORT(OpenChannel("NODIR\\MISSING.TXT", kSourceChannel, ChannelMode::Input),
                      "\nPath not found in module DORIK30  at address 0001:004C\n");
  EXPECT_FATAL_REPORT(OpenChannel("SUB", kSourceChannel, ChannelMode::Input),
                      "\nPath/File access error in module DORIK30  at address 0001:004B\n");
  EXPECT_FATAL_REPORT(OpenChannel("SUB", kListingChannel, ChannelMode::Output),
                      "\nPath/File access error in module DORIK30  at address 0001:004B\n");
  EXPECT_FATAL_REPORT(OpenChannel("SUB", kTableChannel, ChannelMode::Record, 10),
                      "\nPath/File access error in module DORIK30  at address 0001:004B\n");
  EXPECT_FATAL_REPORT(OpenChannel("NODIR\\NEW.TXT", kListingChannel, ChannelMode::Output),
                      "\nPath not found in module DORIK30  at address 0001:004C\n");
  EXPECT_FATAL_REPORT(OpenChannel("NODIR\\CONF.DRK", kSelectionChannel, ChannelMode::Record, 1),
                      "\nPath not found in module DORIK30  at address 0001:004C\n");
  EXPECT_FATAL_REPORT(OpenChannel("Q:\\BBS\\DIR1", kSourceChannel, ChannelMode::Input),
                      "\nPath not found in module DORIK30  at address 0001:004C\n");
  // A second dot makes the name invalid, as does the wildcard in the next case. Both are refused
  // as names, without regard to what exists on the disk.
  EXPECT_FATAL_REPORT(OpenChannel("C:\\BBS\\DIR1.LST.BAK", kSourceChannel, ChannelMode::Input),
                      "\nBad file name in module DORIK30  at address 0001:0040\n");
  EXPECT_FATAL_REPORT(OpenChannel("DIR*.TXT", kListingChannel, ChannelMode::Output),
                      "\nBad file name in module DORIK30  at address 0001:0040\n");
  EXPECT_FATAL_REPORT(OpenReplacementChannel("NODIR\\LIST", kListingChannel),
                      "\nPath not found in module DORIK30  at address 0001:004C\n");
  EXPECT_FATAL_REPORT(OpenReplacementChannel("SUB", kListingChannel),
                      "\nPath/File access error in module DORIK30  at address 0001:004B\n");
  // Nothing was created by the failed opens.
  EXPECT_FALSE(HostFileExists(Folder.File("MISSING.TXT")));
  // Output and Record create missing files, but not the folder on the way to them.
  EXPECT_FALSE(HostFileExists(Folder.File("NODIR")));
}

// Descriptors 0 to 2 are taken, so with a limit of 3 the host has none left for the file. The
// limit is set inside the block, where it does not reach the later tests.
TEST_F(ChannelTest, NoFreeHandleIsTooManyFiles) {
  EXPECT_FATAL_BLOCK("\nToo many files in module DORIK30  at address 0001:0043\n",
      {
        struct rlimit limit = {3, 3};  // standard input, output and error only
        setrlimit(RLIMIT_NOFILE, &limit);
        OpenChannel("NEW.TXT", kListingChannel, ChannelMode::Output);
      });
}

// A limit on the file size plays the full disk. It is 65636 bytes here, while the loop would write
// 1000000.
TEST_F(ChannelTest, AFullDiskIsDiskFullAndWhatWasWrittenStays) {
  const std::string report = "\nDisk full in module DORIK30  at address 0004:003D\n";
  const std::string piece(1000, 'z');
  EXPECT_FATAL_BLOCK(report,
      {
        struct rlimit limit = {static_cast<rlim_t>(kTextBufferSize + 100), static_cast<rlim_t>(kTextBufferSize + 100)};
        setrlimit(RLIMIT_FSIZE, &limit);
        OpenChannel("FULL.TXT", kListingChannel, ChannelMode::Output);
        for (int i = 0; i < 1000; ++i) WriteText(kListingChannel, piece);
      });
  // The host stored what fitted; the rest was refused.
  EXPECT_EQ(ReadFile(Folder.File("FULL.TXT")).size(), static_cast<size_t>(kTextBufferSize + 100));

  // Pending output written when the run ends: the short flush at close fails too.
  EXPECT_FATAL_BLOCK("\nDisk full in module DORIK30  at address 0007:003D\n",
      {
        // Room for the report on standard output, not for the whole text.
        struct rlimit limit = {60, 60};
        setrlimit(RLIMIT_FSIZE, &limit);
        OpenChannel("SHORT.TXT", kListingChannel, ChannelMode::Output);
        WriteText(kListingChannel, std::string(60, 'a') + "0123456789");
        CloseChannel(kListingChannel);
      });
  // The 70 bytes stay in the buffer until CloseChannel, so the failure appears there, at address
  // 0007 and not at 0004. The 60 bytes within the limit are kept.
  EXPECT_EQ(ReadFile(Folder.File("SHORT.TXT")), std::string(60, 'a'));
}

// Neither output is closed in the block. The end of the run itself must write their pending text,
// so that the lists reach the disk as far as they had got.
TEST_F(ChannelTest, AFatalErrorWritesPendingOutputOfEveryChannel) {
  EXPECT_FATAL_BLOCK("\nFile not found in module DORIK30  at address 0001:0035\n",
      {
        OpenChannel("LIST1.TXT", kSummaryChannel, ChannelMode::Output);
        OpenChannel("LIST2.TXT", kMasterChannel, ChannelMode::Output);
        WriteText(kSummaryChannel, "summary");
        EndLine(kSummaryChannel);
        WriteText(kMasterChannel, "master");
        OpenChannel("MISSING.TXT", kSourceChannel, ChannelMode::Input);
      });
  EXPECT_EQ(ReadFile(Folder.File("LIST1.TXT")), "summary\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LIST2.TXT")), "master");
}

// Root is not held back by permission bits, so each block gives up root first. The exit code 2
// marks a failure to do so and cannot be mistaken for the expected outcome.
TEST_F(ChannelTest, PermissionsDecideWithoutRoot) {
  WriteFile(Folder.File("SECRET.TXT"), "secret\r\n");
  chmod(Folder.File("SECRET.TXT").c_str(), 0000);
  WriteFile(Folder.File("LOCKED.TXT"), "locked\r\n");
  chmod(Folder.File("LOCKED.TXT").c_str(), 0444);
  WriteFile(Folder.File("TABLE.DAT"), "ABCDEFGH");
  chmod(Folder.File("TABLE.DAT").c_str(), 0444);
  // A folder that may be read and entered but not written: existing files could be opened in it,
  // but no new one can be created.
  mkdir(Folder.File("CLOSED").c_str(), 0555);
  const std::string accessError = "\nPath/File access error in module DORIK30  at address 0001:004B\n";
  EXPECT_FATAL_BLOCK(accessError,
      {
        if (!DropRoot()) _exit(2);
        OpenChannel("SECRET.TXT", kSourceChannel, ChannelMode::Input);
      });
  EXPECT_FATAL_BLOCK(accessError,
      {
        if (!DropRoot()) _exit(2);
        OpenChannel("LOCKED.TXT", kListingChannel, ChannelMode::Output);
      });
  EXPECT_FATAL_BLOCK(accessError,
      {
        if (!DropRoot()) _exit(2);
        OpenChannel("CLOSED\\NEW.TXT", kListingChannel, ChannelMode::Output);
      });
  // Replacing a file by renaming another over it asks the host for rights to the folder, not to
  // the file. A file that may not be written must be refused all the same, with the report that
  // writing in place gives.
  EXPECT_FATAL_BLOCK(accessError,
      {
        if (!DropRoot()) _exit(2);
        OpenReplacementChannel("LOCKED.TXT", kListingChannel);
      });
  EXPECT_FATAL_BLOCK(accessError,
      {
        if (!DropRoot()) _exit(2);
        OpenChannel("CLOSED\\NEW.DAT", kTableChannel, ChannelMode::Record, 4);
      });
  // A Record file that may not be written is read without a word.
  EXPECT_EXIT(
      {
        if (!DropRoot()) _exit(2);
        OpenChannel("TABLE.DAT", kTableChannel, ChannelMode::Record, 4);
        unsigned char record[4];
        ReadRecord(kTableChannel, 2, record);
        CloseChannel(kTableChannel);
        _exit(std::string(reinterpret_cast<char*>(record), 4) == "EFGH" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // Neither the plain output nor the replacement changed the protected file before being refused.
  EXPECT_EQ(ReadFile(Folder.File("LOCKED.TXT")), "locked\r\n");
  EXPECT_FALSE(HostFileExists(Folder.File("CLOSED/NEW.TXT")));
}

// Mounts a read-only file system holding OLD.DAT at `folder`, in a mount
// namespace of this process's own; false when the host does not allow it.
bool MountReadOnlyDisk(const std::string& folder) {
  // The private mount namespace confines the mounts to this process and goes away with it, so
  // nothing has to be unmounted afterwards.
  if (unshare(CLONE_NEWNS) != 0) return false;
  // A new namespace may still share mount events with the one it came from. Making the whole tree
  // private first keeps the mounts below from showing up there.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("none", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
  // The file has to be written before the remount, since afterwards nothing can be created in the
  // folder.
  WriteFile(folder + "/OLD.DAT", "ABCD");
  return mount("none", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// A disk that cannot be written gives "Permission denied", unlike missing rights to a file or
// folder, which give "Path/File access error".
TEST_F(ChannelTest, AWriteProtectedDiskIsPermissionDenied) {
  mkdir(Folder.File("RO").c_str(), 0777);
  const std::string roFolder = Folder.File("RO");
  // The mount is tried in a child first, which leaves this process's own view of the folder as it
  // was. Where the host refuses it, the test is skipped and not failed.
  pid_t probe = fork();
  if (probe == 0) _exit(MountReadOnlyDisk(roFolder) ? 0 : 1);
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no read-only disk can be mounted here";

  const std::string denied = "\nPermission denied in module DORIK30  at address 0001:0046\n";
  EXPECT_FATAL_BLOCK(denied, {
    if (!MountReadOnlyDisk(roFolder)) _exit(2);
    OpenChannel("RO\\NEW.TXT", kListingChannel, ChannelMode::Output);
  });
  EXPECT_FATAL_BLOCK(denied, {
    if (!MountReadOnlyDisk(roFolder)) _exit(2);
    OpenChannel("RO\\OLD.DAT", kListingChannel, ChannelMode::Output);
  });
  // A replacement needs a temporary file, which cannot be created here either; the report is that
  // of a direct Output.
  EXPECT_FATAL_BLOCK(denied, {
    if (!MountReadOnlyDisk(roFolder)) _exit(2);
    OpenReplacementChannel("RO\\OLD.DAT", kListingChannel);
  });
  EXPECT_FATAL_BLOCK(denied, {
    if (!MountReadOnlyDisk(roFolder)) _exit(2);
    OpenChannel("RO\\NEW.DAT", kTableChannel, ChannelMode::Record, 2);
  });
  // Records and text are still read.
  EXPECT_EXIT(
      {
        if (!MountReadOnlyDisk(roFolder)) _exit(2);
        OpenChannel("RO\\OLD.DAT", kTableChannel, ChannelMode::Record, 2);
        unsigned char record[2];
        ReadRecord(kTableChannel, 2, record);
        std::string line;
        OpenChannel("RO\\OLD.DAT", kSourceChannel, ChannelMode::Input);
        ReadLine(kSourceChannel, line);
        _exit(record[0] == 'C' && record[1] == 'D' && line == "ABCD" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The replacement is a new file, which would belong to root when root runs this. The owner and
// group of the old file must be carried over to it.
TEST_F(ChannelTest, ReplacementKeepsTheOwnerWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  WriteFile(Folder.File("OWNED"), "old");
  ASSERT_EQ(chown(Folder.File("OWNED").c_str(), 65534, 65534), 0);
  OpenReplacementChannel("OWNED", kListingChannel);
  WriteText(kListingChannel, "new");
  // The new file takes the place of the old one only with this close, so the status is read
  // afterwards.
  CloseChannel(kListingChannel);
  struct stat info;
  ASSERT_EQ(stat(Folder.File("OWNED").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

}  // namespace
