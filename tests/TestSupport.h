// Helpers shared by the tests: temporary board folders, whole-file reading
// and writing, the fixtures, running programs (dorik, dorik-board), and
// byte-exact comparison.
#ifndef DORIK_TESTS_TESTSUPPORT_H
#define DORIK_TESTS_TESTSUPPORT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the value goes out of scope.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string Path;                                  // absolute host path
  std::string File(std::string_view relative) const; // Path + "/" + relative
};

// Changes the current directory for the life of the value, then changes back.
struct ScopedCurrentDirectory {
  explicit ScopedCurrentDirectory(const std::string& path);
  ~ScopedCurrentDirectory();
  std::string Previous;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);   // "" when missing
bool HostFileExists(const std::string& path);
// Sets a file's modification time (seconds since the epoch).
void SetFileTime(const std::string& path, int64_t seconds);
int64_t GetFileTime(const std::string& path);

// Blank-padded (or cut) field of `width` characters.
std::string Field(std::string_view text, size_t width);

// Lines joined with CR LF after each line.
std::string CrLf(const std::vector<std::string>& lines);

// A program to run, and how.
struct ProgramCall {
  std::string Program;                   // host path
  std::vector<std::string> Arguments;
  std::string Folder;                    // its current directory
  std::string Input;                     // standard input; /dev/null when empty
  std::vector<std::string> Environment;  // NAME=VALUE entries to set, NAME entries to remove
  bool MergeErrors = false;              // standard error into Output too
};

// What a program run did.
struct ProgramResult {
  int ExitStatus = -1;  // exit status, or 128 + signal number
  std::string Output;   // standard output (and standard error with MergeErrors)
  std::string Errors;   // standard error, unless merged
};

// Runs a program and waits for it; its output goes to files, read back.
ProgramResult RunProgram(const ProgramCall& call);

// Result of running the dorik program.
struct RunResult {
  int ExitStatus;      // exit status, or 128 + signal number
  std::string Output;  // standard output and standard error
};
// Runs the dorik program without arguments with `folder` as its current
// directory and standard input from /dev/null. `environment` holds extra
// NAME=VALUE entries.
RunResult RunDorik(const std::string& folder, const std::vector<std::string>& environment = {});

// A file of tests/fixtures in the source tree.
std::string ReadFixture(std::string_view name);

// Empty when equal; otherwise a description of the first differing byte.
std::string FirstDifference(std::string_view expected, std::string_view actual);

#endif
