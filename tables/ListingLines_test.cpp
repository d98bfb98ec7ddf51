/*
 * Checks the column rules of listing lines on lines built by hand. Tables of cases pin the state,
 * the size field, the entry test and the stamp fields, and many of their lines come from one
 * helper that puts each field in its column. The one-pass ReadCountedLine is then held against
 * CountedEntryState and EntrySize, which serve as the reference, first on chosen lines and then on
 * randomly altered ones. The last test expects the process to exit, which googletest runs in a
 * child process.
 */
#include "tables/ListingLines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Name in columns 1-15, size right-aligned to end in column 21, two blanks,
// the state field from column 24, two blanks, the description.
std::string Entry(const std::string& name, const std::string& size, const std::string& state,
                  const std::string& description = "A file") {
  // resize also cuts a name longer than 15 characters, so the name cannot move the later columns.
  // A size can: "12" gets four blanks and stands in columns 20-21, but seven digits would push the
  // state field to column 25. Lines with longer sizes are therefore written out whole in the
  // tests.
  std::string line = name;
  line.resize(15, ' ');
  line += std::string(size.size() < 6 ? 6 - size.size() : 0, ' ') + size;
  line += "  ";
  std::string field = state;
  // An empty state becomes eight blanks, so the description still starts in column 34 and cannot
  // slide into the state field.
  if (field.size() < 8) field.resize(8, ' ');
  line += field;
  line += "  ";
  line += description;
  return line;
}

TEST(ListingLinesTest, StateAndSizeOfEntryLines) {
  struct Case {
    std::string Line;
    EntryState State;
    double Size;
  };
  const Case cases[] = {
      {Entry("GAME.ZIP", "123456", "01-15-92"), Online, 123456},
      {Entry("GAME.ZIP", "123456", "DELETED"), Deleted, 123456},
      {Entry("GAME.ZIP", "123456", "OFF-LINE"), OffLine, 123456},
      {Entry("GAME.ZIP", "123456", "00-00-00"), kNoState, 123456},
      {Entry("GAME.ZIP", "123456", ""), kNoState, 123456},
      {Entry("GAME.ZIP", "12", "12/31/91"), Online, 12},
      {Entry("GAME.ZIP", "12", "0.5"), kNoState, 12},
      {Entry("GAME.ZIP", "12", "-3"), kNoState, 12},
      {Entry("GAME.ZIP", "12", " 5-10-85"), Online, 12},
      {Entry("GAME.ZIP", "", "01-15-92"), Online, 0},
      {std::string(23, 'A'), kNoState, 0},
      {Entry("GAME.ZIP", "1234", "DELETEDX", "more"), Deleted, 1234},
      {Entry("GAME.ZIP", "1234", "OFF-LIN").substr(0, 30), kNoState, 1234},
  };
  // State and size are checked apart because neither depends on the other: a line with the state
  // field "00-00-00" has no state, yet its size still reads 123456.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(EntryStateOf(c.Line), c.State);
    EXPECT_EQ(EntrySize(c.Line), c.Size);
  }
}

// The size field is columns 14 to 21: the name field ends in column 13.
TEST(ListingLinesTest, SizeFieldIsColumnsFourteenToTwentyOne) {
  struct Case {
    const char* What;
    std::string Line;
    double Size;
  };
  //                    columns: 1234567890123 45678901 23 45678901
  const Case cases[] = {
      {"six digits", "GAME.ZIP       123456  01-15-92  A game", 123456},
      {"seven digits", "WOLF3D.ZIP    1127872  01-16-93  A game", 1127872},
      {"eight digits", "BIGDISK.ZIP  99999999  01-16-93  A disk", 99999999},
      {"eight digits from column 14", "A            12345678", 12345678},
      {"blanks inside", "GAME.ZIP     12 34 56  01-15-92", 123456},
      {"a digit in column 13 is the name's", "GAMES.ZIP   9  123456  01-15-92", 123456},
      {"digits up to column 13 only", "GAMEDISK.1234          01-15-92", 0},
      {"nothing after column 21 counts", "GAME.ZIP         123456-15-92", 1234},
      {"line ends inside the field", "GAME.ZIP        12", 12},
      {"line ends before the field", "GAME.ZIP", 0},
      {"no number", "GAME.ZIP     unknown   01-15-92", 0},
  };
  // The field is cut by column before it is read as a number. In "GAME.ZIP         123456-15-92"
  // the digits start in column 18, so only 1234 lies within column 21. Blanks between digits are
  // passed over, so "12 34 56" reads 123456.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(EntrySize(c.Line), c.Size) << c.Line;
  }
}

TEST(ListingLinesTest, EntryTestOnFirstCharacterAndColourCodes) {
  struct Case {
    std::string Line;
    bool IsEntry;
  };
  // The limits are tried from both sides: "0" is 48 and "y" is 121, both accepted, while "z" is
  // 122 and refused. "@" is 64 and lies inside the range, so "@X" needs its own rule, and "@Y"
  // shows that the rule looks at both characters.
  const Case cases[] = {
      {Entry("GAME.ZIP", "100", "01-15-92"), true},
      {Entry("0DAY.ZIP", "100", "01-15-92"), true},
      {Entry("yes.zip", "100", "01-15-92"), true},
      {Entry("zoo.zip", "100", "01-15-92"), false},
      {Entry(" GAME.ZIP", "100", "01-15-92"), false},
      {Entry("-GAME.ZIP", "100", "01-15-92"), false},
      {Entry("\xCD" "GAME.ZIP", "100", "01-15-92"), false},
      {Entry("@XGAME.ZIP", "100", "01-15-92"), false},
      {Entry("@YGAME.ZIP", "100", "01-15-92"), true},
      {Entry("GAME.ZIP", "100", "OFF-LINE"), true},
      {"", false},
      // The column heading of an old banner: its column 24 holds a colour digit.
      {"@X1F\xBA@X1E    FILE   @X1F\xBA@X1E LENGTH@X1F \xBA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(IsCountedEntry(c.Line), c.IsEntry);
    EXPECT_EQ(IsBodyStart(c.Line), c.IsEntry);
  }
}

// The count's one-pass reading of a line gives what the entry test and the
// size field give, on lines of the common form and on every other kind.
TEST(ListingLinesTest, CountedLineReadsAsTheEntryTestAndTheSizeField) {
  // Compares one line's fast reading with the reference functions and returns it for further
  // checks. When an entry comes back with WholeSize false, only its state is compared, since the
  // caller must then take the size from EntrySize.
  auto expectSame = [](const std::string& line) {
    SCOPED_TRACE(line);
    CountedLine counted = ReadCountedLine(line);
    EXPECT_EQ(counted.State, CountedEntryState(line));
    if (counted.State == kNoState) {
      // A line with no state must give size 0 even when its size field holds digits, so a count
      // can add Size without looking at the state first.
      EXPECT_TRUE(counted.WholeSize);
      EXPECT_EQ(counted.Size, 0);
    } else if (counted.WholeSize) {
      // The cast is exact, since a size is at most 99,999,999, far below the limit for whole
      // numbers in a double.
      EXPECT_EQ(static_cast<double>(counted.Size), EntrySize(line));
    }
    return counted;
  };
  // The common forms are read whole, with no help from the general rules.
  const std::string common[] = {
      Entry("GAME.ZIP", "123456", "01-15-92"), Entry("GAME.ZIP", "7", "12-31-99"),
      Entry("GAME.ZIP", "0", "DELETED"),       Entry("GAME.ZIP", "000123", "OFF-LINE"),
      "BIGDISK.ZIP  99999999  01-16-93  A disk", "A            12345678  10-01-90",
  };
  for (const std::string& line : common) {
    CountedLine counted = expectSame(line);
    // Needed beside the next check: a line wrongly read as having no state also reports WholeSize
    // true and would pass unnoticed.
    EXPECT_NE(counted.State, kNoState) << line;
    EXPECT_TRUE(counted.WholeSize) << line;
  }
  // Near misses and odd forms, where only agreement with the reference counts. The cuts to 30 and
  // 31 characters stand on either side of the shortest line that the common form allows; a DELETED
  // line cut to 30 still holds its whole word in columns 24-30.
  const std::string others[] = {
      Entry("GAME.ZIP", "123456", "00-15-92"),  // month 0: no state
      Entry("GAME.ZIP", "12", "12/31/91"),       Entry("GAME.ZIP", "12", " 5-10-85"),
      Entry("GAME.ZIP", "12", "1-10-85"),        Entry("GAME.ZIP", "12", "0.5"),
      Entry("GAME.ZIP", "12", "-3"),             Entry("GAME.ZIP", "", "01-15-92"),
      Entry("GAME.ZIP", "1234", "DELETEDX"),     Entry("GAME.ZIP", "1234", "OFF-LINF"),
      Entry("GAME.ZIP", "1234", "DELETE"),       Entry("GAME.ZIP", "1234", "1E3-01-01"),
      Entry("@XGAME.ZIP", "100", "01-15-92"),    Entry("@YGAME.ZIP", "100", "01-15-92"),
      Entry("zoo.zip", "100", "01-15-92"),       Entry("yes.zip", "100", "01-15-92"),
      Entry("/GAME.ZIP", "100", "01-15-92"),     Entry(" GAME.ZIP", "100", "01-15-92"),
      Entry("\xCDGAME.ZIP", "100", "01-15-92"),  Entry("GAME.ZIP", "1.5", "01-15-92"),
      "GAME.ZIP     12 34 56  01-15-92  blanks inside the size",
      "GAME.ZIP     123456    01-15-92  a blank after the size",
      "GAME.ZIP     \t 123456  01-15-92  a tab before the size",
      "GAME.ZIP     +123456  01-15-92  a sign",
      "GAME.ZIP    1\xB2\x33  01-15-92  a byte above 127",
      "GAME.ZIP             01-15-92  no size at all",
      "GAME.ZIP       1E5     01-15-92  an exponent",
      std::string(23, 'A'), Entry("GAME.ZIP", "1234", "OFF-LINE").substr(0, 30),
      Entry("GAME.ZIP", "1234", "DELETED").substr(0, 30), Entry("GAME.ZIP", "1234", "01-15-92").substr(0, 31),
      "", "A", "@X", "   continued description of the entry above, longer than thirty-one",
  };
  for (const std::string& line : others) expectSame(line);
  // Lines made of the bytes that matter in the columns that matter.
  std::mt19937 random(20261226);
  // Holds digits, number signs, letters of the two state words, bytes above 127, which are
  // negative where char is signed, and the neighbours of the first-character limits: "/" is 47 and
  // "z" is 122.
  const std::string alphabet = " 0123456789-.+E\t\x80\xFF@XDELETOFIN/zy";
  for (int round = 0; round < 20000; ++round) {
    // At most six digits, so Entry keeps its columns and the line is always 37 characters long,
    // which keeps the indexes below in range.
    std::string line = Entry("GAME.ZIP", std::to_string(random() % 1000000), "01-15-92", "text");
    size_t changes = 1 + random() % 4;
    for (size_t k = 0; k < changes; ++k) {
      // 0-based indexes: 13-20 are columns 14-21, the size field, and 22-30 are columns 23-31, the
      // state field with the blank before it.
      size_t at = random() % 2 == 0 ? random() % 8 + 13 : random() % 9 + 22;
      // About one change in eight goes to column 1 or 2 instead, to reach the first-character and
      // "@X" rules.
      if (random() % 8 == 0) at = random() % 2;
      line[at] = alphabet[random() % alphabet.size()];
    }
    // Cuts about one line in ten to 0-36 characters, so empty lines and lines ending inside a
    // field occur too.
    if (random() % 10 == 0) line.resize(random() % line.size());
    expectSame(line);
  }
}

TEST(ListingLinesTest, StampLineAndItsFields) {
  // Five characters, 18 blanks and a four-character colour code fill columns 1-27, so the mark
  // starts in column 28 and the month in column 45.
  std::string stamp = std::string("@X1F\xBA") + std::string(18, ' ') +
                      "@X1ELast Updated on: 01-15-1992 at 13:45:07" + std::string(20, ' ') + "@X1F\xBA";
  ASSERT_TRUE(IsStampLine(stamp));
  // The leading "@X" keeps a stamp line from counting as an entry.
  EXPECT_FALSE(IsCountedEntry(stamp));
  ListingStamp read = ReadListingStamp(stamp);
  EXPECT_EQ(read.Month, 1);
  EXPECT_EQ(read.Day, 15);
  EXPECT_EQ(read.Year, 1992);
  EXPECT_EQ(read.Hour, 13);
  EXPECT_EQ(read.Minute, 45);
  EXPECT_EQ(read.Second, 7);

  // Longer colour codes move the text away from its columns.
  std::string longer = std::string("@X110\xBA") + std::string(18, ' ') + "@X1ELast Updated on: 01-15-1992";
  // The five-character code "@X110" shifts the mark by one, to columns 29-40.
  EXPECT_FALSE(IsStampLine(longer));
  EXPECT_FALSE(IsStampLine(std::string(27, ' ') + "Last Update"));
  EXPECT_TRUE(IsStampLine(std::string(27, ' ') + "Last Updated"));
}

}  // namespace

namespace {

// Stamp fields are whole numbers of 16 bits: a year field reading 9E9 does
// not fit and ends the run with "Overflow".
TEST(ListingLinesDeathTest, StampFieldOutside16BitsIsOverflow) {
  // The two blanks after "9E9" make up for the missing fourth year character, so the hour stays in
  // column 59 and only the year is out of range.
  std::string stamp = std::string("@X1F\xBA") + std::string(18, ' ') +
                      "@X1ELast Updated on: 01-15-9E9  at 13:45:07" + std::string(20, ' ') + "@X1F\xBA";
  ASSERT_TRUE(IsStampLine(stamp));
  EXPECT_EXIT(ReadListingStamp(stamp), testing::ExitedWithCode(1), "");
  // Replaces columns 51-54 (indexes 50-53) with a year that fits, showing that the rest of the
  // line reads normally.
  EXPECT_EQ(ReadListingStamp(stamp.substr(0, 50) + "3276" + stamp.substr(54)).Year, 3276);
}

}  // namespace
