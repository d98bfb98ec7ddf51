// The command line of dorik:
//
//   dorik [-C DIR] [-c FILE] [-q | -v] [--strict] [--new-files DAYS] [--web DIR]
//   dorik --help | --version
//
// PrepareRun reads the options, changes into the board's working directory,
// makes sure a board is there, reads the settings file and hands the drive
// map to the path mapping. It is compiled with exceptions (CLI11 and toml++
// throw) and turns every one of them into a message and an exit status, so
// that the caller, built without exceptions, only sees the result.
#ifndef DORIK_CLI_COMMANDLINE_H
#define DORIK_CLI_COMMANDLINE_H

#include "platform/ErrorCodes.h"
#include "run/RunOptions.h"

// True when the run is to start with `options`; false when the process is
// to end with `status` (--help and --version: 0; a usage error or a fault
// in the settings file: 2, with a message on standard error; no DORIK.CNF
// in the working directory: 1). Nothing is created or changed either way.
bool PrepareRun(int argc, char** argv, RunOptions& options, int& status);

#endif
