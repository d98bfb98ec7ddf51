// The board check names what a run would skip or trip over, one finding per
// fault, and nothing on a sound board.
#include "tools/BoardCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/DosPath.h"
#include "tests/TestSupport.h"
#include "tools/BoardBuild.h"
#include "tools/BoardFiles.h"

namespace {

const char kBase[] = R"([settings]
board_name = 'Check Board'
summary_list_path = 'SUMMARY.TXT'
[settings.flags]
summary_list = "Y"
conference_list = "Y"
title_file = "Y"
recent_uploads = "Y"
private_uploads = "Y"
change_detection = "Y"
master_list = "Y"
keep_backups = "Y"
[settings.colors]
listing_frame = { foreground = 11, background = 1 }
listing_board_name = { foreground = 15, background = 1 }
listing_description = { foreground = 14, background = 1 }
listing_stamp = { foreground = 10, background = 1 }
listing_count_heading = { foreground = 15, background = 1 }
listing_count_labels = { foreground = 11, background = 1 }
listing_count_figures = { foreground = 14, background = 1 }
listing_column_heading = { foreground = 15, background = 1 }
list_frame = { foreground = 9, background = 0 }
list_board_name = { foreground = 15, background = 0 }
list_conference_title = { foreground = 14, background = 0 }
list_stamp = { foreground = 10, background = 0 }
list_column_heading = { foreground = 11, background = 0 }
list_directory_text = { foreground = 7, background = 0 }
list_figures = { foreground = 15, background = 0 }
[[conference]]
number = 1
selection = "X"
name = 'Main Board'
recent_uploads = 'NEW1'
private_uploads = 'PRIV1'
conference_list = 'MAIN.LST'
directory_table = 'MAIN.DIR'
#CONFERENCES
[[table]]
path = 'MAIN.DIR'
[[table.directory]]
listing = 'DIRS\GAMES'
description = 'Games'
#TABLES
)";

// An entry line: name, size ending in column 21, date in columns 24-31,
// description from column 34.
const char kEntry[] = "GAME1.ZIP       12345  01-15-93  A game\r\n";

const char kSecondConference[] = R"([[conference]]
number = 2
selection = "X"
name = 'Second'
recent_uploads = 'NEW2'
private_uploads = 'PRIV2'
conference_list = 'SECOND.LST'
directory_table = 'SECOND.DIR'
)";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return "(no '" + from + "' in the description)";
  return text.replace(at, from.size(), to);
}

struct Board {
  std::string Description = kBase;
  std::vector<std::pair<std::string, std::string>> Files = {
      {"DIRS/GAMES", kEntry}, {"NEW1", kEntry}, {"PRIV1", kEntry}, {"NEW2", kEntry}, {"PRIV2", kEntry}};
};

// Writes the board into `folder` and checks it there.
std::vector<std::string> CheckedFindings(const TempFolder& folder, const Board& board, int* errors = nullptr) {
  ScopedCurrentDirectory inside(folder.Path);
  BoardDescription description;
  std::vector<std::string> faults, warnings, written;
  std::string message;
  if (!ParseBoardDescription(board.Description, "t.toml", description, faults)) return {"bad fixture: " + faults[0]};
  if (!WriteBoardFiles(description.Files, written, message)) return {"bad fixture: " + message};
  for (const auto& [name, bytes] : board.Files) WriteFile(folder.File(name), bytes);
  CheckReport report;
  CheckBoard(report);
  std::vector<std::string> lines;
  for (const Finding& finding : report.Findings) lines.push_back(FindingLine(finding));
  if (errors != nullptr) *errors = CountErrors(report);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST(BoardCheck, SoundBoardHasNoFindings) {
  TempFolder folder;
  int errors = -1;
  EXPECT_EQ(Joined(CheckedFindings(folder, Board{}, &errors)), "");
  EXPECT_EQ(errors, 0);
}

TEST(BoardCheck, OneFindingPerFault) {
  unsetenv("DORIK_DRIVE_Q");
  ReloadDriveMap();
  struct Case {
    const char* What;
    Board Fixture;
    std::string Finding;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, const std::string& from, const std::string& to, std::string finding,
                      std::vector<std::pair<std::string, std::string>> files = {}) {
    Case c{what, Board{}, std::move(finding)};
    c.Fixture.Description = Replaced(c.Fixture.Description, from, to);
    for (auto& file : files) c.Fixture.Files.push_back(file);
    cases.push_back(std::move(c));
  };
  add("listing with an extension", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\GAMES.TXT'",
      "MAIN.DIR record 1: error: listing DIRS\\GAMES.TXT has an extension, so its backup name DIRS\\GAMES.TXT.BAK is "
      "not a valid DOS name; the backup fails (\"File Not found\", \"ERROR ENCOUNTERED\") and the listing is not "
      "rewritten",
      {{"DIRS/GAMES.TXT", kEntry}});
  add("missing listing", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\NONE'",
      "MAIN.DIR record 1: warning: listing DIRS\\NONE does not exist; the run skips it");
  add("listing that breaks the name rules", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\GA+MES'",
      "MAIN.DIR record 1: warning: listing DIRS\\GA+MES is not a valid DOS name (it holds the character +); the run "
      "skips it");
  add("missing directory table", "directory_table = 'MAIN.DIR'", "directory_table = 'NOPE.DIR'",
      "CNAMES.DRK record 1 (Main Board): warning: directory table NOPE.DIR does not exist; the run skips conference 1");
  add("drive without host folder", "listing = 'DIRS\\GAMES'", "listing = 'Q:\\GAMES'",
      "MAIN.DIR record 1: warning: listing Q:\\GAMES is on drive Q:, which has no host folder (set DORIK_DRIVE_Q); "
      "the run skips it");
  add("stamp colour above 15", "listing_stamp = { foreground = 10", "listing_stamp = { foreground = 16",
      "DORIK.CNF: warning: colour listing_stamp (slot 4) is foreground 16, background 1: its code @X110 is longer "
      "than four characters; it moves the stamp line of every rewritten listing out of its columns, so change "
      "detection never finds the stamp and rewrites every listing on every run");
  add("list colour above 15", "list_figures = { foreground = 15, background = 0 }",
      "list_figures = { foreground = 15, background = 65535 }",
      "DORIK.CNF: warning: colour list_figures (slot 19) is foreground 15, background 65535: its code @XFFFFF is "
      "longer than four characters");
  add("selected beyond the end of CNAMES.DRK", "#CONFERENCES", "[[conference]]\nnumber = 2\nselection = 'X'\nrecord = false",
      "CONF.DRK byte 2: warning: selects conference 2, but CNAMES.DRK has only 1 whole record; the run skips it");
  add("lower-case x", "selection = \"X\"", "selection = \"x\"",
      "CONF.DRK byte 1: warning: is a lower-case x, which does not select conference 1 (only X does)");
  add("conference list used twice", "#CONFERENCES", Replaced(kSecondConference, "SECOND.LST", "MAIN.LST"),
      "CNAMES.DRK record 2 (Second): warning: conference list MAIN.LST is also the conference list MAIN.LST of "
      "CNAMES.DRK record 1 (Main Board); the later conference's list replaces the earlier one",
      {{"SECOND.DIR", ""}});
  add("conference list over the summary list", "conference_list = 'MAIN.LST'", "conference_list = 'summary.txt'",
      "CNAMES.DRK record 1 (Main Board): error: conference list summary.txt is the same file as summary list "
      "SUMMARY.TXT (DORIK.CNF); both are open at once, and the run ends with \"File already open\"");
  add("conference list over a listing", "conference_list = 'MAIN.LST'", "conference_list = 'DIRS\\GAMES'",
      "CNAMES.DRK record 1 (Main Board): error: conference list DIRS\\GAMES is the same file as listing DIRS\\GAMES "
      "(MAIN.DIR record 1); the run would write the list over it");
  add("blank conference list", "conference_list = 'MAIN.LST'", "conference_list = ''",
      "CNAMES.DRK record 1 (Main Board): error: conference list is blank; the run ends with \"Bad file name or "
      "number\" when it creates it");
  add("blank upload listing", "private_uploads = 'PRIV1'", "private_uploads = ''",
      "CNAMES.DRK record 1 (Main Board): warning: Private Uploads listing is blank; the run skips it");
  add("odd flag", "title_file = \"Y\"", "title_file = \"\\u0000\"",
      "DORIK.CNF: warning: flag title_file is '\\x00'; the run takes it as off (only Y or y turns it on)");
  add("Main Board listing spelled differently", "#CONFERENCES", kSecondConference,
      "SECOND.DIR record 1: warning: listing dirs\\games is the same file as the listing of MAIN.DIR record 1, but not "
      "with the same 30 characters, so it is not taken as shared with the Main Board: the run rewrites it again and "
      "the master list carries its entries twice");
  cases.back().Fixture.Description =
      Replaced(cases.back().Fixture.Description, "#TABLES",
               "[[table]]\npath = 'SECOND.DIR'\n[[table.directory]]\nlisting = 'dirs\\games'\ndescription = 'G'");
  add("end-of-file mark before the end", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): error: holds an end-of-file mark (byte 26) on line 2 with 6 bytes after it; "
      "the run reads nothing beyond it, so a rewrite would lose them",
      {{"DIRS/GAMES", std::string(kEntry) + "\x1A" "LOST\r\n"}});
  add("NUL bytes", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: holds 2 NUL bytes (the first on line 2); the run drops them, so a "
      "rewrite removes them",
      {{"DIRS/GAMES", std::string(kEntry) + std::string("  more\0\0\r\n", 10)}});
  add("a lone line feed in a file of CR LF lines", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: has a line feed without a carriage return on line 2: its lines end "
      "with carriage returns, so the run keeps that line feed inside the line",
      {{"DIRS/GAMES", std::string(kEntry) + "GAME2.ZIP       12345  01-15-93  A game\nmore\r\n"}});
  add("no entry line", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: no line is an entry line (a file name from column 1 and a date, "
      "DELETED or OFF-LINE in columns 24-31): the run counts nothing here, and a rewrite keeps none of its 2 lines",
      {{"DIRS/GAMES", "Games\r\nGAME1.ZIP       12345  00-00-00  A game\r\n"}});

  for (const Case& c : cases) {
    TempFolder folder;
    int errors = -1;
    std::vector<std::string> findings = CheckedFindings(folder, c.Fixture, &errors);
    EXPECT_EQ(Joined(findings), c.Finding + "\n") << c.What;
    EXPECT_EQ(errors, c.Finding.find(": error: ") != std::string::npos ? 1 : 0) << c.What;
  }
}

TEST(BoardCheck, SharedWithTheMainBoardIsNoFinding) {
  Board board;
  board.Description = Replaced(Replaced(kBase, "#CONFERENCES", kSecondConference), "#TABLES",
                               "[[table]]\npath = 'SECOND.DIR'\n[[table.directory]]\nlisting = 'DIRS\\GAMES'\n"
                               "description = 'Games again'");
  TempFolder folder;
  EXPECT_EQ(Joined(CheckedFindings(folder, board)), "");
}

// A listing edited on this host ends its lines with line feeds alone; the
// run reads it line by line, so there is nothing to report.
TEST(BoardCheck, ListingWithLineFeedEndsIsNoFinding) {
  Board board;
  TempFolder folder;
  board.Files[0].second = "Games\nGAME1.ZIP       12345  01-15-93  A game\n";
  EXPECT_EQ(Joined(CheckedFindings(folder, board)), "");
}

TEST(BoardCheck, ListInAMissingFolder) {
  Board board;
  board.Description = Replaced(kBase, "summary_list_path = 'SUMMARY.TXT'", "summary_list_path = 'LISTS\\SUM.TXT'");
  TempFolder folder;
  std::vector<std::string> findings = CheckedFindings(folder, board);
  ASSERT_EQ(findings.size(), 1u) << Joined(findings);
  EXPECT_EQ(findings[0].rfind("DORIK.CNF: error: summary list LISTS\\SUM.TXT: the folder ", 0), 0u) << findings[0];
  EXPECT_NE(findings[0].find("/LISTS does not exist; the run ends with \"Path not found\""), std::string::npos)
      << findings[0];
}

TEST(BoardCheck, MissingTablesOfTheBoard) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  CheckReport report;
  CheckBoard(report);
  std::vector<std::string> lines;
  for (const Finding& finding : report.Findings) lines.push_back(FindingLine(finding));
  EXPECT_EQ(Joined(lines),
            "DORIK.CNF: warning: missing; the run creates it empty and works with settings of zero bytes: no lists, "
            "no TITLE copy, no change detection, every colour code @X00\n"
            "CNAMES.DRK: warning: missing; the run creates it empty, so no conference has a record\n"
            "CONF.DRK: warning: missing; the run creates it empty and processes no conference\n");
  EXPECT_FALSE(HostFileExists(folder.File("DORIK.CNF")));
  EXPECT_FALSE(HostFileExists(folder.File("CONF.DRK")));
}
