// The whole run, from the title screen to the closing line: the settings,
// the run-long lists, and a conference pass for every conference that
// CONF.DRK selects, in ascending order.
#ifndef DORIK_RUN_RUNSEQUENCE_H
#define DORIK_RUN_RUNSEQUENCE_H

#include "run/RunOptions.h"

// Runs everything; returns the exit status of a normal run: 0, or 3 when
// the options ask for strictness and the run gave warnings. Failures end the
// process through FatalRunError.
int RunDorik(const RunOptions& options = RunOptions{});

#endif
