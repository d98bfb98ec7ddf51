// Fault tests of the dorik program on generated boards: killed at random
// moments, interrupted with Ctrl-C and SIGTERM, stopped by a full disk or a
// file-size limit, and denied access to its files. After every fault each
// listing must hold its old text or a complete rewrite of its body, no
// temporary file may stand in for a listing, and the next run must complete.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/Replace.h"
#include "tests/TestSupport.h"
#include "tests/faults/BoardWatch.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"

namespace {

using Clock = std::chrono::steady_clock;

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

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kDefaultSizeDivisor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kDefaultSizeDivisor = 4;
#else
constexpr size_t kDefaultSizeDivisor = 1;
#endif
#else
constexpr size_t kDefaultSizeDivisor = 1;
#endif

// What the sizes of the big boards are divided by: 4 when the program runs
// under the sanitizers, which make it several times slower, so that a run
// still lasts a second or two; DORIK_FAULT_SIZE_DIVISOR sets it.
size_t SizeDivisor() {
  const char* given = std::getenv("DORIK_FAULT_SIZE_DIVISOR");
  size_t value = given && *given ? std::strtoull(given, nullptr, 10) : kDefaultSizeDivisor;
  return value > 0 ? value : 1;
}

// The board of the kill tests: a few hundred listings of up to some MB.
FaultBoardShape BigBoard(char keepBackups, uint64_t seed) {
  FaultBoardShape shape;
  shape.MainDirectories = 170;
  shape.SecondDirectories = 80;
  shape.SmallestListing = 64 * 1024 / SizeDivisor();
  shape.LargestListing = 2560 * 1024 / SizeDivisor();
  shape.KeepBackups = keepBackups;
  shape.Seed = seed;
  return shape;
}
constexpr uint64_t kBigScratchBytes = 2ull << 30;

// kill -9 at moments spread over a whole run, each defined by what the run
// has done by then (the k-th temporary file, backup, replacement or write),
// so that a slow machine moves the moments with the run. After every kill
// the listings are judged against their text before that run; every third
// kill, and after the last, a run without interruption must complete and
// clear the strays.
void KillAtRandomMoments(char keepBackups, int moments, const std::string& name) {
  uint64_t seed = FaultSeed() ^ static_cast<uint64_t>(keepBackups);
  std::mt19937_64 random(seed);
  ScratchFolder scratch(kBigScratchBytes);
  ASSERT_FALSE(scratch.Path.empty());
  FaultBoard board = GenerateFaultBoard(scratch.Path, BigBoard(keepBackups, seed));
  BoardWatch watch(board.Folder, board.ListingFolders);
  ASSERT_TRUE(watch.Ok()) << "the board's folders cannot be watched";

  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  {
    const std::vector<uint64_t> before = fingerprints;
    DorikOutcome outcome = RunWatched({"", board.Folder}, watch);
    ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << "the first run: " << Describe(outcome) << "\n"
                                                           << outcome.Output;
    BoardVerdict verdict = JudgeBoard(board, before);
    ASSERT_EQ(verdict.Lost, 0) << "the first run: " << verdict.FirstLoss;
    ASSERT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size())) << "the first run";
    fingerprints = verdict.After;
  }
  int64_t totals[kBoardEventKinds];
  std::copy(std::begin(watch.Counts), std::end(watch.Counts), totals);
  std::vector<RunMoment> planned = PlanMoments(totals, moments, random);
  ASSERT_FALSE(planned.empty()) << "the first run did nothing the watch could see";

  int killed = 0, endedFirst = 0, midRewrite = 0, recoveries = 0, checks = 0, rewrittenBeforeKill = 0, lost = 0;
  size_t strayTotal = 0, killsSinceComplete = 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    const RunMoment moment = planned[i];
    bool sent = false;
    DorikOutcome outcome = RunUntilMoment({"", board.Folder}, watch, moment, SIGKILL, sent);
    if (outcome.Exited) {
      // The run did less than planned this time: plan the moment earlier.
      ++endedFirst;
      ASSERT_EQ(outcome.ExitStatus, 0) << "a run planned to be killed " << moment.Describe() << " ended with "
                                       << Describe(outcome) << "\n" << outcome.Output;
      BoardVerdict verdict = JudgeBoard(board, fingerprints);
      fingerprints = verdict.After;
      lost += verdict.Lost;
      EXPECT_EQ(verdict.Lost, 0) << "a complete run lost a listing: " << verdict.FirstLoss;
      EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size()))
          << "a complete run left a listing not rewritten";
      // Later runs can do less of a kind than the first did (a backup's
      // file becomes the next temporary file, a listing's body goes in one
      // copy), and a kill lands a moment after it is asked for: a moment
      // near the end is moved earlier until it comes before the end.
      if (endedFirst <= 3 * moments && moment.Count > 1) {
        RunMoment earlier = moment;
        earlier.Count = std::max<int64_t>(1, moment.Count * 3 / 4);
        planned.push_back(earlier);
      }
      continue;
    }
    ASSERT_EQ(outcome.Signal, SIGKILL) << moment.Describe();
    ++killed;

    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    fingerprints = verdict.After;
    checks += static_cast<int>(board.Listings.size());
    rewrittenBeforeKill += verdict.Changed;
    lost += verdict.Lost;
    EXPECT_EQ(verdict.Lost, 0) << "killed " << moment.Describe() << ": a listing was lost: " << verdict.FirstLoss;
    std::vector<std::string> stray = StrayFiles(board);
    // Each killed run leaves at most the temporary files of the listings it
    // had not finished: the one being written and those waiting for their
    // batch's sync, and its spare files; the strays of earlier kills stay
    // until a run passes them.
    ++killsSinceComplete;
    EXPECT_LE(stray.size(), killsSinceComplete * (2 * kMaxPendingCommits + 1))
        << "killed " << moment.Describe() << ": more temporary files left than runs could leave: " << JoinedNames(stray);
    strayTotal += stray.size();
    if (!stray.empty()) ++midRewrite;
    if (::testing::Test::HasFailure()) return;

    if (killed % 3 == 0 || i + 1 == planned.size()) {
      ExpectCompleteRun(board, fingerprints, "the run after a kill " + moment.Describe());
      ++recoveries;
      killsSinceComplete = 0;
      checks += static_cast<int>(board.Listings.size());
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(killed, moments) << "only " << killed << " of " << moments << " planned kills came before their run ended ("
                             << endedFirst << " runs ended first); nothing was lost";
  std::ostringstream figures;
  figures << killed << " kills -9 at moments chosen by the run's progress (temporary files, backups, replacements"
          << " and writes: " << totals[0] << ", " << totals[1] << ", " << totals[2] << ", " << totals[3] << ", "
          << totals[4] << " in a complete run" << (watch.Overflowed ? ", some events dropped" : "") << "; "
          << board.Listings.size() << " listings, " << board.TotalListingBytes / (1024 * 1024) << " MB, backups "
          << (keepBackups == 'N' ? "deleted" : "kept") << (scratch.Mounted ? ", on tmpfs" : "") << "); "
          << midRewrite << " kills left a temporary file beside a listing (" << strayTotal << " in all), "
          << rewrittenBeforeKill << " listings found rewritten by the killed runs; " << recoveries
          << " complete runs after kills; " << checks << " listing checks, " << lost << " lost, " << endedFirst
          << " runs ended before their moment";
  PrintFigures(name, figures.str());
}

TEST(Faults, KillNineKeepingBackups) { KillAtRandomMoments('Y', 30, "kill -9, backups kept"); }

TEST(Faults, KillNineDeletingBackups) { KillAtRandomMoments('N', 30, "kill -9, backups deleted"); }

// A board small enough to set up again for every case.
FaultBoardShape SmallBoard(uint64_t seed) {
  FaultBoardShape shape;
  shape.MainDirectories = 6;
  shape.SecondDirectories = 3;
  shape.SmallestListing = 2048;
  shape.LargestListing = 24 * 1024;
  shape.Seed = seed;
  return shape;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

bool InFolder(const FaultListing& listing, const std::string& folder) {
  return listing.DosPath.compare(0, folder.size() + 1, folder + "\\") == 0;
}

// Expects exactly the listings for which `rewritten` holds to be rewritten
// and the others to keep their old text.
void ExpectListings(const FaultBoard& board, const std::vector<uint64_t>& before,
                    const std::function<bool(size_t)>& rewritten, const std::string& when) {
  for (size_t i = 0; i < board.Listings.size(); ++i) {
    const FaultListing& listing = board.Listings[i];
    std::string why;
    ListingVerdict verdict = JudgeListing(listing, ReadFile(listing.HostPath), before[i], why);
    EXPECT_NE(verdict, ListingVerdict::Lost) << when << ": " << why;
    if (verdict == ListingVerdict::Lost) continue;
    EXPECT_EQ(verdict == ListingVerdict::Rewritten, rewritten(i))
        << when << ": " << listing.DosPath << (rewritten(i) ? " should have been rewritten" : " should be as it was");
  }
  EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << when;
}

// The report of a fatal error: the message, then the module and address.
std::string Report(const std::string& message) { return message + " in module DORIK30  at address "; }

// Whether the file system of `folder` lets a file have a second name.
bool TakesSecondNames(const std::string& folder) {
  std::string first = folder + "/link-probe", second = folder + "/link-probe-2";
  int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  close(fd);
  bool linked = link(first.c_str(), second.c_str()) == 0;
  unlink(second.c_str());
  unlink(first.c_str());
  return linked;
}

// A file-size limit (the child's RLIMIT_FSIZE) placed so that the run meets
// it in a chosen place. With the master list off, the files a run writes
// are the backups (as large as their listing), the rewrites (header, banner
// and body) and small lists, so where the limit bites is known beforehand:
// the first listing whose rewrite is larger than the limit ends the run with
// "Disk full". Where the file system gives a file a second name, a backup
// is such a name and writes nothing; elsewhere a backup is a copy, and a
// listing larger than the limit fails its backup, which shows "File Not
// found" and "ERROR ENCOUNTERED" and leaves it alone.
TEST(Faults, FileSizeLimitStopsTheRunWhereExpected) {
  std::mt19937_64 random(FaultSeed() + 11);
  ScratchFolder scratch(1ull << 30);
  FaultBoardShape shape;
  shape.MainDirectories = 30;
  shape.SecondDirectories = 12;
  shape.SmallestListing = 64 * 1024;
  shape.LargestListing = 768 * 1024;
  shape.MasterListEnabled = 'N';
  shape.Seed = random();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  // The lists and the messages of a run on this board stay far below this.
  const size_t kSmallestLimit = 32 * 1024;
  const bool backupsAreNames = TakesSecondNames(scratch.Path);

  int points = 0, fatal = 0, backupFailures = 0, checked = 0;
  for (int point = 0; point < 16; ++point) {
    RestoreListings(board);
    std::vector<uint64_t> before = TakeFingerprints(board);
    size_t limit;
    if (point % 3 != 2) {
      // Inside the rewrite of a listing chosen at random among those large
      // enough that the lists and the program's messages stay below the limit.
      size_t k;
      do {
        k = random() % board.Listings.size();
      } while (board.Listings[k].OldText.size() < kSmallestLimit);
      const FaultListing& chosen = board.Listings[k];
      limit = chosen.OldText.size() + random() % (chosen.RewriteSize() - chosen.OldText.size());
    } else {
      limit = kSmallestLimit + random() % (shape.LargestListing + 64 * 1024);
    }
    std::vector<bool> rewritten(board.Listings.size(), false);
    int expectedFailures = 0;
    bool expectFatal = false;
    for (size_t i = 0; i < board.Listings.size() && !expectFatal; ++i) {
      const FaultListing& listing = board.Listings[i];
      if (!backupsAreNames && listing.OldText.size() > limit) {
        ++expectedFailures;
      } else if (listing.RewriteSize() > limit) {
        expectFatal = true;
      } else {
        rewritten[i] = true;
      }
    }
    DorikLaunch launch{"", board.Folder};
    launch.FileSizeLimit = limit;
    DorikOutcome outcome = RunDorikToEnd(launch);
    std::string when = "file-size limit " + std::to_string(limit);
    ++points;
    ASSERT_TRUE(outcome.Exited) << when << ": " << Describe(outcome);
    if (expectFatal) {
      ++fatal;
      EXPECT_EQ(outcome.ExitStatus, 1) << when << "\n" << outcome.Output;
      EXPECT_EQ(CountOf(outcome.Output, Report("Disk full")), 1u) << when << "\n" << outcome.Output;
    } else {
      EXPECT_EQ(outcome.ExitStatus, 0) << when << "\n" << outcome.Output;
    }
    EXPECT_EQ(CountOf(outcome.Output, "File Not found"), static_cast<size_t>(expectedFailures)) << when;
    EXPECT_EQ(CountOf(outcome.Output, "ERROR ENCOUNTERED"), static_cast<size_t>(expectedFailures)) << when;
    backupFailures += expectedFailures;
    ExpectListings(board, before, [&](size_t i) { return rewritten[i]; }, when);
    checked += static_cast<int>(board.Listings.size());
    if (::testing::Test::HasFailure()) return;
  }
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  ExpectCompleteRun(board, fingerprints, "the run without a limit");
  PrintFigures("file-size limit", std::to_string(points) + " limits placed, " + std::to_string(fatal) +
                                      " runs ended with \"Disk full\" inside a rewrite, " +
                                      std::to_string(backupFailures) + " backups refused (\"File Not found\", "
                                      "\"ERROR ENCOUNTERED\"), " + std::to_string(checked) +
                                      " listings checked against the expected outcome, 0 lost");
}

// A full disk at random points of a run that also writes the master list
// and keeps its backups: by a file-size limit, and by a small file system
// filled up to a random amount of free space.
TEST(Faults, FullDiskAtRandomPoints) {
  std::mt19937_64 random(FaultSeed() + 23);
  int injected = 0, fatal = 0, checked = 0;
  std::string kinds;
  {
    ScratchFolder scratch(1ull << 30);
    FaultBoardShape shape = SmallBoard(random());
    shape.MainDirectories = 24;
    shape.SecondDirectories = 10;
    shape.SmallestListing = 32 * 1024;
    shape.LargestListing = 256 * 1024;
    FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
    std::vector<uint64_t> fingerprints = TakeFingerprints(board);
    for (int point = 0; point < 10; ++point) {
      size_t limit = 16 * 1024 + random() % board.TotalListingBytes;
      DorikLaunch launch{"", board.Folder};
      launch.FileSizeLimit = limit;
      DorikOutcome outcome = RunDorikToEnd(launch);
      std::string when = "file-size limit " + std::to_string(limit);
      ++injected;
      ASSERT_TRUE(outcome.Exited) << when << ": " << Describe(outcome);
      if (outcome.ExitStatus != 0) {
        ++fatal;
        EXPECT_EQ(outcome.ExitStatus, 1) << when;
        EXPECT_EQ(CountOf(outcome.Output, Report("Disk full")), 1u) << when << "\n" << outcome.Output;
      }
      BoardVerdict verdict = JudgeBoard(board, fingerprints);
      fingerprints = verdict.After;
      checked += static_cast<int>(board.Listings.size());
      EXPECT_EQ(verdict.Lost, 0) << when << ": " << verdict.FirstLoss;
      EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << when;
      if (::testing::Test::HasFailure()) return;
    }
    ExpectCompleteRun(board, fingerprints, "the run without a limit");
    kinds = "file-size limit";
  }
  ScratchFolder small(48ull << 20);
  if (small.Mounted) {
    FaultBoardShape shape = SmallBoard(random());
    shape.MainDirectories = 20;
    shape.SecondDirectories = 8;
    shape.SmallestListing = 64 * 1024;
    shape.LargestListing = 320 * 1024;
    FaultBoard board = GenerateFaultBoard(small.Path, shape);
    std::string filler = small.Path + "/FILLER";
    std::vector<uint64_t> fingerprints = TakeFingerprints(board);
    for (int point = 0; point < 10; ++point) {
      // Leave between nothing and three times the listings' size free.
      uint64_t free = FreeBytes(small.Path);
      uint64_t leave = random() % (3 * board.TotalListingBytes);
      if (leave < free) {
        std::string bytes(free - leave, '\0');
        WriteFile(filler, bytes);
      }
      DorikOutcome outcome = RunDorikToEnd({"", board.Folder});
      std::string when = "a file system with " + std::to_string(leave) + " bytes free";
      unlink(filler.c_str());
      ++injected;
      ASSERT_TRUE(outcome.Exited) << when << ": " << Describe(outcome);
      if (outcome.ExitStatus != 0) {
        ++fatal;
        EXPECT_EQ(outcome.ExitStatus, 1) << when;
        EXPECT_EQ(CountOf(outcome.Output, Report("Disk full")), 1u) << when << "\n" << outcome.Output;
      }
      BoardVerdict verdict = JudgeBoard(board, fingerprints);
      fingerprints = verdict.After;
      checked += static_cast<int>(board.Listings.size());
      EXPECT_EQ(verdict.Lost, 0) << when << ": " << verdict.FirstLoss;
      EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << when;
      if (::testing::Test::HasFailure()) return;
    }
    ExpectCompleteRun(board, fingerprints, "the run with room enough");
    kinds += " and a full tmpfs";
  } else {
    kinds += " (no tmpfs could be mounted: the full file system was not tried)";
  }
  PrintFigures("full disk", std::to_string(injected) + " full disks injected by " + kinds + ", " +
                                std::to_string(fatal) + " runs ended with \"Disk full\" and exit 1, " +
                                std::to_string(checked) + " listings checked, 0 lost, no temporary file left");
}

// The message of a run that cannot make its lock file on the board.
const std::string kCannotLock = "cannot lock the board";

// A mounted file system that the test can make read only.
struct MountedFolder {
  explicit MountedFolder(const std::string& folder) : Path(folder) {
    mkdir(folder.c_str(), 0755);
    Mounted = MountSmallFileSystem(folder, 64ull << 20);
  }
  ~MountedFolder() {
    if (Mounted) UnmountFileSystem(Path);
  }
  std::string Path;
  bool Mounted = false;
};

// A write-protected disk: the listings' folder, or the whole board, on a
// file system mounted read only.
TEST(Faults, WriteProtectedDisk) {
  ScratchFolder scratch;
  MountedFolder listings(scratch.Path + "/DIRS");
  if (!listings.Mounted) GTEST_SKIP() << "no tmpfs could be mounted";
  FaultBoardShape shape = SmallBoard(FaultSeed() + 31);
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  ASSERT_TRUE(RemountReadOnly(listings.Path));
  std::vector<uint64_t> before = TakeFingerprints(board);
  DorikOutcome outcome = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
  // Every backup in the protected folder fails, and its listing stays.
  EXPECT_EQ(CountOf(outcome.Output, "File Not found"), static_cast<size_t>(shape.MainDirectories));
  EXPECT_EQ(CountOf(outcome.Output, "ERROR ENCOUNTERED"), static_cast<size_t>(shape.MainDirectories));
  ExpectListings(board, before, [&](size_t i) { return !InFolder(board.Listings[i], "DIRS"); }, "DIRS read only");

  ScratchFolder whole(64ull << 20);
  ASSERT_TRUE(whole.Mounted);
  FaultBoard protectedBoard = GenerateFaultBoard(whole.Path, shape);
  ASSERT_TRUE(RemountReadOnly(whole.Path));
  before = TakeFingerprints(protectedBoard);
  outcome = RunDorikToEnd({"", protectedBoard.Folder});
  ASSERT_TRUE(outcome.Exited) << Describe(outcome);
  EXPECT_EQ(outcome.ExitStatus, 1) << outcome.Output;
  // Nothing can change a board that nothing may write: the run goes on
  // unlocked and meets the write protection where it first writes.
  EXPECT_EQ(CountOf(outcome.Output, kCannotLock), 0u) << outcome.Output;
  EXPECT_EQ(CountOf(outcome.Output, "Permission denied in module DORIK30"), 1u) << outcome.Output;
  ExpectListings(protectedBoard, before, [](size_t) { return false; }, "board read only");
  PrintFigures("write-protected disk",
               std::to_string(shape.MainDirectories) + " backups refused on a read-only listing folder "
               "(\"File Not found\", \"ERROR ENCOUNTERED\", exit 0), a read-only board ended with "
               "\"Permission denied\" and exit 1; " + std::to_string(2 * board.Listings.size()) +
               " listings checked, 0 lost");
}

// Files the run may not read or write, with the run as an unprivileged user
// (root ignores permission bits).
struct AccessCase {
  const char* Name;
  std::function<void(const std::string& folder)> Setup;   // after the board is given to the user
  int ExitStatus;
  std::vector<std::pair<std::string, size_t>> Messages;   // text and how often it is shown
  std::function<bool(const FaultListing&)> Rewritten;
  std::function<void(FaultBoard&)> Adjust;                 // changes to the expected rewrites
};

void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0) << path; }

TEST(Faults, FilesThatCannotBeReadOrWritten) {
  std::string why;
  if (!CanRunUnprivileged(why)) GTEST_SKIP() << why;
  const FaultBoardShape shape = SmallBoard(FaultSeed() + 41);
  const size_t inDirs = static_cast<size_t>(shape.MainDirectories);
  auto none = [](const FaultListing&) { return false; };
  auto all = [](const FaultListing&) { return true; };
  const std::string access = Report("Path/File access error");
  const std::vector<AccessCase> cases = {
      {"listing folder not writable", [](const std::string& f) { Chmod(f + "/DIRS", 0555); }, 0,
       {{"File Not found", inDirs}, {"ERROR ENCOUNTERED", inDirs}, {access, 0}},
       [](const FaultListing& l) { return !InFolder(l, "DIRS"); }, nullptr},
      {"listing folder not writable, its old backups writable",
       [&](const std::string& f) {
         for (int d = 1; d <= shape.MainDirectories; ++d) {
           char name[32];
           std::snprintf(name, sizeof name, "/DIRS/M%03d.BAK", d);
           WriteFile(f + name, "old backup");
           ASSERT_EQ(chown((f + name).c_str(), kNobodyUser, kNobodyGroup), 0);
         }
         Chmod(f + "/DIRS", 0555);
       },
       // A backup is the old file under the backup's name: in a folder the
       // run cannot write, it cannot be made, however writable the old one.
       0, {{"File Not found", inDirs}, {"ERROR ENCOUNTERED", inDirs}, {access, 0}},
       [](const FaultListing& l) { return !InFolder(l, "DIRS"); }, nullptr},
      {"read-only listing", [](const std::string& f) { Chmod(f + "/DIRS/M003", 0444); }, 1, {{access, 1}},
       [](const FaultListing& l) { return l.ConferenceNumber == 1 && l.DirNumber < 3; }, nullptr},
      {"unreadable listing", [](const std::string& f) { Chmod(f + "/DIRS/M002", 0200); }, 0,
       {{"ERROR ENCOUNTERED", 0}, {"File Not found", 0}},
       [](const FaultListing& l) { return l.DosPath != "DIRS\\M002"; }, nullptr},
      {"read-only conference list",
       [](const std::string& f) {
         WriteFile(f + "/AREA2.TXT", "the old list");
         ASSERT_EQ(chown((f + "/AREA2.TXT").c_str(), 0, 0), 0);
         Chmod(f + "/AREA2.TXT", 0644);
       },
       1, {{access, 1}}, [](const FaultListing& l) { return l.ConferenceNumber == 1; }, nullptr},
      {"unreadable settings", [](const std::string& f) { Chmod(f + "/DORIK.CNF", 0200); }, 1, {{access, 1}}, none,
       nullptr},
      {"read-only summary list",
       [](const std::string& f) {
         WriteFile(f + "/SUMMARY.TXT", "the old summary");
         ASSERT_EQ(chown((f + "/SUMMARY.TXT").c_str(), kNobodyUser, kNobodyGroup), 0);
         Chmod(f + "/SUMMARY.TXT", 0444);
       },
       1, {{access, 1}}, none, nullptr},
      {"board folder not writable", [](const std::string& f) { Chmod(f, 0555); }, 1, {{kCannotLock, 1}, {access, 0}},
       none, nullptr},
      {"unreadable header text", [](const std::string& f) { Chmod(f + "/01", 0200); }, 0, {{access, 0}}, all,
       [](FaultBoard& b) { DropHeaderText(b.Listings[0]); }},
  };
  size_t checked = 0;
  for (const AccessCase& c : cases) {
    ScratchFolder scratch;
    FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
    std::string program = CopyOfProgram(scratch.Path);
    ChownTree(scratch.Path, kNobodyUser, kNobodyGroup);
    Chmod(scratch.Path, 0755);
    std::string unchangedFile = scratch.Path + "/AREA2.TXT";
    c.Setup(scratch.Path);
    std::string listBefore = ReadFile(unchangedFile);
    if (c.Adjust) c.Adjust(board);
    std::vector<uint64_t> before = TakeFingerprints(board);
    DorikLaunch launch{program, board.Folder};
    launch.Unprivileged = true;
    DorikOutcome outcome = RunDorikToEnd(launch);
    Chmod(scratch.Path, 0755);
    ASSERT_TRUE(outcome.Exited) << c.Name << ": " << Describe(outcome);
    EXPECT_EQ(outcome.ExitStatus, c.ExitStatus) << c.Name << "\n" << outcome.Output;
    for (const auto& [text, count] : c.Messages) {
      EXPECT_EQ(CountOf(outcome.Output, text), count) << c.Name << ": \"" << text << "\"\n" << outcome.Output;
    }
    ExpectListings(board, before, [&](size_t i) { return c.Rewritten(board.Listings[i]); }, c.Name);
    if (std::string(c.Name) == "read-only conference list") {
      EXPECT_EQ(ReadFile(unchangedFile), listBefore) << c.Name;
    }
    if (std::string(c.Name) == "listing folder not writable, its old backups writable") {
      for (int d = 1; d <= shape.MainDirectories; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, "/DIRS/M%03d.BAK", d);
        EXPECT_EQ(ReadFile(scratch.Path + name), "old backup") << c.Name << ": " << name << " was written";
      }
    }
    checked += board.Listings.size();
  }
  PrintFigures("access", std::to_string(cases.size()) + " cases run as user " + std::to_string(kNobodyUser) +
                             " (listing folder, listings, conference list, settings, summary list, board folder,"
                             " header text), " + std::to_string(checked) + " listings checked, 0 lost");
}

// A temporary file (".dorik-...") in `folder` of at least `bytes` bytes, or "".
std::string TemporaryFileOfAtLeast(const std::string& folder, int64_t bytes) {
  std::string found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, ".dorik-", 7) != 0) continue;
    struct stat info;
    std::string path = folder + "/" + entry->d_name;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= bytes) {
      found = path;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Ctrl-C and SIGTERM while a large listing is being rewritten: the run ends
// with 130 or 143, the temporary file is gone and the listing is as it was.
TEST(Faults, InterruptAndTerminateDuringARewrite) {
  std::mt19937_64 random(FaultSeed() + 53);
  ScratchFolder scratch(1ull << 30);
  FaultBoardShape shape = SmallBoard(random());
  shape.MainDirectories = 12;
  shape.HugeListing = (64ull << 20) / SizeDivisor();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  const size_t huge = static_cast<size_t>(shape.MainDirectories) - 1;
  const std::string& hugeFolder = board.Listings[huge].HostFolder;
  // The large listing's lines end with LF, as a listing edited on this host
  // may: its body is copied line by line, the slow way, which leaves the
  // signal a long moment inside the rewrite. (A body already in CR LF goes
  // to the new file in one copy by the host, too quickly to meet by looking.)
  {
    FaultListing& listing = board.Listings[huge];
    std::string lf;
    for (size_t at = 0; at < listing.OldText.size(); ++at) {
      if (listing.OldText.compare(at, 2, "\r\n") == 0) continue;
      lf += listing.OldText[at];
    }
    listing.OldText = lf;
    WriteFile(listing.HostPath, lf);
  }
  // Only the large listing's rewrite grows a temporary file this big.
  const int64_t hugeRewriteSeen = static_cast<int64_t>(shape.LargestListing * 4);
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  // Every signal that ends a run: Ctrl-C, kill, the terminal closed, Ctrl-\\.
  const int endings[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  auto signalName = [](int signalNumber) { return std::string("SIG") + sigabbrev_np(signalNumber); };
  int interrupted = 0, midRewrite = 0;
  for (int round = 0; round < 8; ++round) {
    int signalNumber = endings[round % 4];
    DorikProcess process = StartDorik({"", board.Folder});
    // The moment: when the rewrite of the large listing has written a
    // chosen share of its text.
    const int64_t share = hugeRewriteSeen + static_cast<int64_t>(random() % (shape.HugeListing / 2));
    Clock::time_point give = Clock::now() + std::chrono::seconds(120);
    std::string temp;
    while (!DorikHasEnded(process) && Clock::now() < give) {
      temp = TemporaryFileOfAtLeast(hugeFolder, share);
      if (!temp.empty()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(temp.empty()) << "round " << round << ": the rewrite of the large listing was never seen";
    bool during = HostFileExists(temp);
    kill(process.Pid, signalNumber);
    DorikOutcome outcome = WaitForDorik(process);
    std::string when = signalName(signalNumber) + " in round " + std::to_string(round);
    ASSERT_TRUE(outcome.Exited) << when << ": " << Describe(outcome);
    EXPECT_EQ(outcome.ExitStatus, 128 + signalNumber) << when << "\n" << outcome.Output;
    ++interrupted;
    EXPECT_FALSE(HostFileExists(temp)) << when << ": the temporary file " << temp << " was left";
    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    EXPECT_EQ(verdict.Lost, 0) << when << ": " << verdict.FirstLoss;
    EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << when;
    if (during) {
      ++midRewrite;
      EXPECT_EQ(verdict.After[huge], fingerprints[huge]) << when << ": the large listing changed";
    }
    fingerprints = verdict.After;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(midRewrite, 6) << "the signals came after the large listing's rewrite had ended";
  BoardWatch watch(board.Folder, board.ListingFolders);
  ASSERT_TRUE(watch.Ok()) << "the board's folders cannot be watched";
  {
    const std::vector<uint64_t> before = fingerprints;
    DorikOutcome outcome = RunWatched({"", board.Folder}, watch);
    ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << "the run after the signals: " << Describe(outcome);
    BoardVerdict verdict = JudgeBoard(board, before);
    EXPECT_EQ(verdict.Lost, 0) << "the run after the signals: " << verdict.FirstLoss;
    EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size())) << "the run after the signals";
    fingerprints = verdict.After;
  }
  if (::testing::Test::HasFailure()) return;
  int64_t totals[kBoardEventKinds];
  std::copy(std::begin(watch.Counts), std::end(watch.Counts), totals);

  // The same signals at moments spread over a whole run: whatever the run
  // was doing (a backup, a count, a list), it ends the same way.
  int anywhere = 0, beforeHandlers = 0;
  std::vector<RunMoment> moments = PlanMoments(totals, 6, random);
  // (Not SIGQUIT here: one that comes before the handlers may leave a core
  // file.)
  for (size_t round = 0; round < moments.size(); ++round) {
    int signalNumber = endings[round % 3];
    bool sent = false;
    DorikOutcome outcome = RunUntilMoment({"", board.Folder}, watch, moments[round], signalNumber, sent);
    std::string when = signalName(signalNumber) + " " + moments[round].Describe();
    if (!outcome.Exited) {
      // A signal that comes while the program is still being loaded, before
      // main installs its handlers, ends it the default way.
      EXPECT_EQ(outcome.Signal, signalNumber) << when;
      ++beforeHandlers;
    } else if (sent && outcome.ExitStatus != 0) {
      EXPECT_EQ(outcome.ExitStatus, 128 + signalNumber) << when << "\n" << outcome.Output;
      ++anywhere;
    } else {
      EXPECT_EQ(outcome.ExitStatus, 0) << when << "\n" << outcome.Output;
    }
    BoardVerdict verdict = JudgeBoard(board, fingerprints);
    EXPECT_EQ(verdict.Lost, 0) << when << ": " << verdict.FirstLoss;
    EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << when;
    fingerprints = verdict.After;
    if (::testing::Test::HasFailure()) return;
  }
  ExpectCompleteRun(board, fingerprints, "the run after the signals at random moments");
  PrintFigures("signals", std::to_string(interrupted) +
                              " runs ended by SIGINT (exit 130), SIGTERM (143), SIGHUP (129) and SIGQUIT (131), " +
                              std::to_string(midRewrite) + " of them while a " +
                              std::to_string(shape.HugeListing >> 20) +
                              " MB listing was being rewritten: temporary file removed, listing unchanged; " +
                              std::to_string(anywhere) + " more at moments spread over a run by its progress (" +
                              std::to_string(beforeHandlers) + " came before the handlers were installed); " +
                              std::to_string((interrupted + anywhere) * board.Listings.size()) +
                              " listings checked, 0 lost");
}

// Temporary files that a killed run left are never taken for listings: a
// truncated rewrite, unrelated text, and a link to another file all give
// way to the listing's own rewrite, and the linked file is not touched. A
// run that finds a listing up to date still removes its leftover.
// The number of a process that has ended: what a killed run's files carry.
pid_t EndedProcess() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// The name a run of process `pid` gives its temporary file for `hostTarget`.
std::string LeftoverPath(const std::string& hostTarget, pid_t pid) {
  size_t slash = hostTarget.rfind('/');
  return hostTarget.substr(0, slash + 1) + ".dorik-" + std::to_string(pid) + "-1." + hostTarget.substr(slash + 1);
}

void PlantLeftovers(const FaultBoard& board, int& planted) {
  const pid_t killedRun = EndedProcess();
  for (size_t i = 0; i < board.Listings.size(); ++i) {
    const FaultListing& listing = board.Listings[i];
    std::string temp = LeftoverPath(listing.HostPath, killedRun);
    switch (i % 3) {
      case 0: WriteFile(temp, listing.RewritePrefix + listing.Body.substr(0, listing.Body.size() / 2)); break;
      case 1: WriteFile(temp, "01234567.ZIP    1234  01-01-90  not this listing's entry\r\n"); break;
      case 2: ASSERT_EQ(symlink((board.Folder + "/TITLE").c_str(), temp.c_str()), 0); break;
    }
    ++planted;
  }
  ASSERT_EQ(StrayFiles(board).size(), board.Listings.size());
}

TEST(Faults, LeftoverTemporaryFilesAreNeverTakenForListings) {
  ScratchFolder scratch;
  FaultBoardShape shape = SmallBoard(FaultSeed() + 67);
  shape.ChangeDetectionEnabled = 'Y';
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  std::string title = ReadFile(board.Folder + "/TITLE");
  int planted = 0;
  PlantLeftovers(board, planted);
  std::vector<uint64_t> fingerprints = TakeFingerprints(board);
  ExpectCompleteRun(board, fingerprints, "the run after a killed one");

  // Now every listing is up to date: nothing is rewritten, and no leftover
  // is taken for a listing. A folder the run writes nothing to keeps them.
  PlantLeftovers(board, planted);
  const std::vector<std::string> leftovers = StrayFiles(board);
  std::vector<uint64_t> before = fingerprints;
  DorikOutcome outcome = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
  EXPECT_EQ(TakeFingerprints(board), before);
  EXPECT_EQ(ReadFile(board.Folder + "/TITLE"), title);
  for (const std::string& stray : StrayFiles(board)) {
    EXPECT_NE(std::find(leftovers.begin(), leftovers.end(), stray), leftovers.end()) << "a run up to date left " << stray;
  }
  // Once one listing of each folder has changed, the run that rewrites it
  // removes every leftover of that folder.
  for (const std::string& folder : board.ListingFolders) {
    for (const FaultListing& listing : board.Listings) {
      if (listing.HostFolder != folder) continue;
      WriteFile(listing.HostPath, listing.OldText);
      break;
    }
  }
  before = TakeFingerprints(board);
  outcome = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
  EXPECT_EQ(StrayFiles(board), std::vector<std::string>{}) << "after runs that wrote to every listing folder";
  BoardVerdict verdict = JudgeBoard(board, before);
  EXPECT_EQ(verdict.Lost, 0) << verdict.FirstLoss;
  EXPECT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size()));
  EXPECT_EQ(ReadFile(board.Folder + "/TITLE"), title);
  PrintFigures("leftover temporary files",
               std::to_string(planted) + " planted beside listings (truncated rewrites, other text, links to TITLE),"
               " before runs that rewrite and runs that find every listing up to date: never taken for a listing,"
               " all removed by the runs that write their folders, every listing its own rewrite, TITLE untouched");
}

}  // namespace
