// dump followed by build gives back the same bytes; build writes the bytes
// the record layouts say; dump shows the fields the layouts name.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/DosPath.h"
#include "tests/TestSupport.h"
#include "tools/BoardBuild.h"
#include "tools/BoardDump.h"
#include "tools/BoardFiles.h"

namespace {

// Checks that the text form and the binary form of a board carry the same information, from random
// boards and from one hand-made description. Random boards pass from BoardFiles through DumpBoard
// into text and through ParseBoardDescription back into a BoardDescription, whose Files are then
// compared with the start. The hand-made description is parsed and compared with bytes put
// together here, then dumped and searched for expected lines. That fixed comparison matters
// because a mistake shared by dump and build would cancel out in a round trip. An absent file and
// an empty one count as different, and tables must come back in their old order.
void ExpectSameFiles(const BoardFiles& expected, const BoardFiles& actual, const std::string& context) {
  auto same = [&](const BoardFile& a, const BoardFile& b, const char* name) {
    EXPECT_EQ(a.Present, b.Present) << context << " " << name;
    EXPECT_EQ(FirstDifference(a.Bytes, b.Bytes), "") << context << " " << name;
  };
  same(expected.SettingsFile, actual.SettingsFile, "DORIK.CNF");
  same(expected.ConferenceFile, actual.ConferenceFile, "CNAMES.DRK");
  same(expected.SelectionFile, actual.SelectionFile, "CONF.DRK");
  ASSERT_EQ(expected.Tables.size(), actual.Tables.size()) << context;
  for (size_t i = 0; i < expected.Tables.size(); ++i) {
    EXPECT_EQ(expected.Tables[i].Path, actual.Tables[i].Path) << context << " table " << i;
    EXPECT_EQ(FirstDifference(expected.Tables[i].Bytes, actual.Tables[i].Bytes), "") << context << " table " << i;
  }
}

// Bytes that favour the awkward ones: blanks, NUL, the end-of-file mark,
// quotes, backslashes, line ends, DEL and the no-break space.
struct ByteSource {
  // The sequence of mt19937 is fixed by the standard for a given seed, so the seed printed in a
  // failure message is enough to run the failing board again.
  explicit ByteSource(unsigned seed) : Engine(seed) {}
  std::mt19937 Engine;
  // Gives 0 to limit - 1. The limit must be above zero, since it is the divisor.
  int Below(int limit) { return static_cast<int>(Engine() % static_cast<unsigned>(limit)); }
  char Byte() {
    // A plain array of chars and not a string literal, so sizeof counts exactly the 16 entries and
    // no closing NUL is ever drawn.
    static const char kAwkward[] = {' ', '\0', 'X', 'x', 'Y', 'N', '\\', '\'', '"', 26, '\x7F', '\xFF', '\n', '\r', '\t', '\xCD'};
    // Half of the draws come from the list, so an awkward byte turns up with a chance of 1/32 +
    // 1/512, against 1/512 for an ordinary one.
    if (Below(2) == 0) return kAwkward[Below(static_cast<int>(sizeof kAwkward))];
    return static_cast<char>(Below(256));
  }
  std::string Bytes(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += Byte();
    return bytes;
  }
};

// Dumps the board and parses the text straight back into `description`. The result is empty on
// success; otherwise it holds the parse errors followed by the whole dumped text, so a failed
// assertion shows what the parser was given.
std::string RoundTrip(const BoardFiles& board, BoardDescription& description) {
  std::vector<std::string> errors;
  std::string text = DumpBoard(board);
  bool good = ParseBoardDescription(text, "dump.toml", description, errors);
  std::string problems;
  for (const std::string& error : errors) problems += error + "\n";
  if (!good && problems.empty()) problems = "parse failed without a message";
  return good ? std::string() : problems + "--- description:\n" + text;
}

}  // namespace

TEST(BoardRoundTrip, RandomTablesComeBackByteForByte) {
  // The lengths sit on and beside the ends of fields: the name ends at 40, the uninterpreted bytes
  // at 106, the first flag is 107, the path ends at 147, the other flags at 154 and the colours at
  // 214. 215 and 400 leave bytes after the record. The full length stands three times among the
  // twenty, so it is drawn more often than the others.
  const int kSettingsLengths[] = {0, 1, 39, 40, 100, 106, 107, 147, 148, 153, 154, 155, 186, 200, 213, 214, 214, 214, 215, 400};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    ByteSource random(seed);
    BoardFiles board;
    // One board in eight lacks the file. Its Bytes then stay empty, and only Present tells it from
    // a file of length 0, which the list of lengths also yields.
    board.SettingsFile.Present = random.Below(8) != 0;
    if (board.SettingsFile.Present) {
      board.SettingsFile.Bytes = random.Bytes(kSettingsLengths[random.Below(static_cast<int>(std::size(kSettingsLengths)))]);
    }
    board.ConferenceFile.Present = random.Below(8) != 0;
    if (board.ConferenceFile.Present) {
      // A conference record has 13 + 28 + 28 + 28 + 32 = 129 bytes. This gives 0 to 4 whole
      // records, and in a third of the draws up to 128 bytes of a partial one, so 644 bytes at
      // most.
      board.ConferenceFile.Bytes = random.Bytes(129 * random.Below(5) + (random.Below(3) == 0 ? random.Below(129) : 0));
    }
    board.SelectionFile.Present = random.Below(8) != 0;
    // The length is drawn without regard to the number of records, so either file may cover more
    // conferences than the other, for instance two records beside five selection bytes.
    if (board.SelectionFile.Present) board.SelectionFile.Bytes = random.Bytes(random.Below(9));
    for (int t = random.Below(4); t > 0; --t) {
      TableFile table;
      table.Path = random.Bytes(1 + random.Below(32));
      // Paths are padded with blanks to 32 bytes in a record, so one that ends in a blank could
      // not be told from the shorter path. Blanks inside or at the front stay.
      if (table.Path.back() == ' ') table.Path.back() = 'T';
      // A directory record has 30 + 30 + 34 + 2 = 96 bytes; up to three whole ones, at times with
      // a partial one of at most 95 bytes behind them.
      table.Bytes = random.Bytes(96 * random.Below(4) + (random.Below(3) == 0 ? random.Below(96) : 0));
      board.Tables.push_back(table);
    }
    BoardDescription description;
    std::string problems = RoundTrip(board, description);
    ASSERT_EQ(problems, "") << "seed " << seed;
    ExpectSameFiles(board, description.Files, "seed " + std::to_string(seed));
    // The ASSERT inside ExpectSameFiles leaves only that helper, not this test. Without this check
    // the remaining seeds would run on and bury the first failure.
    if (HasFailure()) return;
  }
}

// Here the tables are found through the names in the conference records, not handed over in a
// list. The board is written to one folder, read, dumped, parsed and written to a second folder,
// and then the two folder trees are compared both ways.
TEST(BoardRoundTrip, ThroughTheFileSystemWithMissingAndSharedTables) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    ByteSource random(seed);
    TempFolder source, target;
    std::vector<std::string> tableNames = {"T1.DIR", "SUB\\T2.DIR", "t3.dir", "MISSING.DIR"};
    std::string names;
    int records = 1 + random.Below(5);
    for (int k = 0; k < records; ++k) {
      // The first 97 bytes are the fields ahead of the table name (13 + 3 * 28); the 32 bytes
      // added below complete the record of 129.
      std::string record = random.Bytes(97);
      // Most records name one of the tables; some name garbage.
      if (random.Below(5) != 0) {
        // Up to five records draw from four names, so several conferences may well name the same
        // table, which must still come out as one file.
        record += Field(tableNames[static_cast<size_t>(random.Below(4))], 32);
      } else {
        record += random.Bytes(32);
      }
      names += record;
    }
    // The tail has 1 to 128 bytes, so it never makes up a whole record.
    if (random.Below(2) == 0) names += random.Bytes(1 + random.Below(128));
    {
      // ReadBoardFiles and WriteBoardFiles are given no folder, so the current directory decides
      // which board they work on. Each block covers just the steps that belong to one of the two
      // folders.
      ScopedCurrentDirectory inside(source.Path);
      WriteFile(source.File("DORIK.CNF"), random.Bytes(random.Below(2) == 0 ? 214 : random.Below(300)));
      WriteFile(source.File("CNAMES.DRK"), names);
      if (random.Below(3) != 0) WriteFile(source.File("CONF.DRK"), random.Bytes(random.Below(8)));
      // Tables that some record names; MISSING.DIR never exists.
      for (size_t t = 0; t + 1 < tableNames.size(); ++t) {
        // A table that no record names would not be found when the board is read. It would then be
        // absent from the target and fail the comparison below, so it is not created. The search
        // uses the name padded to 32 bytes, as it stands in a record.
        if (names.find(Field(tableNames[t], 32)) == std::string::npos) continue;
        std::string hostPath;
        ASSERT_EQ(MapDosPath(tableNames[t], hostPath), 0);
        WriteFile(hostPath, random.Bytes(96 * random.Below(3) + random.Below(2) * random.Below(96)));
      }
    }
    BoardFiles board;
    std::string message;
    {
      ScopedCurrentDirectory inside(source.Path);
      ASSERT_TRUE(ReadBoardFiles(board, message)) << message;
    }
    BoardDescription description;
    std::string problems = RoundTrip(board, description);
    ASSERT_EQ(problems, "") << "seed " << seed;
    {
      ScopedCurrentDirectory inside(target.Path);
      std::vector<std::string> errors, warnings, written;
      // The streamed errors[0] is evaluated only when the assertion fails, so an empty list is not
      // indexed on success.
      ASSERT_TRUE(CheckDescriptionNames(description, "dump.toml", errors, warnings)) << errors[0];
      ASSERT_TRUE(WriteBoardFiles(description.Files, written, message)) << message;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source.Path)) {
      // The two temporary folders have different paths, so entries are matched by their path below
      // the folder.
      std::string relative = std::filesystem::relative(entry.path(), source.Path).string();
      if (entry.is_directory()) {
        // The folder SUB must be created on the way, as the source has it only when its table was
        // written.
        EXPECT_TRUE(std::filesystem::is_directory(target.File(relative))) << relative;
        continue;
      }
      EXPECT_TRUE(HostFileExists(target.File(relative))) << "seed " << seed << ": " << relative;
      EXPECT_EQ(FirstDifference(ReadFile(entry.path().string()), ReadFile(target.File(relative))), "")
          << "seed " << seed << ": " << relative;
    }
    // The walk above cannot see files that exist only in the target, such as an empty MISSING.DIR
    // made for a name without a file.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target.Path)) {
      std::string relative = std::filesystem::relative(entry.path(), target.Path).string();
      EXPECT_TRUE(std::filesystem::exists(source.File(relative))) << "seed " << seed << ": extra " << relative;
    }
    if (HasFailure()) return;
  }
}

namespace {

// A description with something odd in every field, and the bytes the
// layouts give for it, put together by hand.
const char kOddDescription[] = R"(
[files]
conference_trailing = "414243"

[settings]
board_name = '  Two Blanks'
bytes_41_106 = "0100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000FF"
summary_list_path = 'LISTS\ALL.TXT'

[settings.flags]
summary_list = 'y'
conference_list = "Y"
title_file = "\u0000"
recent_uploads = " "
private_uploads = "N"
change_detection = "☺"
master_list = '╬'
keep_backups = 'n'

[settings.colors]
listing_frame = { foreground = 16, background = 0 }
listing_board_name = { foreground = 1, background = 2 }
listing_description = { foreground = 3, background = 4 }
listing_stamp = { foreground = 5, background = 6 }
listing_count_heading = { foreground = 7, background = 8 }
listing_count_labels = { foreground = 9, background = 10 }
listing_count_figures = { foreground = 11, background = 12 }
listing_column_heading = { foreground = 13, background = 14 }
list_frame = { foreground = 15, background = 0 }
list_board_name = { foreground = 256, background = 0 }
list_conference_title = { foreground = 0, background = 0 }
list_stamp = { foreground = 0, background = 0 }
list_column_heading = { foreground = 0, background = 0 }
list_directory_text = { foreground = 0, background = 0 }
list_figures = { foreground = 65535, background = 1 }

[[conference]]
number = 1
selection = 'X'
name = 'Main Board'
recent_uploads = 'UP\NEW'
private_uploads = ''
conference_list = 'MAIN.LST'
directory_table = 'MAIN.DIR'

[[conference]]
number = 2
selection = 'x'
record = false

[[table]]
path = 'MAIN.DIR'
trailing = "2020"

[[table.directory]]
listing = 'DIRS\GAMES'
bytes_31_60 = "433A5C46494C45535C47414D455320202020202020202020202020202020"
description = 'Games  '

[[table.directory]]
listing = "it's"
description = "Café"
bytes_95_96 = "0102"
)";

// Two bytes, low byte first: 256 gives 00 01 and 16 gives 10 00. The braces make a string of two
// characters; parentheses would mean a count and a fill character. Values above 65535 do not fit.
std::string Word(unsigned value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// Puts the record together in file order, so each line must add exactly the bytes its remark
// names: 40 + 66 + 1 + 40 + 7 + 15 * 4 = 214. The slot numbers jump from 8 to 13, but the bytes
// run on without a gap: slot 8 ends at byte 186 and slot 13 starts at 187.
std::string OddSettingsRecord() {
  std::string record;
  record += Field("  Two Blanks", 40);                       // bytes 1-40
  record += '\x01' + std::string(64, '\0') + '\xFF';          // bytes 41-106
  record += 'y';                                              // byte 107
  record += Field("LISTS\\ALL.TXT", 40);                      // bytes 108-147
  // The length 4 is given because the second byte is NUL, at which a plain literal would end. 01
  // and CE are the code page 437 bytes for ☺ and ╬.
  record += std::string("Y\0 N", 4) + "\x01\xCE" "n";         // bytes 148-154
  record += Word(16) + Word(0);                               // slot 1, bytes 155-158
  // The colours count upwards, so a swapped pair or slot shows: slot 2 holds 1 and 2, slot 8 holds
  // 13 and 14.
  for (unsigned k = 2; k <= 8; ++k) record += Word(2 * k - 3) + Word(2 * k - 2);
  record += Word(15) + Word(0);                               // slot 13, bytes 187-190
  record += Word(256) + Word(0);                              // slot 14
  for (int k = 15; k <= 18; ++k) record += Word(0) + Word(0);
  record += Word(65535) + Word(1);                            // slot 19, bytes 211-214
  return record;
}

}  // namespace

TEST(BoardBuild, WritesTheBytesOfTheRecordLayouts) {
  BoardDescription description;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseBoardDescription(kOddDescription, "odd.toml", description, errors)) << errors[0];
  const BoardFiles& files = description.Files;

  std::string settings = OddSettingsRecord();
  // Guards the hand-made record itself; a slip there would otherwise look like a fault of the
  // build.
  ASSERT_EQ(settings.size(), 214u);
  EXPECT_TRUE(files.SettingsFile.Present);
  EXPECT_EQ(FirstDifference(settings, files.SettingsFile.Bytes), "");

  // Conference 2 has record = false, so just one record of 129 bytes stands before the trailing
  // bytes 41 42 43.
  std::string names = Field("Main Board", 13) + Field("UP\\NEW", 28) + Field("", 28) + Field("MAIN.LST", 28) +
                      Field("MAIN.DIR", 32) + "ABC";
  EXPECT_EQ(FirstDifference(names, files.ConferenceFile.Bytes), "");
  // The second conference still owns its selection byte, and the lower-case x is kept as written.
  EXPECT_EQ(files.SelectionFile.Bytes, "Xx");

  ASSERT_EQ(files.Tables.size(), 1u);
  EXPECT_EQ(files.Tables[0].Path, "MAIN.DIR");
  // Uninterpreted fields that the description leaves out become zeros: bytes 95-96 of the first
  // directory and 31-60 of the second. é is byte 82 in code page 437, and the trailing "2020" is
  // two blanks.
  std::string table = Field("DIRS\\GAMES", 30) + Field("C:\\FILES\\GAMES", 30) + Field("Games", 34) +
                      std::string(2, '\0') + Field("it's", 30) + std::string(30, '\0') + Field("Caf\x82", 34) +
                      "\x01\x02" + "  ";
  EXPECT_EQ(FirstDifference(table, files.Tables[0].Bytes), "");
  EXPECT_EQ(description.NamedTables, std::vector<std::string>{"MAIN.DIR"});
}

// The text comes from the built bytes, not from the description, so it may be spelled differently:
// 'Games  ' returns as 'Games' because its blanks merge with the padding, and ☺ returns as an
// escape for the control byte 01.
TEST(BoardDump, ShowsEveryFieldByItsName) {
  BoardDescription description;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseBoardDescription(kOddDescription, "odd.toml", description, errors)) << errors[0];
  std::string text = DumpBoard(description.Files);
  // Each piece may stand anywhere in the text; their order is not checked. A piece ending in a
  // line end also fixes that nothing follows on its line. The colour remarks give the background
  // and then the foreground in hexadecimal: 16 on 0 is @X010, 65535 on 1 is @X1FFFF.
  const std::string expectedLines[] = {
      "board_name = '  Two Blanks'\n",
      "bytes_41_106 = \"01" + std::string(128, '0') + "FF\"\n",
      "summary_list_path = 'LISTS\\ALL.TXT'\n",
      "summary_list = 'y'",
      "title_file = \"\\u0000\"",
      "recent_uploads = ' '",
      "change_detection = \"\\u0001\"",
      "master_list = '╬'",
      "listing_frame = { foreground = 16, background = 0 }",
      "# slot 1, @X010\n",
      "list_figures = { foreground = 65535, background = 1 }",
      "# slot 19, @X1FFFF\n",
      "conference_trailing = \"414243\"",
      "[[conference]]\nnumber = 1\nselection = 'X'",
      "private_uploads = ''\n",
      "[[conference]]\nnumber = 2\nselection = 'x'   # not selected\nrecord = false",
      "[[table]]\npath = 'MAIN.DIR'\ntrailing = \"2020\"",
      "bytes_31_60 = \"433A5C46494C45535C47414D455320202020202020202020202020202020\"\n",
      "description = 'Games'\n",
      "listing = \"it's\"\n",
      "description = 'Café'\n",
      "bytes_95_96 = \"0102\"\n",
  };
  for (const std::string& line : expectedLines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // An all-zero uninterpreted field is left out.
  EXPECT_EQ(text.find("bytes_31_60 = \"000000"), std::string::npos);
}

TEST(BoardDump, ShortSettingsAndMissingFiles) {
  BoardFiles board;
  board.SettingsFile.Present = true;
  // The cut falls inside bytes 41-106, so the FF at byte 106 is lost and the field must show zeros
  // there.
  board.SettingsFile.Bytes = OddSettingsRecord().substr(0, 100);
  board.SelectionFile.Present = true;
  board.SelectionFile.Bytes = "X";
  std::string text = DumpBoard(board);
  EXPECT_NE(text.find("missing = [\"CNAMES.DRK\"]"), std::string::npos) << text;
  // Without the length in the description, build could not tell this board from one with a full
  // record of 214 bytes.
  EXPECT_NE(text.find("settings_length = 100"), std::string::npos) << text;
  EXPECT_NE(text.find("board_name = '  Two Blanks'"), std::string::npos) << text;
  // Bytes 41-100 are there, 101-106 read as zero; the flags and colours lie
  // beyond the end and are left out.
  EXPECT_NE(text.find("bytes_41_106 = \"01" + std::string(130, '0') + "\""), std::string::npos) << text;
  EXPECT_EQ(text.find("[settings.flags]"), std::string::npos) << text;
  EXPECT_EQ(text.find("summary_list_path"), std::string::npos) << text;
  // One selection byte without a conference record still makes a conference, marked record =
  // false.
  EXPECT_NE(text.find("[[conference]]\nnumber = 1\nselection = 'X'   # selected\nrecord = false"), std::string::npos)
      << text;

  BoardDescription description;
  ASSERT_EQ(RoundTrip(board, description), "");
  ExpectSameFiles(board, description.Files, "short settings");

  BoardFiles empty;
  // `description` still holds the short board here, so anything the parser failed to replace would
  // show up as a file that should be absent.
  ASSERT_EQ(RoundTrip(empty, description), "");
  ExpectSameFiles(empty, description.Files, "no files at all");
  EXPECT_NE(DumpBoard(empty).find("missing = [\"DORIK.CNF\", \"CNAMES.DRK\", \"CONF.DRK\"]"), std::string::npos);
}
