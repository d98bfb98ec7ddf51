/*
 * Checks a board's files before a run and appends what would go wrong to the caller's report as
 * errors, warnings and notes. CheckBoard drives it: the settings, conference names and selection
 * bytes are read first, then each selected conference leads to its directory table, and that table
 * to its listings. A single Checker carries the loaded bytes, the host files met so far and the
 * missing drives through these steps. Because overlaps are judged from those collected files, the
 * comparisons of outputs come after the walk over the conferences. The functions at the end turn
 * the finished report into text, counts and an exit status.
 */
#include "tools/BoardCheck.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "analysis/MainBoardRoster.h"
#include "writers/ListingRewrite.h"
#include "platform/DosPath.h"
#include "platform/Replace.h"
#include "platform/ErrorCodes.h"
#include "platform/LineRules.h"
#include "run/OutputGuard.h"
#include "tables/ConferenceTables.h"
#include "tables/ListingLines.h"
#include "tables/Settings.h"
#include "tables/TableLayouts.h"
#include "tools/BoardFiles.h"
#include "tools/TomlText.h"
#include "writers/Banner.h"

namespace {

constexpr std::string_view kMasterListName = "ALLFILES.TXT";
constexpr std::string_view kHeaderTextNames[] = {"ALLFILES.DRK", "DIRHEAD", "TITLE"};
// The two uploads numbers stand where a directory's number would in the name of a header text, as
// CheckConference builds it.
constexpr int kRecentUploadsNumber = 1000;
constexpr int kPrivateUploadsNumber = 1001;
constexpr size_t kQuotedLength = 72;  // characters of a line quoted in a finding

// How a DOS name maps onto the host. DriveMissing: its drive's folder does
// not exist, which is reported once for the drive. Climbs: a ".." would take
// it above its drive's root.
enum class NameState { Blank, Bad, NoDrive, DriveMissing, Climbs, Mapped };

// Why a name breaks the DOS rules, for the message.
std::string NameTrouble(const std::string& name) {
  // Tests in turn the drive, the single characters and the dots of each component, and names the
  // first trouble found. It is meant for names that MapDosPath has refused; a valid name would
  // wrongly fall through to the last answer.
  static const char kBad[] = "*?\"+,:;<=>[]|";
  size_t start = 0;
  if (name.size() >= 2 && name[1] == ':') {
    // Clearing bit 0x20 turns a to z into A to Z, and no character that is not a letter lands in
    // that range.
    char letter = static_cast<char>(name[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return "its drive is no letter";
    // Scanning starts after the drive, since the colon is itself among the refused characters.
    start = 2;
  }
  for (size_t i = start; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // This must come before the strchr test: strchr also finds the terminator of kBad, so a byte 0
    // would be taken for a refused character.
    if (c < 32) return "it holds a control character";
    if (std::strchr(kBad, c) != nullptr) return std::string("it holds the character ") + static_cast<char>(c);
  }
  size_t at = start;
  // The bound includes the size, so that the part after a closing separator is visited as an empty
  // component; the step past the end then stops the loop.
  while (at <= name.size()) {
    size_t end = name.find_first_of("\\/", at);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(at, end - at);
    // The two folder references are exempt from the count of dots, or every \"..\" would be
    // refused as having two.
    if (component != "." && component != "..") {
      size_t dots = 0;
      for (char c : component) dots += c == '.';
      // One dot parts name and extension, so README.TXT passes and A.B.C is refused.
      if (dots > 1) return "'" + ShownText(component) + "' has two dots";
    }
    at = end + 1;
  }
  // With drive, characters and dots in order, length is the reason left for a refused name.
  return "its full DOS path would be longer than " + std::to_string(kMaxCanonicalPath) + " characters";
}

std::string DriveOf(const std::string& name) {
  // Keeps the case as the board wrote it, so the finding quotes the name's own letter;
  // DriveVariable converts it.
  return name.substr(0, 2);
}

std::string DriveVariable(const std::string& name) {
  // Needs a name that is not empty; MapName answers Blank before any caller gets here. For
  // c:\\FILES the result is DORIK_DRIVE_C.
  return std::string("DORIK_DRIVE_") + static_cast<char>(name[0] & ~0x20);
}

// The drive letter (upper case) a name gives, or 0.
char DriveLetterOf(const std::string& name) {
  if (name.size() < 2 || name[1] != ':') return 0;
  char letter = static_cast<char>(name[0] & ~0x20);
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// What a host path names, as the findings say it.
enum class EntryKind { Missing, BrokenLink, File, Folder, Device, Fifo, Socket };

EntryKind KindOf(const std::string& hostPath) {
  struct stat info;
  // stat follows links, so a link to a file counts as a file here, just as opening it would reach
  // that file.
  if (stat(hostPath.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
    if (S_ISFIFO(info.st_mode)) return EntryKind::Fifo;
    if (S_ISSOCK(info.st_mode)) return EntryKind::Socket;
    // What is left after the tests above is a character or block device.
    return EntryKind::Device;
  }
  // lstat looks at the link itself: when it succeeds where stat failed, the name is there but
  // leads nowhere.
  if (lstat(hostPath.c_str(), &info) == 0) return EntryKind::BrokenLink;
  return EntryKind::Missing;
}

// "does not exist", "is a folder", ... for anything but a file.
std::string KindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::Missing:
      return "does not exist";
    case EntryKind::BrokenLink:
      return "is a link to nothing";
    case EntryKind::File:
      return "is a file";
    case EntryKind::Folder:
      return "is a folder";
    case EntryKind::Device:
      return "is a device";
    case EntryKind::Fifo:
      return "is a FIFO";
    case EntryKind::Socket:
      return "is a socket";
  }
  return "";
}

std::string ResolvedPath(const std::string& hostPath) {
  char resolved[PATH_MAX];
  // realpath fails when a part of the path does not exist; the finding then shows the path
  // unresolved rather than nothing.
  return realpath(hostPath.c_str(), resolved) != nullptr ? std::string(resolved) : hostPath;
}

// A line as a finding quotes it: control bytes escaped, long lines cut.
std::string Quoted(std::string_view line) {
  // The cut is decided on the raw line, before escaping, so a line of 72 characters is quoted
  // whole and its shown form may still be longer than 72.
  bool cut = line.size() > kQuotedLength;
  return "'" + ShownText(line.substr(0, kQuotedLength)) + (cut ? "...'" : "'");
}

bool IsBlankLine(std::string_view line) {
  // An empty line is blank too. A byte 0 is not, which is why CheckListingContent tests for lines
  // of NUL bytes separately.
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The lines the run reads from `text`, which holds no byte 26.
std::vector<std::string> RunLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  size_t position = 0;
  while (NextTextLine(text, position, line)) lines.push_back(line);
  return lines;
}

// The number (from 1) of the line, as the run reads lines, on which byte
// `at` of `text` stands; `at` may be the end of the text.
size_t LineAt(std::string_view text, size_t at) {
  // Reads lines until the position has moved beyond the wanted byte; the line just read then holds
  // it. A byte that is itself part of a line end belongs to the line it closes.
  std::string line;
  size_t position = 0;
  size_t number = 0;
  while (NextTextLine(text, position, line)) {
    ++number;
    if (at < position) return number;
  }
  // At the end: on a last line without line end, or on the line after.
  return text.empty() || IsLineEndByte(text.back()) ? number + 1 : number;
}

// True when columns 24 to 31 hold a date: month and day of one or two
// digits and the year, separated by hyphens or slashes.
bool StateFieldIsDate(std::string_view line) {
  // The length test guards substr, which throws when the start lies beyond the end of the line; a
  // line too short for the field gives an empty one and so no date.
  std::string_view field = line.size() > static_cast<size_t>(kStateColumn - 1)
                               ? line.substr(static_cast<size_t>(kStateColumn - 1), kStateWidth)
                               : std::string_view();
  size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  // Takes up to the given number of digits, moves past them and returns how many there were, so 0
  // means that a required number is missing.
  auto digits = [&](size_t most) {
    size_t count = 0;
    while (at < field.size() && count < most && field[at] >= '0' && field[at] <= '9') ++at, ++count;
    return count;
  };
  if (digits(2) == 0) return false;
  if (at >= field.size() || (field[at] != '-' && field[at] != '/')) return false;
  // The first separator is remembered because the second must equal it: 01-02-94 is a date,
  // 01-02/94 is not.
  char separator = field[at++];
  if (digits(2) == 0) return false;
  if (at >= field.size() || field[at] != separator) return false;
  ++at;
  // A year of one to four digits will do, so both 01-02-94 and 1/2/1994 fill the eight columns and
  // pass. What follows the year is not looked at.
  return digits(4) > 0;
}

// The first four kinds are files the run reads and go into Checker's Inputs; the three lists are
// files it writes and go into Outputs.
enum class UseKind { Fixed, Table, Listing, HeaderText, SummaryList, MasterList, ConferenceList };

// One use of a host file by the board. The same file may appear in several uses, and finding those
// is the purpose of keeping them.
struct Use {
  // The identity of the host file, from HostFileKey; two uses with equal keys are the same file,
  // however their names are written.
  std::string Key;
  UseKind Kind;
  // Where on the board the file is named, for example a table's record; it begins the finding's
  // line, while Label says inside the message what the file is.
  std::string Place;
  std::string Label;
  int Conference = 0;         // for listings
  // Set for listings from conference 1's directory table, not for its uploads; it picks the
  // wording when a later conference names the same file differently.
  bool MainBoardRegular = false;
  std::string StoredPath;     // for listings: the 30 stored characters of a directory record
  std::string HostPath;       // for lists
};

Use MakeUse(const std::string& key, UseKind kind, const std::string& place, const std::string& label) {
  // Fills what every use needs and leaves the rest at its defaults; callers with a listing or a
  // list add those fields themselves.
  Use use;
  use.Key = key;
  use.Kind = kind;
  use.Place = place;
  use.Label = label;
  return use;
}

// A mapped drive whose host folder is not there.
struct MissingDrive {
  char Letter;
  std::string Folder;
  EntryKind Kind;
  int Names = 0;   // names of the tables on the drive
};

// The state that the checks of one CheckBoard call share. It holds the caller's report by
// reference, so findings land there at once and the report must outlive it.
struct Checker {
  explicit Checker(CheckReport& report) : Report(report) {}
  CheckReport& Report;
  std::string Settings;          // 214 bytes, zero beyond the file's end
  bool SettingsPresent = false;
  std::string SettingsHostPath;
  // Whole records of kConferenceRecordLength bytes, conference 1 first, perhaps with a partial
  // record at the end; CheckConference takes its views directly from this string.
  std::string Names;             // CNAMES.DRK
  bool NamesPresent = false;
  std::string NamesHostPath;
  // One byte for each conference, the byte at index 0 standing for conference 1.
  std::string Selection;         // CONF.DRK
  bool SelectionPresent = false;
  std::string SelectionHostPath;
  MainBoardRoster Roster;  // the Main Board's listing paths, as the run tests them
  // Grows while the conferences are walked. CheckListing compares against what is there already,
  // so the order of registration decides which of two uses gets the finding.
  std::vector<Use> Inputs;
  std::vector<Use> Outputs;
  // Keys of the listings whose content has been dealt with, so that a file named by several
  // records is read and reported on once.
  std::vector<std::string> ListingsChecked;
  // Must be filled before the first call of MapName, which otherwise would take names on such a
  // drive as mapped.
  std::vector<MissingDrive> MissingDrives;

  void Warn(const std::string& place, const std::string& message, const std::string& hostPath = "") {
    Report.Findings.push_back({false, place, message, hostPath});
  }
  void Error(const std::string& place, const std::string& message, const std::string& hostPath = "") {
    Report.Findings.push_back({true, place, message, hostPath});
  }
  // A note is neither error nor warning: CountWarnings leaves it out, so verbose output does not
  // alter the exit status.
  void Note(const std::string& place, const std::string& message, const std::string& hostPath = "") {
    Report.Findings.push_back({false, place, message, hostPath, true});
  }
  std::vector<std::string> HeaderPlaces;  // listings with text that the first rewrite replaces
  char Flag(int offset) const {
    // Relies on CheckFixedFiles having padded Settings to the full record; a flag beyond the end
    // of a short file is then a zero byte, not an access outside the string.
    return UpperFlag(static_cast<unsigned char>(Settings[static_cast<size_t>(offset)]));
  }
  // Where what a rewrite drops (`what`, a plural) is still to be found.
  std::string BackupNote(const std::string& what) const {
    // Only N switches the backups off. Any other value, a zero byte included, keeps them, in line
    // with what CheckSettings reports.
    if (Flag(kKeepBackupsOffset) == 'N') return "with keep_backups off the .BAK is deleted, so " + what + " are lost";
    return what + " are kept only in the .BAK, which the next rewrite replaces";
  }

  NameState MapName(const std::string& name, std::string& hostPath) {
    // The tests run from the least usable name to the usable one, and the first that applies
    // decides. For DriveMissing, Climbs and Mapped the host path has been filled in by MapDosPath.
    if (name.empty()) return NameState::Blank;
    int code = MapDosPath(name, hostPath);
    if (code == kPathNotFound) return NameState::NoDrive;
    if (code != 0) return NameState::Bad;
    // A name without a drive letter skips this search; only names that give their drive are held
    // against the missing ones.
    if (char letter = DriveLetterOf(name)) {
      for (MissingDrive& drive : MissingDrives) {
        if (drive.Letter != letter) continue;
        // Counts calls, not distinct names: a table named by two selected conferences adds 2.
        // ReportMissingDrives uses the total, and callers stay silent on DriveMissing because of
        // it.
        ++drive.Names;
        return NameState::DriveMissing;
      }
    }
    // Comes after the missing drives, so a climbing name on such a drive is covered by the drive's
    // finding alone.
    if (PathClimbsAboveRoot(name)) return NameState::Climbs;
    return NameState::Mapped;
  }
};

// Every mapped drive's folder must be there; one missing is one finding,
// not one for every name on it.
void FindMissingDrives(Checker& checker) {
  // Asks for the host folder of each mapped drive's root and keeps those that are anything but a
  // folder, with the kind for the message. Drives without a mapping are left to MapName's NoDrive.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!DriveIsMapped(letter)) continue;
    std::string folder;
    if (MapDosPath(std::string(1, letter) + ":\\", folder) != 0) continue;
    EntryKind kind = KindOf(folder);
    if (kind == EntryKind::Folder) continue;
    checker.MissingDrives.push_back({letter, folder, kind});
  }
}

// The findings of the missing drives, put first.
void ReportMissingDrives(Checker& checker) {
  // Has to run after all names were mapped, since the count in each entry decides both the wording
  // and the severity.
  std::vector<Finding> first;
  for (const MissingDrive& drive : checker.MissingDrives) {
    std::string letter(1, drive.Letter);
    std::string message = "the folder of drive " + letter + ": (DORIK_DRIVE_" + letter +
                          " or the settings file's [drives] " + letter + ") " + KindText(drive.Kind);
    // With no checked name on the drive the run loses nothing, so this is a warning; one name is
    // enough to make it an error.
    if (drive.Names == 0) {
      first.push_back({false, "drive " + letter, message + "; no checked name lies on it", drive.Folder});
    } else {
      message += "; the run finds none of the " + std::to_string(drive.Names) + " checked name" +
                 (drive.Names == 1 ? "" : "s") + " on it: it skips such listings and tables and ends with "
                 "\"Path not found\" at such a list";
      first.push_back({true, "drive " + letter, message, drive.Folder});
    }
  }
  // Built in a separate list and inserted in one go, the findings keep the order of the drive
  // letters; single insertions at the front would reverse it.
  checker.Report.Findings.insert(checker.Report.Findings.begin(), first.begin(), first.end());
}

// A link that leads off the board is followed by the run; it is named.
// `reached` is the file, or for a file not made yet its folder.
void CheckOnBoard(Checker& checker, const std::string& place, const std::string& what, const std::string& hostPath,
                  const std::string& reached, const std::string& consequence) {
  if (HostPathIsOnBoard(reached)) return;
  checker.Warn(place, what + " leads off the board through a link, to " + ResolvedPath(reached) + "; " + consequence,
               hostPath);
}

bool ReadFixed(Checker& checker, std::string_view name, std::string& bytes, std::string& hostPath) {
  // Cleared first so that a name that does not map cannot leave an earlier path in the caller's
  // finding.
  hostPath.clear();
  if (MapDosPath(name, hostPath) != 0) return false;
  EntryKind kind = KindOf(hostPath);
  // No finding is made for a file that is not there: what its absence means differs for the three
  // files, so CheckFixedFiles words it.
  if (kind == EntryKind::Missing || kind == EntryKind::BrokenLink) return false;
  if (kind != EntryKind::File) {
    checker.Error(std::string(name), KindText(kind) + "; the run fails when it opens it", hostPath);
    return false;
  }
  if (!ReadHostFile(hostPath, bytes)) {
    checker.Error(std::string(name), std::string("cannot be read: ") + std::strerror(errno), hostPath);
    return false;
  }
  // Registered as Fixed so that a listing or list that turns out to be this same file is reported
  // as an error.
  checker.Inputs.push_back(MakeUse(HostFileKey(hostPath), UseKind::Fixed, std::string(name), std::string(name)));
  return true;
}

void CheckFixedFiles(Checker& checker) {
  std::string bytes;
  // The settings come first because nothing else counts without them; when they cannot be read the
  // function ends here and CheckBoard stops too.
  checker.SettingsPresent = ReadFixed(checker, kSettingsFileName, bytes, checker.SettingsHostPath);
  if (!checker.SettingsPresent) {
    // The run refuses such a folder (status 1) and creates nothing there.
    checker.Error("DORIK.CNF", "missing: this is no board's working directory, and dorik refuses to run here "
                               "(check the folder that holds DORIK.CNF, or name it: dorik-board check DIR)",
                  checker.SettingsHostPath);
    return;
  }
  if (bytes.size() < static_cast<size_t>(kSettingsRecordLength)) {
    checker.Warn("DORIK.CNF",
                 "is " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                     std::to_string(kSettingsRecordLength) + "-byte record; the rest reads as zero bytes",
                 checker.SettingsHostPath);
  }
  // Brought to exactly one record: a file of 100 bytes keeps them and gains 114 zero bytes, while
  // anything beyond 214 bytes is cut off. Later checks index it without testing its length.
  checker.Settings = bytes.substr(0, kSettingsRecordLength);
  checker.Settings.resize(kSettingsRecordLength, '\0');

  checker.NamesPresent = ReadFixed(checker, kConferenceFileName, checker.Names, checker.NamesHostPath);
  if (!checker.NamesPresent) {
    checker.Warn("CNAMES.DRK", "missing; the run creates it empty, so no conference has a record",
                 checker.NamesHostPath);
  } else if (size_t partial = checker.Names.size() % kConferenceRecordLength; partial != 0) {
    // The division gives the whole records, so the leftover bytes would belong to the conference
    // numbered one higher: after 4 whole records, conference 5.
    size_t records = checker.Names.size() / kConferenceRecordLength;
    checker.Warn("CNAMES.DRK",
                 "ends in a partial record of " + std::to_string(partial) + " bytes after its " +
                     std::to_string(records) + " records; conference " + std::to_string(records + 1) +
                     " reads it padded with zero bytes",
                 checker.NamesHostPath);
  }

  checker.SelectionPresent = ReadFixed(checker, kSelectionFileName, checker.Selection, checker.SelectionHostPath);
  if (!checker.SelectionPresent) {
    checker.Warn("CONF.DRK", "missing; the run creates it empty and processes no conference",
                 checker.SelectionHostPath);
  } else if (checker.Selection.empty()) {
    checker.Warn("CONF.DRK", "is empty; the run processes no conference", checker.SelectionHostPath);
  }
}

std::string Shown(char byte) {
  // The view points at the parameter itself, which lives until the text has been built from it.
  return "'" + ShownText(std::string_view(&byte, 1)) + "'";
}

void CheckSettings(Checker& checker) {
  if (!checker.SettingsPresent) return;
  const std::string& hostPath = checker.SettingsHostPath;
  for (const FlagSpec& flag : kFlagFields) {
    // The raw byte is kept for the message, while the test uses the upper-case value, so y and n
    // pass without a finding.
    char raw = checker.Settings[static_cast<size_t>(flag.Offset)];
    char value = checker.Flag(flag.Offset);
    if (value == 'Y' || value == 'N') continue;
    std::string message = "flag " + std::string(flag.Key) + " is " + Shown(raw) + "; ";
    // What an odd value does depends on the flag: the uploads and backups are tested against N,
    // the others against Y. CheckConference and CheckBoard make the same tests when they decide
    // what to check.
    if (flag.Offset == kRecentUploadsEnabledOffset || flag.Offset == kPrivateUploadsEnabledOffset) {
      message += "the run takes it as on (only N or n turns it off)";
    } else if (flag.Offset == kKeepBackupsOffset) {
      message += "the run keeps the backups (only N or n deletes them)";
    } else {
      message += "the run takes it as off (only Y or y turns it on)";
    }
    checker.Warn("DORIK.CNF", message, hostPath);
  }
  bool detecting = checker.Flag(kChangeDetectionEnabledOffset) == 'Y';
  for (const ColorSpec& color : kColorFields) {
    // Reads two bytes, low byte first. The casts to unsigned char matter: a char of 0x80 or more
    // could be negative and spoil the upper bits. Bytes 0F 01 give 15 + 256 = 271.
    auto word = [&](int offset) {
      return static_cast<unsigned>(static_cast<unsigned char>(checker.Settings[static_cast<size_t>(offset)]) |
                                   (static_cast<unsigned char>(checker.Settings[static_cast<size_t>(offset) + 1]) << 8));
    };
    unsigned foreground = word(color.Offset);
    unsigned background = word(color.Offset + 2);
    // Up to 15 each number takes a single hexadecimal digit, which keeps the code at the four
    // characters of @X1F.
    if (foreground <= 15 && background <= 15) continue;
    char code[32];
    // The background is printed first. Foreground 271 and background 1 give @X110F, six
    // characters; even two full words make only ten, well within the buffer.
    std::snprintf(code, sizeof code, "@X%X%X", background, foreground);
    std::string message = "colour " + std::string(color.Key) + " (slot " + std::to_string(color.Slot) +
                          ") is foreground " + std::to_string(foreground) + ", background " +
                          std::to_string(background) + ": its code " + code +
                          " is longer than four characters";
    if (color.Slot == 1 || color.Slot == 4) {
      // The harm is the same in both cases, but with change detection off it would show only once
      // that is switched on, so the wording differs.
      message += detecting ? "; it moves the stamp line of every rewritten listing out of its columns, so change "
                             "detection never finds the stamp and rewrites every listing on every run"
                           : "; it moves the stamp line out of its columns, so change detection (now off) would "
                             "never find the stamp";
    }
    checker.Warn("DORIK.CNF", message, hostPath);
  }
}

// The checks of a list that the run creates: it must be a name the run can
// create, in a folder that exists, on the board.
void CheckOutputPath(Checker& checker, const std::string& place, const std::string& label, const std::string& name,
                     UseKind kind) {
  std::string hostPath;
  std::string shownName = label + " " + ShownText(name);
  // Every case but Mapped returns, so the code below can rely on a usable host path.
  switch (checker.MapName(name, hostPath)) {
    case NameState::Blank:
      checker.Error(place, label + " is blank; the run ends with \"Bad file name or number\" when it creates it");
      return;
    case NameState::Bad:
      checker.Error(place, shownName + " is not a valid DOS name (" + NameTrouble(name) +
                               "); the run ends with \"Bad file name\" when it creates it");
      return;
    case NameState::NoDrive:
      checker.Error(place, shownName + " is on drive " + DriveOf(name) + ", which has no host folder (set " +
                               DriveVariable(name) + "); the run ends with \"Path not found\"");
      return;
    // Silent on purpose: MapName has counted the name, and the drive gets one finding of its own.
    case NameState::DriveMissing:
      return;
    case NameState::Climbs:
      checker.Error(place, shownName + " climbs above the root of its drive with \"..\"; the run stops at the "
                               "root and writes the list there, not where the name points",
                    hostPath);
      return;
    case NameState::Mapped:
      break;
  }
  // The list itself need not exist yet, so it is the folder that must. The error_code form of
  // is_directory does not throw; a folder that cannot be examined counts as absent.
  std::filesystem::path parent = std::filesystem::path(hostPath).parent_path();
  std::error_code error;
  if (!std::filesystem::is_directory(parent, error)) {
    checker.Error(place, shownName + ": the folder " + parent.string() +
                             " does not exist; the run ends with \"Path not found\"",
                  hostPath);
    return;
  }
  if (std::filesystem::is_directory(hostPath, error)) {
    checker.Error(place, shownName + " names a folder; the run ends with \"Path/File access error\"", hostPath);
    return;
  }
  // An existing file may itself be a link, so it is followed; for a list still to be made only the
  // folder can lead off the board.
  bool exists = KindOf(hostPath) == EntryKind::File;
  CheckOnBoard(checker, place, shownName, hostPath, exists ? hostPath : parent.string(),
               "the run writes the list there");
  // Only lists that passed the checks above are registered, so CheckOutputsAgainstFiles does not
  // compare names the run could not create.
  Use use = MakeUse(HostFileKey(hostPath), kind, place, shownName);
  use.HostPath = hostPath;
  checker.Outputs.push_back(use);
}

// What the first rewrite drops from a listing: the text after a byte 26,
// bytes 0, and the lines above the first entry line unless they are the
// system's own banner; and whether its lines are in the board's columns.
void CheckListingContent(Checker& checker, const std::string& place, const std::string& hostPath,
                         std::string_view bytes) {
  std::string_view text = ReadableText(bytes);
  // ReadableText ends before the first byte 26, so a shorter text means that the mark stands at
  // index text.size() and the dropped part begins one further.
  if (text.size() < bytes.size()) {
    std::string dropped;
    // Further marks are left out, because RunLines expects text without them and would otherwise
    // not show what follows a second mark.
    for (char c : bytes.substr(text.size() + 1)) {
      if (c != kEndOfTextMark) dropped += c;
    }
    // Counts all bytes behind the mark, later marks included: with 100 bytes and the mark at index
    // 59, 40 bytes follow.
    size_t after = bytes.size() - text.size() - 1;
    std::string start = "holds an end-of-file mark (byte 26) on line " + std::to_string(LineAt(text, text.size())) +
                        " with " + std::to_string(after) + (after == 1 ? " byte" : " bytes") + " after it";
    std::vector<std::string> lines = RunLines(dropped);
    // Points into the lines vector, which is not changed afterwards; the same holds for firstText
    // further down.
    const std::string* shown = nullptr;
    size_t entries = 0;
    for (const std::string& line : lines) {
      if (shown == nullptr && !IsBlankLine(line) && line.find_first_not_of('\0') != std::string::npos) {
        shown = &line;
      }
      entries += IsCountedEntry(line) ? 1 : 0;
    }
    // Lost text makes an error, lost blanks and line ends only a warning, and a file that ends in
    // nothing but more marks gets no finding.
    if (shown != nullptr) {
      std::string counted = entries == 0   ? "none of them an entry line"
                            : entries == 1 ? "1 of them an entry line the run does not count"
                                           : std::to_string(entries) + " of them entry lines the run does not count";
      checker.Error(place,
                    start + ": the run reads nothing beyond it, so the first rewrite drops the " +
                        std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") + " after it (" +
                        counted + "; the first " + Quoted(*shown) + "); " + checker.BackupNote("they"),
                    hostPath);
    } else if (!dropped.empty()) {
      checker.Warn(place, start + ", only line ends and blanks: the first rewrite drops them", hostPath);
    }
  }
  size_t nuls = 0, firstNul = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The increment happens only on a NUL byte, since the left side is tested first; the value
    // before it is 0 exactly once, at the first one.
    if (text[i] == '\0' && nuls++ == 0) firstNul = i;
  }
  if (nuls > 0) {
    checker.Warn(place,
                 "holds " + std::to_string(nuls) + " NUL byte" + (nuls == 1 ? "" : "s") + " (the first on line " +
                     std::to_string(LineAt(text, firstNul)) + "); the run reads its lines without them, so the " +
                     "first rewrite drops them; " + checker.BackupNote("they"),
                 hostPath);
  }
  if (text.empty()) return;
  std::vector<std::string> lines = RunLines(text);
  // Becomes the index of the first entry line. The lines before it are the header; if there is no
  // such line the index reaches the end, and the checks of header and columns have nothing to work
  // on.
  size_t body = 0;
  while (body < lines.size() && !IsBodyStart(lines[body])) ++body;
  if (body == lines.size()) {
    checker.Warn(place,
                 "no line is an entry line (a file name from column 1 and a date, DELETED or OFF-LINE in "
                 "columns 24-31): the run counts nothing here, and a rewrite keeps none of its " +
                     std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines"),
                 hostPath);
    return;
  }

  // The header: the system's own banner (and the header texts above it) is
  // made anew by every rewrite; any other text there is replaced.
  bool banner = false;
  const std::string* firstText = nullptr;
  for (size_t i = 0; i < body; ++i) {
    // The tag on any header line marks the whole header as the system's own, even when other text
    // stands above it.
    banner = banner || lines[i].find(kProductTag) != std::string::npos;
    if (firstText == nullptr && !IsBlankLine(lines[i])) firstText = &lines[i];
  }
  if (!banner && firstText != nullptr) {
    // One warning for all such listings at the end; each of them with -v.
    checker.HeaderPlaces.push_back(place);
    if (checker.Report.Verbose) {
      checker.Note(place,
                   "has " + std::to_string(body) + (body == 1 ? " line" : " lines") +
                       " above its first entry line, which the first rewrite replaces with the banner (the first " +
                       Quoted(*firstText) + "); " + checker.BackupNote("those lines"),
                   hostPath);
    }
  }

  // Entry lines whose columns hold no size or no date: the listing is laid
  // out otherwise, and its counts would be wrong.
  size_t entries = 0, odd = 0, firstOdd = 0;
  for (size_t i = body; i < lines.size(); ++i) {
    EntryState state = CountedEntryState(lines[i]);
    if (state == kNoState) continue;
    ++entries;
    // The size must be there for every entry, but a date only for one in state Online: the other
    // states have a word in those columns.
    if (EntrySize(lines[i]) == 0 || (state == Online && !StateFieldIsDate(lines[i]))) {
      if (odd++ == 0) firstOdd = i;
    }
  }
  // More than half must be odd, so that a few stray lines raise no alarm: of 10 entries 5 pass and
  // 6 give the warning. With no entries 0 > 0 is false.
  if (odd * 2 > entries) {
    const std::string& line = lines[firstOdd];
    // The size is named first when both are lacking; the line number in the message counts from 1,
    // hence firstOdd + 1.
    std::string lacks = EntrySize(line) == 0 ? "no size in columns 14-21" : "no date in columns 24-31";
    checker.Warn(place,
                 "looks laid out in other columns: " + std::to_string(odd) + " of its " + std::to_string(entries) +
                     " entry lines read a size of 0 or a state that is no date, so its file counts and byte totals "
                     "will be wrong (the first, line " +
                     std::to_string(firstOdd + 1) + ", has " + lacks + ": " + Quoted(line) + ")",
                 hostPath);
  }
}

// A listing that a directory or an upload pseudo-directory names. `stored`
// is the 30-character field of a directory record (empty for uploads).
// `contentPlace` names the listing's table and record (or conference) in the
// findings about its content.
void CheckListing(Checker& checker, const std::string& place, const std::string& contentPlace,
                  const std::string& label, const std::string& name, int conference, bool regular,
                  const std::string& stored) {
  // Works in three stages: the name, then the host file against the inputs met so far, then the
  // content, which is read only once for each host file.
  std::string hostPath;
  std::string shownName = ShownText(name);
  std::string labelled = label + " " + shownName;
  switch (checker.MapName(name, hostPath)) {
    case NameState::Blank:
      checker.Warn(place, label + " is blank; the run skips it");
      return;
    case NameState::Bad:
      checker.Warn(place, labelled + " is not a valid DOS name (" + NameTrouble(name) + "); the run skips it");
      return;
    case NameState::NoDrive:
      checker.Warn(place, labelled + " is on drive " + DriveOf(name) + ", which has no host folder (set " +
                              DriveVariable(name) + "); the run skips it");
      return;
    case NameState::DriveMissing:
      return;
    case NameState::Climbs:
      checker.Error(place, labelled + " climbs above the root of its drive with \"..\"; the run stops at the root "
                                      "and takes the listing found from there, not the one the name points to",
                    hostPath);
      return;
    case NameState::Mapped:
      break;
  }
  EntryKind kind = KindOf(hostPath);
  // A warning is enough here, unlike for an output path: the run passes over such a listing and
  // goes on.
  if (kind != EntryKind::File) {
    checker.Warn(place, labelled + " " + KindText(kind) + "; the run skips it", hostPath);
    return;
  }
  CheckOnBoard(checker, place, labelled, hostPath, hostPath, "the run reads and rewrites the file there");
  // Shared means that a later conference's directory has a path that is on the Main Board's
  // roster. The roster is filled when conference 1 is checked, so that must come first. Uploads
  // come with regular false and are not treated as shared.
  bool shared = false;
  if (regular && conference > 1) {
    shared = IsOnRoster(checker.Roster, stored);
  }
  std::string key = HostFileKey(hostPath);
  if (!shared) {
    // Tested only for a listing that is not shared, since the rewrite needs the backup name and a
    // shared listing is not rewritten again for this conference.
    std::string backup = BackupName(name);
    if (CheckDosName(backup) != 0) {
      // Only the part after the last separator is searched for a dot, so that a dot in a folder's
      // name is not called the listing's extension.
      size_t slash = name.find_last_of("\\/");
      std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
      bool extension = last.find('.') != std::string::npos;
      checker.Error(place,
                    labelled + (extension ? " has an extension, so its" : ": its") + " backup name " +
                        ShownText(backup) + " is not a valid DOS name; the backup fails "
                        "(\"File Not found\", \"ERROR ENCOUNTERED\") and the listing is not rewritten",
                    hostPath);
    }
  }
  // Runs before this listing is added to Inputs; otherwise it would find itself and report a
  // duplicate.
  for (const Use& input : checker.Inputs) {
    if (input.Key != key) continue;
    if (input.Kind == UseKind::Fixed || input.Kind == UseKind::Table) {
      checker.Error(place, labelled + " is the same file as " + input.Label + "; a rewrite would destroy it",
                    hostPath);
    } else if (input.Kind == UseKind::Listing && !shared) {
      std::string message = labelled + " is the same file as the listing of " + input.Place;
      // The host file is the same but the roster did not recognise the stored path, so the two
      // records spell it differently. The message says so because the cure lies in the spelling.
      if (regular && conference > 1 && input.MainBoardRegular) {
        message += ", but not with the same 30 characters, so it is not taken as shared with the Main Board: the run "
                   "rewrites it again and the master list carries its entries twice";
      } else {
        message += ": the run processes it twice, rewriting it again and listing its entries twice in the master list";
      }
      checker.Warn(place, message, hostPath);
      // One duplicate is enough to name; the earliest listing is the one reported.
      break;
    }
  }
  // Added even when shared or met before, so that CheckOutputsAgainstFiles sees it. Returns above
  // mean that only an existing regular file gets this far.
  Use use = MakeUse(key, UseKind::Listing, place, labelled);
  use.Conference = conference;
  use.MainBoardRegular = regular && conference == 1;
  use.StoredPath = stored;
  checker.Inputs.push_back(use);

  bool seen = false;
  for (const std::string& other : checker.ListingsChecked) seen = seen || other == key;
  // The checks above concern this naming of the file and run each time; those below concern the
  // file itself and would only repeat their findings.
  if (seen) return;
  checker.ListingsChecked.push_back(key);
  // A listing the run would take from the board (another owner) or split
  // (a second name) is left as it is by every run.
  struct stat status;
  if (!shared && stat(hostPath.c_str(), &status) == 0) {
    // An empty answer means that the file may be replaced; otherwise the text is the reason and
    // goes into the warning.
    std::string refusal = ListingMayBeReplaced(status);
    if (!refusal.empty()) checker.Warn(place, labelled + " is never rewritten: " + refusal, hostPath);
  }
  std::string bytes;
  if (!ReadHostFile(hostPath, bytes)) {
    checker.Warn(place, labelled + " cannot be read: " + std::strerror(errno), hostPath);
    return;
  }
  ++checker.Report.ListingsRead;
  CheckListingContent(checker, shownName + " (" + contentPlace + ")", hostPath, bytes);
}

void NoteHeaderText(Checker& checker, const std::string& name) {
  std::string hostPath;
  // Neither a name that does not map nor a file that is not there is a finding, as header texts
  // are optional; an existing one is registered so that no list is written over it.
  if (MapDosPath(name, hostPath) != 0) return;
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return;
  checker.Inputs.push_back(MakeUse(HostFileKey(hostPath), UseKind::HeaderText, name, "the header text " + name));
}

void CheckConference(Checker& checker, int number) {
  // The number counts from 1 and must lie within the whole records, which CheckBoard ensures; the
  // view itself tests nothing. Conference 3 starts after two record lengths.
  std::string_view record(checker.Names.data() + static_cast<size_t>(number - 1) * kConferenceRecordLength,
                          kConferenceRecordLength);
  ConferenceRecord conference = DecodeConferenceRecord(reinterpret_cast<const unsigned char*>(record.data()));
  std::string place = "CNAMES.DRK record " + std::to_string(number) + " (" +
                      ShownText(TrimTrailingBlanks(conference.ConferenceName)) + ")";
  std::string tableName = PathFieldName(conference.DirectoryTablePath);
  // Shared ending of the messages for every case in which the run cannot use the table; the
  // climbing name has none because there the run does read a table.
  std::string skipped = "; the run skips conference " + std::to_string(number);
  std::string labelled = "directory table " + ShownText(tableName);
  std::string hostPath;
  switch (checker.MapName(tableName, hostPath)) {
    case NameState::Blank:
      checker.Warn(place, "names no directory table" + skipped);
      return;
    case NameState::Bad:
      checker.Warn(place, labelled + " is not a valid DOS name (" + NameTrouble(tableName) + ")" + skipped);
      return;
    case NameState::NoDrive:
      checker.Warn(place, labelled + " is on drive " + DriveOf(tableName) + ", which has no host folder (set " +
                              DriveVariable(tableName) + ")" + skipped);
      return;
    case NameState::DriveMissing:
      return;
    case NameState::Climbs:
      checker.Error(place, labelled + " climbs above the root of its drive with \"..\"; the run stops at the root "
                                      "and reads the table found from there, not the one the name points to",
                    hostPath);
      return;
    case NameState::Mapped:
      break;
  }
  EntryKind kind = KindOf(hostPath);
  std::string table;
  if (kind != EntryKind::File) {
    checker.Warn(place, labelled + " " + KindText(kind) + skipped, hostPath);
    return;
  }
  if (!ReadHostFile(hostPath, table)) {
    checker.Warn(place, labelled + " cannot be read: " + std::strerror(errno) + skipped, hostPath);
    return;
  }
  CheckOnBoard(checker, place, labelled, hostPath, hostPath, "the run reads the table there");
  ++checker.Report.ConferencesChecked;
  std::string tablePlace = ShownText(tableName);
  // Registered before the table's listings are checked, so that a listing which is this very table
  // is found by CheckListing.
  checker.Inputs.push_back(MakeUse(HostFileKey(hostPath), UseKind::Table, place, "the directory table " + tablePlace));
  // Only whole records are counted, which bounds the loop below; the partial one at the end is
  // reported but not decoded.
  size_t records = static_cast<size_t>(DirectoryCount(static_cast<int64_t>(table.size())));
  if (size_t partial = table.size() % kDirectoryRecordLength; partial != 0) {
    checker.Warn(tablePlace + " (directory table, CNAMES.DRK record " + std::to_string(number) + ")",
                 "ends in a partial record of " + std::to_string(partial) + " bytes after its " +
                     std::to_string(records) + " records; the run ignores it",
                 hostPath);
  }

  if (checker.Flag(kConferenceListEnabledOffset) == 'Y') {
    CheckOutputPath(checker, place, "conference list", PathFieldName(conference.ConferenceListPath),
                    UseKind::ConferenceList);
  }
  // Built before any listing is checked, as later conferences compare their stored paths with it.
  // The view is cut to whole records so that stray bytes at the end cannot become an entry.
  if (number == 1) MakeRosterFromTable(std::string_view(table).substr(0, records * kDirectoryRecordLength), checker.Roster);
  // The names of header texts begin with the conference number less one: record 12 of conference 3
  // has 212, and its Recent Uploads 21000.
  std::string prefix = std::to_string(number - 1);
  for (size_t j = 0; j < records; ++j) {
    ++checker.Report.DirectoriesChecked;
    DirectoryRecord directory =
        DecodeDirectoryRecord(reinterpret_cast<const unsigned char*>(table.data() + j * kDirectoryRecordLength));
    std::string directoryPlace = tablePlace + " record " + std::to_string(j + 1);
    CheckListing(checker, directoryPlace, directoryPlace, "listing", PathFieldName(directory.ListingPath), number,
                 true, directory.ListingPath);
    NoteHeaderText(checker, prefix + std::to_string(j + 1));
  }
  // Any value but N counts as on, so a zero byte in a short settings file still has the uploads
  // checked.
  if (checker.Flag(kRecentUploadsEnabledOffset) != 'N') {
    // With regular false and an empty stored path this listing is never looked up on the roster,
    // not even in a later conference.
    CheckListing(checker, place, "Recent Uploads, CNAMES.DRK record " + std::to_string(number),
                 "Recent Uploads listing", PathFieldName(conference.RecentUploadsPath), number, false, "");
    NoteHeaderText(checker, prefix + std::to_string(kRecentUploadsNumber));
  }
  if (checker.Flag(kPrivateUploadsEnabledOffset) != 'N') {
    CheckListing(checker, place, "Private Uploads, CNAMES.DRK record " + std::to_string(number),
                 "Private Uploads listing", PathFieldName(conference.PrivateUploadsPath), number, false, "");
    NoteHeaderText(checker, prefix + std::to_string(kPrivateUploadsNumber));
  }
}

// Every output against every file the run reads, by the run's own check:
// the outputs the settings file names (the new-files list, the web site's
// folder), the settings file itself as an input, NEWFILES.DRK, and files
// with a second name; what the checks above found already is not repeated.
void CheckSettingsOutputs(Checker& checker) {
  // The same object that Error appends to. The search through its findings is complete before
  // anything is added, so no iterator is in use when the vector grows.
  const CheckReport& report = checker.Report;
  RunOptions options;
  options.SettingsFile = report.SettingsFile;
  options.NewFilesDays = report.NewFilesDays;
  // Left alone when the report has no path, so that the default of RunOptions stays in force.
  if (!report.NewFilesPath.empty()) options.NewFilesPath = report.NewFilesPath;
  options.WebFolder = report.WebFolder;
  const std::string place = report.SettingsFile.empty() ? std::string("the settings") : report.SettingsFile;
  for (const OutputOverInput& found : FindOutputsOverInputs(options, 16)) {
    bool known = false;
    // An error with the same host path counts as reported already, which is why this runs after
    // CheckOutputsAgainstFiles; a warning on that path does not.
    for (const Finding& finding : report.Findings) known |= finding.IsError && finding.HostPath == found.OutputHost;
    // A clash caused by an option is reported even when known, because it has a consequence of its
    // own: a refusal with status 2.
    if (found.ByOption) {
      checker.Error(place, found.Line() + "; dorik refuses to run (status 2)", found.OutputHost);
    } else if (!known) {
      checker.Error(found.OutputName, found.Line() + "; dorik refuses to run (\"Path/File access error\")",
                    found.OutputHost);
    }
  }
}

void CheckOutputsAgainstFiles(Checker& checker) {
  // Needs both lists complete: a list of conference 1 may lie on a listing that only a later
  // conference names.
  for (size_t i = 0; i < checker.Outputs.size(); ++i) {
    const Use& output = checker.Outputs[i];
    for (const Use& input : checker.Inputs) {
      if (input.Key != output.Key) continue;
      checker.Error(output.Place, output.Label + " is the same file as " + input.Label +
                                      (input.Kind == UseKind::Listing ? " (" + input.Place + ")" : "") +
                                      "; the run would write the list over it",
                    output.HostPath);
      // The first input found is enough; a file used several times would otherwise give the same
      // error for each use.
      break;
    }
    // Looks only at earlier outputs, so each pair is compared once and the finding goes to the
    // later of the two.
    for (size_t k = 0; k < i; ++k) {
      const Use& earlier = checker.Outputs[k];
      if (earlier.Key != output.Key) continue;
      // Two conference lists are written one after the other, so the later merely replaces the
      // earlier; any pair with the summary or master list is open at the same time and is an
      // error.
      if (output.Kind == UseKind::ConferenceList && earlier.Kind == UseKind::ConferenceList) {
        checker.Warn(output.Place,
                     output.Label + " is also the " + earlier.Label + " of " + earlier.Place +
                         "; the later conference's list replaces the earlier one",
                     output.HostPath);
      } else {
        checker.Error(output.Place,
                      output.Label + " is the same file as " + earlier.Label + " (" + earlier.Place +
                          "); both are open at once, and the run ends with \"File already open\"",
                      output.HostPath);
      }
      break;
    }
  }
}

}  // namespace

namespace {

// The listings whose text above the first entry line the first rewrite
// replaces, as one warning: a board that DORIK never ran on has it in
// nearly every listing.
void ReportHeaderTexts(Checker& checker) {
  size_t count = checker.HeaderPlaces.size();
  if (count == 0) return;
  std::string message = std::to_string(count) + (count == 1 ? " listing has" : " listings have") +
                        " text above the first entry line, which the first rewrite replaces with the banner (" +
                        (count == 1 ? "" : "the first: ") + checker.HeaderPlaces.front() + "); " +
                        checker.BackupNote("those lines");
  // The hint is pointless in verbose mode, where CheckListingContent has already added a note for
  // each of these listings.
  if (!checker.Report.Verbose) message += "; dorik-board check -v names each with its first line";
  checker.Warn("listings", message);
}

}  // namespace

void CheckBoard(CheckReport& report) {
  Checker checker(report);
  // Has to precede every check that maps a board name, because MapName consults the drives it
  // finds.
  FindMissingDrives(checker);
  CheckFixedFiles(checker);
  // No DORIK.CNF, no board: nothing else here is the run's.
  if (!checker.SettingsPresent) return;
  CheckSettings(checker);
  for (std::string_view name : kHeaderTextNames) NoteHeaderText(checker, std::string(name));
  if (checker.Flag(kSummaryListEnabledOffset) == 'Y') {
    // The view is safe to cut at this offset because Settings has its full length by now.
    CheckOutputPath(checker, "DORIK.CNF", "summary list", PathFieldName(std::string_view(checker.Settings).substr(
                                                              kSummaryListPathOffset, kSummaryListPathWidth)),
                    UseKind::SummaryList);
  }
  if (checker.Flag(kMasterListEnabledOffset) == 'Y') {
    CheckOutputPath(checker, "DORIK.CNF", "master list", std::string(kMasterListName), UseKind::MasterList);
  }
  // Rounds down, so a selected conference whose record is only partial is treated as having none.
  size_t records = checker.Names.size() / kConferenceRecordLength;
  // Goes upward from conference 1, which matters: its table fills the roster that later
  // conferences are compared with. If it is not selected, the roster is not filled.
  for (size_t k = 0; k < checker.Selection.size(); ++k) {
    int number = static_cast<int>(k + 1);
    std::string place = "CONF.DRK byte " + std::to_string(number);
    char byte = checker.Selection[k];
    if (byte == 'x') {
      checker.Warn(place, "is a lower-case x, which does not select conference " + std::to_string(number) +
                              " (only X does)");
      continue;
    }
    if (byte != static_cast<char>(kSelectedMark)) continue;
    // The index counts from 0, so with 4 whole records index 3, conference 4, is the last one
    // checked.
    if (k >= records) {
      checker.Warn(place, "selects conference " + std::to_string(number) + ", but CNAMES.DRK has only " +
                              std::to_string(records) + (records == 1 ? " whole record" : " whole records") + "; the run skips it");
      continue;
    }
    CheckConference(checker, number);
  }
  // The closing steps depend on this order: the run's own check skips errors found here, and the
  // drives are reported once no more names will be mapped.
  CheckOutputsAgainstFiles(checker);
  CheckSettingsOutputs(checker);
  ReportMissingDrives(checker);
  ReportHeaderTexts(checker);
}

std::string FindingLine(const Finding& finding) {
  std::string line =
      finding.Place + (finding.IsError ? ": error: " : finding.IsNote ? ": note: " : ": warning: ") + finding.Message;
  if (!finding.HostPath.empty()) line += " (host path " + finding.HostPath + ")";
  return line;
}

int CountErrors(const CheckReport& report) {
  int errors = 0;
  for (const Finding& finding : report.Findings) errors += finding.IsError ? 1 : 0;
  return errors;
}

int CountWarnings(const CheckReport& report) {
  int warnings = 0;
  for (const Finding& finding : report.Findings) warnings += !finding.IsError && !finding.IsNote ? 1 : 0;
  return warnings;
}

int CheckExitStatus(const CheckReport& report, bool strict) {
  // Errors take precedence, so a report with both gives the status for errors, strict or not;
  // without strict, warnings alone leave it at 0.
  if (CountErrors(report) > 0) return kCheckFoundErrors;
  if (strict && CountWarnings(report) > 0) return kCheckFoundWarnings;
  return 0;
}
