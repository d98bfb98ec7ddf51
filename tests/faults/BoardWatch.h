// What a run does to a board, seen as it happens: the names it creates and
// moves into place and the writes it makes in the board's folders (through
// inotify). A test that must act in the middle of a run picks its moment by
// the run's own progress ("after the 12th backup appeared"), never by the
// clock, so that a slow or loaded machine moves the moment along with the
// run instead of past its end.
#ifndef DORIK_TESTS_FAULTS_BOARDWATCH_H
#define DORIK_TESTS_FAULTS_BOARDWATCH_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/faults/FaultRun.h"

enum class BoardEvent {
  TemporaryFile,  // a name starting with ".dorik-" was created or moved into place
  Backup,         // a name ending in ".BAK" was created or moved into place
  Replacement,    // another name was moved into place: a listing or a list replaced
  ListWrite,      // a write in the board folder (the lists and their temporary files)
  ListingWrite,   // a write in a listing folder
};
constexpr int kBoardEventKinds = 5;

const char* BoardEventName(BoardEvent kind);

struct BoardWatch {
  // Watches the board folder and the listing folders.
  BoardWatch(const std::string& boardFolder, const std::vector<std::string>& listingFolders);
  ~BoardWatch();
  BoardWatch(const BoardWatch&) = delete;
  BoardWatch& operator=(const BoardWatch&) = delete;

  bool Ok() const { return Handle >= 0; }
  // Drops the events that came so far and sets the counts to zero.
  void Reset();
  // Counts the events that have come, waiting up to `milliseconds` for the
  // first; false when none came.
  bool Read(int milliseconds);

  int64_t Counts[kBoardEventKinds] = {};
  int64_t Count(BoardEvent kind) const { return Counts[static_cast<int>(kind)]; }
  bool Overflowed = false;  // the kernel dropped events: the counts are too low
  int Handle = -1;
  int BoardDescriptor = -1;
};

// A moment of a run: when the watch has counted `Count` events of `Kind`.
struct RunMoment {
  BoardEvent Kind = BoardEvent::Backup;
  int64_t Count = 1;
  std::string Describe() const;  // "after backup 12"
};

// Runs `launch` to its end while the watch counts; the counts of the
// complete run are left in the watch.
DorikOutcome RunWatched(const DorikLaunch& launch, BoardWatch& watch);

// Starts a run and sends it `signalNumber` once the watch has counted the
// moment's events. `sent` tells whether the signal went out before the run
// ended on its own.
DorikOutcome RunUntilMoment(const DorikLaunch& launch, BoardWatch& watch, const RunMoment& moment,
                            int signalNumber, bool& sent);
// The same without waiting for the end (for a signal such as SIGSTOP): the
// process is left to the caller, who must wait for it.
DorikProcess StartUntilMoment(const DorikLaunch& launch, BoardWatch& watch, const RunMoment& moment,
                              int signalNumber, bool& sent);

// `count` moments spread over a run whose complete counts are `totals`:
// every kind that happened takes its turn, and within a kind the moments
// fall one in each of equal slices of its events, in random order.
std::vector<RunMoment> PlanMoments(const int64_t (&totals)[kBoardEventKinds], int count, std::mt19937_64& random);

#endif
