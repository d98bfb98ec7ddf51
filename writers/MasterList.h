// The master list ALLFILES.TXT: the operator's header text from
// ALLFILES.DRK, then a section per directory: a plain banner (no colour
// codes), the directory's entries and a spacer line. The entries and the
// spacer line are written by the body copy of the listing rewrite.
#ifndef DORIK_WRITERS_MASTERLIST_H
#define DORIK_WRITERS_MASTERLIST_H

#include <string_view>

#include "analysis/EntryStatistics.h"

constexpr std::string_view kMasterListFileName = "ALLFILES.TXT";
constexpr std::string_view kMasterHeadFileName = "ALLFILES.DRK";

// Creates ALLFILES.TXT and copies ALLFILES.DRK into it.
void StartMasterList();

// The nine-line plain banner of a directory's section.
void WriteMasterBanner(std::string_view description, const Tally& tally);

#endif
