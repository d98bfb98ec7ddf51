// The run on a real terminal: dorik in tmux panes of 80 by 25, 80 by 24 and
// 120 by 40, the screen read back with capture-pane.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Format.h"
#include "tests/TestSupport.h"

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif

namespace {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Runs a shell command and returns its standard output.
std::string CommandOutput(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

bool TmuxAvailable() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

std::string Blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }

// A tmux server of its own, with one pane running dorik in a board folder
// under a small shell that notes the terminal's settings before and after,
// dorik's process number and its exit status.
struct TerminalRun {
  // With `gated`, dorik starts only once Start is called (after the test
  // has begun to record the pane's output, say).
  TerminalRun(const std::string& board, int columns, int rows, const std::string& environment = "",
              bool gated = false, const std::string& arguments = "")
      : Board(board) {
    Socket = "dorik-terminal-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    WriteFile(board + "/tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
    std::string gate = gated ? "while [ ! -f go.txt ]; do sleep 0.05; done; " : "";
    std::string script =
        "trap ':' INT TERM; " + gate + "stty -g > before.txt; \"$0\" " + arguments +
        " < /dev/tty & pid=$!; echo $pid > pid.txt; "
        "while kill -0 $pid 2>/dev/null; do wait $pid; status=$?; done; "
        "echo $status > status.txt; stty -g > after.txt; echo done > done.txt; exec sleep 60";
    std::string command = environment + "sh -c " + ShellQuoted(script) + " " + ShellQuoted(DORIK_BINARY);
    Tmux("-f " + ShellQuoted(board + "/tmux.conf") + " new-session -d -s run -x " + std::to_string(columns) +
         " -y " + std::to_string(rows) + " -c " + ShellQuoted(board) + " " + ShellQuoted(command));
  }
  ~TerminalRun() { Tmux("kill-server"); }

  // Records every byte the pane receives into `file`, then lets dorik start.
  void RecordAndStart(const std::string& file) const {
    Tmux("pipe-pane -o -t run " + ShellQuoted("cat >> " + ShellQuoted(file)));
    WriteFile(Board + "/go.txt", "go\n");
  }

  std::string Tmux(const std::string& arguments) const {
    return CommandOutput("env -u TMUX tmux -u -L " + Socket + " " + arguments + " 2>&1");
  }

  std::vector<std::string> Screen() const { return SplitLines(Tmux("capture-pane -p -t run")); }
  std::string Format(const std::string& format) const {
    std::string value = Tmux("display-message -p -t run " + ShellQuoted(format));
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Waits until a screen line holds `text`; false after 20 seconds.
  bool WaitForText(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      for (const std::string& line : Screen())
        if (line.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits until the shell has noted dorik's exit status.
  bool WaitForEnd() const {
    for (int i = 0; i < 400; ++i) {
      if (HostFileExists(Board + "/done.txt")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string Noted(const std::string& name) const {
    std::string text = ReadFile(Board + "/" + name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  std::string Board;
  std::string Socket;
};

// The board's files, written from their record layouts.
std::string Configuration() {
  std::string record;
  record += Field("TERMINAL TEST BOARD", 40);  // 1-40 board name
  record += std::string(66, ' ');              // 41-106 reserved
  record += 'N';                               // 107 summary list
  record += Field("SUMMARY.TXT", 40);          // 108-147 summary list path
  record += 'Y';                               // 148 conference lists
  record += 'N';                               // 149 title file
  record += 'N';                               // 150 recent uploads
  record += 'N';                               // 151 private uploads
  record += 'N';                               // 152 change detection
  record += 'N';                               // 153 master list
  record += 'Y';                               // 154 keep backups
  for (int pair = 0; pair < 15; ++pair) {      // 155-214 colours: 15 on 1
    record += std::string("\x0F\x00\x01\x00", 4);
  }
  return record;
}

std::string ConferenceRecord(const std::string& name, const std::string& listPath, const std::string& tablePath) {
  return Field(name, 13) + Field("UPLOADS", 28) + Field("PRIVATE", 28) + Field(listPath, 28) + Field(tablePath, 32);
}

std::string DirectoryRecord(const std::string& listingPath, const std::string& description) {
  return Field(listingPath, 30) + Field("", 30) + Field(description, 34) + "  ";
}

std::string EntryLine(const std::string& name, const std::string& size, const std::string& state,
                      const std::string& description) {
  return Field(name, 15) + size + "  " + state + " " + description;
}

std::string Listing() {
  return CrLf({
      "Files of the board",
      EntryLine("GAME1.ZIP", "  1234", "01-15-95", "First game"),
      EntryLine("GAME2.ZIP", " 56789", "02-20-95", "Second game"),
      EntryLine("GAME3.ZIP", "   100", "DELETED ", "Third game"),
  });
}

// Conference 1 with two directories; DIR2.LST has an extension, so its
// backup name is no valid name and the backup fails. With `failing`,
// conference 2's list lies in a missing directory and the run ends there.
void WriteBoardFiles(const std::string& folder, bool failing) {
  WriteFile(folder + "/DORIK.CNF", Configuration());
  std::string conferences = ConferenceRecord("MAIN BOARD", "MAIN.LST", "MAIN.DIR");
  if (failing) conferences += ConferenceRecord("SECOND", "NOWHERE\\SECOND.LST", "SECOND.DIR");
  WriteFile(folder + "/CNAMES.DRK", conferences);
  WriteFile(folder + "/CONF.DRK", failing ? "XX" : "X");
  WriteFile(folder + "/MAIN.DIR", DirectoryRecord("DIR1", "Games and more") +
                                      DirectoryRecord("DIR2.LST", "Second directory"));
  WriteFile(folder + "/SECOND.DIR", "");
  WriteFile(folder + "/DIR1", Listing());
  WriteFile(folder + "/DIR2.LST", Listing());
}

// The screen while the failed run waits for a key: the title screen, the
// status panel of the last directory with the two messages of its failed
// backup, the writing mark, and the report below the panels.
std::vector<std::string> FailedRunScreen() {
  const std::string doubleTop = "   ╔" + Repeat("═", 71) + "╗";
  const std::string doubleBottom = "   ╚" + Repeat("═", 71) + "╝";
  const std::string side = "   ║" + Blanks(71) + "║";
  return {
      "   ╓" + Repeat("─", 71) + "╖",
      "   ║" + Blanks(27) + "D.O.R.I.K. v: 3.0" + Blanks(27) + "║",
      "   ║" + Blanks(19) + "File listing maintenance for BBSs" + Blanks(19) + "║",
      "   ║" + Blanks(16) + "Free for every bulletin board operator." + Blanks(16) + "║",
      "   ╙" + Repeat("─", 71) + "╜",
      Blanks(8) + "Directory 2 of 2   1 of 1 KB   [" + Repeat("█", 10) + Repeat("░", 10) + "]   ?:??:??",
      doubleTop,
      side,
      "   ║" + Blanks(10) + "Processing : MAIN BOARD   " + Blanks(35) + "║",
      side,
      "   ║" + Blanks(10) + "File spec  : DIR2.LST" + Blanks(22) + Blanks(18) + "║",
      "   ║" + Blanks(10) + "Description: Second directory" + Blanks(18) + Blanks(14) + "║",
      "File Not found" + Blanks(61) + "║",
      "ERROR ENCOUNTERED" + Repeat("═", 58) + "╝",
      "",
      doubleTop,
      "   ║" + Blanks(10) + "Reading : " + Blanks(51) + "║",
      side,
      "   ║" + Blanks(10) + "Writing : " + "  ■" + Blanks(48) + "║",
      doubleBottom,
      "",
      "Path not found in module DORIK30  at address ????:????",
      "",
      "Hit any key to return to system",
      "",
  };
}

// What the normal screen shows after a failed run: the report, written again
// once the alternate screen is left.
std::vector<std::string> ReportAfterTheRun() {
  return {"", "Path not found in module DORIK30  at address ????:????", "", "Hit any key to return to system"};
}

// Compares screen lines, trailing blanks aside; "?" in the expected line
// stands for any hexadecimal digit. `indent` columns are cut from each
// actual line first (a screen centred on a wider terminal).
void ExpectScreenLines(const std::vector<std::string>& expected, std::vector<std::string> actual, size_t indent = 0) {
  actual.resize(expected.size());
  for (size_t row = 0; row < expected.size(); ++row) {
    std::string want(TrimTrailingBlanks(expected[row]));
    std::string got(TrimTrailingBlanks(actual[row].size() > indent ? actual[row].substr(indent) : ""));
    bool same = want.size() == got.size();
    for (size_t i = 0; same && i < want.size(); ++i) {
      if (want[i] == '?')
        same = std::isxdigit(static_cast<unsigned char>(got[i])) != 0;
      else
        same = want[i] == got[i];
    }
    EXPECT_TRUE(same) << "row " << row + 1 << "\n  expected: " << want << "\n  actual:   " << got;
  }
}

// Replays what a program sent to a terminal of `columns` columns and
// returns every text that row `wanted` showed, each time the cursor was
// moved away (the screen's updates move it between their runs of cells).
// Only what the screen sends is understood: cursor moves, clearing the
// screen, renditions and modes (skipped), UTF-8 glyphs, CR and LF.
std::vector<std::string> RowHistory(const std::string& bytes, int wanted, int columns) {
  std::vector<std::string> row(static_cast<size_t>(columns), " ");
  std::vector<std::string> history;
  int r = 1, c = 1;
  auto note = [&] {
    std::string text;
    for (const std::string& glyph : row) text += glyph;
    if (history.empty() || history.back() != text) history.push_back(text);
  };
  for (size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        if (end >= bytes.size()) break;
        std::string parameters = bytes.substr(i + 2, end - i - 2);
        if (bytes[end] == 'H') {
          note();
          r = c = 1;
          if (!parameters.empty()) std::sscanf(parameters.c_str(), "%d;%d", &r, &c);
        } else if (bytes[end] == 'J' && parameters == "2") {
          row.assign(static_cast<size_t>(columns), " ");
        }
        i = end + 1;
      } else {
        i += 2;
      }
      continue;
    }
    if (b == '\r') c = 1;
    if (b == '\n') ++r;
    if (b < 0x20) {
      ++i;
      continue;
    }
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    if (r == wanted && c >= 1 && c <= columns) row[static_cast<size_t>(c - 1)] = bytes.substr(i, length);
    ++c;
    i += length;
  }
  note();
  return history;
}

// Three conferences of two directories each.
void WriteThreeConferences(const std::string& folder) {
  WriteFile(folder + "/DORIK.CNF", Configuration());
  std::string conferences;
  for (int k = 1; k <= 3; ++k) {
    std::string n = std::to_string(k);
    conferences += ConferenceRecord("CONFERENCE " + n, "C" + n + ".LST", "C" + n + ".DIR");
    WriteFile(folder + "/C" + n + ".DIR", DirectoryRecord("D" + n + "A", "First of " + n) +
                                              DirectoryRecord("D" + n + "B", "Second of " + n));
    WriteFile(folder + "/D" + n + "A", Listing());
    WriteFile(folder + "/D" + n + "B", Listing());
  }
  WriteFile(folder + "/CNAMES.DRK", conferences);
  WriteFile(folder + "/CONF.DRK", "XXX");
}

// Waits until `done` holds; false after 20 seconds.
template <typename Condition>
bool WaitFor(Condition done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
  // Terminal settings, cursor and screen mode as dorik found them.
  void ExpectTerminalGivenBack(const TerminalRun& run) {
    EXPECT_FALSE(run.Noted("before.txt").empty());
    EXPECT_EQ(run.Noted("after.txt"), run.Noted("before.txt"));
    EXPECT_EQ(run.Format("#{cursor_flag}"), "1") << "cursor left hidden";
    EXPECT_EQ(run.Format("#{alternate_on}"), "0");
    EXPECT_EQ(run.Format("#{wrap_flag}"), "1") << "line wrapping left off";
  }
  TempFolder Board;
};

TEST_F(TerminalTest, FailedRunShowsPanelsAndReportThenGivesTheTerminalBack) {
  WriteBoardFiles(Board.Path, true);
  TerminalRun run(Board.Path, 80, 25);
  ASSERT_EQ(run.Format("#{pane_width}x#{pane_height}"), "80x25");
  ASSERT_TRUE(run.WaitForText("Hit any key to return to system")) << run.Tmux("capture-pane -p -t run");
  ExpectScreenLines(FailedRunScreen(), run.Screen());
  EXPECT_EQ(run.Format("#{cursor_flag}"), "0") << "cursor shown during the run";
  EXPECT_EQ(run.Format("#{wrap_flag}"), "0");

  // The panels are light grey on blue, black around them.
  std::vector<std::string> coloured = SplitLines(run.Tmux("capture-pane -e -p -t run"));
  ASSERT_GE(coloured.size(), 2u);
  const std::string& titleLine = coloured[1];
  size_t blue = titleLine.find("44m");
  ASSERT_NE(blue, std::string::npos) << titleLine;
  EXPECT_LT(blue, titleLine.find("║"));
  EXPECT_GT(titleLine.rfind("40m"), titleLine.rfind("║"));

  EXPECT_EQ(run.Format("#{alternate_on}"), "1") << "the screen is not on the alternate screen";

  run.Tmux("send-keys -t run x");
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(run.Noted("status.txt"), "1");
  ExpectTerminalGivenBack(run);
  // The key is not echoed; the normal screen is back, with the report on it
  // and the cursor below it; no painted cell is left.
  std::vector<std::string> screen = run.Screen();
  ExpectScreenLines(ReportAfterTheRun(), screen);
  // Below it nothing but the operator's line on standard error, which may
  // wrap onto a second row.
  std::string rest;
  for (size_t row = 4; row < screen.size(); ++row) rest += TrimTrailingBlanks(screen[row]);
  const std::string reason = "No such file or directory";
  EXPECT_TRUE(rest.rfind("dorik: cannot create NOWHERE\\SECOND.LST (", 0) == 0 &&
              rest.size() > reason.size() && rest.compare(rest.size() - reason.size(), reason.size(), reason) == 0)
      << rest;
  EXPECT_EQ(run.Tmux("capture-pane -e -p -t run").find("44m"), std::string::npos) << "blue cells left";
}

// The screen on the usual 80 by 24 terminal, on a larger one (centred) and
// with NO_COLOR (the terminal's own colours, the same characters).
TEST_F(TerminalTest, ScreenOnOtherTerminalSizesAndWithoutColour) {
  struct Case {
    const char* Name;
    int Columns, Rows;
    const char* Environment;
    size_t Indent, FirstRow;
    bool Colours;
  };
  const Case cases[] = {
      {"80x24", 80, 24, "", 0, 0, true},
      {"120x40", 120, 40, "", 20, 7, true},
      {"NO_COLOR", 80, 25, "NO_COLOR=1 ", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder board;
    WriteBoardFiles(board.Path, true);
    TerminalRun run(board.Path, c.Columns, c.Rows, std::string("env ") + c.Environment);
    ASSERT_TRUE(run.WaitForText("Hit any key to return to system")) << run.Tmux("capture-pane -p -t run");
    std::vector<std::string> screen = run.Screen();
    ASSERT_GE(screen.size(), c.FirstRow);
    std::vector<std::string> expected = FailedRunScreen();
    // 24 rows: the report's last line, row 24 of the model, is the last row.
    expected.resize(24);
    ExpectScreenLines(expected, std::vector<std::string>(screen.begin() + static_cast<long>(c.FirstRow), screen.end()),
                      c.Indent);
    std::string coloured = run.Tmux("capture-pane -e -p -t run");
    EXPECT_EQ(coloured.find("44m") != std::string::npos, c.Colours) << coloured.substr(0, 400);
    run.Tmux("send-keys -t run x");
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Noted("status.txt"), "1");
    ExpectTerminalGivenBack(run);
    ExpectScreenLines(ReportAfterTheRun(), run.Screen());
  }
}

TEST_F(TerminalTest, NormalRunEndsWithTheClosingLine) {
  WriteBoardFiles(Board.Path, false);
  TerminalRun run(Board.Path, 80, 25);
  ASSERT_TRUE(run.WaitForEnd()) << run.Tmux("capture-pane -p -t run");
  EXPECT_EQ(run.Noted("status.txt"), "0");
  std::vector<std::string> expected(25, "");
  expected[0] = " Thank you for using DORIK v:3.0";
  ExpectScreenLines(expected, run.Screen());
  EXPECT_EQ(run.Format("#{cursor_x},#{cursor_y}"), "0,1");
  ExpectTerminalGivenBack(run);
  // The run did its work: DIR1 was rewritten with a banner, DIR2.LST kept.
  EXPECT_NE(ReadFile(Board.File("DIR1")), Listing());
  EXPECT_EQ(ReadFile(Board.File("DIR1.BAK")), Listing());
  EXPECT_EQ(ReadFile(Board.File("DIR2.LST")), Listing());
}

TEST_F(TerminalTest, SmallTerminalGetsThePlainForm) {
  WriteBoardFiles(Board.Path, false);
  TerminalRun run(Board.Path, 60, 20);
  ASSERT_TRUE(run.WaitForEnd()) << run.Tmux("capture-pane -p -t run");
  EXPECT_EQ(run.Noted("status.txt"), "0");
  std::vector<std::string> expected(20, "");
  expected[0] = "File Not found";
  expected[1] = "ERROR ENCOUNTERED";
  expected[2] = " Thank you for using DORIK v:3.0";
  ExpectScreenLines(expected, run.Screen());
  EXPECT_EQ(run.Format("#{cursor_x},#{cursor_y}"), "0,3");
  ExpectTerminalGivenBack(run);
}

// The progress row counts the directories of the whole run, not of one
// conference: every directory of the three conferences is shown in turn,
// each of all six, with the bytes of all listings and a bar.
TEST_F(TerminalTest, OverallProgressMovesThroughEveryConference) {
  WriteThreeConferences(Board.Path);
  TerminalRun run(Board.Path, 80, 25, "", true);
  run.RecordAndStart(Board.Path + "/pane.log");
  ASSERT_TRUE(run.WaitForEnd()) << run.Tmux("capture-pane -p -t run");
  EXPECT_EQ(run.Noted("status.txt"), "0");
  std::string sent;
  // The recording may lag the end of the run a little.
  ASSERT_TRUE(WaitFor([&] {
    sent = ReadFile(Board.Path + "/pane.log");
    return sent.find("Thank you for using DORIK") != std::string::npos;
  })) << sent.size();
  // The row as each directory left it: an update sends only the cells that
  // changed, so the row is whole again once the next directory begins.
  std::vector<std::string> seen;
  for (const std::string& text : RowHistory(sent, 6, 80)) {
    size_t at = text.find("Directory ");
    if (at == std::string::npos || text.find(" left") != std::string::npos) continue;
    std::string shown(TrimTrailingBlanks(text.substr(at)));
    if (shown.size() < 16 || shown.find(']') == std::string::npos) continue;  // the first drawing, under way
    if (!seen.empty() && seen.back().substr(0, 16) == shown.substr(0, 16))
      seen.back() = shown;
    else
      seen.push_back(shown);
  }
  ASSERT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen);
  for (int k = 1; k <= 6; ++k) {
    const std::string& shown = seen[static_cast<size_t>(k - 1)];
    EXPECT_EQ(shown.rfind("Directory " + std::to_string(k) + " of 6   ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" of 1 KB   ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("░"), std::string::npos) << shown;  // the bar, never full before the end
  }
  EXPECT_EQ(seen[0].find("█"), std::string::npos) << "nothing is done at the first directory: " << seen[0];
  EXPECT_NE(seen[5].find("█"), std::string::npos) << seen[5];
}

// Without the screen (a terminal below 80 by 24, or TERM=dumb), the
// progress is one line on standard error that rewrites itself with carriage
// returns and no escape sequence, and is gone when the run ends.
TEST_F(TerminalTest, PlainFormShowsAProgressLineOnStandardErrorAndClearsIt) {
  struct Case {
    const char* Name;
    int Columns, Rows;
    const char* Environment;
  };
  const Case cases[] = {{"60x20", 60, 20, ""}, {"TERM=dumb", 80, 25, "env TERM=dumb "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder board;
    WriteBoardFiles(board.Path, false);
    TerminalRun run(board.Path, c.Columns, c.Rows, c.Environment, true);
    run.RecordAndStart(board.Path + "/pane.log");
    ASSERT_TRUE(run.WaitForEnd()) << run.Tmux("capture-pane -p -t run");
    EXPECT_EQ(run.Noted("status.txt"), "0");
    std::string sent;
    ASSERT_TRUE(WaitFor([&] {
      sent = ReadFile(board.Path + "/pane.log");
      return sent.find("Thank you for using DORIK") != std::string::npos;
    })) << sent.size();
    // The first directory's line is written at once; later ones at most ten
    // times a second.
    EXPECT_NE(sent.find("\rdorik: Directory 1 of 2   0 of 1 KB   ["), std::string::npos) << sent;
    EXPECT_EQ(sent.find('\x1b'), std::string::npos) << "an escape sequence in the plain form";
    // What stays on the terminal is what the plain form always showed.
    std::vector<std::string> expected(static_cast<size_t>(c.Rows), "");
    expected[0] = "File Not found";
    expected[1] = "ERROR ENCOUNTERED";
    expected[2] = " Thank you for using DORIK v:3.0";
    ExpectScreenLines(expected, run.Screen());
    ExpectTerminalGivenBack(run);
  }
}

// A terminal that changes its size while the screen is shown gets the
// screen again at once, centred on its new size (here while the failed run
// waits for its key), and back at the top left when it shrinks again.
TEST_F(TerminalTest, ResizeRedrawsTheScreenCentred) {
  WriteBoardFiles(Board.Path, true);
  TerminalRun run(Board.Path, 80, 25);
  ASSERT_TRUE(run.WaitForText("Hit any key to return to system")) << run.Tmux("capture-pane -p -t run");
  ExpectScreenLines(FailedRunScreen(), run.Screen());

  run.Tmux("resize-window -t run -x 120 -y 40");
  const std::string product = "D.O.R.I.K. v: 3.0";
  // Model row 2 stands on terminal row 2 + 7 once the screen is centred.
  // The product line where the screen shows it, `indent` columns in.
  const size_t column = FailedRunScreen()[1].find(product);
  auto productAt = [&](size_t row, size_t indent) {
    std::vector<std::string> screen = run.Screen();
    return screen.size() > row && screen[row].find(product) == indent + column;
  };
  ASSERT_TRUE(WaitFor([&] { return productAt(8, 20); })) << run.Tmux("capture-pane -p -t run");
  std::vector<std::string> screen = run.Screen();
  ExpectScreenLines(FailedRunScreen(), std::vector<std::string>(screen.begin() + 7, screen.end()), 20);
  for (size_t row = 0; row < 7; ++row) EXPECT_EQ(TrimTrailingBlanks(screen[row]), "") << "row " << row + 1;

  run.Tmux("resize-window -t run -x 80 -y 25");
  ASSERT_TRUE(WaitFor([&] { return productAt(1, 0); })) << run.Tmux("capture-pane -p -t run");
  ExpectScreenLines(FailedRunScreen(), run.Screen());

  run.Tmux("send-keys -t run x");
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(run.Noted("status.txt"), "1");
  ExpectTerminalGivenBack(run);
  ExpectScreenLines(ReportAfterTheRun(), run.Screen());
}

TEST_F(TerminalTest, InterruptAndTerminationDuringTheKeyWaitRestoreTheTerminal) {
  struct Case {
    const char* Name;
    bool ByKey;  // Ctrl-C typed, or SIGTERM sent to dorik
    const char* Status;
  };
  const Case cases[] = {{"Ctrl-C", true, "130"}, {"SIGTERM", false, "143"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder board;
    WriteBoardFiles(board.Path, true);
    TerminalRun run(board.Path, 80, 25);
    ASSERT_TRUE(run.WaitForText("Hit any key to return to system")) << run.Tmux("capture-pane -p -t run");
    ASSERT_EQ(run.Format("#{cursor_flag}"), "0");
    if (c.ByKey) {
      run.Tmux("send-keys -t run C-c");
    } else {
      std::string pid = run.Noted("pid.txt");
      ASSERT_FALSE(pid.empty());
      ASSERT_EQ(std::system(("kill -TERM " + pid).c_str()), 0);
    }
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Noted("status.txt"), c.Status);
    ExpectTerminalGivenBack(run);
    // The normal screen is back, with the report on it.
    ExpectScreenLines(ReportAfterTheRun(), run.Screen());
  }
}

}  // namespace
