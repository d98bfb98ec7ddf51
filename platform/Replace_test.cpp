#include "platform/Replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "platform/HostCalls.h"
#include "platform/PlatformTestHelpers.h"
#include "platform/SignalCleanup.h"

namespace {

using ReplaceTest = BoardFolderTest;

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// What a command prints on its standard output.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Appends as the board does: open, write one line, close.
void AppendFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

bool IsTemporaryName(const std::string& name) { return name.rfind(".dorik-", 0) == 0; }

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_ino : static_cast<ino_t>(0);
}

// Rewrites LISTING as a run does: the backup prepared, the new text
// written, the replacement committed (in the background when asked).
void RewriteListing(const std::string& text, bool keepBackup = true, bool background = false,
                    const std::function<void()>& beforeCommit = nullptr) {
  ReplacePlan plan;
  ASSERT_EQ(PrepareBackup("LISTING", "LISTING.BAK", plan), 0);
  plan.KeepBackup = keepBackup;
  OpenReplacementChannel("LISTING", kListingChannel, plan);
  WriteText(kListingChannel, text);
  if (beforeCommit) beforeCommit();
  if (background) {
    CloseChannelInBackground(kListingChannel);
  } else {
    CloseChannel(kListingChannel);
  }
}

std::vector<std::string> Dropped() {
  std::vector<std::string> labels;
  std::string label;
  LeftReason reason;
  while (TakeLeftReplacement(label, reason)) labels.push_back(label);
  return labels;
}

// The listings left as they were, each with the reason.
std::vector<std::pair<std::string, LeftReason>> Left() {
  std::vector<std::pair<std::string, LeftReason>> left;
  std::string label;
  LeftReason reason;
  while (TakeLeftReplacement(label, reason)) left.emplace_back(label, reason);
  return left;
}

// The end of a run: every channel closed, every commit done, the folders synced.
void EndOfRun() {
  CloseAllChannels();
  FinishAllReplacements();
  SyncReplacedFolders();
}

// A host whose file system grants no leases: the old file is checked after
// the exchange and watched for late writes instead.
int NoLeases(int fd, int command, long argument) {
  if (command == F_SETLEASE || command == F_GETLEASE) {
    errno = EINVAL;
    return -1;
  }
  return RealHostCalls().Fcntl(fd, command, argument);
}

TEST_F(ReplaceTest, TheOldTextStaysUntilTheCommit) {
  WriteFile(Folder.File("DIR1"), "old header\r\nold body\r\n");
  chmod(Folder.File("DIR1").c_str(), 0640);
  OpenReplacementChannel("dir1", kListingChannel);
  WriteText(kListingChannel, "new header");
  EndLine(kListingChannel);
  std::string expected = "new header\r\n";
  for (int i = 0; i < 20000; ++i) {  // more than one buffer reaches the disk
    WriteText(kListingChannel, "body line");
    EndLine(kListingChannel);
    expected += "body line\r\n";
  }
  EXPECT_EQ(ReadFile(Folder.File("DIR1")), "old header\r\nold body\r\n");
  std::vector<std::string> during = FolderEntries(Folder.Path);
  ASSERT_EQ(during.size(), 2u);
  // The temporary file is this run's own, and no DOS name reaches it.
  EXPECT_EQ(during[0].rfind(".dorik-" + std::to_string(getpid()) + "-", 0), 0u) << during[0];
  EXPECT_EQ(FileExists(during[0]), 0);
  CloseChannel(kListingChannel);
  EXPECT_EQ(ReadFile(Folder.File("DIR1")), expected);
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"DIR1"});
  EXPECT_EQ(ModeOf(Folder.File("DIR1")), 0640u);
}

TEST_F(ReplaceTest, ANewFileAndALinkedFile) {
  OpenReplacementChannel("FRESH", kListingChannel);
  WriteText(kListingChannel, "fresh");
  CloseChannel(kListingChannel);
  EXPECT_EQ(ReadFile(Folder.File("FRESH")), "fresh");

  mkdir(Folder.File("real").c_str(), 0777);
  WriteFile(Folder.File("real/list.txt"), "old\r\n");
  chmod(Folder.File("real/list.txt").c_str(), 0604);
  ASSERT_EQ(symlink("real/list.txt", Folder.File("LINKED").c_str()), 0);
  OpenReplacementChannel("LINKED", kListingChannel);
  WriteText(kListingChannel, "new");
  EndLine(kListingChannel);
  std::vector<std::string> during = FolderEntries(Folder.File("real"));
  EXPECT_EQ(during.size(), 2u);  // the temporary file is beside the link's target
  CloseChannel(kListingChannel);
  struct stat info;
  ASSERT_EQ(lstat(Folder.File("LINKED").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadFile(Folder.File("real/list.txt")), "new\r\n");
  EXPECT_EQ(ModeOf(Folder.File("real/list.txt")), 0604u);
  EXPECT_EQ(FolderEntries(Folder.File("real")), std::vector<std::string>{"list.txt"});
}

TEST_F(ReplaceTest, AnAbandonedReplacementLeavesTheOldText) {
  WriteFile(Folder.File("DIR2"), "precious\r\n");
  OpenReplacementChannel("DIR2", kListingChannel);
  WriteText(kListingChannel, "half");
  AbandonAllChannels();
  EXPECT_EQ(ReadFile(Folder.File("DIR2")), "precious\r\n");
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"DIR2"});

  // A fatal error while the replacement is open does the same, and writes
  // the other channels' output.
  EXPECT_FATAL_BLOCK("\nFile not found in module DORIK30  at address 0001:0035\n",
      {
        OpenChannel("LIST.TXT", kConferenceChannel, ChannelMode::Output);
        WriteText(kConferenceChannel, "list");
        OpenReplacementChannel("DIR2", kListingChannel);
        WriteText(kListingChannel, std::string(3 * kTextBufferSize, 'x'));
        OpenChannel("NONE.TXT", kSourceChannel, ChannelMode::Input);
      });
  EXPECT_EQ(ReadFile(Folder.File("DIR2")), "precious\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LIST.TXT")), "list");
  EXPECT_EQ(FolderEntries(Folder.Path), (std::vector<std::string>{"DIR2", "LIST.TXT"}));

  // A full disk during the replacement.
  EXPECT_FATAL_BLOCK("\nDisk full in module DORIK30  at address 0007:003D\n",
      {
        struct rlimit limit = {5000, 5000};
        setrlimit(RLIMIT_FSIZE, &limit);
        OpenReplacementChannel("DIR2", kListingChannel);
        WriteText(kListingChannel, std::string(6000, 'y'));
        CloseChannel(kListingChannel);
      });
  EXPECT_EQ(ReadFile(Folder.File("DIR2")), "precious\r\n");
  EXPECT_EQ(FolderEntries(Folder.Path), (std::vector<std::string>{"DIR2", "LIST.TXT"}));
}

TEST_F(ReplaceTest, TemporaryFilesOfKilledRunsGoTheirOwnStay) {
  WriteFile(Folder.File("DIR3"), "listing\r\n");
  WriteFile(Folder.File(".dorik-new.DIR3"), "left by an older run");
  WriteFile(Folder.File(".dorik-4194999-7.DIR3"), "left by a killed run");
  mkdir(Folder.File(".dorik-4194999-8.X").c_str(), 0777);  // not a file of a run: kept
  OpenReplacementChannel("DIR3", kListingChannel);
  WriteText(kListingChannel, "new");
  // Only this run's own temporary file and the folder are left beside the listing.
  std::vector<std::string> during = FolderEntries(Folder.Path);
  ASSERT_EQ(during.size(), 3u);
  const std::string own = ".dorik-" + std::to_string(getpid()) + "-";
  int owned = 0;
  for (const std::string& name : during) owned += name.rfind(own, 0) == 0 && name.size() > own.size();
  EXPECT_EQ(owned, 1);
  EXPECT_NE(std::find(during.begin(), during.end(), ".dorik-4194999-8.X"), during.end());
  CloseChannel(kListingChannel);
  EXPECT_EQ(ReadFile(Folder.File("DIR3")), "new");
  EXPECT_EQ(FolderEntries(Folder.Path), (std::vector<std::string>{".dorik-4194999-8.X", "DIR3"}));
}

TEST_F(ReplaceTest, InterruptsRemoveTheTemporaryFiles) {
  WriteFile(Folder.File("DIR4"), "old\r\n");
  for (int signalNumber : {SIGINT, SIGTERM}) {
    for (bool background : {false, true}) {
      SCOPED_TRACE(std::to_string(signalNumber) + (background ? " background" : " open"));
      EXPECT_EXIT(
          {
            InstallInterruptHandlers(nullptr);
            OpenReplacementChannel("DIR4", kListingChannel);
            WriteText(kListingChannel, std::string(2 * kTextBufferSize, 'n'));
            if (background) CloseChannelInBackground(kListingChannel);
            kill(getpid(), signalNumber);
            _exit(5);
          },
          ::testing::ExitedWithCode(signalNumber == SIGINT ? 130 : 143), "");
      EXPECT_EQ(ReadFile(Folder.File("DIR4")), "old\r\n");
      EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"DIR4"});
    }
  }
}

TEST_F(ReplaceTest, TheBackupIsTheOldFileAndNeverSharesItsFile) {
  WriteFile(Folder.File("LISTING"), "old text\r\n");
  SetFileTime(Folder.File("LISTING"), 631152000);
  WriteFile(Folder.File("LISTING.BAK"), "an older backup\r\n");
  ino_t old = InodeOf(Folder.File("LISTING"));
  RewriteListing("new text\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "new text\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "old text\r\n");
  // No copy was made: the backup is the old file, under its new name.
  EXPECT_EQ(InodeOf(Folder.File("LISTING.BAK")), old);
  EXPECT_NE(InodeOf(Folder.File("LISTING")), InodeOf(Folder.File("LISTING.BAK")));
  EXPECT_EQ(GetFileTime(Folder.File("LISTING.BAK")), 631152000);
  // An edit in place of the listing leaves the backup alone.
  WriteFile(Folder.File("LISTING"), "oops\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "old text\r\n");
  EXPECT_TRUE(Dropped().empty());

  // The next rewrite replaces the previous backup, whose file is not freed
  // at once but becomes the file of a later rewrite's new text, written
  // over and cut to length.
  EndOfRun();
  WriteFile(Folder.File("LISTING.BAK"), "an older backup, longer than any new text\r\n" + std::string(100000, 'b'));
  ino_t previousBackup = InodeOf(Folder.File("LISTING.BAK"));
  ino_t listing = InodeOf(Folder.File("LISTING"));
  RewriteListing("short\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "short\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "oops\n");
  EXPECT_EQ(InodeOf(Folder.File("LISTING.BAK")), listing);
  ino_t shortText = InodeOf(Folder.File("LISTING"));
  RewriteListing("shorter\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "shorter\r\n");
  EXPECT_EQ(InodeOf(Folder.File("LISTING")), previousBackup);
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "short\r\n");
  EXPECT_EQ(InodeOf(Folder.File("LISTING.BAK")), shortText);
  EndOfRun();
  // No spare outlives the run.
  EXPECT_EQ(FolderEntries(Folder.Path), (std::vector<std::string>{"LISTING", "LISTING.BAK"}));
  WriteFile(Folder.File("LISTING"), "oops\n");
  // A backup with a second name is not taken: the other name keeps its text.
  ASSERT_EQ(link(Folder.File("LISTING.BAK").c_str(), Folder.File("OTHER").c_str()), 0);
  EndOfRun();
  RewriteListing("again\r\n", true, true);
  EndOfRun();
  EXPECT_EQ(ReadFile(Folder.File("OTHER")), "short\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "again\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "oops\n");
  unlink(Folder.File("OTHER").c_str());

  EndOfRun();
  // Without backups kept, neither the old file nor an older backup stays.
  RewriteListing("newer\r\n", false);
  EndOfRun();  // as at the end of the run
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "newer\r\n");
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"LISTING"});
}

TEST_F(ReplaceTest, ABackupThatIsALinkIsReplacedNotWrittenThrough) {
  TempFolder outside;
  WriteFile(outside.File("VICTIM"), "not the board's\n");
  SetFileTime(outside.File("VICTIM"), 700000000);
  WriteFile(Folder.File("LISTING"), "old\r\n");
  ASSERT_EQ(symlink(outside.File("VICTIM").c_str(), Folder.File("LISTING.BAK").c_str()), 0);
  RewriteListing("new\r\n");
  EXPECT_EQ(ReadFile(outside.File("VICTIM")), "not the board's\n");
  EXPECT_EQ(GetFileTime(outside.File("VICTIM")), 700000000);
  struct stat info;
  ASSERT_EQ(lstat(Folder.File("LISTING.BAK").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "old\r\n");

  // A backup name that is a folder: the backup fails before anything changes.
  unlink(Folder.File("LISTING.BAK").c_str());
  mkdir(Folder.File("LISTING.BAK").c_str(), 0777);
  ReplacePlan plan;
  EXPECT_NE(PrepareBackup("LISTING", "LISTING.BAK", plan), 0);
}

TEST_F(ReplaceTest, ABoardWriteDuringTheRewriteKeepsTheBoardsText) {
  struct Case {
    const char* Name;
    bool Background;
    bool Exchange;  // the file system can exchange two names
  };
  const Case cases[] = {
      {"at once", false, true},
      {"in the background", true, true},
      {"without exchange", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Exchange) Host().Exchange = [](const char*, const char*) { errno = EINVAL; return -1; };
    WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
    unlink(Folder.File("LISTING.BAK").c_str());
    RewriteListing("banner\r\nA.ZIP\r\n", true, c.Background, [&] {
      // The board appends an upload the way it does: open, append, close.
      AppendFile(Folder.File("LISTING"), "B.ZIP\r\n");
    });
    EndOfRun();
    Host() = RealHostCalls();
    EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nB.ZIP\r\n");
    EXPECT_FALSE(HostFileExists(Folder.File("LISTING.BAK")));
    EXPECT_EQ(Dropped(), std::vector<std::string>{"LISTING"});
    for (const std::string& name : FolderEntries(Folder.Path)) EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

// The exchange of the names, with a board write landing just before it.
int gLateWrites = 0;
int ExchangeAfterAWrite(const char* first, const char* second) {
  if (gLateWrites++ > 0) return RealHostCalls().Exchange(first, second);
  int fd = open(second, O_WRONLY | O_APPEND);
  if (fd >= 0) {
    if (write(fd, "LATE.ZIP\r\n", 10) != 10) _exit(9);
    close(fd);
  }
  return RealHostCalls().Exchange(first, second);
}

TEST_F(ReplaceTest, AWriteJustBeforeTheExchangeIsExchangedBack) {
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  gLateWrites = 0;
  Host().Fcntl = NoLeases;
  Host().Exchange = ExchangeAfterAWrite;
  RewriteListing("banner\r\nA.ZIP\r\n");
  Host() = RealHostCalls();
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nLATE.ZIP\r\n");
  EXPECT_EQ(Dropped(), std::vector<std::string>{"LISTING"});
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"LISTING"});
}

// The exchange of the names, with two board writes landing just after it:
// one in the old file (opened before the exchange), one in the new text.
int gExchanges = 0;
int ExchangeThenTwoWrites(const char* first, const char* second) {
  int result = RealHostCalls().Exchange(first, second);
  if (result != 0 || ++gExchanges > 1) return result;
  for (const auto& [path, line] : {std::pair<const char*, const char*>{first, "OLD.ZIP\r\n"}, {second, "NEW.ZIP\r\n"}}) {
    int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, line, 9) != 9) _exit(9);
    close(fd);
  }
  return result;
}

TEST_F(ReplaceTest, AWriteIntoTheNewTextBeforeTheExchangeBackIsKept) {
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  gExchanges = 0;
  Host().Fcntl = NoLeases;
  Host().Exchange = ExchangeThenTwoWrites;
  RewriteListing("banner\r\nA.ZIP\r\n");
  Host() = RealHostCalls();
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nOLD.ZIP\r\nNEW.ZIP\r\n");
  EXPECT_EQ(Dropped(), std::vector<std::string>{"LISTING"});
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"LISTING"});
}

TEST_F(ReplaceTest, WithoutExchangeTheBackupIsACopy) {
  Host().Exchange = [](const char*, const char*) { errno = EINVAL; return -1; };
  WriteFile(Folder.File("LISTING"), "old\r\n");
  SetFileTime(Folder.File("LISTING"), 631152000);
  RewriteListing("new\r\n");
  Host() = RealHostCalls();
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "new\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "old\r\n");
  EXPECT_EQ(GetFileTime(Folder.File("LISTING.BAK")), 631152000);
  EXPECT_NE(InodeOf(Folder.File("LISTING")), InodeOf(Folder.File("LISTING.BAK")));
  EXPECT_EQ(FolderEntries(Folder.Path), (std::vector<std::string>{"LISTING", "LISTING.BAK"}));
}

// Replaces LISTING ("old", dated 1990) with "new" in the background.
void ReplaceInBackground(const std::string& name) {
  OpenReplacementChannel(name, kListingChannel);
  WriteText(kListingChannel, "new");
  EndLine(kListingChannel);
  CloseChannelInBackground(kListingChannel);
}

std::vector<std::string> ReadAllLines(const std::string& name) {
  std::vector<std::string> lines;
  std::string line;
  OpenChannel(name, kSourceChannel, ChannelMode::Input);
  while (!AtEnd(kSourceChannel)) {
    ReadLine(kSourceChannel, line);
    lines.push_back(line);
  }
  CloseChannel(kSourceChannel);
  return lines;
}

TEST_F(ReplaceTest, ABackgroundCommitIsDoneBeforeAnythingLooksAtItsTarget) {
  struct Case {
    const char* Name;
    std::function<void()> Look;  // runs right after the background close
    std::string Listing;         // LISTING afterwards ("" when gone)
    std::string Other;           // OTHER afterwards, when it should exist
  };
  auto readInto = [](const char* from) {
    return [from] {
      std::vector<std::string> lines = ReadAllLines(from);
      OpenChannel("OTHER", kSourceChannel, ChannelMode::Output);
      for (const std::string& line : lines) WriteText(kSourceChannel, line + "|");
      CloseChannel(kSourceChannel);
    };
  };
  const Case cases[] = {
      {"read on a channel", readInto("listing"), "new\r\n", "new|"},
      {"read through a link to it", readInto("ALIAS"), "new\r\n", "new|"},
      {"copied", [] { EXPECT_EQ(CopyFile("LISTING", "OTHER"), 0); }, "new\r\n", "new\r\n"},
      {"dated",
       [] {
         int16_t month = 0, day = 0, year = 0;
         FileDate("LISTING", month, day, year);
         EXPECT_GT(year, 2000);
       },
       "new\r\n", ""},
      {"written in place",
       [] {
         OpenChannel("LISTING", kSourceChannel, ChannelMode::Output);
         WriteText(kSourceChannel, "written");
         CloseChannel(kSourceChannel);
       },
       "written", ""},
      {"deleted", [] { DeleteFile("LISTING"); }, "", ""},
      {"replaced again", [] { ReplaceInBackground("LISTING"); }, "new\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Folder.File("LISTING"), "old\r\n");
    SetFileTime(Folder.File("LISTING"), 631152000);  // 1990
    unlink(Folder.File("ALIAS").c_str());
    ASSERT_EQ(symlink("LISTING", Folder.File("ALIAS").c_str()), 0);
    unlink(Folder.File("OTHER").c_str());
    ReplaceInBackground("LISTING");
    c.Look();
    EndOfRun();
    if (c.Listing.empty()) {
      EXPECT_FALSE(HostFileExists(Folder.File("LISTING")));
    } else {
      EXPECT_EQ(ReadFile(Folder.File("LISTING")), c.Listing);
    }
    if (!c.Other.empty()) {
      EXPECT_EQ(ReadFile(Folder.File("OTHER")), c.Other);
    }
    for (const std::string& name : FolderEntries(Folder.Path)) EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

TEST_F(ReplaceTest, ManyBackgroundCommitsAllComplete) {
  // More replacements than are ever waiting at once.
  const int kListings = 40;
  for (int i = 0; i < kListings; ++i) WriteFile(Folder.File("L" + std::to_string(i)), "old\r\n");
  for (int i = 0; i < kListings; ++i) {
    OpenReplacementChannel("L" + std::to_string(i), kListingChannel);
    WriteText(kListingChannel, std::string(static_cast<size_t>(i) * 1000, static_cast<char>('a' + i % 26)));
    CloseChannelInBackground(kListingChannel);
  }
  EndOfRun();
  for (int i = 0; i < kListings; ++i) {
    EXPECT_EQ(ReadFile(Folder.File("L" + std::to_string(i))),
              std::string(static_cast<size_t>(i) * 1000, static_cast<char>('a' + i % 26)))
        << i;
  }
  EXPECT_EQ(FolderEntries(Folder.Path).size(), static_cast<size_t>(kListings));
}

// The descriptors of this process that name a file in `folder`, or a file
// whose name is gone.
std::vector<std::string> OpenFilesIn(const std::string& folder) {
  std::vector<std::string> open;
  for (const std::string& fd : FolderEntries("/proc/self/fd")) {
    char target[4096];
    ssize_t length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string path(target, static_cast<size_t>(length));
    if (path.rfind(folder + "/", 0) == 0) open.push_back(path);
  }
  return open;
}

TEST_F(ReplaceTest, EveryFileARunOpenedIsClosedOnceItEnds) {
  // A list of several writeback steps over a large old one (which a flusher
  // closes after the rename), and three rounds of listings with backups,
  // committed in the background (batches in flight, spares taken).
  WriteFile(Folder.File("ALLFILES.TXT"), std::string(3 << 20, 'o'));
  const int kListings = 12;
  for (int i = 0; i < kListings; ++i) WriteFile(Folder.File("L" + std::to_string(i)), "old\r\n");
  std::string list;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kListings; ++i) {
      const std::string name = "L" + std::to_string(i);
      ReplacePlan plan;
      ASSERT_EQ(PrepareBackup(name, name + ".BAK", plan), 0);
      OpenReplacementChannel(name, kListingChannel, plan);
      WriteText(kListingChannel, std::string(static_cast<size_t>(round * 3000 + i * 100), static_cast<char>('a' + round)));
      CloseChannelInBackground(kListingChannel);
    }
  }
  ReplacePlan listPlan;
  listPlan.Durable = false;
  OpenReplacementChannel("ALLFILES.TXT", kListingChannel, listPlan);
  for (int i = 0; i < 20; ++i) {
    std::string part(1 << 20, static_cast<char>('A' + i));
    WriteText(kListingChannel, part);
    list += part;
  }
  EndOfRun();
  EXPECT_EQ(ReadFile(Folder.File("ALLFILES.TXT")), list);
  for (int i = 0; i < kListings; ++i) {
    const std::string name = "L" + std::to_string(i);
    EXPECT_EQ(ReadFile(Folder.File(name)), std::string(static_cast<size_t>(6000 + i * 100), 'c')) << name;
    EXPECT_EQ(ReadFile(Folder.File(name + ".BAK")), std::string(static_cast<size_t>(3000 + i * 100), 'b')) << name;
  }
  EXPECT_EQ(FolderEntries(Folder.Path).size(), static_cast<size_t>(2 * kListings + 1));
  // The old list is closed by a flusher: wait for it, up to ten seconds.
  std::vector<std::string> open = OpenFilesIn(Folder.Path);
  for (int wait = 0; wait < 1000 && !open.empty(); ++wait) {
    usleep(10 * 1000);
    open = OpenFilesIn(Folder.Path);
  }
  EXPECT_EQ(open, std::vector<std::string>{});
}

TEST_F(ReplaceTest, ATargetThatBecameAFolderIsLeftAsItIs) {
  WriteFile(Folder.File("DIR5"), "old\r\n");
  ReplacePlan plan;
  ASSERT_EQ(PrepareBackup("DIR5", "DIR5.BAK", plan), 0);
  OpenReplacementChannel("DIR5", kListingChannel, plan);
  WriteText(kListingChannel, "new");
  CloseChannelInBackground(kListingChannel);
  // Something else turns the target into a folder before the commit.
  unlink(Folder.File("DIR5").c_str());
  mkdir(Folder.File("DIR5").c_str(), 0777);
  EndOfRun();
  struct stat info;
  ASSERT_EQ(stat(Folder.File("DIR5").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"DIR5"});
  EXPECT_EQ(Dropped(), std::vector<std::string>{"DIR5"});
}

// Every way a rewrite ends without its commit leaves the listing and its
// previous backup as they were, also when the new text was written into a
// spare file.
TEST_F(ReplaceTest, ARewriteThatIsNotCommittedKeepsThePreviousBackup) {
  struct Case {
    const char* Name;
    bool Spare;  // a spare from an earlier commit is at hand
  };
  for (const Case& c : {Case{"fresh file", false}, Case{"spare file", true}}) {
    SCOPED_TRACE(c.Name);
    if (c.Spare) {
      // An earlier commit in the run replaced a large backup: its file waits as a spare.
      WriteFile(Folder.File("OTHER"), "other\r\n");
      WriteFile(Folder.File("OTHER.BAK"), std::string(200000, 'o'));
      ReplacePlan plan;
      ASSERT_EQ(PrepareBackup("OTHER", "OTHER.BAK", plan), 0);
      OpenReplacementChannel("OTHER", kSummaryChannel, plan);
      WriteText(kSummaryChannel, "other, new\r\n");
      CloseChannel(kSummaryChannel);
    }
    WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
    WriteFile(Folder.File("LISTING.BAK"), "the previous backup\r\n");
    // Abandoned.
    RewriteListing("banner\r\nA.ZIP\r\n", true, false, [] { AbandonAllChannels(); });
    EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\n");
    EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\n");
    // Dropped: the board changed the listing meanwhile.
    RewriteListing("banner\r\nA.ZIP\r\n", true, true, [&] { AppendFile(Folder.File("LISTING"), "B.ZIP\r\n"); });
    FinishAllReplacements();
    EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nB.ZIP\r\n");
    EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\n");
    EXPECT_EQ(Dropped(), std::vector<std::string>{"LISTING"});
    // A full disk.
    EXPECT_FATAL_BLOCK("\nDisk full in module DORIK30  at address 0007:003D\n",
        {
          struct rlimit limit = {5000, 5000};
          setrlimit(RLIMIT_FSIZE, &limit);
          ReplacePlan plan;
          PrepareBackup("LISTING", "LISTING.BAK", plan);
          OpenReplacementChannel("LISTING", kListingChannel, plan);
          WriteText(kListingChannel, std::string(6000, 'y'));
          CloseChannel(kListingChannel);
        });
    EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nB.ZIP\r\n");
    EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\n");
    EndOfRun();
    for (const std::string& name : FolderEntries(Folder.Path)) EXPECT_FALSE(IsTemporaryName(name)) << name;
    unlink(Folder.File("OTHER").c_str());
    unlink(Folder.File("OTHER.BAK").c_str());
  }
}

// A node that keeps the listing, or its backup, open is never left writing
// into a file that lost its name: the listing is left as it is.
TEST_F(ReplaceTest, AListingOrBackupHeldOpenIsLeftAsItIs) {
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  WriteFile(Folder.File("LISTING.BAK"), "the previous backup\r\n");
  int held = open(Folder.File("LISTING").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(held, 0);
  RewriteListing("banner\r\nA.ZIP\r\n");
  ASSERT_EQ(write(held, "B.ZIP\r\n", 7), 7);
  close(held);
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\n");
  std::vector<std::pair<std::string, LeftReason>> left = Left();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].second, LeftReason::HeldOpen);

  int heldBackup = open(Folder.File("LISTING.BAK").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(heldBackup, 0);
  RewriteListing("banner\r\nA.ZIP\r\nB.ZIP\r\n");
  ASSERT_EQ(write(heldBackup, "more\r\n", 6), 6);
  close(heldBackup);
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "A.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\nmore\r\n");
  left = Left();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].second, LeftReason::BackupHeldOpen);

  // Once both are closed, the rewrite goes through.
  RewriteListing("banner\r\nA.ZIP\r\nB.ZIP\r\n");
  EndOfRun();
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "banner\r\nA.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "A.ZIP\r\nB.ZIP\r\n");
  EXPECT_TRUE(Left().empty());
}

// Another process opens the listing to append while the names are being
// exchanged: its open waits for the lease, and its line lands in the
// listing, never in the backup.
int gOpenerPipe[2] = {-1, -1};
pid_t gOpener = -1;
int ExchangeWhileANodeOpens(const char* first, const char* second) {
  if (gOpener < 0) {
    std::string listing = second;
    gOpener = fork();
    if (gOpener == 0) {
      char ready = 1;
      if (write(gOpenerPipe[1], &ready, 1) != 1) _exit(8);
      int fd = open(listing.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || write(fd, "LATE.ZIP\r\n", 10) != 10) _exit(9);
      _exit(close(fd) == 0 ? 0 : 9);
    }
    char ready = 0;
    if (read(gOpenerPipe[0], &ready, 1) != 1) return -1;
    usleep(100000);  // the node is now waiting in its open, or about to
  }
  return RealHostCalls().Exchange(first, second);
}

TEST_F(ReplaceTest, ANodeThatOpensTheListingDuringTheExchangeKeepsItsLine) {
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  WriteFile(Folder.File("LISTING.BAK"), "the previous backup\r\n");
  ASSERT_EQ(pipe(gOpenerPipe), 0);
  gOpener = -1;
  Host().Exchange = ExchangeWhileANodeOpens;
  RewriteListing("banner\r\nA.ZIP\r\n");
  Host() = RealHostCalls();
  int status = 0;
  ASSERT_EQ(waitpid(gOpener, &status, 0), gOpener);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(gOpenerPipe[0]);
  close(gOpenerPipe[1]);
  EndOfRun();
  std::string listing = ReadFile(Folder.File("LISTING"));
  std::vector<std::pair<std::string, LeftReason>> left = Left();
  if (left.empty()) {
    // The node's open came after the lease was let go: it found the new text.
    EXPECT_EQ(listing, "banner\r\nA.ZIP\r\nLATE.ZIP\r\n");
    EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "A.ZIP\r\n");
  } else {
    // It came while the lease was held: the old text was put back for it.
    EXPECT_EQ(left[0].second, LeftReason::HeldOpen);
    EXPECT_EQ(listing, "A.ZIP\r\nLATE.ZIP\r\n");
    EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\n");
  }
  for (const std::string& name : FolderEntries(Folder.Path)) EXPECT_FALSE(IsTemporaryName(name)) << name;
}

// A change that puts the time of last write back, or changes only the
// mode, is a change all the same: the time of last change tells.
TEST_F(ReplaceTest, ChangesThatKeepTheTimeStampAreSeen) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Change;
    std::string Listing;  // afterwards
    mode_t Mode;
  };
  const Case cases[] = {
      {"an edit in place with its time stamp put back",
       [](const std::string& path) {
         struct stat before;
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "B", 1, 0), 1);
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       },
       "B.ZIP\r\n", 0644},
      {"a change of mode", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0600), 0); }, "A.ZIP\r\n",
       0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
    chmod(Folder.File("LISTING").c_str(), 0644);
    WriteFile(Folder.File("LISTING.BAK"), "the previous backup\r\n");
    // The change lands a little later than the read, as a node's would.
    usleep(10000);
    RewriteListing("banner\r\nA.ZIP\r\n", true, false, [&] { c.Change(Folder.File("LISTING")); });
    EXPECT_EQ(ReadFile(Folder.File("LISTING")), c.Listing);
    EXPECT_EQ(ModeOf(Folder.File("LISTING")), c.Mode);
    EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "the previous backup\r\n");
    EXPECT_EQ(Dropped(), std::vector<std::string>{"LISTING"});
  }
}

TEST_F(ReplaceTest, AListingWithASecondNameIsNotReplaced) {
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  ASSERT_EQ(link(Folder.File("LISTING").c_str(), Folder.File("OTHER").c_str()), 0);
  ReplacePlan plan;
  EXPECT_EQ(PrepareBackup("LISTING", "LISTING.BAK", plan), -2);
  EXPECT_NE(plan.Refusal.find("2 names"), std::string::npos) << plan.Refusal;
  EXPECT_EQ(InodeOf(Folder.File("LISTING")), InodeOf(Folder.File("OTHER")));
}

// The new text keeps the owner, group, mode, ACL and extended attributes
// of the listing, so that the board's user appends to it as before.
TEST_F(ReplaceTest, TheNewTextKeepsOwnerModeAndAttributes) {
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  const std::string path = Folder.File("LISTING");
  chmod(path.c_str(), 0640);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), kNobodyUid, kNobodyGid), 0);
  }
  bool attributes = setxattr(path.c_str(), "user.origin", "node 3", 6, 0) == 0;
  bool acl = attributes && system(("setfacl -m u:12345:rw,g::r " + path + " 2>/dev/null").c_str()) == 0;
  auto describe = [](const std::string& file) {
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return std::string("missing");
    char value[64] = {};
    ssize_t size = getxattr(file.c_str(), "user.origin", value, sizeof value - 1);
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
           std::to_string(info.st_mode & 07777) + " " + (size > 0 ? std::string(value) : "-");
  };
  auto aclOf = [](const std::string& file) {
    std::string out = CommandOutput("getfacl -cp " + file + " 2>/dev/null");
    return out;
  };
  std::string before = describe(path);
  std::string beforeAcl = acl ? aclOf(path) : "";
  ino_t old = InodeOf(path);
  RewriteListing("banner\r\nA.ZIP\r\n");
  EndOfRun();
  EXPECT_NE(InodeOf(path), old);
  EXPECT_EQ(ReadFile(path), "banner\r\nA.ZIP\r\n");
  EXPECT_EQ(describe(path), before);
  if (acl) {
    EXPECT_EQ(aclOf(path), beforeAcl);
  }
  if (root) {
    // The board's user appends as before.
    pid_t child = fork();
    if (child == 0) {
      if (!DropRoot()) _exit(3);
      int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      _exit(fd >= 0 && write(fd, "B.ZIP\r\n", 7) == 7 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(path), "banner\r\nA.ZIP\r\nB.ZIP\r\n");
  }
  if (!attributes) std::printf("extended attributes not supported here: only owner and mode checked\n");
}

// A run by a user who cannot give a new file the listing's owner leaves it.
TEST_F(ReplaceTest, AListingOfAnotherOwnerIsLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user owns";
  WriteFile(Folder.File("LISTING"), "A.ZIP\r\n");
  ASSERT_EQ(chmod(Folder.File("LISTING").c_str(), 0666), 0);
  EXPECT_EXIT(
      {
        if (!DropRoot()) _exit(3);
        ReplacePlan plan;
        int16_t status = PrepareBackup("LISTING", "LISTING.BAK", plan);
        _exit(status == -2 && plan.Refusal.find("owned by root") != std::string::npos ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
