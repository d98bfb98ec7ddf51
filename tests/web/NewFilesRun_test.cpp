// Whole runs with the new-files list and the web pages on, in this process
// so that the run's clock can be fixed: the list's bytes, written by hand,
// and which directories the site shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DosPath.h"
#include "platform/TextScreen.h"
#include "run/RunSequence.h"
#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

namespace {

// Lays out one listing line: the name fills columns 0 to 14, the size is right-aligned in 15 to
// 20, the state begins at 23 and the description at 32. A size may have at most six digits,
// because 6 - sizeText.size() is unsigned and would wrap round for a seventh.
std::string Entry(std::string_view name, int size, std::string_view state, std::string_view description) {
  std::string sizeText = std::to_string(size);
  return Field(name, 15) + std::string(6 - sizeText.size(), ' ') + sizeText + "  " + Field(state, 8) + " " +
         std::string(description);
}

// Bytes of code page 437: the double horizontal, double vertical and single horizontal line.
const char kDouble = '\xCD', kVertical = '\xBA', kSingle = '\xC4';

std::string Repeat(char c, int count) { return std::string(static_cast<size_t>(count), c); }

std::string Centred(const std::string& title, char fill, int left, int right) {
  return kVertical + Repeat(fill, left) + title + Repeat(fill, right) + kVertical;
}

// The seven lines that open a section of the new-files list, 79 characters wide with the frame.
// The title sits in a single line, the counts between blanks.
std::vector<std::string> SectionBanner(const std::string& title, int titleLeft, int titleRight,
                                       const std::string& counts, int countsLeft, int countsRight) {
  // The column rule adds up to the same 77: 11 + 8 + 9 + 46 and three joints. In the heading line
  // the std::string around the first text is needed, since a char plus a literal would move a
  // pointer instead of joining texts.
  return {
      '\xC9' + Repeat(kDouble, 77) + '\xBB',
      Centred(title, kSingle, titleLeft, titleRight),
      '\xC7' + Repeat(kSingle, 77) + '\xB6',
      Centred(counts, ' ', countsLeft, countsRight),
      '\xCC' + Repeat(kDouble, 11) + '\xCB' + Repeat(kDouble, 8) + '\xCB' + Repeat(kDouble, 9) + '\xCB' +
          Repeat(kDouble, 46) + '\xB9',
      kVertical + std::string("    FILE   ") + kVertical + " LENGTH " + kVertical + "  DATE   " + kVertical +
          "   DESCRIPTION                 DORIK v:3.0    " + kVertical,
      '\xC8' + Repeat(kDouble, 11) + '\xCA' + Repeat(kDouble, 8) + '\xCA' + Repeat(kDouble, 9) + '\xCA' +
          Repeat(kDouble, 46) + '\xBC',
  };
}

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// Clears the fixed time in the destructor, so that it is also cleared when an ASSERT leaves the
// test early and later tests do not run at this date.
struct FixedClock {
  explicit FixedClock(ClockReading reading) { SetClockForTesting(&reading); }
  ~FixedClock() { SetClockForTesting(nullptr); }
};

// Two conferences (listing names without an extension, so that each can
// have its .BAK): the Main Board with two directories, Recent Uploads and
// Private Uploads; a second conference that lists the Main Board's games
// again and has one directory of its own.
TEST(NewFilesRunTest, ListAndPagesOfAWholeRun) {
  TempFolder folder;
  FixedClock clock({2026, 12, 24, 23, 59, 58, 0});
  BoardSettings settings;
  std::vector<BoardConference> conferences = {
      {"Main Board", "UPLOADS", "PRIVATE", "MAIN.LST", "MAIN.DIR"},
      {"Amiga", "AUP", "APRIV", "AMIGA.LST", "AMIGA.DIR"},
  };
  WriteBoard(folder.Path, settings, conferences);
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"GAMES", "Games"}, {"UTILS", "Utilities"}}));
  WriteFile(folder.File("AMIGA.DIR"), EncodeDirectories({{"GAMES", "Games again"}, {"AGAMES", "Amiga Games"}}));

  const std::string doom = Entry("DOOM.ZIP", 123456, "12-24-26", "Doom shareware");
  const std::string doomMore = "                               | episode one";
  // With the clock at 12-24-26 and seven days, 12-17-26 is the oldest date that still counts;
  // QUAKE.ZIP below, one day older, stays out. The list keeps the colour codes as they stand.
  const std::string hexen = Entry("HEXEN.ZIP", 1000, "12-17-26", "@X0CHexen@X07 demo");
  const std::string upload = Entry("NEW.TXT", 10, "12-20-26", "Uploaded this week");
  const std::string demo = Entry("DEMO.LHA", 2048, "12-23-26", "Demo");
  // Mixes what the list must take with what it must drop: text before the first entry, a blank
  // line, an entry that is too old and one that is off-line. The continuation lines of those two
  // must go with their entries.
  WriteFile(folder.File("GAMES"),
            CrLf({"The games of the board", "", doom, doomMore, "    ",
                  Entry("QUAKE.ZIP", 54321, "12-16-26", "Quake test"), "                               | quake more",
                  hexen, Entry("OLD.ZIP", 1000, "OFF-LINE", "gone"), "   | off-line more"}));
  // Neither entry is new, one by its age and one because February has no 30th, so the expected
  // list has no section for Utilities, though the site still has its page.
  WriteFile(folder.File("UTILS"), CrLf({Entry("ZIP.ZIP", 100, "01-01-99", "old"),
                                            Entry("BAD.ZIP", 100, "02-30-26", "no such day")}));
  WriteFile(folder.File("UPLOADS"), CrLf({upload}));
  // Dated on the day of the run, so that its absence from the list, the search index and new.html
  // can come only from the directory being private.
  WriteFile(folder.File("PRIVATE"), CrLf({Entry("SECRET.ZIP", 5, "12-24-26", "private")}));
  // Line feeds alone end this one's lines.
  WriteFile(folder.File("AGAMES"), demo + "\n" + Entry("LATER.LHA", 1, "12-25-26", "tomorrow") + "\n");
  WriteFile(folder.File("NEWFILES.DRK"), "New files on the TEST BOARD\r\n");

  RunOptions options;
  options.NewFilesDays = 7;
  options.WebFolder = "site";
  {
    // The run finds the board's files and the relative folder "site" through the current
    // directory, so it has to happen inside this scope.
    ScopedCurrentDirectory inside(folder.Path);
    ResetScreenForTesting();
    // As the command line does: no drive has a host folder.
    UseDriveFolders(options.DriveFolders);
    ASSERT_EQ(RunDorik(options), 0);
  }

  std::vector<std::string> expected = {"New files on the TEST BOARD"};
  // DOOM.ZIP and HEXEN.ZIP: 123,456 + 1,000 = 124,456 bytes. The Amiga conference lists GAMES too,
  // but the section must come once.
  Append(expected, SectionBanner("Games", 36, 36, "New Files: 2     Bytes: 124,456", 22, 24));
  Append(expected, {doom, doomMore, hexen, " "});
  Append(expected, SectionBanner("Main Board Recent Uploads", 26, 26, "New Files: 1     Bytes: 10", 25, 26));
  Append(expected, {upload, " "});
  Append(expected, SectionBanner("Amiga Games", 32, 34, "New Files: 1     Bytes: 2,048", 24, 24));
  Append(expected, {demo, " "});
  // The totals add up the three sections: 2 + 1 + 1 files and 124,456 + 10 + 2,048 = 126,514
  // bytes.
  Append(expected, {
                       '\xC9' + Repeat(kDouble, 77) + '\xBB',
                       Centred("Total New Files: 4     Bytes: 126,514", ' ', 20, 20),
                       Centred("Dated within 7 days of 12-24-2026", ' ', 22, 22),
                       '\xC8' + Repeat(kDouble, 77) + '\xBC',
                   });
  EXPECT_EQ(FirstDifference(CrLf(expected), ReadFile(folder.File("NEWFILES.TXT"))), "");

  // The site: a page per directory shown, the shared one and Private Uploads
  // without one; every entry once in the search index.
  for (const char* name : {"index.html", "c1.html", "c2.html", "d1-1.html", "d1-2.html", "d1-4.html", "d2-2.html",
                           "new.html", "search/index.json", "search/e0.json", "summary.json"}) {
    EXPECT_TRUE(HostFileExists(folder.File(std::string("site/") + name))) << name;
  }
  EXPECT_FALSE(HostFileExists(folder.File("site/d2-1.html")));
  std::string entries = ReadFile(folder.File("site/search/e0.json"));
  // The first and last match being equal means at most one entry. With no entry both would be npos
  // and equal too, which is why the next check is needed.
  EXPECT_EQ(entries.find("[\"DOOM.ZIP\","), entries.rfind("[\"DOOM.ZIP\","));
  EXPECT_NE(entries.find("[\"DOOM.ZIP\","), std::string::npos);
  EXPECT_EQ(entries.find("SECRET.ZIP"), std::string::npos);
  EXPECT_EQ(ReadFile(folder.File("site/new.html")).find("SECRET.ZIP"), std::string::npos);
  // The second conference keeps its own description for the shared directory but links to the page
  // made for the first one.
  EXPECT_NE(ReadFile(folder.File("site/c2.html")).find("<a href=\"d1-1.html\">Games again</a>"), std::string::npos);
}

// dorik.toml's [web.files] reaches the pages of a whole run of the program.
TEST(NewFilesRunTest, DownloadLinksFromTheSettingsFile) {
  TempFolder folder;
  BoardSettings settings;
  WriteBoard(folder.Path, settings, {{"Main Board", "UPLOADS", "PRIVATE", "MAIN.LST", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"GAMES", "Games"}, {"UTILS", "Utilities"}}));
  WriteFile(folder.File("GAMES"), CrLf({Entry("DOOM.ZIP", 1, "12-24-26", "Doom")}));
  WriteFile(folder.File("UTILS"), CrLf({Entry("PKZ.EXE", 1, "12-24-26", "Zip")}));
  // Only GAMES gets a prefix, so its entry links to the prefix followed by the file name, while
  // the entry of UTILS must keep its anchor without an href.
  WriteFile(folder.File("dorik.toml"), "[web]\nfolder = \"site\"\n[web.files]\n\"GAMES\" = \"/files/games/\"\n");
  RunResult run = RunDorik(folder.Path);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(ReadFile(folder.File("site/d1-1.html")).find("<a id=\"l1\" href=\"/files/games/DOOM.ZIP\">DOOM.ZIP</a>"),
            std::string::npos);
  EXPECT_NE(ReadFile(folder.File("site/d1-2.html")).find("<a id=\"l1\">PKZ.EXE</a>"), std::string::npos);
  // A prefix that is not a string is a fault of the settings file.
  WriteFile(folder.File("dorik.toml"), "[web]\nfolder = \"site\"\n[web.files]\n\"GAMES\" = 3\n");
  run = RunDorik(folder.Path);
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_NE(run.Output.find("web.files.GAMES: must be a string"), std::string::npos) << run.Output;
}

// A run without the options writes neither.
TEST(NewFilesRunTest, NothingWithoutTheOptions) {
  TempFolder folder;
  BoardSettings settings;
  WriteBoard(folder.Path, settings, {{"Main Board", "UPLOADS", "PRIVATE", "MAIN.LST", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"GAMES", "Games"}}));
  WriteFile(folder.File("GAMES"), CrLf({Entry("DOOM.ZIP", 1, "12-24-26", "Doom")}));
  {
    ScopedCurrentDirectory inside(folder.Path);
    ResetScreenForTesting();
    RunOptions options;
    UseDriveFolders(options.DriveFolders);
    ASSERT_EQ(RunDorik(options), 0);
  }
  EXPECT_FALSE(HostFileExists(folder.File("NEWFILES.TXT")));
  EXPECT_FALSE(HostFileExists(folder.File("site")));
  // Shows that the run did write its usual lists; without this check the two above would also hold
  // for a run that did nothing.
  EXPECT_TRUE(HostFileExists(folder.File("ALLFILES.TXT")));
}

}  // namespace
