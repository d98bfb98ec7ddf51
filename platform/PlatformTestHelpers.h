// Helpers for the platform tests: a board folder that is the current
// directory with drive C mapped onto it, output capture for the fatal-error
// report, and the dropping of root rights in a child process so that
// permission bits count.
#ifndef DORIK_PLATFORM_PLATFORMTESTHELPERS_H
#define DORIK_PLATFORM_PLATFORMTESTHELPERS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Channels.h"
#include "platform/DosPath.h"
#include "platform/Fatal.h"
#include "tests/TestSupport.h"

// Sends standard output to `path` and takes standard input from /dev/null,
// so the report cannot wait for a key.
inline void CaptureOutputTo(const std::string& path) {
  std::fflush(stdout);
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    dup2(out, 1);
    close(out);
  }
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) {
    dup2(in, 0);
    close(in);
  }
}

// As EXPECT_FATAL_REPORT, for a block of statements (which may hold commas).
#define EXPECT_FATAL_BLOCK(expected, ...)       \
  do {                                          \
    auto fatalBody_ = [&]() __VA_ARGS__;        \
    EXPECT_FATAL_REPORT(fatalBody_(), expected); \
  } while (0)

// A fresh file name for captured output, outside any test folder.
inline std::string CapturePath() {
  static int counter = 0;
  return "/tmp/dorik-platform-report-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// In a child process: gives up root, so that permission bits apply. True when
// the process now runs unprivileged.
inline bool DropRoot() {
  if (geteuid() != 0) return true;
  return setgid(65534) == 0 && setuid(65534) == 0 && geteuid() != 0;
}

// Runs `statement` in a child with standard output captured, expects it to
// end with status 1, and compares what it wrote with `expected` byte for byte.
#define EXPECT_FATAL_REPORT(statement, expected)                                              \
  do {                                                                                        \
    const std::string capturePath_ = CapturePath();                                           \
    EXPECT_EXIT(                                                                              \
        {                                                                                     \
          CaptureOutputTo(capturePath_);                                                      \
          statement;                                                                          \
        },                                                                                    \
        ::testing::ExitedWithCode(1), "");                                                    \
    EXPECT_EQ(FirstDifference(expected, ReadFile(capturePath_)), "");                         \
    unlink(capturePath_.c_str());                                                             \
  } while (0)

// A temporary board folder that is the current directory, with drive C
// mapped onto it; every channel is abandoned and the drive map restored at
// the end.
class BoardFolderTest : public ::testing::Test {
 protected:
  BoardFolderTest() : Cwd(Folder.Path) {}
  void SetUp() override {
    // Open for everyone, so that an unprivileged child can reach the files.
    chmod(Folder.Path.c_str(), 0777);
    setenv("DORIK_DRIVE_C", Folder.Path.c_str(), 1);
    ReloadDriveMap();
    // As the run does at its start: a fatal error abandons what is open.
    SetFatalCleanup(AbandonAllChannels);
  }
  void TearDown() override {
    AbandonAllChannels();
    unsetenv("DORIK_DRIVE_C");
    unsetenv("DORIK_DRIVE_D");
    ReloadDriveMap();
  }
  TempFolder Folder;
  ScopedCurrentDirectory Cwd;
};

#endif
