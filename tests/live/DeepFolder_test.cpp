// A working directory the run cannot name (its path is longer than
// PATH_MAX) ends the run at once with status 1 and a message, touching
// nothing; the same board a little less deep runs as usual.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

// Takes a folder handle and a bare name, because the test's folder may lie too deep for a full
// path to open it. One write must take all the bytes, so a short write gives false. The handle is
// closed before `ok` is looked at, so a failed write does not leak it.
bool WriteAt(int folder, const char* name, const std::string& bytes) {
  int handle = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (handle < 0) return false;
  bool ok = write(handle, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(handle) == 0 && ok;
}

// A file that cannot be opened gives the same empty text as an empty file, and a read error ends
// the loop with what was read so far.
std::string ReadAt(int folder, const char* name) {
  int handle = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = read(handle, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(count));
  close(handle);
  return text;
}

TEST(LiveBoard, WorkingDirectoryDeeperThanPathMax) {
  const std::string component(200, 'd');
  struct DepthCase {
    const char* Name;
    int Levels;          // folders of 200 characters below the scratch folder
    int ExitStatus;
    bool Touched;        // whether the run may change the board
  };
  // Each level adds 201 characters, the name and its slash. With PATH_MAX at 4096, 4096 / 201 is
  // 20, and the 22 levels make 4422 characters, so the path is too long whatever the scratch
  // folder is called.
  const DepthCase cases[] = {
      {"a path of some 2,000 characters", 10, 0, true},
      {"a path longer than PATH_MAX", PATH_MAX / 201 + 2, 1, false},
  };
  const std::string listing = CrLf({"Old header", "ALPHA.ZIP        1234  01-01-90  a file deep down"});
  for (const DepthCase& c : cases) {
    TempFolder scratch;
    int folder = open(scratch.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < c.Levels; ++level) {
      ASSERT_EQ(mkdirat(folder, component.c_str(), 0755), 0);
      // Goes down by one name at a time, so no call sees the whole path. The parent is closed
      // before the check, which leaves one handle open however deep the loop goes.
      int below = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(folder);
      ASSERT_GE(below, 0);
      folder = below;
    }
    BoardSettings settings;
    ASSERT_TRUE(WriteAt(folder, "DORIK.CNF", EncodeSettings(settings)));
    ASSERT_TRUE(WriteAt(folder, "CNAMES.DRK", EncodeConference({"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"})));
    ASSERT_TRUE(WriteAt(folder, "CONF.DRK", "X"));
    ASSERT_TRUE(WriteAt(folder, "MAIN.DIR", EncodeDirectories({{"DIRS\\M001", "A deep directory"}})));
    ASSERT_EQ(mkdirat(folder, "DIRS", 0755), 0);
    int dirs = openat(folder, "DIRS", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirs, 0);
    ASSERT_TRUE(WriteAt(dirs, "M001", listing));
    // Taken after the last file is written, so a later difference comes from the run.
    const std::vector<TreeEntry> before = SnapshotTreeAt(folder);

    DorikLaunch launch;
    launch.FolderHandle = folder;
    launch.SeparateErrors = true;
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 120);
    const std::string difference = TreeDifference(before, SnapshotTreeAt(folder));
    const std::string now = ReadAt(dirs, "M001");
    close(dirs);
    close(folder);
    // What the checks need has been copied out by now. The tree is removed before the first check
    // on the run, because a failing ASSERT returns at once and would skip the removal.
    int top = open(scratch.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveTreeAt(top, component);
    close(top);

    ASSERT_TRUE(outcome.Exited) << c.Name << ": " << Describe(outcome);
    EXPECT_EQ(outcome.ExitStatus, c.ExitStatus) << c.Name << "\n" << outcome.Output;
    if (c.Touched) {
      EXPECT_NE(now, listing) << c.Name << ": the listing was not rewritten";
    } else {
      EXPECT_NE(outcome.Errors, "") << c.Name << ": no message on standard error";
      // The board's files are all there: the message must be about the folder.
      EXPECT_EQ(outcome.Errors.find("no DORIK.CNF"), std::string::npos)
          << c.Name << ": the message blames a missing DORIK.CNF: " << outcome.Errors;
      EXPECT_EQ(difference, "") << c.Name << ": the run touched the board";
    }
  }
  PrintFigures("deep working directory", "a board " + std::to_string(PATH_MAX / 201 + 2) +
                                             " folders of 200 characters down ended with 1 and a message, touching"
                                             " nothing; the same board 10 folders down ran as usual");
}

}  // namespace
