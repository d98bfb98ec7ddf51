// The demo board end to end: its tables built with dorik-board, a run of
// dorik on it, and what the operator looks at afterwards: every list there,
// every listing of a selected conference rewritten with its header texts and
// banner above its entries, unchanged, and its backup beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/ExpectedBanner.h"
#include "tests/TestSupport.h"

// Empty when the build has no dorik-board.
#ifndef DORIK_BOARD_BINARY
#define DORIK_BOARD_BINARY ""
#endif
#ifndef DORIK_SOURCE_DIR
#define DORIK_SOURCE_DIR "."
#endif

namespace {

const std::string kDemo = std::string(DORIK_SOURCE_DIR) + "/examples/demo";

// Runs dorik-board in `folder`, its standard error with its output.
ProgramResult RunBoardTool(const std::string& folder, const std::vector<std::string>& arguments) {
  ProgramCall call;
  call.Program = DORIK_BOARD_BINARY;
  call.Arguments = arguments;
  call.Folder = folder;
  call.MergeErrors = true;
  return RunProgram(call);
}

// The lines of a CR LF text; `whole` is false when the text does not end
// with a line end.
std::vector<std::string> CrLfLines(const std::string& text, bool& whole) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      whole = false;
      return lines;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  whole = true;
  return lines;
}

std::vector<std::string> CrLfLines(const std::string& text) {
  bool whole = false;
  return CrLfLines(text, whole);
}

// Colour codes of the demo board's DORIK.CNF (board.toml).
const std::string kFrame = "@X1B";          // slot 1: 11 on 1
const std::string kBoardName = "@X1F";      // slot 2
const std::string kDescription = "@X1E";    // slot 3
const std::string kStamp = "@X1A";          // slot 4
const std::string kCountHeading = "@X1F";   // slot 5
const std::string kLabels = "@X1B";         // slot 6
const std::string kFigures = "@X1E";        // slot 7
const std::string kColumnHeading = "@X1F";  // slot 8

struct Listing {
  std::string Path;                      // below the board folder
  std::string Description;               // trailing blanks removed
  std::vector<std::string> HeaderTexts;  // copied above the banner, in order
  size_t OldHeaderLines;                 // lines above the first entry line in the demo file
  std::string Online, OnlineBytes, OffLine, OffLineBytes, Deleted, DeletedBytes;
};

// Written from the demo files: their entry lines by state and the sizes in
// columns 16-21 added up.
const Listing kListings[] = {
    {"DIRS/UTILS", "DOS Utilities", {"01", "TITLE"}, 0, "5", "188,518", "1", "121,650", "1", "27,980"},
    {"DIRS/COMMS", "Communications & Terminal Programs", {"TITLE"}, 0, "5", "323,927", "0", "0", "1", "98,003"},
    {"DIRS/GAMES", "Games and Amusements", {"TITLE"}, 13, "5", "591,054", "1", "51,230", "1", "37,012"},
    {"DIRS/TEXTS", "Text Files and Bulletins", {"TITLE"}, 3, "4", "69,473", "0", "0", "0", "0"},
    {"UPLOADS/MAINNEW", "Main Board Recent Uploads", {"01000", "TITLE"}, 0, "2", "56,832", "0", "0", "0", "0"},
    {"UPLOADS/MAINPRIV", "Main Board Private Uploads", {"TITLE"}, 0, "1", "5,120", "0", "0", "0", "0"},
    {"DIRS/CLANG", "C and C++ Source Code", {"TITLE"}, 0, "4", "452,786", "0", "0", "1", "66,000"},
    {"DIRS/PASCAL", "Pascal Source and Units", {"TITLE"}, 0, "2", "86,712", "1", "23,650", "0", "0"},
    {"UPLOADS/PROGNEW", "Programmers Recent Uploads", {"TITLE"}, 0, "1", "15,360", "0", "0", "0", "0"},
    {"UPLOADS/PROGPRIV", "Programmers Private Uploads", {"TITLE"}, 0, "1", "4,096", "0", "0", "0", "0"},
    {"DIRS/GIFS", "GIF Pictures", {"TITLE"}, 0, "3", "787,104", "0", "0", "1", "99,010"},
    {"DIRS/VIEWERS", "Image Viewers and Converters", {"TITLE"}, 0, "3", "117,760", "0", "0", "0", "0"},
    {"UPLOADS/GFXNEW", "Graphics Recent Uploads", {"TITLE"}, 0, "1", "150,112", "0", "0", "0", "0"},
    {"UPLOADS/GFXPRIV", "Graphics Private Uploads", {"TITLE"}, 0, "0", "0", "0", "0", "0", "0"},
};

void ExpectRewritten(const std::string& board, const Listing& listing) {
  SCOPED_TRACE(listing.Path);
  std::string original = ReadFile(kDemo + "/" + listing.Path);
  std::string rewritten = ReadFile(board + "/" + listing.Path);
  EXPECT_EQ(FirstDifference(original, ReadFile(board + "/" + listing.Path + ".BAK")), "") << "the backup";

  bool whole = false;
  std::vector<std::string> lines = CrLfLines(rewritten, whole);
  EXPECT_TRUE(whole) << "every line ends with CR LF";
  std::vector<std::string> expectedHeader;
  for (const std::string& name : listing.HeaderTexts) {
    for (const std::string& line : CrLfLines(ReadFile(kDemo + "/" + name))) expectedHeader.push_back(line);
  }
  std::vector<std::string> originalLines = CrLfLines(original);
  ASSERT_LE(listing.OldHeaderLines, originalLines.size());
  std::vector<std::string> entries(originalLines.begin() + static_cast<long>(listing.OldHeaderLines),
                                   originalLines.end());
  ASSERT_EQ(lines.size(), expectedHeader.size() + 13 + entries.size());

  for (size_t i = 0; i < expectedHeader.size(); ++i) EXPECT_EQ(lines[i], expectedHeader[i]) << "header line " << i;
  const std::string* banner = lines.data() + expectedHeader.size();
  // The centred texts' fills depend on their lengths: only the texts are looked for.
  EXPECT_EQ(banner[0], BannerTop(kFrame));
  EXPECT_NE(banner[1].find(kBoardName + "The Lantern Room BBS" + kFrame), std::string::npos) << banner[1];
  for (int rule : {2, 4, 6}) EXPECT_EQ(banner[rule], BannerRule(kFrame)) << "line " << rule;
  EXPECT_NE(banner[3].find(kDescription + listing.Description + kFrame), std::string::npos) << banner[3];
  const std::string stamp = BannerStamp(kFrame, kStamp);
  size_t digits = stamp.find(kStampPlaceholder);
  EXPECT_EQ(banner[5].substr(0, digits), stamp.substr(0, digits));
  std::vector<std::string> rest =
      BannerPanel(kFrame, kCountHeading, kLabels, kFigures, {listing.Online, listing.OffLine, listing.Deleted},
                  {listing.OnlineBytes, listing.OffLineBytes, listing.DeletedBytes});
  for (const std::string& line : BannerHeading(kFrame, kColumnHeading)) rest.push_back(line);
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(banner[7 + i], rest[i]) << "line " << 7 + i;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(lines[expectedHeader.size() + 13 + i], entries[i]) << "entry line " << i;
  }
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(DemoBoard, RunRewritesEveryListingAndWritesEveryList) {
  if (std::string_view(DORIK_BOARD_BINARY).empty()) GTEST_SKIP() << "dorik-board is not built (DORIK_BOARD_TOOL=OFF)";
  TempFolder board;
  std::filesystem::copy(kDemo, board.Path, std::filesystem::copy_options::recursive);

  ProgramResult built = RunBoardTool(board.Path, {"build", "board.toml", "."});
  ASSERT_EQ(built.ExitStatus, 0) << built.Output;
  ProgramResult checked = RunBoardTool(board.Path, {"check"});
  EXPECT_EQ(checked.ExitStatus, 0);
  // The text listing's heading stands above its first entry line: the first
  // rewrite replaces it. One warning for all such listings; -v names each.
  EXPECT_EQ(checked.Output, "listings: warning: 1 listing has text above the first entry line, which the first "
                            "rewrite replaces with the banner (DIRS\\TEXTS (MAIN.DIR record 4)); those lines are "
                            "kept only in the .BAK, which the next rewrite replaces; dorik-board check -v names each "
                            "with its first line\n"
                            "0 errors, 1 warning (3 conferences, 9 directories, 14 listings read)\n");
  checked = RunBoardTool(board.Path, {"check", "-v"});
  EXPECT_EQ(checked.ExitStatus, 0);
  EXPECT_EQ(checked.Output, "DIRS\\TEXTS (MAIN.DIR record 4): note: has 3 lines above its first entry line, which "
                            "the first rewrite replaces with the banner (the first 'Text files and bulletins'); those "
                            "lines are kept only in the .BAK, which the next rewrite replaces (host path " +
                                board.Path + "/DIRS/TEXTS)\n"
                                "listings: warning: 1 listing has text above the first entry line, which the first "
                                "rewrite replaces with the banner (DIRS\\TEXTS (MAIN.DIR record 4)); those lines are "
                                "kept only in the .BAK, which the next rewrite replaces\n"
                                "0 errors, 1 warning (3 conferences, 9 directories, 14 listings read)\n");

  RunResult run = RunDorik(board.Path);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;

  for (const char* list : {"SUMMARY.TXT", "MAINBRD.LST", "PROGRAM.LST", "GRAPHICS.LST", "ALLFILES.TXT"}) {
    EXPECT_TRUE(HostFileExists(board.File(list))) << list;
  }
  EXPECT_FALSE(HostFileExists(board.File("ARCHIVES.LST"))) << "conference 4 is not selected";
  for (const Listing& listing : kListings) ExpectRewritten(board.Path, listing);

  // The listing of the conference that is not selected stays as it was.
  EXPECT_EQ(ReadFile(board.File("DIRS/OLDIES")), ReadFile(kDemo + "/DIRS/OLDIES"));
  EXPECT_FALSE(HostFileExists(board.File("DIRS/OLDIES.BAK")));

  // Programmers directory 3 is the Main Board's DIRS\UTILS: counted and listed
  // there, its entries in the master list only once.
  std::vector<std::string> program = CrLfLines(ReadFile(board.File("PROGRAM.LST")));
  const std::string sharedLine = "@X07   3) DOS Utilities (from Main Board)   @X0F      " + std::string("    5") +
                                 std::string(9, ' ') + "      188,518 ";
  EXPECT_NE(std::find(program.begin(), program.end(), sharedLine), program.end()) << ReadFile(board.File("PROGRAM.LST"));
  std::string master = ReadFile(board.File("ALLFILES.TXT"));
  EXPECT_EQ(master.rfind(ReadFile(kDemo + "/ALLFILES.DRK"), 0), 0u) << "ALLFILES.TXT starts with ALLFILES.DRK";
  EXPECT_EQ(Occurrences(master, "DIRSORT2.ZIP    31744  04-11-93"), 1u);
  EXPECT_EQ(Occurrences(master, "HEXDUMP.ZIP     15360  03-19-94"), 1u);
  EXPECT_EQ(Occurrences(master, "FORSYSOP.ZIP"), 0u) << "Private Uploads stay out of the master list";

  // The Main Board's totals in the summary list: 21 files; the kilobytes of
  // each directory rounded down (184 + 316 + 577 + 67 + 55).
  std::vector<std::string> summary = CrLfLines(ReadFile(board.File("SUMMARY.TXT")));
  const std::string totals = "@X07  Total Files and Bytes             @X0F" + std::string(10, ' ') + "   21" +
                             std::string(9, '\x1E') + "        1,199 K";
  EXPECT_NE(std::find(summary.begin(), summary.end(), totals), summary.end()) << ReadFile(board.File("SUMMARY.TXT"));

  // A second run finds nothing changed and leaves every listing alone.
  std::vector<std::string> before;
  for (const Listing& listing : kListings) before.push_back(ReadFile(board.File(listing.Path)));
  RunResult again = RunDorik(board.Path);
  ASSERT_EQ(again.ExitStatus, 0) << again.Output;
  for (size_t i = 0; i < std::size(kListings); ++i) {
    EXPECT_EQ(ReadFile(board.File(kListings[i].Path)), before[i]) << kListings[i].Path;
  }
}
