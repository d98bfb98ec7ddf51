// The conference list: one file per processed conference with its head,
// a line per processed directory and the conference's totals. The directory
// lines and the totals go to the summary list as well when it is enabled.
#ifndef DORIK_WRITERS_CONFERENCELIST_H
#define DORIK_WRITERS_CONFERENCELIST_H

#include <string_view>

#include "analysis/EntryStatistics.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

constexpr std::string_view kDirectoryHeadFileName = "DIRHEAD";
constexpr char kTotalsFill = '\x1E';  // code 30, between count and kilobytes

// DIRHEAD, the banner with the board name, the conference title, the stamp
// and the column heading, then a line holding one blank.
void WriteConferenceListHead(const Settings& settings, const ConferenceRecord& conference);

// The 74-column line of one directory: list number, description, on-line
// count and bytes of slot 1. Written to the conference list and, when the
// summary list is enabled, to it as well.
void WriteDirectoryLine(const Settings& settings, int listNumber, std::string_view description,
                        const Tally& tally);

// An empty line and the 75-column totals line of slot 4, to each enabled list.
void WriteConferenceTotals(const Settings& settings, const Tally& tally);

#endif
