// The dorik-board program: bad descriptions get one message per fault with
// the file, the line and the field, and nothing is written; good ones are
// written, and dump and build undo each other through the program too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/TestSupport.h"
#include "tools/BoardBuild.h"

#ifndef DORIK_BOARD_BINARY
// Checks board descriptions at two levels: by calling ParseBoardDescription for the exact wording
// of its messages, and by running the program in temporary folders to see its exit status, its
// output and the files it leaves. Most descriptions are made from one good board by replacing a
// piece of its text, so a fault has a known line. The runs expect exit status 0 for success, 1
// when a description, file or folder is at fault, and 2 for a wrong command line. This name is
// used when the build does not define the program's path.
#define DORIK_BOARD_BINARY "dorik-board"
#endif

namespace {

// Runs dorik-board with `arguments` in `folder`, standard input from `input`.
ProgramResult RunTool(const std::string& folder, const std::vector<std::string>& arguments,
                      const std::string& input = "", const std::vector<std::string>& environment = {}) {
  ProgramCall call;
  // The program is started as a separate process, so exit status and both outputs are checked as a
  // user of the command line would meet them.
  call.Program = DORIK_BOARD_BINARY;
  call.Arguments = arguments;
  call.Folder = folder;
  call.Input = input;
  call.Environment = environment;
  return RunProgram(call);
}

// The board of the tests; line numbers of the messages below count in it.
const std::string kGood = ReadFixture("board.toml");

// Changes the first occurrence only, in a copy, so kGood stays as it is. When `from` is not found,
// the result is no valid description; a case that no longer fits the fixture then fails visibly
// instead of testing the unchanged board.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return "(no '" + from + "' in the description)";
  return text.replace(at, from.size(), to);
}

}  // namespace

TEST(BoardBuild, OneMessagePerFaultWithFileLineAndField) {
  struct Case {
    // `From` is replaced by `To` in kGood; `Message` is the start of the first error expected from
    // the result.
    std::string From, To, Message;
  };
  const Case cases[] = {
      {"directory_table = 'MAIN.DIR'", "directory_table = 'ABCDEFGHIJKLMNOPQRSTUVWXYZABC.DIR'",
       "bad.toml:39: conference 1.directory_table: is 33 characters long; the field holds 32"},
      {"listing = 'DIRS\\GAMES'", "listing = 'DIRS\\GAMES\\ABCDEFGHIJKLMNOPQRSTU'",
       "bad.toml:44: table 'MAIN.DIR', directory 1.listing: is 32 characters long; the field holds 30"},
      {"description = 'Games'", "description = 'Games and amusements for all the family'",
       "bad.toml:45: table 'MAIN.DIR', directory 1.description: is 39 characters long; the field holds 34"},
      {"board_name = 'Check Board'", "board_name = 'Check Board of the Long Winter Evenings, Ltd.'",
       "bad.toml:5: settings.board_name: is 45 characters long; the field holds 40"},
      {"name = 'Main Board'", "name = 'Main ☃'",
       "bad.toml:35: conference 1.name: character U+2603 '☃' (character 6) is not in code page 437"},
      {"summary_list_path = 'SUMMARY.TXT'", "summary_list_path = 'SUMMARY€.TXT'",
       "bad.toml:6: settings.summary_list_path: character U+20AC '€' (character 8) is not in code page 437"},
      {"summary_list = \"Y\"", "summary_list = \"YN\"",
       "bad.toml:8: settings.flags.summary_list: is 2 characters long; it must be exactly one character"},
      {"keep_backups = \"Y\"", "keep_backups = \"\"",
       "bad.toml:15: settings.flags.keep_backups: is 0 characters long; it must be exactly one character"},
      {"keep_backups = \"Y\"\n", "",
       "bad.toml:7: settings.flags.keep_backups: is missing (N: delete the .BAK copies)"},
      {"selection = \"X\"", "selection = \"XX\"",
       "bad.toml:34: conference 1.selection: is 2 characters long; it must be exactly one character"},
      {"listing_frame = { foreground = 11", "listing_frame = { foreground = 65536",
       "bad.toml:17: settings.colors.listing_frame.foreground: 65536 is outside 16 bits; a colour value is 0 to 65535"},
      {"list_figures = { foreground = 15, background = 0 }", "list_figures = { foreground = 15, background = -1 }",
       "bad.toml:31: settings.colors.list_figures.background: -1 is outside 16 bits; a colour value is 0 to 65535"},
      {"list_stamp = { foreground = 10", "list_stamp = { foreground = \"10\"",
       "bad.toml:28: settings.colors.list_stamp.foreground: must be a whole number from 0 to 65535"},
      {"description = 'Games'", "descripton = 'Games'",
       "bad.toml:45: table 'MAIN.DIR', directory 1: unknown key 'descripton' (known here: listing, bytes_31_60, "
       "description, bytes_95_96)"},
      {"description = 'Games'", "description = 'Games'\nbytes_95_96 = \"00\"",
       "bad.toml:46: table 'MAIN.DIR', directory 1.bytes_95_96: holds 1 byte; the field has 2"},
      {"description = 'Games'", "description = 'Games'\nbytes_31_60 = \"0x\"",
       "bad.toml:46: table 'MAIN.DIR', directory 1.bytes_31_60: must hold hexadecimal digits, two for each byte"},
      {"number = 1", "number = 2",
       "bad.toml:33: conference 1: is numbered 2; conferences are numbered 1, 2, 3, ... in the order they stand"},
      {"[[table]]\npath = 'MAIN.DIR'", "[[table]]\npath = 'MAIN.DIR'\ntrailing = \"" + std::string(192, '0') + "\"",
       "bad.toml:43: table 'MAIN.DIR'.trailing: holds 96 bytes; a partial record has fewer than 96"},
      {"[settings]\n", "[setings]\n",
       "bad.toml:4: unknown key 'setings' (known here: files, settings, conference, table)"},
      {"name = 'Main Board'", "name = 'Main Board",
       "bad.toml:35:"},  // a TOML error, with its line and column
  };
  for (const Case& c : cases) {
    std::string text = Replaced(kGood, c.From, c.To);
    BoardDescription description;
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseBoardDescription(text, "bad.toml", description, errors)) << c.Message;
    // An ASSERT, because the next check reads errors[0] and an empty list must end the test first.
    ASSERT_FALSE(errors.empty()) << c.Message;
    // Only the first error counts, and only its beginning, so further errors that follow from the
    // same fault do not matter.
    EXPECT_EQ(errors[0].substr(0, c.Message.size()), c.Message);
    // For the unclosed quote only file and line are fixed in the table; here the message must also
    // say that it is a TOML error.
    if (c.Message == "bad.toml:35:") {
      EXPECT_NE(errors[0].find("TOML error"), std::string::npos) << errors[0];
    }
  }
  // The unchanged board must parse, which shows that the errors above come from the replacements
  // and not from the fixture. Fresh variables keep the leftovers of the last case out.
  BoardDescription description;
  std::vector<std::string> errors;
  EXPECT_TRUE(ParseBoardDescription(kGood, "good.toml", description, errors)) << errors[0];
}

// These faults lie between parts of a description that are well formed one by one, so each case is
// a small text of its own instead of a change to kGood.
TEST(BoardBuild, DescriptionsThatContradictThemselves) {
  struct Case {
    std::string Text, Message;
  };
  // Line numbers count within each short text. Five cases list DORIK.CNF as missing, because a
  // description without [settings] would otherwise be faulted for that, as the first case shows.
  // In the last case the path field starts at byte 108, beyond the 100 bytes of the file, so a
  // path that is not all zeros has no place to go.
  const Case cases[] = {
      {"[[conference]]\nnumber = 1\nselection = 'X'\nrecord = false\n",
       "t.toml:1: settings: the table [settings] is missing"},
      {"[files]\nmissing = ['DORIK.CNF', 'CONF.DRK']\n[[conference]]\nnumber = 1\nselection = 'X'\nname = 'A'\n",
       "t.toml:5: conference 1.selection: CONF.DRK is listed as missing in [files]"},
      {"[files]\nmissing = ['DORIK.CNF', 'CNAMES.TXT']\n", "t.toml:2: files.missing: names DORIK.CNF, CNAMES.DRK or CONF.DRK only"},
      {"[files]\nmissing = ['DORIK.CNF']\n[[conference]]\nnumber = 1\nname = 'A'\n[[conference]]\nnumber = 2\nselection = 'X'\n",
       "t.toml:8: conference 2.selection: conference 1 has no selection; CONF.DRK holds one byte for each conference "
       "from 1 on, without gaps"},
      {"[files]\nmissing = ['DORIK.CNF']\n[[conference]]\nnumber = 1\nselection = 'X'\nrecord = false\n"
       "[[conference]]\nnumber = 2\nname = 'B'\nselection = ' '\n",
       "t.toml:7: conference 2: has a record but conference 1 has none (record = false); CNAMES.DRK holds the records "
       "from 1 on, without gaps"},
      {"[files]\nmissing = ['DORIK.CNF']\nsettings_length = 100\n",
       "t.toml:1: files: DORIK.CNF is listed as missing but has a length or trailing bytes"},
      {"[files]\nsettings_length = 100\n[settings]\nboard_name = 'A'\nsummary_list_path = 'LONG.TXT'\n",
       "t.toml:5: settings.summary_list_path: reaches beyond the end of the 100-byte DORIK.CNF (files.settings_length) "
       "with bytes other than zero"},
  };
  for (const Case& c : cases) {
    BoardDescription description;
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseBoardDescription(c.Text, "t.toml", description, errors)) << c.Message;
    // Keeps the next line from reading errors[0] of an empty list.
    ASSERT_FALSE(errors.empty()) << c.Message;
    EXPECT_EQ(errors[0].substr(0, c.Message.size()), c.Message);
  }
}

TEST(BoardTool, BadDescriptionWritesNothing) {
  TempFolder board;
  // An older settings file in the target folder shows whether a failed build touches what is
  // already there.
  WriteFile(board.File("DORIK.CNF"), "old settings");
  // Two faults in different parts of the description, to see that the first does not end the
  // check. The ä is in code page 437 and is accepted; only the ☃ counts, which makes 2 faults and
  // not 3.
  WriteFile(board.File("bad.toml"), Replaced(Replaced(kGood, "summary_list = \"Y\"", "summary_list = \"YES\""),
                                             "description = 'Games'", "description = 'Gämes ☃'"));
  ProgramResult result = RunTool(board.Path, {"build", "bad.toml", "."});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_NE(result.Errors.find("bad.toml:8: settings.flags.summary_list: is 3 characters long"), std::string::npos)
      << result.Errors;
  EXPECT_NE(result.Errors.find("bad.toml:45: table 'MAIN.DIR', directory 1.description: character U+2603"),
            std::string::npos)
      << result.Errors;
  EXPECT_NE(result.Errors.find("2 faults in bad.toml; nothing was written"), std::string::npos) << result.Errors;
  EXPECT_EQ(ReadFile(board.File("DORIK.CNF")), "old settings");
  // Listing the folder also catches files nobody asked for, such as a table or a temporary file
  // left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(board.Path)) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory listing is not defined. After sorting, capitals come before small
  // letters, so DORIK.CNF stands first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DORIK.CNF", "bad.toml"}));

  // Into a folder that does not exist yet: it is not created.
  result = RunTool(board.Path, {"build", "bad.toml", "new/board"});
  EXPECT_EQ(result.ExitStatus, 1);
  // Looks for the upper folder, so a build that made only `new` and then stopped would be caught
  // too.
  EXPECT_FALSE(std::filesystem::exists(board.File("new")));
}

TEST(BoardTool, TableOnADriveWithoutHostFolderWritesNothing) {
  TempFolder board;
  // The path changes in both places, so the conference still names the table that the description
  // holds and the drive is the only fault.
  WriteFile(board.File("good.toml"),
            Replaced(Replaced(kGood, "directory_table = 'MAIN.DIR'", "directory_table = 'Q:\\MAIN.DIR'"),
                     "path = 'MAIN.DIR'", "path = 'Q:\\MAIN.DIR'"));
  ProgramResult result = RunTool(board.Path, {"build", "good.toml", "new"}, "", {"DORIK_DRIVE_Q="});
  EXPECT_EQ(result.ExitStatus, 1);
  // The description itself is well formed; the fault lies in the surroundings. It is still
  // reported with the line of the path, like a fault in the text.
  EXPECT_NE(result.Errors.find("good.toml:42: table 'Q:\\MAIN.DIR'.path: drive Q: has no host folder (set DORIK_DRIVE_Q)"),
            std::string::npos)
      << result.Errors;
  // The drive has to be checked before the target folder is made, or a half-written board would
  // remain.
  EXPECT_FALSE(std::filesystem::exists(board.File("new")));

  // With the drive mapped the table goes into its folder.
  std::filesystem::create_directories(board.File("drive-q"));
  std::string mapping = "DORIK_DRIVE_Q=" + board.File("drive-q");
  // The same description succeeds now, so only the mapping made the difference. The table goes to
  // the folder of the drive, while the settings file goes to `new`.
  result = RunTool(board.Path, {"build", "good.toml", "new"}, "", {mapping});
  EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
  // One record of 30 + 30 + 34 + 2 = 96 bytes; the two fields that the description leaves out are
  // zeros.
  EXPECT_EQ(ReadFile(board.File("drive-q/MAIN.DIR")), Field("DIRS\\GAMES", 30) + std::string(30, '\0') +
                                                          Field("Games", 34) + std::string(2, '\0'));
  EXPECT_TRUE(HostFileExists(board.File("new/DORIK.CNF")));
}

// Builds in the first folder, dumps from there and builds again in the second, so the second board
// comes from the dumped text alone.
TEST(BoardTool, DumpOfABuiltBoardBuildsTheSameFiles) {
  TempFolder first, second;
  WriteFile(first.File("board.toml"), kGood);
  // Without a folder argument, build writes to the current folder and dump reads from it.
  ProgramResult built = RunTool(first.Path, {"build", "board.toml"});
  ASSERT_EQ(built.ExitStatus, 0) << built.Errors;
  ProgramResult dumped = RunTool(first.Path, {"dump"});
  ASSERT_EQ(dumped.ExitStatus, 0) << dumped.Errors;
  // The - makes build read the description from standard input, so the dump goes straight in as it
  // was printed, without a file between.
  ProgramResult rebuilt = RunTool(second.Path, {"build", "-", "."}, dumped.Output);
  ASSERT_EQ(rebuilt.ExitStatus, 0) << rebuilt.Errors;
  for (const char* name : {"DORIK.CNF", "CNAMES.DRK", "CONF.DRK", "MAIN.DIR"}) {
    // Checked apart from the contents, so a file that was not written is reported as such and not
    // just as a difference.
    EXPECT_TRUE(HostFileExists(second.File(name))) << name;
    EXPECT_EQ(FirstDifference(ReadFile(first.File(name)), ReadFile(second.File(name))), "") << name;
  }
  // Comparing the two folders would not reveal a mistake that both builds make, so the first one
  // is also held against known bytes: one selection byte and one record of 129 bytes.
  EXPECT_EQ(ReadFile(first.File("CONF.DRK")), "X");
  EXPECT_EQ(ReadFile(first.File("CNAMES.DRK")), Field("Main Board", 13) + Field("NEW1", 28) + Field("PRIV1", 28) +
                                                    Field("MAIN.LST", 28) + Field("MAIN.DIR", 32));
}

TEST(BoardTool, CommandLine) {
  TempFolder folder;
  ProgramResult version = RunTool(folder.Path, {"--version"});
  EXPECT_EQ(version.ExitStatus, 0);
  // The version, then the commit it was built from when that differs.
  EXPECT_EQ(version.Output.rfind("dorik-board 3.0", 0), 0u) << version.Output;
  // Both forms must be a single line: the first line end found has to be the last character of the
  // output.
  EXPECT_TRUE(version.Output == "dorik-board 3.0\n" ||
              (version.Output.rfind("dorik-board 3.0 (build ", 0) == 0 && version.Output.ends_with(")\n") &&
               version.Output.find('\n') == version.Output.size() - 1))
      << version.Output;
  // Help asked for after a command is a success and goes to standard output, and its text names
  // exit status 1.
  ProgramResult help = RunTool(folder.Path, {"check", "--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_NE(help.Output.find("Errors (exit status 1)"), std::string::npos) << help.Output;
  // No command, an unknown command and a build without a description are mistakes in the call
  // itself and give 2. The calls below are well formed but name a file or folder that does not
  // exist, which gives 1.
  EXPECT_EQ(RunTool(folder.Path, {}).ExitStatus, 2);
  EXPECT_EQ(RunTool(folder.Path, {"frob"}).ExitStatus, 2);
  EXPECT_EQ(RunTool(folder.Path, {"build"}).ExitStatus, 2);
  ProgramResult missing = RunTool(folder.Path, {"build", "nothing.toml"});
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_NE(missing.Errors.find("cannot read nothing.toml"), std::string::npos) << missing.Errors;
  ProgramResult noFolder = RunTool(folder.Path, {"dump", "no-such-board"});
  EXPECT_EQ(noFolder.ExitStatus, 1);
  // The message repeats the folder as it was typed, so the user can find it in the command.
  EXPECT_NE(noFolder.Errors.find("cannot enter the board folder no-such-board"), std::string::npos) << noFolder.Errors;
}
