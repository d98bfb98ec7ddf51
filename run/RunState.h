// What lives for the whole run: the settings, the Main Board roster, the
// tally and the options. The run sequence owns it; the conference pass and
// the directory step are handed it.
#ifndef DORIK_RUN_RUNSTATE_H
#define DORIK_RUN_RUNSTATE_H

#include "analysis/EntryStatistics.h"
#include "analysis/MainBoardRoster.h"
#include "run/RunOptions.h"
#include "tables/Settings.h"

struct RunState {
  Settings RunSettings;     // loaded once, read by every step
  MainBoardRoster Roster;   // built during the pass over conference 1
  Tally Counts;             // slots 1-3 per directory, slot 4 per conference
  RunOptions Options;       // the command line's and the settings file's
};

#endif
