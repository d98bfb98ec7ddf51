// Power cuts during a real run, simulated.
//
// A small board that an earlier run left with its lists, its site and a
// backup of each listing is changed (two listings get a new line, and one
// of them loses its backup; the third is left alone, and change detection
// leaves it so) and run again in a child process with the web pages and the
// new-files list on, every host call that changes the disk recorded through
// the host-call table. One listing is larger than the others (over 64 KB,
// and so is its backup), so that what the replacement does with large old
// files is reached. The checker (CrashStates.h, whose persistence model is
// written at its top) then builds the states a power cut could leave at
// every point of the run, and in every one:
// - every listing holds its old or its new text, whole, byte for byte;
// - a listing's backup holds the backup's old text or the listing's old
//   text; where there was a backup before the run it is never missing;
//   where there was none it is missing or the listing's old text;
// - the site is one of its two versions, whole (its files are all on the
//   disk before the exchange of the folders); on a host that cannot
//   exchange two folders the site's entries are renamed in one by one, and
//   each file there holds its old text or a text the run put there whole;
// - the lists (conference list, summary, master list, new-files list) are
//   not synced: every run makes them again. What a run promises for them
//   after a power cut is therefore less than whole: a list that was there
//   holds its old text whole or a prefix of its new text (cut short, even
//   empty; never a mix of the two, never missing), and a list that was not
//   there is missing or such a prefix.
// The states are those of the strict model, which hold those of ext4's
// rules (CrashStates.h).
// The listings' promise of being on the disk before taking the old one's
// name is checked from the same trace: no exchange or rename put a file at
// a listing's name before a sync of all its new bytes had returned.
// The runs are repeated on a host that cannot exchange two names, with the
// backups deleted (a backup may then be missing, never another text), and
// on a deliberately broken host whose syncs do nothing, which both checks
// must catch.
#include <fcntl.h>
#include <linux/fs.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/HostCalls.h"
#include "run/RunSequence.h"
#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"
#include "tests/powercut/CrashStates.h"
#include "tests/powercut/HostTrace.h"

namespace {

const char* const kListings[] = {"DIRS/GAMES", "DIRS/UTILS", "DIRS/TOOLS", "DIRS/DEMOS",
                                 "DIRS/MUSIC", "DIRS/TEXTS", "UP/RECENT"};
const char* const kLists[] = {"MAIN.LST", "SUMMARY.TXT", "ALLFILES.TXT", "NEWFILES.TXT"};
const char kSite[] = "SITE";
// Listings of over 64 KB, whose backups are as large.
const char* const kLarge[] = {"DIRS/GAMES", "DIRS/TOOLS", "DIRS/DEMOS", "DIRS/MUSIC", "DIRS/TEXTS"};

std::string Entry(const std::string& name, int size, const std::string& date) {
  std::string line = name;
  line.resize(13, ' ');
  std::string sized = std::to_string(size);
  line += std::string(8 - sized.size(), ' ') + sized + "  " + date + "  a file";
  return line + "\r\n";
}

BoardSettings PowerCutSettings(char keepBackups) {
  BoardSettings settings;
  settings.KeepBackups = keepBackups;
  settings.ChangeDetectionEnabled = 'Y';
  return settings;
}

void WritePowerCutBoard(const std::string& folder) {
  BoardSettings settings = PowerCutSettings('Y');
  WriteBoard(folder, settings, {{"Main Board", "UP\\RECENT", "", "MAIN.LST", "MAIN.DIR"}});
  WriteFile(folder + "/MAIN.DIR", EncodeDirectories({{"DIRS\\GAMES", "Games"},
                                                      {"DIRS\\UTILS", "Utilities"},
                                                      {"DIRS\\TOOLS", "Tools"},
                                                      {"DIRS\\DEMOS", "Demos"},
                                                      {"DIRS\\MUSIC", "Music"},
                                                      {"DIRS\\TEXTS", "Texts"}}));
  int n = 0;
  for (const char* listing : kListings) {
    std::string text = "Files of this board\r\n";
    bool large = std::find(std::begin(kLarge), std::end(kLarge), std::string(listing)) != std::end(kLarge);
    int entries = large ? 1600 : 12;
    for (int i = 0; i < entries; ++i) {
      text += Entry("F" + std::to_string(n) + "-" + std::to_string(i) + ".ZIP", 1000 + 37 * i,
                    i % 5 == 0 ? "DELETED" : "01-02-93");
      if (i % 4 == 0) text += "              more about it\r\n";
    }
    ++n;
    WriteFile(folder + "/" + listing, text);
  }
}

RunOptions PowerCutOptions(const std::string& board) {
  RunOptions options;
  options.WebFolder = board + "/" + kSite;
  options.NewFilesDays = 36500;
  return options;
}

struct ChildRun {
  int Status = -1;
  std::string Output;
};

// The host the recorded run meets.
enum class Variant {
  Plain,            // the host as it is
  NoExchange,       // a file system that cannot exchange two names (the run copies the backup)
  DeletingBackups,  // the host as it is, the second run with KeepBackups "N"
  FewFiles,         // a host that lets the run open few files: the commits come in batches of two
  NoSync,           // a deliberately broken host whose syncs do nothing: the checks must object
};

const char* NameOf(Variant variant) {
  switch (variant) {
    case Variant::Plain: return "plain host";
    case Variant::NoExchange: return "no exchange of names";
    case Variant::DeletingBackups: return "backups deleted";
    case Variant::FewFiles: return "few open files";
    case Variant::NoSync: return "syncs that do nothing";
  }
  return "";
}

int (*gRecordingRenameat2)(int, const char*, int, const char*, unsigned) = nullptr;

int CannotExchange(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int RenameWithoutExchange(int fromAt, const char* from, int toAt, const char* to, unsigned flags) {
  if ((flags & RENAME_EXCHANGE) != 0) return CannotExchange(from, to);
  return gRecordingRenameat2(fromAt, from, toAt, to, flags);
}
int SyncNothing(int) { return 0; }

// Over the recording entries: what the variant changes of the host.
void UseVariant(Variant variant) {
  HostCallTable& calls = Host();
  if (variant == Variant::NoExchange) {
    gRecordingRenameat2 = calls.Renameat2;
    calls.Exchange = CannotExchange;
    calls.Renameat2 = RenameWithoutExchange;
  } else if (variant == Variant::NoSync) {
    calls.Fdatasync = SyncNothing;
    calls.Fsync = SyncNothing;
    calls.Syncfs = SyncNothing;
  }
}

// Runs the board in a child process; with `tracePath`, every host call
// that changes the disk is recorded there.
ChildRun RunChild(const std::string& board, const std::string& output, const std::string& tracePath,
                  Variant variant = Variant::Plain) {
  pid_t child = fork();
  if (child == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(board.c_str()) != 0) _exit(90);
    if (variant == Variant::FewFiles) {
      // Room for two waiting commits (two files each) beside the rest of the run.
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 72;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(92);
    }
    if (!tracePath.empty()) StartRecording();
    UseVariant(variant);
    int status = RunDorik(PowerCutOptions(board));
    if (!tracePath.empty() && !SaveTrace(StopRecording(), tracePath)) _exit(91);
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ChildRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Output = ReadFile(output);
  return run;
}

std::string TextIn(const BoardImage& image, const std::string& path, bool& present) {
  std::string bytes;
  present = FileInImage(image, path, bytes);
  return bytes;
}

// What the backups promise, or what the listings, lists and site promise,
// or only what the listings promise.
enum class Promises { Backups, Others, Listings };

CrashRules BoardRules(const BoardImage& before, const Trace& trace, const BoardImage& after, Variant variant,
                      Promises promises) {
  CrashRules rules;
  for (const char* listing : kListings) {
    bool there = false;
    std::string old = TextIn(before, listing, there);
    std::string now = TextIn(after, listing, there);
    if (promises != Promises::Backups) {
      rules.Files.push_back(FileRule{listing, "listing", {old, now}, {}, false});
      continue;
    }
    std::string backup = std::string(listing) + ".BAK";
    bool backedUp = false;
    std::string oldBackup = TextIn(before, backup, backedUp);
    // A run that deletes the backups may leave one missing, never another text.
    bool mayGo = !backedUp || variant == Variant::DeletingBackups;
    if (backedUp) {
      rules.Files.push_back(FileRule{backup, "backup", {oldBackup, old}, {}, mayGo});
    } else {
      rules.Files.push_back(FileRule{backup, "backup", {old}, {}, mayGo});
    }
  }
  if (promises != Promises::Others) return rules;
  for (const char* list : kLists) {
    bool there = false;
    bool made = false;
    std::string old = TextIn(before, list, there);
    std::string now = TextIn(after, list, made);
    if (there) {
      rules.Files.push_back(FileRule{list, "list", {old}, {now}, false});
    } else {
      rules.Files.push_back(FileRule{list, "list", {}, {now}, true});
    }
  }
  std::map<std::string, std::string> oldSite;
  std::map<std::string, std::string> newSite;
  bool siteBefore = FolderInImage(before, kSite, oldSite);
  FolderInImage(after, kSite, newSite);
  if (variant != Variant::NoExchange) {
    FolderRule site{kSite, "site", {}, !siteBefore};
    if (siteBefore) site.Versions.push_back(oldSite);
    site.Versions.push_back(newSite);
    rules.Folders.push_back(site);
    return rules;
  }
  // Where the site folder cannot be exchanged with the new one, its entries
  // are renamed in one by one (a folder among them first moved aside): the
  // site may mix old files and new ones and lack some for a moment, but each
  // file there holds its old text or a text the run put there whole.
  std::set<std::string> names;
  for (const auto& [name, text] : oldSite) names.insert(name);
  for (const auto& [name, text] : newSite) names.insert(name);
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    if (name.back() != '/') paths.push_back(std::string(kSite) + "/" + name);  // a folder's files have rules of their own
  }
  std::map<std::string, std::vector<std::string>> moved = TextsMovedTo(before, trace, paths);
  for (const std::string& path : paths) {
    FileRule file{path, "site file", moved[path], {}, true};
    std::string name = path.substr(std::string(kSite).size() + 1);
    if (oldSite.count(name) != 0) file.Whole.push_back(oldSite[name]);
    rules.Files.push_back(file);
  }
  return rules;
}

struct RecordedRun {
  std::string Board;
  BoardImage Before;
  BoardImage After;
  Trace Ops;
};

// The listings the board changes between the two runs (a new line, a later
// time of last write); the other one is left as the first run wrote it, and
// change detection leaves it alone.
const char* const kChanged[] = {"DIRS/GAMES", "DIRS/TOOLS", "DIRS/DEMOS", "DIRS/MUSIC", "DIRS/TEXTS", "UP/RECENT"};
const char kUnchanged[] = "DIRS/UTILS";
// The changed listing that loses its backup before the second run.
const char kWithoutBackup[] = "UP/RECENT";

// The moment a rewritten listing's stamp line names, in local time; 0 when
// it has none.
int64_t StampTime(const std::string& text) {
  const std::string mark = "Last Updated on: ";
  size_t at = text.find(mark);
  if (at == std::string::npos) return 0;
  struct tm when = {};
  if (std::sscanf(text.c_str() + at + mark.size(), "%d-%d-%d at %d:%d:%d", &when.tm_mon, &when.tm_mday,
                  &when.tm_year, &when.tm_hour, &when.tm_min, &when.tm_sec) != 6) {
    return 0;
  }
  when.tm_mon -= 1;
  when.tm_year -= 1900;
  when.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&when));
}

// The board after a first run, changed since; then the recorded run.
void RecordSecondRun(const TempFolder& scratch, Variant variant, RecordedRun& run) {
  const std::string board = scratch.File("board");
  run.Board = board;
  WritePowerCutBoard(board);
  ChildRun first = RunChild(board, scratch.File("first-output"), "");
  ASSERT_EQ(first.Status, 0) << first.Output;
  for (const char* listing : kListings) {
    ASSERT_TRUE(HostFileExists(board + "/" + listing + ".BAK")) << listing;
  }
  for (const char* list : kLists) ASSERT_TRUE(HostFileExists(board + "/" + list)) << list;
  ASSERT_TRUE(HostFileExists(board + "/" + kSite + "/index.html"));
  for (const char* listing : kChanged) {
    std::string path = board + "/" + listing;
    WriteFile(path, ReadFile(path) + Entry("LATE.ZIP", 4321, "01-03-93"));
    SetFileTime(path, GetFileTime(path) - 3600);
  }
  ASSERT_EQ(std::remove((board + "/" + kWithoutBackup + ".BAK").c_str()), 0);
  // The unchanged listing's time of last write is its stamp's, so that change
  // detection leaves it alone even when the first run met midnight.
  int64_t stamped = StampTime(ReadFile(board + "/" + kUnchanged));
  ASSERT_GT(stamped, 0);
  SetFileTime(board + "/" + kUnchanged, stamped);
  if (variant == Variant::DeletingBackups) WriteFile(board + "/DORIK.CNF", EncodeSettings(PowerCutSettings('N')));

  run.Before = TakeImage(board);
  const std::string tracePath = scratch.File("trace");
  ChildRun second = RunChild(board, scratch.File("second-output"), tracePath, variant);
  ASSERT_EQ(second.Status, 0) << second.Output;
  ASSERT_TRUE(LoadTrace(tracePath, run.Ops));
  run.After = TakeImage(board);
}

// The run recorded, and the trace checked against the board it left.
void RecordAndCompare(const TempFolder& scratch, Variant variant, RecordedRun& run) {
  RecordSecondRun(scratch, variant, run);
  if (::testing::Test::HasFatalFailure()) return;
  // The trace explains the board: nothing changed it out of the recorder's sight.
  EXPECT_EQ(CompareImages(ApplyTrace(run.Before, run.Ops), run.After), "");
  // DORIK_POWERCUT_TRACE=1 in the environment shows the recorded operations.
  if (std::getenv("DORIK_POWERCUT_TRACE") != nullptr) {
    for (const TraceOp& op : run.Ops) std::cout << Describe(op) << "\n";
  }
  // The changed listings were rewritten (or the run would check nothing), the other was not.
  for (const char* listing : kListings) {
    std::string old;
    std::string now;
    ASSERT_TRUE(FileInImage(run.Before, listing, old) && FileInImage(run.After, listing, now));
    EXPECT_EQ(old != now, listing != std::string(kUnchanged)) << listing;
  }
  // With KeepBackups "N" the rewritten listings keep no backup.
  for (const char* listing : kChanged) {
    std::string backup;
    EXPECT_EQ(FileInImage(run.After, std::string(listing) + ".BAK", backup), variant != Variant::DeletingBackups)
        << listing;
  }
}

// The violations of the board's promises in every state of the run. The
// strict model's states hold those of ext4's rules, so its verdict covers both.
CrashReport CheckRun(const RecordedRun& run, Variant variant, Promises promises) {
  CrashRules rules = BoardRules(run.Before, run.Ops, run.After, variant, promises);
  CrashReport report = CheckPowerCuts(run.Before, run.Ops, rules, Persistence::Strict);
  std::cout << "power cuts, " << NameOf(variant) << ", "
            << (promises == Promises::Backups  ? "backups"
                : promises == Promises::Others ? "listings, lists and site"
                                               : "listings")
            << ": " << run.Ops.size()
            << " recorded operations; " << report.Summary() << std::endl;
  return report;
}

// The violations in words, with paths relative to the board.
std::string Words(const RecordedRun& run, const CrashReport& report) {
  std::string found;
  for (std::string violation : report.Violations) {
    const std::string prefix = run.Board + "/";
    for (size_t at = violation.find(prefix); at != std::string::npos; at = violation.find(prefix, at)) {
      violation.erase(at, prefix.size());
    }
    found += "  " + violation + "\n";
  }
  return found;
}

std::vector<std::string> UnsyncedListings(const RecordedRun& run) {
  return UnsyncedReplacements(run.Before, run.Ops, std::vector<std::string>(std::begin(kListings), std::end(kListings)));
}

class PowerCut : public ::testing::TestWithParam<Variant> {};

TEST_P(PowerCut, EveryStateOfARunKeepsEveryListingListAndTheSite) {
  TempFolder scratch;
  RecordedRun run;
  RecordAndCompare(scratch, GetParam(), run);
  if (HasFatalFailure()) return;
  CrashReport report = CheckRun(run, GetParam(), Promises::Others);
  EXPECT_EQ(report.ViolationCount, 0u) << report.Summary() << "\n" << Words(run, report);
  EXPECT_GT(report.Cases, 100u);
}

// A replaced backup's file is taken for a later rewrite once a batch of
// commits is made before that rewrite begins (with few open files, batches
// of two), so the run is made on three boards.
TEST_P(PowerCut, EveryStateOfARunKeepsEveryBackup) {
  for (int round = 0; round < 3; ++round) {
    TempFolder scratch;
    RecordedRun run;
    RecordAndCompare(scratch, GetParam(), run);
    if (HasFatalFailure()) return;
    CrashReport report = CheckRun(run, GetParam(), Promises::Backups);
    EXPECT_GT(report.Cases, 10u);
    ASSERT_EQ(report.ViolationCount, 0u) << "round " << round << ": " << report.Summary() << "\n" << Words(run, report);
    if (GetParam() == Variant::FewFiles) {
      // A spare was taken: a temporary file of the run renamed to another.
      bool taken = false;
      for (const TraceOp& op : run.Ops) {
        taken = taken || (op.Kind == OpKind::Rename && op.Name.rfind(".dorik-", 0) == 0 &&
                          op.ToName.rfind(".dorik-", 0) == 0);
      }
      EXPECT_TRUE(taken) << "round " << round << ": no backup's file was taken for a later rewrite";
    }
  }
}

TEST_P(PowerCut, NoListingTakesItsNewTextBeforeTheSyncOfThatTextReturned) {
  TempFolder scratch;
  RecordedRun run;
  RecordAndCompare(scratch, GetParam(), run);
  if (HasFatalFailure()) return;
  EXPECT_EQ(UnsyncedListings(run), std::vector<std::string>{});
  // Each changed listing did take a new file, so the check had something to check.
  for (const char* listing : kChanged) {
    std::string last = std::string(listing).substr(std::string(listing).rfind('/') + 1);
    bool replaced = false;
    for (const TraceOp& op : run.Ops) {
      bool onto = (op.Kind == OpKind::Rename || op.Kind == OpKind::Exchange) && op.ToName == last;
      replaced = replaced || onto || (op.Kind == OpKind::Exchange && op.Name == last);
    }
    EXPECT_TRUE(replaced) << listing << " was never replaced in the trace";
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PowerCut,
                         ::testing::Values(Variant::Plain, Variant::NoExchange, Variant::DeletingBackups,
                                           Variant::FewFiles),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           switch (info.param) {
                             case Variant::Plain: return "Plain";
                             case Variant::NoExchange: return "NoExchange";
                             case Variant::FewFiles: return "FewFiles";
                             default: return "DeletingBackups";
                           }
                         });

// The real run on a host whose syncs do nothing: both checks must see that
// the listings took texts that were not on the disk.
TEST(PowerCutMutation, ARunWhoseSyncsDoNothingIsCaught) {
  TempFolder scratch;
  RecordedRun run;
  RecordAndCompare(scratch, Variant::NoSync, run);
  if (HasFatalFailure()) return;
  CrashReport report = CheckRun(run, Variant::NoSync, Promises::Listings);
  for (const char* listing : kChanged) {
    EXPECT_GT(report.ViolationsOf[listing], 0u) << listing << "\n" << Words(run, report);
  }
  EXPECT_EQ(UnsyncedListings(run).size(), std::size(kChanged));
}

}  // namespace
