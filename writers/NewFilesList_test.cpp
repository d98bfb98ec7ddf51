/*
 * Tests the new-files list from its date arithmetic up to whole files on disk. The date tests
 * build lines with Entry and call ReadEntryDate, DayNumber and IsNewEntry directly. The list tests
 * fix the clock, work in a temporary folder and take the list through start, directories, body
 * pieces and finish, then compare the file with text built by hand. The list's state is shared by
 * the whole process, so each of them has to finish its list before the next one starts.
 */
#include "writers/NewFilesList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/TestSupport.h"

namespace {

// An entry line: name in columns 1-15, size right-justified in 16-21, the
// state or date in 24-31, the description from column 33.
std::string Entry(std::string_view name, int size, std::string_view state, std::string_view description) {
  // The size may have at most six digits: the padding is an unsigned subtraction, which would wrap
  // for a seventh. 15 + 6 + 2 columns come before the state, which puts it in column 24, where
  // ReadEntryDate looks.
  std::string sizeText = std::to_string(size);
  std::string line = Field(name, 15) + std::string(6 - sizeText.size(), ' ') + sizeText + "  ";
  line += Field(state, 8) + " ";
  line += description;
  return line;
}

// Holds the clock at one reading for a test's scope. It must exist before StartNewFilesList, which
// reads today's date once and keeps it for the whole list.
struct FixedClock {
  explicit FixedClock(ClockReading reading) { SetClockForTesting(&reading); }
  ~FixedClock() { SetClockForTesting(nullptr); }
};

// The list tests count back from this date, and the closing box prints it, so changing it changes
// which entries are new and the expected text.
constexpr ClockReading kChristmasEve = {2026, 12, 24, 10, 0, 0, 0};

TEST(NewFilesDateTest, DateFieldsAndTheTwoDigitYearWindow) {
  struct Case {
    const char* State;
    bool Real;
    int Year, Month, Day;
  };
  // The window turns at 80: 79 gives 2079 and 80 gives 1980. 02-29-00 is real because 2000 divides
  // by 400, while 02-29-25 falls in a common year.
  const Case cases[] = {
      {"12-24-26", true, 2026, 12, 24}, {"01-01-80", true, 1980, 1, 1},   {"12-31-99", true, 1999, 12, 31},
      {"01-01-00", true, 2000, 1, 1},   {"12-31-79", true, 2079, 12, 31}, {"02-29-00", true, 2000, 2, 29},
      {"02-29-24", true, 2024, 2, 29},  {"02-29-25", false, 0, 0, 0},     {"02-30-99", false, 0, 0, 0},
      {"13-01-26", false, 0, 0, 0},     {"00-10-26", false, 0, 0, 0},     {"04-31-26", false, 0, 0, 0},
      {"04-00-26", false, 0, 0, 0},     {" 4-10-26", false, 0, 0, 0},     {"04/10/26", false, 0, 0, 0},
      {"DELETED", false, 0, 0, 0},      {"OFF-LINE", false, 0, 0, 0},     {"12-24-2", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.State);
    CalendarDate date{-1, -1, -1};
    // Entry fills the field up to 8 columns, so "12-24-2" fails on the blank in its last digit and
    // not on the length of the line.
    std::string line = Entry("FILE.ZIP", 100, c.State, "text");
    ASSERT_EQ(ReadEntryDate(line, date), c.Real);
    if (c.Real) {
      EXPECT_EQ(date.Year, c.Year);
      EXPECT_EQ(date.Month, c.Month);
      EXPECT_EQ(date.Day, c.Day);
    }
  }
  // A line that ends inside the date field holds no date.
  CalendarDate date{};
  // This line has 29 characters and the field ends at column 31, so the length test must refuse it
  // before the field is read.
  EXPECT_FALSE(ReadEntryDate("FILE.ZIP          100  12-24-", date));
}

TEST(NewFilesDateTest, DayNumbersCountLeapDays) {
  // Fixes the constant in DayNumber: January counts in the March-based year 1969, era 4, year 369,
  // day 306, giving 584388 + 135080 - 719468 = 0.
  EXPECT_EQ(DayNumber({1970, 1, 1}), 0);
  EXPECT_EQ(DayNumber({1970, 1, 2}), 1);
  EXPECT_EQ(DayNumber({1969, 12, 31}), -1);
  EXPECT_EQ(DayNumber({2000, 3, 1}) - DayNumber({2000, 2, 28}), 2);
  // 2100 divides by 100 but not by 400, so it has no 29 February, unlike 2000 above.
  EXPECT_EQ(DayNumber({2100, 3, 1}) - DayNumber({2100, 2, 28}), 1);
  EXPECT_EQ(DayNumber({2027, 1, 1}) - DayNumber({2026, 1, 1}), 365);
  EXPECT_EQ(DayNumber({2025, 1, 1}) - DayNumber({2024, 1, 1}), 366);
}

TEST(NewFilesDateTest, WhichEntriesAreNew) {
  const CalendarDate today{2026, 12, 24};
  struct Case {
    std::string Line;
    int Days;
    bool New;
  };
  // Both ends of the range count as new. 12-31-25 lies 358 days before 12-24-26, so 358 days take
  // it and 357 do not; 01-01-80 lies 17159 days before.
  const Case cases[] = {
      {Entry("TODAY.ZIP", 1, "12-24-26", "today is 0 days before"), 0, true},
      {Entry("TODAY.ZIP", 1, "12-24-26", "today"), 7, true},
      {Entry("DAYS.ZIP", 1, "12-17-26", "exactly DAYS before"), 7, true},
      {Entry("OVER.ZIP", 1, "12-16-26", "DAYS + 1 before"), 7, false},
      {Entry("YEAR.ZIP", 1, "12-31-25", "across the new year"), 358, true},
      {Entry("YEAR.ZIP", 1, "12-31-25", "across the new year"), 357, false},
      {Entry("LATER.ZIP", 1, "12-25-26", "tomorrow"), 7, false},
      {Entry("WINDOW.ZIP", 1, "12-24-79", "2079, far ahead"), 100000, false},
      {Entry("WINDOW.ZIP", 1, "01-01-80", "1980"), 17159, true},
      {Entry("WINDOW.ZIP", 1, "01-01-80", "1980"), 17158, false},
      {Entry("WINDOW.ZIP", 1, "12-31-99", "1999, not 2099"), 10000, true},
      {Entry("BAD.ZIP", 1, "02-30-99", "no such day"), 100000, false},
      {Entry("BAD.ZIP", 1, "13-01-26", "no such month"), 100000, false},
      {Entry("GONE.ZIP", 1, "DELETED", "deleted"), 100000, false},
      {Entry("AWAY.ZIP", 1, "OFF-LINE", "off line"), 100000, false},
      // Not an entry line at all: the first character fails the entry test.
      {" " + Entry("SPACE.ZIP", 1, "12-24-26", "blank first"), 7, false},
      {"@X0F" + Entry("CODE.ZIP", 1, "12-24-26", "colour first"), 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(IsNewEntry(c.Line, today, c.Days), c.New);
  }
}

// ---- The list written by a run ----

const char kTop = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC';
const char kDouble = '\xCD', kVertical = '\xBA', kSingle = '\xC4';

std::string Repeat(char c, int count) { return std::string(static_cast<size_t>(count), c); }

// The fills and the title must add up to 77: "Games" has 36 + 5 + 36. The fills in these tests fit
// a left one of 38 less half the title's length, a half rounded to even: 31 characters give 38 -
// 16 = 22 on the left and 24 on the right.
std::string Centred(const std::string& title, char fill, int left, int right) {
  return kVertical + Repeat(fill, left) + title + Repeat(fill, right) + kVertical;
}

// The seven banner lines of a section, the fills counted by hand.
std::vector<std::string> SectionBanner(const std::string& title, int titleLeft, int titleRight,
                                       const std::string& counts, int countsLeft, int countsRight) {
  // The four columns, 11 + 8 + 9 + 46 wide, and the three marks between them also make 77, so each
  // line here is 79 characters long.
  return {
      kTop + Repeat(kDouble, 77) + kTopRight,
      Centred(title, kSingle, titleLeft, titleRight),
      '\xC7' + Repeat(kSingle, 77) + '\xB6',
      Centred(counts, ' ', countsLeft, countsRight),
      '\xCC' + Repeat(kDouble, 11) + '\xCB' + Repeat(kDouble, 8) + '\xCB' + Repeat(kDouble, 9) + '\xCB' +
          Repeat(kDouble, 46) + '\xB9',
      kVertical + std::string("    FILE   ") + kVertical + " LENGTH " + kVertical + "  DATE   " + kVertical +
          "   DESCRIPTION                 DORIK v:3.0    " + kVertical,
      kBottomLeft + Repeat(kDouble, 11) + '\xCA' + Repeat(kDouble, 8) + '\xCA' + Repeat(kDouble, 9) + '\xCA' +
          Repeat(kDouble, 46) + kBottomRight,
  };
}

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// Passes each line as a single whole piece. A directory must be open, since NewFilesBodyPiece
// ignores pieces outside one.
void Lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) NewFilesBodyPiece(line, true, true);
}

TEST(NewFilesListTest, RunWithDatedEntriesAndContinuationLines) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock(kChristmasEve);
  WriteFile(folder.File("NEWFILES.DRK"), "@X0ENew this week\r\n");
  // An old list at the same path shows that the new one stays out of sight until it is finished.
  WriteFile(folder.File("NEWFILES.TXT"), "the list of the last run\r\n");
  Settings settings{};

  const std::string doom = Entry("DOOM.ZIP", 123456, "12-24-26", "Doom shareware");
  const std::string doomMore = "                              | episode one";
  const std::string quake = Entry("QUAKE.ZIP", 54321, "12-16-26", "Quake test");
  const std::string hexen = Entry("HEXEN.ZIP", 1000, "12-17-26", "@X0CHexen@X07 demo");
  const std::string heading = "@X1F--- older files below ---";
  const std::string hexenMore = "   | after a heading, still before the next entry";
  const std::string upload = Entry("NEW.TXT", 10, "12-20-26", "Uploaded " + std::string(5000, 'u'));
  const std::string longBlanks(4096, ' ');

  StartNewFilesList(settings, 7, "NEWFILES.TXT");
  ASSERT_TRUE(NewFilesListActive());
  // Until the run finishes the list, its path keeps the old list.
  EXPECT_EQ(ReadFile(folder.File("NEWFILES.TXT")), "the list of the last run\r\n");

  NewFilesBeginDirectory(Field("Games", 34));
  // QUAKE.ZIP is 8 days old, so it and its continuation drop out. The heading has no leading blank
  // and is dropped too, but it leaves HEXEN.ZIP as the current entry, so the line after it is
  // still taken. OLD.ZIP ends that, and its continuation goes with it. The two lines of blanks
  // stay pending to their end and are dropped.
  Lines({doom, doomMore, " ", "      ", quake, "                              | quake more", hexen, heading,
         hexenMore, Entry("OLD.ZIP", 1000, "OFF-LINE", "gone"), "  | off-line continuation"});
  NewFilesEndDirectory();

  NewFilesBeginDirectory(Field("Nothing new", 34));
  // None of these is new, so the section count stays 0 and no banner or spacer may appear for this
  // directory.
  Lines({Entry("ARC.ZIP", 5, "01-01-99", "old"), Entry("BAD.ZIP", 5, "02-30-26", "no date"),
         Entry("DEL.ZIP", 5, "DELETED", "gone")});
  NewFilesEndDirectory();

  NewFilesBeginDirectory(Field("Uploads", 34));
  // An entry line longer than its first piece.
  NewFilesBodyPiece(upload.substr(0, 4096), true, false);
  // The second piece has no entry test of its own; it follows the fate the first piece set for the
  // line.
  NewFilesBodyPiece(upload.substr(4096), false, true);
  // A continuation line whose first piece holds only blanks.
  NewFilesBodyPiece(longBlanks, true, false);
  // Up to here the 4096 blanks are only counted. The first text makes the line a continuation, and
  // the blanks must be put back before it.
  NewFilesBodyPiece("tail", false, true);
  // A line of blanks only, in two pieces: not a continuation line.
  NewFilesBodyPiece(longBlanks, true, false);
  NewFilesBodyPiece("  ", false, true);
  NewFilesEndDirectory();

  FinishNewFilesList();
  EXPECT_FALSE(NewFilesListActive());

  std::vector<std::string> expected = {"@X0ENew this week"};
  // DOOM.ZIP and HEXEN.ZIP make 123456 + 1000 = 124,456 bytes; Uploads adds 10 for the total of
  // 124,466.
  Append(expected, SectionBanner("Games", 36, 36, "New Files: 2     Bytes: 124,456", 22, 24));
  Append(expected, {doom, doomMore, hexen, hexenMore, " "});
  Append(expected, SectionBanner("Uploads", 34, 36, "New Files: 1     Bytes: 10", 25, 26));
  Append(expected, {upload, longBlanks + "tail", " "});
  Append(expected, {
                       kTop + Repeat(kDouble, 77) + kTopRight,
                       Centred("Total New Files: 3     Bytes: 124,466", ' ', 20, 20),
                       Centred("Dated within 7 days of 12-24-2026", ' ', 22, 22),
                       kBottomLeft + Repeat(kDouble, 77) + kBottomRight,
                   });
  std::string actual = ReadFile(folder.File("NEWFILES.TXT"));
  EXPECT_EQ(FirstDifference(CrLf(expected), actual), "");
}

TEST(NewFilesListTest, NoNewEntriesGiveTheHeaderAndTheTotalOnly) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock(kChristmasEve);
  Settings settings{};
  StartNewFilesList(settings, 1, "RECENT.TXT");
  NewFilesBeginDirectory(Field("Games", 34));
  // Two days before is one more than the limit of 1, so neither entry counts.
  Lines({Entry("ARC.ZIP", 5, "12-22-26", "two days before"), Entry("OFF.ZIP", 5, "OFF-LINE", "gone")});
  NewFilesEndDirectory();
  FinishNewFilesList();
  // This folder has no NEWFILES.DRK, so the file begins with the closing box. A limit of 1 also
  // tests the singular "day".
  std::vector<std::string> expected = {
      kTop + Repeat(kDouble, 77) + kTopRight,
      Centred("Total New Files: 0     Bytes: 0", ' ', 22, 24),
      Centred("Dated within 1 day of 12-24-2026", ' ', 22, 23),
      kBottomLeft + Repeat(kDouble, 77) + kBottomRight,
  };
  EXPECT_EQ(FirstDifference(CrLf(expected), ReadFile(folder.File("RECENT.TXT"))), "");
}

// A directory whose new entries are more than the list holds in memory: the
// rest waits in a scratch file and comes back in order, long pieces too.
TEST(NewFilesListTest, LargeSectionsKeepTheirOrder) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock(kChristmasEve);
  Settings settings{};
  StartNewFilesList(settings, 30, "NEWFILES.TXT");
  NewFilesBeginDirectory(Field("Big", 34));
  std::string body;
  // Each entry is held as 432 bytes and a 9-byte head, so the 1 MiB in memory is full after 2377
  // of them and the rest spill.
  const int entries = 3000;
  for (int i = 0; i < entries; ++i) {
    // The number in the name and the changing letter make a lost or misplaced entry show up in the
    // comparison.
    std::string line = Entry("F" + std::to_string(i) + ".ZIP", 1, "12-01-26", std::string(400, 'a' + i % 26));
    NewFilesBodyPiece(line, true, true);
    body += line + "\r\n";
  }
  // One continuation line far longer than the memory bound, in many pieces.
  std::string piece(64 * 1024, 'z');
  // The leading blank makes the line a continuation of the last entry. The later pieces need none,
  // because only a line's first piece is tested.
  piece[0] = ' ';
  NewFilesBodyPiece(piece, true, false);
  body += piece;
  piece[0] = 'z';
  for (int i = 0; i < 40; ++i) {
    // Only the last piece ends the line, so all 41 must come back as one line.
    NewFilesBodyPiece(piece, false, i == 39);
    body += piece;
  }
  body += "\r\n";
  NewFilesEndDirectory();
  FinishNewFilesList();

  std::string actual = ReadFile(folder.File("NEWFILES.TXT"));
  std::vector<std::string> banner =
      SectionBanner("Big", 36, 38, "New Files: 3,000     Bytes: 3,000", 22, 22);
  // The spacer line is the last thing compared; the closing box after it is left to the other
  // tests.
  std::string expectedStart = CrLf(banner) + body + " \r\n";
  ASSERT_GE(actual.size(), expectedStart.size());
  EXPECT_EQ(FirstDifference(expectedStart, actual.substr(0, expectedStart.size())), "");
}

}  // namespace
