// End-to-end runs of the dorik program on small boards built in a temporary
// folder. Expected files are composed here from the documented layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/BoardBuilder.h"
#include "tests/ExpectedBanner.h"
#include "tests/TestSupport.h"

namespace {

std::string S(size_t count, char c) { return std::string(count, c); }

const char V = kBannerVertical;

// Colour slot k gets foreground k mod 16 on background 0 (slots 1-8) or
// foreground k - 10 on background 1 (slots 13-19), so every code differs.
BoardSettings DistinctColours() {
  BoardSettings settings;
  for (int k = 1; k <= 8; ++k) settings.Colours[k] = ColourPair{static_cast<uint16_t>(k), 0};
  for (int k = 13; k <= 19; ++k) settings.Colours[k] = ColourPair{static_cast<uint16_t>(k - 10), 1};
  return settings;
}
std::string C(int slot) {
  if (slot <= 8) return "@X0" + std::to_string(slot);
  return "@X1" + std::to_string(slot - 10);
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// A listing entry: name in columns 1-15, size ending in column 21, the state
// from column 24, the description from column 34.
std::string Entry(const std::string& name, const std::string& size, const std::string& state,
                  const std::string& description) {
  return Field(name, 15) + S(6 - size.size(), ' ') + size + "  " + Field(state, 8) + "  " + description;
}

// True when `text` matches `shape`, in which '9' stands for any digit and
// 'H' for any upper-case hexadecimal digit.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    if (shape[i] == '9') {
      if (c < '0' || c > '9') return false;
    } else if (shape[i] == 'H') {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    } else if (c != shape[i]) {
      return false;
    }
  }
  return true;
}

// Stamps carry the moment of the run: only their digits are replaced.
std::string NormaliseStamps(std::string text) {
  const std::string mark = "Last Updated on: ";
  const std::string shape = "99-99-9999 at 99:99:99";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    size_t digits = at + mark.size();
    if (HasShape(std::string_view(text).substr(digits, shape.size()), shape)) {
      text.replace(digits, shape.size(), "MM-DD-YYYY at HH:MM:SS");
    }
  }
  return text;
}

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif

#define EXPECT_SAME_BYTES(expected, actual) \
  EXPECT_EQ(FirstDifference((expected), (actual)), "")

// A board with two conferences: the Main Board (three directories, one of
// them without a listing, Recent and Private Uploads) and Games, whose first
// directory is the Main Board's first.
struct SampleBoard {
  TempFolder Folder;
  std::vector<std::string> UtilBody, TextBody, RecentBody, PrivateBody, ArcadeBody;
  std::string UtilOld;

  explicit SampleBoard(BoardSettings settings) {
    settings.TitleFileEnabled = 'Y';
    std::vector<BoardConference> conferences = {
        {"Main Board", "UPLOADS\\MAINREC", "UPLOADS\\MAINPRIV", "MAINLIST.TXT", "MAIN.DIR"},
        {"Games", "UPLOADS\\GAMEREC", "", "GAMES.TXT", "GAMES.DIR"},
    };
    WriteBoard(Folder.Path, settings, conferences);
    WriteFile(Folder.File("MAIN.DIR"), EncodeDirectories({{"DIRS\\UTIL", "Utilities"},
                                                          {"DIRS\\MISSING", "Not there"},
                                                          {"DIRS\\TEXT", "Text files"}}));
    WriteFile(Folder.File("GAMES.DIR"), EncodeDirectories({{"DIRS\\UTIL", "Utilities"}, {"DIRS\\ARCADE", "Arcade"}}));
    WriteFile(Folder.File("TITLE"), CrLf({"Title line"}));
    WriteFile(Folder.File("01"), CrLf({"Header for utilities"}));
    WriteFile(Folder.File("ALLFILES.DRK"), CrLf({"All files header"}));
    WriteFile(Folder.File("DIRHEAD"), "Directory head");  // last line without line end

    UtilBody = {Entry("AAA.ZIP", "1000", "01-15-92", "First file"),
                S(31, ' ') + "| continued description",
                Entry("BBB.ZIP", "2500", "02-01-92", "Second file"),
                "",
                Entry("CCC.ZIP", "300", "DELETED", "Gone"),
                Entry("DDD.ZIP", "700", "OFF-LINE", "Away")};
    std::vector<std::string> util = {"Old header", "@X1F" + S(10, '\xCD')};
    Append(util, UtilBody);
    UtilOld = CrLf(util);
    WriteFile(Folder.File("DIRS/util"), UtilOld);  // found whatever the case of its name
    TextBody = {Entry("READ.ME", "1536", "03-03-93", "Read me")};
    WriteFile(Folder.File("DIRS/TEXT"), CrLf(TextBody));
    RecentBody = {Entry("NEW.ZIP", "2048", "12-01-26", "New upload")};
    WriteFile(Folder.File("UPLOADS/MAINREC"), CrLf(RecentBody));
    PrivateBody = {Entry("SECRET.ZIP", "99", "12-02-26", "Private")};
    WriteFile(Folder.File("UPLOADS/MAINPRIV"), CrLf(PrivateBody));
    ArcadeBody = {Entry("PONG.ZIP", "1023", "01-01-90", "Pong")};
    WriteFile(Folder.File("DIRS/ARCADE"), CrLf(ArcadeBody));
  }
};

std::vector<std::string> ListingBanner(const std::string& title, size_t left, size_t right,
                                       const std::vector<std::string>& files,
                                       const std::vector<std::string>& bytes) {
  return ExpectedListingBanner({C(1), C(2), C(3), C(4), C(5), C(6), C(7), C(8)}, "TEST BOARD", 33, 34, title, left,
                               right, files, bytes);
}

std::vector<std::string> MasterBanner(const std::string& title, size_t left, size_t right,
                                      const std::vector<std::string>& files,
                                      const std::vector<std::string>& bytes) {
  std::vector<std::string> lines = {BannerTop(""), BannerCentred("", "", title, '\xC4', left, right), BannerRule("")};
  Append(lines, BannerPanel("", "", "", "", files, bytes));
  Append(lines, BannerHeading("", ""));
  return lines;
}

std::vector<std::string> ListHead(const std::string& title, size_t left, size_t right) {
  std::string f = C(13);
  return {"Directory head",
          BannerTop(f),
          BannerCentred(f, C(14), "TEST BOARD", ' ', 33, 34),
          BannerRule(f),
          BannerCentred(f, C(15), title, '\xC4', left, right),
          BannerRule(f),
          BannerStamp(f, C(16)),
          BannerRule(f),
          f + V + S(5, ' ') + C(17) + "Directory Descriptions" + S(17, ' ') + "Active Files" + S(8, ' ') +
              "Total Bytes" + f + "  " + V,
          BannerBottom(f),
          " "};
}

std::string DirLine(const std::string& number, const std::string& description, const std::string& count,
                    const std::string& bytes) {
  return C(18) + S(4 - number.size(), ' ') + number + ") " + Field(description, 34) + C(19) + S(6, ' ') +
         S(5 - count.size(), ' ') + count + S(9, ' ') + S(13 - bytes.size(), ' ') + bytes + " ";
}
std::string TotalsLine(const std::string& count, const std::string& kilobytes) {
  return C(18) + "  Total Files and Bytes             " + C(19) + S(10, ' ') + S(5 - count.size(), ' ') + count +
         S(9, '\x1E') + S(13 - kilobytes.size(), ' ') + kilobytes + " K";
}

TEST(RunTest, WholeBoardByteForByte) {
  SampleBoard board(DistinctColours());
  RunResult result = RunDorik(board.Folder.Path);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  // The missing listings are named by folder; the blank Private Uploads path
  // of Games names none.
  EXPECT_EQ(result.Output, " Thank you for using DORIK v:3.0\n"
                           "dorik: no listing for 1 directory in DIRS\\ (" + board.Folder.File("DIRS") +
                               "); skipped (-v names them)\n"
                           "dorik: no listing for 1 directory in UPLOADS\\ (" + board.Folder.File("UPLOADS") +
                               "); skipped (-v names them)\n");

  // The Main Board's first listing: its header text, TITLE, the new banner
  // and the old body from the first entry line on.
  std::vector<std::string> util = {"Header for utilities", "Title line"};
  Append(util, ListingBanner("Utilities", 34, 34, {"2", "1", "1"}, {"3,500", "700", "300"}));
  Append(util, board.UtilBody);
  EXPECT_SAME_BYTES(CrLf(util), NormaliseStamps(ReadFile(board.Folder.File("DIRS/util"))));
  EXPECT_SAME_BYTES(board.UtilOld, ReadFile(board.Folder.File("DIRS/UTIL.BAK")));
  EXPECT_FALSE(HostFileExists(board.Folder.File("DIRS/MISSING")));

  std::vector<std::string> recent = {"Title line"};
  Append(recent, ListingBanner("Main Board Recent Uploads", 26, 26, {"1", "0", "0"}, {"2,048", "0", "0"}));
  Append(recent, board.RecentBody);
  EXPECT_SAME_BYTES(CrLf(recent), NormaliseStamps(ReadFile(board.Folder.File("UPLOADS/MAINREC"))));

  // Private Uploads is rewritten but listed nowhere.
  std::vector<std::string> hidden = {"Title line"};
  Append(hidden, ListingBanner("Main Board Private Uploads", 25, 26, {"1", "0", "0"}, {"99", "0", "0"}));
  Append(hidden, board.PrivateBody);
  EXPECT_SAME_BYTES(CrLf(hidden), NormaliseStamps(ReadFile(board.Folder.File("UPLOADS/MAINPRIV"))));

  std::vector<std::string> mainList = ListHead("Main Board File Directory", 26, 26);
  Append(mainList, {DirLine("1", "Utilities", "2", "3,500"), DirLine("3", "Text files", "1", "1,536"),
                    DirLine("5", "Main Board Recent Uploads", "1", "2,048"), "", TotalsLine("4", "6")});
  EXPECT_SAME_BYTES(CrLf(mainList), NormaliseStamps(ReadFile(board.Folder.File("MAINLIST.TXT"))));

  // The shared directory is listed and counted in Games with its own counts.
  std::vector<std::string> gamesList = ListHead("Games File Directory", 28, 29);
  Append(gamesList, {DirLine("1", "Utilities", "2", "3,500"), DirLine("2", "Arcade", "1", "1,023"), "",
                     TotalsLine("3", "3")});
  EXPECT_SAME_BYTES(CrLf(gamesList), NormaliseStamps(ReadFile(board.Folder.File("GAMES.TXT"))));

  std::string f = C(13);
  std::vector<std::string> summary = {BannerTop(f), BannerCentred(f, C(14), "TEST BOARD", ' ', 33, 34), BannerRule(f),
                                      BannerStamp(f, C(16)), BannerBottom(f), "",
                                      C(19) + S(45, ' ') + "Total Files      Total KBytes",
                                      "", "Main Board" + S(9, ' '), S(19, '-'), ""};
  Append(summary, {DirLine("1", "Utilities", "2", "3,500"), DirLine("3", "Text files", "1", "1,536"),
                   DirLine("5", "Main Board Recent Uploads", "1", "2,048"), "", TotalsLine("4", "6")});
  Append(summary, {"", "Games Conference   ", S(19, '-'), "", DirLine("1", "Utilities", "2", "3,500"),
                   DirLine("2", "Arcade", "1", "1,023"), "", TotalsLine("3", "3")});
  EXPECT_SAME_BYTES(CrLf(summary), NormaliseStamps(ReadFile(board.Folder.File("SUMMARY.TXT"))));

  std::vector<std::string> master = {"All files header"};
  Append(master, MasterBanner("Utilities", 34, 34, {"2", "1", "1"}, {"3,500", "700", "300"}));
  Append(master, board.UtilBody);
  master.push_back(" ");
  Append(master, MasterBanner("Text files", 33, 34, {"1", "0", "0"}, {"1,536", "0", "0"}));
  Append(master, board.TextBody);
  master.push_back(" ");
  Append(master, MasterBanner("Main Board Recent Uploads", 26, 26, {"1", "0", "0"}, {"2,048", "0", "0"}));
  Append(master, board.RecentBody);
  master.push_back(" ");
  master.push_back(" ");  // Private Uploads: the spacer line alone
  master.push_back(" ");  // the shared directory in Games: the spacer line alone
  Append(master, MasterBanner("Arcade", 35, 36, {"1", "0", "0"}, {"1,023", "0", "0"}));
  Append(master, board.ArcadeBody);
  master.push_back(" ");
  EXPECT_SAME_BYTES(CrLf(master), ReadFile(board.Folder.File("ALLFILES.TXT")));
}

TEST(RunTest, SecondRunWithChangeDetectionLeavesListingsUntouched) {
  BoardSettings settings = DistinctColours();
  settings.ChangeDetectionEnabled = 'Y';
  SampleBoard board(settings);
  const std::vector<std::string> zone = {"TZ=America/New_York"};
  const std::vector<std::string> listings = {"DIRS/util", "DIRS/TEXT", "DIRS/ARCADE", "UPLOADS/MAINREC",
                                             "UPLOADS/MAINPRIV"};
  // Put the listings' old time stamps well in the past, as a board's would be.
  for (const std::string& name : listings) SetFileTime(board.Folder.File(name), 700000000);
  ASSERT_EQ(RunDorik(board.Folder.Path, zone).ExitStatus, 0);

  std::vector<std::string> contents;
  std::vector<int64_t> times;
  for (const std::string& name : listings) {
    contents.push_back(ReadFile(board.Folder.File(name)));
    times.push_back(GetFileTime(board.Folder.File(name)));
    EXPECT_NE(times.back(), 700000000) << name << " was not rewritten by the first run";
  }
  RunResult second = RunDorik(board.Folder.Path, zone);
  ASSERT_EQ(second.ExitStatus, 0) << second.Output;
  for (size_t i = 0; i < listings.size(); ++i) {
    SCOPED_TRACE(listings[i]);
    EXPECT_EQ(contents[i], ReadFile(board.Folder.File(listings[i])));
    EXPECT_EQ(times[i], GetFileTime(board.Folder.File(listings[i])));
  }
  // The unchanged uploads are neither listed nor counted the second time.
  std::string mainList = ReadFile(board.Folder.File("MAINLIST.TXT"));
  EXPECT_EQ(mainList.find("Recent Uploads"), std::string::npos);
  EXPECT_NE(mainList.find(TotalsLine("3", "4")), std::string::npos);
}

TEST(RunTest, FailedBackupKeepsTheListingAndCountsIt) {
  TempFolder folder;
  BoardSettings settings;
  settings.KeepBackups = 'N';
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  // A listing name with an extension: its backup name has a second dot.
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"FILES.LST", "Files"}}));
  std::string listing = CrLf({"Old header", Entry("A.ZIP", "2048", "01-01-91", "A")});
  WriteFile(folder.File("FILES.LST"), listing);
  SetFileTime(folder.File("FILES.LST"), 700000000);

  RunResult result = RunDorik(folder.Path);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  EXPECT_EQ(result.Output, "File Not found\nERROR ENCOUNTERED\n Thank you for using DORIK v:3.0\n");
  EXPECT_EQ(ReadFile(folder.File("FILES.LST")), listing);
  EXPECT_EQ(GetFileTime(folder.File("FILES.LST")), 700000000);
  std::string master = ReadFile(folder.File("ALLFILES.TXT"));
  EXPECT_NE(master.find(Entry("A.ZIP", "2048", "01-01-91", "A") + "\r\n \r\n"), std::string::npos);
  EXPECT_NE(ReadFile(folder.File("MAIN.TXT")).find("@X1F  Total Files and Bytes             @X1F" + S(10, ' ') +
                                                   "    1" + S(9, '\x1E') + S(12, ' ') + "2 K"),
            std::string::npos);
}

TEST(RunTest, BodyOfManyLinesIsCarriedWhole) {
  TempFolder folder;
  BoardSettings settings;
  settings.ConferenceListEnabled = 'N';
  settings.SummaryListEnabled = 'N';
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"BIG", "Big one"}, {"UNIX", "Edited on Unix"}}));
  std::vector<std::string> body = {Entry("FIRST.ZIP", "1", "01-01-91", "first")};
  for (int i = 0; i < 601; ++i) {
    body.push_back(i % 7 == 0 ? Entry("F" + std::to_string(i), std::to_string(i), "01-01-91", "entry")
                              : "  line " + std::to_string(i) + " \xB3 \x01 tab\there");
  }
  WriteFile(folder.File("BIG"), CrLf(body));
  // A listing with line feeds alone keeps every entry and is written with CR LF.
  std::vector<std::string> unixBody = {Entry("ONE.ZIP", "10", "01-01-91", "one"), "   more",
                                       Entry("TWO.ZIP", "20", "01-01-91", "two")};
  WriteFile(folder.File("UNIX"), "header\n" + unixBody[0] + "\n" + unixBody[1] + "\n" + unixBody[2] + "\n");

  RunResult result = RunDorik(folder.Path);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  std::string big = ReadFile(folder.File("BIG"));
  ASSERT_GT(big.size(), CrLf(body).size());
  EXPECT_SAME_BYTES(CrLf(body), big.substr(big.size() - CrLf(body).size()));
  std::string unix = ReadFile(folder.File("UNIX"));
  ASSERT_GT(unix.size(), CrLf(unixBody).size());
  EXPECT_SAME_BYTES(CrLf(unixBody), unix.substr(unix.size() - CrLf(unixBody).size()));
  EXPECT_EQ(unix.find("header"), std::string::npos);
}

// What one rewrite writes, the next reads back as the same body: a byte 26
// in a description must not end the listing, and a CR inside a line of a
// listing with LF line ends must not split a line once it is written with
// CR LF.
TEST(RunTest, RewritesKeepTheirBodyRunAfterRun) {
  TempFolder folder;
  BoardSettings settings;
  settings.KeepBackups = 'N';
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  // A CR in a description could split a banner line into a piece that
  // passes for an entry line.
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"MARKED", "Games \x1A and more"},
                                                        {"MIXED", "Q\rA" + S(22, ' ') + "01-15-92"}}));
  std::vector<std::string> marked = {Entry("A.ZIP", "1000", "01-15-92", "First"),
                                     Entry("B.ZIP", "2500", "02-01-92", "Second")};
  WriteFile(folder.File("MARKED"), CrLf(marked));
  // Lines end with LF; the second line holds a CR, which ends a line too.
  WriteFile(folder.File("MIXED"), "Header\nA\r" + S(21, ' ') + "01-15-92  First\n" +
                                      Entry("B.ZIP", "2500", "02-01-92", "Second") + "\n");
  std::vector<std::string> mixedBody = {Entry("B.ZIP", "2500", "02-01-92", "Second")};

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(RunDorik(folder.Path).ExitStatus, 0);
    std::string text = ReadFile(folder.File("MARKED"));
    EXPECT_EQ(text.find('\x1A'), std::string::npos);
    EXPECT_NE(text.find("Games   and more"), std::string::npos);
    ASSERT_GE(text.size(), CrLf(marked).size());
    EXPECT_SAME_BYTES(CrLf(marked), text.substr(text.size() - CrLf(marked).size()));
    // Below the banner's last line (the split bottom border), the body alone.
    std::string mixed = ReadFile(folder.File("MIXED"));
    size_t bannerEnd = mixed.rfind("\xBC\r\n");
    ASSERT_NE(bannerEnd, std::string::npos);
    EXPECT_SAME_BYTES(CrLf(mixedBody), mixed.substr(bannerEnd + 3));
    EXPECT_EQ(mixed.find("Last Updated on: "), mixed.rfind("Last Updated on: "));  // one banner only
  }
  // The lists carry the description as stored.
  EXPECT_NE(ReadFile(folder.File("MAIN.TXT")).find("Games \x1A and more"), std::string::npos);
}

// A run of the dorik program with options.
struct OptionsRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

OptionsRun RunWithOptions(const std::string& folder, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment) {
  ProgramCall call;
  call.Program = DORIK_BINARY;
  call.Arguments = arguments;
  call.Folder = folder;
  for (char letter = 'A'; letter <= 'Z'; ++letter) call.Environment.push_back(std::string("DORIK_DRIVE_") + letter);
  call.Environment.insert(call.Environment.end(), environment.begin(), environment.end());
  ProgramResult run = RunProgram(call);
  return OptionsRun{run.ExitStatus, run.Output, run.Errors};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file under `folder` with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string().substr(folder.size())] = ReadFile(entry.path().string());
  }
  return files;
}

// A board whose tables name their listings on drive C (C:\BBS\...), two
// conferences with a folder of listings each, and one listing in the working
// directory that no drive map touches. Its lists lie in the working
// directory; the web pages and the new-files list are asked for on the
// command line.
struct DriveBoard {
  TempFolder Folder;
  std::string Drive;  // the host folder that is drive C

  DriveBoard() : Drive(Folder.File("drive")) {
    BoardSettings settings;
    settings.PrivateUploadsEnabled = 'N';
    WriteBoard(Folder.Path, settings,
               {{"Main Board", "C:\\BBS\\UP\\MAINREC", "", "MAIN.TXT", "MAIN.DIR"},
                {"Games", "C:\\BBS\\UP\\GAMEREC", "", "GAMES.TXT", "GAMES.DIR"}});
    WriteFile(Folder.File("MAIN.DIR"), EncodeDirectories({{"C:\\BBS\\DIRS\\UTIL", "Utilities"},
                                                          {"C:\\BBS\\DIRS\\TEXT", "Texts"},
                                                          {"LOCAL", "Here"}}));
    WriteFile(Folder.File("GAMES.DIR"), EncodeDirectories({{"C:\\BBS\\GAMES\\ARCADE", "Arcade"},
                                                           {"C:\\BBS\\GAMES\\PUZZLE", "Puzzles"}}));
    for (const char* name : {"DIRS/UTIL", "DIRS/TEXT", "GAMES/ARCADE", "GAMES/PUZZLE", "UP/MAINREC", "UP/GAMEREC"}) {
      WriteFile(Drive + "/BBS/" + name, CrLf({Entry(std::string(name).substr(std::string(name).find('/') + 1) +
                                                        ".ZIP", "1000", "01-15-92", "A file")}));
    }
    WriteFile(Folder.File("LOCAL"), CrLf({Entry("LOCAL.ZIP", "10", "01-15-92", "Local")}));
  }
  // The published files: the lists and the site.
  std::map<std::string, std::string> Published() const {
    std::map<std::string, std::string> files = FilesUnder(Folder.File("site"));
    for (const char* name : {"MAIN.TXT", "GAMES.TXT", "SUMMARY.TXT", "ALLFILES.TXT", "NEWFILES.TXT"})
      files[name] = ReadFile(Folder.File(name));
    return files;
  }
};

const std::vector<std::string> kPublishing = {"--web", "site", "--new-files", "36500"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// Drive C mapped one folder too high: every listing on it is missing. With
// --strict the run keeps what the last good run published, byte for byte,
// and says so; it still rewrites the listing it can read. Without --strict
// it publishes what it found and warns.
TEST(RunTest, StrictKeepsTheLastGoodPublicationWhenListingsAreMissing) {
  DriveBoard board;
  OptionsRun good = RunWithOptions(board.Folder.Path, With({"--strict"}, kPublishing), {"DORIK_DRIVE_C=" + board.Drive});
  ASSERT_EQ(good.Status, 0) << good.Err;
  EXPECT_EQ(good.Err, "");
  std::map<std::string, std::string> published = board.Published();
  ASSERT_NE(published["MAIN.TXT"], "");
  ASSERT_TRUE(Contains(published["ALLFILES.TXT"], "ARCADE.ZIP"));
  ASSERT_TRUE(published.count("/index.html")) << "the site was written";

  // The local listing gets a new entry: the next run rewrites it.
  std::string local = ReadFile(board.Folder.File("LOCAL"));
  WriteFile(board.Folder.File("LOCAL"), local + CrLf({Entry("NEWER.ZIP", "20", "01-16-92", "Newer")}));
  const std::vector<std::string> tooHigh = {"DORIK_DRIVE_C=" + board.Drive + "/BBS"};
  const std::string warnings =
      "dorik: no listing for 2 directories in C:\\BBS\\DIRS\\ (" + board.Drive + "/BBS/BBS/DIRS); skipped (-v names them)\n"
      "dorik: no listing for 2 directories in C:\\BBS\\UP\\ (" + board.Drive + "/BBS/BBS/UP); skipped (-v names them)\n"
      "dorik: no listing for 2 directories in C:\\BBS\\GAMES\\ (" + board.Drive + "/BBS/BBS/GAMES); skipped (-v names them)\n";
  const std::string kept =
      "dorik: --strict: the run met 3 warnings, so the conference lists, the summary list, ALLFILES.TXT, the "
      "new-files list and the web pages were left as they were; the listings were rewritten\n";

  OptionsRun strict = RunWithOptions(board.Folder.Path, With({"--strict"}, kPublishing), tooHigh);
  EXPECT_EQ(strict.Status, 3);
  EXPECT_EQ(strict.Out, " Thank you for using DORIK v:3.0\n");
  EXPECT_EQ(strict.Err, warnings + kept);
  EXPECT_EQ(board.Published(), published) << "a list or the site changed";
  EXPECT_TRUE(Contains(ReadFile(board.Folder.File("LOCAL")), "Last Updated on: ")) << "the listing was rewritten";
  for (const auto& entry : std::filesystem::directory_iterator(board.Folder.Path)) {
    EXPECT_NE(entry.path().filename().string().rfind(".dorik-", 0), 0u) << "left behind: " << entry.path();
  }

  // -q: the warnings that make the status 3 and the word on the lists, on
  // standard error; nothing on standard output.
  OptionsRun quiet = RunWithOptions(board.Folder.Path, With({"-q", "--strict"}, kPublishing), tooHigh);
  EXPECT_EQ(quiet.Status, 3);
  EXPECT_EQ(quiet.Out, "");
  EXPECT_EQ(quiet.Err, warnings + kept);
  EXPECT_EQ(board.Published(), published);

  // -v names each missing listing under its folder's line.
  OptionsRun verbose = RunWithOptions(board.Folder.Path, With({"-v", "--strict"}, kPublishing), tooHigh);
  EXPECT_EQ(verbose.Status, 3);
  EXPECT_TRUE(Contains(verbose.Err, "dorik: no listing for 2 directories in C:\\BBS\\GAMES\\ (" + board.Drive +
                                        "/BBS/BBS/GAMES); skipped:\n"
                                        "dorik: no listing C:\\BBS\\GAMES\\ARCADE (" + board.Drive +
                                        "/BBS/BBS/GAMES/ARCADE)\n"
                                        "dorik: no listing C:\\BBS\\GAMES\\PUZZLE (" + board.Drive +
                                        "/BBS/BBS/GAMES/PUZZLE)\n"))
      << verbose.Err;
  EXPECT_TRUE(Contains(verbose.Err, " 6 skipped), ")) << verbose.Err;
  EXPECT_TRUE(Contains(verbose.Err, ", 3 warnings, in ")) << verbose.Err;
  EXPECT_EQ(board.Published(), published);

  // -q alone stays errors only, and without --strict the run publishes.
  OptionsRun plain = RunWithOptions(board.Folder.Path, With({"-q"}, kPublishing), tooHigh);
  EXPECT_EQ(plain.Status, 0);
  EXPECT_EQ(plain.Err, "");
  OptionsRun loose = RunWithOptions(board.Folder.Path, kPublishing, tooHigh);
  EXPECT_EQ(loose.Status, 0);
  EXPECT_EQ(loose.Err, warnings);
  EXPECT_FALSE(Contains(ReadFile(board.Folder.File("ALLFILES.TXT")), "ARCADE.ZIP"));
  EXPECT_NE(board.Published(), published);
}

// Without --strict a run's lists are the same whether or not the run met a
// warning under --strict before: a --strict run that meets none publishes
// exactly what a plain run does (the stamps aside).
TEST(RunTest, StrictRunWithoutWarningsPublishesWhatAPlainRunDoes) {
  DriveBoard board;
  const std::vector<std::string> mapped = {"DORIK_DRIVE_C=" + board.Drive};
  ASSERT_EQ(RunWithOptions(board.Folder.Path, kPublishing, mapped).Status, 0);
  std::map<std::string, std::string> plain = board.Published();
  ASSERT_EQ(RunWithOptions(board.Folder.Path, With({"--strict"}, kPublishing), mapped).Status, 0);
  std::map<std::string, std::string> strict = board.Published();
  ASSERT_EQ(plain.size(), strict.size());
  for (const auto& [name, bytes] : plain) {
    if (name.rfind("/", 0) == 0) continue;  // the site's pages carry the time of the run
    EXPECT_SAME_BYTES(NormaliseStamps(bytes), NormaliseStamps(strict[name])) << name;
  }
}

// The messages of a run that cannot start: the drive that no folder maps is
// named with the way to map it; the lock file's folder that the user may not
// write is named with the host's reason and who may run.
TEST(RunTest, FatalLinesNameTheCauseAndTheCure) {
  TempFolder folder;
  BoardSettings settings;
  settings.SummaryListPath = "C:\\BBS\\SUMMARY.TXT";
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), "");
  OptionsRun unmapped = RunWithOptions(folder.Path, {}, {});
  EXPECT_EQ(unmapped.Status, 1);
  EXPECT_TRUE(Contains(unmapped.Err, "dorik: cannot open C:\\BBS\\SUMMARY.TXT: Path not found (drive C: has no host "
                                     "folder; map it with C = \"/host/folder\" in [drives] of dorik.toml, or "
                                     "DORIK_DRIVE_C=/host/folder)\n"))
      << unmapped.Err;

  // The board's folder is not the user's to write: the lock cannot be made.
  settings.SummaryListPath = "SUMMARY.TXT";
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  std::filesystem::remove(folder.File(".dorik.lock"));
  ProgramCall call;
  call.Folder = folder.Path;
  call.Arguments = {};
  if (geteuid() == 0) {
    // As the super-user, the run is made as nobody, who may read the board only.
    std::filesystem::permissions(folder.Path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    call.Program = "/usr/bin/setpriv";
    call.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", DORIK_BINARY};
    if (!HostFileExists(call.Program)) GTEST_SKIP() << "setpriv is needed to run as another user";
  } else {
    std::filesystem::permissions(folder.Path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    call.Program = DORIK_BINARY;
  }
  ProgramResult refused = RunProgram(call);
  std::filesystem::permissions(folder.Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors, "dorik: cannot lock the board (" + folder.Path + "/.dorik.lock): Permission denied; run "
                            "dorik as the user that owns the board's folder, or give that user's group write access "
                            "to it\n");
  EXPECT_FALSE(HostFileExists(folder.File("ALLFILES.TXT")));
}

// A regular directory numbered above 1000 (its record number in a table of
// more than 1000) has its entries in the master list under its banner, as
// every directory has; its number is that of Private Uploads, which the
// master list never takes.
TEST(RunTest, DirectoryNumberedAbove1000IsInTheMasterList) {
  TempFolder folder;
  BoardSettings settings;
  settings.RecentUploadsEnabled = 'N';
  settings.PrivateUploadsEnabled = 'N';
  WriteBoard(folder.Path, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  std::vector<BoardDirectory> table(1000, BoardDirectory{"", "Nothing"});
  table.push_back({"DIRS\\LATE", "Directory 1001"});
  table.push_back({"DIRS\\LATER", "Directory 1002"});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories(table));
  std::vector<std::string> late = {Entry("LATE.ZIP", "1000", "01-15-92", "Late")};
  std::vector<std::string> later = {Entry("LATER.ZIP", "2000", "01-16-92", "Later")};
  WriteFile(folder.File("DIRS/LATE"), CrLf(late));
  WriteFile(folder.File("DIRS/LATER"), CrLf(later));

  RunResult result = RunDorik(folder.Path);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  std::vector<std::string> master = MasterBanner("Directory 1001", 31, 32, {"1", "0", "0"}, {"1,000", "0", "0"});
  Append(master, late);
  master.push_back(" ");
  Append(master, MasterBanner("Directory 1002", 31, 32, {"1", "0", "0"}, {"2,000", "0", "0"}));
  Append(master, later);
  master.push_back(" ");
  std::string allFiles = ReadFile(folder.File("ALLFILES.TXT"));
  // 1000 directories without a listing come first: each gives nothing.
  EXPECT_SAME_BYTES(CrLf(master), allFiles);
  EXPECT_TRUE(Contains(ReadFile(folder.File("MAIN.TXT")), "1001) Directory 1001")) << "the conference list";
}

TEST(RunTest, FatalErrorMidRunKeepsWhatWasWritten) {
  TempFolder folder;
  BoardSettings settings;
  WriteBoard(folder.Path, settings,
             {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}, {"Second", "", "", "NODIR\\SECOND.TXT", "MAIN.DIR"}});
  WriteFile(folder.File("MAIN.DIR"), EncodeDirectories({{"LIST", "Files"}}));
  std::string listing = CrLf({Entry("A.ZIP", "2048", "01-01-91", "A")});
  WriteFile(folder.File("LIST"), listing);

  RunResult result = RunDorik(folder.Path);
  EXPECT_EQ(result.ExitStatus, 1);
  // The report, then the operator's line (the folder's name holds letters
  // and digits that the shape would take for its own).
  const std::string line =
      "dorik: cannot create NODIR\\SECOND.TXT (" + folder.File("NODIR/SECOND.TXT") + "): No such file or directory\n";
  const std::string report = "\nPath not found in module DORIK30  at address HHHH:HHHH\n";
  ASSERT_EQ(result.Output.size(), report.size() + line.size()) << result.Output;
  EXPECT_TRUE(HasShape(std::string_view(result.Output).substr(0, report.size()), report)) << result.Output;
  EXPECT_EQ(result.Output.substr(report.size()), line);
  // The Main Board was finished: its list is complete, its listing rewritten.
  std::string mainList = ReadFile(folder.File("MAIN.TXT"));
  EXPECT_NE(mainList.find("Total Files and Bytes"), std::string::npos);
  std::string rewritten = ReadFile(folder.File("LIST"));
  EXPECT_NE(rewritten.find("Last Updated on: "), std::string::npos);
  EXPECT_EQ(rewritten.substr(rewritten.size() - listing.size()), listing);
  // The run-long lists are whole or not there: callers never get half a list.
  EXPECT_FALSE(HostFileExists(folder.File("SUMMARY.TXT")));
  EXPECT_FALSE(HostFileExists(folder.File("ALLFILES.TXT")));
  WriteFile(folder.File("ALLFILES.TXT"), "the last complete list\r\n");
  EXPECT_EQ(RunDorik(folder.Path).ExitStatus, 1);
  EXPECT_EQ(ReadFile(folder.File("ALLFILES.TXT")), "the last complete list\r\n");
}

TEST(RunTest, SelectionTableAndMissingTables) {
  TempFolder folder;
  BoardSettings settings;
  std::vector<BoardConference> conferences = {{"One", "", "", "ONE.TXT", "ONE.DIR"},
                                              {"Two", "", "", "TWO.TXT", "TWO.DIR"},
                                              {"Three", "", "", "THREE.TXT", "THREE.DIR"}};
  WriteBoard(folder.Path, settings, conferences, "XxX X");  // conferences 4 and 5 have no record
  for (const char* table : {"ONE.DIR", "TWO.DIR"}) WriteFile(folder.File(table), "");
  WriteFile(folder.File("THREE.TXT"), "older list");

  RunResult result = RunDorik(folder.Path);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  EXPECT_TRUE(HostFileExists(folder.File("ONE.TXT")));
  EXPECT_FALSE(HostFileExists(folder.File("TWO.TXT")));   // lower-case x selects nothing
  EXPECT_EQ(ReadFile(folder.File("THREE.TXT")), "older list");  // no directory table: untouched
  std::string summary = ReadFile(folder.File("SUMMARY.TXT"));
  EXPECT_NE(summary.find("One Conference     \r\n"), std::string::npos);
  EXPECT_EQ(summary.find("Two Conference"), std::string::npos);
  EXPECT_EQ(summary.find("Three Conference"), std::string::npos);
}

TEST(RunTest, EmptyFolderIsNoBoardAndStaysEmpty) {
  TempFolder folder;
  RunResult result = RunDorik(folder.Path);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_NE(result.Output.find("no board in " + folder.Path), std::string::npos) << result.Output;
  for (const char* name : {"DORIK.CNF", "CNAMES.DRK", "CONF.DRK", "ALLFILES.TXT"})
    EXPECT_FALSE(HostFileExists(folder.File(name))) << name;
}

TEST(RunTest, EmptySettingsFileStillRunsAndCreatesTheTables) {
  TempFolder folder;
  WriteFile(folder.File("DORIK.CNF"), "");
  RunResult result = RunDorik(folder.Path);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Output,
            "dorik: DORIK.CNF is empty: the settings it lacks read as zero (no lists, both upload directories)\n"
            " Thank you for using DORIK v:3.0\n");
  for (const char* name : {"CNAMES.DRK", "CONF.DRK"}) EXPECT_EQ(ReadFile(folder.File(name)), "") << name;
  EXPECT_FALSE(HostFileExists(folder.File("ALLFILES.TXT")));
}

}  // namespace
