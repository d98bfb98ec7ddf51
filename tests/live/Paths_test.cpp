// Paths stay on the board: no entry of the tables makes a run read or write
// a host file outside the drive folders and the working directory. ".."
// stops at the drive's root, a name that starts with "\" or has no drive
// stays on the current drive, whose root is the mapped folder holding the
// working directory, or the working directory itself. A .BAK that is a link
// is never written through.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

// Where the drive C of a case is.
enum class DriveC { Unmapped, Board, AboveBoard };

const char* DriveName(DriveC drive) {
  switch (drive) {
    case DriveC::Unmapped: return "no drive mapped";
    case DriveC::Board: return "C: the board";
    case DriveC::AboveBoard: return "C: a folder above the board";
  }
  return "";
}

// A listing's text: an old header and three entry lines.
std::string ListingText(const std::string& what) {
  return CrLf({"Files of " + what, "ALPHA.ZIP        1234  01-01-90  the first file of " + what,
               "BETA.ZIP          567  02-02-91  the second", "GAMMA.ZIP          89  03-03-92  the third"});
}

// A place outside the board: a scratch folder whose board sits five
// folders down (S/A/B/C/D/E), so that five ".." from the board reach S,
// where the victims are (S/TMP). Victims from the host's root go into
// /tmp under a name of this case's own.
struct HostileBoard {
  TempFolder Scratch;
  std::string Above;   // S/A
  std::string Folder;  // S/A/B/C/D/E, the working directory
  std::string RootVictimName;
  std::string RootVictim;  // /tmp/<RootVictimName>
  HostileBoard() {
    Above = Scratch.Path + "/A";
    Folder = Above + "/B/C/D/E";
    std::filesystem::create_directories(Folder);
    std::filesystem::create_directories(Scratch.Path + "/TMP");
    // A name of eight characters that no other file in /tmp has.
    for (unsigned attempt = 0; attempt < 1000 && RootVictim.empty(); ++attempt) {
      char name[16];
      std::snprintf(name, sizeof name, "DV%06u", (static_cast<unsigned>(getpid()) * 7919u + attempt) % 1000000u);
      int handle = open((std::string("/tmp/") + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (handle < 0) continue;
      close(handle);
      RootVictimName = name;
      RootVictim = std::string("/tmp/") + name;
    }
  }
  ~HostileBoard() {
    if (!RootVictim.empty()) {
      unlink(RootVictim.c_str());
      unlink((RootVictim + ".BAK").c_str());
    }
  }
};

struct PathCase {
  const char* Name;
  std::string SummaryList = "SUMMARY.TXT";
  std::string Listing;  // a second directory of the table, "" for none
  std::string ConferenceList = "MAIN.TXT";
  std::string Table = "MAIN.DIR";
  std::string RecentUploads = "UPLOADS\\RECENT";
  std::string PrivateUploads = "UPLOADS\\PRIVATE";
  char KeepBackups = 'Y';
  DriveC Drive = DriveC::Unmapped;
};

// "ROOT" in a path stands for the case's own name in /tmp.
std::string WithRootName(std::string path, const std::string& name) {
  size_t at = path.find("ROOT");
  if (at != std::string::npos) path.replace(at, 4, name);
  return path;
}

const std::string kClimb = "..\\..\\..\\..\\..\\TMP\\";

TEST(LiveBoard, HostileTablePathsStayOnTheBoard) {
  std::vector<PathCase> cases;
  auto add = [&](const char* name, auto change) {
    PathCase c;
    c.Name = name;
    change(c);
    cases.push_back(c);
  };
  add("summary list climbing out", [](PathCase& c) { c.SummaryList = kClimb + "VICTIM1"; });
  add("summary list climbing out, C: the board", [](PathCase& c) {
    c.SummaryList = kClimb + "VICTIM1";
    c.Drive = DriveC::Board;
  });
  add("summary list climbing out, C: above the board", [](PathCase& c) {
    c.SummaryList = kClimb + "VICTIM1";
    c.Drive = DriveC::AboveBoard;
  });
  add("summary list from the root", [](PathCase& c) { c.SummaryList = "\\TMP\\ROOT"; });
  add("listing from the root, backups deleted", [](PathCase& c) {
    c.Listing = "\\TMP\\ROOT";
    c.KeepBackups = 'N';
  });
  add("listing from the root, C: above the board", [](PathCase& c) {
    c.Listing = "\\TMP\\ROOT";
    c.Drive = DriveC::AboveBoard;
  });
  add("listing climbing out, backups deleted", [](PathCase& c) {
    c.Listing = kClimb + "VICTIM2";
    c.KeepBackups = 'N';
  });
  add("listing climbing from the drive's root, C: the board", [](PathCase& c) {
    c.Listing = "C:\\..\\..\\..\\..\\..\\TMP\\VICTIM2";
    c.Drive = DriveC::Board;
  });
  add("conference list climbing out", [](PathCase& c) { c.ConferenceList = kClimb + "VICTIM3"; });
  add("conference list from the root", [](PathCase& c) { c.ConferenceList = "\\TMP\\ROOT"; });
  add("conference list climbing out, C: above the board", [](PathCase& c) {
    c.ConferenceList = kClimb + "VICTIM3";
    c.Drive = DriveC::AboveBoard;
  });
  add("directory table climbing out", [](PathCase& c) { c.Table = kClimb + "VICTIM4.DIR"; });
  add("directory table climbing out, C: the board", [](PathCase& c) {
    c.Table = kClimb + "VICTIM4.DIR";
    c.Drive = DriveC::Board;
  });
  add("upload listings climbing out and from the root", [](PathCase& c) {
    c.RecentUploads = kClimb + "VICTIM5";
    c.PrivateUploads = "\\TMP\\ROOT";
    c.KeepBackups = 'N';
  });
  add("upload listing climbing out, C: above the board", [](PathCase& c) {
    c.RecentUploads = kClimb + "VICTIM5";
    c.Drive = DriveC::AboveBoard;
  });

  int pathNotFound = 0, completed = 0;
  for (const PathCase& c : cases) {
    HostileBoard place;
    ASSERT_FALSE(place.RootVictim.empty()) << "no free name in /tmp";
    const std::string victims = place.Scratch.Path + "/TMP";
    std::vector<Victim> planted = {
        PlantVictim(victims + "/VICTIM1", ListingText("the first victim")),
        PlantVictim(victims + "/VICTIM2", ListingText("the second victim")),
        PlantVictim(victims + "/VICTIM3", ListingText("the third victim")),
        PlantVictim(victims + "/VICTIM4.DIR", EncodeDirectories({{"DIRS\\OUTSIDE", "Named only off the board"}})),
        PlantVictim(victims + "/VICTIM5", ListingText("the fifth victim")),
        PlantVictim(place.RootVictim, ListingText("a file of the host")),
    };
    const std::vector<TreeEntry> victimsBefore = SnapshotTree(victims);

    BoardSettings settings;
    settings.SummaryListPath = WithRootName(c.SummaryList, place.RootVictimName);
    settings.KeepBackups = c.KeepBackups;
    WriteBoard(place.Folder, settings,
               {{"Main Board", WithRootName(c.RecentUploads, place.RootVictimName),
                 WithRootName(c.PrivateUploads, place.RootVictimName),
                 WithRootName(c.ConferenceList, place.RootVictimName), c.Table}});
    std::vector<BoardDirectory> table = {{"DIRS\\M001", "The board's own directory"}};
    if (!c.Listing.empty()) table.push_back({WithRootName(c.Listing, place.RootVictimName), "A hostile directory"});
    WriteFile(place.Folder + "/MAIN.DIR", EncodeDirectories(table));
    WriteFile(place.Folder + "/DIRS/M001", ListingText("the board"));
    WriteFile(place.Folder + "/UPLOADS/RECENT", ListingText("the recent uploads"));
    WriteFile(place.Folder + "/UPLOADS/PRIVATE", ListingText("the private uploads"));
    // A listing that only the victim table names.
    Victim outside = PlantVictim(place.Folder + "/DIRS/OUTSIDE", ListingText("a listing named off the board"));

    DorikLaunch launch{"", place.Folder};
    if (c.Drive == DriveC::Board) launch.Environment.push_back("DORIK_DRIVE_C=" + place.Folder);
    if (c.Drive == DriveC::AboveBoard) launch.Environment.push_back("DORIK_DRIVE_C=" + place.Above);
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 120);
    const std::string when = std::string(c.Name) + " (" + DriveName(c.Drive) + ")";

    ASSERT_TRUE(outcome.Exited) << when << ": " << Describe(outcome);
    if (outcome.ExitStatus == 0) {
      ++completed;
    } else {
      ++pathNotFound;
      EXPECT_NE(outcome.Output.find("Path not found"), std::string::npos)
          << when << ": ended with " << Describe(outcome) << "\n" << outcome.Output;
    }
    for (const Victim& victim : planted) EXPECT_EQ(VictimChange(victim), "") << when;
    EXPECT_EQ(TreeDifference(victimsBefore, SnapshotTree(victims)), "") << when << ": the run wrote off the board";
    EXPECT_FALSE(HostFileExists(place.RootVictim + ".BAK")) << when << ": a backup was made in /tmp";
    EXPECT_EQ(VictimChange(outside), "") << when << ": the table off the board was read";
  }
  PrintFigures("hostile paths", std::to_string(cases.size()) +
                                    " table entries leading off the board (summary list, conference list, directory"
                                    " table, listings, upload listings; climbing with .., from the root; no drive,"
                                    " C: the board, C: above it): " + std::to_string(completed) + " runs completed, " +
                                    std::to_string(pathNotFound) + " ended with \"Path not found\"; every victim kept"
                                    " its bytes and time, nothing written off the board");
}

// A .BAK that is a link to a file off the board: removed and made anew as a
// plain file; in a folder the run cannot write, the backup fails and the
// listing is left as it is. The linked file is never written.
TEST(LiveBoard, BackupThatIsALinkIsNeverWrittenThrough) {
  std::string why;
  bool unprivileged = CanRunUnprivileged(why);
  int cases = 0;
  for (bool writable : {true, false}) {
    if (!writable && !unprivileged) continue;
    ++cases;
    HostileBoard place;
    const std::string victimPath = place.Scratch.Path + "/TMP/VICTIM6";
    Victim victim = PlantVictim(victimPath, ListingText("a file the backup link leads to"));
    BoardSettings settings;
    WriteBoard(place.Folder, settings, {{"Main Board", "UPLOADS\\RECENT", "", "MAIN.TXT", "MAIN.DIR"}});
    WriteFile(place.Folder + "/MAIN.DIR", EncodeDirectories({{"DIRS\\M001", "The linked backup's directory"}}));
    const std::string listing = place.Folder + "/DIRS/M001";
    const std::string old = ListingText("the board");
    WriteFile(listing, old);
    ASSERT_EQ(symlink(victimPath.c_str(), (listing + ".BAK").c_str()), 0);

    DorikLaunch launch{"", place.Folder};
    const std::string when = writable ? "a folder the run can write" : "a folder the run cannot write";
    if (!writable) {
      launch.Binary = CopyOfProgram(place.Scratch.Path);
      launch.Unprivileged = true;
      ChownTree(place.Scratch.Path, kNobodyUser, kNobodyGroup);
      for (std::string folder = place.Folder; folder.size() >= place.Scratch.Path.size();
           folder = folder.substr(0, folder.rfind('/'))) {
        chmod(folder.c_str(), 0755);
      }
      ASSERT_EQ(chmod((place.Folder + "/DIRS").c_str(), 0555), 0);
    }
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 120);
    chmod((place.Folder + "/DIRS").c_str(), 0755);
    ASSERT_TRUE(outcome.Exited) << when << ": " << Describe(outcome);
    EXPECT_EQ(VictimChange(victim), "") << when;
    struct stat info;
    ASSERT_EQ(lstat((listing + ".BAK").c_str(), &info), 0) << when;
    if (writable) {
      EXPECT_EQ(outcome.ExitStatus, 0) << when << "\n" << outcome.Output;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << when << ": the .BAK is still a link";
      EXPECT_EQ(ReadFile(listing + ".BAK"), old) << when << ": the .BAK does not hold the old listing";
      std::string now = ReadFile(listing);
      EXPECT_NE(now, old) << when << ": the listing was not rewritten";
      EXPECT_TRUE(now.size() > old.size() && now.compare(now.size() - (old.size() - old.find("ALPHA")),
                                                         std::string::npos, old, old.find("ALPHA")) == 0)
          << when << ": the rewrite lost the listing's entry lines";
    } else {
      EXPECT_NE(outcome.Output.find("File Not found"), std::string::npos) << when << "\n" << outcome.Output;
      EXPECT_NE(outcome.Output.find("ERROR ENCOUNTERED"), std::string::npos) << when << "\n" << outcome.Output;
      EXPECT_EQ(ReadFile(listing), old) << when << ": the listing changed though its backup failed";
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << when << ": the link was replaced in a folder the run cannot write";
    }
  }
  PrintFigures("backup links", std::to_string(cases) + " links as .BAK (" +
                                   (unprivileged ? std::string("a writable and a read-only folder")
                                                 : "a writable folder; the read-only one needs root: " + why) +
                                   "): the linked file untouched");
}

}  // namespace
