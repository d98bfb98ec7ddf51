// Fuzz target: a whole run on a small board built from the fuzzer's bytes.
//
// The input is a control byte followed by sections separated by the line
// "=====" (kSeparator): DORIK.CNF, CNAMES.DRK, CONF.DRK, the Main Board's
// directory table DIRS.TBL, the listings LIST1, LIST2, LIST3, RECENT and
// PRIVATE, the header text 01, TITLE, ALLFILES.DRK, DIRHEAD and a second
// directory table DIRS2.TBL. Bits of the control byte lay sound names over
// the tables' paths and switch settings on, so that most inputs reach the
// listings; without them the fuzzer's own names are used. Every name is
// kept to one component in the scratch folder: a name with a backslash, a
// slash, a colon or ".." is replaced before the run.
//
// The run is called in this process, so the fuzzer sees its coverage; the
// fatal-error report ends with _exit, which this target wraps (linked with
// --wrap=_exit) to return here. State that a run leaves in the process (the
// directory cache, a tally cut short by a fatal error) can make a failure
// depend on the inputs before it: with DORIK_FUZZ_PROGRAM naming the dorik
// program, each input is run by that program in a process of its own
// instead, which replays a failing input on its own. After the run:
// - it ended normally or through the fatal-error report (status 0 or 1),
//   with no sanitizer report;
// - every input listing still exists and either holds its old bytes or ends
//   with its whole body: the lines from the first entry line on, as the
//   channels read them (byte 26 ends the text, bytes 0 are dropped), each
//   ended with CR LF (a body written that way reads back as the same lines,
//   so a listing that two directories name and that is rewritten twice in
//   one run ends with the same body). A listing that the board's own
//   settings name as an output (a list, ALLFILES.TXT, a backup) is not
//   judged;
// - no temporary file of a rewrite is left in the folder.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/Channels.h"
#include "platform/DosPath.h"
#include "run/RunSequence.h"
#include "tables/ConferenceTables.h"
#include "tables/ListingLines.h"
#include "tables/Settings.h"

extern "C" void __real__exit(int status);

namespace {

constexpr char kSeparator[] = "\n=====\n";

enum Section {
  kSettingsSection,
  kConferencesSection,
  kSelectionSection,
  kMainTableSection,
  kFirstListingSection,  // LIST1, LIST2, LIST3, RECENT, PRIVATE
  kHeaderSection = kFirstListingSection + 5,
  kTitleSection,
  kAllFilesHeadSection,
  kDirHeadSection,
  kSecondTableSection,
  kSectionCount,
};

const char* const kListingNames[5] = {"LIST1", "LIST2", "LIST3", "RECENT", "PRIVATE"};
const char* const kSectionFiles[kSectionCount] = {
    "DORIK.CNF", "CNAMES.DRK", "CONF.DRK", "DIRS.TBL", "LIST1", "LIST2", "LIST3", "RECENT", "PRIVATE",
    "01",        "TITLE",      "ALLFILES.DRK", "DIRHEAD", "DIRS2.TBL"};

// Control bits.
constexpr unsigned kSoundConferencePaths = 1;
constexpr unsigned kSoundListingPaths = 2;
constexpr unsigned kSelectTwo = 4;
constexpr unsigned kAllLists = 8;
constexpr unsigned kChangeDetection = 16;
constexpr unsigned kDeleteBackups = 32;
constexpr unsigned kTitleFile = 64;

constexpr int kProbeChannel = 250;

std::string gFolder;
jmp_buf gExitJump;
volatile bool gInRun = false;
volatile int gExitStatus = 0;

std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

void PutField(std::string& bytes, size_t offset, size_t width, std::string_view text) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, ' ');
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  bytes.replace(offset, width, field);
}

// A name that stays in the current folder: one component, not "." or "..".
bool StaysHere(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos && Trimmed(name) != ".";
}

void KeepHere(std::string& bytes, size_t offset, size_t width, std::string_view fallback) {
  if (offset >= bytes.size()) return;  // read as zero bytes: no valid name
  std::string_view present = std::string_view(bytes).substr(offset, width);
  if (!StaysHere(present)) PutField(bytes, offset, width, fallback);
}

std::vector<std::string> SplitSections(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> sections;
  size_t start = 0;
  while (sections.size() + 1 < kSectionCount) {
    size_t end = text.find(kSeparator, start);
    if (end == std::string_view::npos) break;
    sections.emplace_back(text.substr(start, end - start));
    start = end + std::strlen(kSeparator);
  }
  if (start <= text.size()) sections.emplace_back(text.substr(start));
  return sections;
}

void WriteBytes(const std::string& name, const std::string& bytes) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0, "a board file can be written");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t part = write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(part > 0, "a board file can be written");
    done += static_cast<size_t>(part);
  }
  close(fd);
}

bool ReadBytes(const std::string& name, std::string& bytes) {
  bytes.clear();
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  close(fd);
  return true;
}

void EmptyFolder() {
  DIR* dir = opendir(gFolder.c_str());
  FUZZ_CHECK(dir != nullptr, "the scratch folder can be read");
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) unlink(name.c_str());
}

// True when a file of the kind that holds a rewrite until it replaces its
// listing is in the folder (the fuzzer's own names may start with a dot).
bool TemporaryFileLeft() {
  const std::string prefix = ".dorik-";
  DIR* dir = opendir(gFolder.c_str());
  bool left = false;
  while (dirent* entry = readdir(dir)) {
    if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0) left = true;
  }
  closedir(dir);
  return left;
}

// The listing's body as a rewrite writes it: the lines from the first entry
// line on, as the channels read them, each ended with CR LF.
std::string BodyOf(const std::string& name) {
  std::string body, line, all;
  bool started = false;
  OpenChannel(name, kProbeChannel, ChannelMode::Input);
  while (!AtEnd(kProbeChannel)) {
    ReadLine(kProbeChannel, line);
    all += std::to_string(line.size()) + ':' + line;
    if (!started && IsBodyStart(line)) started = true;
    if (started) {
      body += line;
      body += "\r\n";
    }
  }
  CloseChannel(kProbeChannel);
  // The reader of pieces gives the same lines.
  std::string viewed, spill, pieces;
  OpenChannel(name, kProbeChannel, ChannelMode::Input);
  while (!AtEnd(kProbeChannel)) {
    LinePiece piece = ReadLinePiece(kProbeChannel, spill);
    pieces.assign(piece.Text);
    while (!piece.EndsLine) {
      piece = ReadLinePiece(kProbeChannel, spill);
      pieces.append(piece.Text);
    }
    viewed += std::to_string(pieces.size()) + ':';
    viewed += pieces;
  }
  CloseChannel(kProbeChannel);
  FUZZ_CHECK(viewed == all, "ReadLinePiece reads the lines ReadLine reads");
  return body;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string HostName(std::string_view dosName) {
  std::string host;
  if (MapDosPath(dosName, host) != 0) return "";
  return host;
}

// Builds the board's files from the sections; returns the host paths of the
// files the run may write as outputs.
std::set<std::string> BuildBoard(unsigned control, std::vector<std::string>& sections) {
  sections.resize(kSectionCount);
  std::set<std::string> outputs;

  std::string& settings = sections[kSettingsSection];
  settings.resize(kSettingsRecordLength, '\0');
  if (control & kAllLists) {
    settings[kSummaryListEnabledOffset] = 'Y';
    PutField(settings, kSummaryListPathOffset, kSummaryListPathWidth, "SUMMARY.TXT");
    settings[kConferenceListEnabledOffset] = 'Y';
    settings[kMasterListEnabledOffset] = 'Y';
  }
  if (control & kChangeDetection) settings[kChangeDetectionEnabledOffset] = 'Y';
  if (control & kDeleteBackups) settings[kKeepBackupsOffset] = 'N';
  if (control & kTitleFile) settings[kTitleFileEnabledOffset] = 'Y';
  KeepHere(settings, kSummaryListPathOffset, kSummaryListPathWidth, "SUMMARY.TXT");
  outputs.insert(HostName(Trimmed(std::string_view(settings).substr(kSummaryListPathOffset, kSummaryListPathWidth))));
  outputs.insert(HostName("ALLFILES.TXT"));

  std::string& names = sections[kConferencesSection];
  if (control & kSoundConferencePaths) {
    if (names.size() < 2 * kConferenceRecordLength) names.resize(2 * kConferenceRecordLength, ' ');
    const char* const first[4] = {"RECENT", "PRIVATE", "CONF1.TXT", "DIRS.TBL"};
    const char* const second[4] = {"LIST2", "", "CONF2.TXT", "DIRS2.TBL"};
    for (int r = 0; r < 2; ++r) {
      const char* const* fields = r == 0 ? first : second;
      size_t base = static_cast<size_t>(r) * kConferenceRecordLength;
      PutField(names, base + kRecentUploadsPathOffset, kUploadsPathWidth, fields[0]);
      PutField(names, base + kPrivateUploadsPathOffset, kUploadsPathWidth, fields[1]);
      PutField(names, base + kConferenceListPathOffset, kUploadsPathWidth, fields[2]);
      PutField(names, base + kDirectoryTablePathOffset, kDirectoryTablePathWidth, fields[3]);
    }
  }
  std::vector<std::string> listingPaths;
  for (size_t base = 0; base < names.size(); base += kConferenceRecordLength) {
    KeepHere(names, base + kRecentUploadsPathOffset, kUploadsPathWidth, "NONE");
    KeepHere(names, base + kPrivateUploadsPathOffset, kUploadsPathWidth, "NONE");
    KeepHere(names, base + kConferenceListPathOffset, kUploadsPathWidth, "NONE");
    KeepHere(names, base + kDirectoryTablePathOffset, kDirectoryTablePathWidth, "NONE");
    std::string_view record = std::string_view(names).substr(base);
    auto field = [&](size_t offset, size_t width) {
      return offset < record.size() ? Trimmed(record.substr(offset, width)) : std::string();
    };
    outputs.insert(HostName(field(kConferenceListPathOffset, kUploadsPathWidth)));
    listingPaths.push_back(field(kRecentUploadsPathOffset, kUploadsPathWidth));
    listingPaths.push_back(field(kPrivateUploadsPathOffset, kUploadsPathWidth));
  }

  std::string& selection = sections[kSelectionSection];
  if (control & kSelectTwo) {
    if (selection.size() < 2) selection.resize(2);
    selection[0] = selection[1] = 'X';
  }

  for (Section table : {kMainTableSection, kSecondTableSection}) {
    std::string& records = sections[table];
    size_t count = records.size() / kDirectoryRecordLength;
    if ((control & kSoundListingPaths) && count == 0 && table == kMainTableSection) {
      records.resize(kDirectoryRecordLength, ' ');
      count = 1;
    }
    for (size_t j = 0; j < count; ++j) {
      size_t base = j * kDirectoryRecordLength;
      if (control & kSoundListingPaths) PutField(records, base, kListingPathWidth, kListingNames[j % 3]);
      KeepHere(records, base, kListingPathWidth, "NONE");
      listingPaths.push_back(Trimmed(std::string_view(records).substr(base, kListingPathWidth)));
    }
  }
  // A backup is named after its listing path; it must not be an input listing.
  for (const std::string& path : listingPaths) outputs.insert(HostName(path + ".BAK"));

  for (int s = 0; s < kSectionCount; ++s) {
    bool listing = s >= kFirstListingSection && s < kFirstListingSection + 5;
    // Absent listings and header texts are simply not there.
    if ((listing || s >= kHeaderSection) && sections[s].empty() && s != kMainTableSection) continue;
    WriteBytes(kSectionFiles[s], sections[s]);
  }
  outputs.erase("");
  return outputs;
}

// Runs the program named by DORIK_FUZZ_PROGRAM on the board; its exit
// status, or 128 and the signal that ended it.
int RunProgram(const char* program) {
  pid_t child = fork();
  if (child == 0) {
    execl(program, program, static_cast<char*>(nullptr));
    __real__exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunInThisProcess() {
  gInRun = true;
  if (setjmp(gExitJump) == 0) {
    int status = RunDorik();
    gInRun = false;
    return status;
  }
  // Ended through the fatal-error report. After the first report the
  // report is not repeated and leaves the channels to the caller.
  AbandonAllChannels();
  return gExitStatus;
}

}  // namespace

// The fatal-error report's way out, during a run: back to the fuzzer.
extern "C" [[noreturn]] void __wrap__exit(int status) {
  if (gInRun) {
    gInRun = false;
    gExitStatus = status;
    longjmp(gExitJump, 1);
  }
  __real__exit(status);
  __builtin_unreachable();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ForgetDriveFolders();
  ReloadDriveMap();
  gFolder = EnterFuzzScratchFolder();
  // The run's screen and messages go nowhere; it never waits for a key.
  int nothing = open("/dev/null", O_RDWR);
  dup2(nothing, 0);
  dup2(nothing, 1);
  close(nothing);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  EmptyFolder();
  std::vector<std::string> sections = SplitSections(data + 1, size - 1);
  std::set<std::string> outputs = BuildBoard(data[0], sections);

  struct Input {
    std::string Name;
    std::string Before;
    std::string Body;
  };
  std::vector<Input> inputs;
  for (int i = 0; i < 5; ++i) {
    if (sections[kFirstListingSection + i].empty()) continue;
    std::string name = kListingNames[i];
    if (outputs.count(HostName(name)) != 0) continue;
    inputs.push_back({name, sections[kFirstListingSection + i], BodyOf(name)});
  }

  const char* program = getenv("DORIK_FUZZ_PROGRAM");
  int status = program != nullptr && *program != '\0' ? RunProgram(program) : RunInThisProcess();
  FUZZ_CHECK(status == 0 || status == 1, "the run ends normally or through the fatal-error report");

  std::string after;
  for (const Input& input : inputs) {
    FUZZ_CHECK(ReadBytes(input.Name, after), "a listing is still there after the run");
    bool old = after == input.Before;
    bool body = EndsWith(after, input.Body);
    if (!old && !body) {
      std::fprintf(stderr, "listing %s lost body lines (%zu bytes before, %zu after, body %zu)\n",
                   input.Name.c_str(), input.Before.size(), after.size(), input.Body.size());
    }
    FUZZ_CHECK(old || body, "every listing keeps its old text or its whole body");
  }
  FUZZ_CHECK(!TemporaryFileLeft(), "no temporary file is left after the run");
  return 0;
}
