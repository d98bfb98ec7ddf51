#include "platform/DosPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/ErrorCodes.h"
#include "platform/FileServices.h"
#include "platform/PlatformTestHelpers.h"

namespace {

using DosPathTest = BoardFolderTest;

std::string Mapped(std::string_view name) {
  std::string host;
  int code = MapDosPath(name, host);
  return code == 0 ? host : "error " + std::to_string(code);
}

void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }

TEST_F(DosPathTest, DriveLettersMapThroughTheEnvironment) {
  MakeFolder(Folder.File("BBS"));
  MakeFolder(Folder.File("BBS/DIR1"));
  EXPECT_EQ(Mapped("C:\\BBS\\DIR1"), Folder.File("BBS/DIR1"));
  EXPECT_EQ(Mapped("c:\\bbs\\dir1"), Folder.File("BBS/DIR1"));
  EXPECT_EQ(Mapped("C:/BBS/DIR1"), Folder.File("BBS/DIR1"));
  EXPECT_EQ(Mapped("C:\\"), Folder.Path);
  EXPECT_TRUE(DriveIsMapped('C'));
  EXPECT_TRUE(DriveIsMapped('c'));
  EXPECT_FALSE(DriveIsMapped('D'));
  EXPECT_EQ(Mapped("D:\\BBS"), "error " + std::to_string(kPathNotFound));

  // A second drive, and a folder given with a trailing slash.
  MakeFolder(Folder.File("other"));
  setenv("DORIK_DRIVE_D", (Folder.File("other") + "/").c_str(), 1);
  EXPECT_FALSE(DriveIsMapped('D'));  // not until the map is read again
  ReloadDriveMap();
  EXPECT_TRUE(DriveIsMapped('D'));
  EXPECT_EQ(Mapped("D:\\NEW.TXT"), Folder.File("other/NEW.TXT"));
  EXPECT_FALSE(DriveIsMapped('1'));
}

TEST_F(DosPathTest, ComponentsMatchWhateverTheirCase) {
  MakeFolder(Folder.File("Bbs"));
  MakeFolder(Folder.File("Bbs/dir1"));
  WriteFile(Folder.File("Bbs/dir1/Files.Lst"), "");
  EXPECT_EQ(Mapped("C:\\BBS\\DIR1\\FILES.LST"), Folder.File("Bbs/dir1/Files.Lst"));
  // Nothing matches: the new name is upper-cased, and so is everything below it.
  EXPECT_EQ(Mapped("C:\\bbs\\dir1\\new.lst"), Folder.File("Bbs/dir1/NEW.LST"));
  EXPECT_EQ(Mapped("C:\\bbs\\dir2\\sub\\new.lst"), Folder.File("Bbs/DIR2/SUB/NEW.LST"));

  // Several entries differ only in case: the exact one wins, then the
  // upper-case one, then the smallest in byte order.
  WriteFile(Folder.File("Twin"), "");
  WriteFile(Folder.File("TWIN"), "");
  WriteFile(Folder.File("tWin"), "");
  EXPECT_EQ(Mapped("tWin"), Folder.File("tWin"));
  EXPECT_EQ(Mapped("twin"), Folder.File("TWIN"));
  WriteFile(Folder.File("Pair"), "");
  WriteFile(Folder.File("pAIR"), "");
  EXPECT_EQ(Mapped("pair"), Folder.File("Pair"));
}

TEST_F(DosPathTest, RelativeRootedAndDottedNames) {
  MakeFolder(Folder.File("BBS"));
  MakeFolder(Folder.File("BBS/WORK"));
  ScopedCurrentDirectory inside(Folder.File("BBS/WORK"));
  EXPECT_EQ(Mapped("CONF.DRK"), Folder.File("BBS/WORK/CONF.DRK"));
  EXPECT_EQ(Mapped(".\\CONF.DRK"), Folder.File("BBS/WORK/CONF.DRK"));
  EXPECT_EQ(Mapped("..\\CONF.DRK"), Folder.File("BBS/CONF.DRK"));
  // ".." never climbs above the drive's root.
  EXPECT_EQ(Mapped("..\\..\\..\\..\\CONF.DRK"), Folder.File("CONF.DRK"));
  EXPECT_EQ(Mapped("C:\\..\\BBS"), Folder.File("BBS"));
  // A backslash starts at the root of the drive that holds the current directory.
  EXPECT_EQ(Mapped("\\BBS\\X.TXT"), Folder.File("BBS/X.TXT"));
  // "C:NAME" starts at the current directory, which is on drive C.
  EXPECT_EQ(Mapped("C:NAME"), Folder.File("BBS/WORK/NAME"));
  // "NAME." names NAME.
  EXPECT_EQ(Mapped("NAME."), Folder.File("BBS/WORK/NAME"));
  // Trailing blanks are no part of a name.
  EXPECT_EQ(Mapped("C:\\BBS\\WORK   "), Folder.File("BBS/WORK"));
}

TEST_F(DosPathTest, WithoutADriveHoldingTheCurrentDirectoryItIsTheRoot) {
  unsetenv("DORIK_DRIVE_C");
  ReloadDriveMap();
  WriteFile(Folder.File("ROOTED.TXT"), "");
  // No name climbs out of the board or starts at the host's root.
  EXPECT_EQ(Mapped("\\rooted.txt"), Folder.File("ROOTED.TXT"));
  EXPECT_EQ(Mapped("..\\..\\..\\..\\..\\..\\..\\..\\..\\ROOTED.TXT"), Folder.File("ROOTED.TXT"));
  EXPECT_EQ(Mapped("\\TMP\\VICTIM"), Folder.File("TMP/VICTIM"));
  EXPECT_EQ(Mapped("..\\..\\..\\TMP\\VICTIM"), Folder.File("TMP/VICTIM"));
  EXPECT_TRUE(PathClimbsAboveRoot("..\\..\\TMP\\VICTIM"));
  EXPECT_FALSE(PathClimbsAboveRoot("DIRS\\..\\ROOTED.TXT"));
  EXPECT_TRUE(HostPathIsOnBoard(Folder.File("ROOTED.TXT")));
  EXPECT_FALSE(HostPathIsOnBoard("/etc/passwd"));
}

TEST_F(DosPathTest, LongComponentsAreKeptOrFoundByTheirShortForm) {
  MakeFolder(Folder.File("downloads"));
  WriteFile(Folder.File("LONGFILE.TXT"), "");
  EXPECT_EQ(Mapped("C:\\DOWNLOADS\\X"), Folder.File("downloads/X"));
  EXPECT_EQ(Mapped("LONGFILENAME.TXT"), Folder.File("LONGFILE.TXT"));
  WriteFile(Folder.File("page.htm"), "");
  EXPECT_EQ(Mapped("PAGE.HTML"), Folder.File("page.htm"));
  EXPECT_EQ(Mapped("UNKNOWNLONGNAME.TXT"), Folder.File("UNKNOWNLONGNAME.TXT"));
}

TEST_F(DosPathTest, NamesThatBreakTheRules) {
  const std::string bad = "error " + std::to_string(kBadFileName);
  for (const char* name : {"A*.TXT", "A?", "A\"B", "A+B", "A,B", "AB:C", "A;B", "A<B", "A=B", "A>B", "A[B",
                           "A]B", "A|B", "C:\\BBS\\DIR1.LST.BAK", "X\\A.B.C\\Y", "1:\\X", "...", "::"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Mapped(name), bad);
    EXPECT_EQ(CheckDosName(name), kBadFileName);
  }
  for (char control : {'\x01', '\t', '\x1f'}) {
    std::string name = std::string("A") + control + "B";
    EXPECT_EQ(CheckDosName(name), kBadFileName);
  }
  EXPECT_EQ(CheckDosName(std::string("A\0B", 3)), kBadFileName);
  EXPECT_EQ(CheckDosName(""), kBadFileNameOrNumber);
  EXPECT_EQ(CheckDosName("    "), kBadFileNameOrNumber);
  EXPECT_EQ(CheckDosName("C:\\BBS\\DIR1.BAK"), 0);
  EXPECT_EQ(CheckDosName("Q:\\ANY"), 0);  // drives are not looked up
  // The canonical path: "C:\" and the components, at most 129 characters.
  std::string path = "C:\\";
  for (int i = 0; i < 12; ++i) path += "ABCDEFGH\\";
  path += std::string(18, 'X');
  ASSERT_EQ(path.size(), 129u);
  EXPECT_EQ(CheckDosName(path), 0);
  EXPECT_EQ(CheckDosName(path + "Y"), kBadFileName);
  // ".." takes its component back off the count; a relative name counts from "X:\".
  EXPECT_EQ(CheckDosName(path + "Y\\.."), 0);
  EXPECT_EQ(CheckDosName(path.substr(3)), 0);
  EXPECT_EQ(CheckDosName(path.substr(3) + "YZ"), kBadFileName);
}

}  // namespace

namespace {

// The names of a folder are read once and kept; what the system itself
// creates or removes, and what another program changes, must still be seen.
TEST_F(DosPathTest, FolderNamesStayCurrentAfterChanges) {
  MakeFolder(Folder.File("dirs"));
  WriteFile(Folder.File("dirs/games"), "x");
  EXPECT_EQ(Mapped("C:\\DIRS\\GAMES"), Folder.File("dirs/games"));   // read from the folder
  EXPECT_EQ(Mapped("C:\\DIRS\\NEWS"), Folder.File("dirs/NEWS"));     // nothing matches: upper case

  // Another program adds a file: the folder's time changes with it.
  WriteFile(Folder.File("dirs/news"), "y");
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  utimensat(AT_FDCWD, Folder.File("dirs").c_str(), later, 0);
  EXPECT_EQ(Mapped("C:\\DIRS\\NEWS"), Folder.File("dirs/news"));

  // The system removes and creates names itself.
  DeleteFile("C:\\DIRS\\GAMES");
  EXPECT_EQ(Mapped("C:\\DIRS\\GAMES"), Folder.File("dirs/GAMES"));
  EXPECT_EQ(CopyFile("C:\\DIRS\\NEWS", "C:\\DIRS\\GAMES"), 0);
  EXPECT_EQ(Mapped("C:\\DIRS\\games"), Folder.File("dirs/GAMES"));
  EXPECT_EQ(ReadFile(Folder.File("dirs/GAMES")), "y");
}

}  // namespace
