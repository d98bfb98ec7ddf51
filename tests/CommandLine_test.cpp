// The real dorik program from the operator's side: options, exit statuses,
// the streams they write to and the files they touch; the settings file and
// the environment's drive map; warnings and --strict; the man pages, the
// installed files and the example systemd units.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/BoardLock.h"
#include "tables/ListingLines.h"
#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"
#include "writers/ConferenceList.h"
#include "writers/ListingRewrite.h"
#include "writers/MasterList.h"
#include "writers/NewFilesList.h"

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif
#ifndef DORIK_SOURCE_DIR
#define DORIK_SOURCE_DIR "."
#endif
#ifndef DORIK_BUILD_DIR
#define DORIK_BUILD_DIR "."
#endif

namespace {

struct Outcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs dorik with `arguments` in `folder`, standard input from /dev/null and
// no drive of the environment's drive map; `environment` holds NAME=VALUE
// entries to set and NAME entries to remove.
Outcome RunDorikCommand(const std::string& folder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {}) {
  ProgramCall call;
  call.Program = DORIK_BINARY;
  call.Arguments = arguments;
  call.Folder = folder;
  for (char letter = 'A'; letter <= 'Z'; ++letter) call.Environment.push_back(std::string("DORIK_DRIVE_") + letter);
  call.Environment.insert(call.Environment.end(), environment.begin(), environment.end());
  ProgramResult run = RunProgram(call);
  return Outcome{run.ExitStatus, run.Output, run.Errors};
}

// Every file under `folder` with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string path = entry.path().string();
    std::string state = entry.is_directory() ? "folder" : ReadFile(path);
    files[path.substr(folder.size())] = state + "|" + std::to_string(GetFileTime(path));
  }
  return files;
}

std::string Entry(const std::string& name, const std::string& size, const std::string& date,
                  const std::string& description) {
  return Field(name, 13) + Field(std::string(8 - size.size(), ' ') + size, 8) + "  " + date + "  " + description;
}

const std::string kListing = CrLf({Entry("GAME.ZIP", "1234", "01-15-95", "A game")});

// A board of one conference: directory 1 in the working directory, directory
// 2 on drive Q (a host folder only the settings or the environment give).
void WriteTestBoard(const std::string& folder) {
  BoardSettings settings;
  settings.RecentUploadsEnabled = 'N';
  settings.PrivateUploadsEnabled = 'N';
  WriteBoard(folder, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  WriteFile(folder + "/MAIN.DIR", EncodeDirectories({{"DIR1", "Here"}, {"Q:\\FILES\\DIR2", "On drive Q"}}));
  WriteFile(folder + "/DIR1", kListing);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteTestBoard(Board.Path); }
  TempFolder Board;
};

// Options that end before any run: what they print where, their status, and
// that no file of the board changes.
TEST_F(CommandLineTest, OptionsThatDoNotRun) {
  enum Stream { Out, Err };
  struct Case {
    std::vector<std::string> Arguments;
    int Status;
    Stream Where;
    std::string Text;  // the stream starts with it
  };
  const Case cases[] = {
      {{"--help"}, 0, Out, "Usage: dorik [-C DIR] [-c FILE] [-q | -v] [--strict]"},
      {{"-h"}, 0, Out, "Usage: dorik"},
      {{"--version"}, 0, Out, "dorik 3.0"},
      {{"-V"}, 0, Out, "dorik 3.0"},
      {{"--bogus"}, 2, Err, "dorik: "},
      {{"stray"}, 2, Err, "dorik: "},
      {{"-q", "-v"}, 2, Err, "dorik: "},
      {{"--new-files", "soon"}, 2, Err, "dorik: "},
      {{"--new-files"}, 2, Err, "dorik: "},
      {{"-C"}, 2, Err, "dorik: "},
      {{"-C", "/nonexistent/folder"}, 2, Err, "dorik: cannot change to the board folder /nonexistent/folder"},
      {{"-c", "missing.toml"}, 2, Err, "dorik: missing.toml: cannot read the settings file"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.Arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    auto before = Snapshot(Board.Path);
    Outcome outcome = RunDorikCommand(Board.Path, c.Arguments);
    EXPECT_EQ(outcome.Status, c.Status) << outcome.Err;
    const std::string& used = c.Where == Out ? outcome.Out : outcome.Err;
    const std::string& other = c.Where == Out ? outcome.Err : outcome.Out;
    EXPECT_EQ(used.rfind(c.Text, 0), 0u) << used;
    EXPECT_EQ(other, "");
    if (c.Status == 2 && c.Arguments[0] != "-C" && c.Arguments[0] != "-c") {
      EXPECT_TRUE(Contains(outcome.Err, "Usage: dorik")) << "a usage error shows the short usage";
    }
    EXPECT_EQ(Snapshot(Board.Path), before) << "a file of the board changed";
  }
}

TEST_F(CommandLineTest, NoBoardNoRunAndMinusCRunsElsewhere) {
  TempFolder empty;
  Outcome outcome = RunDorikCommand(empty.Path, {});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(outcome.Out, "");
  EXPECT_TRUE(Contains(outcome.Err, "no board in " + empty.Path)) << outcome.Err;
  EXPECT_TRUE(std::filesystem::is_empty(empty.Path)) << "a run without a board created files";

  // A board's DORIK.CNF in another case counts: names match without case.
  TempFolder lower;
  WriteFile(lower.File("dorik.cnf"), "");
  EXPECT_EQ(RunDorikCommand(lower.Path, {}).Status, 0);

  // -C: the run is in the board folder, the current folder is untouched.
  outcome = RunDorikCommand(empty.Path, {"-C", Board.Path});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, " Thank you for using DORIK v:3.0\n");
  EXPECT_TRUE(HostFileExists(Board.File("MAIN.TXT")));
  EXPECT_EQ(ReadFile(Board.File("DIR1.BAK")), kListing);
  EXPECT_TRUE(std::filesystem::is_empty(empty.Path));
}

// The settings file's drive map, relative to the file's own folder, and the
// environment overriding it.
TEST_F(CommandLineTest, SettingsFileMapsDrivesAndTheEnvironmentOverridesIt) {
  WriteFile(Board.File("drive-q/FILES/DIR2"), kListing);
  WriteFile(Board.File("other-q/FILES/DIR2"), kListing);
  WriteFile(Board.File("dorik.toml"), "# the board's drives\n[drives]\nQ = \"drive-q\"\n");
  Outcome outcome = RunDorikCommand(Board.Path, {});
  ASSERT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(ReadFile(Board.File("drive-q/FILES/DIR2.BAK")), kListing);
  EXPECT_NE(ReadFile(Board.File("drive-q/FILES/DIR2")), kListing);

  outcome = RunDorikCommand(Board.Path, {}, {"DORIK_DRIVE_Q=" + Board.File("other-q")});
  ASSERT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(ReadFile(Board.File("other-q/FILES/DIR2.BAK")), kListing);

  // -c names another file, taken from the folder after -C.
  TempFolder elsewhere;
  WriteFile(Board.File("conf/board.toml"), "[drives]\nq = \"../other-q\"\n");
  std::filesystem::remove(Board.File("other-q/FILES/DIR2.BAK"));
  // The run rewrites the listing of the drive the file maps, and only that:
  // the backup is its text before the run (not a time-stamped banner that
  // another second would change).
  const std::string otherBefore = ReadFile(Board.File("other-q/FILES/DIR2"));
  const std::string driveBefore = ReadFile(Board.File("drive-q/FILES/DIR2"));
  outcome = RunDorikCommand(elsewhere.Path, {"-C", Board.Path, "-c", "conf/board.toml"});
  ASSERT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(ReadFile(Board.File("other-q/FILES/DIR2.BAK")), otherBefore);
  EXPECT_EQ(ReadFile(Board.File("drive-q/FILES/DIR2")), driveBefore);
}

// Each kind of fault: reported with file, line and key; the run does not
// start, so nothing of the board changes.
TEST_F(CommandLineTest, FaultsOfTheSettingsFileStopTheRun) {
  struct Case {
    std::string Text;
    std::string Message;
    std::vector<std::string> Environment;
  };
  const std::vector<Case> cases = {
      {"[drives]\nQQ = '/srv'\n", "dorik: dorik.toml:2: drives.QQ: unknown key", {}},
      {"[drives]\nQ = 5\n", "dorik: dorik.toml:2: drives.Q: must be a string", {}},
      {"[drives]\nQ = ''\n", "dorik: dorik.toml:2: drives.Q: must not be empty", {}},
      {"\n[drives]\nQ = 'nowhere'\n", "dorik: dorik.toml:3: drives.Q: " + Board.File("nowhere") +
                                          ": No such file or directory", {}},
      {"[drives]\nQ = 'DIR1'\n", "dorik: dorik.toml:2: drives.Q: " + Board.File("DIR1") + ": Not a directory", {}},
      {"[colours]\nx = 1\n", "dorik: dorik.toml:1: colours: unknown key", {}},
      {"drives = 'C'\n", "dorik: dorik.toml:1: drives: must be a table", {}},
      {"[new_files]\ndays = -1\n", "dorik: dorik.toml:2: new_files.days: must be a whole number", {}},
      {"[new_files]\ndays = 7\npath = 'NEW*.TXT'\n", "dorik: dorik.toml:3: new_files.path: 'NEW*.TXT' is no valid DOS name", {}},
      {"[new_files]\nweeks = 1\n", "dorik: dorik.toml:2: new_files.weeks: unknown key", {}},
      {"[web]\nfolder = 3\n", "dorik: dorik.toml:2: web.folder: must be a string", {}},
      {"[drives\n", "dorik: dorik.toml:1: ", {}},
      {"", "dorik: environment DORIK_DRIVE_Q: /nonexistent/q: No such file or directory",
       {"DORIK_DRIVE_Q=/nonexistent/q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    WriteFile(Board.File("dorik.toml"), c.Text);
    auto before = Snapshot(Board.Path);
    Outcome outcome = RunDorikCommand(Board.Path, {}, c.Environment);
    EXPECT_EQ(outcome.Status, 2);
    EXPECT_EQ(outcome.Err.rfind(c.Message, 0), 0u) << outcome.Err;
    EXPECT_TRUE(Contains(outcome.Err, "the run did not start")) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(Snapshot(Board.Path), before);
  }
  // The environment overrides a faulty folder of the file.
  WriteFile(Board.File("dorik.toml"), "[drives]\nQ = 'nowhere'\n");
  std::filesystem::create_directories(Board.File("q"));
  EXPECT_EQ(RunDorikCommand(Board.Path, {}, {"DORIK_DRIVE_Q=" + Board.File("q")}).Status, 0);
}

// The plain form's streams at each level, and --strict, on a board whose
// drive Q has no host folder.
TEST_F(CommandLineTest, WarningsLevelsAndStrict) {
  const std::string closing = " Thank you for using DORIK v:3.0\n";
  const std::string unmapped = "dorik: drive Q: has no host folder; skipped 1 directory (Q:\\FILES\\DIR2); "
                               "set DORIK_DRIVE_Q or Q in [drives] of dorik.toml\n";
  Outcome outcome = RunDorikCommand(Board.Path, {});
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Out, closing);
  EXPECT_EQ(outcome.Err, unmapped);

  // --strict: the status, and the lists the run before wrote stay.
  const std::string kept = "dorik: --strict: the run met 1 warning, so the conference lists, the summary list and "
                           "ALLFILES.TXT were left as they were; the listings were rewritten\n";
  std::string list = ReadFile(Board.File("MAIN.TXT"));
  ASSERT_NE(list, "");
  WriteFile(Board.File("DIR1"), kListing + kListing);
  outcome = RunDorikCommand(Board.Path, {"--strict"});
  EXPECT_EQ(outcome.Status, 3);
  EXPECT_EQ(outcome.Out, closing);
  EXPECT_EQ(outcome.Err, unmapped + kept);
  EXPECT_EQ(ReadFile(Board.File("MAIN.TXT")), list);
  EXPECT_NE(ReadFile(Board.File("DIR1")).find("Last Updated on: "), std::string::npos) << "the listing was rewritten";

  // -q --strict still prints what fails the run: cron mails it.
  outcome = RunDorikCommand(Board.Path, {"-q", "--strict"});
  EXPECT_EQ(outcome.Status, 3);
  EXPECT_EQ(outcome.Out, "");
  EXPECT_EQ(outcome.Err, unmapped + kept);
  outcome = RunDorikCommand(Board.Path, {"-q"});
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Err, "");

  outcome = RunDorikCommand(Board.Path, {"--verbose"});
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Out, closing);
  EXPECT_TRUE(Contains(outcome.Err, "dorik: conference 1 Main Board: 2 directories, ")) << outcome.Err;
  EXPECT_TRUE(Contains(outcome.Err, unmapped)) << outcome.Err;
  EXPECT_TRUE(Contains(outcome.Err, "dorik: done: 1 conference, 2 directories")) << outcome.Err;
  EXPECT_TRUE(Contains(outcome.Err, ", 1 warning, in ")) << outcome.Err;

  // Mapped, the board gives no warning: --strict passes.
  std::filesystem::create_directories(Board.File("q/FILES"));
  WriteFile(Board.File("q/FILES/DIR2"), kListing);
  outcome = RunDorikCommand(Board.Path, {"--strict"}, {"DORIK_DRIVE_Q=" + Board.File("q")});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(outcome.Err, "");
}

std::string SourceFile(const std::string& relative) { return ReadFile(std::string(DORIK_SOURCE_DIR) + "/" + relative); }

// The man page's text with its escapes for a minus and a backslash undone.
std::string ManText(const std::string& page) {
  std::string text = SourceFile("docs/man/" + page);
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) {
      plain += '-';
      ++i;
    } else if (text.compare(i, 4, "\\(rs") == 0) {
      plain += '\\';
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// The documents say what the program does: the states an entry line may
// hold are spelled as the listing rules read them, every option of --help is
// in the man page and README, and the files the run reads and writes by
// fixed names are named.
TEST(ManualTest, DocumentsMatchTheProgram) {
  std::string readme = SourceFile("README.md");
  std::string manual = ManText("dorik.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());

  // The states in README's "What DORIK reads in a listing", as an entry line
  // would hold them in columns 24-31.
  const std::string states = "its state or date (`MM-DD-YY`, `DELETED`, `OFF-LINE`)";
  EXPECT_TRUE(Contains(readme, states)) << "README no longer lists the states as the test reads them";
  EXPECT_EQ(EntryStateOf(Entry("GAME.ZIP", "1234", "DELETED", "A game")), Deleted);
  EXPECT_EQ(EntryStateOf(Entry("GAME.ZIP", "1234", "OFF-LINE", "A game")), OffLine);
  EXPECT_EQ(EntryStateOf(Entry("GAME.ZIP", "1234", "OFFLINE", "A game")), kNoState) << "README warns of OFFLINE";
  EXPECT_FALSE(Contains(readme, "`OFFLINE`,")) << "OFFLINE listed as a state";
  EXPECT_TRUE(Contains(manual, "OFF-LINE"));

  // Every option --help shows.
  Outcome help = RunDorikCommand(".", {"--help"});
  ASSERT_EQ(help.Status, 0);
  std::vector<std::string> options;
  for (size_t at = help.Out.find("\n  -"); at != std::string::npos; at = help.Out.find("\n  -", at + 1)) {
    size_t start = at + 3;
    size_t end = help.Out.find("  ", start);  // the option ends where its text begins
    std::string names = help.Out.substr(start, end - start);
    for (size_t from = 0; from < names.size();) {
      size_t next = names.find_first_of(", ", from);
      std::string word = names.substr(from, next == std::string::npos ? std::string::npos : next - from);
      if (!word.empty() && word[0] == '-') options.push_back(word);
      from = next == std::string::npos ? names.size() : next + 1;
    }
  }
  ASSERT_GE(options.size(), 10u) << help.Out;
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(Contains(manual, option + " ") || Contains(manual, option + "\n") || Contains(manual, option + "\""))
        << "not in dorik.1";
    if (option != "-h" && option != "--help" && option != "-V" && option != "--version" && option.size() > 2 &&
        option[1] == '-') {
      // README names the long options by their long name or their short one.
      EXPECT_TRUE(Contains(readme, "`" + option) || Contains(readme, " " + option)) << "not in README";
    }
  }
  for (const char* shortOption : {"`-q`", "`-v`", "`-C DIR`", "`-c FILE`"}) EXPECT_TRUE(Contains(readme, shortOption));

  // The files of fixed names.
  for (std::string_view name : {kTitleFileName, kDirectoryHeadFileName, kMasterHeadFileName, kNewFilesHeadFileName,
                                std::string_view(kBoardLockName)}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(Contains(readme, "`" + std::string(name) + "`")) << "not in README";
    EXPECT_TRUE(Contains(manual, std::string(name))) << "not in dorik.1";
  }
  // The per-directory header texts by their names, the key wait, the rule
  // of the master list and of Recent Uploads, and how to read the page from
  // a clone.
  for (const char* said : {"`01`", "`01000`", "Hit any key to return to system", "numbered above 1000",
                           "Recent Uploads listing that nothing changed", "man -l docs/man/dorik.1"}) {
    EXPECT_TRUE(Contains(readme, said)) << said;
  }
  for (const char* said : {"Hit any key to return to system", "only when standard input is a terminal",
                           "numbered above 1000", "man -l docs/man/dorik.1", "keep the last\ngood publication"}) {
    EXPECT_TRUE(Contains(manual, said)) << said;
  }
}

// The page reads with man from a clone, as README says.
TEST(ManualTest, ManPageReadsFromTheClone) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  TempFolder folder;
  std::string command = std::string("cd ") + DORIK_SOURCE_DIR + " && MANWIDTH=80 MANPAGER=cat man -l docs/man/dorik.1 >" +
                        folder.File("page") + " 2>" + folder.File("errors");
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(folder.File("errors"));
  std::string page = ReadFile(folder.File("page"));
  EXPECT_TRUE(Contains(page, "keep a bulletin board's file lists up to date")) << page.substr(0, 300);
  EXPECT_TRUE(Contains(page, "FATAL ERRORS"));
}

TEST(ManualTest, ManPagesAreCleanForGroff) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  for (const char* page : {"dorik.1", "dorik-board.1"}) {
    SCOPED_TRACE(page);
    TempFolder folder;
    std::string command = std::string("groff -man -ww -z ") + DORIK_SOURCE_DIR + "/docs/man/" + page + " 2>" +
                          folder.File("warnings");
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(folder.File("warnings")), "");
  }
}

TEST(ManualTest, InstallPutsProgramsManPagesAndCompletionsInPlace) {
  TempFolder prefix;
  std::string command = "cmake --install " + std::string(DORIK_BUILD_DIR) + " --prefix " + prefix.Path +
                        " >" + prefix.File("log") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(prefix.File("log"));
  for (const char* file : {"bin/dorik", "bin/dorik-board", "share/man/man1/dorik.1", "share/man/man1/dorik-board.1",
                           "share/bash-completion/completions/dorik",
                           "share/bash-completion/completions/dorik-board"}) {
    EXPECT_TRUE(HostFileExists(prefix.File(file))) << file;
  }
  EXPECT_EQ(access(prefix.File("bin/dorik").c_str(), X_OK), 0);
  // The completion script loads and offers the options.
  std::string complete = "bash -c 'source " + prefix.File("share/bash-completion/completions/dorik") +
                         "; COMP_WORDS=(dorik --ver); COMP_CWORD=1; _dorik; echo ${COMPREPLY[*]}' >" +
                         prefix.File("reply");
  ASSERT_EQ(std::system(complete.c_str()), 0);
  EXPECT_EQ(ReadFile(prefix.File("reply")), "--verbose --version\n");
}

TEST(ManualTest, ExampleSystemdUnitsVerify) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  TempFolder folder;
  // The units as shipped, with the program where this build has it.
  std::string service = ReadFile(std::string(DORIK_SOURCE_DIR) + "/examples/systemd/dorik.service");
  std::string timer = ReadFile(std::string(DORIK_SOURCE_DIR) + "/examples/systemd/dorik.timer");
  ASSERT_NE(service.find("ExecStart=/usr/local/bin/dorik "), std::string::npos);
  service.replace(service.find("/usr/local/bin/dorik "), 20, DORIK_BINARY);
  service.replace(service.find("WorkingDirectory=/srv/bbs/BBS"), 29, "WorkingDirectory=" + folder.Path);
  service.replace(service.find("User=bbs"), 8, "User=root");
  WriteFile(folder.File("dorik.service"), service);
  WriteFile(folder.File("dorik.timer"), timer);
  std::string command = "cd " + folder.Path + " && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no " +
                        "./dorik.service ./dorik.timer >" + folder.File("log") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(folder.File("log"));
  EXPECT_EQ(ReadFile(folder.File("log")), "");
}

}  // namespace
