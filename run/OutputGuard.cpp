/*
 * Stops a run whose lists or web pages would land on a file it reads. The stored tables are
 * decoded first to learn which conferences and lists are in play; the outputs are then gathered in
 * a Search, and the inputs are compared with them one after another, matches piling up until the
 * limit is met. The outputs must be complete before the first input is checked, because an input
 * already compared is not revisited. The refusal asks for a single match and turns it into an exit
 * status or a fatal report.
 */
#include "run/OutputGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/DosPath.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/PathIdentity.h"
#include "platform/FileServices.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"
#include "writers/ConferenceList.h"
#include "writers/ListingRewrite.h"
#include "writers/MasterList.h"
#include "writers/NewFilesList.h"

namespace {

// Directory tables are read this many records at a time.
constexpr size_t kTablePieceRecords = 4096;

struct Output {
  std::string What;
  std::string Name;
  std::string HostPath;
  PathIdentity Identity;
  bool ByOption = false;
  bool IsFolder = false;  // the site: whatever lies inside it counts
};

// Limit must be at least 1: with 0 an empty Found would already count as done and nothing would be
// compared.
struct Search {
  std::vector<Output> Outputs;
  IdentityCache Cache;
  size_t Limit = 1;
  std::vector<OutputOverInput> Found;
  bool Done() const { return Found.size() >= Limit; }
};

// Drops trailing blanks and zero bytes, as fields are blank-padded and short records are filled up
// with zeros: "CONF2.LST  " becomes "CONF2.LST". It serves the messages; path look-ups get the
// name as stored.
std::string Trimmed(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return std::string(text.substr(0, end));
}

// Reads a whole table as it stands ("" when it is missing).
std::string TableBytes(std::string_view dosName, size_t limit) {
  std::string hostPath;
  std::string bytes;
  if (MapDosPath(dosName, hostPath) != 0) return bytes;
  // The piece that crosses the limit is cut to fit and later ones add nothing.
  ReadHostFilePieces(hostPath, 65536, [&](std::string_view piece) {
    if (bytes.size() < limit) bytes.append(piece.substr(0, limit - bytes.size()));
  });
  return bytes;
}

void AddOutput(Search& search, std::string what, std::string_view dosName, bool byOption) {
  Output output;
  output.What = std::move(what);
  output.Name = Trimmed(dosName);
  // A name the host cannot be given fails where the run creates it.
  if (MapDosPath(dosName, output.HostPath) != 0) return;
  // Asked directly, not through the search's cache, whose list of wanted files is itself made from
  // these identities.
  output.Identity = IdentifyHostPath(output.HostPath);
  output.ByOption = byOption;
  search.Outputs.push_back(std::move(output));
}

// Compares one input, named by DOS name or (when `hostPath` is given) by
// host path, with every output.
void CheckInput(Search& search, const std::string& what, std::string_view name, bool byOption,
                const std::string& givenHostPath = "") {
  if (search.Done()) return;
  std::string hostPath = givenHostPath;
  // A host path given by the caller skips the DOS mapping; an input whose name cannot be mapped is
  // passed over.
  if (hostPath.empty() && MapDosPath(name, hostPath) != 0) return;
  PathIdentity identity = IdentifyCached(search.Cache, hostPath);
  for (const Output& output : search.Outputs) {
    bool same = output.IsFolder ? LiesWithin(identity, output.Identity) : SameFile(identity, output.Identity);
    if (!same) continue;
    OutputOverInput found;
    found.Output = output.What;
    found.OutputName = output.Name;
    found.OutputHost = output.HostPath;
    found.Input = what;
    found.InputName = givenHostPath.empty() ? Trimmed(name) : givenHostPath;
    // An absolute host path is reported as it stands; a relative one gives way to the resolved
    // path.
    found.InputHost = !hostPath.empty() && hostPath[0] == '/' ? hostPath : identity.Resolved;
    // One side named by an option is enough; this flag later decides between a returned status and
    // the fatal report.
    found.ByOption = output.ByOption || byOption;
    found.InFolder = output.IsFolder;
    search.Found.push_back(std::move(found));
    if (search.Done()) return;
  }
}

// The directories of one conference: the table, each listing with its
// header text, and the upload directories.
void CheckConference(Search& search, const Settings& settings, int number, const ConferenceRecord& conference) {
  const std::string of = " of conference " + std::to_string(number);
  CheckInput(search, "the directory table" + of, conference.DirectoryTablePath, false);
  std::string tablePath;
  if (MapDosPath(conference.DirectoryTablePath, tablePath) != 0) return;
  int64_t record = 0;
  ReadHostFilePieces(tablePath, kTablePieceRecords * kDirectoryRecordLength, [&](std::string_view piece) {
    // The piece size is a multiple of the record length, so a full piece ends on a record
    // boundary. A tail shorter than a record is ignored: 200 bytes hold two 96-byte records, and
    // the last 8 bytes are skipped.
    for (size_t at = 0; at + kDirectoryRecordLength <= piece.size() && !search.Done(); at += kDirectoryRecordLength) {
      ++record;
      DirectoryRecord directory =
          DecodeDirectoryRecord(reinterpret_cast<const unsigned char*>(piece.data() + at));
      const std::string which = " of directory " + std::to_string(record) + of;
      CheckInput(search, "the listing" + which, directory.ListingPath, false);
      CheckInput(search, "the header text" + which, HeaderTextName(number, static_cast<int>(record)), false);
    }
  });
  // Upload directories have no record in the table, so their header texts are named by reserved
  // numbers instead of a record number.
  if (ProcessesRecentUploads(settings)) {
    CheckInput(search, "the Recent Uploads listing" + of, conference.RecentUploadsPath, false);
    CheckInput(search, "the Recent Uploads header text" + of, HeaderTextName(number, kRecentUploadsNumber), false);
  }
  if (ProcessesPrivateUploads(settings)) {
    CheckInput(search, "the Private Uploads listing" + of, conference.PrivateUploadsPath, false);
    CheckInput(search, "the Private Uploads header text" + of, HeaderTextName(number, kPrivateUploadsNumber), false);
  }
}

}  // namespace

// A host path appears in brackets only where it differs from the name already shown, so a file
// named by its host path is not printed twice.
std::string OutputOverInput::Line() const {
  return Output + " " + OutputName + (OutputHost == OutputName ? "" : " (" + OutputHost + ")") +
         (InFolder ? " holds " : " is ") +
         (Input.empty() ? "" : Input + " ") + InputName + (InputHost == InputName ? "" : " (" + InputHost + ")") +
         ", which the run reads";
}

std::vector<OutputOverInput> FindOutputsOverInputs(const RunOptions& options, size_t limit) {
  Search search;
  search.Limit = limit > 0 ? limit : 1;
  // One round of look-ups for the whole check: each folder is asked of the
  // host once, not once per name.
  BeginLookupRound();

  std::string record = TableBytes(kSettingsFileName, kSettingsRecordLength);
  // Taken before the record is padded: the decoder reads a full-length record but must be told how
  // many bytes were really stored.
  int stored = static_cast<int>(record.size());
  record.resize(kSettingsRecordLength, '\0');
  Settings settings = DecodeSettings(reinterpret_cast<const unsigned char*>(record.data()), stored);
  std::string conferencesTable = TableBytes(kConferenceFileName, SIZE_MAX);
  std::string selection = TableBytes(kSelectionFileName, SIZE_MAX);

  // The conferences the run processes: selected, with a directory table.
  std::vector<std::pair<int, ConferenceRecord>> conferences;
  for (size_t n = 1; n <= selection.size(); ++n) {
    if (static_cast<unsigned char>(selection[n - 1]) != kSelectedMark) continue;
    std::string bytes(static_cast<size_t>(kConferenceRecordLength), '\0');
    // Conference n starts at (n - 1) * 129, so conference 3 starts at 258. In a table of 300 bytes
    // it gets the 42 bytes that are there and keeps 87 zeros; a conference wholly past the end
    // stays all zeros. The test before the subtraction keeps it from wrapping round.
    size_t offset = (n - 1) * static_cast<size_t>(kConferenceRecordLength);
    if (offset < conferencesTable.size()) {
      size_t available = std::min(bytes.size(), conferencesTable.size() - offset);
      bytes.replace(0, available, conferencesTable, offset, available);
    }
    ConferenceRecord conference = DecodeConferenceRecord(reinterpret_cast<const unsigned char*>(bytes.data()));
    // Without its directory table a conference is not processed, so its list is no output and its
    // files are no inputs.
    if (FileExists(conference.DirectoryTablePath) == 0) continue;
    conferences.emplace_back(static_cast<int>(n), conference);
  }

  // The outputs.
  if (WritesConferenceLists(settings)) {
    for (const auto& [number, conference] : conferences)
      AddOutput(search, "the conference list of conference " + std::to_string(number), conference.ConferenceListPath,
                false);
  }
  if (WritesSummaryList(settings)) AddOutput(search, "the summary list", settings.SummaryListPath, false);
  if (WritesMasterList(settings)) AddOutput(search, "the master list", kMasterListFileName, false);
  if (options.NewFilesDays >= 0) AddOutput(search, "the new-files list", options.NewFilesPath, true);
  if (!options.WebFolder.empty()) {
    Output site;
    site.What = "the web site's folder";
    // The folder is already a host path, so it bypasses AddOutput and its DOS mapping.
    site.Name = site.HostPath = options.WebFolder;
    site.Identity = IdentifyHostPath(options.WebFolder);
    site.ByOption = true;
    site.IsFolder = true;
    search.Outputs.push_back(std::move(site));
  }
  if (search.Outputs.empty()) return {};
  // Must come before the first CheckInput, which looks up through this cache. An output not yet on
  // disk has no device and inode to add.
  for (const Output& output : search.Outputs) {
    if (output.Identity.Exists) search.Cache.Wanted.push_back(FileKey{output.Identity.Device, output.Identity.Inode});
  }

  // The inputs.
  CheckInput(search, "the configuration", kSettingsFileName, false);
  CheckInput(search, "the conference table", kConferenceFileName, false);
  CheckInput(search, "the selection table", kSelectionFileName, false);
  // Known by host path alone, hence the empty DOS name; a match here counts as made by an option.
  if (!options.SettingsFile.empty()) CheckInput(search, "the settings file", "", true, options.SettingsFile);
  if (WritesMasterList(settings)) CheckInput(search, "the master list's header text", kMasterHeadFileName, false);
  if (options.NewFilesDays >= 0) CheckInput(search, "the new-files list's header text", kNewFilesHeadFileName, false);
  if (WritesConferenceLists(settings))
    CheckInput(search, "the conference lists' header text", kDirectoryHeadFileName, false);
  if (CopiesTitleFile(settings)) CheckInput(search, "the title text", kTitleFileName, false);
  for (const auto& [number, conference] : conferences) {
    // CheckConference would still read the directory table after the limit is met; leaving here
    // spares the remaining tables.
    if (search.Done()) break;
    CheckConference(search, settings, number, conference);
  }
  return search.Found;
}

int RefuseOutputsOverInputs(const RunOptions& options) {
  std::vector<OutputOverInput> found = FindOutputsOverInputs(options, 1);
  if (found.empty()) return kExitSuccess;
  const OutputOverInput& first = found.front();
  // Returned rather than fatal, so the caller can release the board's lock itself.
  if (first.ByOption) {
    std::fprintf(stderr, "dorik: %s; the run did not start (nothing was changed)\n", first.Line().c_str());
    return kExitUsage;
  }
  // The wording can say "it is" without a case for folders: the site's folder is marked ByOption
  // and has been dealt with above.
  std::string operation = "create " + first.Output;
  std::string reason = "it is " + first.Input + " " + first.InputName +
                       (first.InputHost == first.InputName ? "" : " (" + first.InputHost + ")") +
                       ", which the run reads; nothing was changed";
  FatalFileErrorBecause(kPathFileAccessError, kSiteOpen, FailureContext{operation, first.OutputName, first.OutputHost, 0},
                        reason);
}
