// The power-cut checker against short scripted sequences of host calls: the
// right way to replace a listing, a list and the site, and wrong ways the
// checker must catch (a rename before the sync, the old backup deleted
// before the commit, a write in place, a backup made by renaming the
// listing away, the previous backup's file written over, a replaced
// backup's file written over for another rewrite before its folder is
// synced, a site exchanged before its files are on the disk). Each sequence
// runs through the host-call table with the recorder on, on a small scratch
// board, so the recorder is checked as well: the trace must explain the
// board it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/HostCalls.h"
#include "tests/TestSupport.h"
#include "tests/powercut/CrashStates.h"
#include "tests/powercut/HostTrace.h"

namespace {

const std::string kOldListing = std::string("Files of this board\r\n") + std::string(300, 'o') + "\r\n";
const std::string kNewListing = std::string("Files of this board, rewritten\r\n") + std::string(500, 'n') + "\r\n";
const std::string kOldBackup = std::string("Files of this board, long ago\r\n") + std::string(200, 'b') + "\r\n";
const std::string kOldList = std::string("ALL FILES, old\r\n") + std::string(400, 'l') + "\r\n";
const std::string kNewList = std::string("ALL FILES, new\r\n") + std::string(450, 'm') + "\r\n";
// Both sites as FolderInImage gives them: a file by its path, a folder by its path and a slash.
const std::map<std::string, std::string> kOldSite = {{"index.html", "<p>old index</p>\n"},
                                                     {"dir1.html", std::string(300, 'p') + "\n"},
                                                     {"search/", ""},
                                                     {"search/e0.json", "[\"old\"]\n"}};
const std::map<std::string, std::string> kNewSite = {{"index.html", "<p>new index, longer</p>\n"},
                                                     {"dir1.html", std::string(350, 'q') + "\n"},
                                                     {"search/", ""},
                                                     {"search/e0.json", "[\"new\", \"longer\"]\n"}};

// The scripted calls, all through the table, with the board's folder as the
// current directory; each returns false when a call failed.
struct Calls {
  bool Ok = true;
  int Open(const std::string& path, int flags) {
    int fd = Host().Open(path.c_str(), flags | O_CLOEXEC, 0644);
    Ok = Ok && fd >= 0;
    return fd;
  }
  // Writes `text` in two pieces, as a buffered writer would.
  void Write(int fd, const std::string& text) {
    size_t half = text.size() / 2;
    Ok = Ok && Host().Write(fd, text.data(), half) == static_cast<ssize_t>(half);
    Ok = Ok && Host().Write(fd, text.data() + half, text.size() - half) == static_cast<ssize_t>(text.size() - half);
  }
  void Sync(int fd) { Ok = Ok && Host().Fdatasync(fd) == 0; }
  void Close(int fd) { Ok = Ok && Host().Close(fd) == 0; }
  void Rename(const std::string& from, const std::string& to) { Ok = Ok && Host().Rename(from.c_str(), to.c_str()) == 0; }
  void Exchange(const std::string& a, const std::string& b) { Ok = Ok && Host().Exchange(a.c_str(), b.c_str()) == 0; }
  void Unlink(const std::string& path) { Ok = Ok && Host().Unlink(path.c_str()) == 0; }
  void SyncFolder(const std::string& path) {
    int fd = Open(path, O_RDONLY | O_DIRECTORY);
    Ok = Ok && Host().Fsync(fd) == 0;
    Close(fd);
  }
  // A new file at `path` holding `text`, synced or not, closed.
  void NewFile(const std::string& path, const std::string& text, bool sync) {
    int fd = Open(path, O_WRONLY | O_CREAT | O_EXCL);
    Write(fd, text);
    if (sync) Sync(fd);
    Close(fd);
  }
};

// The listing's replacement as it should be: new text written and synced
// in a file of its own, the names exchanged, the old file taking the
// backup's name, the folder synced.
void RightListing(Calls& c) {
  c.NewFile("DIRS/.new.GAMES", kNewListing, true);
  c.Exchange("DIRS/.new.GAMES", "DIRS/GAMES");
  c.Rename("DIRS/.new.GAMES", "DIRS/GAMES.BAK");
  c.SyncFolder("DIRS");
}

// The same through the *at() calls: renameat2 with RENAME_EXCHANGE, then
// with no flags.
void RightListingByFolder(Calls& c) {
  int folder = c.Open("DIRS", O_RDONLY | O_DIRECTORY);
  int fd = Host().Openat(folder, ".new.GAMES", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  c.Ok = c.Ok && fd >= 0;
  c.Write(fd, kNewListing);
  c.Sync(fd);
  c.Close(fd);
  c.Ok = c.Ok && Host().Renameat2(folder, ".new.GAMES", folder, "GAMES", RENAME_EXCHANGE) == 0;
  c.Ok = c.Ok && Host().Renameat2(folder, ".new.GAMES", folder, "GAMES.BAK", 0) == 0;
  c.Ok = c.Ok && Host().Fsync(folder) == 0;
  c.Close(folder);
}

void RenameBeforeSync(Calls& c) {
  int fd = c.Open("DIRS/.new.GAMES", O_WRONLY | O_CREAT | O_EXCL);
  c.Write(fd, kNewListing);
  c.Exchange("DIRS/.new.GAMES", "DIRS/GAMES");
  c.Sync(fd);
  c.Close(fd);
  c.Rename("DIRS/.new.GAMES", "DIRS/GAMES.BAK");
  c.SyncFolder("DIRS");
}

void DeleteBackupBeforeCommit(Calls& c) {
  c.Unlink("DIRS/GAMES.BAK");
  RightListing(c);
}

void WriteInPlace(Calls& c) {
  int fd = c.Open("DIRS/GAMES", O_WRONLY | O_TRUNC);
  c.Write(fd, kNewListing);
  c.Sync(fd);
  c.Close(fd);
}

// The backup made first by renaming the listing away, then the new text renamed in.
void BackupByRenamingAway(Calls& c) {
  c.NewFile("DIRS/.new.GAMES", kNewListing, true);
  c.Rename("DIRS/GAMES", "DIRS/GAMES.BAK");
  c.Rename("DIRS/.new.GAMES", "DIRS/GAMES");
  c.SyncFolder("DIRS");
}

// The previous backup's file taken as the new text's file and written over.
void ReusePreviousBackup(Calls& c) {
  c.Rename("DIRS/GAMES.BAK", "DIRS/.new.GAMES");
  int fd = c.Open("DIRS/.new.GAMES", O_WRONLY);
  c.Write(fd, kNewListing);
  c.Ok = c.Ok && Host().Ftruncate(fd, static_cast<off_t>(kNewListing.size())) == 0;
  c.Sync(fd);
  c.Close(fd);
  c.Exchange("DIRS/.new.GAMES", "DIRS/GAMES");
  c.Rename("DIRS/.new.GAMES", "DIRS/GAMES.BAK");
  c.SyncFolder("DIRS");
}

// The previous backup, moved aside by an exchange with the old listing, taken
// for another rewrite's new text and written over; with or without a sync of
// the folder first, which makes the backup's new name durable.
void TakeSpare(Calls& c, bool syncFirst) {
  c.NewFile("DIRS/.new.GAMES", kNewListing, true);
  c.Exchange("DIRS/.new.GAMES", "DIRS/GAMES");
  c.Exchange("DIRS/.new.GAMES", "DIRS/GAMES.BAK");
  if (syncFirst) c.SyncFolder("DIRS");
  c.Rename("DIRS/.new.GAMES", "DIRS/.new.UTILS");
  int fd = c.Open("DIRS/.new.UTILS", O_WRONLY);
  const std::string other = "Another listing's new text\r\n";
  c.Write(fd, other);
  c.Ok = c.Ok && Host().Ftruncate(fd, static_cast<off_t>(other.size())) == 0;
  c.Sync(fd);
  c.Close(fd);
  c.SyncFolder("DIRS");
}
void SpareTakenBeforeFolderSync(Calls& c) { TakeSpare(c, false); }
void SpareTakenAfterFolderSync(Calls& c) { TakeSpare(c, true); }

// A list as the run replaces one: a new file renamed over the old, never synced.
void ListRenamedUnsynced(Calls& c) {
  c.NewFile(".new.ALLFILES.TXT", kNewList, false);
  c.Rename(".new.ALLFILES.TXT", "ALLFILES.TXT");
}

// The same with an exchange of the two names, the old list then removed.
void ListExchangedUnsynced(Calls& c) {
  c.NewFile(".new.ALLFILES.TXT", kNewList, false);
  c.Exchange(".new.ALLFILES.TXT", "ALLFILES.TXT");
  c.Unlink(".new.ALLFILES.TXT");
}

void ListWrittenInPlace(Calls& c) {
  int fd = c.Open("ALLFILES.TXT", O_WRONLY | O_TRUNC);
  c.Write(fd, kNewList);
  c.Close(fd);
}

void ListRemovedFirst(Calls& c) {
  c.Unlink("ALLFILES.TXT");
  ListRenamedUnsynced(c);
}

void NewSiteFiles(Calls& c, const std::string& folder) {
  for (const auto& [name, text] : kNewSite) {
    if (name.back() == '/') {
      c.Ok = c.Ok && Host().Mkdir((folder + "/" + name).c_str(), 0755) == 0;
    } else {
      c.NewFile(folder + "/" + name, text, false);
    }
  }
}

// Removes the old site, now at `folder`: its files, then its folders.
void RemoveOldSite(Calls& c, const std::string& folder) {
  for (const auto& [name, text] : kOldSite) {
    if (name.back() != '/') c.Unlink(folder + "/" + name);
  }
  for (const auto& [name, text] : kOldSite) {
    if (name.back() == '/') c.Ok = c.Ok && Host().Rmdir((folder + "/" + name).c_str()) == 0;
  }
  c.Ok = c.Ok && Host().Rmdir(folder.c_str()) == 0;
}

// The site as it should be published: a fresh folder, everything on the
// disk, then the exchange of the two folders and the old one removed.
void RightSite(Calls& c) {
  c.Ok = c.Ok && Host().Mkdir(".new.SITE", 0755) == 0;
  NewSiteFiles(c, ".new.SITE");
  int fd = c.Open(".new.SITE", O_RDONLY | O_DIRECTORY);
  c.Ok = c.Ok && Host().Syncfs(fd) == 0;
  c.Close(fd);
  c.Exchange(".new.SITE", "SITE");
  c.SyncFolder(".");
  RemoveOldSite(c, ".new.SITE");
}

void SiteExchangedBeforeSync(Calls& c) {
  c.Ok = c.Ok && Host().Mkdir(".new.SITE", 0755) == 0;
  NewSiteFiles(c, ".new.SITE");
  c.Exchange(".new.SITE", "SITE");
  c.SyncFolder(".");
  int fd = c.Open("SITE", O_RDONLY | O_DIRECTORY);
  c.Ok = c.Ok && Host().Syncfs(fd) == 0;
  c.Close(fd);
}

// A file of the site's subfolder written after the sync.
void SiteSubfolderWrittenAfterSync(Calls& c) {
  c.Ok = c.Ok && Host().Mkdir(".new.SITE", 0755) == 0;
  for (const auto& [name, text] : kNewSite) {
    if (name.back() == '/') c.Ok = c.Ok && Host().Mkdir((".new.SITE/" + name).c_str(), 0755) == 0;
    if (name.back() != '/' && name.rfind("search/", 0) != 0) c.NewFile(".new.SITE/" + name, text, false);
  }
  int fd = c.Open(".new.SITE", O_RDONLY | O_DIRECTORY);
  c.Ok = c.Ok && Host().Syncfs(fd) == 0;
  c.Close(fd);
  c.NewFile(".new.SITE/search/e0.json", kNewSite.at("search/e0.json"), false);
  c.Exchange(".new.SITE", "SITE");
  c.SyncFolder(".");
  RemoveOldSite(c, ".new.SITE");
}

void SiteWrittenInPlace(Calls& c) {
  for (const auto& [name, text] : kNewSite) {
    if (name.back() == '/') continue;
    int fd = c.Open("SITE/" + name, O_WRONLY | O_TRUNC);
    c.Write(fd, text);
    c.Close(fd);
  }
  int fd = c.Open("SITE", O_RDONLY | O_DIRECTORY);
  c.Ok = c.Ok && Host().Syncfs(fd) == 0;
  c.Close(fd);
}

struct Recorded {
  BoardImage Before;
  BoardImage After;
  Trace Ops;
};

Recorded RunScripted(const TempFolder& board, const std::function<void(Calls&)>& sequence) {
  WriteFile(board.File("DIRS/GAMES"), kOldListing);
  WriteFile(board.File("DIRS/GAMES.BAK"), kOldBackup);
  WriteFile(board.File("ALLFILES.TXT"), kOldList);
  for (const auto& [name, text] : kOldSite) {
    if (name.back() != '/') WriteFile(board.File("SITE/" + name), text);
  }
  Recorded run;
  run.Before = TakeImage(board.Path);
  Calls calls;
  {
    ScopedCurrentDirectory inside(board.Path);
    StartRecording();
    sequence(calls);
    run.Ops = StopRecording();
  }
  EXPECT_TRUE(calls.Ok) << "a scripted host call failed";
  run.After = TakeImage(board.Path);
  return run;
}

// The promises of the scratch board: the listing old or new, its backup the
// old backup or the old listing, the list as the run promises one, the
// site one of its two versions.
CrashRules ScratchRules(Persistence model) {
  CrashRules rules;
  rules.Files.push_back(FileRule{"DIRS/GAMES", "listing", {kOldListing, kNewListing}, {}, false});
  rules.Files.push_back(FileRule{"DIRS/GAMES.BAK", "backup", {kOldBackup, kOldListing}, {}, false});
  if (model == Persistence::Strict) {
    rules.Files.push_back(FileRule{"ALLFILES.TXT", "list", {kOldList}, {kNewList}, false});
  } else {
    rules.Files.push_back(FileRule{"ALLFILES.TXT", "list", {kOldList, kNewList}, {}, false});
  }
  rules.Folders.push_back(FolderRule{"SITE", "site", {kOldSite, kNewSite}, false});
  return rules;
}

struct Case {
  const char* Name;
  void (*Sequence)(Calls&);
  bool CaughtStrict;    // a violation under the strict model
  bool CaughtExt4;      // under ext4's rules
  const char* Where;    // words of a violation, when caught
  bool UnsyncedListing; // the sync-before-exchange check must report it
};

const Case kCases[] = {
    {"RightListing", RightListing, false, false, "", false},
    {"RightListingByFolder", RightListingByFolder, false, false, "", false},
    {"RenameBeforeSync", RenameBeforeSync, true, true, "DIRS/GAMES (listing) holds", true},
    {"DeleteBackupBeforeCommit", DeleteBackupBeforeCommit, true, true, "DIRS/GAMES.BAK (backup) is missing", false},
    {"WriteInPlace", WriteInPlace, true, true, "DIRS/GAMES (listing) holds", false},
    {"BackupByRenamingAway", BackupByRenamingAway, true, true, "DIRS/GAMES (listing) is missing", false},
    {"ReusePreviousBackup", ReusePreviousBackup, true, true, "DIRS/GAMES.BAK (backup)", false},
    {"SpareTakenBeforeFolderSync", SpareTakenBeforeFolderSync, true, true, "DIRS/GAMES.BAK (backup) holds", false},
    {"SpareTakenAfterFolderSync", SpareTakenAfterFolderSync, false, false, "", false},
    {"ListRenamedUnsynced", ListRenamedUnsynced, false, false, "", false},
    // ext4 keeps the bytes of a file renamed over another, not of one exchanged with it.
    {"ListExchangedUnsynced", ListExchangedUnsynced, false, true, "ALLFILES.TXT (list) holds", false},
    // Cut short in place: a list may be cut short after a power cut anyway
    // (lists are not synced), but not where ext4 keeps a replacing rename whole.
    {"ListWrittenInPlace", ListWrittenInPlace, false, true, "ALLFILES.TXT (list) holds", false},
    {"ListRemovedFirst", ListRemovedFirst, true, true, "ALLFILES.TXT (list) is missing", false},
    {"RightSite", RightSite, false, false, "", false},
    {"SiteExchangedBeforeSync", SiteExchangedBeforeSync, true, true, "SITE (site)", false},
    {"SiteSubfolderWrittenAfterSync", SiteSubfolderWrittenAfterSync, true, true, "SITE/search keeping", false},
    {"SiteWrittenInPlace", SiteWrittenInPlace, true, true, "SITE (site)", false},
};

TEST(PowerCutMutations, EachWrongSequenceIsCaughtAndEachRightOneIsNot) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.Name);
    TempFolder board;
    Recorded run = RunScripted(board, test.Sequence);
    // The recorder saw every change the sequence made.
    EXPECT_EQ(CompareImages(ApplyTrace(run.Before, run.Ops), run.After), "");
    for (Persistence model : {Persistence::Strict, Persistence::Ext4}) {
      bool strict = model == Persistence::Strict;
      SCOPED_TRACE(strict ? "strict" : "ext4");
      CrashReport report = CheckPowerCuts(run.Before, run.Ops, ScratchRules(model), model);
      std::string found;
      for (const std::string& violation : report.Violations) found += violation + "\n";
      EXPECT_GT(report.Cases, report.CrashPoints);
      if (strict ? test.CaughtStrict : test.CaughtExt4) {
        ASSERT_GT(report.ViolationCount, 0u) << report.Summary();
        EXPECT_NE(found.find(test.Where), std::string::npos) << found;
      } else {
        EXPECT_EQ(report.ViolationCount, 0u) << report.Summary() << "\n" << found;
      }
    }
    std::vector<std::string> unsynced = UnsyncedReplacements(run.Before, run.Ops, {"DIRS/GAMES"});
    EXPECT_EQ(!unsynced.empty(), test.UnsyncedListing) << (unsynced.empty() ? "" : unsynced[0]);
  }
}

// The states a sequence of writes may leave: each prefix of the unsynced
// writes, the last one cut short, and never less than a sync made durable.
TEST(PowerCutMutations, UnsyncedWritesMayBeCutShortAndSyncedOnesStay) {
  TempFolder board;
  WriteFile(board.File("LOG"), "");
  BoardImage before = TakeImage(board.Path);
  Trace trace;
  {
    ScopedCurrentDirectory inside(board.Path);
    StartRecording();
    Calls calls;
    int fd = calls.Open("LOG", O_WRONLY);
    calls.Write(fd, "abcdefgh");  // two writes of 4 bytes
    calls.Sync(fd);
    calls.Write(fd, "ijkl");      // two writes of 2 bytes
    calls.Close(fd);
    trace = StopRecording();
    ASSERT_TRUE(calls.Ok);
  }
  const std::string whole = "abcdefghijkl";
  CrashRules prefixes;
  prefixes.Files.push_back(FileRule{"LOG", "log", {}, {whole}, false});
  EXPECT_EQ(CheckPowerCuts(before, trace, prefixes, Persistence::Strict).ViolationCount, 0u);
  // Each of these states is reached: nothing yet, a write cut after its
  // first byte, the synced bytes alone, the last write cut short, all.
  for (const std::string reached : {"", "a", "abcdefgh", "abcdefghi", "abcdefghijkl"}) {
    CrashRules others;
    others.Files.push_back(FileRule{"LOG", "log", {}, {}, false});
    for (size_t length = 0; length <= whole.size(); ++length) {
      if (length != reached.size()) others.Files.back().Whole.push_back(whole.substr(0, length));
    }
    EXPECT_GT(CheckPowerCuts(before, trace, others, Persistence::Strict).ViolationCount, 0u) << reached;
  }
  // Less than the synced bytes is reached only before the sync returned.
  size_t sync = 0;
  while (sync < trace.size() && trace[sync].Kind != OpKind::Fdatasync) ++sync;
  ASSERT_LT(sync, trace.size());
  CrashRules synced;
  synced.Files.push_back(FileRule{"LOG", "log", {}, {}, false});
  for (size_t length = 8; length <= whole.size(); ++length) synced.Files.back().Whole.push_back(whole.substr(0, length));
  CrashReport report = CheckPowerCuts(before, trace, synced, Persistence::Strict);
  ASSERT_GT(report.ViolationCount, 0u);
  for (const std::string& violation : report.Violations) {
    size_t at = violation.find("after operation ");
    size_t point = at == std::string::npos ? 0 : std::stoul(violation.substr(at + 16));
    EXPECT_LE(point, sync) << violation;
  }
}

// A folder's entries: any prefix of its unsynced operations, in order; once
// the folder is synced they stay, until a later operation is not synced.
TEST(PowerCutMutations, UnsyncedEntriesMayBeMissingAndSyncedOnesStay) {
  TempFolder board;
  WriteFile(board.File("D/x"), "");
  BoardImage before = TakeImage(board.Path);
  Trace trace;
  {
    ScopedCurrentDirectory inside(board.Path);
    StartRecording();
    Calls calls;
    calls.NewFile("D/a", "AB", true);
    calls.Rename("D/a", "D/b");
    calls.SyncFolder("D");
    calls.Unlink("D/b");
    trace = StopRecording();
    ASSERT_TRUE(calls.Ok);
  }
  auto indexOf = [&](OpKind kind) {
    size_t at = 0;
    while (at < trace.size() && trace[at].Kind != kind) ++at;
    return at;
  };
  size_t sync = indexOf(OpKind::Fsync);
  size_t unlink = indexOf(OpKind::Unlink);
  ASSERT_LT(sync, unlink);
  ASSERT_LT(unlink, trace.size());
  // D/b is missing before the rename, whole after it (its bytes were synced
  // first), and may be missing again once it is unlinked.
  CrashRules any;
  any.Files.push_back(FileRule{"D/b", "file", {"AB"}, {}, true});
  EXPECT_EQ(CheckPowerCuts(before, trace, any, Persistence::Strict).ViolationCount, 0u);
  // Where D/b may be missing: the violations of "always there" over the
  // points up to each operation.
  CrashRules present;
  present.Files.push_back(FileRule{"D/b", "file", {"AB"}, {}, false});
  auto violations = [&](size_t operations) {
    Trace part(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(operations));
    return CheckPowerCuts(before, part, present, Persistence::Strict).ViolationCount;
  };
  // Missing in some state up to the folder's sync; no point from the sync
  // to the unlink adds a state without it; the unlink does.
  EXPECT_GT(violations(sync), 0u);
  EXPECT_EQ(violations(unlink), violations(sync));
  EXPECT_GT(violations(unlink + 1), violations(unlink));
}

}  // namespace
