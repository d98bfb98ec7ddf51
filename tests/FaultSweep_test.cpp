// Every host call of a run, made to fail one at a time.
//
// A small board is run once with the host calls of the platform counted,
// then once per counted call with that call failing as a full disk, a broken
// disk or a refused access would make it fail. Whatever fails, the board's
// files keep their promises: every listing holds its old body (rewritten or
// not), a backup is only ever the old text, a list is whole or absent, no
// temporary file is left, and the run ends normally or with its report.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/HostCalls.h"
#include "run/RunSequence.h"
#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

namespace {

// Which call fails, how, and how many have been made.
int gFailAt = 0;
int gCalls = 0;
int gError = 0;

bool Fails(int error) {
  if (++gCalls != gFailAt) return false;
  gError = error;
  errno = error;
  return true;
}

int FailingOpen(const char* path, int flags, mode_t mode) {
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 && Fails(EACCES)) return -1;
  return RealHostCalls().Open(path, flags, mode);
}
ssize_t FailingWrite(int fd, const void* data, size_t size) {
  if (Fails(ENOSPC)) return -1;
  return RealHostCalls().Write(fd, data, size);
}
ssize_t FailingRead(int fd, void* data, size_t size) {
  if (Fails(EIO)) return -1;
  return RealHostCalls().Read(fd, data, size);
}
int FailingFdatasync(int fd) {
  if (Fails(EIO)) return -1;
  return RealHostCalls().Fdatasync(fd);
}
int FailingRename(const char* from, const char* to) {
  if (Fails(EACCES)) return -1;
  return RealHostCalls().Rename(from, to);
}
int FailingExchange(const char* first, const char* second) {
  if (Fails(EIO)) return -1;
  return RealHostCalls().Exchange(first, second);
}
int FailingUnlink(const char* path) {
  if (Fails(EACCES)) return -1;
  return RealHostCalls().Unlink(path);
}
ssize_t FailingCopyFileRange(int in, off_t* inOffset, int out, size_t size) {
  if (Fails(ENOSPC)) return -1;
  return RealHostCalls().CopyFileRange(in, inOffset, out, size);
}
int FailingClose(int fd) {
  int result = RealHostCalls().Close(fd);
  if (Fails(EIO)) return -1;
  return result;
}

void UseFailingCalls(int failAt) {
  gFailAt = failAt;
  gCalls = 0;
  HostCallTable& calls = Host();
  calls.Open = FailingOpen;
  calls.Write = FailingWrite;
  calls.Read = FailingRead;
  calls.Fdatasync = FailingFdatasync;
  calls.Rename = FailingRename;
  calls.Exchange = FailingExchange;
  calls.Unlink = FailingUnlink;
  calls.Close = FailingClose;
  calls.CopyFileRange = FailingCopyFileRange;
}

const char* const kListings[] = {"DIRS/GAMES", "DIRS/UTILS", "UP/RECENT"};

std::string Entry(const std::string& name, const std::string& size, const std::string& state) {
  std::string line = name;
  line.resize(13, ' ');
  std::string sized(8 - std::min<size_t>(8, size.size()), ' ');
  line += sized + size + "  " + state + "  a file";
  return line;
}

// The old text of each listing: a header line, entries, a continuation.
std::map<std::string, std::string> WriteSweepBoard(const std::string& folder, char keepBackups) {
  BoardSettings settings;
  settings.KeepBackups = keepBackups;
  WriteBoard(folder, settings, {{"Main Board", "UP\\RECENT", "", "MAIN.LST", "MAIN.DIR"}});
  WriteFile(folder + "/MAIN.DIR", EncodeDirectories({{"DIRS\\GAMES", "Games"}, {"DIRS\\UTILS", "Utilities"}}));
  std::map<std::string, std::string> old;
  int n = 0;
  for (const char* listing : kListings) {
    std::string text = "Files of this board\r\n";
    for (int i = 0; i < 40; ++i) {
      text += Entry("F" + std::to_string(n) + "-" + std::to_string(i) + ".ZIP", std::to_string(1000 + i),
                    i % 9 == 0 ? "DELETED" : "01-02-93") +
              "\r\n";
      if (i % 5 == 0) text += "              more about it\r\n";
    }
    ++n;
    WriteFile(folder + "/" + listing, text);
    old[listing] = text;
  }
  return old;
}

// The lines from the first entry line on.
std::string BodyOf(const std::string& text) {
  size_t at = text.find("\r\nF");
  return at == std::string::npos ? std::string() : text.substr(at + 2);
}

// A list without the time of its run.
std::string WithoutStamps(std::string text) {
  const std::string mark = "Last Updated on: ";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    text.replace(at + mark.size(), 22, 22, '#');
  }
  return text;
}

std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const char* sub : {"", "/DIRS", "/UP"}) {
    if (DIR* listing = opendir((folder + sub).c_str())) {
      while (struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.rfind(".dorik-", 0) == 0 && name != ".dorik.lock") found.push_back(folder + sub + "/" + name);
      }
      closedir(listing);
    }
  }
  return found;
}

struct SweepRun {
  int Status;
  int Calls;  // host calls the run made (with no failure)
  std::string Output;
};

// Runs the board in a child process, the `failAt`-th host call failing (0: none).
SweepRun RunWithFailure(const std::string& folder, int failAt) {
  std::string output = folder + "/../sweep-output";
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return SweepRun{-1, 0, ""};
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(folder.c_str()) != 0) _exit(9);
    UseFailingCalls(failAt);
    int status = RunDorik(RunOptions{});
    // Only a run that ends normally gets here: the count goes to the parent.
    int calls = gCalls;
    if (write(pipeEnds[1], &calls, sizeof calls) != sizeof calls) _exit(9);
    _exit(status);
  }
  close(pipeEnds[1]);
  int calls = 0;
  if (read(pipeEnds[0], &calls, sizeof calls) != sizeof calls) calls = 0;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  SweepRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), calls, ReadFile(output)};
  unlink(output.c_str());
  return run;
}

void SweepEveryCall(char keepBackups) {
  TempFolder scratch;
  const std::string clean = scratch.File("clean");
  WriteSweepBoard(clean, keepBackups);
  SweepRun first = RunWithFailure(clean, 0);
  ASSERT_EQ(first.Status, 0) << first.Output;
  ASSERT_GT(first.Calls, 20);
  const std::string wholeMaster = WithoutStamps(ReadFile(clean + "/ALLFILES.TXT"));
  const std::string wholeSummary = WithoutStamps(ReadFile(clean + "/SUMMARY.TXT"));
  const std::string wholeList = WithoutStamps(ReadFile(clean + "/MAIN.LST"));

  int failed = 0;
  for (int failAt = 1; failAt <= first.Calls; ++failAt) {
    const std::string board = scratch.File("board" + std::to_string(failAt));
    std::map<std::string, std::string> old = WriteSweepBoard(board, keepBackups);
    SweepRun run = RunWithFailure(board, failAt);
    std::string where = "call " + std::to_string(failAt) + " of " + std::to_string(first.Calls);
    EXPECT_TRUE(run.Status == 0 || run.Status == 1) << where << ": status " << run.Status << "\n" << run.Output;
    if (run.Status == 1) {
      ++failed;
      // The report, or the board lock's own line when the failing call was its.
      bool reported = run.Output.find(" in module DORIK30  at address ") != std::string::npos &&
                      run.Output.find("dorik: ") != std::string::npos;
      EXPECT_TRUE(reported || run.Output.find("dorik: cannot lock the board") != std::string::npos)
          << where << run.Output;
    }
    for (const auto& [listing, text] : old) {
      std::string now = ReadFile(board + "/" + listing);
      EXPECT_TRUE(BodyOf(now) == BodyOf(text)) << where << ": " << listing << " lost its body";
      std::string backup = board + "/" + listing + ".BAK";
      if (HostFileExists(backup)) {
        EXPECT_TRUE(ReadFile(backup) == text) << where << ": " << listing << ".BAK is not the old text";
      }
    }
    struct List {
      const char* Name;
      const std::string& Whole;
    };
    for (const List& list : {List{"ALLFILES.TXT", wholeMaster}, List{"SUMMARY.TXT", wholeSummary},
                             List{"MAIN.LST", wholeList}}) {
      std::string path = board + "/" + list.Name;
      if (HostFileExists(path)) {
        EXPECT_TRUE(WithoutStamps(ReadFile(path)) == list.Whole) << where << ": " << list.Name << " is not whole";
      }
    }
    EXPECT_EQ(TemporaryFiles(board), std::vector<std::string>{}) << where;
    std::error_code ignored;
    std::filesystem::remove_all(board, ignored);
  }
  // The sweep reached the failure paths, not only calls whose failure is harmless.
  EXPECT_GT(failed, first.Calls / 4);
}

TEST(FaultSweep, EveryHostCallOfARunFailingInTurnKeepingBackups) { SweepEveryCall('Y'); }

TEST(FaultSweep, EveryHostCallOfARunFailingInTurnDeletingBackups) { SweepEveryCall('N'); }

}  // namespace
