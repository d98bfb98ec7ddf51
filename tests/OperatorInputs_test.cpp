// What the operator hands dorik beside the tables: options that name
// nothing, counts in other bases, a settings file that is no file, and a
// DORIK.CNF that is empty or cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif

namespace {

ProgramResult Dorik(const std::string& folder, const std::vector<std::string>& arguments) {
  ProgramCall call;
  call.Program = DORIK_BINARY;
  call.Arguments = arguments;
  call.Folder = folder;
  for (char letter = 'A'; letter <= 'Z'; ++letter) call.Environment.push_back(std::string("DORIK_DRIVE_") + letter);
  return RunProgram(call);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kListing = CrLf({Field("GAME.ZIP", 13) + "    1234  01-15-95  A game"});

void WriteOneListingBoard(const std::string& folder) {
  BoardSettings settings;
  settings.RecentUploadsEnabled = 'N';
  settings.PrivateUploadsEnabled = 'N';
  WriteBoard(folder, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  WriteFile(folder + "/MAIN.DIR", EncodeDirectories({{"DIR1", "Here"}}));
  WriteFile(folder + "/DIR1", kListing);
}

// Options and settings files refused with status 2 before the run starts:
// nothing of the board changes, and no lock is waited for (the board's lock
// is held by this test all the while).
TEST(OperatorInputsTest, NamesThatAreNoNamesAndFilesThatAreNoSettingsStopAtOnce) {
  TempFolder board;
  WriteOneListingBoard(board.Path);
  ASSERT_EQ(mkfifo(board.File("fifo.toml").c_str(), 0600), 0);
  int lock = open(board.File(".dorik.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const Case cases[] = {
      {{"-c", ""}, "dorik: -c: the file must not be empty"},
      {{"-C", ""}, "dorik: -C: the folder must not be empty"},
      {{"--web", ""}, "dorik: --web: the folder must not be empty"},
      {{"--new-files", "0x10"}, "dorik: --new-files: 0x10 is not a whole number of days"},
      {{"--new-files", "010e0"}, "dorik: --new-files: 010e0 is not a whole number of days"},
      {{"--new-files", "-1"}, "dorik: "},
      {{"--new-files", "36501"}, "dorik: --new-files: 36501 is not a whole number of days"},
      {{"-c", "fifo.toml"}, "dorik: fifo.toml: cannot read the settings file: not a plain file"},
      {{"-c", "/dev/zero"}, "dorik: /dev/zero: cannot read the settings file: not a plain file"},
      {{"-c", "."}, "dorik: .: cannot read the settings file: Is a directory"},
  };
  const std::string settingsBefore = ReadFile(board.File("DORIK.CNF"));
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.Arguments) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    auto started = std::chrono::steady_clock::now();
    ProgramResult result = Dorik(board.Path, c.Arguments);
    EXPECT_EQ(result.ExitStatus, 2) << result.Errors;
    EXPECT_EQ(result.Errors.rfind(c.Message, 0), 0u) << result.Errors;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the run waited";
    EXPECT_EQ(ReadFile(board.File("DIR1")), kListing);
    EXPECT_FALSE(HostFileExists(board.File("DIR1.BAK")));
  }
  EXPECT_EQ(ReadFile(board.File("DORIK.CNF")), settingsBefore);
  // Plain decimal days are taken.
  flock(lock, LOCK_UN);
  close(lock);
  EXPECT_EQ(Dorik(board.Path, {"-q", "--new-files", "0010"}).ExitStatus, 0);
}

// An empty or short DORIK.CNF: a warning (--strict makes the status 3),
// and otherwise the run of the zero bytes it lacks: lists off, listings
// rewritten with a banner whose board name ends with the file (no NUL).
TEST(OperatorInputsTest, AnEmptyOrShortSettingsFileIsAWarning) {
  struct Case {
    std::string Settings;
    std::string Warning;
    std::string Name;  // in the banner
  };
  const Case cases[] = {
      {"", "dorik: DORIK.CNF is empty: the settings it lacks read as zero", ""},
      {Field("SHORT BOARD", 40) + "rest", "dorik: DORIK.CNF holds 44 of its 214 bytes", "SHORT BOARD"},
      {"CUT BO", "dorik: DORIK.CNF holds 6 of its 214 bytes", "CUT BO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Warning);
    for (bool strict : {false, true}) {
      TempFolder board;
      WriteOneListingBoard(board.Path);
      WriteFile(board.File("DORIK.CNF"), c.Settings);
      ProgramResult result = Dorik(board.Path, strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
      EXPECT_EQ(result.ExitStatus, strict ? 3 : 0) << result.Errors;
      EXPECT_TRUE(Contains(result.Errors, c.Warning)) << result.Errors;
      EXPECT_EQ(ReadFile(board.File("DIR1.BAK")), kListing);
      std::string rewritten = ReadFile(board.File("DIR1"));
      EXPECT_EQ(rewritten.find('\0'), std::string::npos) << "a NUL in the banner";
      if (!c.Name.empty()) {
        EXPECT_TRUE(Contains(rewritten, c.Name)) << rewritten;
      }
      EXPECT_TRUE(Contains(rewritten, "A game"));
      EXPECT_FALSE(HostFileExists(board.File("MAIN.TXT"))) << "the conference list is off";
      EXPECT_FALSE(HostFileExists(board.File("ALLFILES.TXT"))) << "the master list is off";
      EXPECT_EQ(ReadFile(board.File("DORIK.CNF")), c.Settings);
    }
  }
}

}  // namespace
