// The board check names what a run would skip or trip over, one finding per
// fault, and nothing on a sound board.
#include "tools/BoardCheck.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/DosPath.h"
#include "tests/TestSupport.h"
#include "tools/BoardBuild.h"
#include "tools/BoardFiles.h"

#ifndef DORIK_BOARD_BINARY
// The fallback when the build defines no path for the program. The last test starts it under this
// name, so the bare form works where RunProgram can find it without a path.
#define DORIK_BOARD_BINARY "dorik-board"
#endif

namespace {

// Holds the marks #TABLES and #CONFERENCES, which the tests replace with further tables or
// conferences. It is read before main() starts, and each Board begins with a copy, so a test that
// changes its description leaves the others alone.
const std::string kBase = ReadFixture("board.toml");

// An entry line: name, size ending in column 21, date in columns 24-31,
// description from column 34.
const char kEntry[] = "GAME1.ZIP       12345  01-15-93  A game\r\n";

// NEW2 and PRIV2 are among the default files of a Board, but SECOND.DIR is not: a test that puts
// this conference in must also supply that table, as a file or as a [[table]], or the missing
// table becomes a second finding.
const char kSecondConference[] = R"([[conference]]
number = 2
selection = "X"
name = 'Second'
recent_uploads = 'NEW2'
private_uploads = 'PRIV2'
conference_list = 'SECOND.LST'
directory_table = 'SECOND.DIR'
)";

// Replaces the first occurrence only. When `from` is not there, the result is a sentence that is
// no TOML, so a case whose text has drifted away from the fixture fails with that sentence instead
// of quietly checking an unchanged board.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return "(no '" + from + "' in the description)";
  return text.replace(at, from.size(), to);
}

// One board for CheckedFindings: the description is parsed and written first, then Files in their
// order, then Prepare runs. The defaults make a board without findings, so a test states just what
// it changes.
struct Board {
  std::string Description = kBase;
  // DIRS/GAMES must stay first, because several tests change it as Files[0]. A name may come
  // twice: the later entry is written last and its bytes stay, which is how the cases replace a
  // default listing.
  std::vector<std::pair<std::string, std::string>> Files = {
      {"DIRS/GAMES", kEntry}, {"NEW1", kEntry}, {"PRIV1", kEntry}, {"NEW2", kEntry}, {"PRIV2", kEntry}};
  // Makes what plain files cannot be (folders, links, FIFOs) in the board
  // folder, after the files are written.
  std::function<void(const std::string& folder)> Prepare;
  bool Verbose = false;  // dorik-board check -v: the cases of a grouped warning as notes
};

// A folder outside every board of the tests, for links that leave the board.
const TempFolder& Outside() {
  // Made on the first call and kept until the program ends, so a link to it still leads somewhere
  // while the check runs. Files put there by one case stay there for the later ones.
  static TempFolder outside;
  return outside;
}

// Resolves links in the path, since a finding may name a folder by its resolved path while the
// test knows it by another. A path that realpath cannot resolve comes back unchanged.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Host paths in a finding line, shown as <board>/... and <outside>/...
std::string WithoutFolders(std::string line, const std::string& board) {
  // The resolved path goes before the given one because it may contain it: with /private/tmp/b and
  // /tmp/b, replacing the shorter first would leave /private<board>. Only the first pair spells
  // out its type; the element type of the list is deduced from it, and the other braces convert to
  // it.
  for (const auto& [folder, shown] : {std::pair<std::string, std::string>{RealPath(board), "<board>"},
                                      {board, "<board>"},
                                      {RealPath(Outside().Path), "<outside>"},
                                      {Outside().Path, "<outside>"}}) {
    // The search goes on from the place just replaced. The shown name does not contain the
    // folder's path, so each turn leaves one occurrence less and the loop ends.
    for (size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at)) {
      line.replace(at, folder.size(), shown);
    }
  }
  return line;
}

// Writes the board into `folder` and checks it there.
std::vector<std::string> CheckedFindings(const TempFolder& folder, const Board& board, int* errors = nullptr,
                                         CheckReport* kept = nullptr) {
  // The board files are written to, and the check reads from, the current directory, so this must
  // come before both.
  ScopedCurrentDirectory inside(folder.Path);
  BoardDescription description;
  std::vector<std::string> faults, warnings, written;
  std::string message;
  // A fixture that cannot be built comes back as a single line that matches no expected finding.
  // `errors` and `kept` are then left as they were, which is why callers start their count at -1:
  // neither 0 nor 1 can match by accident.
  if (!ParseBoardDescription(board.Description, "t.toml", description, faults)) return {"bad fixture: " + faults[0]};
  if (!WriteBoardFiles(description.Files, written, message)) return {"bad fixture: " + message};
  // Written after the described files, so that an entry here can replace one of them.
  for (const auto& [name, bytes] : board.Files) WriteFile(folder.File(name), bytes);
  // Last, since it may remove or link what the steps above have written.
  if (board.Prepare) board.Prepare(folder.Path);
  CheckReport report;
  report.Verbose = board.Verbose;
  CheckBoard(report);
  std::vector<std::string> lines;
  // The temporary folder has another path on each run; with the placeholders in its place the
  // expected texts can be fixed strings.
  for (const Finding& finding : report.Findings) lines.push_back(WithoutFolders(FindingLine(finding), folder.Path));
  if (errors != nullptr) *errors = CountErrors(report);
  if (kept != nullptr) *kept = report;
  return lines;
}

// Ends every line, the last one too, so no findings give an empty text and one finding gives its
// line plus a line end. Comparing the whole text also catches a finding too many.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST(BoardCheck, SoundBoardHasNoFindings) {
  TempFolder folder;
  int errors = -1;
  // Guards the other tests as well: if the base board had a finding of its own, each of the
  // one-fault cases would show it beside the expected one.
  EXPECT_EQ(Joined(CheckedFindings(folder, Board{}, &errors)), "");
  EXPECT_EQ(errors, 0);
}

TEST(BoardCheck, OneFindingPerFault) {
  // The case "drive without host folder" needs Q: unmapped, whatever the environment of the test
  // run says. The drive map has to be reloaded for the change to count.
  unsetenv("DORIK_DRIVE_Q");
  ReloadDriveMap();
  // Finding is the whole expected text, without its last line end. It usually is one line; cases
  // with a note or a second warning join their lines with a line end. Whether it contains ":
  // error: " also decides the expected error count.
  struct Case {
    const char* What;
    Board Fixture;
    std::string Finding;
  };
  std::vector<Case> cases;
  // Builds a case from the base board by one replacement in its description. Cases whose fault
  // lies in the files pass "#TABLES" and "", which just takes the mark out. `files` come after the
  // default ones and so replace those of the same name; without `prepare` the function stays empty
  // and is not called.
  auto add = [&cases](const char* what, const std::string& from, const std::string& to, std::string finding,
                      std::vector<std::pair<std::string, std::string>> files = {},
                      std::function<void(const std::string&)> prepare = nullptr) {
    Case c{what, Board{}, std::move(finding)};
    c.Fixture.Description = Replaced(c.Fixture.Description, from, to);
    for (auto& file : files) c.Fixture.Files.push_back(file);
    c.Fixture.Prepare = std::move(prepare);
    cases.push_back(std::move(c));
  };
  // The listing DIRS\GAMES replaced by something else than a file.
  auto instead = [](std::function<void(const std::string&)> make) {
    // `make` is captured by copy, because the returned function runs long after this call has
    // ended. The default listing has already been written when it runs, so it must be removed
    // before something else can take its name.
    return [make](const std::string& folder) {
      std::filesystem::remove(folder + "/DIRS/GAMES");
      make(folder + "/DIRS/GAMES");
    };
  };
  // The listing is written under the new name, so that the extension is the one fault and not also
  // a missing file.
  add("listing with an extension", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\GAMES.TXT'",
      "MAIN.DIR record 1: error: listing DIRS\\GAMES.TXT has an extension, so its backup name DIRS\\GAMES.TXT.BAK is "
      "not a valid DOS name; the backup fails (\"File Not found\", \"ERROR ENCOUNTERED\") and the listing is not "
      "rewritten (host path <board>/DIRS/GAMES.TXT)",
      {{"DIRS/GAMES.TXT", kEntry}});
  // Here no file is supplied, unlike in the case above, and the finding drops to a warning: the
  // run passes over the listing and goes on.
  add("missing listing", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\NONE'",
      "MAIN.DIR record 1: warning: listing DIRS\\NONE does not exist; the run skips it (host path <board>/DIRS/NONE)");
  add("listing that is a folder", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES is a folder; the run skips it (host path <board>/DIRS/GAMES)",
      {}, instead([](const std::string& path) { std::filesystem::create_directory(path); }));
  // The second name is a hard link, so both names are equally the file and its link count is 2. A
  // new file put in place of DIRS/GAMES would leave GAMES.TXT with the old contents.
  add("listing with a second name", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES is never rewritten: it has 2 names, and a new file would take "
      "only one of them (host path <board>/DIRS/GAMES)",
      {}, [](const std::string& folder) {
        std::filesystem::create_hard_link(folder + "/DIRS/GAMES", folder + "/GAMES.TXT");
      });
  // Nobody writes to this FIFO, so opening it for reading in the ordinary way would wait forever.
  // The case therefore also shows that the check finds out the kind of file before it opens it.
  add("listing that is a FIFO", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES is a FIFO; the run skips it (host path <board>/DIRS/GAMES)", {},
      instead([](const std::string& path) { mkfifo(path.c_str(), 0600); }));
  // The listing is a link to /dev/null, and the expected finding speaks of a device, not of a link
  // off the board: what the link leads to is judged first.
  add("listing that is a device", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES is a device; the run skips it (host path <board>/DIRS/GAMES)",
      {}, instead([](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }));
  add("listing that is a socket", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES is a socket; the run skips it (host path <board>/DIRS/GAMES)",
      {}, instead([](const std::string& path) {
        // bind() creates the file of the socket, and close() does not remove it, so the check
        // meets a socket that no process holds open.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::perror("bind");
        close(fd);
      }));
  // GONE is looked up in DIRS, where the link lies, and nothing has that name. The finding tells
  // this apart from a listing that does not exist at all.
  add("listing that is a link to nothing", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES is a link to nothing; the run skips it (host path "
      "<board>/DIRS/GAMES)",
      {}, instead([](const std::string& path) { std::filesystem::create_symlink("GONE", path); }));
  // The target is a proper listing, so its contents give no finding. The message names the place
  // the link leads to, while the host path stays the name on the board.
  add("listing that is a link off the board", "#TABLES", "",
      "MAIN.DIR record 1: warning: listing DIRS\\GAMES leads off the board through a link, to <outside>/GAMES; the "
      "run reads and rewrites the file there (host path <board>/DIRS/GAMES)",
      {}, instead([](const std::string& path) {
        WriteFile(Outside().File("GAMES"), kEntry);
        std::filesystem::create_symlink(Outside().File("GAMES"), path);
      }));
  // DIRS goes one level down, the first ".." back to the root and the second above it, where the
  // climb stops; what remains is <board>/GAMES. No such file is supplied, yet the climb is the one
  // finding expected: a missing file is not reported on top.
  add("listing that climbs above the root", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\..\\..\\GAMES'",
      "MAIN.DIR record 1: error: listing DIRS\\..\\..\\GAMES climbs above the root of its drive with \"..\"; the run "
      "stops at the root and takes the listing found from there, not the one the name points to (host path "
      "<board>/GAMES)");
  add("summary list that climbs above the root", "summary_list_path = 'SUMMARY.TXT'",
      "summary_list_path = '..\\..\\..\\TMP\\VICTIM1'",
      "DORIK.CNF: error: summary list ..\\..\\..\\TMP\\VICTIM1 climbs above the root of its drive with \"..\"; the "
      "run stops at the root and writes the list there, not where the name points (host path <board>/TMP/VICTIM1)");
  add("directory table that climbs above the root", "directory_table = 'MAIN.DIR'",
      "directory_table = '..\\MAIN.DIR'",
      "CNAMES.DRK record 1 (Main Board): error: directory table ..\\MAIN.DIR climbs above the root of its drive with "
      "\"..\"; the run stops at the root and reads the table found from there, not the one the name points to (host "
      "path <board>/MAIN.DIR)");
  // The list need not exist before the run, so there is no link to find in the file itself: the
  // folder OUT is the link, and the message names the folder it leads to.
  add("summary list in a folder linked off the board", "summary_list_path = 'SUMMARY.TXT'",
      "summary_list_path = 'OUT\\SUM.TXT'",
      "DORIK.CNF: warning: summary list OUT\\SUM.TXT leads off the board through a link, to <outside>; the run writes "
      "the list there (host path <board>/OUT/SUM.TXT)",
      {}, [](const std::string& folder) { std::filesystem::create_directory_symlink(Outside().Path, folder + "/OUT"); });
  // The expected line ends without a host path, because a name that breaks the rules is not turned
  // into a host file. The same holds for the drive without a folder and the blank names below.
  add("listing that breaks the name rules", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\GA+MES'",
      "MAIN.DIR record 1: warning: listing DIRS\\GA+MES is not a valid DOS name (it holds the character +); the run "
      "skips it");
  add("missing directory table", "directory_table = 'MAIN.DIR'", "directory_table = 'NOPE.DIR'",
      "CNAMES.DRK record 1 (Main Board): warning: directory table NOPE.DIR does not exist; the run skips conference 1 "
      "(host path <board>/NOPE.DIR)");
  add("directory table that is a folder", "directory_table = 'MAIN.DIR'", "directory_table = 'TABLES'",
      "CNAMES.DRK record 1 (Main Board): warning: directory table TABLES is a folder; the run skips conference 1 "
      "(host path <board>/TABLES)",
      {}, [](const std::string& folder) { std::filesystem::create_directory(folder + "/TABLES"); });
  add("drive without host folder", "listing = 'DIRS\\GAMES'", "listing = 'Q:\\GAMES'",
      "MAIN.DIR record 1: warning: listing Q:\\GAMES is on drive Q:, which has no host folder (set DORIK_DRIVE_Q); "
      "the run skips it");
  // The code is "@X", then the background and the foreground in hexadecimal. Background 1 and
  // foreground 10 give @X1A, four characters; foreground 16 is hexadecimal 10, which gives @X110
  // with five and shifts what follows on the stamp line.
  add("stamp colour above 15", "listing_stamp = { foreground = 10", "listing_stamp = { foreground = 16",
      "DORIK.CNF: warning: colour listing_stamp (slot 4) is foreground 16, background 1: its code @X110 is longer "
      "than four characters; it moves the stamp line of every rewritten listing out of its columns, so change "
      "detection never finds the stamp and rewrites every listing on every run (host path <board>/DORIK.CNF)");
  // Background 65535 is FFFF and foreground 15 is F, together @XFFFFF. The added words about
  // change detection belong to the stamp's colour alone; any other slot gets the short message.
  add("list colour above 15", "list_figures = { foreground = 15, background = 0 }",
      "list_figures = { foreground = 15, background = 65535 }",
      "DORIK.CNF: warning: colour list_figures (slot 19) is foreground 15, background 65535: its code @XFFFFF is "
      "longer than four characters (host path <board>/DORIK.CNF)");
  // With `record = false` the conference is selected in CONF.DRK but gets no record in CNAMES.DRK.
  // Bytes and records count from 1, so byte 2 stands for conference 2.
  add("selected beyond the end of CNAMES.DRK", "#CONFERENCES", "[[conference]]\nnumber = 2\nselection = 'X'\nrecord = false",
      "CONF.DRK byte 2: warning: selects conference 2, but CNAMES.DRK has only 1 whole record; the run skips it");
  add("lower-case x", "selection = \"X\"", "selection = \"x\"",
      "CONF.DRK byte 1: warning: is a lower-case x, which does not select conference 1 (only X does)");
  // The empty SECOND.DIR keeps the second conference's table from being reported as missing, so
  // that the shared list is the one finding.
  add("conference list used twice", "#CONFERENCES", Replaced(kSecondConference, "SECOND.LST", "MAIN.LST"),
      "CNAMES.DRK record 2 (Second): warning: conference list MAIN.LST is also the conference list MAIN.LST of "
      "CNAMES.DRK record 1 (Main Board); the later conference's list replaces the earlier one (host path "
      "<board>/MAIN.LST)",
      {{"SECOND.DIR", ""}});
  // The two names differ in case only and still count as one file; the host path shows the
  // spelling of the summary list. This is an error, unlike two conference lists with one name,
  // because both files are open at the same time.
  add("conference list over the summary list", "conference_list = 'MAIN.LST'", "conference_list = 'summary.txt'",
      "CNAMES.DRK record 1 (Main Board): error: conference list summary.txt is the same file as summary list "
      "SUMMARY.TXT (DORIK.CNF); both are open at once, and the run ends with \"File already open\" (host path "
      "<board>/SUMMARY.TXT)");
  add("conference list over a listing", "conference_list = 'MAIN.LST'", "conference_list = 'DIRS\\GAMES'",
      "CNAMES.DRK record 1 (Main Board): error: conference list DIRS\\GAMES is the same file as listing DIRS\\GAMES "
      "(MAIN.DIR record 1); the run would write the list over it (host path <board>/DIRS/GAMES)");
  // An error, while the blank upload listing in the next case is a warning: a list has to be
  // created and the run ends there, whereas a listing is just read and can be skipped.
  add("blank conference list", "conference_list = 'MAIN.LST'", "conference_list = ''",
      "CNAMES.DRK record 1 (Main Board): error: conference list is blank; the run ends with \"Bad file name or "
      "number\" when it creates it");
  add("blank upload listing", "private_uploads = 'PRIV1'", "private_uploads = ''",
      "CNAMES.DRK record 1 (Main Board): warning: Private Uploads listing is blank; the run skips it");
  add("odd flag", "title_file = \"Y\"", "title_file = \"\\u0000\"",
      "DORIK.CNF: warning: flag title_file is '\\x00'; the run takes it as off (only Y or y turns it on) (host path "
      "<board>/DORIK.CNF)");
  add("Main Board listing spelled differently", "#CONFERENCES", kSecondConference,
      "SECOND.DIR record 1: warning: listing dirs\\games is the same file as the listing of MAIN.DIR record 1, but not "
      "with the same 30 characters, so it is not taken as shared with the Main Board: the run rewrites it again and "
      "the master list carries its entries twice (host path <board>/DIRS/GAMES)");
  // `add` makes a single replacement, so the table of the second conference goes in here. Its
  // dirs\games is the same host file as DIRS\GAMES, but the comparison of the 30 characters heeds
  // case.
  cases.back().Fixture.Description =
      Replaced(cases.back().Fixture.Description, "#TABLES",
               "[[table]]\npath = 'SECOND.DIR'\n[[table.directory]]\nlisting = 'dirs\\games'\ndescription = 'G'");
  add("text after an end-of-file mark", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): error: holds an end-of-file mark (byte 26) on line 2 with 46 bytes after it: "
      "the run reads nothing beyond it, so the first rewrite drops the 2 lines after it (1 of them an entry line the "
      "run does not count; the first 'LOST.ZIP          999  01-15-93  lost'); they are kept only in the .BAK, which "
      "the next rewrite replaces (host path <board>/DIRS/GAMES)",
      {{"DIRS/GAMES", std::string(kEntry) + "\x1A" "LOST.ZIP          999  01-15-93  lost\r\n more\r\n"}});
  add("one line after an end-of-file mark, backups off", "keep_backups = \"Y\"", "keep_backups = \"N\"",
      "DIRS\\GAMES (MAIN.DIR record 1): error: holds an end-of-file mark (byte 26) on line 1 with 6 bytes after it: "
      "the run reads nothing beyond it, so the first rewrite drops the 1 line after it (none of them an entry line; "
      "the first 'LOST'); with keep_backups off the .BAK is deleted, so they are lost (host path <board>/DIRS/GAMES)",
      {{"DIRS/GAMES", std::string(kEntry, sizeof kEntry - 3) + "\x1A" "LOST\r\n"}});
  // A blank, CR and LF are the 3 bytes. Since no text would be lost, this is a warning and not an
  // error.
  add("only line ends after an end-of-file mark", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: holds an end-of-file mark (byte 26) on line 2 with 3 bytes after it, "
      "only line ends and blanks: the first rewrite drops them (host path <board>/DIRS/GAMES)",
      {{"DIRS/GAMES", std::string(kEntry) + "\x1A \r\n"}});
  // The length 16 must be given, since a string made from the bare literal would end at its first
  // NUL. Two NUL bytes follow "  more" and one stands between CR and LF, which makes 3; this last
  // one must not split the line or hide its end.
  add("NUL bytes", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: holds 3 NUL bytes (the first on line 2); the run reads its lines "
      "without them, so the first rewrite drops them; they are kept only in the .BAK, which the next rewrite "
      "replaces (host path <board>/DIRS/GAMES)",
      {{"DIRS/GAMES", std::string(kEntry) + std::string("  more\0\0\r\0\nlast\n", 16)}});
  // The second line has everything in its place, but 00-00-00 is no date, so it does not count as
  // an entry line. With no entry line there is also no text above the first one, and the header
  // warning stays away.
  add("no entry line", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: no line is an entry line (a file name from column 1 and a date, "
      "DELETED or OFF-LINE in columns 24-31): the run counts nothing here, and a rewrite keeps none of its 2 lines "
      "(host path <board>/DIRS/GAMES)",
      {{"DIRS/GAMES", "Games\r\nGAME1.ZIP       12345  00-00-00  A game\r\n"}});
  // Text above the first entry line is one warning for all such listings;
  // -v adds a note for each.
  add("text above the first entry line", "#TABLES", "",
      "listings: warning: 1 listing has text above the first entry line, which the first rewrite replaces with the "
      "banner (DIRS\\GAMES (MAIN.DIR record 1)); those lines are kept only in the .BAK, which the next rewrite "
      "replaces; dorik-board check -v names each with its first line",
      {{"DIRS/GAMES", "\r\n(All BTNxxxxx.xxx can be downloaded without using up your time)\r\n"
                      "------------------------\n\r\n" + std::string(kEntry)}});
  // Runs the case above again with the notes on. push_back may be given an element of its own
  // vector, even when the vector has to grow. The text has 4 lines above the entry, blank ones and
  // the one ended by LF alone included, but the note quotes the first that is not blank.
  cases.push_back(cases.back());
  cases.back().What = "text above the first entry line, -v";
  cases.back().Fixture.Verbose = true;
  // The notes come before the grouped warning, which now ends without the hint at -v.
  cases.back().Finding =
      "DIRS\\GAMES (MAIN.DIR record 1): note: has 4 lines above its first entry line, which the first rewrite "
      "replaces with the banner (the first '(All BTNxxxxx.xxx can be downloaded without using up your time)'); "
      "those lines are kept only in the .BAK, which the next rewrite replaces (host path <board>/DIRS/GAMES)\n"
      "listings: warning: 1 listing has text above the first entry line, which the first rewrite replaces with the "
      "banner (DIRS\\GAMES (MAIN.DIR record 1)); those lines are kept only in the .BAK, which the next rewrite "
      "replaces";
  // NEW1 is no listing of a directory table, so its place names the field and the CNAMES.DRK
  // record instead. With backups off the message says that the lines are lost, not that the .BAK
  // keeps them.
  add("text above the first entry line, backups off", "keep_backups = \"Y\"", "keep_backups = \"N\"",
      "listings: warning: 1 listing has text above the first entry line, which the first rewrite replaces with the "
      "banner (NEW1 (Recent Uploads, CNAMES.DRK record 1)); with keep_backups off the .BAK is deleted, so those "
      "lines are lost; dorik-board check -v names each with its first line",
      {{"NEW1", std::string(80, '=') + "\r\n" + kEntry}});
  cases.push_back(cases.back());
  cases.back().What = "text above the first entry line, backups off, -v";
  cases.back().Fixture.Verbose = true;
  // The line of 80 characters is quoted up to its 72nd, followed by "...".
  cases.back().Finding =
      "NEW1 (Recent Uploads, CNAMES.DRK record 1): note: has 1 line above its first entry line, which the first "
      "rewrite replaces with the banner (the first '" + std::string(72, '=') + "...'); with keep_backups off the "
      ".BAK is deleted, so those lines are lost (host path <board>/NEW1)\n"
      "listings: warning: 1 listing has text above the first entry line, which the first rewrite replaces with the "
      "banner (NEW1 (Recent Uploads, CNAMES.DRK record 1)); with keep_backups off the .BAK is deleted, so those "
      "lines are lost";
  add("entry lines without dates", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: looks laid out in other columns: 2 of its 3 entry lines read a size "
      "of 0 or a state that is no date, so its file counts and byte totals will be wrong (the first, line 1, has no "
      "date in columns 24-31: 'WOLF3D.ZIP  16 Jan 93  1127872  Wolfenstein 3D') (host path <board>/DIRS/GAMES)",
      {{"DIRS/GAMES", "WOLF3D.ZIP  16 Jan 93  1127872  Wolfenstein 3D\r\n" + std::string(kEntry) +
                          "DOOM.ZIP    10 Dec 93  2400000  Doom\r\n"}});
  add("entry lines without sizes", "#TABLES", "",
      "DIRS\\GAMES (MAIN.DIR record 1): warning: looks laid out in other columns: 2 of its 2 entry lines read a size "
      "of 0 or a state that is no date, so its file counts and byte totals will be wrong (the first, line 2, has no "
      "size in columns 14-21: 'GAME1.ZIP              01-15-93  A game            12,345') (host path "
      "<board>/DIRS/GAMES)",
      {{"DIRS/GAMES", " NAME                  DATE      DESCRIPTION       SIZE\r\n"
                      "GAME1.ZIP              01-15-93  A game            12,345\r\n"
                      "GAME2.ZIP              DELETED   Another           54,321\r\n"}});
  // The header line above is text the first rewrite replaces: its warning
  // comes last, for all listings.
  cases.back().Finding +=
      "\nlistings: warning: 1 listing has text above the first entry line, which the first rewrite replaces with the "
      "banner (DIRS\\GAMES (MAIN.DIR record 1)); those lines are kept only in the .BAK, which the next rewrite "
      "replaces; dorik-board check -v names each with its first line";

  for (const Case& c : cases) {
    // A new folder for each case, so that no file, link or socket of one case is left for the
    // next.
    TempFolder folder;
    int errors = -1;
    std::vector<std::string> findings = CheckedFindings(folder, c.Fixture, &errors);
    EXPECT_EQ(Joined(findings), c.Finding + "\n") << c.What;
    // No case expects more than one error, so the count is 1 or 0. It is checked apart from the
    // text because the exit status rests on it.
    EXPECT_EQ(errors, c.Finding.find(": error: ") != std::string::npos ? 1 : 0) << c.What;
  }
}

TEST(BoardCheck, SharedWithTheMainBoardIsNoFinding) {
  Board board;
  // The counterpart of the case with dirs\games above: here the name is spelled exactly as in
  // MAIN.DIR, so the listing counts as shared and even a second description for it is no fault.
  board.Description = Replaced(Replaced(kBase, "#CONFERENCES", kSecondConference), "#TABLES",
                               "[[table]]\npath = 'SECOND.DIR'\n[[table.directory]]\nlisting = 'DIRS\\GAMES'\n"
                               "description = 'Games again'");
  TempFolder folder;
  EXPECT_EQ(Joined(CheckedFindings(folder, board)), "");
}

// Listings whose first rewrite drops nothing and counts every entry.
TEST(BoardCheck, ListingsWithoutFindings) {
  // A std::string, so that the cases below can join it with + to other strings and literals.
  const std::string entry = kEntry;
  const std::string lfEntry = "GAME2.ZIP       12345  01-15-93  A game\n";
  struct Case {
    const char* What;
    std::string Bytes;
  };
  // Each case lies just on the good side of a warning tested above: nothing follows the
  // end-of-file mark, the lines above the first entry are blank, and 1 of 3 entry lines lacks a
  // size where 2 of 3 give a finding. An empty listing is not reported for having no entry line
  // either.
  const Case cases[] = {
      {"lines ended by line feeds alone", "GAME1.ZIP       12345  01-15-93  A game\n" + lfEntry},
      {"line feed lines appended to CR LF lines", entry + entry + lfEntry + lfEntry},
      {"lines ended by carriage returns alone", "GAME1.ZIP       12345  01-15-93  A game\r"},
      {"a last line without line end", entry + "GAME2.ZIP       12345  01-15-93  A game"},
      {"an end-of-file mark at the end", entry + "\x1A"},
      {"end-of-file marks only at the end", entry + "\x1A\x1A"},
      {"blank lines above the first entry line", "\r\n   \r\n\t\r\n" + entry},
      {"the system's banner above the first entry line", ReadFile(std::string(DORIK_SOURCE_DIR) +
                                                                  "/examples/demo/DIRS/GAMES")},
      {"a few entry lines without size", entry + entry + "NOSIZE.ZIP              01-15-93  A game\r\n"},
      {"a date with slashes and one with a leading blank",
       "GAME1.ZIP       12345  12/31/91  A game\r\nGAME2.ZIP       12345   5-10-85  A game\r\n"},
      {"an empty listing", ""},
  };
  for (const Case& c : cases) {
    Board board;
    // Files[0] is DIRS/GAMES, the listing that MAIN.DIR names.
    board.Files[0].second = c.Bytes;
    TempFolder folder;
    EXPECT_EQ(Joined(CheckedFindings(folder, board)), "") << c.What;
  }
  // A listing linked to a file on the board, and a folder of listings linked in.
  Board linked;
  linked.Prepare = [](const std::string& folder) {
    WriteFile(folder + "/STORE/GAMES", kEntry);
    std::filesystem::remove(folder + "/DIRS/GAMES");
    // The link's text is resolved from DIRS, so ../STORE/GAMES stays inside the board folder. The
    // finding about links depends on where a link ends, not on there being one.
    std::filesystem::create_symlink("../STORE/GAMES", folder + "/DIRS/GAMES");
  };
  TempFolder folder;
  EXPECT_EQ(Joined(CheckedFindings(folder, linked)), "");
}

// The text above the first entry line is warned about until the first
// rewrite has put the banner there; from then on nothing is.
TEST(BoardCheck, HeaderWarningEndsWithTheFirstRewrite) {
  TempFolder folder;
  Board board;
  // The heading, the line of dashes and the blank line are the 3 lines the note counts.
  board.Files[0].second = "Text files and bulletins\r\n------------------------\r\n\r\n" + std::string(kEntry);
  board.Verbose = true;
  std::vector<std::string> before = CheckedFindings(folder, board);
  // Must stop the test on a mismatch, since the lines below read before[0] and before[1].
  ASSERT_EQ(before.size(), 2u) << Joined(before);
  EXPECT_NE(before[0].find("note: has 3 lines above its first entry line"), std::string::npos) << before[0];
  EXPECT_EQ(before[1].rfind("listings: warning: 1 listing has text above the first entry line", 0), 0u) << before[1];
  // Runs the real program on the board that the check has just read, so the test also shows that
  // the check left it fit for a run.
  RunResult run = RunDorik(folder.Path);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  std::string rewritten = ReadFile(folder.File("DIRS/GAMES"));
  ASSERT_EQ(rewritten.find("Text files"), std::string::npos) << "the listing was rewritten";
  // CheckBoard is called directly here, because CheckedFindings would write the board again and
  // bring the replaced text back.
  CheckReport report;
  {
    ScopedCurrentDirectory inside(folder.Path);
    CheckBoard(report);
  }
  std::string after;
  for (const Finding& finding : report.Findings) after += FindingLine(finding) + "\n";
  EXPECT_EQ(after, "");
}

TEST(BoardCheck, ListInAMissingFolder) {
  Board board;
  // Nothing creates LISTS. The run does not make a folder for its lists, so this is an error,
  // while a listing that is missing is a warning.
  board.Description = Replaced(kBase, "summary_list_path = 'SUMMARY.TXT'", "summary_list_path = 'LISTS\\SUM.TXT'");
  TempFolder folder;
  std::vector<std::string> findings = CheckedFindings(folder, board);
  ASSERT_EQ(findings.size(), 1u) << Joined(findings);
  EXPECT_EQ(findings[0].rfind("DORIK.CNF: error: summary list LISTS\\SUM.TXT: the folder ", 0), 0u) << findings[0];
  EXPECT_NE(findings[0].find("/LISTS does not exist; the run ends with \"Path not found\""), std::string::npos)
      << findings[0];
}

TEST(BoardCheck, MissingTablesOfTheBoard) {
  TempFolder folder;
  // Stays in force to the end of the test, so both calls of CheckBoard look at this folder.
  // CheckedFindings cannot be used, as it would first write a board.
  ScopedCurrentDirectory inside(folder.Path);
  CheckReport report;
  CheckBoard(report);
  std::vector<std::string> lines;
  for (const Finding& finding : report.Findings) lines.push_back(WithoutFolders(FindingLine(finding), folder.Path));
  // No DORIK.CNF: no board's folder (the drive's root instead of the board's
  // folder, say), which the run refuses with status 1 and leaves as it is.
  EXPECT_EQ(Joined(lines),
            "DORIK.CNF: error: missing: this is no board's working directory, and dorik refuses to run here (check "
            "the folder that holds DORIK.CNF, or name it: dorik-board check DIR) (host path <board>/DORIK.CNF)\n");
  EXPECT_EQ(CheckExitStatus(report, false), kCheckFoundErrors);
  // Holds the check to what the program does: the same status, and no file created by the refused
  // run.
  RunResult run = RunDorik(folder.Path);
  EXPECT_EQ(run.ExitStatus, kCheckFoundErrors) << "the run and the check agree: " << run.Output;
  EXPECT_FALSE(HostFileExists(folder.File("DORIK.CNF")));
  EXPECT_FALSE(HostFileExists(folder.File("CONF.DRK")));

  // With DORIK.CNF, missing tables are what the run creates empty.
  WriteFile(folder.File("DORIK.CNF"), std::string(214, ' '));
  // A second report, so that the error found without DORIK.CNF is not counted again below.
  CheckReport tables;
  CheckBoard(tables);
  lines.clear();
  for (const Finding& finding : tables.Findings) lines.push_back(WithoutFolders(FindingLine(finding), folder.Path));
  std::string found = Joined(lines);
  // Looks for these two lines within the text, since a DORIK.CNF of blanks may bring other
  // warnings. The error count after it makes sure that none of them is an error.
  EXPECT_NE(found.find("CNAMES.DRK: warning: missing; the run creates it empty, so no conference has a record (host "
                       "path <board>/CNAMES.DRK)\n"
                       "CONF.DRK: warning: missing; the run creates it empty and processes no conference (host path "
                       "<board>/CONF.DRK)\n"),
            std::string::npos)
      << found;
  EXPECT_EQ(CountErrors(tables), 0) << found;
}

// On a board DORIK never ran on, nearly every listing has text above its
// first entry line: one warning with their count (here the three listings of
// the selected conference), notes only with -v, and --strict fails on the
// warning, not on the notes.
TEST(BoardCheck, HeaderTextOfManyListingsIsOneWarning) {
  Board board;
  // Changes all five files, but NEW2 and PRIV2 belong to a conference this board does not have.
  // DIRS\GAMES, NEW1 and PRIV1 remain, the 3 in the warning.
  for (auto& [name, bytes] : board.Files) bytes = "Header of " + name + "\r\n" + bytes;
  TempFolder plainFolder;
  std::vector<std::string> plain = CheckedFindings(plainFolder, board);
  EXPECT_EQ(Joined(plain),
            "listings: warning: 3 listings have text above the first entry line, which the first rewrite replaces "
            "with the banner (the first: DIRS\\GAMES (MAIN.DIR record 1)); those lines are kept only in the .BAK, "
            "which the next rewrite replaces; dorik-board check -v names each with its first line\n");
  board.Verbose = true;
  TempFolder verboseFolder;
  CheckReport report;
  std::vector<std::string> verbose = CheckedFindings(verboseFolder, board, nullptr, &report);
  // Three notes and the one warning after them. The size must be certain before the loop reads the
  // first three lines.
  ASSERT_EQ(verbose.size(), 4u) << Joined(verbose);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(verbose[i].find(": note: has 1 line above"), std::string::npos) << verbose[i];
  EXPECT_EQ(CountWarnings(report), 1);
  EXPECT_EQ(CheckExitStatus(report, false), 0);
  // The same findings give 0 without strict and 3 with it; the three notes have no part in either.
  EXPECT_EQ(CheckExitStatus(report, true), kCheckFoundWarnings);
}

// A drive whose folder is not there is one error, first, however many
// names lie on it; a mapped drive that no name uses is only a warning.
TEST(BoardCheck, MissingDriveFolderIsReportedOnce) {
  TempFolder folder;
  std::string missing = folder.File("NO-SUCH-FOLDER");
  // Set before the map is reloaded, and with 1 to replace a value that is already there. The
  // folder itself is never created, which is the fault.
  setenv("DORIK_DRIVE_Q", missing.c_str(), 1);
  ReloadDriveMap();
  Board board;
  // Puts three names on the drive, a listing, an upload listing spelled with a small q and a
  // conference list. They are the 3 in the message, and none of them gets a finding of its own.
  board.Description =
      Replaced(Replaced(Replaced(kBase, "listing = 'DIRS\\GAMES'", "listing = 'Q:\\GAMES'"), "recent_uploads = 'NEW1'",
                        "recent_uploads = 'q:\\NEW1'"),
               "conference_list = 'MAIN.LST'", "conference_list = 'Q:\\LISTS\\MAIN.LST'");
  int errors = -1;
  std::vector<std::string> findings = CheckedFindings(folder, board, &errors);
  EXPECT_EQ(Joined(findings),
            "drive Q: error: the folder of drive Q: (DORIK_DRIVE_Q or the settings file's [drives] Q) does not "
            "exist; the run finds none of the 3 checked names on it: it skips such listings and tables and ends "
            "with \"Path not found\" at such a list (host path <board>/NO-SUCH-FOLDER)\n");
  EXPECT_EQ(errors, 1);

  // Now the path exists but is a file. The drive map still points to it, so no reload is needed.
  WriteFile(missing, "a file, not a folder");
  TempFolder other;
  // The base board has no name on Q:, which makes this a warning. The expected path is written out
  // in full because it lies in the first folder, and just the second one is shown as <board>.
  findings = CheckedFindings(other, Board{});
  EXPECT_EQ(Joined(findings), "drive Q: warning: the folder of drive Q: (DORIK_DRIVE_Q or the settings file's [drives] "
                              "Q) is a file; no checked name lies on it (host path " + missing + ")\n");
  // The environment and the drive map belong to the whole process. Left as they are, they would
  // add the finding about drive Q: to the tests that run after this one.
  unsetenv("DORIK_DRIVE_Q");
  ReloadDriveMap();
}

// Errors fail the check; warnings fail it only when it is strict.
TEST(BoardCheck, ExitStatusOfTheCheck) {
  // Plain and Strict are the statuses expected without and with strict. They differ for warnings
  // alone: an error gives 1 both ways, and a sound board 0.
  struct Case {
    const char* What;
    std::string From, To;
    int Plain, Strict;
  };
  const Case cases[] = {
      {"sound board", "", "", 0, 0},
      {"a warning", "listing = 'DIRS\\GAMES'", "listing = 'DIRS\\NONE'", 0, kCheckFoundWarnings},
      {"an error", "conference_list = 'MAIN.LST'", "conference_list = ''", kCheckFoundErrors, kCheckFoundErrors},
  };
  for (const Case& c : cases) {
    Board board;
    if (!c.From.empty()) board.Description = Replaced(kBase, c.From, c.To);
    TempFolder folder;
    CheckReport report;
    // Called for the report and for the board it leaves in the folder, which the program checks
    // again below.
    CheckedFindings(folder, board, nullptr, &report);
    EXPECT_EQ(CheckExitStatus(report, false), c.Plain) << c.What;
    EXPECT_EQ(CheckExitStatus(report, true), c.Strict) << c.What;

    // The program: `check` and `check --strict` in the board folder.
    for (bool strict : {false, true}) {
      ProgramCall call;
      call.Program = DORIK_BOARD_BINARY;
      // The folder is given as an argument and is also the one the program starts in. The check
      // changes no file, so both runs see the board that CheckBoard saw and must come to the same
      // status.
      call.Arguments = {"check", folder.Path};
      if (strict) call.Arguments.push_back("--strict");
      call.Folder = folder.Path;
      ProgramResult run = RunProgram(call);
      EXPECT_EQ(run.ExitStatus, strict ? c.Strict : c.Plain) << c.What << (strict ? " --strict" : "");
    }
  }
}
