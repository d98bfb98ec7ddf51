// The benchmark's timer: runs one command and writes its wall time, its peak
// resident set size and its exit status to a result file.
//
// The peak comes from wait4. Linux carries the peak of the process that
// forks over to the child, so a large parent (such as the Python runner)
// would show up as the child's peak; this small program is the parent
// instead. Standard input, output and error are passed on unchanged, so the
// command can run on a terminal.
//
// usage: dorik-bench-measure RESULT FOLDER COMMAND [ARGUMENT...]
// RESULT receives one line: "wall-seconds peak-KiB status columns lines
// user-seconds system-seconds" (columns and lines of the terminal on standard
// output, 0 0 when none; the processor times of the command and its children).
#include <cstdio>
#include <ctime>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dorik-bench-measure RESULT FOLDER COMMAND [ARGUMENT...]\n");
    return 2;
  }
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = {};
  struct timespec started, ended;
  clock_gettime(CLOCK_MONOTONIC, &started);
  pid_t child = fork();
  if (child < 0) {
    std::perror("dorik-bench-measure: fork");
    return 1;
  }
  if (child == 0) {
    if (chdir(argv[2]) != 0) {
      std::perror("dorik-bench-measure: chdir");
      _exit(127);
    }
    execv(argv[3], argv + 3);
    std::perror("dorik-bench-measure: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("dorik-bench-measure: wait4");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &ended);
  double wall = static_cast<double>(ended.tv_sec - started.tv_sec) +
                static_cast<double>(ended.tv_nsec - started.tv_nsec) / 1e9;
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char partial[4096];
  std::snprintf(partial, sizeof partial, "%s.part", argv[1]);
  std::FILE* result = std::fopen(partial, "w");
  if (result == nullptr) {
    std::perror("dorik-bench-measure: result");
    return 1;
  }
  double user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  double system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(result, "%.6f %ld %d %d %d %.6f %.6f\n", wall, usage.ru_maxrss, exitStatus, size.ws_col,
               size.ws_row, user, system);
  if (std::fclose(result) != 0 || std::rename(partial, argv[1]) != 0) {
    std::perror("dorik-bench-measure: result");
    return 1;
  }
  return 0;
}
