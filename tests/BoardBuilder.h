// Writes a board's binary tables from readable values, for the tests.
#ifndef DORIK_TESTS_BOARDBUILDER_H
#define DORIK_TESTS_BOARDBUILDER_H

#include <cstdint>
#include <string>
#include <vector>

struct ColourPair {
  uint16_t Foreground;
  uint16_t Background;
};

struct BoardSettings {
  std::string BoardName = "TEST BOARD";
  std::string SummaryListPath = "SUMMARY.TXT";
  char SummaryListEnabled = 'Y';
  char ConferenceListEnabled = 'Y';
  char TitleFileEnabled = 'N';
  char RecentUploadsEnabled = 'Y';
  char PrivateUploadsEnabled = 'Y';
  char ChangeDetectionEnabled = 'N';
  char MasterListEnabled = 'Y';
  char KeepBackups = 'Y';
  // Slots 1-8 and 13-19 (others ignored); foreground 15 on background 1 by default.
  ColourPair Colours[20];
  BoardSettings();
};

struct BoardConference {
  std::string Name;             // 13
  std::string RecentUploads;    // 28
  std::string PrivateUploads;   // 28
  std::string ListPath;         // 28
  std::string TablePath;        // 32
};

struct BoardDirectory {
  std::string ListingPath;   // 30
  std::string Description;   // 34
};

std::string EncodeSettings(const BoardSettings& settings);
std::string EncodeConference(const BoardConference& conference);
std::string EncodeDirectory(const BoardDirectory& directory);
std::string EncodeDirectories(const std::vector<BoardDirectory>& directories);

// Writes DORIK.CNF, CNAMES.DRK and CONF.DRK ("X" for every conference unless
// `selection` is given) into `folder`.
void WriteBoard(const std::string& folder, const BoardSettings& settings,
                const std::vector<BoardConference>& conferences, const std::string& selection = "");

#endif
