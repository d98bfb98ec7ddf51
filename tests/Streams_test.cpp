// dorik with its standard output and error on a pipe that the reader
// closes: after the first line (`dorik -v 2>&1 | head -1`) or before any
// (`dorik | true`). The run goes on to its end, writes every list, and its
// status is what it would have been.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif

namespace {

// Runs dorik in `folder` with standard output and error on one pipe (as a
// shell's `2>&1 |`), reads at most `keep` bytes of it up to the first line
// end, then closes the pipe. The child starts with SIGPIPE at its default,
// as a shell leaves it. Returns the exit status (128 + N after signal N).
int RunIntoClosedPipe(const std::string& folder, const std::vector<std::string>& arguments, bool readFirstLine,
                      std::string& firstLine) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  std::vector<char*> argv{const_cast<char*>(DORIK_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("DORIK_DRIVE_") + letter).c_str());
    execv(DORIK_BINARY, argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  firstLine.clear();
  if (readFirstLine) {
    char c;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') firstLine += c;
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A board of three conferences with every list on, so that -v writes a
// line per conference and the lists are written after the first one.
void WriteListedBoard(const std::string& folder) {
  BoardSettings settings;
  settings.RecentUploadsEnabled = 'N';
  settings.PrivateUploadsEnabled = 'N';
  std::vector<BoardConference> conferences;
  for (int number = 1; number <= 3; ++number) {
    std::string n = std::to_string(number);
    conferences.push_back({number == 1 ? "Main Board" : "Conf " + n, "", "", "CONF" + n + ".LST", "DIRS" + n + ".DRK"});
    WriteFile(folder + "/DIRS" + n + ".DRK", EncodeDirectories({{"LIST" + n, "Files " + n}}));
    std::vector<std::string> lines;
    for (int k = 0; k < 300; ++k)
      lines.push_back(Field("F" + std::to_string(k) + ".ZIP", 13) + "    1234  01-15-95  A file of conference " + n);
    WriteFile(folder + "/LIST" + n, CrLf(lines));
  }
  WriteBoard(folder, settings, conferences);
}

TEST(StreamsTest, AClosedStandardOutputOrErrorNeitherStopsTheRunNorChangesItsStatus) {
  struct Case {
    const char* Shown;
    std::vector<std::string> Arguments;
    bool ReadFirstLine;
    int Status;
  };
  const Case cases[] = {
      {"dorik -v 2>&1 | head -1", {"-v"}, true, 0},
      {"dorik 2>&1 | true", {}, false, 0},
      {"dorik -v 2>&1 | true", {"-v"}, false, 0},
      {"dorik --strict -v 2>&1 | true (a warning)", {"--strict", "-v"}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    TempFolder board;
    WriteListedBoard(board.Path);
    if (c.Status == 3) {
      // A listing path that names a folder: skipped with a warning.
      std::filesystem::create_directories(board.File("SUB"));
      WriteFile(board.File("DIRS3.DRK"), EncodeDirectories({{"LIST3", "Files 3"}, {"SUB", "A folder"}}));
    }
    std::string firstLine;
    EXPECT_EQ(RunIntoClosedPipe(board.Path, c.Arguments, c.ReadFirstLine, firstLine), c.Status);
    if (c.ReadFirstLine) {
      EXPECT_FALSE(firstLine.empty());
    }
    // --strict with a warning keeps the lists as they were (here: none yet);
    // every other run writes them. The listings are rewritten either way.
    bool published = c.Status != 3;
    for (const char* list : {"CONF1.LST", "CONF2.LST", "CONF3.LST", "SUMMARY.TXT", "ALLFILES.TXT"})
      EXPECT_EQ(HostFileExists(board.File(list)), published) << list;
    EXPECT_TRUE(HostFileExists(board.File("LIST3.BAK")));
    // The last conference's listing was rewritten: its banner is on top.
    EXPECT_NE(ReadFile(board.File("LIST3")), ReadFile(board.File("LIST3.BAK")));
    if (published) {
      EXPECT_NE(ReadFile(board.File("ALLFILES.TXT")).find("A file of conference 3"), std::string::npos);
    }
  }
}

}  // namespace
