/*
 * Checks what the screen functions leave in two places: the model of the screen, read back through
 * ScreenCellAt, and the bytes sent to standard output, caught in a temporary file. The fixture
 * starts each test with a reset screen in the plain form; one test switches to the drawn form to
 * see the escape sequences. Many expected screens start as the title screen, with just the changed
 * rows replaced. Screen rows count from 1 and the vectors from 0, so expected[8] is row 9.
 */
#include "console/Screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/TextScreen.h"
#include "tests/TestSupport.h"

namespace {

// The code page 437 characters the screens use, with the glyphs the tests
// write them as.
struct NamedCharacter {
  const char* Glyph;
  unsigned char Code;
};

constexpr NamedCharacter kFrameCharacters[] = {
    {"╔", 201}, {"═", 205}, {"╗", 187}, {"║", 186}, {"╚", 200}, {"╝", 188},
    {"╓", 214}, {"─", 196}, {"╖", 183}, {"╙", 211}, {"╜", 189}, {"■", 254},
};

// Background times 16 plus foreground: PanelColours asks for background 9, of which the low three
// bits count, so 1 * 16 + 7 = 0x17.
constexpr unsigned char kPanel = 0x17;  // light grey on blue
constexpr unsigned char kPlain = 0x07;  // light grey on black

// A model row as text: ASCII as it is, the frame characters as their glyphs,
// anything else as "?" followed by its code.
std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    unsigned char code = ScreenCellAt(row, column).Character;
    bool named = false;
    for (const NamedCharacter& character : kFrameCharacters) {
      if (character.Code == code) {
        text += character.Glyph;
        named = true;
        break;
      }
    }
    if (named) continue;
    if (code >= 32 && code < 127) {
      text += static_cast<char>(code);
    } else {
      text += "?" + std::to_string(code);
    }
  }
  return text;
}

// The rows' attributes, one letter per cell: P panel, . plain, ? other.
std::string AttributeText(int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    unsigned char attribute = ScreenCellAt(row, column).Attribute;
    text += attribute == kPanel ? 'P' : attribute == kPlain ? '.' : '?';
  }
  return text;
}

// Takes a string, not a character, because a frame glyph is more than one byte in UTF-8.
std::string Repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

std::string Blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }

void ExpectScreen(const std::vector<std::string>& expected) {
  // With fewer rows than the screen has, expected[row - 1] below would read past the end.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kScreenRows));
  for (int row = 1; row <= kScreenRows; ++row)
    EXPECT_EQ(RowText(row), expected[row - 1]) << "row " << row;
}

void ExpectAttributes(const std::vector<std::string>& expected) {
  ASSERT_EQ(expected.size(), static_cast<size_t>(kScreenRows));
  for (int row = 1; row <= kScreenRows; ++row)
    EXPECT_EQ(AttributeText(row), expected[row - 1]) << "row " << row;
}

// The title screen, as its panels lay it out.
std::vector<std::string> TitleScreen() {
  const std::string blankRow = Blanks(80);
  const std::string doubleTop = "   ╔" + Repeat("═", 71) + "╗    ";
  const std::string doubleBottom = "   ╚" + Repeat("═", 71) + "╝    ";
  const std::string side = "   ║" + Blanks(71) + "║    ";
  return {
      "   ╓" + Repeat("─", 71) + "╖    ",
      "   ║" + Blanks(27) + "D.O.R.I.K. v: 3.0" + Blanks(27) + "║    ",
      "   ║" + Blanks(19) + "File listing maintenance for BBSs" + Blanks(19) + "║    ",
      "   ║" + Blanks(16) + "Free for every bulletin board operator." + Blanks(16) + "║    ",
      "   ╙" + Repeat("─", 71) + "╜    ",
      blankRow,
      doubleTop,
      side, side, side, side, side, side,
      doubleBottom,
      blankRow,
      doubleTop,
      "   ║" + Blanks(10) + "Reading : " + Blanks(51) + "║    ",
      side,
      "   ║" + Blanks(10) + "Writing : " + Blanks(51) + "║    ",
      doubleBottom,
      blankRow, blankRow, blankRow, blankRow, blankRow,
  };
}

// Frames have the panel colours too, so a panel covers columns 4 to 76, and its rows run from one
// above the interior to one below: interior rows 8 to 13 colour rows 7 to 14. Rows 6, 15 and 21 to
// 25 stay plain.
std::vector<std::string> TitleAttributes() {
  const std::string plain(80, '.');
  const std::string panel = "..." + std::string(73, 'P') + "....";
  std::vector<std::string> rows(25, plain);
  for (int row : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20}) rows[row - 1] = panel;
  return rows;
}

// Standard output of the plain form, caught in a temporary file.
struct CaughtOutput {
  CaughtOutput() : File(std::tmpfile()) {}
  ~CaughtOutput() {
    if (File) std::fclose(File);
  }
  // The bytes written since the last call.
  std::string Take() {
    std::string text = Text();
    std::string fresh = text.substr(Taken);
    Taken = text.size();
    return fresh;
  }
  size_t Taken = 0;
  std::string Text() const {
    std::string text;
    std::fflush(File);
    // Goes back to the start and clears the end-of-file state left by an earlier reading. The
    // screen was given this file's descriptor and so shares its position; reading on to the end
    // makes later output land after the earlier bytes.
    std::rewind(File);
    int c;
    while ((c = std::fgetc(File)) != EOF) text += static_cast<char>(c);
    return text;
  }
  std::FILE* File;
};

class ScreensTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test reads from a null file.
  // The screen's state outlives a single test, hence the reset before each one.
  void SetUp() override {
    ASSERT_NE(Output.File, nullptr);
    ResetScreenForTesting();
    SetScreenOutputForTesting(fileno(Output.File), false);
  }
  void TearDown() override { ResetScreenForTesting(); }
  CaughtOutput Output;
};

TEST_F(ScreensTest, BoxFrameLiesOneCellOutsideTheInteriorAndBlanksIt) {
  ScreenWriteAt(3, 1, "xxxxxxxxxxxx");
  ScreenWriteAt(6, 1, "yyyyyyyyyyyy");
  // Colours unlike either box's, 4 * 16 + 2 = 0x42, so the last check can tell that DrawBox leaves
  // the current attribute alone. The x and y rows were written before this and stay plain.
  ScreenSetColours(2, 4);
  ScreenWriteAt(10, 5, "");  // cursor to row 11
  // Interior columns 3 to 8 and rows 3 to 4 put the frame in columns 2 to 9 and rows 2 to 5. The
  // second box's frame takes columns 11 to 14, so the x in columns 1 and 10 survive, and row 6
  // lies just below the first frame.
  DrawBox(3, 3, 8, 4, kDoubleFrame, 7, 9);
  DrawBox(12, 3, 13, 3, kSingleTopFrame, 7, 9);
  std::vector<std::string> expected(25, Blanks(80));
  expected[1] = " ╔" + Repeat("═", 6) + "╗ ╓──╖" + Blanks(66);
  expected[2] = "x║" + Blanks(6) + "║x║  ║" + Blanks(66);
  expected[3] = " ║" + Blanks(6) + "║ ╙──╜" + Blanks(66);
  expected[4] = " ╚" + Repeat("═", 6) + "╝" + Blanks(71);
  expected[5] = "yyyyyyyyyyyy" + Blanks(68);
  ExpectScreen(expected);
  std::vector<std::string> attributes(25, std::string(80, '.'));
  attributes[1] = ".PPPPPPPP.PPPP" + std::string(66, '.');
  attributes[2] = attributes[1];
  attributes[3] = attributes[1];
  attributes[4] = ".PPPPPPPP" + std::string(71, '.');
  ExpectAttributes(attributes);
  EXPECT_EQ(ScreenCursorRow(), 11);
  EXPECT_EQ(ScreenCursorColumn(), 1);
  EXPECT_EQ(ScreenCurrentAttribute(), 0x42);
}

TEST_F(ScreensTest, BoxAttributeFromForegroundAndBackground) {
  struct Case {
    int Foreground, Background;
    unsigned char Attribute;
  };
  // For 18 on 3: 3 * 16 is 48, 18 mod 16 adds 2, and 128 for the blink makes 178, which is 0xB2.
  const Case cases[] = {
      {7, 9, 0x17},          // background 9 counts as 1: blue
      {7, 0, 0x07},
      {15, 1, 0x1F},
      {0, 7, 0x70},
      {18, 3, 0xB2},         // foreground 16 or more blinks, colour 18 mod 16
      {31, 15, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Foreground << " on " << c.Background);
    DrawBox(10, 10, 10, 10, kDoubleFrame, c.Foreground, c.Background);
    for (int row = 9; row <= 11; ++row)
      for (int column = 9; column <= 11; ++column)
        EXPECT_EQ(ScreenCellAt(row, column).Attribute, c.Attribute) << row << "," << column;
    EXPECT_EQ(ScreenCurrentAttribute(), kPlain);
  }
}

TEST_F(ScreensTest, TitleScreenPanelsTextsAndColours) {
  // Row 22 lies below the panels, so no box would blank this text; the clearing in ShowTitleScreen
  // has to remove it.
  ScreenWriteAt(22, 1, "left over from before");
  ShowTitleScreen();
  ExpectScreen(TitleScreen());
  ExpectAttributes(TitleAttributes());
  // ShowTitleScreen ends without going back to plain colours. Its last text is the Writing label
  // in row 19, and a write leaves the cursor at the start of the next row.
  EXPECT_EQ(ScreenCurrentAttribute(), kPanel);
  EXPECT_EQ(ScreenCursorRow(), 20);
  EXPECT_EQ(ScreenCursorColumn(), 1);
}

TEST_F(ScreensTest, StatusLinesOverwriteTheirFieldsOnly) {
  ShowTitleScreen();
  ShowStatus("MAIN BOARD   ", Field("C:\\PCB\\GEN\\DIR1.LST", 30), Field("Games and more", 34));
  EXPECT_EQ(ScreenCursorRow(), 13);
  EXPECT_EQ(ScreenCursorColumn(), 1);
  EXPECT_EQ(ScreenCurrentAttribute(), kPlain);
  std::vector<std::string> expected = TitleScreen();
  expected[8] = "   ║" + Blanks(10) + "Processing : MAIN BOARD   " + Blanks(35) + "║    ";
  expected[10] = "   ║" + Blanks(10) + "File spec  : C:\\PCB\\GEN\\DIR1.LST" + Blanks(11) + Blanks(18) + "║    ";
  expected[11] = "   ║" + Blanks(10) + "Description: Games and more" + Blanks(20) + Blanks(14) + "║    ";
  ExpectScreen(expected);
  ExpectAttributes(TitleAttributes());

  // A 28-character upload path leaves the last two characters of the
  // 30-character path before it; a shorter name leaves the end of the longer.
  ShowStatus("FILES GALORE!", "C:\\PCB\\GEN\\LISTINGS\\DIR0001.LS", "Utilities for the sysop and users!");
  // The description is padded to 34 characters, the length of the one before it, so its blanks
  // wipe the old text, while the two unpadded fields leave theirs standing.
  ShowStatus("MAIN", "C:\\PCB\\UPLOADS\\MAIN\\UPLD.LST", Field("MAIN Recent Uploads", 34));
  expected[8] = "   ║" + Blanks(10) + "Processing : MAINS GALORE!" + Blanks(35) + "║    ";
  expected[10] = "   ║" + Blanks(10) + "File spec  : C:\\PCB\\UPLOADS\\MAIN\\UPLD.LSTLS" + Blanks(18) + "║    ";
  expected[11] = "   ║" + Blanks(10) + "Description: MAIN Recent Uploads" + Blanks(15) + Blanks(14) + "║    ";
  ExpectScreen(expected);
  ExpectAttributes(TitleAttributes());
}

TEST_F(ScreensTest, MarksShowOneAtATime) {
  ShowTitleScreen();
  std::vector<std::string> reading = TitleScreen();
  reading[16] = "   ║" + Blanks(10) + "Reading : " + "  ■" + Blanks(48) + "║    ";
  std::vector<std::string> writing = TitleScreen();
  writing[18] = "   ║" + Blanks(10) + "Writing : " + "  ■" + Blanks(48) + "║    ";

  ShowReadingMark();
  ExpectScreen(reading);
  EXPECT_EQ(ScreenCurrentAttribute(), kPanel);
  ShowWritingMark();
  ExpectScreen(writing);
  EXPECT_EQ(ScreenCurrentAttribute(), kPanel);
  ShowReadingMark();
  ShowReadingMark();
  ExpectScreen(reading);
  ExpectAttributes(TitleAttributes());
  // Marks after the status set the panel colours again.
  ShowStatus("A", "B", "C");
  ShowWritingMark();
  EXPECT_EQ(ScreenCellAt(19, 27).Attribute, kPanel);
  EXPECT_EQ(ScreenCurrentAttribute(), kPanel);
}

TEST_F(ScreensTest, TwoFailedBackupsLeaveOneLineOfEachMessage) {
  ShowTitleScreen();
  // Each ShowStatus ends with the cursor in row 13, so the second pass writes its messages over
  // those of the first, in rows 13 and 14, wherever the marks had moved the cursor in between.
  for (int directory = 0; directory < 2; ++directory) {
    ShowStatus("MAIN BOARD   ", Field("DIR1.LST", 30), Field("One", 34));
    ShowMessage("File Not found");
    ShowMessage("ERROR ENCOUNTERED");
    ShowReadingMark();
    ShowWritingMark();
  }
  std::vector<std::string> expected = TitleScreen();
  expected[8] = "   ║" + Blanks(10) + "Processing : MAIN BOARD   " + Blanks(35) + "║    ";
  expected[10] = "   ║" + Blanks(10) + "File spec  : DIR1.LST" + Blanks(22) + Blanks(18) + "║    ";
  expected[11] = "   ║" + Blanks(10) + "Description: One" + Blanks(31) + Blanks(14) + "║    ";
  // Messages start in column 1, outside the panel, and overwrite its left frame in column 4. The
  // second one takes 17 columns of row 14, the panel's bottom line, which leaves 58 line
  // characters before the corner in column 76. ShowStatus left plain colours set, so the message
  // cells turn plain and the rest of the row keeps the panel's.
  expected[12] = "File Not found" + Blanks(61) + "║    ";
  expected[13] = "ERROR ENCOUNTERED" + Repeat("═", 58) + "╝    ";
  expected[18] = "   ║" + Blanks(10) + "Writing : " + "  ■" + Blanks(48) + "║    ";
  ExpectScreen(expected);
  std::vector<std::string> attributes = TitleAttributes();
  attributes[12] = std::string(14, '.') + std::string(62, 'P') + "....";
  attributes[13] = std::string(17, '.') + std::string(59, 'P') + "....";
  ExpectAttributes(attributes);
  // The plain form has only the messages; on a drawn screen nothing goes
  // to standard output this way.
  EXPECT_EQ(Output.Text(), "File Not found\nERROR ENCOUNTERED\nFile Not found\nERROR ENCOUNTERED\n");
}

TEST_F(ScreensTest, ClosingScreenLeavesOnlyTheClosingLine) {
  ShowTitleScreen();
  ShowStatus("MAIN BOARD   ", Field("DIR1.LST", 30), Field("One", 34));
  ShowReadingMark();
  ShowClosingScreen();
  std::vector<std::string> expected(25, Blanks(80));
  expected[0] = " Thank you for using DORIK v:3.0" + Blanks(48);
  ExpectScreen(expected);
  ExpectAttributes(std::vector<std::string>(25, std::string(80, '.')));
  EXPECT_EQ(ScreenCursorRow(), 2);
  EXPECT_EQ(ScreenCursorColumn(), 1);
  EXPECT_EQ(ScreenCurrentAttribute(), kPlain);
  // The line is in the model's row 1 as well, but in the plain form that text does not reach the
  // output; ShowClosingScreen writes it there once, after ScreenEnd, because the warning level is
  // not Quiet.
  EXPECT_EQ(Output.Text(), " Thank you for using DORIK v:3.0\n");
}

TEST_F(ScreensTest, ReportGoesBelowTheScreensContent) {
  ShowTitleScreen();
  ShowStatus("MAIN BOARD   ", Field("DIR1.LST", 30), Field("One", 34));
  ShowWritingMark();  // the cursor is now inside the progress panel, row 18
  // A report begins below the lowest drawn row, 20, and not at the cursor. Its leading line feed
  // leaves row 21 blank, so the text stands in row 22. The line feed that ends it and the one that
  // starts the next report put the second text in row 24, and the last call moves on to row 25.
  ScreenWriteReport("\nPath not found in module DORIK30  at address 0001:004C\n");
  ScreenWriteReport("\nHit any key to return to system");
  ScreenWriteReport("\n");
  std::vector<std::string> expected = TitleScreen();
  expected[8] = "   ║" + Blanks(10) + "Processing : MAIN BOARD   " + Blanks(35) + "║    ";
  expected[10] = "   ║" + Blanks(10) + "File spec  : DIR1.LST" + Blanks(22) + Blanks(18) + "║    ";
  expected[11] = "   ║" + Blanks(10) + "Description: One" + Blanks(31) + Blanks(14) + "║    ";
  expected[18] = "   ║" + Blanks(10) + "Writing : " + "  ■" + Blanks(48) + "║    ";
  expected[21] = "Path not found in module DORIK30  at address 0001:004C" + Blanks(26);
  expected[23] = "Hit any key to return to system" + Blanks(49);
  ExpectScreen(expected);
  // At the cursor in the current colours: the marks left the panel colours.
  EXPECT_EQ(AttributeText(22), std::string(54, 'P') + std::string(26, '.'));
  EXPECT_EQ(ScreenCursorRow(), 25);
  EXPECT_EQ(ScreenCursorColumn(), 1);
  EXPECT_EQ(Output.Text(),
            "\nPath not found in module DORIK30  at address 0001:004C\n\nHit any key to return to system\n");
}

TEST_F(ScreensTest, StatusAndMessagesReachTheTerminalAtOnce) {
  ResetScreenForTesting();
  SetScreenOutputForTesting(fileno(Output.File), true);
  ShowTitleScreen();
  EXPECT_NE(Output.Take(), "");
  // ESC[row;columnH moves the cursor and ESC[0;37;44m sets light grey on blue, sent once because
  // the three lines share it. The colon is in column 26: the line starts in column 15 and
  // "Processing " has 11 characters.
  ShowStatus("MAIN BOARD   ", Field("DIR1", 30), Field("One", 34));
  // Only the cells that changed: the blanks between the words were blank.
  EXPECT_EQ(Output.Take(),
            "\x1b[9;15H\x1b[0;37;44mProcessing\x1b[9;26H:\x1b[9;28HMAIN\x1b[9;33HBOARD"
            "\x1b[11;15HFile\x1b[11;20Hspec\x1b[11;26H:\x1b[11;28HDIR1"
            "\x1b[12;15HDescription:\x1b[12;28HOne");
  ShowMessage("File Not found");
  EXPECT_EQ(Output.Take(), "\x1b[13;1H\x1b[0;37;40mFile Not found");
  ShowReadingMark();  // sent with the next update
  // This status repeats the one above and changes no cell; it is here for its flush, after which
  // the mark is sure to be out. Character 254 leaves as three UTF-8 bytes.
  ShowStatus("MAIN BOARD   ", Field("DIR1", 30), Field("One", 34));
  EXPECT_EQ(Output.Take(), "\x1b[17;27H\x1b[0;37;44m\xE2\x96\xA0");
  ShowClosingScreen();
  // Clearing the title screen sends further bytes that are not spelled out here, so the test
  // searches for the closing line and then compares the tail alone.
  std::string closing = Output.Take();
  // Row 1 keeps its first blank; the rest of the line differs from the frame.
  EXPECT_NE(closing.find("\x1b[1;2H\x1b[0;37;40mThank you for using DORIK v:3.0"), std::string::npos);
  // The terminal given back (the alternate screen left), then the closing
  // line on the normal screen, where the operator's own text is.
  const std::string end = "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h Thank you for using DORIK v:3.0\n";
  // With fewer bytes than the tail has, the subtraction below would wrap round to a huge start and
  // substr would throw.
  ASSERT_GE(closing.size(), end.size());
  EXPECT_EQ(closing.substr(closing.size() - end.size()), end);
}

}  // namespace
