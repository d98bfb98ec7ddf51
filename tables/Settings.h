// The configuration file DORIK.CNF and the Settings decoded from it.
//
// DORIK.CNF holds one record of 214 bytes: the board name, the summary list
// path, eight one-letter flags and fifteen colour pairs. Nothing in it is
// validated: paths are used as stored and colour values are turned into
// hexadecimal digit texts whatever their size.
#ifndef DORIK_TABLES_SETTINGS_H
#define DORIK_TABLES_SETTINGS_H

#include <string>
#include <string_view>

constexpr std::string_view kSettingsFileName = "DORIK.CNF";
constexpr int kSettingsRecordLength = 214;

// Field offsets (0-based) and widths of the record.
constexpr int kBoardNameOffset = 0;              // bytes 1-40
constexpr int kBoardNameWidth = 40;
constexpr int kReservedOffset = 40;              // bytes 41-106, never interpreted
constexpr int kReservedWidth = 66;
constexpr int kSummaryListEnabledOffset = 106;   // byte 107
constexpr int kSummaryListPathOffset = 107;      // bytes 108-147
constexpr int kSummaryListPathWidth = 40;
constexpr int kConferenceListEnabledOffset = 147;   // byte 148
constexpr int kTitleFileEnabledOffset = 148;        // byte 149
constexpr int kRecentUploadsEnabledOffset = 149;    // byte 150
constexpr int kPrivateUploadsEnabledOffset = 150;   // byte 151
constexpr int kChangeDetectionEnabledOffset = 151;  // byte 152
constexpr int kMasterListEnabledOffset = 152;       // byte 153
constexpr int kKeepBackupsOffset = 153;             // byte 154
constexpr int kFirstColorBlockOffset = 154;      // bytes 155-186: slots 1-8
constexpr int kSecondColorBlockOffset = 186;     // bytes 187-214: slots 13-19
constexpr int kColorPairWidth = 4;               // foreground, background: 16-bit little-endian each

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
};

// Decodes a 214-byte record.
Settings DecodeSettings(const unsigned char* record);

// Loads DORIK.CNF from the current directory on the settings channel
// (created empty when missing; missing bytes read as zero).
Settings LoadSettings();

// "@X", the slot's background digits, then its foreground digits.
std::string ColorCode(const Settings& settings, int slot);

// Upper-cases the letters a to z only.
char UpperFlag(unsigned char flag);

#endif
