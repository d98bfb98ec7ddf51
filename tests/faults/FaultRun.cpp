/*
 * Runs a program as a forked child with its output captured in temporary files, and prepares the
 * folders, mounts and permissions it runs under. A start yields a DorikProcess that must be waited
 * for once: that wait reaps the child, turns its status into a DorikOutcome and deletes the output
 * files. The polling helpers in between look at the child without reaping it, so they can come
 * before the wait. Mounting and changing user need root; callers learn by a false result when
 * these are refused.
 */
#include "tests/faults/FaultRun.h"

#include <random>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif

namespace {

// An empty TMPDIR counts as unset, since the patterns built on it would otherwise start at the
// root folder.
std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

// The result goes to execve, which does not search PATH, and the child has changed folder by then:
// a relative path is looked up from the board's folder.
std::string ProgramPath() {
  const char* given = std::getenv("DORIK_FAULT_PROGRAM");
  return given && *given ? given : DORIK_BINARY;
}

// When a temporary file cannot be made, the process comes back with Pid -1, and WaitForDorik turns
// that into an outcome with Exited false.
DorikProcess StartDorik(const DorikLaunch& launch) {
  DorikProcess process;
  std::string pattern = TemporaryBase() + "/dorik-fault-output-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int output = mkstemp(name.data());
  if (output < 0) return process;
  process.OutputPath = name.data();
  int errors = -1;
  if (launch.SeparateErrors) {
    std::string errorPattern = TemporaryBase() + "/dorik-fault-errors-XXXXXX";
    std::vector<char> errorName(errorPattern.begin(), errorPattern.end());
    errorName.push_back('\0');
    errors = mkstemp(errorName.data());
    if (errors < 0) {
      close(output);
      unlink(process.OutputPath.c_str());
      return process;
    }
    process.ErrorPath = errorName.data();
  }
  // The environment of the child, made before the fork: the test's own,
  // less any drive map it inherited (a board's drives are the test's
  // choice) and less the names the launch sets.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view inherited(*entry);
    std::string_view name = inherited.substr(0, inherited.find('='));
    bool replaced = name.substr(0, 12) == "DORIK_DRIVE_";
    for (const std::string& given : launch.Environment) {
      // Names are compared whole, up to the equals sign: a given A=1 drops an inherited A=2 but
      // leaves AB=2.
      if (std::string_view(given).substr(0, given.find('=')) == name) replaced = true;
    }
    if (!replaced) environment.push_back(*entry);
  }
  for (const std::string& entry : launch.Environment) environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);
  std::string binary = launch.Binary.empty() ? ProgramPath() : launch.Binary;
  std::vector<char*> arguments = {const_cast<char*>(binary.c_str())};
  for (const std::string& argument : launch.Arguments) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // The signals a test sends stay blocked until the child has their
  // default actions back: sent early, they end the child rather than being
  // lost to a disposition it inherited (a shell starts background jobs with
  // SIGINT ignored).
  sigset_t sent, before;
  sigemptyset(&sent);
  sigaddset(&sent, SIGINT);
  sigaddset(&sent, SIGTERM);
  sigprocmask(SIG_BLOCK, &sent, &before);
  // Taken before the fork, so Seconds and the guard's limit both include the time to start the
  // program.
  process.Started = std::chrono::steady_clock::now();
  pid_t child = fork();
  // Each setup step that fails has its own exit status: 125 redirection, 124 change of user, 126
  // working directory, 123 limits, 127 exec.
  if (child == 0) {
    // Only calls that are safe between fork and exec.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int input = open("/dev/null", O_RDONLY);
    // Without separate errors both streams share one open file and its offset, so their text
    // interleaves instead of overwriting.
    if (input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors >= 0 ? errors : output, 2) < 0) {
      _exit(125);
    }
    if (launch.Unprivileged) {
      // The order matters: once setuid has given up root, the groups can no longer be changed. The
      // output files are already open, so the new user needs no access to them.
      if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobodyUser) != 0) _exit(124);
    }
    // Entered after the change of user, so the folder's permissions are tested against the user
    // the program runs as.
    if (launch.FolderHandle >= 0 ? fchdir(launch.FolderHandle) != 0 : chdir(launch.Folder.c_str()) != 0) _exit(126);
    if (launch.FileSizeLimit != RLIM_INFINITY) {
      struct rlimit limit;
      limit.rlim_cur = launch.FileSizeLimit;
      // With the hard limit lowered too, an unprivileged program cannot raise it again. The limit
      // also covers the redirected output files.
      limit.rlim_max = launch.FileSizeLimit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
    }
    if (launch.AddressSpaceLimit != RLIM_INFINITY) {
      struct rlimit limit;
      limit.rlim_cur = launch.AddressSpaceLimit;
      limit.rlim_max = launch.AddressSpaceLimit;
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
    }
    execve(binary.c_str(), arguments.data(), environment.data());
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(output);
  if (errors >= 0) close(errors);
  process.Pid = child;
  return process;
}

DorikOutcome WaitForDorik(DorikProcess& process) {
  DorikOutcome outcome;
  if (process.Pid <= 0) return outcome;
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, where getrusage would mix in children reaped
  // earlier.
  while (wait4(process.Pid, &status, 0, &usage) < 0) {
  }
  outcome.PeakKilobytes = usage.ru_maxrss;
  outcome.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - process.Started).count();
  if (WIFEXITED(status)) {
    outcome.Exited = true;
    outcome.ExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.Signal = WTERMSIG(status);
  }
  outcome.Output = ReadFile(process.OutputPath);
  unlink(process.OutputPath.c_str());
  if (!process.ErrorPath.empty()) {
    outcome.Errors = ReadFile(process.ErrorPath);
    // With separate errors, Output is all of standard output followed by all of standard error,
    // not the order of writing.
    outcome.Output += outcome.Errors;
    unlink(process.ErrorPath.c_str());
  }
  // A second wait on the same process now returns a default outcome.
  process.Pid = -1;
  return outcome;
}

DorikOutcome WaitForDorikWithin(DorikProcess& process, double seconds) {
  // The limit counts from the start, not from this call: 10 seconds asked for 4 seconds into a run
  // leave 6.
  auto limit = process.Started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
  bool timedOut = false;
  while (process.Pid > 0 && !DorikHasEnded(process)) {
    if (std::chrono::steady_clock::now() >= limit) {
      kill(process.Pid, SIGKILL);
      timedOut = true;
      break;
    }
    // Only how soon a finished run is noticed depends on this pause.
    usleep(2000);
  }
  DorikOutcome outcome = WaitForDorik(process);
  outcome.TimedOut = timedOut;
  return outcome;
}

bool DorikHasEnded(const DorikProcess& process) {
  siginfo_t info;
  info.si_pid = 0;
  // WNOWAIT leaves the child to be reaped by WaitForDorik. With WNOHANG a running child gives
  // success and si_pid 0; a failing waitid counts as ended, so polling loops stop.
  if (waitid(P_PID, static_cast<id_t>(process.Pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

bool WaitUntilStopped(const DorikProcess& process) {
  siginfo_t info;
  info.si_pid = 0;
  while (waitid(P_PID, static_cast<id_t>(process.Pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  // An exit or a fatal signal also ends the wait, with a different si_code.
  return info.si_code == CLD_STOPPED;
}

DorikOutcome RunDorikToEnd(const DorikLaunch& launch) {
  DorikProcess process = StartDorik(launch);
  return WaitForDorik(process);
}

std::string Describe(const DorikOutcome& outcome) {
  // Tested first because a timed-out run also carries signal 9. A process that never started reads
  // as "signal 0".
  if (outcome.TimedOut) return "still running after the guard's limit (killed)";
  if (outcome.Exited) return "exit " + std::to_string(outcome.ExitStatus);
  return "signal " + std::to_string(outcome.Signal);
}

// Path stays empty when no folder could be made, and the destructor then does nothing. With 0
// bytes no mount is tried.
ScratchFolder::ScratchFolder(uint64_t bytes) {
  std::string pattern = TemporaryBase() + "/dorik-faults-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return;
  Path = name.data();
  if (bytes > 0) Mounted = MountSmallFileSystem(Path, bytes);
}

ScratchFolder::~ScratchFolder() {
  if (Path.empty()) return;
  // A mount point cannot be removed while mounted, and a tmpfs remounted read only would refuse
  // the deletions.
  if (Mounted) UnmountFileSystem(Path);
  std::error_code ignored;
  std::filesystem::remove_all(Path, ignored);
}

bool MountSmallFileSystem(const std::string& folder, uint64_t bytes) {
  if (geteuid() != 0) return false;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool RemountReadOnly(const std::string& folder) {
  return mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void UnmountFileSystem(const std::string& folder) {
  // If something still uses the mount, it is detached from the tree now and released when the last
  // user lets go.
  if (umount2(folder.c_str(), 0) != 0) umount2(folder.c_str(), MNT_DETACH);
}

uint64_t FreeBytes(const std::string& folder) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 are 4096000 bytes. A failed
  // query gives 0, the same as a full disk.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool CanRunUnprivileged(std::string& why) {
  if (geteuid() != 0) {
    why = "not running as root, so no other user can be taken on";
    return false;
  }
  // Tried in a child, because the test process could not become root again afterwards.
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobodyUser) != 0) _exit(1);
    // Root would ignore permission bits; the changed user must not.
    _exit(access("/root", W_OK) == 0 && geteuid() == 0 ? 2 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "cannot change to user " + std::to_string(kNobodyUser);
    return false;
  }
  return true;
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  // lchown changes a symbolic link itself, not its target. The top folder is done here, as the
  // iterator yields only what lies below it.
  if (lchown(path.c_str(), uid, gid) != 0) std::perror(path.c_str());
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (lchown(it->path().c_str(), uid, gid) != 0) std::perror(it->path().c_str());
  }
}

std::string CopyOfProgram(const std::string& folder) {
  std::string copy = folder + "/dorik-program";
  WriteFile(copy, ReadFile(ProgramPath()));
  chmod(copy.c_str(), 0755);
  return copy;
}

void PrintFigures(const std::string& name, const std::string& text) {
  // A test that failed tells so first: its figures are then what was tried,
  // not what held.
  const char* verdict = ::testing::Test::HasFailure() ? "FAILED, see above; tried: " : "";
  std::printf("FAULTS %s: %s%s\n", name.c_str(), verdict, text.c_str());
  std::fflush(stdout);
}

uint64_t FaultSeed() {
  static uint64_t seed = [] {
    const char* given = std::getenv("DORIK_FAULT_SEED");
    // An empty variable counts as unset. Tests add their own offsets to the seed, so one value
    // repeats them all.
    uint64_t value = given && *given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("FAULTS seed: %llu (set DORIK_FAULT_SEED to repeat)\n", static_cast<unsigned long long>(value));
    return value;
  }();
  return seed;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}
