// A listing kept on this host: a file of CR LF lines to which lines ended by
// a line feed alone were appended (as `echo ... >> LISTING` does). Every
// entry is counted, the rewrite ends every line with CR LF, and the next run
// finds nothing to change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/BoardBuilder.h"
#include "tests/ExpectedBanner.h"
#include "tests/TestSupport.h"

namespace {

// Name in columns 1-13, size ending in column 21, two blanks, the state
// from column 24, two blanks, the description.
std::string Entry(const std::string& name, const std::string& size, const std::string& state,
                  const std::string& description) {
  return Field(name, 13) + std::string(8 - size.size(), ' ') + size + "  " + Field(state, 8) + "  " + description;
}

// The line of `text` (lines ended by CR LF) that holds `piece`, or "".
std::string LineHolding(const std::string& text, const std::string& piece) {
  size_t at = text.find(piece);
  if (at == std::string::npos) return "";
  size_t start = text.rfind("\r\n", at);
  start = start == std::string::npos ? 0 : start + 2;
  return text.substr(start, text.find("\r\n", at) - start);
}

// Where a CR or a LF stands that is not part of a CR LF, or npos.
size_t LoneLineEnd(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return i;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return i;
  }
  return std::string::npos;
}

TEST(LineEndsTest, LinesAppendedWithLineFeedsAreCountedAndRewrittenWithCrLf) {
  TempFolder folder;
  BoardSettings settings;
  settings.ChangeDetectionEnabled = 'Y';
  settings.SummaryListEnabled = 'N';
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "MAIN.LST", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"FILES", "Files"}}));

  const std::vector<std::string> board = {Entry("OLD1.ZIP", "1000", "01-15-92", "From the board"),
                                          "                                 | more about it",
                                          Entry("OLD2.ZIP", "2000", "DELETED", "Removed")};
  const std::vector<std::string> appended = {Entry("NEW1.ZIP", "1127872", "03-01-94", "Appended on the host"),
                                             Entry("NEW2.ZIP", "4000", "OFF-LINE", "Appended too"),
                                             "", Entry("NEW3.ZIP", "12345678", "03-02-94", "The last one")};
  std::string listing = "Old heading\r\n";
  for (const std::string& line : board) listing += line + "\r\n";
  for (const std::string& line : appended) listing += line + "\n";
  WriteFile(folder.File("FILES"), listing);
  SetFileTime(folder.File("FILES"), 700000000);

  const std::vector<std::string> zone = {"TZ=America/New_York"};
  RunResult first = RunDorik(folder.Path, zone);
  ASSERT_EQ(first.ExitStatus, 0) << first.Output;
  std::string rewritten = ReadFile(folder.File("FILES"));
  ASSERT_NE(GetFileTime(folder.File("FILES")), 700000000) << "the listing was rewritten";
  EXPECT_EQ(LoneLineEnd(rewritten), std::string::npos) << "every line of the rewrite ends with CR LF";
  EXPECT_EQ(rewritten.find("Old heading"), std::string::npos);

  // The body: every line from the first entry line on, each ended by CR LF.
  std::string body;
  for (const std::string& line : board) body += line + "\r\n";
  for (const std::string& line : appended) body += line + "\r\n";
  ASSERT_GE(rewritten.size(), body.size());
  EXPECT_EQ(FirstDifference(body, rewritten.substr(rewritten.size() - body.size())), "");

  // Online: OLD1, NEW1 and NEW3; off line: NEW2; deleted: OLD2.
  std::string files = LineHolding(rewritten, " Total Files:");
  EXPECT_NE(files.find(PanelFigure("3") + PanelFigure("1") + PanelFigure("1")), std::string::npos) << files;
  std::string bytes = LineHolding(rewritten, " Total Bytes:");
  EXPECT_NE(bytes.find(PanelFigure("13,474,550") + PanelFigure("4,000") + PanelFigure("2,000")), std::string::npos) << bytes;
  // The master list carries the appended lines, each ended by CR LF.
  std::string master = ReadFile(folder.File("ALLFILES.TXT"));
  EXPECT_NE(master.find(body), std::string::npos);
  EXPECT_EQ(LoneLineEnd(master), std::string::npos);
  // The conference list counts the three entries on line.
  std::string list = ReadFile(folder.File("MAIN.LST"));
  EXPECT_NE(LineHolding(list, ") Files").find("    3"), std::string::npos) << LineHolding(list, ") Files");

  int64_t time = GetFileTime(folder.File("FILES"));
  RunResult second = RunDorik(folder.Path, zone);
  ASSERT_EQ(second.ExitStatus, 0) << second.Output;
  EXPECT_EQ(FirstDifference(rewritten, ReadFile(folder.File("FILES"))), "") << "the second run leaves it alone";
  EXPECT_EQ(GetFileTime(folder.File("FILES")), time);
}

// A rewrite without change detection reads its own output back as the same
// body, run after run.
TEST(LineEndsTest, RewriteOfMixedLineEndsIsStable) {
  TempFolder folder;
  BoardSettings settings;
  settings.SummaryListEnabled = 'N';
  settings.ConferenceListEnabled = 'N';
  settings.MasterListEnabled = 'N';
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"FILES", "Files"}}));
  const std::vector<std::string> lines = {Entry("ONE.ZIP", "10", "01-01-91", "one"), "   cr lf",
                                          Entry("TWO.ZIP", "20", "01-01-91", "two"), "   lone cr", "   lf",
                                          "   cr nul lf", "   last, no line end"};
  WriteFile(folder.File("FILES"), lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\n" + lines[3] + "\r" +
                                      lines[4] + "\n" + lines[5] + std::string("\r\0\n", 3) + lines[6]);
  std::string body;
  for (const std::string& line : lines) body += line + "\r\n";
  std::string previous;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(RunDorik(folder.Path).ExitStatus, 0);
    std::string text = ReadFile(folder.File("FILES"));
    ASSERT_GE(text.size(), body.size());
    EXPECT_EQ(FirstDifference(body, text.substr(text.size() - body.size())), "");
    EXPECT_EQ(LoneLineEnd(text), std::string::npos);
    if (run == 2) {
      EXPECT_EQ(previous.size(), text.size());
    }
    previous = text;
  }
}

}  // namespace
