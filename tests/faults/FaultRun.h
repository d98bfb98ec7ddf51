// Running the dorik program under faults: started in a board folder with
// standard input from /dev/null and its output in a file, optionally with a
// file-size limit or as the unprivileged user, then waited for, killed or
// signalled at a chosen moment. Also the scratch folders the big boards live
// in (a tmpfs of their own where the host allows mounting one) and the
// small file systems the full-disk cases fill.
#ifndef DORIK_TESTS_FAULTS_FAULTRUN_H
#define DORIK_TESTS_FAULTS_FAULTRUN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The user and group the unprivileged cases run as.
constexpr uid_t kNobodyUser = 65534;
constexpr gid_t kNobodyGroup = 65534;

// The program the tests run: DORIK_FAULT_PROGRAM when set, otherwise the
// one built with the tests.
std::string ProgramPath();

struct DorikLaunch {
  std::string Binary;                     // empty: ProgramPath()
  std::string Folder;                     // the board's working directory
  rlim_t FileSizeLimit = RLIM_INFINITY;   // RLIMIT_FSIZE of the child
  rlim_t AddressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS of the child
  bool Unprivileged = false;              // run as kNobodyUser / kNobodyGroup
  std::vector<std::string> Environment{}; // extra NAME=VALUE entries
  std::vector<std::string> Arguments{};   // the program's arguments
  int FolderHandle = -1;                  // when not -1: the working directory, by fchdir (Folder unused)
  bool SeparateErrors = false;            // standard error into DorikOutcome::Errors of its own
};

struct DorikProcess {
  pid_t Pid = -1;
  std::string OutputPath;
  std::string ErrorPath;   // when the launch separated standard error
  std::chrono::steady_clock::time_point Started;
};

struct DorikOutcome {
  bool Exited = false;     // ended through exit
  int ExitStatus = -1;     // when Exited
  int Signal = 0;          // the signal that ended it, otherwise
  double Seconds = 0;      // from start to end
  std::string Output;      // standard output and standard error
  std::string Errors;      // standard error alone, when the launch separated it
  long PeakKilobytes = 0;  // the child's ru_maxrss
  bool TimedOut = false;   // killed by WaitForDorikWithin
};

DorikProcess StartDorik(const DorikLaunch& launch);
DorikOutcome WaitForDorik(DorikProcess& process);
// Waits as WaitForDorik, but kills the process (SIGKILL) and sets TimedOut
// when it has not ended within `seconds`: a guard that turns a hang into a
// failure instead of a stuck test.
DorikOutcome WaitForDorikWithin(DorikProcess& process, double seconds);
// True when the process has ended (without reaping it).
bool DorikHasEnded(const DorikProcess& process);
// Waits until a process sent SIGSTOP has stopped (true) or has ended
// (false), without reaping it.
bool WaitUntilStopped(const DorikProcess& process);

// Runs to the end.
DorikOutcome RunDorikToEnd(const DorikLaunch& launch);

// "exit 1", "signal 9", or "still running after the guard's limit".
std::string Describe(const DorikOutcome& outcome);

// A fresh folder for a board; a tmpfs of `bytes` is mounted on it when the
// host allows it, otherwise it is a plain folder on the temporary file system.
struct ScratchFolder {
  explicit ScratchFolder(uint64_t bytes = 0);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string Path;
  bool Mounted = false;
};

// Mounts a tmpfs of `bytes` on `folder`; false when the host does not allow it.
bool MountSmallFileSystem(const std::string& folder, uint64_t bytes);
bool RemountReadOnly(const std::string& folder);
void UnmountFileSystem(const std::string& folder);

// Free bytes of the file system that holds `folder`.
uint64_t FreeBytes(const std::string& folder);

// Whether the unprivileged cases can run: the tests run as root and can
// change to kNobodyUser. `why` tells what is missing.
bool CanRunUnprivileged(std::string& why);

// Gives `path` and everything below it to `uid`:`gid`.
void ChownTree(const std::string& path, uid_t uid, gid_t gid);

// Copies the program into `folder` so that an unprivileged user can run it
// wherever the build lives; returns the copy's path.
std::string CopyOfProgram(const std::string& folder);

// The figures line every fault test prints: "FAULTS <name>: <text>", with
// "FAILED" before the text when the test has failed.
void PrintFigures(const std::string& name, const std::string& text);

// The seed of every random choice of the fault tests, printed once;
// DORIK_FAULT_SEED repeats a run.
uint64_t FaultSeed();

// The names separated by ", ".
std::string JoinedNames(const std::vector<std::string>& names);

#endif
