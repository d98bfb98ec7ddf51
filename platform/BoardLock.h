// One run per board: a lock on a file in the board's working directory,
// held until the process ends in any way (kill -9 included: the host drops
// the lock with the process).
#ifndef DORIK_PLATFORM_BOARDLOCK_H
#define DORIK_PLATFORM_BOARDLOCK_H

// The lock file, in the working directory. No DOS name can name it.
constexpr char kBoardLockName[] = ".dorik.lock";

// Takes the board's lock for this process. Returns 0, or -1 when another
// process holds it (`holder` receives its process number, 0 when unknown),
// or the host error number when the lock file cannot be made.
int AcquireBoardLock(long& holder);

// Lets the board's lock go (the end of a run; a process that ends lets it
// go by itself).
void ReleaseBoardLock();

#endif
