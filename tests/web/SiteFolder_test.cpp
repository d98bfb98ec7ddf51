// The site folder is the operator's too: what DORIK did not write stays,
// what a stopped run left is cleared by the next one, a folder that cannot
// take another's place (a mount point) is written into, and a failing site
// stops neither the listings nor the other lists.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DosPath.h"
#include "platform/HostCalls.h"
#include "platform/TextScreen.h"
#include "run/RunSequence.h"
#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"
#include "writers/WebSite.h"

namespace {

struct FixedClock {
  explicit FixedClock(ClockReading reading) { SetClockForTesting(&reading); }
  ~FixedClock() { SetClockForTesting(nullptr); }
};

// Puts the host's own calls back at the end of a test.
struct HostCallsBack {
  ~HostCallsBack() { Host() = RealHostCalls(); }
};

std::string Entry(std::string_view name, int size, std::string_view state, std::string_view description) {
  std::string sizeText = std::to_string(size);
  return Field(name, 15) + std::string(6 - sizeText.size(), ' ') + sizeText + "  " + Field(state, 8) + " " +
         std::string(description);
}

Tally Counts(int64_t online, int64_t bytes) {
  Tally tally{};
  tally.Slots[kOnlineSlot] = TallySlot{online, bytes};
  return tally;
}

Tally Totals(int64_t files, int64_t kilobytes) {
  Tally tally{};
  tally.Slots[kConferenceSlot] = TallySlot{files, kilobytes};
  return tally;
}

ConferenceRecord Conference(std::string_view name) {
  ConferenceRecord record;
  record.ConferenceName = Field(name, 13);
  return record;
}

// A site of one conference with `directories` directories (d1-1.html ...),
// each with one entry named after the `label`. Without `finish` the run
// stops before the site is put in place, as a killed run does.
bool WriteSite(const std::string& site, int directories, std::string_view label, bool finish = true) {
  Settings settings{};
  settings.BoardName = "Site Folder Board";
  StartWebSite(settings, site);
  WebBeginConference(1, Conference("Main Board"));
  for (int number = 1; number <= directories; ++number) {
    std::string name = "D" + std::to_string(number);
    WebBeginDirectory(number, Field(name, 34), Field(name + ".LST", 30), Counts(1, 10));
    WebBodyPiece(Entry(std::string(label) + ".ZIP", 10, "12-24-26", std::string(label) + " of " + name), true, true);
    WebEndDirectory();
  }
  WebEndConference(Totals(directories, 0));
  if (!finish) return false;
  return FinishWebSite();
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> Beside(const TempFolder& folder) {
  std::vector<std::string> found;
  for (const char* name : {".dorik-new.site", ".dorik-old.site", "site/.dorik-new", "site/.dorik-old"}) {
    if (Exists(folder.File(name))) found.push_back(name);
  }
  return found;
}

// The operator's files and folders in the site: kept across runs, with
// their text, while DORIK's pages change and a page no longer written goes.
TEST(SiteFolderTest, TheOperatorsFilesAndFoldersStay) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  ASSERT_TRUE(WriteSite("site", 3, "FIRST"));
  WriteFile(folder.File("site/.htaccess"), "Options -Indexes\n");
  WriteFile(folder.File("site/robots.txt"), "User-agent: *\nDisallow: /\n");
  ASSERT_EQ(mkdir(folder.File("site/files").c_str(), 0755), 0);
  WriteFile(folder.File("site/files/GAME.ZIP"), "PK");
  ASSERT_EQ(mkdir(folder.File("site/files/deeper").c_str(), 0755), 0);
  WriteFile(folder.File("site/files/deeper/notes.txt"), "deep");
  ASSERT_EQ(symlink("robots.txt", folder.File("site/robots-link").c_str()), 0);
  // A page the operator added with a name of DORIK's kind is still the operator's.
  WriteFile(folder.File("site/c9.html"), "the operator's page");

  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(WriteSite("site", 2, run == 0 ? "SECOND" : "THIRD")) << WebSiteFailureLine();
    EXPECT_EQ(ReadFile(folder.File("site/.htaccess")), "Options -Indexes\n");
    EXPECT_EQ(ReadFile(folder.File("site/robots.txt")), "User-agent: *\nDisallow: /\n");
    EXPECT_EQ(ReadFile(folder.File("site/files/GAME.ZIP")), "PK");
    EXPECT_EQ(ReadFile(folder.File("site/files/deeper/notes.txt")), "deep");
    EXPECT_EQ(ReadFile(folder.File("site/robots-link")), "User-agent: *\nDisallow: /\n");
    EXPECT_EQ(ReadFile(folder.File("site/c9.html")), "the operator's page");
    EXPECT_NE(ReadFile(folder.File("site/d1-2.html")).find(run == 0 ? "SECOND.ZIP" : "THIRD.ZIP"),
              std::string::npos);
    // The third directory is gone from the board, and so is its page.
    EXPECT_FALSE(Exists(folder.File("site/d1-3.html")));
    EXPECT_EQ(Beside(folder), std::vector<std::string>{});
  }
  // The mark lists DORIK's names, and only those.
  std::string mark = ReadFile(folder.File("site/dorik-site.txt"));
  EXPECT_NE(mark.find("\nd1-2.html\n"), std::string::npos);
  EXPECT_EQ(mark.find("robots.txt"), std::string::npos);
  EXPECT_EQ(mark.find("c9.html"), std::string::npos);
}

// What a killed run leaves is cleared by the next run, which then succeeds;
// the operator's entries in it go back into the site.
TEST(SiteFolderTest, TheNextRunClearsWhatAKilledRunLeft) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  ASSERT_TRUE(WriteSite("site", 2, "FIRST"));
  ASSERT_EQ(mkdir(folder.File("site/sub").c_str(), 0755), 0);
  WriteFile(folder.File("site/sub/keep.txt"), "keep");
  std::string before = ReadFile(folder.File("site/index.html"));

  // A run killed while it writes its pages.
  EXPECT_EXIT(
      {
        WriteSite("site", 2, "KILLED", false);
        _exit(9);
      },
      testing::ExitedWithCode(9), "");
  ASSERT_TRUE(Exists(folder.File(".dorik-new.site")));
  EXPECT_EQ(ReadFile(folder.File("site/index.html")), before);
  ASSERT_TRUE(WriteSite("site", 2, "AFTER")) << WebSiteFailureLine();
  EXPECT_NE(ReadFile(folder.File("site/d1-1.html")).find("AFTER.ZIP"), std::string::npos);
  EXPECT_EQ(ReadFile(folder.File("site/sub/keep.txt")), "keep");
  EXPECT_EQ(Beside(folder), std::vector<std::string>{});

  // What an older run left beside the site after its exchange: the previous
  // site, with a folder of the operator's in it that the site lacks now.
  ASSERT_EQ(mkdir(folder.File(".dorik-new.site").c_str(), 0755), 0);
  WriteFile(folder.File(".dorik-new.site/index.html"), "an old page");
  ASSERT_EQ(mkdir(folder.File(".dorik-new.site/photos").c_str(), 0755), 0);
  WriteFile(folder.File(".dorik-new.site/photos/board.png"), "png");
  // ... and a previous site renamed aside by a run stopped before it put
  // its own in place.
  ASSERT_EQ(mkdir(folder.File(".dorik-old.site").c_str(), 0755), 0);
  WriteFile(folder.File(".dorik-old.site/d1-1.html"), "older still");
  ASSERT_TRUE(WriteSite("site", 1, "AGAIN")) << WebSiteFailureLine();
  EXPECT_EQ(ReadFile(folder.File("site/photos/board.png")), "png");
  EXPECT_EQ(ReadFile(folder.File("site/sub/keep.txt")), "keep");
  EXPECT_NE(ReadFile(folder.File("site/d1-1.html")).find("AGAIN.ZIP"), std::string::npos);
  EXPECT_EQ(Beside(folder), std::vector<std::string>{});

  // A site that a stopped run renamed aside, with no site in its place.
  ASSERT_EQ(rename(folder.File("site").c_str(), folder.File(".dorik-old.site").c_str()), 0);
  ASSERT_TRUE(WriteSite("site", 1, "BACK")) << WebSiteFailureLine();
  EXPECT_EQ(ReadFile(folder.File("site/photos/board.png")), "png");
  EXPECT_NE(ReadFile(folder.File("site/d1-1.html")).find("BACK.ZIP"), std::string::npos);
  EXPECT_EQ(Beside(folder), std::vector<std::string>{});
}

// The site folder as a mount point: it cannot take another folder's place.
// Either the run sees it (its folder's file system differs from its
// parent's) and writes inside it, or the exchange is refused (EBUSY) and the
// pages go in one by one.
std::string gSite;

int ParentOnAnotherDevice(const char* path, struct stat* info) {
  int result = RealHostCalls().Stat(path, info);
  if (result == 0 && std::string(path) + "/site" == gSite) info->st_dev += 1;
  return result;
}

int BusyExchange(const char*, const char*) {
  errno = EBUSY;
  return -1;
}

int BusyRename(const char* from, const char* to) {
  if (std::string(from) == gSite || std::string(to) == gSite) {
    errno = EBUSY;
    return -1;
  }
  return RealHostCalls().Rename(from, to);
}

TEST(SiteFolderTest, AFolderThatCannotBeReplacedIsWrittenInto) {
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "a mount point" : "an exchange refused");
    TempFolder folder;
    ScopedCurrentDirectory inside(folder.Path);
    FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
    HostCallsBack back;
    gSite = folder.File("site");
    ASSERT_EQ(mkdir(gSite.c_str(), 0755), 0);
    struct stat before;
    ASSERT_EQ(stat(gSite.c_str(), &before), 0);
    // A mount point is never renamed. Seen as one, it is not offered for
    // an exchange either (an exchange would give the site another inode).
    Host().Rename = BusyRename;
    if (way == 0) Host().Stat = ParentOnAnotherDevice;
    if (way == 1) Host().Exchange = BusyExchange;

    // The empty folder, then one with a site and the operator's files.
    ASSERT_TRUE(WriteSite(gSite, 3, "FIRST")) << WebSiteFailureLine();
    EXPECT_NE(ReadFile(folder.File("site/d1-3.html")).find("FIRST.ZIP"), std::string::npos);
    WriteFile(folder.File("site/robots.txt"), "User-agent: *\n");
    ASSERT_EQ(mkdir(folder.File("site/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteSite(gSite, 2, "SECOND")) << WebSiteFailureLine();
    EXPECT_NE(ReadFile(folder.File("site/d1-2.html")).find("SECOND.ZIP"), std::string::npos);
    EXPECT_NE(ReadFile(folder.File("site/index.html")).find("Site Folder Board"), std::string::npos);
    EXPECT_FALSE(Exists(folder.File("site/d1-3.html")));
    EXPECT_EQ(ReadFile(folder.File("site/robots.txt")), "User-agent: *\n");
    EXPECT_TRUE(Exists(folder.File("site/sub")));
    EXPECT_EQ(Beside(folder), std::vector<std::string>{});
    // Still the same folder.
    struct stat after;
    ASSERT_EQ(stat(gSite.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A run killed while it writes inside the folder leaves nothing the
    // next run stumbles over.
    EXPECT_EXIT(
        {
          WriteSite(gSite, 2, "KILLED", false);
          _exit(9);
        },
        testing::ExitedWithCode(9), "");
    ASSERT_TRUE(WriteSite(gSite, 2, "THIRD")) << WebSiteFailureLine();
    EXPECT_NE(ReadFile(folder.File("site/d1-2.html")).find("THIRD.ZIP"), std::string::npos);
    EXPECT_EQ(Beside(folder), std::vector<std::string>{});
  }
}

// A failure of the site: the earlier site stays, its reason is told, and
// nothing of the failed run is left.
ssize_t DiskFullWrite(int fd, const void* data, size_t size) {
  if (fd <= 2) return RealHostCalls().Write(fd, data, size);
  errno = ENOSPC;
  return -1;
}

TEST(SiteFolderTest, AFailedSiteKeepsTheEarlierOne) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  HostCallsBack back;
  ASSERT_TRUE(WriteSite("site", 2, "FIRST"));
  WriteFile(folder.File("site/robots.txt"), "mine");
  std::string index = ReadFile(folder.File("site/index.html"));
  Host().Write = DiskFullWrite;
  EXPECT_FALSE(WriteSite("site", 2, "SECOND"));
  EXPECT_NE(WebSiteFailureLine().find("No space left on device"), std::string::npos) << WebSiteFailureLine();
  Host() = RealHostCalls();
  EXPECT_EQ(ReadFile(folder.File("site/index.html")), index);
  EXPECT_EQ(ReadFile(folder.File("site/robots.txt")), "mine");
  EXPECT_EQ(Beside(folder), std::vector<std::string>{});
  ASSERT_TRUE(WriteSite("site", 2, "THIRD"));
  EXPECT_NE(ReadFile(folder.File("site/d1-2.html")).find("THIRD.ZIP"), std::string::npos);

  // A folder of something else is never written.
  ASSERT_EQ(mkdir(folder.File("www").c_str(), 0755), 0);
  WriteFile(folder.File("www/notes.txt"), "the operator's own");
  EXPECT_FALSE(WriteSite("www", 1, "NEVER"));
  EXPECT_NE(WebSiteFailureLine().find("replace the web folder"), std::string::npos) << WebSiteFailureLine();
  EXPECT_EQ(ReadFile(folder.File("www/notes.txt")), "the operator's own");
  EXPECT_FALSE(Exists(folder.File(".dorik-new.www")));
}

// A whole run whose site fails: every listing and every text list is
// written as by a run without the site, the reason is on standard error,
// and the run's status is 1.
std::string gFailingPage;

int FailingOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && std::string(path).find(gFailingPage) != std::string::npos) {
    errno = EDQUOT;
    return -1;
  }
  return RealHostCalls().Open(path, flags, mode);
}

std::vector<std::string> BoardFiles() {
  return {"GAMES", "GAMES.BAK", "UTILS", "UTILS.BAK", "ALLFILES.TXT", "NEWFILES.TXT", "CONF1.LST", "SUMMARY.TXT"};
}

TEST(SiteFolderTest, AFailingSiteStopsNoOtherList) {
  std::string written[2][8];
  for (int withSite = 0; withSite < 2; ++withSite) {
    TempFolder folder;
    FixedClock clock({2026, 12, 24, 23, 59, 58, 0});
    HostCallsBack back;
    BoardSettings settings;
    WriteBoard(folder.Path, settings, {{"Main Board", "UPLOADS", "PRIVATE", "CONF1.LST", "MAIN.DIR"}});
    WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"GAMES", "Games"}, {"UTILS", "Utilities"}}));
    WriteFile(folder.File("GAMES"), CrLf({Entry("DOOM.ZIP", 1000, "12-24-26", "Doom"), Entry("Q.ZIP", 5, "12-01-26", "Q")}));
    WriteFile(folder.File("UTILS"), CrLf({Entry("ZIP.ZIP", 100, "12-23-26", "Zip")}));
    RunOptions options;
    options.NewFilesDays = 7;
    if (withSite == 1) {
      options.WebFolder = "site";
      // The page of the first directory cannot be made: a failure on a writer thread.
      gFailingPage = "/d1-1.html";
      Host().Open = FailingOpen;
    }
    int status = -1;
    {
      ScopedCurrentDirectory inside(folder.Path);
      ResetScreenForTesting();
      UseDriveFolders(options.DriveFolders);
      testing::internal::CaptureStderr();
      status = RunDorik(options);
      std::string errors = testing::internal::GetCapturedStderr();
      if (withSite == 1) {
        EXPECT_NE(errors.find("d1-1.html"), std::string::npos) << errors;
        EXPECT_NE(errors.find("web pages were left as they were"), std::string::npos) << errors;
      }
    }
    EXPECT_EQ(status, withSite == 1 ? 1 : 0);
    std::vector<std::string> names = BoardFiles();
    for (size_t i = 0; i < names.size(); ++i) {
      written[withSite][i] = ReadFile(folder.File(names[i]));
      EXPECT_FALSE(written[withSite][i].empty()) << names[i];
    }
    if (withSite == 1) {
      EXPECT_FALSE(Exists(folder.File("site")));
      EXPECT_FALSE(Exists(folder.File(".dorik-new.site")));
    }
  }
  std::vector<std::string> names = BoardFiles();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(FirstDifference(written[0][i], written[1][i]), "") << names[i];
  }
}

}  // namespace
