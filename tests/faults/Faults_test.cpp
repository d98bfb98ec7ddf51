// Fault tests of the dorik program on generated boards: killed at random
// moments, interrupted with Ctrl-C and SIGTERM, stopped by a full disk or a
// file-size limit, and denied access to its files. After every fault each
// listing must hold its old text or a complete rewrite of its body, no
// temporary file may stand in for a listing, and the next run must complete.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/Channels.h"
#include "tests/TestSupport.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// The seed of every random choice; DORIK_FAULT_SEED repeats a run.
uint64_t TestSeed() {
  static uint64_t seed = [] {
    const char* given = std::getenv("DORIK_FAULT_SEED");
    uint64_t value = given && *given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("FAULTS seed: %llu (set DORIK_FAULT_SEED to repeat)\n", static_cast<unsigned long long>(value));
    return value;
  }();
  return seed;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Runs the board to the end with nothing in the way and checks that the run
// completes: exit 0, every listing a complete rewrite, no stray file left.
// `fingerprints` holds the listings' fingerprints before the run and
// receives them after it.
void ExpectCompleteRun(const FaultBoard& board, std::vector<uint64_t>& fingerprints, const std::string& when,
                       double* seconds = nullptr) {
  const std::vector<uint64_t> before = fingerprints;
  DorikOutcome outcome = RunDorikToEnd({"", board.Folder});
  if (seconds) *seconds = outcome.Seconds;
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << when << ": " << Describe(outcome) << "\n" << outcome.Output;
  BoardVerdict verdict = JudgeBoard(board, before);
  EXPECT_EQ(verdict.Lost, 0) << when << ": " << verdict.FirstLoss;
  EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size())) << when << "\n" << outcome.Output;
  EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << when;
  fingerprints = verdict.After;
}

// The board of the kill tests: a few hundred listings of up to some MB.
FaultBoardShape BigBoard(char keepBackups, uint64_t seed) {
  FaultBoardShape shape;
  shape.MainDirectories = 170;
  shape.SecondDirectories = 80;
  shape.SmallestListing = 64 * 1024;
  shape.LargestListing = 2560 * 1024;
  shape.KeepBackups = keepBackups;
  shape.Seed = seed;
  return shape;
}
constexpr uint64_t kBigScratchBytes = 2ull << 30;

// kill -9 at moments spread over a whole run. After every kill the listings
// are judged against their text before that run; every third kill, and after
// the last, a run without interruption must complete and clear the strays.
void KillAtRandomMoments(char keepBackups, int moments, const std::string& name) {
  uint64_t seed = TestSeed() ^ static_cast<uint64_t>(keepBackups);
  std::mt19937_64 random(seed);
  ScratchFolder scratch(kBigScratchBytes);
  ASSERT_FALSE(scratch.Path.empty());
  FaultBoard board = GenerateFaultBoard(scratch.Path, BigBoard(keepBackups, seed));

  double runSeconds = 0;
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  ExpectCompleteRun(board, fingerprints, "the first run", &runSeconds);
  if (::testing::Test::HasFailure()) return;

  // One moment in each of `moments` equal slices of the run, in random order.
  std::vector<double> planned;
  for (int i = 0; i < moments; ++i) {
    planned.push_back(runSeconds * (i + std::uniform_real_distribution<double>(0, 1)(random)) / moments);
  }
  std::shuffle(planned.begin(), planned.end(), random);

  int killed = 0, endedFirst = 0, midRewrite = 0, recoveries = 0, checks = 0, rewrittenBeforeKill = 0;
  double earliest = 1e9, latest = 0;
  size_t strayTotal = 0, killsSinceComplete = 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    double moment = planned[i];
    DorikProcess process = StartDorik({"", board.Folder});
    std::this_thread::sleep_until(process.Started + std::chrono::duration<double>(moment));
    bool ended = DorikHasEnded(process);
    if (!ended) kill(process.Pid, SIGKILL);
    DorikOutcome outcome = WaitForDorik(process);
    if (ended || outcome.Exited) {
      // The run was quicker this time: kill it again earlier.
      ++endedFirst;
      ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
      BoardVerdict verdict = JudgeBoard(board, fingerprints);
      fingerprints = verdict.After;
      EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size())) << verdict.FirstLoss;
      if (endedFirst < moments) planned.push_back(moment * 0.8);
      continue;
    }
    ASSERT_EQ(outcome.Signal, SIGKILL);
    ++killed;
    earliest = std::min(earliest, moment);
    latest = std::max(latest, moment);

    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    fingerprints = verdict.After;
    checks += static_cast<int>(board.Listings.size());
    rewrittenBeforeKill += verdict.Changed;
    EXPECT_EQ(verdict.Lost, 0) << "killed at " << moment << " s: " << verdict.FirstLoss;
    std::vector<std::string> stray = StrayFiles(board);
    // Each killed run leaves at most the temporary file of the listing it
    // was rewriting; the strays of earlier kills stay until a run passes them.
    ++killsSinceComplete;
    EXPECT_LE(stray.size(), killsSinceComplete) << Joined(stray);
    strayTotal += stray.size();
    if (!stray.empty()) ++midRewrite;
    if (::testing::Test::HasFailure()) return;

    if (killed % 3 == 0 || i + 1 == planned.size()) {
      ExpectCompleteRun(board, fingerprints, "the run after a kill at " + std::to_string(moment) + " s");
      ++recoveries;
      killsSinceComplete = 0;
      checks += static_cast<int>(board.Listings.size());
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(killed, moments * 9 / 10);
  std::ostringstream figures;
  figures << killed << " kills -9 at moments from " << static_cast<int>(earliest * 1000) << " to "
          << static_cast<int>(latest * 1000) << " ms of a " << static_cast<int>(runSeconds * 1000) << " ms run ("
          << board.Listings.size() << " listings, " << board.TotalListingBytes / (1024 * 1024) << " MB, backups "
          << (keepBackups == 'N' ? "deleted" : "kept") << (scratch.Mounted ? ", on tmpfs" : "") << "); "
          << midRewrite << " kills left a temporary file beside a listing (" << strayTotal << " in all), "
          << rewrittenBeforeKill << " listings found rewritten by the killed runs; " << recoveries
          << " complete runs after kills; " << checks << " listing checks, " << (::testing::Test::HasFailure() ? "LOSSES" : "0 lost")
          << ", " << endedFirst << " runs ended before their moment";
  PrintFigures(name, figures.str());
}

TEST(Faults, KillNineKeepingBackups) { KillAtRandomMoments('Y', 30, "kill -9, backups kept"); }

TEST(Faults, KillNineDeletingBackups) { KillAtRandomMoments('N', 30, "kill -9, backups deleted"); }

}  // namespace
