// Deciding whether a listing changed since the system last rewrote it: the
// stamp line of its banner against the file's own date and time of last write.
#ifndef DORIK_ANALYSIS_CHANGEDETECTION_H
#define DORIK_ANALYSIS_CHANGEDETECTION_H

#include <string_view>

enum class DirStatus : int {
  Unchanged = 0,   // counted and listed, not rewritten
  Regenerate = 1,  // backed up and rewritten
  Shared = 2,      // a Main Board listing already handled in this run
};

// Seconds the stamp and the file's time of day may lie apart either way.
constexpr int kStampTolerance = 15;

// Unchanged when the first stamp line of the listing lies within the
// tolerance of the file's time of last write on the same date; Regenerate
// otherwise, and when there is no stamp line. The scan stops at the first
// stamp line. The listing is open on the Input channel `channel`, which is
// left open and rewound to its start.
DirStatus CheckOpenListingChanged(int channel);

#endif
