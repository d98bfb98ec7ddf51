// The temporary files a signal handler removes: a table of host paths,
// prepared before they are armed, so that the handler only reads them and
// calls unlink. Every temporary file of the run is armed before it exists
// and disarmed once it is renamed or removed.
#ifndef DORIK_PLATFORM_SIGNALCLEANUP_H
#define DORIK_PLATFORM_SIGNALCLEANUP_H

#include <signal.h>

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

// Makes every signal that ends a run by default end it cleanly: Ctrl-C
// (SIGINT), SIGTERM, SIGHUP (the terminal closed), SIGQUIT, SIGUSR1,
// SIGUSR2 and SIGALRM remove the armed paths, call `restoreTerminal` (it
// must be async-signal-safe) and exit with status 128 + the signal's number
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT). A
// process started with SIGHUP ignored (nohup) keeps it ignored. Also does
// what IgnoreHarmlessSignals does.
void InstallInterruptHandlers(void (*restoreTerminal)());

// Ignores the signals that must not end a run, where they still have their
// default action: SIGPIPE (a closed standard output or error: the write
// fails and the run goes on, its status unchanged), SIGXFSZ (a write beyond
// the file-size limit fails with "Disk full") and SIGIO (the notice that a
// lease is broken). The program calls it first of all; so does the first
// channel a process opens.
void IgnoreHarmlessSignals();

// Makes the signals that end a run wait (blocked) until ReleaseEndingSignals,
// for a step that must not be cut in two; `previous` keeps the mask before.
void HoldEndingSignals(sigset_t& previous);
void ReleaseEndingSignals(const sigset_t& previous);

#endif
