// The whole run, from the title screen to the closing line: the settings,
// the run-long lists, and a conference pass for every conference that
// CONF.DRK selects, in ascending order.
#ifndef DORIK_RUN_RUNSEQUENCE_H
#define DORIK_RUN_RUNSEQUENCE_H

#include "analysis/EntryStatistics.h"
#include "analysis/MainBoardRoster.h"
#include "run/RunOptions.h"
#include "tables/Settings.h"

// What lives for the whole run.
struct RunState {
  Settings RunSettings;     // loaded once, read by every step
  MainBoardRoster Roster;   // built during the pass over conference 1
  Tally Counts;             // slots 1-3 per directory, slot 4 per conference
  RunOptions Options;       // the command line's and the settings file's
};

// Runs everything; returns the exit status of a normal run: 0, or 3 when
// the options ask for strictness and the run gave warnings. Failures end the
// process through FatalRunError.
int RunDorik(const RunOptions& options = RunOptions{});

#endif
