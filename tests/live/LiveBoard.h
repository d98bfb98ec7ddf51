// Helpers of the live-board tests: what a folder tree holds (to tell that a
// run changed nothing), who holds a board's run lock, the temporary files
// runs leave, and whether a list is whole.
#ifndef DORIK_TESTS_LIVE_LIVEBOARD_H
#define DORIK_TESTS_LIVE_LIVEBOARD_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/FaultBoard.h"

// The name of the lock file in a board's working directory.
constexpr const char* kLockFileName = ".dorik.lock";
// Status of a run that found another run going on the same board.
constexpr int kBoardBusyStatus = 75;

// Whether the program under test runs with the sanitizers (slower, larger).
#ifdef DORIK_SANITIZE
constexpr bool kSanitizedProgram = true;
#else
constexpr bool kSanitizedProgram = false;
#endif

// One entry of a folder tree, with what a run could change about it.
struct TreeEntry {
  std::string Path;        // relative to the tree's top
  mode_t Mode = 0;
  int64_t Size = 0;
  int64_t Modified = 0;    // nanoseconds
  uint64_t Device = 0;
  uint64_t Inode = 0;
  std::string LinkTarget;  // of a symbolic link
  uint64_t Content = 0;    // fingerprint of a plain file's bytes
  bool operator==(const TreeEntry&) const = default;
};

// Every entry below `folder` (links not followed), sorted by path. `skip`
// names entries (relative paths) left out, with what is below them.
std::vector<TreeEntry> SnapshotTree(const std::string& folder, const std::vector<std::string>& skip = {});
// The same below an open folder (for folders whose path is too long to name).
std::vector<TreeEntry> SnapshotTreeAt(int folderHandle);
// "" when equal, otherwise the first entry that differs.
std::string TreeDifference(const std::vector<TreeEntry>& before, const std::vector<TreeEntry>& after);

// The process holding a flock on `path` according to /proc/locks; 0 when
// none (or when the file does not exist).
pid_t FlockHolder(const std::string& path);

// Names starting with ".dorik-" in the board folder and its listing folders
// (the run lock is not one of them), as host paths.
std::vector<std::string> TemporaryFiles(const FaultBoard& board);

// Whether `text` holds `number` as a whole number (not as part of a longer one).
bool HoldsNumber(const std::string& text, long number);

// The lists of a fault board: the conference lists, the summary list and
// the master list, as host paths.
std::vector<std::string> ListPaths(const FaultBoard& board);

// Whether `actual` is a complete list of the same shape as `complete`: the
// same length, and the same bytes except that digits may differ from digits
// (the time of the run). `why` describes the first difference.
bool SameListShape(const std::string& complete, const std::string& actual, std::string& why);

// The listings whose .BAK is the same file as the listing itself.
std::vector<std::string> ListingsSharingTheirBackup(const FaultBoard& board);

// A file outside every board the run may touch, with its bytes and time.
struct Victim {
  std::string Path;
  std::string Bytes;
  int64_t Time = 0;
};
Victim PlantVictim(const std::string& path, const std::string& bytes);
// "" when the victim keeps its bytes and time; otherwise what changed.
std::string VictimChange(const Victim& victim);

// Bounds what a run may take, so that a run gone wrong (reading a device
// without end) fails quickly instead of filling the machine: `megabytes` of
// memory (the address space; under the sanitizers, which reserve vast
// address space, their own limit of resident size) and of any file it writes.
struct DorikLaunch;
void BoundRun(DorikLaunch& launch, uint64_t megabytes);

// Removes a folder tree, however deep, below an open folder `parent`.
void RemoveTreeAt(int parent, const std::string& name);

#endif
