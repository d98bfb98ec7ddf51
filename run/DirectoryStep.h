// One file directory of a conference: the status decisions, the backup and
// rewrite, the count, the master list, the list lines and the accumulation.
#ifndef DORIK_RUN_DIRECTORYSTEP_H
#define DORIK_RUN_DIRECTORYSTEP_H

#include <string_view>

#include "run/RunState.h"
#include "tables/ConferenceTables.h"

enum class DirectoryKind { Regular, RecentUploads, PrivateUploads };

struct DirectoryInput {
  DirectoryKind Kind;
  int ConferenceNumber;
  const ConferenceRecord* Conference;
  std::string_view ListingPath;   // as stored: 30 characters, or 28 for the uploads
  std::string_view Description;   // 34 characters
  int DirNumber;                  // record number, 1000 or 1001
  int ListNumber;                 // record number, N + 2 for Recent Uploads, 0 for Private Uploads
};

void RunDirectoryStep(const DirectoryInput& input, RunState& state);

// Tells the operator of every rewrite that was dropped because the board
// changed its listing meanwhile (the screen's message area and standard error).
void ReportDroppedRewrites();

#endif
