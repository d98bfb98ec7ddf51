#include "platform/Replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
  while (TakeDroppedReplacement(label)) labels.push_back(label);
  return labels;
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

  // The next run's rewrite writes its text over the previous backup's file,
  // cut to the new length, and the old listing becomes the backup.
  SyncReplacedFolders();  // the end of a run: every backup's late check is done
  WriteFile(Folder.File("LISTING.BAK"), "an older backup, longer than any new text\r\n" + std::string(50000, 'b'));
  ino_t previousBackup = InodeOf(Folder.File("LISTING.BAK"));
  ino_t listing = InodeOf(Folder.File("LISTING"));
  RewriteListing("short\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "short\r\n");
  EXPECT_EQ(InodeOf(Folder.File("LISTING")), previousBackup);
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "oops\n");
  EXPECT_EQ(InodeOf(Folder.File("LISTING.BAK")), listing);
  // A backup with a second name is not taken: the other name keeps its text.
  ASSERT_EQ(link(Folder.File("LISTING.BAK").c_str(), Folder.File("OTHER").c_str()), 0);
  SyncReplacedFolders();
  RewriteListing("again\r\n", true, true);
  SyncReplacedFolders();
  EXPECT_EQ(ReadFile(Folder.File("OTHER")), "oops\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING")), "again\r\n");
  EXPECT_EQ(ReadFile(Folder.File("LISTING.BAK")), "short\r\n");
  unlink(Folder.File("OTHER").c_str());

  SyncReplacedFolders();
  // Without backups kept, neither the old file nor an older backup stays.
  RewriteListing("newer\r\n", false);
  SyncReplacedFolders();  // as at the end of the run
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
    CloseAllChannels();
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
    SyncReplacedFolders();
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
  CloseAllChannels();
  for (int i = 0; i < kListings; ++i) {
    EXPECT_EQ(ReadFile(Folder.File("L" + std::to_string(i))),
              std::string(static_cast<size_t>(i) * 1000, static_cast<char>('a' + i % 26)))
        << i;
  }
  EXPECT_EQ(FolderEntries(Folder.Path).size(), static_cast<size_t>(kListings));
}

TEST_F(ReplaceTest, AFailedBackgroundCommitEndsTheRunAndKeepsTheTarget) {
  WriteFile(Folder.File("DIR5"), "old\r\n");
  EXPECT_FATAL_BLOCK("\nPath/File access error in module DORIK30  at address 0007:004B\n",
      {
        OpenReplacementChannel("DIR5", kListingChannel);
        WriteText(kListingChannel, "new");
        CloseChannelInBackground(kListingChannel);
        // Something else turns the target into a folder before the rename.
        unlink(Folder.File("DIR5").c_str());
        mkdir(Folder.File("DIR5").c_str(), 0777);
        SyncReplacedFolders();
      });
  struct stat info;
  ASSERT_EQ(stat(Folder.File("DIR5").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(FolderEntries(Folder.Path), std::vector<std::string>{"DIR5"});
}

}  // namespace
