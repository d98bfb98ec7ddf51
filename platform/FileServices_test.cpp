/*
 * Exercises the whole-file services against real files on the host. The tests create files and
 * folders by host path through Folder, call the services with DOS-style names, then check both the
 * returned status and what is left on disk. Cases that depend on missing permissions or a size
 * limit run in a child process through EXPECT_EXIT, so the parent keeps its rights and can restore
 * modes afterwards. In those children exit code 0 means the expected result, 2 that the setup
 * failed and 3 a wrong status.
 */
#include "platform/FileServices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <functional>
#include <string>

#include "platform/Channels.h"
#include "platform/PlatformTestHelpers.h"

namespace {

using FileServicesTest = BoardFolderTest;

// Seconds since the epoch of a local date and time.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  // struct tm counts years from 1900 and months from 0, so July 1995 is stored as year 95, month
  // 6.
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime work out whether daylight saving applies; a fixed 0 or 1 could shift the result
  // by an hour for part of the year.
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

struct timespec ModificationTime(const std::string& path) {
  // Zeroed first, so a failed stat yields time 0, which matches none of the expected stamps.
  struct stat info = {};
  stat(path.c_str(), &info);
  return info.st_mtim;
}

TEST_F(FileServicesTest, FileExistsOnlyForReadableFiles) {
  WriteFile(Folder.File("EMPTY.TXT"), "");
  WriteFile(Folder.File("Mixed.Txt"), "x");
  mkdir(Folder.File("SUB").c_str(), 0777);
  EXPECT_EQ(FileExists("EMPTY.TXT"), -1);
  EXPECT_EQ(FileExists("mixed.txt"), -1);
  // A drive prefix, other letter case and trailing blanks still lead to Mixed.Txt.
  EXPECT_EQ(FileExists("C:\\MIXED.TXT   "), -1);
  EXPECT_EQ(FileExists("MISSING.TXT"), 0);
  EXPECT_EQ(FileExists("NODIR\\EMPTY.TXT"), 0);
  EXPECT_EQ(FileExists("SUB"), 0);
  EXPECT_EQ(FileExists("EMPTY.TXT.BAK"), 0);
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(FileExists("Q:\\EMPTY.TXT"), 0);
  // Looking leaves the time stamp alone.
  SetFileTime(Folder.File("EMPTY.TXT"), 800000000);
  FileExists("EMPTY.TXT");
  EXPECT_EQ(GetFileTime(Folder.File("EMPTY.TXT")), 800000000);
}

TEST_F(FileServicesTest, CopyIsByteForByteWithTheSourceTime) {
  std::string bytes;
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values before it
  // repeats (i = 36 gives 252, i = 37 gives 3). Zero bytes, line ends and control characters are
  // therefore in the data, and a text-mode copy would show.
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>(i * 7 % 256);
  WriteFile(Folder.File("DIR1"), bytes);
  // The first entry is the access time, left as it is; the second is the modification time. The
  // nonzero nanoseconds catch a copy that keeps whole seconds only.
  struct timespec stamp[2] = {{0, UTIME_OMIT}, {765432109, 123456789}};
  utimensat(AT_FDCWD, Folder.File("DIR1").c_str(), stamp, 0);
  EXPECT_EQ(CopyFile("dir1", "DIR1.BAK"), 0);
  EXPECT_EQ(ReadFile(Folder.File("DIR1.BAK")), bytes);
  struct timespec copied = ModificationTime(Folder.File("DIR1.BAK"));
  EXPECT_EQ(copied.tv_sec, 765432109);
  EXPECT_EQ(copied.tv_nsec, 123456789);

  // An existing destination is replaced whole; an empty source gives an empty copy.
  WriteFile(Folder.File("SHORT"), "abc");
  // DIR1.BAK holds 10000 bytes at this point, so reading back just "abc" proves that the old tail
  // was cut off.
  EXPECT_EQ(CopyFile("SHORT", "DIR1.BAK"), 0);
  EXPECT_EQ(ReadFile(Folder.File("DIR1.BAK")), "abc");
  WriteFile(Folder.File("NOTHING"), "");
  EXPECT_EQ(CopyFile("NOTHING", "DIR1.BAK"), 0);
  EXPECT_TRUE(HostFileExists(Folder.File("DIR1.BAK")));
  EXPECT_EQ(ReadFile(Folder.File("DIR1.BAK")), "");

  // A copy larger than any buffer.
  std::string large(3 * 1024 * 1024 + 11, 'L');
  // The 11 extra bytes leave a partly filled last block for any buffer whose size is a power of
  // two above 1.
  WriteFile(Folder.File("LARGE"), large);
  EXPECT_EQ(CopyFile("LARGE", "LARGE.BAK"), 0);
  EXPECT_EQ(ReadFile(Folder.File("LARGE.BAK")), large);
}

TEST_F(FileServicesTest, CopyStatusesForEachFailure) {
  mkdir(Folder.File("SUB").c_str(), 0777);
  WriteFile(Folder.File("SOURCE"), "source");
  EXPECT_EQ(CopyFile("MISSING", "OUT"), 2);
  EXPECT_EQ(CopyFile("NODIR\\MISSING", "OUT"), 3);
  // An unmapped drive counts as a missing directory (3), whereas the invalid name below counts as
  // a missing file (2).
  EXPECT_EQ(CopyFile("Q:\\MISSING", "OUT"), 3);
  EXPECT_EQ(CopyFile("SUB", "OUT"), 5);
  EXPECT_EQ(CopyFile("BAD*NAME", "OUT"), 2);
  EXPECT_FALSE(HostFileExists(Folder.File("OUT")));
  // From here the source is readable, so -1 can come only from the destination.
  EXPECT_EQ(CopyFile("SOURCE", "NODIR\\OUT"), -1);
  EXPECT_EQ(CopyFile("SOURCE", "SOURCE.X.BAK"), -1);
  EXPECT_EQ(CopyFile("SOURCE", "SUB"), -1);
  // A copy onto itself would lose the source: refused, source intact.
  EXPECT_EQ(CopyFile("SOURCE", "source"), -1);
  EXPECT_EQ(ReadFile(Folder.File("SOURCE")), "source");

  // Mode 0 does not stop root from reading, hence the child gives up root before it copies.
  chmod(Folder.File("SOURCE").c_str(), 0000);
  EXPECT_EXIT(
      {
        if (!DropRoot()) _exit(2);
        _exit(CopyFile("SOURCE", "OUT") == 5 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // Readable again before the next case, since an unreadable source would give 5 and hide the -1
  // expected from the closed folder.
  chmod(Folder.File("SOURCE").c_str(), 0644);
  mkdir(Folder.File("CLOSED").c_str(), 0555);
  EXPECT_EXIT(
      {
        if (!DropRoot()) _exit(2);
        _exit(CopyFile("SOURCE", "CLOSED\\OUT") == -1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileServicesTest, ABackupIsPreparedOnlyWhereItCanBeMade) {
  WriteFile(Folder.File("LIST"), "old\r\n");
  mkdir(Folder.File("SUB").c_str(), 0777);
  ReplacePlan plan;
  EXPECT_EQ(PrepareBackup("list", "LIST.BAK", plan), 0);
  EXPECT_EQ(plan.Backup, Folder.File("LIST.BAK"));
  // Label keeps the spelling the caller used, while Backup holds the resolved host path.
  EXPECT_EQ(plan.Label, "list");
  struct stat info;
  ASSERT_EQ(stat(Folder.File("LIST").c_str(), &info), 0);
  EXPECT_TRUE(SameIdentity(plan.Expected, info));
  // Nothing is made before the listing's replacement commits.
  EXPECT_FALSE(HostFileExists(Folder.File("LIST.BAK")));

  // Failures give the statuses of a copy.
  EXPECT_EQ(PrepareBackup("MISSING", "MISSING.BAK", plan), 2);
  EXPECT_EQ(PrepareBackup("NODIR\\LIST", "NODIR\\LIST.BAK", plan), 3);
  EXPECT_EQ(PrepareBackup("SUB", "SUB.BAK", plan), 5);
  EXPECT_EQ(PrepareBackup("LIST", "SUB", plan), -1);
  // LIST.TXT was never created, yet the status is -1 and not 2: the unusable backup name decides
  // before the missing listing does.
  EXPECT_EQ(PrepareBackup("LIST.TXT", "LIST.TXT.BAK", plan), -1);
  // Writable at first so that LIST can be created inside; the mode is narrowed only afterwards.
  mkdir(Folder.File("CLOSED").c_str(), 0777);
  WriteFile(Folder.File("CLOSED/LIST"), "old\r\n");
  chmod(Folder.File("CLOSED").c_str(), 0555);
  EXPECT_EXIT(
      {
        if (!DropRoot()) _exit(2);
        // A folder the run cannot write takes no backup, and so no rewrite.
        _exit(PrepareBackup("CLOSED\\LIST", "CLOSED\\LIST.BAK", plan) == -1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  chmod(Folder.File("CLOSED").c_str(), 0777);
}

TEST_F(FileServicesTest, OnlyPlainFilesAreListings) {
  WriteFile(Folder.File("PLAIN"), "x");
  mkdir(Folder.File("FOLDER").c_str(), 0777);
  // The FIFO has no writer, so an ordinary blocking open for reading would hang on it.
  ASSERT_EQ(mkfifo(Folder.File("FIFO").c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/zero", Folder.File("DEVICE").c_str()), 0);
  ASSERT_EQ(symlink("PLAIN", Folder.File("LINKED").c_str()), 0);
  struct Case {
    const char* Name;
    HostFileKind Kind;
  };
  const Case cases[] = {
      {"PLAIN", HostFileKind::Plain},   {"LINKED", HostFileKind::Plain},   {"FOLDER", HostFileKind::Folder},
      {"FIFO", HostFileKind::Fifo},     {"DEVICE", HostFileKind::Device}, {"MISSING", HostFileKind::Missing},
      {"Q:\\X", HostFileKind::UnmappedDrive}, {"BAD*NAME", HostFileKind::Missing},
  };
  for (const Case& c : cases) {
    std::string hostPath;
    EXPECT_EQ(ClassifyFile(c.Name, hostPath), c.Kind) << c.Name;
  }
  EXPECT_EQ(HostFileKindName(HostFileKind::Fifo), "a FIFO");
}

TEST_F(FileServicesTest, CopyCutShortByAFileSizeLimitKeepsThePartialCopy) {
  std::string bytes;
  // The repeating alphabet ties content to position, so a lost or shifted block shows in the
  // comparison.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  WriteFile(Folder.File("SOURCE"), bytes);
  constexpr rlim_t kLimit = 100000;
  // By default SIGXFSZ kills a process that writes past its limit. Ignoring it turns this into a
  // failed write that CopyFile can report, and setting the limit in the child leaves the parent
  // free to write.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = kLimit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        _exit(CopyFile("SOURCE", "OUT") == -1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // The write that crosses the limit still stores the bytes that fit, so exactly the first 100000
  // of 300000 remain.
  EXPECT_EQ(ReadFile(Folder.File("OUT")), bytes.substr(0, kLimit));
  EXPECT_EQ(ReadFile(Folder.File("SOURCE")), bytes);
}

TEST_F(FileServicesTest, DeleteIsSilent) {
  WriteFile(Folder.File("DIR1.BAK"), "x");
  DeleteFile("dir1.bak");
  EXPECT_FALSE(HostFileExists(Folder.File("DIR1.BAK")));
  // The file is already gone; this call and the three after it must simply return.
  DeleteFile("DIR1.BAK");
  DeleteFile("");
  DeleteFile("NODIR\\X");
  DeleteFile("BAD*NAME");

  mkdir(Folder.File("SUB").c_str(), 0777);
  DeleteFile("SUB");
  EXPECT_TRUE(HostFileExists(Folder.File("SUB")));

  // Names over 64 characters are left alone; 64 is still deleted.
  std::string folder = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH";  // 53 characters
  std::string hostFolder = Folder.Path;
  // mkdir makes one level at a time, so the path grows by one folder per step.
  for (int i = 0; i < 6; ++i) {
    hostFolder += "/ABCDEFGH";
    mkdir(hostFolder.c_str(), 0777);
  }
  WriteFile(hostFolder + "/ABCDEFGHIJ", "64");
  WriteFile(hostFolder + "/ABCDEFGHIJK", "65");
  // 53 characters, a backslash and the 10-letter name make 64; the 11-letter name makes 65.
  ASSERT_EQ((folder + "\\ABCDEFGHIJ").size(), 64u);
  DeleteFile(folder + "\\ABCDEFGHIJ");
  DeleteFile(folder + "\\ABCDEFGHIJK");
  EXPECT_FALSE(HostFileExists(hostFolder + "/ABCDEFGHIJ"));
  EXPECT_TRUE(HostFileExists(hostFolder + "/ABCDEFGHIJK"));

  // A file that may not be deleted stays, without a word.
  WriteFile(Folder.File("SUB/KEEP"), "keep");
  // Removing a file needs write permission on its folder, not on the file itself.
  chmod(Folder.File("SUB").c_str(), 0555);
  EXPECT_EXIT(
      {
        if (!DropRoot()) _exit(2);
        DeleteFile("SUB\\KEEP");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(HostFileExists(Folder.File("SUB/KEEP")));
  chmod(Folder.File("SUB").c_str(), 0777);
}

TEST_F(FileServicesTest, TimeAndDateOfLastWriteInTwoSecondSteps) {
  WriteFile(Folder.File("LISTING"), "x");
  // An odd second, so that 31 must come back as 30.
  SetFileTime(Folder.File("LISTING"), LocalSeconds(1995, 7, 3, 14, 7, 31));
  int16_t hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;
  FileTime("listing", hour, minute, second);
  FileDate("listing", month, day, year);
  EXPECT_EQ(hour, 14);
  EXPECT_EQ(minute, 7);
  EXPECT_EQ(second, 30);
  EXPECT_EQ(month, 7);
  EXPECT_EQ(day, 3);
  EXPECT_EQ(year, 1995);

  // Rounding up instead of down would carry this stamp into 1 January 2025.
  SetFileTime(Folder.File("LISTING"), LocalSeconds(2024, 12, 31, 23, 59, 59));
  FileTime("LISTING", hour, minute, second);
  FileDate("LISTING", month, day, year);
  EXPECT_EQ(hour, 23);
  EXPECT_EQ(minute, 59);
  EXPECT_EQ(second, 58);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(year, 2024);

  // Failure: only hour or month are set.
  hour = 5, minute = 6, second = 8, month = 9, day = 10, year = 1999;
  // The values set beforehand all differ, so a field wrongly written or swapped on failure would
  // be noticed.
  FileTime("MISSING", hour, minute, second);
  FileDate("MISSING", month, day, year);
  EXPECT_EQ(hour, -1);
  EXPECT_EQ(minute, 6);
  EXPECT_EQ(second, 8);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(day, 10);
  EXPECT_EQ(year, 1999);
  // Both hold -1 from the failures above and need a fresh value, or the next checks would pass
  // without a write.
  hour = 5, month = 9;
  FileTime("BAD*NAME", hour, minute, second);
  FileDate("", month, day, year);
  EXPECT_EQ(hour, -1);
  EXPECT_EQ(month, -1);
  mkdir(Folder.File("SUB").c_str(), 0777);
  hour = 5;
  // A folder has a modification time on the host too, but it is treated as a failure here.
  FileTime("SUB", hour, minute, second);
  EXPECT_EQ(hour, -1);
}

}  // namespace
