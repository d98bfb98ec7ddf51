// dorik: run in a board's working directory. The command line and the
// settings file are read first (cli/); without options the run is the plain
// run of the board.
#include "cli/CommandLine.h"
#include "platform/SignalCleanup.h"
#include "run/RunSequence.h"

int main(int argc, char** argv) {
  // First of all: a closed standard output or error never ends the run, not
  // even with the first message.
  IgnoreHarmlessSignals();
  RunOptions options;
  int status = kExitSuccess;
  if (!PrepareRun(argc, argv, options, status)) return status;
  return RunDorik(options);
}
