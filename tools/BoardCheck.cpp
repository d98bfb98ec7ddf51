#include "tools/BoardCheck.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/DosPath.h"
#include "platform/Errors.h"
#include "tables/ConferenceTables.h"
#include "tables/ListingLines.h"
#include "tables/Settings.h"
#include "tools/BoardFields.h"
#include "tools/BoardFiles.h"
#include "tools/TomlText.h"

namespace {

constexpr std::string_view kMasterListName = "ALLFILES.TXT";
constexpr std::string_view kHeaderTextNames[] = {"ALLFILES.DRK", "DIRHEAD", "TITLE"};
constexpr unsigned char kEndOfFileMark = 26;
constexpr int kRecentUploadsNumber = 1000;
constexpr int kPrivateUploadsNumber = 1001;

// How a DOS name maps onto the host.
enum class NameState { Blank, Bad, NoDrive, Mapped };

NameState MapName(const std::string& name, std::string& hostPath) {
  if (name.empty()) return NameState::Blank;
  int code = MapDosPath(name, hostPath);
  if (code == kPathNotFound) return NameState::NoDrive;
  if (code != 0) return NameState::Bad;
  return NameState::Mapped;
}

// Why a name breaks the DOS rules, for the message.
std::string NameTrouble(const std::string& name) {
  static const char kBad[] = "*?\"+,:;<=>[]|";
  size_t start = 0;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = static_cast<char>(name[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return "its drive is no letter";
    start = 2;
  }
  for (size_t i = start; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32) return "it holds a control character";
    if (std::strchr(kBad, c) != nullptr) return std::string("it holds the character ") + static_cast<char>(c);
  }
  size_t at = start;
  while (at <= name.size()) {
    size_t end = name.find_first_of("\\/", at);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(at, end - at);
    if (component != "." && component != "..") {
      size_t dots = 0;
      for (char c : component) dots += c == '.';
      if (dots > 1) return "'" + ShownText(component) + "' has two dots";
    }
    at = end + 1;
  }
  return "its full DOS path would be longer than " + std::to_string(kMaxCanonicalPath) + " characters";
}

std::string DriveOf(const std::string& name) {
  return name.substr(0, 2);
}

std::string DriveVariable(const std::string& name) {
  return std::string("DORIK_DRIVE_") + static_cast<char>(name[0] & ~0x20);
}

// The editor's line number (from 1) of byte `at`.
size_t LineAt(std::string_view text, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
    } else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
      ++line;
    }
  }
  return line;
}

// True when the text's first line end, before any end-of-file mark, is a line
// feed: the run then reads the file with line feeds as line ends.
bool FeedEndsLines(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) == kEndOfFileMark || c == '\r') return false;
    if (c == '\n') return true;
  }
  return false;
}

// The lines a run reads: ended by CR (a LF right after it is part of the line
// end); when the first line end is a LF, by a LF alone as well (bytes 0
// between a CR and its LF are dropped); NUL bytes dropped, nothing after an
// end-of-file mark.
std::vector<std::string> RunLines(std::string_view text) {
  bool feedMode = FeedEndsLines(text);
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  bool open = false;
  while (at < text.size() && static_cast<unsigned char>(text[at]) != kEndOfFileMark) {
    char c = text[at++];
    open = true;
    if (c == '\r' || (feedMode && c == '\n')) {
      if (c == '\r' && feedMode) {
        while (at < text.size() && text[at] == '\0') ++at;
      }
      if (c == '\r' && at < text.size() && text[at] == '\n') ++at;
      lines.push_back(line);
      line.clear();
      open = false;
    } else if (c != '\0') {
      line += c;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

enum class UseKind { Fixed, Table, Listing, HeaderText, SummaryList, MasterList, ConferenceList };

struct Use {
  std::string Key;
  UseKind Kind;
  std::string Place;
  std::string Label;
  int Conference = 0;         // for listings
  bool MainBoardRegular = false;
  std::string StoredPath;     // for listings: the 30 stored characters of a directory record
};

Use MakeUse(const std::string& key, UseKind kind, const std::string& place, const std::string& label) {
  Use use;
  use.Key = key;
  use.Kind = kind;
  use.Place = place;
  use.Label = label;
  return use;
}

struct Checker {
  explicit Checker(CheckReport& report) : Report(report) {}
  CheckReport& Report;
  std::string Settings;          // 214 bytes, zero beyond the file's end
  bool SettingsPresent = false;
  std::string Names;             // CNAMES.DRK
  bool NamesPresent = false;
  std::string Selection;         // CONF.DRK
  bool SelectionPresent = false;
  std::vector<std::string> Roster;
  std::vector<Use> Inputs;
  std::vector<Use> Outputs;
  std::vector<std::string> ListingsChecked;

  void Warn(const std::string& place, const std::string& message) {
    Report.Findings.push_back({false, place, message});
  }
  void Error(const std::string& place, const std::string& message) {
    Report.Findings.push_back({true, place, message});
  }
  char Flag(int offset) const {
    return UpperFlag(static_cast<unsigned char>(Settings[static_cast<size_t>(offset)]));
  }
};

bool ReadFixed(Checker& checker, std::string_view name, std::string& bytes) {
  std::string hostPath;
  if (MapDosPath(name, hostPath) != 0) return false;
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    checker.Error(std::string(name), "is not a regular file; the run fails when it opens it");
    return false;
  }
  if (!ReadHostFile(hostPath, bytes)) {
    checker.Error(std::string(name), std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  checker.Inputs.push_back(MakeUse(HostFileKey(hostPath), UseKind::Fixed, std::string(name), std::string(name)));
  return true;
}

void CheckFixedFiles(Checker& checker) {
  std::string bytes;
  checker.SettingsPresent = ReadFixed(checker, kSettingsFileName, bytes);
  if (!checker.SettingsPresent) {
    checker.Warn("DORIK.CNF", "missing; the run creates it empty and works with settings of zero bytes: no lists, "
                              "no TITLE copy, no change detection, every colour code @X00");
  } else if (bytes.size() < static_cast<size_t>(kSettingsRecordLength)) {
    checker.Warn("DORIK.CNF", "is " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                                  std::to_string(kSettingsRecordLength) + "-byte record; the rest reads as zero bytes");
  }
  checker.Settings = bytes.substr(0, kSettingsRecordLength);
  checker.Settings.resize(kSettingsRecordLength, '\0');

  checker.NamesPresent = ReadFixed(checker, kConferenceFileName, checker.Names);
  if (!checker.NamesPresent) {
    checker.Warn("CNAMES.DRK", "missing; the run creates it empty, so no conference has a record");
  } else if (size_t partial = checker.Names.size() % kConferenceRecordLength; partial != 0) {
    size_t records = checker.Names.size() / kConferenceRecordLength;
    checker.Warn("CNAMES.DRK", "ends in a partial record of " + std::to_string(partial) + " bytes after its " +
                                   std::to_string(records) + " records; conference " + std::to_string(records + 1) +
                                   " reads it padded with zero bytes");
  }

  checker.SelectionPresent = ReadFixed(checker, kSelectionFileName, checker.Selection);
  if (!checker.SelectionPresent) {
    checker.Warn("CONF.DRK", "missing; the run creates it empty and processes no conference");
  } else if (checker.Selection.empty()) {
    checker.Warn("CONF.DRK", "is empty; the run processes no conference");
  }
}

std::string Shown(char byte) {
  return "'" + ShownText(std::string_view(&byte, 1)) + "'";
}

void CheckSettings(Checker& checker) {
  if (!checker.SettingsPresent) return;
  for (const FlagSpec& flag : kFlagFields) {
    char raw = checker.Settings[static_cast<size_t>(flag.Offset)];
    char value = checker.Flag(flag.Offset);
    if (value == 'Y' || value == 'N') continue;
    std::string message = "flag " + std::string(flag.Key) + " is " + Shown(raw) + "; ";
    if (flag.Offset == kRecentUploadsEnabledOffset || flag.Offset == kPrivateUploadsEnabledOffset) {
      message += "the run takes it as on (only N or n turns it off)";
    } else if (flag.Offset == kKeepBackupsOffset) {
      message += "the run keeps the backups (only N or n deletes them)";
    } else {
      message += "the run takes it as off (only Y or y turns it on)";
    }
    checker.Warn("DORIK.CNF", message);
  }
  bool detecting = checker.Flag(kChangeDetectionEnabledOffset) == 'Y';
  for (const ColorSpec& color : kColorFields) {
    auto word = [&](int offset) {
      return static_cast<unsigned>(static_cast<unsigned char>(checker.Settings[static_cast<size_t>(offset)]) |
                                   (static_cast<unsigned char>(checker.Settings[static_cast<size_t>(offset) + 1]) << 8));
    };
    unsigned foreground = word(color.Offset);
    unsigned background = word(color.Offset + 2);
    if (foreground <= 15 && background <= 15) continue;
    char code[32];
    std::snprintf(code, sizeof code, "@X%X%X", background, foreground);
    std::string message = "colour " + std::string(color.Key) + " (slot " + std::to_string(color.Slot) +
                          ") is foreground " + std::to_string(foreground) + ", background " +
                          std::to_string(background) + ": its code " + code +
                          " is longer than four characters";
    if (color.Slot == 1 || color.Slot == 4) {
      message += detecting ? "; it moves the stamp line of every rewritten listing out of its columns, so change "
                             "detection never finds the stamp and rewrites every listing on every run"
                           : "; it moves the stamp line out of its columns, so change detection (now off) would "
                             "never find the stamp";
    }
    checker.Warn("DORIK.CNF", message);
  }
}

// The checks of a list that the run creates: it must be a name the run can
// create, in a folder that exists.
void CheckOutputPath(Checker& checker, const std::string& place, const std::string& label, const std::string& name,
                     UseKind kind) {
  std::string hostPath;
  switch (MapName(name, hostPath)) {
    case NameState::Blank:
      checker.Error(place, label + " is blank; the run ends with \"Bad file name or number\" when it creates it");
      return;
    case NameState::Bad:
      checker.Error(place, label + " " + ShownText(name) + " is not a valid DOS name (" + NameTrouble(name) +
                               "); the run ends with \"Bad file name\" when it creates it");
      return;
    case NameState::NoDrive:
      checker.Error(place, label + " " + ShownText(name) + " is on drive " + DriveOf(name) +
                               ", which has no host folder (set " + DriveVariable(name) +
                               "); the run ends with \"Path not found\"");
      return;
    case NameState::Mapped:
      break;
  }
  std::filesystem::path parent = std::filesystem::path(hostPath).parent_path();
  std::error_code error;
  if (!std::filesystem::is_directory(parent, error)) {
    checker.Error(place, label + " " + ShownText(name) + ": the folder " + parent.string() +
                             " does not exist; the run ends with \"Path not found\"");
    return;
  }
  if (std::filesystem::is_directory(hostPath, error)) {
    checker.Error(place, label + " " + ShownText(name) +
                             " names a folder; the run ends with \"Path/File access error\"");
    return;
  }
  checker.Outputs.push_back(MakeUse(HostFileKey(hostPath), kind, place, label + " " + ShownText(name)));
}

void CheckListingContent(Checker& checker, const std::string& place, std::string_view bytes) {
  size_t mark = bytes.find(static_cast<char>(kEndOfFileMark));
  std::string_view text = mark == std::string_view::npos ? bytes : bytes.substr(0, mark);
  if (mark != std::string_view::npos) {
    size_t after = 0;
    for (size_t i = mark; i < bytes.size(); ++i) after += static_cast<unsigned char>(bytes[i]) != kEndOfFileMark;
    if (after > 0) {
      checker.Error(place, "holds an end-of-file mark (byte 26) on line " + std::to_string(LineAt(bytes, mark)) +
                               " with " + std::to_string(bytes.size() - mark - 1) +
                               " bytes after it; the run reads nothing beyond it, so a rewrite would lose them");
    }
  }
  size_t nuls = 0, firstNul = 0;
  size_t bareFeed = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      if (nuls++ == 0) firstNul = i;
    } else if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r') && bareFeed == std::string_view::npos) {
      bareFeed = i;
    }
  }
  if (nuls > 0) {
    checker.Warn(place, "holds " + std::to_string(nuls) + " NUL byte" + (nuls == 1 ? "" : "s") + " (the first on line " +
                            std::to_string(LineAt(text, firstNul)) + "); the run drops them, so a rewrite removes them");
  }
  if (bareFeed != std::string_view::npos && !FeedEndsLines(text)) {
    // A file whose first line end is a line feed is read line by line; in a
    // file with CR line ends a lone line feed stays inside its line.
    checker.Warn(place, "has a line feed without a carriage return on line " + std::to_string(LineAt(text, bareFeed)) +
                            ": its lines end with carriage returns, so the run keeps that line feed inside the line");
  }
  if (text.empty()) return;
  std::vector<std::string> lines = RunLines(text);
  bool body = false;
  for (const std::string& line : lines) body = body || IsBodyStart(line);
  if (!body) {
    checker.Warn(place, "no line is an entry line (a file name from column 1 and a date, DELETED or OFF-LINE in "
                        "columns 24-31): the run counts nothing here, and a rewrite keeps none of its " +
                            std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines"));
  }
}

// A listing that a directory or an upload pseudo-directory names. `stored`
// is the 30-character field of a directory record (empty for uploads).
// `contentPlace` names the listing's table and record (or conference) in the
// findings about its content.
void CheckListing(Checker& checker, const std::string& place, const std::string& contentPlace,
                  const std::string& label, const std::string& name, int conference, bool regular,
                  const std::string& stored) {
  std::string hostPath;
  switch (MapName(name, hostPath)) {
    case NameState::Blank:
      checker.Warn(place, label + " is blank; the run skips it");
      return;
    case NameState::Bad:
      checker.Warn(place, label + " " + ShownText(name) + " is not a valid DOS name (" + NameTrouble(name) +
                              "); the run skips it");
      return;
    case NameState::NoDrive:
      checker.Warn(place, label + " " + ShownText(name) + " is on drive " + DriveOf(name) +
                              ", which has no host folder (set " + DriveVariable(name) + "); the run skips it");
      return;
    case NameState::Mapped:
      break;
  }
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    checker.Warn(place, label + " " + ShownText(name) + " does not exist; the run skips it");
    return;
  }
  bool shared = false;
  if (regular && conference > 1) {
    for (const std::string& entry : checker.Roster) shared = shared || entry == stored;
  }
  std::string key = HostFileKey(hostPath);
  std::string shownName = ShownText(name);
  if (!shared) {
    std::string backup = name + ".BAK";
    if (CheckDosName(backup) != 0) {
      size_t slash = name.find_last_of("\\/");
      std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
      bool extension = last.find('.') != std::string::npos;
      checker.Error(place, label + " " + shownName + (extension ? " has an extension, so its" : ": its") +
                               " backup name " + ShownText(backup) + " is not a valid DOS name; the backup fails "
                               "(\"File Not found\", \"ERROR ENCOUNTERED\") and the listing is not rewritten");
    }
  }
  for (const Use& input : checker.Inputs) {
    if (input.Key != key) continue;
    if (input.Kind == UseKind::Fixed || input.Kind == UseKind::Table) {
      checker.Error(place, label + " " + shownName + " is the same file as " + input.Label +
                               "; a rewrite would destroy it");
    } else if (input.Kind == UseKind::Listing && !shared) {
      std::string message = label + " " + shownName + " is the same file as the listing of " + input.Place;
      if (regular && conference > 1 && input.MainBoardRegular) {
        message += ", but not with the same 30 characters, so it is not taken as shared with the Main Board: the run "
                   "rewrites it again and the master list carries its entries twice";
      } else {
        message += ": the run processes it twice, rewriting it again and listing its entries twice in the master list";
      }
      checker.Warn(place, message);
      break;
    }
  }
  Use use = MakeUse(key, UseKind::Listing, place, label + " " + shownName);
  use.Conference = conference;
  use.MainBoardRegular = regular && conference == 1;
  use.StoredPath = stored;
  checker.Inputs.push_back(use);

  bool seen = false;
  for (const std::string& other : checker.ListingsChecked) seen = seen || other == key;
  if (seen) return;
  checker.ListingsChecked.push_back(key);
  std::string bytes;
  if (!ReadHostFile(hostPath, bytes)) {
    checker.Warn(place, label + " " + shownName + " cannot be read: " + std::strerror(errno));
    return;
  }
  ++checker.Report.ListingsRead;
  CheckListingContent(checker, shownName + " (" + contentPlace + ")", bytes);
}

void NoteHeaderText(Checker& checker, const std::string& name) {
  std::string hostPath;
  if (MapDosPath(name, hostPath) != 0) return;
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return;
  checker.Inputs.push_back(MakeUse(HostFileKey(hostPath), UseKind::HeaderText, name, "the header text " + name));
}

void CheckConference(Checker& checker, int number) {
  std::string_view record(checker.Names.data() + static_cast<size_t>(number - 1) * kConferenceRecordLength,
                          kConferenceRecordLength);
  ConferenceRecord conference = DecodeConferenceRecord(reinterpret_cast<const unsigned char*>(record.data()));
  std::string place = "CNAMES.DRK record " + std::to_string(number) + " (" +
                      ShownText(TrimTrailingBlanks(conference.ConferenceName)) + ")";
  std::string tableName = PathFieldName(conference.DirectoryTablePath);
  std::string skipped = "; the run skips conference " + std::to_string(number);
  std::string hostPath;
  switch (MapName(tableName, hostPath)) {
    case NameState::Blank:
      checker.Warn(place, "names no directory table" + skipped);
      return;
    case NameState::Bad:
      checker.Warn(place, "directory table " + ShownText(tableName) + " is not a valid DOS name (" +
                              NameTrouble(tableName) + ")" + skipped);
      return;
    case NameState::NoDrive:
      checker.Warn(place, "directory table " + ShownText(tableName) + " is on drive " + DriveOf(tableName) +
                              ", which has no host folder (set " + DriveVariable(tableName) + ")" + skipped);
      return;
    case NameState::Mapped:
      break;
  }
  struct stat info;
  std::string table;
  if (stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !ReadHostFile(hostPath, table)) {
    checker.Warn(place, "directory table " + ShownText(tableName) + " does not exist" + skipped);
    return;
  }
  ++checker.Report.ConferencesChecked;
  std::string tablePlace = ShownText(tableName);
  checker.Inputs.push_back(MakeUse(HostFileKey(hostPath), UseKind::Table, place, "the directory table " + tablePlace));
  size_t records = static_cast<size_t>(DirectoryCount(static_cast<int64_t>(table.size())));
  if (size_t partial = table.size() % kDirectoryRecordLength; partial != 0) {
    checker.Warn(tablePlace + " (directory table, CNAMES.DRK record " + std::to_string(number) + ")", "ends in a partial record of " + std::to_string(partial) +
                                                     " bytes after its " + std::to_string(records) +
                                                     " records; the run ignores it");
  }

  if (checker.Flag(kConferenceListEnabledOffset) == 'Y') {
    CheckOutputPath(checker, place, "conference list", PathFieldName(conference.ConferenceListPath),
                    UseKind::ConferenceList);
  }
  if (number == 1) {
    for (size_t j = 0; j < records; ++j) {
      checker.Roster.push_back(table.substr(j * kDirectoryRecordLength + kListingPathOffset, kListingPathWidth));
    }
  }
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
  if (checker.Flag(kRecentUploadsEnabledOffset) != 'N') {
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

void CheckOutputsAgainstFiles(Checker& checker) {
  for (size_t i = 0; i < checker.Outputs.size(); ++i) {
    const Use& output = checker.Outputs[i];
    for (const Use& input : checker.Inputs) {
      if (input.Key != output.Key) continue;
      checker.Error(output.Place, output.Label + " is the same file as " + input.Label +
                                      (input.Kind == UseKind::Listing ? " (" + input.Place + ")" : "") +
                                      "; the run would write the list over it");
      break;
    }
    for (size_t k = 0; k < i; ++k) {
      const Use& earlier = checker.Outputs[k];
      if (earlier.Key != output.Key) continue;
      if (output.Kind == UseKind::ConferenceList && earlier.Kind == UseKind::ConferenceList) {
        checker.Warn(output.Place, output.Label + " is also the " + earlier.Label + " of " + earlier.Place +
                                       "; the later conference's list replaces the earlier one");
      } else {
        checker.Error(output.Place, output.Label + " is the same file as " + earlier.Label + " (" + earlier.Place +
                                        "); both are open at once, and the run ends with \"File already open\"");
      }
      break;
    }
  }
}

}  // namespace

void CheckBoard(CheckReport& report) {
  Checker checker(report);
  CheckFixedFiles(checker);
  CheckSettings(checker);
  for (std::string_view name : kHeaderTextNames) NoteHeaderText(checker, std::string(name));
  if (checker.Flag(kSummaryListEnabledOffset) == 'Y') {
    CheckOutputPath(checker, "DORIK.CNF", "summary list", PathFieldName(std::string_view(checker.Settings).substr(
                                                              kSummaryListPathOffset, kSummaryListPathWidth)),
                    UseKind::SummaryList);
  }
  if (checker.Flag(kMasterListEnabledOffset) == 'Y') {
    CheckOutputPath(checker, "DORIK.CNF", "master list", std::string(kMasterListName), UseKind::MasterList);
  }
  size_t records = checker.Names.size() / kConferenceRecordLength;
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
    if (k >= records) {
      checker.Warn(place, "selects conference " + std::to_string(number) + ", but CNAMES.DRK has only " +
                              std::to_string(records) + (records == 1 ? " whole record" : " whole records") + "; the run skips it");
      continue;
    }
    CheckConference(checker, number);
  }
  CheckOutputsAgainstFiles(checker);
}

std::string FindingLine(const Finding& finding) {
  return finding.Place + (finding.IsError ? ": error: " : ": warning: ") + finding.Message;
}

int CountErrors(const CheckReport& report) {
  int errors = 0;
  for (const Finding& finding : report.Findings) errors += finding.IsError ? 1 : 0;
  return errors;
}
