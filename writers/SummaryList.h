// The summary list: a banner with the board name and the stamp, a column
// heading, then for each processed conference its heading, its directory
// lines and its totals (written by the conference-list writer).
#ifndef DORIK_WRITERS_SUMMARYLIST_H
#define DORIK_WRITERS_SUMMARYLIST_H

#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

constexpr int kConferenceHeadingWidth = 19;

// Creates the summary list at SummaryListPath and writes its head.
void StartSummaryList(const Settings& settings);

// An empty line, the conference's name (with " Conference" unless it is
// "Main Board", padded to 19 characters), 19 hyphens and an empty line.
void WriteConferenceHeading(const ConferenceRecord& conference);

#endif
