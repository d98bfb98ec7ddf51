// The line rules of every text file: the bytes of a file against the lines
// read from it.
#include "platform/LineRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Cuts the bytes at byte 26 first, then calls NextTextLine until it returns false, carrying
// `position` from call to call. The two expectations check what that last, failing call leaves
// behind, so every row of the tables below tests it too. The end is that of `text`, not of
// `bytes`: after a byte 26 the two differ.
std::vector<std::string> LinesOf(std::string_view bytes) {
  std::string_view text = ReadableText(bytes);
  std::vector<std::string> lines;
  std::string line;
  size_t position = 0;
  while (NextTextLine(text, position, line)) {
    lines.push_back(line);
    // A line takes at least one byte, so n bytes give at most n lines. Stopping at n + 2 turns an
    // endless loop into a failed comparison.
    if (lines.size() > bytes.size() + 1) break;  // a reader that stops moving
  }
  EXPECT_TRUE(line.empty()) << "the line is empty once no byte is left";
  EXPECT_EQ(position, text.size()) << "every byte of the readable text is consumed";
  return lines;
}

using Bytes = std::string;

TEST(LineRulesTest, BytesAgainstLinesRead) {
  struct Case {
    const char* What;
    Bytes Text;
    std::vector<std::string> Lines;
  };
  // Texts holding a byte 0 pass their length, since a plain literal would end at the first one.
  // Literals are split after \x1A where a hex digit follows: in "\x1AEF" the letters E and F would
  // be read as part of the escape.
  const Case cases[] = {
      {"CR LF ends a line", Bytes("AB\r\nCD\r\n"), {"AB", "CD"}},
      {"a lone CR ends a line", Bytes("AB\rCD\r"), {"AB", "CD"}},
      {"a lone LF ends a line", Bytes("AB\nCD\n"), {"AB", "CD"}},
      {"LF lines appended to CR LF lines", Bytes("AB\r\nCD\r\nEF\nGH\n"), {"AB", "CD", "EF", "GH"}},
      {"the three ends mixed", Bytes("A\nB\r\nC\rD"), {"A", "B", "C", "D"}},
      {"LF CR is two line ends", Bytes("A\n\rB"), {"A", "", "B"}},
      {"CR CR LF is an empty line", Bytes("A\r\r\nB"), {"A", "", "B"}},
      {"a last line without line end", Bytes("AB\r\nCD"), {"AB", "CD"}},
      {"one line without line end", Bytes("AB"), {"AB"}},
      {"empty lines", Bytes("\r\n\r\nA\r\n\n\r"), {"", "", "A", "", ""}},
      {"an empty file", Bytes(""), {}},
      {"one line end alone", Bytes("\r\n"), {""}},
      {"bytes 0 inside lines are dropped", Bytes("A\0B\r\n\0C\0\r\n", 10), {"AB", "C"}},
      {"bytes 0 between CR and LF", Bytes("AB\r\0\nCD\r\0\0\0\nEF", 14), {"AB", "CD", "EF"}},
      {"bytes 0 after a lone CR stand on the next line", Bytes("AB\r\0CD", 6), {"AB", "CD"}},
      {"bytes 0 after the last line end make a line", Bytes("AB\r\n\0\0", 6), {"AB", ""}},
      {"bytes 0 from a CR to the end are dropped with it", Bytes("AB\r\0", 4), {"AB"}},
      {"byte 26 ends the text", Bytes("AB\r\nCD\x1A" "EF\r\n"), {"AB", "CD"}},
      {"byte 26 right after a line end", Bytes("AB\r\n\x1A"), {"AB"}},
      {"byte 26 between CR and LF", Bytes("AB\r\x1A\nCD"), {"AB"}},
      {"byte 26 first", Bytes("\x1A" "AB\r\n"), {}},
      {"other control bytes stay in the line", Bytes("A\tB\x01\x1B\r\n"), {"A\tB\x01\x1B"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, also in one raised inside LinesOf.
    SCOPED_TRACE(c.What);
    EXPECT_EQ(LinesOf(c.Text), c.Lines);
  }
}

// What the system writes, lines ended by CR LF, reads back as the lines
// written, whatever line ends the lines were read with.
TEST(LineRulesTest, LinesWrittenWithCrLfReadBackTheSame) {
  // The sources lose bytes when read (zeros, the text from byte 26 on), so the lines are compared,
  // not the bytes. The second source reads as four empty lines: LF, LF, CR, CR LF.
  const Bytes sources[] = {Bytes("A\nB\r\nC\rD"), Bytes("\n\n\r\r\n"), Bytes("X\r\0\nY\0\r\0", 8),
                           Bytes("P\rQ\nR\x1A" "S")};
  for (const Bytes& source : sources) {
    SCOPED_TRACE(testing::PrintToString(source));
    std::vector<std::string> lines = LinesOf(source);
    Bytes written;
    // The last line gets an end even if it had none: D becomes "D\r\n" and is still one line,
    // because an end with nothing after it starts no further line.
    for (const std::string& line : lines) written += line + "\r\n";
    EXPECT_EQ(LinesOf(written), lines);
  }
}

TEST(LineRulesTest, ReadableTextEndsBeforeTheFirstByte26) {
  EXPECT_EQ(ReadableText("AB\x1A" "CD\x1A"), "AB");
  EXPECT_EQ(ReadableText("\x1A"), "");
  // The byte 0 is still there: ReadableText only cuts, and zeros are dropped when the lines are
  // read.
  EXPECT_EQ(ReadableText(Bytes("A\0B", 3)), Bytes("A\0B", 3));
}

// A reader may start at any line start, as the board tool does after the
// position of an earlier line.
TEST(LineRulesTest, ReadingGoesOnFromThePositionLeft) {
  std::string_view text = "ONE\r\nTWO\nTHREE";
  size_t position = 0;
  std::string line;
  ASSERT_TRUE(NextTextLine(text, position, line));
  EXPECT_EQ(line, "ONE");
  // Three letters and both bytes of CR LF; the next line then adds three letters and one LF, which
  // makes 9.
  EXPECT_EQ(position, 5u);
  ASSERT_TRUE(NextTextLine(text, position, line));
  EXPECT_EQ(line, "TWO");
  EXPECT_EQ(position, 9u);
  ASSERT_TRUE(NextTextLine(text, position, line));
  EXPECT_EQ(line, "THREE");
  EXPECT_EQ(position, text.size());
  // Filled beforehand, so that the test sees the failing call empty the line.
  line = "left over";
  EXPECT_FALSE(NextTextLine(text, position, line));
  EXPECT_EQ(line, "");
}

}  // namespace
