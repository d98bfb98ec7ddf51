// One run per board: a lock on a file in the board's working directory,
// held until the process ends in any way (kill -9 included: the host drops
// the lock with the process).
#ifndef DORIK_PLATFORM_BOARDLOCK_H
#define DORIK_PLATFORM_BOARDLOCK_H

// The lock file, in the working directory. No DOS name can name it.
constexpr char kBoardLockName[] = ".dorik.lock";

// Takes the board's lock for this process. Returns 0, or -1 when another
// process holds it (`holder` receives its process number, 0 when unknown),
// or the host error number when the lock file cannot be made (EISDIR: a
// folder has the lock's name). The lock file is a plain file with one name:
// whatever else stands at its name (a symbolic link, a hard link to another
// file, a FIFO, a device) is removed first, never written through.
int AcquireBoardLock(long& holder);

// True when the run of process `pid`, which made a temporary file, has
// ended: no process has that number any more. A live process of the number
// counts as the run (it may be another board's run that shares a folder),
// and this process is never gone; so a temporary file is removed only when
// the run that made it can no longer be writing it.
bool RunIsGone(long pid);

// Lets the board's lock go (the end of a run; a process that ends lets it
// go by itself).
void ReleaseBoardLock();

#endif
