#include "console/Warnings.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProgressLine.h"
#include "platform/TextScreen.h"

namespace {

// What one conference, or the whole run, came to.
struct Totals {
  int Conferences = 0;
  int Directories = 0;
  int Rewritten = 0;
  int Unchanged = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
};

// The missing listings of one folder, in the order the run met them.
struct MissingFolder {
  std::string DosFolder;               // as the listing names it, "C:\BBS\DIRS\"; empty: the working directory
  std::string HostFolder;
  std::vector<std::string> Listings;   // "DIRS\GAMES (/srv/bbs/DIRS/GAMES)"
};

struct WarningState {
  WarningLevel Level = WarningLevel::Normal;
  bool Strict = false;
  int Count = 0;
  std::map<char, std::vector<std::string>> Unmapped;
  std::vector<MissingFolder> Missing;
  bool ListsKept = false;   // --strict kept the last run's lists
  std::string Kept;         // which they are
  std::vector<std::string> Waiting;   // lines held back while the screen is drawn
  std::vector<std::string> Printed;   // every line, for the tests
  Totals Conference;
  Totals Run;
  double Started = 0;
};

WarningState gState;

void PrintNow(const std::string& line) {
  // A progress line on the terminal goes first; it comes back with the next step.
  ClearProgressLine();
  std::fflush(stdout);
  std::fprintf(stderr, "dorik: %s\n", line.c_str());
  std::fflush(stderr);
}

// A line for the operator: at once in the plain form, after the screen when
// it is drawn (on the terminal it would land in the middle of the screen).
void Print(const std::string& line) {
  gState.Printed.push_back(line);
  if (ScreenIsDrawn())
    gState.Waiting.push_back(line);
  else
    PrintNow(line);
}

// A warning that was counted when it was met (the collected ones).
void PrintWarning(const std::string& line) {
  if (gState.Level != WarningLevel::Quiet || gState.Strict) Print(line);
}

void Warn(const std::string& line) {
  ++gState.Count;
  PrintWarning(line);
}

void Note(const std::string& line) {
  if (gState.Level == WarningLevel::Verbose) Print(line);
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Trimmed(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return std::string(text.substr(0, end));
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    long whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

}  // namespace

void SetWarningLevel(WarningLevel level, bool strict) {
  gState = WarningState{};
  gState.Level = level;
  gState.Strict = strict;
  gState.Started = MonotonicSeconds();
}

WarningLevel CurrentWarningLevel() { return gState.Level; }

void WarnUnmappedDrive(char drive, std::string_view listingPath) {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  // One warning per drive, counted when the drive is first met.
  if (gState.Unmapped.find(drive) == gState.Unmapped.end()) ++gState.Count;
  gState.Unmapped[drive].emplace_back(Trimmed(listingPath));
}

void WarnNotPlainFile(std::string_view listingPath, std::string_view hostPath, std::string_view what) {
  Warn("skipped " + Trimmed(listingPath) + " (" + std::string(hostPath) + "): is " + std::string(what) +
       ", not a listing file");
}

void WarnListingChanged(std::string_view listingPath) {
  Warn("the board changed " + Trimmed(listingPath) +
       " during the run; it was left as the board wrote it and is rewritten by the next run");
}

void WarnShortSettings(int64_t storedBytes, int recordBytes) {
  std::string size = storedBytes == 0 ? "is empty" : "holds " + std::to_string(storedBytes) + " of its " +
                                                         std::to_string(recordBytes) + " bytes";
  Warn("DORIK.CNF " + size + ": the settings it lacks read as zero (no lists, both upload directories)");
}

void WarnListingLeft(std::string_view listingPath, std::string_view why) {
  Warn(Trimmed(listingPath) + " was left as it is: " + std::string(why));
}

namespace {

// The folder part of a DOS name, its last backslash (or slash) included;
// the drive alone ("C:") for a name in the root of a drive's current folder.
std::string DosFolderOf(std::string_view name) {
  size_t end = name.find_last_of("\\/");
  if (end != std::string_view::npos) return std::string(name.substr(0, end + 1));
  if (name.size() >= 2 && name[1] == ':') return std::string(name.substr(0, 2));
  return "";
}

std::string HostFolderOf(std::string_view path) {
  size_t end = path.find_last_of('/');
  if (end == std::string_view::npos) return ".";
  return std::string(path.substr(0, end == 0 ? 1 : end));
}

}  // namespace

void NoteMissingListing(std::string_view listingPath, std::string_view hostPath) {
  std::string name = Trimmed(listingPath);
  if (name.empty()) {
    // A blank path names no listing: the board has no such directory (a
    // conference without Private Uploads, say).
    Note("no listing: a blank listing path");
    return;
  }
  std::string hostFolder = HostFolderOf(hostPath);
  MissingFolder* folder = nullptr;
  for (MissingFolder& known : gState.Missing)
    if (known.HostFolder == hostFolder) folder = &known;
  if (folder == nullptr) {
    // One warning per folder, counted when the folder is first met.
    ++gState.Count;
    gState.Missing.push_back(MissingFolder{DosFolderOf(name), hostFolder, {}});
    folder = &gState.Missing.back();
  }
  folder->Listings.push_back(name + " (" + std::string(hostPath) + ")");
}

namespace {

// Sums of the -v lines: a board's byte sums can reach what 64 bits hold,
// and a sum that would pass it stays at the largest value.
int64_t AddCapped(int64_t sum, int64_t more) {
  int64_t result;
  return __builtin_add_overflow(sum, more, &result) ? INT64_MAX : result;
}

}  // namespace

void NoteDirectoryDone(DirectoryOutcome outcome, int64_t files, int64_t bytes) {
  Totals& totals = gState.Conference;
  if (outcome == DirectoryOutcome::Rewritten)
    ++totals.Rewritten;
  else
    ++totals.Unchanged;
  totals.Files = AddCapped(totals.Files, files);
  totals.Bytes = AddCapped(totals.Bytes, bytes);
}

void NoteConferenceDone(int conferenceNumber, std::string_view conferenceName, int directories) {
  Totals& conference = gState.Conference;
  int counted = conference.Rewritten + conference.Unchanged;
  int skipped = directories > counted ? directories - counted : 0;
  Note("conference " + std::to_string(conferenceNumber) + " " + Trimmed(conferenceName) + ": " +
       Plural(directories, "directory", "directories") + ", " + std::to_string(conference.Rewritten) +
       " rewritten, " + std::to_string(conference.Unchanged) + " unchanged, " + std::to_string(skipped) +
       " skipped, " + Plural(conference.Files, "file", "files") + ", " + Plural(conference.Bytes, "byte", "bytes"));
  Totals& run = gState.Run;
  ++run.Conferences;
  run.Directories += directories > counted ? directories : counted;
  run.Rewritten += conference.Rewritten;
  run.Unchanged += conference.Unchanged;
  run.Files = AddCapped(run.Files, conference.Files);
  run.Bytes = AddCapped(run.Bytes, conference.Bytes);
  conference = Totals{};
}

void NoteListsKept(std::string_view kept) {
  gState.ListsKept = true;
  gState.Kept = std::string(kept);
}

void FlushWarnings() {
  if (!ScreenIsDrawn()) {
    for (const std::string& line : gState.Waiting) PrintNow(line);
    gState.Waiting.clear();
  }
  for (const auto& [drive, paths] : gState.Unmapped) {
    std::string line = std::string("drive ") + drive + ": has no host folder; skipped " +
                       Plural(static_cast<int64_t>(paths.size()), "directory", "directories") + " (";
    for (size_t i = 0; i < paths.size() && i < 3; ++i) line += (i > 0 ? ", " : "") + paths[i];
    if (paths.size() > 3) line += ", ...";
    PrintWarning(line + "); set DORIK_DRIVE_" + drive + " or " + drive + " in [drives] of dorik.toml");
  }
  gState.Unmapped.clear();
  for (const MissingFolder& folder : gState.Missing) {
    std::string where = folder.DosFolder.empty() ? std::string("the working directory") : folder.DosFolder;
    PrintWarning("no listing for " + Plural(static_cast<int64_t>(folder.Listings.size()), "directory", "directories") +
                 " in " + where + " (" + folder.HostFolder + "); skipped" +
                 (gState.Level == WarningLevel::Verbose ? ":" : " (-v names them)"));
    for (const std::string& listing : folder.Listings) Note("no listing " + listing);
  }
  gState.Missing.clear();
  if (gState.ListsKept) {
    Print("--strict: the run met " + Plural(gState.Count, "warning", "warnings") + ", so " + gState.Kept +
          " were left as they were; the listings were rewritten");
  }
  const Totals& run = gState.Run;
  Note("done: " + Plural(run.Conferences, "conference", "conferences") + ", " +
       Plural(run.Directories, "directory", "directories") + " (" + std::to_string(run.Rewritten) +
       " rewritten, " + std::to_string(run.Unchanged) + " unchanged, " +
       std::to_string(run.Directories - run.Rewritten - run.Unchanged) + " skipped), " +
       Plural(run.Files, "file", "files") + ", " + Plural(run.Bytes, "byte", "bytes") + ", " +
       Plural(gState.Count, "warning", "warnings") + ", in " + Duration(MonotonicSeconds() - gState.Started));
}

int WarningCount() { return gState.Count; }

const std::vector<std::string>& WarningLinesForTesting() { return gState.Printed; }

void ResetWarningsForTesting() { gState = WarningState{}; }
