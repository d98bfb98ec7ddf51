// The temporary files a signal handler removes: a table of host paths,
// prepared before they are armed, so that the handler only reads them and
// calls unlink. Every temporary file of the run is armed before it exists
// and disarmed once it is renamed or removed.
#ifndef DORIK_PLATFORM_SIGNALCLEANUP_H
#define DORIK_PLATFORM_SIGNALCLEANUP_H

#include <string>

// Arms `path` for removal by a signal; returns its slot, or -1 when the path
// is too long to arm (the file is then left behind by a signal, and removed
// by the next run).
int ArmCleanupPath(const std::string& path);

// Disarms a slot of ArmCleanupPath (-1 does nothing).
void DisarmCleanupPath(int slot);

// Removes every armed path. Async-signal-safe.
void RemoveArmedPaths();

// Forgets every armed path without removing it (a child process after fork).
void ForgetArmedPaths();

// Makes Ctrl-C (SIGINT) and SIGTERM end the run cleanly: the armed paths
// removed, `restoreTerminal` called (it must be async-signal-safe), exit
// status 130 or 143. Also ignores SIGXFSZ, so that a write beyond the
// file-size limit fails with "Disk full" instead of killing the process.
void InstallInterruptHandlers(void (*restoreTerminal)());

#endif
