// One run per board: a second run while one is going ends at once with
// status 75 and the running one's process number, and changes nothing; the
// lock goes with its run however it ends; the temporary files of a run are
// its own, and those a killed run left are removed by the next.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/TestSupport.h"
#include "tests/faults/BoardWatch.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

// A board whose run lasts long enough to be caught holding its lock: one
// listing of some megabytes among small ones.
FaultBoardShape LockBoard(uint64_t seed) {
  FaultBoardShape shape;
  shape.MainDirectories = 12;
  shape.SecondDirectories = 6;
  shape.SmallestListing = 4 * 1024;
  shape.LargestListing = 32 * 1024;
  shape.HugeListing = (kSanitizedProgram ? 8u : 24u) << 20;
  shape.Seed = seed;
  return shape;
}

// Waits until the run holds its board's lock (true), or has ended (false).
bool WaitUntilLocked(const DorikProcess& process, const std::string& lock) {
  Clock::time_point give = Clock::now() + std::chrono::seconds(120);
  while (!DorikHasEnded(process) && Clock::now() < give) {
    if (FlockHolder(lock) == process.Pid) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Starts runs until one is caught holding the lock and stops it there with
// SIGSTOP; a run that ended first is judged and another started.
DorikProcess StartAndStopHoldingTheLock(const FaultBoard& board, std::vector<uint64_t>& fingerprints) {
  const std::string lock = board.Folder + "/" + kLockFileName;
  for (int attempt = 0; attempt < 5; ++attempt) {
    DorikProcess process = StartDorik({"", board.Folder});
    if (WaitUntilLocked(process, lock) && kill(process.Pid, SIGSTOP) == 0 && WaitUntilStopped(process)) return process;
    DorikOutcome outcome = WaitForDorik(process);
    EXPECT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    EXPECT_EQ(verdict.Lost, 0) << verdict.FirstLoss;
    fingerprints = verdict.After;
  }
  ADD_FAILURE() << "no run was ever seen holding " << lock << " (the lock is a flock on that file)";
  return DorikProcess{};
}

// A run that finds another one going: status 75 at once, a message with
// "another run" and the running one's process number, and not one file of
// the board touched. The lock goes with a run that is killed -9.
TEST(LiveBoard, SecondRunWhileOneIsGoingChangesNothing) {
  ScratchFolder scratch;
  FaultBoard board = GenerateFaultBoard(scratch.Path, LockBoard(FaultSeed() + 1));
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  const std::string lock = board.Folder + "/" + kLockFileName;

  int refused = 0;
  for (int round = 0; round < 3; ++round) {
    DorikProcess first = StartAndStopHoldingTheLock(board, fingerprints);
    if (first.Pid <= 0) return;
    const pid_t firstPid = first.Pid;
    const std::vector<TreeEntry> before = SnapshotTree(board.Folder);
    DorikLaunch second{"", board.Folder};
    second.SeparateErrors = true;
    DorikProcess process = StartDorik(second);
    DorikOutcome outcome = WaitForDorikWithin(process, 120);
    const std::string difference = TreeDifference(before, SnapshotTree(board.Folder));
    kill(first.Pid, SIGCONT);
    DorikOutcome firstOutcome = WaitForDorik(first);

    EXPECT_TRUE(outcome.Exited && outcome.ExitStatus == kBoardBusyStatus)
        << "a run started while run " << firstPid << " held the lock ended with " << Describe(outcome) << "\n"
        << outcome.Output;
    EXPECT_NE(outcome.Errors.find("another run"), std::string::npos) << outcome.Errors;
    EXPECT_TRUE(HoldsNumber(outcome.Errors, firstPid))
        << "the message does not name process " << firstPid << ": " << outcome.Errors;
    EXPECT_EQ(difference, "") << "the refused run changed the board";
    EXPECT_TRUE(firstOutcome.Exited && firstOutcome.ExitStatus == 0)
        << "the stopped run, continued, ended with " << Describe(firstOutcome) << "\n" << firstOutcome.Output;
    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    EXPECT_EQ(verdict.Lost, 0) << verdict.FirstLoss;
    // Every listing is a whole rewrite (of this run or an earlier one), or
    // the run said it left it as it is: a listing the test looked at while
    // the stopped run held its lease for the exchange is left with a
    // warning (the test's own reading was an open the run had to make way
    // for). A listing left this run that an earlier one rewrote still
    // shows as a rewrite, so the two are not simply added up.
    for (size_t i = 0; i < board.Listings.size(); ++i) {
      bool rewritten = std::find(verdict.RewrittenIndexes.begin(), verdict.RewrittenIndexes.end(),
                                 static_cast<int>(i)) != verdict.RewrittenIndexes.end();
      if (rewritten) continue;
      EXPECT_NE(firstOutcome.Output.find(board.Listings[i].DosPath + " was left as it is"), std::string::npos)
          << board.Listings[i].DosPath << " was neither rewritten nor said to be left\n" << firstOutcome.Output;
    }
    fingerprints = verdict.After;
    if (::testing::Test::HasFailure()) return;
    ++refused;
  }

  // kill -9 while the lock is held: the next run gets it.
  DorikProcess killed = StartAndStopHoldingTheLock(board, fingerprints);
  if (killed.Pid <= 0) return;
  kill(killed.Pid, SIGKILL);
  DorikOutcome killedOutcome = WaitForDorik(killed);
  ASSERT_EQ(killedOutcome.Signal, SIGKILL);
  EXPECT_EQ(FlockHolder(lock), 0) << "the lock outlived its killed run";
  BoardVerdict afterKill = JudgeBoard(board, fingerprints);
  EXPECT_EQ(afterKill.Lost, 0) << afterKill.FirstLoss;
  fingerprints = afterKill.After;
  DorikProcess next = StartDorik({"", board.Folder});
  DorikOutcome nextOutcome = WaitForDorikWithin(next, 300);
  EXPECT_TRUE(nextOutcome.Exited && nextOutcome.ExitStatus == 0)
      << "the run after a run killed holding the lock: " << Describe(nextOutcome) << "\n" << nextOutcome.Output;
  BoardVerdict verdict = JudgeBoard(board, fingerprints);
  EXPECT_EQ(verdict.Lost, 0) << verdict.FirstLoss;
  EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size()));
  EXPECT_EQ(TemporaryFiles(board), std::vector<std::string>{});
  PrintFigures("second run", std::to_string(refused) +
                                 " runs started while another held the lock (stopped there): exit 75 naming it, "
                                 "board unchanged; a run killed -9 holding the lock let the next one run");
}

// Pairs of runs started together on one board: either they overlap and one
// of them ends with 75, or they do not and both complete; nothing is ever
// lost, and a final run finds every listing's entry lines.
TEST(LiveBoard, PairsOfRunsStartedTogether) {
  std::mt19937_64 random(FaultSeed() + 2);
  ScratchFolder scratch;
  FaultBoardShape shape;
  shape.MainDirectories = 30;
  shape.SecondDirectories = 12;
  shape.SmallestListing = 8 * 1024;
  shape.LargestListing = (kSanitizedProgram ? 64 : 192) * 1024;
  shape.Seed = random();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);

  const int pairs = 36;
  int overlapped = 0, apart = 0, firstRefused = 0;
  for (int pair = 0; pair < pairs; ++pair) {
    DorikLaunch launch{"", board.Folder};
    launch.SeparateErrors = true;
    DorikProcess first = StartDorik(launch);
    // The second start follows 0 to 30 ms later; the outcome is judged for
    // whichever way the two runs met.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30001));
    DorikProcess second = StartDorik(launch);
    const pid_t firstPid = first.Pid, secondPid = second.Pid;
    DorikOutcome a = WaitForDorikWithin(first, 300);
    DorikOutcome b = WaitForDorikWithin(second, 300);
    const std::string when = "pair " + std::to_string(pair) + " (" + Describe(a) + ", " + Describe(b) + ")";
    ASSERT_TRUE(a.Exited && b.Exited) << when << "\n" << a.Output << "\n" << b.Output;
    bool bothDone = a.ExitStatus == 0 && b.ExitStatus == 0;
    bool oneRefused = (a.ExitStatus == 0 && b.ExitStatus == kBoardBusyStatus) ||
                      (a.ExitStatus == kBoardBusyStatus && b.ExitStatus == 0);
    EXPECT_TRUE(bothDone || oneRefused) << when << "\n" << a.Output << "\n" << b.Output;
    if (oneRefused) {
      ++overlapped;
      const DorikOutcome& refused = a.ExitStatus == kBoardBusyStatus ? a : b;
      pid_t holder = a.ExitStatus == kBoardBusyStatus ? secondPid : firstPid;
      if (a.ExitStatus == kBoardBusyStatus) ++firstRefused;
      EXPECT_NE(refused.Errors.find("another run"), std::string::npos) << when << ": " << refused.Errors;
      EXPECT_TRUE(HoldsNumber(refused.Errors, holder)) << when << ": does not name " << holder << ": " << refused.Errors;
    } else if (bothDone) {
      ++apart;
    }
    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    EXPECT_EQ(verdict.Lost, 0) << when << ": " << verdict.FirstLoss;
    EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size())) << when;
    EXPECT_EQ(TemporaryFiles(board), std::vector<std::string>{}) << when;
    fingerprints = verdict.After;
    if (::testing::Test::HasFailure()) return;
  }
  DorikOutcome last = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(last.Exited && last.ExitStatus == 0) << Describe(last) << "\n" << last.Output;
  BoardVerdict verdict = JudgeBoard(board, fingerprints);
  EXPECT_EQ(verdict.Lost, 0) << verdict.FirstLoss;
  EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size()));
  PrintFigures("pairs", std::to_string(pairs) + " pairs of runs started 0-30 ms apart on a board of " +
                            std::to_string(board.Listings.size()) + " listings: " + std::to_string(overlapped) +
                            " overlapped (one ended with 75: the first started in " + std::to_string(firstRefused) +
                            " of them, the second in the others), " + std::to_string(apart) +
                            " ran one after the other; every listing whole after every pair, 0 lost");
}

// The temporary files of a run carry its process number; those a killed
// run left, beside the listings and beside the lists, are removed by the
// next run, which leaves none of its own.
TEST(LiveBoard, TemporaryFilesBelongToTheirRun) {
  std::mt19937_64 random(FaultSeed() + 3);
  ScratchFolder scratch;
  FaultBoard board = GenerateFaultBoard(scratch.Path, LockBoard(random()));
  BoardWatch watch(board.Folder, board.ListingFolders);
  ASSERT_TRUE(watch.Ok());
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);

  // Runs stopped at moments spread over a run, each once it has a
  // temporary file, then killed: their files stay behind.
  int64_t temporaryFiles = 0;
  {
    DorikOutcome outcome = RunWatched({"", board.Folder}, watch);
    ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
    temporaryFiles = watch.Count(BoardEvent::TemporaryFile);
    ASSERT_GT(temporaryFiles, 0) << "a complete run made no temporary file the watch could see";
    fingerprints = JudgeBoard(board, fingerprints).After;
  }
  std::vector<pid_t> killedRuns;
  int caught = 0, endedFirst = 0;
  size_t seen = 0;
  for (int round = 0; round < 8; ++round) {
    RunMoment moment{BoardEvent::TemporaryFile, 1 + static_cast<int64_t>(random() % temporaryFiles)};
    bool sent = false;
    DorikProcess process = StartUntilMoment({"", board.Folder}, watch, moment, SIGSTOP, sent);
    if (!sent || !WaitUntilStopped(process)) {
      DorikOutcome outcome = WaitForDorik(process);
      EXPECT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
      fingerprints = JudgeBoard(board, fingerprints).After;
      ++endedFirst;
      continue;
    }
    killedRuns.push_back(process.Pid);
    std::vector<std::string> present = TemporaryFiles(board);
    if (!present.empty()) ++caught;
    seen += present.size();
    for (const std::string& path : present) {
      std::string name = path.substr(path.rfind('/') + 1);
      bool owned = false;
      for (pid_t pid : killedRuns) owned = owned || HoldsNumber(name, pid);
      EXPECT_TRUE(owned) << name << " (stopped " << moment.Describe() << ") holds the number of no run that could"
                         << " have made it (this one is " << process.Pid << ")";
    }
    kill(process.Pid, SIGKILL);
    DorikOutcome outcome = WaitForDorik(process);
    EXPECT_EQ(outcome.Signal, SIGKILL) << Describe(outcome);
    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    EXPECT_EQ(verdict.Lost, 0) << "killed " << moment.Describe() << ": " << verdict.FirstLoss;
    fingerprints = verdict.After;
    if (::testing::Test::HasFailure()) return;
  }
  ASSERT_GT(caught, 0) << "no run was stopped while a temporary file of its own stood on the board (" << endedFirst
                       << " runs ended first)";
  std::vector<std::string> left = TemporaryFiles(board);
  DorikOutcome outcome = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
  EXPECT_EQ(TemporaryFiles(board), std::vector<std::string>{}) << "left by the killed runs and not removed";
  BoardVerdict verdict = JudgeBoard(board, fingerprints);
  EXPECT_EQ(verdict.Lost, 0) << verdict.FirstLoss;
  EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size()));
  PrintFigures("temporary files", std::to_string(killedRuns.size()) + " runs stopped after a temporary file and killed -9, " +
                                      std::to_string(seen) + " temporary files seen, each holding its run's number; " +
                                      std::to_string(left.size()) +
                                      " left before the next run, none after it; 0 lost");
}

}  // namespace
