/*
 * Checks the screen on two levels: the model in memory, read back cell by cell, and the exact
 * bytes sent to the terminal. The screen is global state behind free functions, so the fixture
 * resets it around each test and points its output at a temporary file. The order matters: reset,
 * then SetScreenOutputForTesting, then ScreenStart. Take() hands out only bytes not yet taken, so
 * each expectation covers what was sent since the one before it.
 */
#include "platform/TextScreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// What the screen sent, caught in a temporary file; Take() returns the bytes
// written since the last Take().
struct CaughtOutput {
  // tmpfile may return null. The destructor allows for that, and SetUp stops the test before the
  // file is used.
  CaughtOutput() : File(std::tmpfile()) {}
  ~CaughtOutput() {
    if (File) std::fclose(File);
  }
  std::string Take() {
    std::fflush(File);
    // The screen writes through the descriptor behind File, so the two share one file offset.
    // Seeking to Taken finds the first unread byte, and reading to the end leaves the offset where
    // the next output must be appended.
    std::fseek(File, static_cast<long>(Taken), SEEK_SET);
    std::string text;
    int c;
    while ((c = std::fgetc(File)) != EOF) text += static_cast<char>(c);
    Taken += text.size();
    return text;
  }
  std::FILE* File;
  size_t Taken = 0;
};

// In order: alternate screen, cursor hidden, automatic wrap off, colours reset, cursor home,
// screen erased. With wrap off, a character in the last column cannot push the display on.
const std::string kTakeOver = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
// Colours are reset and wrap is turned on again before the alternate screen is left; the cursor is
// shown last.
const std::string kGiveBack = "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h";

std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column)
    text += static_cast<char>(ScreenCellAt(row, column).Character);
  return text;
}

// Brings an expected row to the 80 characters that RowText returns, since the comparison includes
// the trailing blanks.
std::string Padded(std::string text) {
  text.resize(kScreenColumns, ' ');
  return text;
}

class TextScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Output.File, nullptr);
    ResetScreenForTesting();
  }
  // Runs before the member Output is destroyed, so the screen lets go of the descriptor while it
  // is still open.
  void TearDown() override { ResetScreenForTesting(); }
  // Starts the screen as on a terminal and takes the first full update.
  void StartDrawn(int terminalRows = kScreenRows, int terminalColumns = kScreenColumns) {
    SetScreenOutputForTesting(fileno(Output.File), true, terminalRows, terminalColumns);
    ScreenStart();
    // The first update sends the whole screen. Flushing and discarding it here leaves a test with
    // only the bytes of its own changes.
    ScreenFlush();
    Output.Take();
  }
  CaughtOutput Output;
};

TEST_F(TextScreenTest, ColoursFromForegroundAndBackground) {
  struct Case {
    int Foreground, Background;
    unsigned char Attribute;
  };
  // Background 9 wraps to 1, so 7 on 9 gives 1 * 16 + 7 = 0x17. Foreground 23 is 7 with blink, so
  // 23 on 4 gives 128 + 64 + 7 = 0xC7.
  const Case cases[] = {
      {7, 0, 0x07}, {7, 9, 0x17}, {15, 1, 0x1F}, {0, 7, 0x70}, {14, 8, 0x0E}, {16, 0, 0x80}, {23, 4, 0xC7},
  };
  for (const Case& c : cases) {
    ScreenSetColours(c.Foreground, c.Background);
    EXPECT_EQ(ScreenCurrentAttribute(), c.Attribute) << c.Foreground << " on " << c.Background;
  }
}

TEST_F(TextScreenTest, WritesClearAndCursor) {
  ScreenWriteAt(3, 10, "first");
  ScreenSetColours(7, 1);
  ScreenWriteAt(5, 78, "ABCDE");  // cut at column 80, no wrap
  EXPECT_EQ(RowText(3), Padded(std::string(9, ' ') + "first"));
  EXPECT_EQ(RowText(5), Padded(std::string(77, ' ') + "ABC"));
  EXPECT_EQ(RowText(6), Padded(""));
  EXPECT_EQ(ScreenCellAt(3, 10).Attribute, 0x07);
  EXPECT_EQ(ScreenCellAt(5, 80).Attribute, 0x17);
  // The cell just left of the text keeps the old colours: setting colours affects later writes,
  // not cells already there.
  EXPECT_EQ(ScreenCellAt(5, 77).Attribute, 0x07);
  EXPECT_EQ(ScreenCursorRow(), 6);
  EXPECT_EQ(ScreenCursorColumn(), 1);

  ScreenWriteAt(3, 12, "X");  // overwrites only its own cell
  EXPECT_EQ(RowText(3), Padded(std::string(9, ' ') + "fiXst"));
  ScreenWriteAt(25, 1, "bottom");
  // There is no row 26, so after a write in row 25 the cursor stays in row 25.
  EXPECT_EQ(ScreenCursorRow(), 25);

  ScreenPutCell(7, 7, 'Q', 0x4E);  // cursor and colours stay
  EXPECT_EQ(ScreenCellAt(7, 7).Character, 'Q');
  EXPECT_EQ(ScreenCellAt(7, 7).Attribute, 0x4E);
  EXPECT_EQ(ScreenCursorRow(), 25);
  EXPECT_EQ(ScreenCurrentAttribute(), 0x17);

  ScreenSetColours(2, 6);
  ScreenClear();
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(RowText(row), Padded("")) << row;
    for (int column = 1; column <= kScreenColumns; ++column)
      ASSERT_EQ(ScreenCellAt(row, column).Attribute, 0x62) << row << "," << column;
  }
  EXPECT_EQ(ScreenCursorRow(), 1);
  EXPECT_EQ(ScreenCursorColumn(), 1);
}

TEST_F(TextScreenTest, PlainFormWritesLinesAndScrollsTheModelAtTheBottom) {
  SetScreenOutputForTesting(fileno(Output.File), false);
  ScreenStart();
  EXPECT_FALSE(ScreenIsDrawn());
  ScreenWriteAt(1, 1, "first");
  ScreenWriteAt(2, 1, "second");
  ScreenFlush();
  EXPECT_EQ(Output.Take(), "");  // nothing drawn in the plain form
  ScreenWriteAt(24, 1, "x");     // cursor to row 25
  ScreenWriteLine("last");
  EXPECT_EQ(Output.Take(), "last\n");
  // Writing a line in row 25 moves everything up one row: "first" is lost, "second" goes from row
  // 2 to 1, "x" from 24 to 23 and "last" from 25 to 24, leaving row 25 blank for the cursor.
  EXPECT_EQ(RowText(1), Padded("second"));
  EXPECT_EQ(RowText(23), Padded("x"));
  EXPECT_EQ(RowText(24), Padded("last"));
  EXPECT_EQ(RowText(25), Padded(""));
  EXPECT_EQ(ScreenCursorRow(), 25);
  ScreenWriteReport("\nFile not found\n");
  EXPECT_EQ(Output.Take(), "\nFile not found\n");
  ScreenEnd();
  ScreenEnd();
  EXPECT_EQ(Output.Take(), "");
}

TEST_F(TextScreenTest, GlyphsOfTheCodePage) {
  struct Case {
    unsigned char Character;
    const char* Glyph;
  };
  const Case cases[] = {
      {0, " "},   {1, "☺"},   {3, "♥"},   {13, "♪"},  {19, "‼"},  {31, "▼"},  {32, " "},
      {65, "A"},  {126, "~"}, {127, "⌂"}, {128, "Ç"}, {155, "¢"}, {158, "₧"}, {159, "ƒ"},
      {169, "⌐"}, {176, "░"}, {179, "│"}, {183, "╖"}, {186, "║"}, {187, "╗"}, {188, "╝"},
      {189, "╜"}, {196, "─"}, {200, "╚"}, {201, "╔"}, {205, "═"}, {211, "╙"}, {214, "╓"},
      {219, "█"}, {224, "α"}, {225, "ß"}, {227, "π"}, {230, "µ"}, {236, "∞"}, {240, "≡"},
      {249, "∙"}, {250, "·"}, {251, "√"}, {252, "ⁿ"}, {253, "²"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenGlyph(c.Character), c.Glyph) << int(c.Character);

  // Every character but the blanks (0, 32 and 255) has a glyph of its own,
  // one well-formed UTF-8 character.
  std::set<std::string> seen;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int character = 0; character < 256; ++character) {
    std::string glyph(ScreenGlyph(static_cast<unsigned char>(character)));
    ASSERT_FALSE(glyph.empty()) << character;
    unsigned char lead = static_cast<unsigned char>(glyph[0]);
    // The lead byte tells the length: 0xE2, which starts the glyph of 254, masks to 0xE0 and so
    // means three bytes. Any other lead gives 0, which fails because the glyph is not empty.
    size_t expectedLength = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    EXPECT_EQ(glyph.size(), expectedLength) << character;
    if (character != 0 && character != 32 && character != 255) {
      EXPECT_TRUE(seen.insert(glyph).second) << "glyph of " << character << " repeated";
    }
  }
}

TEST_F(TextScreenTest, FirstUpdateSendsEveryCell) {
  SetScreenOutputForTesting(fileno(Output.File), true);
  ScreenStart();
  EXPECT_TRUE(ScreenIsDrawn());
  EXPECT_EQ(Output.Take(), kTakeOver);
  ScreenFlush();
  // The colours are sent once, with the first row. The other rows need only a cursor move, as the
  // colours still hold.
  std::string expected = "\x1b[1;1H\x1b[0;37;40m" + std::string(80, ' ');
  for (int row = 2; row <= 25; ++row) expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(80, ' ');
  EXPECT_EQ(Output.Take(), expected);
}

TEST_F(TextScreenTest, UpdatesSendOnlyChangedCells) {
  StartDrawn();
  ScreenSetColours(7, 9);
  ScreenWriteAt(3, 5, "AB");
  EXPECT_EQ(Output.Take(), "");  // not before the update
  ScreenFlush();
  EXPECT_EQ(Output.Take(), "\x1b[3;5H\x1b[0;37;44mAB");

  ScreenWriteAt(3, 5, "AB");  // the same again
  ScreenFlush();
  EXPECT_EQ(Output.Take(), "");
  // Cells are compared with what the terminal last received, so a change undone before the update
  // costs nothing.
  ScreenWriteAt(3, 5, "CB");  // changed and changed back before the update
  ScreenWriteAt(3, 5, "AB");
  ScreenFlush();
  EXPECT_EQ(Output.Take(), "");

  // Columns 10 and 11 are neighbours and share one cursor move. Column 20 needs a new move but no
  // colours, and the last cell needs both. 0x9E is blink (5), background 1 (44) and foreground 14
  // (93).
  ScreenPutCell(4, 10, 254, 0x9E);
  ScreenPutCell(4, 11, 201, 0x9E);
  ScreenPutCell(4, 20, 'x', 0x9E);
  ScreenPutCell(6, 1, 'y', 0x08);
  ScreenFlush();
  EXPECT_EQ(Output.Take(),
            "\x1b[4;10H\x1b[0;5;93;44m\xE2\x96\xA0\xE2\x95\x94\x1b[4;20Hx\x1b[6;1H\x1b[0;90;40my");
}

TEST_F(TextScreenTest, AttributeColoursOnTheTerminal) {
  StartDrawn();
  // The attribute has blue in its lowest colour bit and red in the third, while terminal codes
  // have them the other way round: colour 1 is 34 and colour 4 is 31. Foregrounds 8 to 15 use the
  // bright codes from 90.
  const char* foregrounds[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                 "90", "94", "92", "96", "91", "95", "93", "97"};
  const char* backgrounds[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      for (int blink = 0; blink < 2; ++blink) {
        unsigned char attribute = static_cast<unsigned char>(blink * 128 + background * 16 + foreground);
        // Each round gives the cell an attribute it did not have before, so each flush has
        // something to send.
        ScreenPutCell(10, 10, 'Z', attribute);
        ScreenFlush();
        std::string expected = std::string("\x1b[10;10H\x1b[0") + (blink ? ";5;" : ";") + foregrounds[foreground] +
                               ";" + backgrounds[background] + "mZ";
        EXPECT_EQ(Output.Take(), expected) << int(attribute);
      }
    }
  }
}

TEST_F(TextScreenTest, EndLeavesTheAlternateScreenOnce) {
  StartDrawn();
  ScreenWriteAt(1, 1, "THANKS");
  // No flush comes before this, so the expected text shows that ScreenEnd sends pending cells
  // before it gives the terminal back.
  ScreenEnd();
  EXPECT_EQ(Output.Take(), "\x1b[1;1H\x1b[0;37;40mTHANKS" + kGiveBack);
  EXPECT_FALSE(ScreenIsDrawn());
  ScreenEnd();
  ScreenRestoreFromSignal();
  EXPECT_EQ(Output.Take(), "");
}

TEST_F(TextScreenTest, RestoreFromSignalLeavesTheAlternateScreenOnce) {
  StartDrawn();
  ScreenPutCell(20, 1, 'x', 0x07);
  ScreenFlush();
  Output.Take();
  ScreenRestoreFromSignal();
  // The leading 0x18 (CAN) makes the terminal drop an escape sequence that the signal may have cut
  // short, so that the next one is read properly.
  EXPECT_EQ(Output.Take(), "\x18" + kGiveBack);
  ScreenRestoreFromSignal();  // once only
  EXPECT_EQ(Output.Take(), "");
}

// Where the model's cells land on terminals of other sizes: centred on a
// larger one; on one of 24 rows, row 25 takes the last row once it holds
// anything, and row 24 is shown again when row 25 is empty.
TEST_F(TextScreenTest, PlacementOnLargerAndShorterTerminals) {
  StartDrawn(40, 120);
  ScreenPutCell(1, 1, 'a', 0x07);
  ScreenPutCell(25, 80, 'z', 0x07);
  ScreenFlush();
  // The margins are (40 - 25) / 2 = 7 rows, rounded down, and (120 - 80) / 2 = 20 columns. Cell
  // 1,1 therefore lands at 8;21 and cell 25,80 at 32;100.
  EXPECT_EQ(Output.Take(), "\x1b[8;21H\x1b[0;37;40ma\x1b[32;100Hz");

  ResetScreenForTesting();
  StartDrawn(24, 80);
  ScreenPutCell(24, 1, 'y', 0x07);
  ScreenFlush();
  EXPECT_EQ(Output.Take(), "\x1b[24;1H\x1b[0;37;40my");
  ScreenPutCell(25, 2, 'z', 0x07);
  ScreenFlush();
  // The whole of row 25 goes to terminal row 24.
  EXPECT_EQ(Output.Take(), "\x1b[24;1H\x1b[0;37;40m z" + std::string(78, ' '));
  ScreenPutCell(25, 2, ' ', 0x07);
  ScreenFlush();
  // The model kept row 24 while it was covered, so its "y" comes back, and the whole row is sent
  // because the terminal was showing row 25 there.
  EXPECT_EQ(Output.Take(), "\x1b[24;1H\x1b[0;37;40my" + std::string(79, ' '));
}

TEST_F(TextScreenTest, NoColourDrawsTheSameCellsWithoutColourCodes) {
  setenv("NO_COLOR", "", 1);
  StartDrawn();
  // Cleared once the screen has started, so the setting must have been taken by then, and later
  // tests do not inherit it.
  unsetenv("NO_COLOR");
  ScreenPutCell(3, 4, 201, 0x17);
  ScreenPutCell(3, 5, 'A', 0x9E);
  ScreenFlush();
  // The change of attribute still sends a reset between the two neighbouring cells, but no colour
  // numbers.
  EXPECT_EQ(Output.Take(), "\x1b[3;4H\x1b[0m\xE2\x95\x94\x1b[0mA");
}

TEST_F(TextScreenTest, ReportOnTheTerminalGoesBelowTheContentAndStaysAfterTheEnd) {
  StartDrawn();
  ScreenPutCell(20, 4, 200, 0x17);
  ScreenFlush();
  Output.Take();
  ScreenSetColours(7, 9);
  ScreenWriteAt(19, 27, "\xFE");
  ScreenWriteAt(17, 27, " ");  // cursor in row 18; neither cell sent yet
  const std::string report = "\nDisk full in module DORIK30  at address 0001:003D\n";
  ScreenWriteReport(report);
  // The report sends the two waiting cells first, in row order and not in the order written. The
  // lowest content is in row 20, so the report begins in row 21; its leading line end leaves that
  // row empty and the text lands in row 22.
  EXPECT_EQ(Output.Take(),
            "\x1b[17;27H\x1b[0;37;44m \x1b[19;27H\xE2\x96\xA0"
            "\x1b[22;1HDisk full in module DORIK30  at address 0001:003D");
  ScreenWriteReport("\nHit any key to return to system");
  EXPECT_EQ(Output.Take(), "\x1b[24;1H\x1b[0;37;44mHit any key to return to system");
  EXPECT_EQ(RowText(22), Padded("Disk full in module DORIK30  at address 0001:003D"));
  EXPECT_EQ(RowText(24), Padded("Hit any key to return to system"));
  ScreenWriteReport("\n");
  // The alternate screen is left; the report is written again on the normal
  // screen, so that it stays in view.
  ScreenEnd();
  // The three report pieces are repeated joined together, with their line ends as given.
  EXPECT_EQ(Output.Take(), kGiveBack + report + "\nHit any key to return to system\n");
  ScreenWriteReport("late");  // after the end: as it is
  EXPECT_EQ(Output.Take(), "late");
}

TEST_F(TextScreenTest, SignalDuringTheReportKeepsTheReportInView) {
  StartDrawn();
  ScreenWriteReport("\nPath not found in module DORIK30  at address 0001:004C\n");
  Output.Take();
  // The handler's path also repeats the report, without ScreenEnd having been called.
  ScreenRestoreFromSignal();
  EXPECT_EQ(Output.Take(), "\x18" + kGiveBack + "\nPath not found in module DORIK30  at address 0001:004C\n");
}

TEST_F(TextScreenTest, ForcedPlainStartDrawsNothing) {
  SetScreenOutputForTesting(fileno(Output.File), false);
  ScreenStart();
  ScreenSetColours(7, 9);
  ScreenClear();
  ScreenWriteAt(2, 32, "D.O.R.I.K. v: 3.0");
  ScreenPutCell(1, 1, 201, 0x17);
  ScreenFlush();
  ScreenEnd();
  ScreenRestoreFromSignal();
  EXPECT_EQ(Output.Take(), "");
  // The plain form sends nothing for these calls, yet the model still takes the cells.
  EXPECT_EQ(ScreenCellAt(1, 1).Character, 201);
}

}  // namespace
