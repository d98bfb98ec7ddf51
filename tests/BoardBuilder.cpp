/*
 * Turns plain structs into fixed-width binary records by joining padded fields at set offsets.
 * WriteBoard stores the settings, conference and selection files; directory tables are only
 * encoded, so the caller writes them where each conference's TablePath points.
 */
#include "tests/BoardBuilder.h"

#include "tests/TestSupport.h"

BoardSettings::BoardSettings() {
  // ColourPair has no default values, so without this loop the slots would hold indeterminate
  // numbers.
  for (ColourPair& pair : Colours) pair = ColourPair{15, 1};
}

namespace {

// Stores the low byte first, so 15 becomes 0F 00; `record` must already reach at + 1.
void PutWord(std::string& record, size_t at, uint16_t value) {
  record[at] = static_cast<char>(value & 0xFF);
  record[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string EncodeSettings(const BoardSettings& settings) {
  std::string record(214, '\0');
  // Each replacement must be exactly as long as the range it covers, or all later offsets shift.
  record.replace(0, 40, Field(settings.BoardName, 40));
  record.replace(40, 66, std::string(66, ' '));
  record[106] = settings.SummaryListEnabled;
  record.replace(107, 40, Field(settings.SummaryListPath, 40));
  record[147] = settings.ConferenceListEnabled;
  record[148] = settings.TitleFileEnabled;
  record[149] = settings.RecentUploadsEnabled;
  record[150] = settings.PrivateUploadsEnabled;
  record[151] = settings.ChangeDetectionEnabled;
  record[152] = settings.MasterListEnabled;
  record[153] = settings.KeepBackups;
  for (int k = 1; k <= 8; ++k) {
    PutWord(record, 154 + 4 * (k - 1), settings.Colours[k].Foreground);
    PutWord(record, 156 + 4 * (k - 1), settings.Colours[k].Background);
  }
  // Slots 13-19 follow slot 8 directly: slot 13 starts at 186, and slot 19 fills 210-213, the
  // record's end.
  for (int j = 1; j <= 7; ++j) {
    PutWord(record, 186 + 4 * (j - 1), settings.Colours[12 + j].Foreground);
    PutWord(record, 188 + 4 * (j - 1), settings.Colours[12 + j].Background);
  }
  return record;
}

// One record is 13 + 3 * 28 + 32 = 129 bytes, with no separator.
std::string EncodeConference(const BoardConference& conference) {
  return Field(conference.Name, 13) + Field(conference.RecentUploads, 28) +
         Field(conference.PrivateUploads, 28) + Field(conference.ListPath, 28) +
         Field(conference.TablePath, 32);
}

std::string EncodeDirectory(const BoardDirectory& directory) {
  return Field(directory.ListingPath, 30) + std::string(30, ' ') + Field(directory.Description, 34) + "  ";
}

std::string EncodeDirectories(const std::vector<BoardDirectory>& directories) {
  std::string table;
  for (const BoardDirectory& directory : directories) table += EncodeDirectory(directory);
  return table;
}

void WriteBoard(const std::string& folder, const BoardSettings& settings,
                const std::vector<BoardConference>& conferences, const std::string& selection) {
  WriteFile(folder + "/DORIK.CNF", EncodeSettings(settings));
  std::string names;
  for (const BoardConference& conference : conferences) names += EncodeConference(conference);
  WriteFile(folder + "/CNAMES.DRK", names);
  // One character per conference, in order; an empty `selection` selects all, and its length is
  // not checked.
  WriteFile(folder + "/CONF.DRK", selection.empty() ? std::string(conferences.size(), 'X') : selection);
}
