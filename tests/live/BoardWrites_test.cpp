// The board's writes during a run are never lost: a listing the board
// appends to while the run rewrites it keeps what the board wrote (the new
// text is dropped with a warning, and the next run rewrites it), and after
// the board stops and one more run, every appended line is in its listing
// exactly once, below every old line.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "tests/TestSupport.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

// An entry line as the board writes it: name in columns 1-15, size ending
// in column 21, date in 24-31, description from 34.
std::string BoardEntryLine(int number, const std::string& where) {
  char name[24];
  std::snprintf(name, sizeof name, "W%07d.ZIP", number % 10000000);
  char size[16];
  std::snprintf(size, sizeof size, "%6d", 100 + number % 90000);
  return Field(name, 15) + size + "  01-02-95  uploaded while the run went on, " + where;
}

// Appends one line the way the board does: open for appending, one write of
// the line and its CR LF, close.
bool AppendAsTheBoardDoes(const std::string& path, const std::string& line) {
  int handle = open(path.c_str(), O_WRONLY | O_APPEND);
  if (handle < 0) return false;
  std::string text = line + "\r\n";
  bool ok = write(handle, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(handle) == 0 && ok;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// "" when `actual` is a complete rewrite of `listing` whose body is
// `body`: the rewrite's own head (its counts may differ), then the body
// byte for byte.
std::string RewriteProblem(const FaultListing& listing, const std::string& body, const std::string& actual) {
  if (actual.size() < body.size() || actual.compare(actual.size() - body.size(), body.size(), body) != 0) {
    size_t from = actual.size() > body.size() ? actual.size() - body.size() : 0;
    return listing.DosPath + ": its text does not end with its old lines and the appended ones: " +
           FirstDifference(body, actual.substr(from));
  }
  std::string head = actual.substr(0, actual.size() - body.size());
  if (head.compare(0, listing.StampOffset, listing.RewritePrefix, 0, listing.StampOffset) != 0) {
    return listing.DosPath + ": its head is not a rewrite's: " +
           FirstDifference(listing.RewritePrefix.substr(0, listing.StampOffset), head.substr(0, listing.StampOffset));
  }
  if (CountOf(head, "\r\n") != CountOf(listing.RewritePrefix, "\r\n")) {
    return listing.DosPath + ": " + std::to_string(CountOf(head, "\r\n")) + " lines above its body instead of " +
           std::to_string(CountOf(listing.RewritePrefix, "\r\n"));
  }
  return "";
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

struct ListingAfterAppends {
  std::string Problem;     // "" when the listing keeps everything
  size_t Missing = 0;      // appended lines not in it
  size_t Doubled = 0;      // appended lines in it more than once
  size_t Foreign = 0;      // body lines that are neither old nor appended
  bool Reordered = false;  // every line there once, in another order than appended
};

// A listing after the board appended `appended` to it and runs rewrote it:
// a rewrite's head, its old lines in their order, then each appended line
// exactly once.
ListingAfterAppends JudgeAppends(const FaultListing& listing, const std::vector<std::string>& appended,
                                 const std::string& actual) {
  ListingAfterAppends result;
  const size_t headLines = CountOf(listing.RewritePrefix, "\r\n");
  std::vector<std::string> lines = LinesOf(actual);
  std::vector<std::string> old = LinesOf(listing.Body);
  if (actual.compare(0, listing.StampOffset, listing.RewritePrefix, 0, listing.StampOffset) != 0 ||
      lines.size() < headLines) {
    result.Problem = listing.DosPath + ": its head is not a rewrite's: " +
                     FirstDifference(listing.RewritePrefix.substr(0, listing.StampOffset),
                                     actual.substr(0, listing.StampOffset));
    return result;
  }
  for (size_t k = 0; k < old.size(); ++k) {
    if (headLines + k >= lines.size() || lines[headLines + k] != old[k]) {
      result.Problem = listing.DosPath + ": old line " + std::to_string(k + 1) + " of " + std::to_string(old.size()) +
                       " is not in its place: \"" + old[k] + "\"";
      return result;
    }
  }
  std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(headLines + old.size()), lines.end());
  std::map<std::string, size_t> seen;
  for (const std::string& line : rest) ++seen[line];
  for (const std::string& line : appended) {
    size_t times = seen.count(line) ? seen[line] : 0;
    if (times == 0) ++result.Missing;
    if (times > 1) ++result.Doubled;
    seen.erase(line);
  }
  for (const auto& [line, times] : seen) result.Foreign += times;
  if (result.Missing + result.Doubled + result.Foreign > 0) {
    result.Problem = listing.DosPath + ": of " + std::to_string(appended.size()) + " appended lines " +
                     std::to_string(result.Missing) + " missing, " + std::to_string(result.Doubled) +
                     " more than once; " + std::to_string(result.Foreign) + " other lines below the old ones";
    if (!seen.empty()) result.Problem += ", the first: \"" + seen.begin()->first + "\"";
    return result;
  }
  result.Reordered = rest != appended;
  return result;
}

// A writer appending entry lines to random listings, one at a time, while
// runs go on one after the other on a board of many small listings.
TEST(LiveBoard, LinesAppendedDuringRunsAreKept) {
  std::mt19937_64 random(FaultSeed() + 21);
  ScratchFolder scratch;
  FaultBoardShape shape;
  shape.MainDirectories = 40;
  shape.SecondDirectories = 20;
  shape.SmallestListing = 1024;
  shape.LargestListing = 6 * 1024;
  shape.Seed = random();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  {
    DorikOutcome first = RunDorikToEnd({"", board.Folder});
    ASSERT_TRUE(first.Exited && first.ExitStatus == 0) << Describe(first) << "\n" << first.Output;
    std::vector<uint64_t> none(board.Listings.size(), 0);
    BoardVerdict verdict = JudgeBoard(board, none);
    ASSERT_EQ(verdict.Rewritten, static_cast<int>(board.Listings.size())) << verdict.FirstLoss;
  }

  const int wantedLines = kSanitizedProgram ? 3000 : 10000;
  const int wantedRuns = kSanitizedProgram ? 6 : 15;
  std::vector<std::vector<std::string>> appended(board.Listings.size());
  std::atomic<int> lines{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failedAppends{0};
  std::thread writer([&] {
    std::mt19937_64 pick(random());
    int number = 0;
    while (!stop.load()) {
      size_t index = pick() % board.Listings.size();
      std::string line = BoardEntryLine(++number, board.Listings[index].DosPath);
      if (AppendAsTheBoardDoes(board.Listings[index].HostPath, line)) {
        appended[index].push_back(line);
        lines.fetch_add(1);
      } else {
        failedAppends.fetch_add(1);
      }
      // Spreads the lines over the runs; what is judged does not depend on it.
      std::this_thread::sleep_for(std::chrono::microseconds(50 + pick() % 200));
    }
  });
  int runs = 0, runsWarning = 0;
  size_t warnings = 0;
  std::string firstFailure;
  while (runs < wantedRuns || lines.load() < wantedLines) {
    DorikLaunch launch{"", board.Folder};
    launch.SeparateErrors = true;
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 300);
    ++runs;
    if (!(outcome.Exited && outcome.ExitStatus == 0) && firstFailure.empty()) {
      firstFailure = "run " + std::to_string(runs) + ": " + Describe(outcome) + "\n" + outcome.Output;
    }
    size_t changed = CountOf(outcome.Errors, "changed");
    warnings += changed;
    if (changed > 0) ++runsWarning;
    if (!firstFailure.empty() || runs > 2000) break;
  }
  stop.store(true);
  writer.join();
  ASSERT_EQ(firstFailure, "") << "a run while the board appended did not end normally";
  ASSERT_EQ(failedAppends.load(), 0) << "the board could not append to a listing";

  DorikOutcome last = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(last.Exited && last.ExitStatus == 0) << Describe(last) << "\n" << last.Output;
  int listingsAppended = 0, wrong = 0, reordered = 0;
  size_t lost = 0, doubled = 0, foreign = 0;
  std::string problems;
  for (size_t i = 0; i < board.Listings.size(); ++i) {
    const FaultListing& listing = board.Listings[i];
    if (!appended[i].empty()) ++listingsAppended;
    ListingAfterAppends judged = JudgeAppends(listing, appended[i], ReadFile(listing.HostPath));
    lost += judged.Missing;
    doubled += judged.Doubled;
    foreign += judged.Foreign;
    if (judged.Problem.empty()) {
      if (judged.Reordered) ++reordered;
      continue;
    }
    if (++wrong <= 3) problems += judged.Problem + "\n";
  }
  EXPECT_EQ(wrong, 0) << wrong << " listings do not hold their old lines and then each appended line once, under a"
                      << " new head; " << lost << " appended lines missing, " << doubled << " there more than once, "
                      << foreign << " lines that are neither; the first:\n"
                      << problems;
  EXPECT_EQ(StrayFiles(board), std::vector<std::string>{});
  PrintFigures("board appending", std::to_string(lines.load()) + " lines appended to " +
                                      std::to_string(listingsAppended) + " of " +
                                      std::to_string(board.Listings.size()) + " listings during " +
                                      std::to_string(runs) + " runs (" + std::to_string(runsWarning) +
                                      " of them warned of " + std::to_string(warnings) +
                                      " listings changed meanwhile); after one more run every line in its listing"
                                      " once, below the old lines: " + std::to_string(lost) + " lost, " +
                                      std::to_string(doubled) + " doubled; " + std::to_string(reordered) +
                                      " listings hold their appended lines in another order than appended");
}

// Nodes that keep a listing open: each holds an append handle on a listing
// for a while (a caller's session), writes several lines through it with
// pauses, then closes it and takes another. Runs go on one after the other
// the whole time. A listing held open is left as it is, and no line is ever
// written into a file that lost its name.
TEST(LiveBoard, LinesAppendedThroughHeldHandlesAreKept) {
  std::mt19937_64 random(FaultSeed() + 31);
  ScratchFolder scratch;
  FaultBoardShape shape;
  shape.MainDirectories = 24;
  shape.SecondDirectories = 8;
  shape.SmallestListing = 1024;
  shape.LargestListing = 8 * 1024;
  shape.Seed = random();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  for (FaultListing& listing : board.Listings) {
    // The nodes append whole lines: every listing ends with a line end.
    if (listing.OldText.size() < 2 || listing.OldText.compare(listing.OldText.size() - 2, 2, "\r\n") != 0) {
      listing.OldText += "\r\n";
      WriteFile(listing.HostPath, listing.OldText);
    }
  }
  {
    DorikOutcome first = RunDorikToEnd({"", board.Folder});
    ASSERT_TRUE(first.Exited && first.ExitStatus == 0) << Describe(first) << "\n" << first.Output;
  }

  const int wantedLines = kSanitizedProgram ? 3000 : 10000;
  const int wantedRuns = kSanitizedProgram ? 10 : 30;
  constexpr int kNodes = 3;
  std::vector<std::vector<std::string>> appended(board.Listings.size());
  std::mutex appendedLock;
  std::atomic<int> lines{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> nodes;
  for (int node = 0; node < kNodes; ++node) {
    uint64_t seed = random();
    nodes.emplace_back([&, node, seed] {
      std::mt19937_64 pick(seed);
      int number = node * 3000000;
      while (!stop.load()) {
        size_t index = pick() % board.Listings.size();
        int handle = open(board.Listings[index].HostPath.c_str(), O_WRONLY | O_APPEND);
        if (handle < 0) {
          failed.fetch_add(1);
          continue;
        }
        int session = 1 + static_cast<int>(pick() % 40);
        for (int k = 0; k < session && !stop.load(); ++k) {
          std::string line = BoardEntryLine(++number, board.Listings[index].DosPath);
          std::string text = line + "\r\n";
          if (write(handle, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            failed.fetch_add(1);
            break;
          }
          {
            std::lock_guard<std::mutex> hold(appendedLock);
            appended[index].push_back(line);
          }
          lines.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(200 + pick() % 800));
        }
        close(handle);
        // Between sessions the listing is free now and then.
        std::this_thread::sleep_for(std::chrono::microseconds(pick() % 3000));
      }
    });
  }
  int runs = 0;
  size_t left = 0;
  std::string firstFailure;
  while (runs < wantedRuns || lines.load() < wantedLines) {
    DorikLaunch launch{"", board.Folder};
    launch.SeparateErrors = true;
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 300);
    ++runs;
    if (!(outcome.Exited && outcome.ExitStatus == 0) && firstFailure.empty()) {
      firstFailure = "run " + std::to_string(runs) + ": " + Describe(outcome) + "\n" + outcome.Output;
    }
    left += CountOf(outcome.Errors, "left as it is") + CountOf(outcome.Errors, "changed");
    if (!firstFailure.empty() || runs > 2000) break;
  }
  stop.store(true);
  for (std::thread& node : nodes) node.join();
  ASSERT_EQ(firstFailure, "") << "a run while nodes held listings open did not end normally";
  ASSERT_EQ(failed.load(), 0) << "a node could not append to a listing";

  DorikOutcome last = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(last.Exited && last.ExitStatus == 0) << Describe(last) << "\n" << last.Output;
  int wrong = 0;
  size_t lost = 0, doubled = 0;
  std::string problems;
  for (size_t i = 0; i < board.Listings.size(); ++i) {
    ListingAfterAppends judged = JudgeAppends(board.Listings[i], appended[i], ReadFile(board.Listings[i].HostPath));
    lost += judged.Missing;
    doubled += judged.Doubled;
    if (!judged.Problem.empty() && ++wrong <= 3) problems += judged.Problem + "\n";
  }
  EXPECT_EQ(wrong, 0) << lost << " lines lost, " << doubled << " doubled; the first:\n" << problems;
  EXPECT_EQ(StrayFiles(board), std::vector<std::string>{});
  PrintFigures("held handles", std::to_string(lines.load()) + " lines appended by " + std::to_string(kNodes) +
                                   " nodes through handles held across " + std::to_string(runs) + " runs (" +
                                   std::to_string(left) + " rewrites left for a later run); " +
                                   std::to_string(lost) + " lost, " + std::to_string(doubled) + " doubled");
}

// The board removes listings and puts them back while runs go on: a
// listing gone when the step opens it is skipped with a warning, never the
// end of the run.
TEST(LiveBoard, ListingsRemovedDuringRunsAreSkipped) {
  std::mt19937_64 random(FaultSeed() + 32);
  ScratchFolder scratch;
  FaultBoardShape shape;
  shape.MainDirectories = 30;
  shape.SecondDirectories = 10;
  shape.SmallestListing = 512;
  shape.LargestListing = 2048;
  shape.Seed = random();
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  std::atomic<bool> stop{false};
  std::atomic<int> removals{0};
  std::thread board_([&] {
    std::mt19937_64 pick(random());
    while (!stop.load()) {
      const FaultListing& listing = board.Listings[pick() % board.Listings.size()];
      std::string text = ReadFile(listing.HostPath);
      if (unlink(listing.HostPath.c_str()) == 0) removals.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50 + pick() % 500));
      WriteFile(listing.HostPath + ".new", text.empty() ? listing.OldText : text);
      rename((listing.HostPath + ".new").c_str(), listing.HostPath.c_str());
    }
  });
  const int wantedRuns = kSanitizedProgram ? 60 : 300;
  int runs = 0, skipped = 0;
  std::string firstFailure;
  for (; runs < wantedRuns && firstFailure.empty(); ++runs) {
    DorikLaunch launch{"", board.Folder};
    launch.SeparateErrors = true;
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 300);
    if (!(outcome.Exited && outcome.ExitStatus == 0)) {
      firstFailure = "run " + std::to_string(runs + 1) + ": " + Describe(outcome) + "\n" + outcome.Output;
    }
    // The plain form names missing listings among its warnings.
    if (!outcome.Errors.empty()) ++skipped;
  }
  stop.store(true);
  board_.join();
  EXPECT_EQ(firstFailure, "");
  PrintFigures("listings removed", std::to_string(removals.load()) + " removals during " + std::to_string(runs) +
                                       " runs, " + std::to_string(skipped) +
                                       " runs warned of a listing that was gone; every run ended 0");
}

// The exact case: a run stopped while it writes the new text of a large
// listing, a line appended to that listing, the run continued. The new text
// is dropped, the listing stays as the board left it, a warning names it,
// and the next run rewrites it with the line.
TEST(LiveBoard, ListingChangedWhileItsRewriteIsWrittenIsLeftToTheBoard) {
  ScratchFolder scratch;
  FaultBoardShape shape;
  shape.MainDirectories = 6;
  shape.SecondDirectories = 2;
  shape.SmallestListing = 2048;
  shape.LargestListing = 16 * 1024;
  shape.HugeListing = (kSanitizedProgram ? 8u : 32u) << 20;
  shape.Seed = FaultSeed() + 22;
  FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
  const size_t huge = static_cast<size_t>(shape.MainDirectories) - 1;
  FaultListing& listing = board.Listings[huge];
  const std::string name = listing.DosPath.substr(listing.DosPath.rfind('\\') + 1);
  const std::string line = BoardEntryLine(1, listing.DosPath);
  // The board appends a whole line: the listing it appends to ends with a
  // line end (some generated listings do not, and the appended line would
  // join their last one).
  if (listing.OldText.size() < 2 || listing.OldText.compare(listing.OldText.size() - 2, 2, "\r\n") != 0) {
    listing.OldText += "\r\n";
    WriteFile(listing.HostPath, listing.OldText);
  }

  DorikLaunch launch{"", board.Folder};
  launch.SeparateErrors = true;
  // Stopped once a temporary file in the listing's folder is larger than
  // any other listing there: the large listing's new text is being written.
  // A run that ends before it is seen so is followed by another.
  DorikProcess process;
  bool stopped = false;
  int attempts = 0;
  for (; attempts < 4 && !stopped; ++attempts) {
    process = StartDorik(launch);
    Clock::time_point give = Clock::now() + std::chrono::seconds(120);
    while (!DorikHasEnded(process) && Clock::now() < give && !stopped) {
      DIR* dir = opendir(listing.HostFolder.c_str());
      while (dirent* entry = dir ? readdir(dir) : nullptr) {
        struct stat info;
        std::string path = listing.HostFolder + "/" + entry->d_name;
        if (std::strncmp(entry->d_name, ".dorik-", 7) == 0 && stat(path.c_str(), &info) == 0 &&
            info.st_size > static_cast<off_t>(4 * shape.LargestListing)) {
          stopped = kill(process.Pid, SIGSTOP) == 0 && WaitUntilStopped(process);
          break;
        }
      }
      if (dir) closedir(dir);
    }
    if (!stopped) {
      DorikOutcome outcome = WaitForDorik(process);
      ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
    }
  }
  ASSERT_TRUE(stopped) << "the rewrite of the large listing was never seen in " << attempts << " runs";
  const std::string before = ReadFile(listing.HostPath);
  ASSERT_TRUE(AppendAsTheBoardDoes(listing.HostPath, line));
  kill(process.Pid, SIGCONT);
  DorikOutcome outcome = WaitForDorikWithin(process, 300);
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
  // Compared by first difference: the listing is tens of megabytes.
  EXPECT_EQ(FirstDifference(before + line + "\r\n", ReadFile(listing.HostPath)), "")
      << listing.DosPath << " is not as the board left it";
  EXPECT_NE(outcome.Errors.find("changed"), std::string::npos) << "no warning: " << outcome.Errors;
  EXPECT_NE(outcome.Errors.find(name), std::string::npos) << "the warning does not name " << name << ": "
                                                            << outcome.Errors;
  EXPECT_EQ(TemporaryFiles(board), std::vector<std::string>{});
  // The other listings were rewritten as usual.
  for (size_t i = 0; i < board.Listings.size(); ++i) {
    if (i == huge) continue;
    std::string why;
    EXPECT_EQ(JudgeListing(board.Listings[i], ReadFile(board.Listings[i].HostPath), 0, why),
              ListingVerdict::Rewritten)
        << board.Listings[i].DosPath << " " << why;
  }

  DorikOutcome next = RunDorikToEnd({"", board.Folder});
  ASSERT_TRUE(next.Exited && next.ExitStatus == 0) << Describe(next) << "\n" << next.Output;
  EXPECT_EQ(RewriteProblem(listing, listing.Body + line + "\r\n", ReadFile(listing.HostPath)), "");
  PrintFigures("listing changed during its rewrite",
               "a line appended to a " + std::to_string(shape.HugeListing >> 20) +
                   " MB listing while its new text was written: new text dropped, warning naming it, the next run"
                   " rewrote it with the line");
}

}  // namespace
