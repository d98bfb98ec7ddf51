// The board lock against names planted at the lock's place, and the test of
// whether the run that made a temporary file is gone.
#include "platform/BoardLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/TestSupport.h"

namespace {

const std::string kBoardSettings(214, 'S');

// Whether another descriptor can take the lock: not while this process
// holds it.
bool LockIsFree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Whatever stands at the lock's name, DORIK.CNF keeps its bytes, and the
// lock that is taken is a plain file with one name holding this process's
// number; a folder there is refused.
TEST(BoardLockTest, ANamePlantedAtTheLockIsNeverWrittenThrough) {
  enum class Planted { HardLinkToSettings, SymlinkToSettings, DanglingSymlink, Fifo, Folder };
  struct Case {
    const char* Name;
    Planted What;
    int Result;  // of AcquireBoardLock
  };
  const Case cases[] = {
      {"a hard link to DORIK.CNF", Planted::HardLinkToSettings, 0},
      {"a symbolic link to DORIK.CNF", Planted::SymlinkToSettings, 0},
      {"a symbolic link to nothing", Planted::DanglingSymlink, 0},
      {"a FIFO", Planted::Fifo, 0},
      {"a folder", Planted::Folder, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder board;
    ScopedCurrentDirectory inside(board.Path);
    WriteFile(board.File("DORIK.CNF"), kBoardSettings);
    const std::string lock = board.File(kBoardLockName);
    switch (c.What) {
      case Planted::HardLinkToSettings: ASSERT_EQ(link(board.File("DORIK.CNF").c_str(), lock.c_str()), 0); break;
      case Planted::SymlinkToSettings: ASSERT_EQ(symlink("DORIK.CNF", lock.c_str()), 0); break;
      case Planted::DanglingSymlink: ASSERT_EQ(symlink("ELSEWHERE", lock.c_str()), 0); break;
      case Planted::Fifo: ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); break;
      case Planted::Folder: ASSERT_EQ(mkdir(lock.c_str(), 0700), 0); break;
    }
    long holder = -5;
    EXPECT_EQ(AcquireBoardLock(holder), c.Result);
    EXPECT_EQ(ReadFile(board.File("DORIK.CNF")), kBoardSettings);
    EXPECT_FALSE(HostFileExists(board.File("ELSEWHERE")));
    struct stat info;
    ASSERT_EQ(lstat(lock.c_str(), &info), 0);
    if (c.Result == 0) {
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(std::atol(ReadFile(lock).c_str()), static_cast<long>(getpid()));
      EXPECT_FALSE(LockIsFree(lock));
      ReleaseBoardLock();
      EXPECT_TRUE(LockIsFree(lock));
    } else {
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << "a folder is left to the operator";
    }
    ReleaseBoardLock();
  }
}

TEST(BoardLockTest, ARunIsGoneOnlyWhenNoProcessHasItsNumber) {
  EXPECT_FALSE(RunIsGone(static_cast<long>(getpid())));
  EXPECT_FALSE(RunIsGone(1)) << "a live process of another user";
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_FALSE(RunIsGone(child)) << "a live run";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(RunIsGone(child)) << "a run that was killed";
  for (long number : {0L, -1L, 1L << 40}) EXPECT_TRUE(RunIsGone(number)) << number;
}

}  // namespace
