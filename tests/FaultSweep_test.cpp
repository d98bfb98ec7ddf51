// Every host call of a run, made to fail one at a time.
//
// A small board that an earlier run has already rewritten (so every listing
// has a backup, and the lists, the new-files list and the web pages are
// there) is run once with every entry of the host-call table counted, then
// once per counted call with that one call failing as a full disk, a broken
// disk or a refused access would make it fail: every entry of the table in
// turn, each of its calls in turn. Whatever fails, the board's files keep
// their promises: a listing is its old file untouched, or a whole rewrite
// that took its name; the backup of a listing left untouched is still the
// previous backup, and that of a rewritten one the old text; the lists and
// the site are whole; the run ends normally or with its report; and what a
// failure left behind (a temporary file, a work folder of the site) the next
// run clears, ending whole itself.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/HostCalls.h"
#include "run/RunSequence.h"
#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

namespace {

// Every entry of the table, the error its failure gives, and whether the
// failure comes before the host's call (nothing done) or after it (a close
// that released the descriptor and still reports an error).
#define SWEPT_HOST_CALLS(X)      \
  X(Open, EACCES, Before)        \
  X(Openat, EACCES, Before)      \
  X(Mkostemp, ENOSPC, Before)    \
  X(Read, EIO, Before)           \
  X(Pread, EIO, Before)          \
  X(Write, ENOSPC, Before)       \
  X(Pwrite, ENOSPC, Before)      \
  X(Lseek, EIO, Before)          \
  X(Close, EIO, After)           \
  X(Dup, EMFILE, Before)         \
  X(CopyFileRange, ENOSPC, Before) \
  X(Fdatasync, EIO, Before)      \
  X(Fsync, EIO, Before)          \
  X(Syncfs, EIO, Before)         \
  X(SyncFileRange, EIO, Before)  \
  X(PosixFadvise, EINVAL, Before) \
  X(Ftruncate, EIO, Before)      \
  X(Stat, EIO, Before)           \
  X(Lstat, EIO, Before)          \
  X(Fstat, EIO, Before)          \
  X(Fstatat, EIO, Before)        \
  X(Faccessat, EIO, Before)   \
  X(Readlink, EIO, Before)       \
  X(Realpath, EACCES, Before)    \
  X(Getcwd, EACCES, Before)      \
  X(Rename, EACCES, Before)      \
  X(Renameat2, EIO, Before)      \
  X(Exchange, EIO, Before)       \
  X(Linkat, EACCES, Before)      \
  X(Unlink, EACCES, Before)      \
  X(Unlinkat, EACCES, Before)    \
  X(Mkdir, ENOSPC, Before)       \
  X(Mkdirat, ENOSPC, Before)     \
  X(Rmdir, EACCES, Before)       \
  X(Opendir, EACCES, Before)     \
  X(Fdopendir, ENOMEM, Before)   \
  X(Readdir, EIO, Before)        \
  X(Closedir, EIO, After)        \
  X(Fchmod, EPERM, Before)       \
  X(Fchown, EPERM, Before)       \
  X(Futimens, EPERM, Before)     \
  X(Fgetxattr, EIO, Before)      \
  X(Fsetxattr, ENOSPC, Before)   \
  X(Flistxattr, EIO, Before)     \
  X(Fremovexattr, EIO, Before)   \
  X(Flock, ENOLCK, Before)       \
  X(Fcntl, EINVAL, Before)       \
  X(FcntlLock, ENOLCK, Before)   \
  X(Isatty, ENOTTY, Before)      \
  X(Ioctl, ENOTTY, Before)       \
  X(Tcgetattr, ENOTTY, Before)   \
  X(Tcsetattr, EIO, Before)      \
  X(Tcflush, EIO, Before)

enum SweptEntry {
#define SWEPT_INDEX(name, error, when) k##name,
  SWEPT_HOST_CALLS(SWEPT_INDEX)
#undef SWEPT_INDEX
      kSweptEntries
};

// A new entry of the table that the list above does not name fails here.
static_assert(sizeof(HostCallTable) == kSweptEntries * sizeof(void (*)()),
              "every entry of the host-call table is swept");

const char* const kEntryNames[] = {
#define SWEPT_NAME(name, error, when) #name,
    SWEPT_HOST_CALLS(SWEPT_NAME)
#undef SWEPT_NAME
};

// The calls counted by entry (the web pages are written by threads of their
// own), and the one that fails: the `gFailAt`-th of entry `gFailEntry`.
std::atomic<int> gCounts[kSweptEntries];
int gFailEntry = -1;
int gFailAt = 0;

bool FailsNow(int entry) { return gCounts[entry].fetch_add(1) + 1 == gFailAt && entry == gFailEntry; }

enum When { Before, After };

// An open that only reads fails as on a broken disk (a refused one is the
// same as a missing file to the run); one that writes or creates is refused.
template <int Entry, typename... Arguments>
int ErrorOf(int error, Arguments... arguments) {
  int flags = 0;
  if constexpr (Entry == kOpen) {
    flags = std::get<1>(std::tuple<Arguments...>(arguments...));
  } else if constexpr (Entry == kOpenat) {
    flags = std::get<2>(std::tuple<Arguments...>(arguments...));
  } else {
    ((void)arguments, ...);
    return error;
  }
  return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 ? EACCES : EIO;
}

// The failing call and the name it was given (its first or second
// argument), in the run's output.
template <typename First, typename... Rest>
void NameTheFailure(int entry, First first, Rest... rest) {
  const char* name = "";
  if constexpr (std::is_same_v<First, const char*>) {
    name = first;
  } else if constexpr (sizeof...(Rest) > 0) {
    if constexpr (std::is_same_v<std::tuple_element_t<0, std::tuple<Rest...>>, const char*>) {
      name = std::get<0>(std::tuple<Rest...>(rest...));
    }
  }
  (void)first;
  ((void)rest, ...);
  std::fprintf(stderr, "sweep: failing %s of %s\n", kEntryNames[entry], name);
}

// What a failed call returns: nullptr for a pointer, 0 for isatty, -1 for the rest.
template <typename R>
R FailedResult(int entry) {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return entry == kIsatty ? R(0) : R(-1);
  }
}

template <int Entry, auto Member, int Error, When Moment, typename Function>
struct Failing;

template <int Entry, auto Member, int Error, When Moment, typename R, typename... Arguments>
struct Failing<Entry, Member, Error, Moment, R (*)(Arguments...)> {
  static R Call(Arguments... arguments) {
    if (Moment == After) {
      R result = (RealHostCalls().*Member)(arguments...);
      if (!FailsNow(Entry)) return result;
      NameTheFailure(Entry, arguments...);
      errno = Error;
      return FailedResult<R>(Entry);
    }
    if (FailsNow(Entry)) {
      NameTheFailure(Entry, arguments...);
      errno = ErrorOf<Entry>(Error, arguments...);
      return FailedResult<R>(Entry);
    }
    if constexpr (Entry == kFdatasync || Entry == kFsync || Entry == kSyncfs) {
      // What reaches the disk is the power-cut tests' matter; here a sync
      // that succeeds only checks its descriptor, which keeps hundreds of
      // runs from waiting for the disk.
      return fcntl(arguments..., F_GETFD) == -1 ? -1 : 0;
    }
    return (RealHostCalls().*Member)(arguments...);
  }
};

void UseCountingCalls(int entry, int failAt) {
  for (std::atomic<int>& count : gCounts) count = 0;
  gFailEntry = entry;
  gFailAt = failAt;
  HostCallTable& calls = Host();
#define SWEPT_INSTALL(name, error, when) \
  calls.name = Failing<k##name, &HostCallTable::name, error, when, decltype(HostCallTable::name)>::Call;
  SWEPT_HOST_CALLS(SWEPT_INSTALL)
#undef SWEPT_INSTALL
}

const char* const kListings[] = {"DIRS/GAMES", "DIRS/UTILS", "UP/RECENT"};
const char* const kLists[] = {"ALLFILES.TXT", "SUMMARY.TXT", "MAIN.LST", "NEWFILES.TXT"};
constexpr int kNewFilesDays = 30;

std::string Entry(const std::string& name, const std::string& size, const std::string& state) {
  std::string line = name;
  line.resize(13, ' ');
  std::string sized(8 - std::min<size_t>(8, size.size()), ' ');
  line += sized + size + "  " + state + "  a file";
  return line;
}

// MM-DD-YY of `daysAgo` days before today.
std::string DateDaysAgo(int daysAgo) {
  std::time_t then = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
  std::tm parts{};
  localtime_r(&then, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%y", &parts);
  return text;
}

// A listing's text: a header line, entries of every state (some of them new
// enough for the new-files list), continuation lines. `entries` makes an
// older text of the same listing shorter.
std::string ListingText(int listing, int entries) {
  std::string text = "Files of this board\r\n";
  for (int i = 0; i < entries; ++i) {
    std::string state = i % 9 == 0 ? "DELETED" : i % 4 == 0 ? DateDaysAgo(i % 7) : "01-02-93";
    text += Entry("F" + std::to_string(listing) + "-" + std::to_string(i) + ".ZIP", std::to_string(1000 + i), state) +
            "\r\n";
    if (i % 5 == 0) text += "              more about it\r\n";
  }
  return text;
}

void WriteSweepBoard(const std::string& folder, char keepBackups) {
  BoardSettings settings;
  settings.KeepBackups = keepBackups;
  WriteBoard(folder, settings, {{"Main Board", "UP\\RECENT", "", "MAIN.LST", "MAIN.DIR"}});
  WriteFile(folder + "/MAIN.DIR", EncodeDirectories({{"DIRS\\GAMES", "Games"}, {"DIRS\\UTILS", "Utilities"}}));
  for (int n = 0; n < 3; ++n) WriteFile(folder + "/" + kListings[n], ListingText(n, 40));
}

// True when `text` holds the digits and marks of `shape` at `at` ('9' a digit).
bool HasShape(const std::string& text, size_t at, std::string_view shape) {
  if (at + shape.size() > text.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[at + i];
    if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

// The text with the time of its run blanked out: the lists' stamp
// "12-26-2026 at 02:33:33" and the site's "12-26-2026 02:33:33".
std::string WithoutStamps(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = HasShape(text, at, "99-99-9999 at 99:99:99") ? 22 : HasShape(text, at, "99-99-9999 99:99:99") ? 19 : 0;
    if (length == 0) {
      out += text[at++];
    } else {
      out += "(time of the run)";
      at += length;
    }
  }
  return out;
}

// The files of a folder and below, by name relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) {
      files[std::filesystem::relative(it->path(), folder).string()] = WithoutStamps(ReadFile(it->path().string()));
    }
  }
  return files;
}

// Empty when the site holds the files of `whole`; otherwise what differs.
std::string SiteDifference(const std::map<std::string, std::string>& whole, const std::string& folder) {
  std::map<std::string, std::string> now = FilesBelow(folder);
  std::string differences;
  for (const auto& [name, text] : whole) {
    auto found = now.find(name);
    if (found == now.end()) {
      differences += " missing " + name + ";";
    } else if (found->second != text) {
      differences += " " + name + ": " + FirstDifference(text, found->second) + ";";
    }
  }
  for (const auto& [name, text] : now) {
    if (whole.count(name) == 0) differences += " more: " + name + ";";
  }
  return differences;
}

// Temporary names a run left: its files and the work folders of the site.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const char* sub : {"", "/DIRS", "/UP", "/site"}) {
    if (DIR* listing = opendir((folder + sub).c_str())) {
      while (struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.rfind(".dorik-", 0) == 0 && name != ".dorik.lock") found.push_back(std::string(sub) + "/" + name);
      }
      closedir(listing);
    }
  }
  return found;
}

ino_t FileNumber(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct SweepRun {
  int Status;
  std::vector<int> Counts;  // host calls of each entry (a run that ended normally)
  std::string Output;
};

// Runs the board in a child process, the `failAt`-th call of `entry` failing
// (entry -1: none).
SweepRun RunWithFailure(const std::string& folder, int entry, int failAt) {
  std::string output = folder + "-output";
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return SweepRun{-1, {}, ""};
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(folder.c_str()) != 0) _exit(9);
    RunOptions options;
    options.NewFilesDays = kNewFilesDays;
    options.WebFolder = "site";
    options.DriveFolders[3] = ".";  // drive D:, the board's folder
    UseCountingCalls(entry, failAt);
    int status = RunDorik(options);
    // Only a run that ends normally gets here: the counts go to the parent.
    int counts[kSweptEntries];
    for (int i = 0; i < kSweptEntries; ++i) counts[i] = gCounts[i];
    if (write(pipeEnds[1], counts, sizeof counts) != sizeof counts) _exit(9);
    _exit(status);
  }
  close(pipeEnds[1]);
  std::vector<int> counts(kSweptEntries, 0);
  const ssize_t countBytes = static_cast<ssize_t>(sizeof(int) * kSweptEntries);
  if (read(pipeEnds[0], counts.data(), sizeof(int) * kSweptEntries) != countBytes) {
    counts.assign(kSweptEntries, 0);
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  SweepRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), counts, ReadFile(output)};
  unlink(output.c_str());
  return run;
}

// A copy of a board, with what a copy does not carry: listings whose new
// text must be given a mode, an extended attribute and (when the tests run
// as root) an owner other than the run's own.
void CopyBoard(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  chmod((to + "/DIRS/UTILS").c_str(), 0640);
  const char value[] = "kept";
  if (setxattr((to + "/DIRS/GAMES").c_str(), "user.dorik-sweep", value, sizeof value - 1, 0) != 0) {
    // A file system without user attributes: the run copies none.
  }
  if (geteuid() == 0 && chown((to + "/UP/RECENT").c_str(), 65534, 65534) != 0) {
    // Kept by the run's own user then.
  }
}

void SweepEveryCall(char keepBackups) {
  TempFolder scratch;
  // The board as an earlier run left it: rewritten listings, lists, site;
  // every listing's backup an older text of it (with 'N' that run deleted
  // them, and an earlier run with backups kept made them).
  const std::string start = scratch.File("start");
  WriteSweepBoard(start, keepBackups);
  SweepRun earlier = RunWithFailure(start, -1, 0);
  ASSERT_EQ(earlier.Status, 0) << earlier.Output;
  std::map<std::string, std::string> oldText, previousBackup;
  for (int n = 0; n < 3; ++n) {
    const std::string listing = kListings[n];
    oldText[listing] = ReadFile(start + "/" + listing);
    ASSERT_NE(oldText[listing], ListingText(n, 40)) << listing << " was not rewritten by the earlier run";
    previousBackup[listing] = ListingText(n, 30);
    WriteFile(start + "/" + listing + ".BAK", previousBackup[listing]);
  }

  // The run with nothing failing: what a whole run writes, and how many
  // calls of each entry it makes.
  const std::string clean = scratch.File("clean");
  CopyBoard(start, clean);
  SweepRun first = RunWithFailure(clean, -1, 0);
  ASSERT_EQ(first.Status, 0) << first.Output;
  std::map<std::string, std::string> wholeText;
  for (const char* listing : kListings) {
    wholeText[listing] = WithoutStamps(ReadFile(clean + "/" + listing));
    ASSERT_EQ(ReadFile(clean + "/" + listing + ".BAK"), keepBackups == 'Y' ? oldText[listing] : "") << listing;
  }
  std::map<std::string, std::string> wholeList;
  for (const char* list : kLists) {
    wholeList[list] = WithoutStamps(ReadFile(clean + "/" + list));
    ASSERT_FALSE(wholeList[list].empty()) << list;
  }
  const std::map<std::string, std::string> wholeSite = FilesBelow(clean + "/site");
  ASSERT_GT(wholeSite.size(), 3u);

  int runs = 0, failed = 0, calls = 0;
  std::string unused;
  for (int entry = 0; entry < kSweptEntries; ++entry) {
    if (first.Counts[entry] == 0) unused += std::string(unused.empty() ? "" : ", ") + kEntryNames[entry];
    calls += first.Counts[entry];
  }
  // DORIK_SWEEP_ONLY=Entry:N runs that one case alone and keeps its board.
  const char* onlyCase = std::getenv("DORIK_SWEEP_ONLY");
  const std::string only = onlyCase != nullptr ? onlyCase : "";
  int badRuns = 0, followed = 0;
  std::vector<int> endedBy(kSweptEntries, 0);  // failing calls of each entry that ended the run
  std::string problems;
  for (int entry = 0; entry < kSweptEntries; ++entry) {
    for (int failAt = 1; failAt <= first.Counts[entry]; ++failAt) {
      if (!only.empty() && only != std::string(kEntryNames[entry]) + ":" + std::to_string(failAt)) continue;
      const std::string board = scratch.File("board");
      CopyBoard(start, board);
      std::map<std::string, ino_t> before;
      for (const char* listing : kListings) before[listing] = FileNumber(board + "/" + listing);
      SweepRun run = RunWithFailure(board, entry, failAt);
      ++runs;
      std::vector<std::string> wrong;
      if (run.Status != 0 && run.Status != 1) wrong.push_back("status " + std::to_string(run.Status));
      if (run.Status == 1) {
        ++failed;
        ++endedBy[entry];
        // The report and the operator's line; the web pages' failure and the
        // board lock's have the line alone.
        bool reported = run.Output.find(" in module DORIK30  at address ") != std::string::npos &&
                        run.Output.find("dorik: ") != std::string::npos;
        if (!reported && run.Output.find("dorik: cannot ") == std::string::npos) {
          wrong.push_back("exit 1 without the report");
        }
      }
      for (const char* listing : kListings) {
        std::string now = ReadFile(board + "/" + listing);
        std::string backupPath = board + "/" + listing + ".BAK";
        bool backupThere = HostFileExists(backupPath);
        std::string backup = ReadFile(backupPath);
        if (FileNumber(board + "/" + listing) == before[listing]) {
          if (now != oldText[listing]) wrong.push_back(std::string(listing) + " is not its old text");
          if (!backupThere) wrong.push_back(std::string(listing) + ".BAK, the previous backup, is gone");
          if (backupThere && backup != previousBackup[listing]) {
            wrong.push_back(std::string(listing) + ".BAK is no longer the previous backup");
          }
        } else {
          if (WithoutStamps(now) != wholeText[listing]) {
            wrong.push_back(std::string(listing) + " is not a whole rewrite");
          }
          if (keepBackups == 'Y' && !backupThere) {
            wrong.push_back(std::string(listing) + " was rewritten and has no backup");
          }
          if (backupThere && backup != oldText[listing]) {
            wrong.push_back(std::string(listing) + ".BAK of a rewritten listing is not its old text");
          }
        }
      }
      for (const char* list : kLists) {
        if (WithoutStamps(ReadFile(board + "/" + list)) != wholeList[list]) {
          wrong.push_back(std::string(list) + " is not whole");
        }
      }
      std::string site = SiteDifference(wholeSite, board + "/site");
      if (!site.empty()) wrong.push_back("the site is not whole:" + site.substr(0, 300));
      // What a failure left behind (a temporary file or a work folder the
      // host would not remove) the next run clears, and that run is whole.
      if (!TemporaryFiles(board).empty()) {
        ++followed;
        SweepRun next = RunWithFailure(board, -1, 0);
        if (next.Status != 0) wrong.push_back("the next run: exit " + std::to_string(next.Status));
        for (const std::string& left : TemporaryFiles(board)) wrong.push_back("the next run left " + left);
        for (const char* listing : kListings) {
          if (WithoutStamps(ReadFile(board + "/" + listing)) != wholeText[listing]) {
            wrong.push_back(std::string("after the next run ") + listing + " is not a whole rewrite");
          }
        }
        if (!SiteDifference(wholeSite, board + "/site").empty()) {
          wrong.push_back("after the next run the site is not whole");
        }
      }
      if (!wrong.empty()) {
        if (++badRuns <= 30) {
          problems += "\n" + std::string(kEntryNames[entry]) + " call " + std::to_string(failAt) + " of " +
                      std::to_string(first.Counts[entry]) + " (exit " + std::to_string(run.Status) + "):";
          for (const std::string& w : wrong) problems += "\n    " + w;
          // The call that failed, and the operator's line.
          for (const char* mark : {"sweep: failing ", "dorik: "}) {
            size_t at = run.Output.find(mark);
            if (at != std::string::npos) problems += "\n    " + run.Output.substr(at, run.Output.find('\n', at) - at);
          }
        }
      }
      std::error_code ignored;
      if (!only.empty()) {
        const std::string kept = scratch.Path + "-case";
        std::filesystem::remove_all(kept, ignored);
        CopyBoard(board, kept);
        std::printf("the board of %s is kept in %s\n%s", only.c_str(), kept.c_str(), run.Output.c_str());
      }
      std::filesystem::remove_all(board, ignored);
    }
  }
  EXPECT_EQ(badRuns, 0) << badRuns << " runs went wrong; the first of them:" << problems;
  std::printf(
      "SWEEP %c: %d host calls failed in turn, %d runs (%d ended with the report, %d left temporary names that "
      "the next run cleared); entries never called: %s\n",
      keepBackups, calls, runs + followed, failed, followed, unused.c_str());
  // The sweep reached the failure paths of a rewrite, not only calls whose
  // failure is harmless: a failure of each of these ends some run. (A body
  // that goes to the listing and the master list is read once by Pread and
  // written to both.)
  if (only.empty()) {
    for (int entry : {kOpen, kRead, kPread, kWrite, kClose, kFdatasync, kStat, kFstat, kExchange}) {
      EXPECT_GT(endedBy[entry], 0) << "no failure of " << kEntryNames[entry] << " ended a run";
    }
  }
}

TEST(FaultSweep, EveryHostCallOfARunFailingInTurnKeepingBackups) { SweepEveryCall('Y'); }

TEST(FaultSweep, EveryHostCallOfARunFailingInTurnDeletingBackups) { SweepEveryCall('N'); }

}  // namespace
