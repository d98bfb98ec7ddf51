// The configuration file DORIK.CNF and the Settings decoded from it.
//
// DORIK.CNF holds one record of 214 bytes (tables/TableLayouts.h): the board
// name, the summary list path, eight one-letter flags and fifteen colour
// pairs. Nothing in it is validated: paths are used as stored and colour
// values are turned into hexadecimal digit texts whatever their size.
#ifndef DORIK_TABLES_SETTINGS_H
#define DORIK_TABLES_SETTINGS_H

#include <string>
#include <string_view>

#include "tables/TableLayouts.h"

constexpr std::string_view kSettingsFileName = "DORIK.CNF";

// Colour slots 1-8 and 13-19 are filled; 9-12 never are.
constexpr int kColorSlotCount = 20;              // index 0 and 9-12 unused

struct ColorSlot {
  std::string Foreground;  // hexadecimal digits, upper case, no leading zeros
  std::string Background;
};

struct Settings {
  std::string BoardName;         // bytes 1-40, trailing blanks removed
  std::string SummaryListPath;   // bytes 108-147, as stored
  char SummaryListEnabled;       // byte 107, upper-cased
  char ConferenceListEnabled;    // byte 148
  char TitleFileEnabled;         // byte 149
  char RecentUploadsEnabled;     // byte 150
  char PrivateUploadsEnabled;    // byte 151
  char ChangeDetectionEnabled;   // byte 152
  char MasterListEnabled;        // byte 153
  char KeepBackups;              // byte 154
  ColorSlot ColorSlots[kColorSlotCount];
  int StoredBytes = kSettingsRecordLength;  // of the record, as DORIK.CNF holds them (fewer in a short file)
};

// What the flags ask for, each flag by its one rule (the flags are
// upper-cased when read): what is off unless asked for is on only for "Y";
// the two upload directories and the backups stay unless refused with "N".
inline bool WritesSummaryList(const Settings& settings) { return settings.SummaryListEnabled == 'Y'; }
inline bool WritesConferenceLists(const Settings& settings) { return settings.ConferenceListEnabled == 'Y'; }
inline bool CopiesTitleFile(const Settings& settings) { return settings.TitleFileEnabled == 'Y'; }
inline bool ProcessesRecentUploads(const Settings& settings) { return settings.RecentUploadsEnabled != 'N'; }
inline bool ProcessesPrivateUploads(const Settings& settings) { return settings.PrivateUploadsEnabled != 'N'; }
inline bool DetectsChanges(const Settings& settings) { return settings.ChangeDetectionEnabled == 'Y'; }
inline bool WritesMasterList(const Settings& settings) { return settings.MasterListEnabled == 'Y'; }
inline bool KeepsBackups(const Settings& settings) { return settings.KeepBackups != 'N'; }

// Decodes a 214-byte record of which the file held the first `storedBytes`
// (the rest read as zero bytes). The board name ends where the file ends:
// the zero bytes a short or empty file reads as are no part of it, so its
// banners carry no NUL characters. Every other field reads the zero bytes
// as they are.
Settings DecodeSettings(const unsigned char* record, int storedBytes = kSettingsRecordLength);

// Loads DORIK.CNF from the current directory on the settings channel
// (created empty when missing; missing bytes read as zero; StoredBytes says
// how many it held).
Settings LoadSettings();

// "@X", the slot's background digits, then its foreground digits.
std::string ColorCode(const Settings& settings, int slot);

// Upper-cases the letters a to z only.
char UpperFlag(unsigned char flag);

#endif
