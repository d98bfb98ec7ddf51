// What the run will go through, for its overall progress: every directory
// step of the conferences CONF.DRK selects, in the order the passes take
// them, and the bytes of each step's listing. Looked for only when the
// progress is shown; it opens the tables and the listings for reading and
// changes nothing.
#ifndef DORIK_RUN_SURVEY_H
#define DORIK_RUN_SURVEY_H

#include <cstdint>

#include "tables/Settings.h"

// Counts the steps and their listings' bytes and hands the totals to the
// progress (console/Progress.h). Called before the first conference pass,
// while no channel is open.
void SurveyBoard(const Settings& settings);

// The bytes of the next step's listing, in the order of the survey; 0 when
// it has none, or when the board was not surveyed.
int64_t NextSurveyedListingBytes();

#endif
