// The whole run, from the title screen to the closing line: the settings,
// the run-long lists, and a conference pass for every conference that
// CONF.DRK selects, in ascending order.
#ifndef DORIK_RUN_RUNSEQUENCE_H
#define DORIK_RUN_RUNSEQUENCE_H

#include "run/RunOptions.h"

// Runs everything and returns the exit status (platform/ErrorCodes.h): 0;
// 3 when the options ask for strictness and the run gave warnings; 1 when
// the web pages could not be written (every listing and list was), when the
// working directory cannot be named or the lock cannot be made; 2 when an
// option or the settings file names an output that is a file the run reads;
// 75 when another run holds the board's lock. A failure of a file operation
// ends the process with the fatal report (status 1) instead of returning.
int RunDorik(const RunOptions& options = RunOptions{});

#endif
