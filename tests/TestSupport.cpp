/*
 * Gives tests scratch folders, byte-exact files and a way to run a program and collect its exit
 * status and output. RunProgram is the centre: it puts the child's input and output in files of a
 * TempFolder, waits for the child, then reads the results back with ReadFile. RunDorik is a thin
 * layer over it for the program under test. The two folder classes undo their work in their
 * destructors, so a test's folder and working directory last as long as the object.
 */
#include "tests/TestSupport.h"

#include "platform/DosPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif
#ifndef DORIK_SOURCE_DIR
#define DORIK_SOURCE_DIR "."
#endif

// mkdtemp replaces the X's in place, so it gets a writable, null-terminated copy of the pattern.
// If it fails, Path stays empty and the destructor removes nothing.
TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/dorik-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* made = mkdtemp(buffer.data());
  Path = made ? made : "";
}

TempFolder::~TempFolder() {
  if (!Path.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
}

std::string TempFolder::File(std::string_view relative) const {
  return Path + "/" + std::string(relative);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& path) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer)) Previous = buffer;
  if (chdir(path.c_str()) != 0) std::perror("chdir");
  ForgetCurrentDirectory();
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  if (!Previous.empty() && chdir(Previous.c_str()) != 0) std::perror("chdir");
  ForgetCurrentDirectory();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(p.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened and an empty file both give ""; HostFileExists tells a missing file
// from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HostFileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Sets access and modification time alike, with zero nanoseconds, so the whole second given here
// is the one GetFileTime reads back.
void SetFileTime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int64_t GetFileTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtime);
}

// Cuts or pads to exactly `width` bytes, which keeps later fields of a record at their offsets:
// "SUMMARY.TXT" at width 40 gets 29 blanks.
std::string Field(std::string_view text, size_t width) {
  std::string result(text.substr(0, width));
  result.resize(width, ' ');
  return result;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string result;
  for (const std::string& line : lines) {
    result += line;
    result += "\r\n";
  }
  return result;
}

ProgramResult RunProgram(const ProgramCall& call) {
  ProgramResult result;
  TempFolder scratch;
  // Without input the child reads /dev/null and meets end of file at once, instead of sharing the
  // test's own standard input.
  std::string inputName = call.Input.empty() ? "/dev/null" : scratch.File("in");
  if (!call.Input.empty()) WriteFile(inputName, call.Input);
  std::string outputName = scratch.File("out");
  std::string errorsName = call.MergeErrors ? outputName : scratch.File("err");
  std::vector<char*> argv{const_cast<char*>(call.Program.c_str())};
  for (const std::string& argument : call.Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The child leaves through _exit, so the destructor of `scratch` does not run there and delete
    // the files the parent still has to read.
    if (chdir(call.Folder.c_str()) != 0) _exit(126);
    int input = open(inputName.c_str(), O_RDONLY);
    int output = open(outputName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Merged output shares one descriptor and so one file offset; two separate opens would
    // overwrite each other's text.
    int errors = call.MergeErrors ? output : open(errorsName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0) _exit(126);
    dup2(input, 0);
    dup2(output, 1);
    dup2(errors, 2);
    for (const std::string& entry : call.Environment) {
      // "TERM=dumb" sets a variable, "TERM=" sets it to empty, and a bare "TERM" removes it.
      size_t equals = entry.find('=');
      if (equals == std::string::npos)
        unsetenv(entry.c_str());
      else
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    execv(call.Program.c_str(), argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  if (child < 0) return result;
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal reports 128 plus its number, as a shell does: SIGTERM, 15, gives
  // 143.
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Output = ReadFile(outputName);
  if (!call.MergeErrors) result.Errors = ReadFile(errorsName);
  return result;
}

RunResult RunDorik(const std::string& folder, const std::vector<std::string>& environment) {
  ProgramCall call;
  call.Program = DORIK_BINARY;
  call.Folder = folder;
  call.Environment = environment;
  call.MergeErrors = true;
  ProgramResult run = RunProgram(call);
  return RunResult{run.ExitStatus, run.Output};
}

std::string ReadFixture(std::string_view name) {
  return ReadFile(std::string(DORIK_SOURCE_DIR) + "/tests/fixtures/" + std::string(name));
}

std::string FirstDifference(std::string_view expected, std::string_view actual) {
  size_t limit = expected.size() < actual.size() ? expected.size() : actual.size();
  size_t at = 0;
  while (at < limit && expected[at] == actual[at]) ++at;
  // When one text is a prefix of the other, the difference lies at the shorter one's end: "abc"
  // against "abcd" differs at byte 3.
  if (at == limit && expected.size() == actual.size()) return "";
  auto show = [](std::string_view text, size_t from) {
    std::string shown;
    for (size_t i = from; i < text.size() && i < from + 40; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 32 && c < 127) {
        shown += static_cast<char>(c);
      } else {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        shown += code;
      }
    }
    return shown;
  };
  // Starts up to 20 bytes early for context: a difference at byte 50 shows bytes 30 to 69, one at
  // byte 10 starts at 0.
  size_t from = at > 20 ? at - 20 : 0;
  std::ostringstream text;
  text << "first difference at byte " << at << " (expected length " << expected.size()
       << ", actual length " << actual.size() << ")\n  expected: " << show(expected, from)
       << "\n  actual:   " << show(actual, from);
  return text.str();
}
