// kill -9 at moments chosen by what the run has done: whatever a kill
// leaves, no listing shares its file with its .BAK, every listing holds its
// old text or a complete new one, every list (the conference lists, the
// summary list, ALLFILES.TXT) is a complete list, and the next normal run
// completes.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/TestSupport.h"
#include "tests/faults/BoardWatch.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

// What every moment a kill can leave must show. `lists` holds a complete
// run's lists; `fingerprints` the listings before the killed run, and
// receives them after it.
void ExpectWholeBoard(const FaultBoard& board, const std::vector<std::string>& lists, std::vector<uint64_t>& fingerprints,
                      const std::string& when, int& lost) {
  std::vector<std::string> shared = ListingsSharingTheirBackup(board);
  EXPECT_EQ(shared, std::vector<std::string>{}) << when << ": listings that are one file with their .BAK: "
                                                << JoinedNames(shared);
  BoardVerdict verdict = JudgeBoard(board, fingerprints);
  lost += verdict.Lost;
  EXPECT_EQ(verdict.Lost, 0) << when << ": a listing was lost: " << verdict.FirstLoss;
  fingerprints = verdict.After;
  std::vector<std::string> paths = ListPaths(board);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string why;
    EXPECT_TRUE(HostFileExists(paths[i]) && SameListShape(lists[i], ReadFile(paths[i]), why))
        << when << ": " << paths[i] << " is not a complete list: " << (HostFileExists(paths[i]) ? why : "missing");
  }
}

TEST(LiveBoard, KillNineLeavesEveryFileWhole) {
  std::mt19937_64 random(FaultSeed() + 31);
  ScratchFolder scratch(1ull << 30);
  FaultBoardShape shape;
  shape.MainDirectories = 60;
  shape.SecondDirectories = 30;
  shape.SmallestListing = 16 * 1024;
  shape.LargestListing = (kSanitizedProgram ? 96 : 384) * 1024;
  shape.KeepBackups = 'Y';
  shape.Seed = random();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  BoardWatch watch(board.Folder, board.ListingFolders);
  ASSERT_TRUE(watch.Ok()) << "the board's folders cannot be watched";

  // The first run: its lists are the complete ones, its counts plan the moments.
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  DorikOutcome first = RunWatched({"", board.Folder}, watch);
  ASSERT_TRUE(first.Exited && first.ExitStatus == 0) << Describe(first) << "\n" << first.Output;
  std::vector<std::string> lists;
  for (const std::string& path : ListPaths(board)) {
    ASSERT_TRUE(HostFileExists(path)) << path << " was not written by a complete run";
    lists.push_back(ReadFile(path));
  }
  int lost = 0;
  ExpectWholeBoard(board, lists, fingerprints, "the first run", lost);
  ASSERT_FALSE(::testing::Test::HasFailure());
  int64_t totals[kBoardEventKinds];
  std::copy(std::begin(watch.Counts), std::end(watch.Counts), totals);

  const int wanted = 50;
  std::vector<RunMoment> planned = PlanMoments(totals, wanted, random);
  int killed = 0, endedFirst = 0, complete = 0, rewrittenBeforeKill = 0;
  for (size_t i = 0; i < planned.size() && killed < wanted; ++i) {
    const RunMoment moment = planned[i];
    bool sent = false;
    const std::vector<uint64_t> before = fingerprints;
    DorikOutcome outcome = RunUntilMoment({"", board.Folder}, watch, moment, SIGKILL, sent);
    const std::string when = "killed " + moment.Describe();
    if (outcome.Exited) {
      ++endedFirst;
      ASSERT_EQ(outcome.ExitStatus, 0) << "a run meant to be " << when << " ended with " << Describe(outcome) << "\n"
                                       << outcome.Output;
      ExpectWholeBoard(board, lists, fingerprints, "a run that ended before its moment", lost);
      if (endedFirst <= wanted && moment.Count > 1) {
        RunMoment earlier = moment;
        earlier.Count = std::max<int64_t>(1, moment.Count * 4 / 5);
        planned.push_back(earlier);
      }
      if (::testing::Test::HasFailure()) return;
      continue;
    }
    ASSERT_EQ(outcome.Signal, SIGKILL) << when;
    ++killed;
    ExpectWholeBoard(board, lists, fingerprints, when, lost);
    for (size_t k = 0; k < before.size(); ++k) rewrittenBeforeKill += before[k] != fingerprints[k] ? 1 : 0;
    if (::testing::Test::HasFailure()) return;
    // Every other kill is followed by a normal run; the others by the next
    // killed run, which meets the leftovers of this one.
    if (killed % 2 == 0) {
      const std::vector<uint64_t> old = fingerprints;
      DorikOutcome next = RunDorikToEnd({"", board.Folder});
      ASSERT_TRUE(next.Exited && next.ExitStatus == 0)
          << "the run after a kill " << moment.Describe() << ": " << Describe(next) << "\n" << next.Output;
      ExpectWholeBoard(board, lists, fingerprints, "the run after a kill " + moment.Describe(), lost);
      BoardVerdict verdict = JudgeBoard(board, old);
      EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size()))
          << "the run after a kill " << moment.Describe() << " left a listing not rewritten";
      EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << "after the run after a kill " << moment.Describe();
      ++complete;
      if (::testing::Test::HasFailure()) return;
    }
  }
  DorikOutcome last = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(last.Exited && last.ExitStatus == 0) << "the last run: " << Describe(last) << "\n" << last.Output;
  ExpectWholeBoard(board, lists, fingerprints, "the last run", lost);
  EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << "after the last run";
  EXPECT_GE(killed, wanted) << "only " << killed << " runs were killed before they ended (" << endedFirst
                            << " ended first); nothing was lost";
  std::ostringstream figures;
  figures << killed << " kills -9 at moments chosen by the run's progress (a complete run: " << totals[0]
          << " temporary files, " << totals[1] << " backups, " << totals[2] << " replacements, " << totals[3]
          << " list writes, " << totals[4] << " listing writes" << (watch.Overflowed ? ", some events dropped" : "")
          << ") on " << board.Listings.size() << " listings of " << board.TotalListingBytes / 1024
          << " KB; after each: no listing one file with its .BAK, every listing old or complete, "
          << lists.size() << " lists complete; " << rewrittenBeforeKill << " listings rewritten by killed runs, "
          << complete + 1 << " complete runs after kills, " << endedFirst << " runs ended before their moment, "
          << lost << " lost";
  PrintFigures("kill -9, every file whole", figures.str());
}

}  // namespace
