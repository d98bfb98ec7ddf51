// dorik: run in a board's working directory, with no arguments.
#include "platform/Errors.h"
#include "run/RunSequence.h"

int main() {
  InstallInterruptHandlers();
  return RunDorik();
}
