// The layouts of the board's binary tables: DORIK.CNF (one record of 214
// bytes), CNAMES.DRK (records of 129 bytes), the directory tables (records of
// 96 bytes) and CONF.DRK (one byte per conference). Decoding (Settings,
// ConferenceTables) and the board tool's dump and build read the places of
// the fields from here.
//
// Offsets are 0-based. Texts are code page 437, padded with blanks; the bytes
// the run never interprets are named after the bytes they hold. Each field
// has the key the board tool's description gives it.
//
// The header stands alone (standard headers only), so that programs built
// apart from the system, such as the benchmark's board generator, can share it.
#ifndef DORIK_TABLES_TABLELAYOUTS_H
#define DORIK_TABLES_TABLELAYOUTS_H

#include <cstddef>
#include <string>

enum class FieldKind {
  Text,   // blank-padded text
  Bytes,  // uninterpreted bytes
};

struct FieldSpec {
  const char* Key;
  FieldKind Kind;
  int Offset;
  int Width;
};

// A one-byte flag of DORIK.CNF.
struct FlagSpec {
  const char* Key;
  int Offset;
  const char* Meaning;  // what the run does with it
};

// A colour pair of DORIK.CNF: the foreground word, then the background word,
// each 16-bit little-endian.
struct ColorSpec {
  const char* Key;
  int Slot;
  int Offset;  // of the foreground word
};

// ---- DORIK.CNF ----

constexpr int kSettingsRecordLength = 214;
constexpr int kBoardNameOffset = 0;                 // bytes 1-40
constexpr int kBoardNameWidth = 40;
constexpr int kReservedOffset = 40;                 // bytes 41-106, never interpreted
constexpr int kReservedWidth = 66;
constexpr int kSummaryListEnabledOffset = 106;      // byte 107
constexpr int kSummaryListPathOffset = 107;         // bytes 108-147
constexpr int kSummaryListPathWidth = 40;
constexpr int kConferenceListEnabledOffset = 147;   // byte 148
constexpr int kTitleFileEnabledOffset = 148;        // byte 149
constexpr int kRecentUploadsEnabledOffset = 149;    // byte 150
constexpr int kPrivateUploadsEnabledOffset = 150;   // byte 151
constexpr int kChangeDetectionEnabledOffset = 151;  // byte 152
constexpr int kMasterListEnabledOffset = 152;       // byte 153
constexpr int kKeepBackupsOffset = 153;             // byte 154
constexpr int kFirstColorBlockOffset = 154;         // bytes 155-186: slots 1-8
constexpr int kSecondColorBlockOffset = 186;        // bytes 187-214: slots 13-19
constexpr int kColorPairWidth = 4;

// DORIK.CNF, apart from the flags and the colours.
inline constexpr FieldSpec kSettingsFields[] = {
    {"board_name", FieldKind::Text, kBoardNameOffset, kBoardNameWidth},
    {"bytes_41_106", FieldKind::Bytes, kReservedOffset, kReservedWidth},
    {"summary_list_path", FieldKind::Text, kSummaryListPathOffset, kSummaryListPathWidth},
};

inline constexpr FlagSpec kFlagFields[] = {
    {"summary_list", kSummaryListEnabledOffset, "Y: write the summary list"},
    {"conference_list", kConferenceListEnabledOffset, "Y: write the conference lists"},
    {"title_file", kTitleFileEnabledOffset, "Y: copy TITLE into rewritten listings"},
    {"recent_uploads", kRecentUploadsEnabledOffset, "N: skip Recent Uploads"},
    {"private_uploads", kPrivateUploadsEnabledOffset, "N: skip Private Uploads"},
    {"change_detection", kChangeDetectionEnabledOffset, "Y: rewrite only changed listings"},
    {"master_list", kMasterListEnabledOffset, "Y: write ALLFILES.TXT"},
    {"keep_backups", kKeepBackupsOffset, "N: delete the .BAK copies"},
};

// Slots 1-8 in the first block, 13-19 in the second; slots 9-12 have no pair.
inline constexpr ColorSpec kColorFields[] = {
    {"listing_frame", 1, kFirstColorBlockOffset + 0 * kColorPairWidth},            // bytes 155-158
    {"listing_board_name", 2, kFirstColorBlockOffset + 1 * kColorPairWidth},       // bytes 159-162
    {"listing_description", 3, kFirstColorBlockOffset + 2 * kColorPairWidth},      // bytes 163-166
    {"listing_stamp", 4, kFirstColorBlockOffset + 3 * kColorPairWidth},            // bytes 167-170
    {"listing_count_heading", 5, kFirstColorBlockOffset + 4 * kColorPairWidth},    // bytes 171-174
    {"listing_count_labels", 6, kFirstColorBlockOffset + 5 * kColorPairWidth},     // bytes 175-178
    {"listing_count_figures", 7, kFirstColorBlockOffset + 6 * kColorPairWidth},    // bytes 179-182
    {"listing_column_heading", 8, kFirstColorBlockOffset + 7 * kColorPairWidth},   // bytes 183-186
    {"list_frame", 13, kSecondColorBlockOffset + 0 * kColorPairWidth},             // bytes 187-190
    {"list_board_name", 14, kSecondColorBlockOffset + 1 * kColorPairWidth},        // bytes 191-194
    {"list_conference_title", 15, kSecondColorBlockOffset + 2 * kColorPairWidth},  // bytes 195-198
    {"list_stamp", 16, kSecondColorBlockOffset + 3 * kColorPairWidth},             // bytes 199-202
    {"list_column_heading", 17, kSecondColorBlockOffset + 4 * kColorPairWidth},    // bytes 203-206
    {"list_directory_text", 18, kSecondColorBlockOffset + 5 * kColorPairWidth},    // bytes 207-210
    {"list_figures", 19, kSecondColorBlockOffset + 6 * kColorPairWidth},           // bytes 211-214
};

// ---- CNAMES.DRK ----

constexpr int kConferenceRecordLength = 129;
constexpr int kConferenceNameOffset = 0;        // bytes 1-13
constexpr int kConferenceNameWidth = 13;
constexpr int kRecentUploadsPathOffset = 13;    // bytes 14-41
constexpr int kPrivateUploadsPathOffset = 41;   // bytes 42-69
constexpr int kConferenceListPathOffset = 69;   // bytes 70-97
constexpr int kUploadsPathWidth = 28;           // width of the three fields above
constexpr int kDirectoryTablePathOffset = 97;   // bytes 98-129
constexpr int kDirectoryTablePathWidth = 32;

inline constexpr FieldSpec kConferenceFields[] = {
    {"name", FieldKind::Text, kConferenceNameOffset, kConferenceNameWidth},
    {"recent_uploads", FieldKind::Text, kRecentUploadsPathOffset, kUploadsPathWidth},
    {"private_uploads", FieldKind::Text, kPrivateUploadsPathOffset, kUploadsPathWidth},
    {"conference_list", FieldKind::Text, kConferenceListPathOffset, kUploadsPathWidth},
    {"directory_table", FieldKind::Text, kDirectoryTablePathOffset, kDirectoryTablePathWidth},
};

// ---- The directory tables ----

constexpr int kDirectoryRecordLength = 96;
constexpr int kListingPathOffset = 0;           // bytes 1-30
constexpr int kListingPathWidth = 30;
constexpr int kDirectoryUnusedOffset = 30;      // bytes 31-60, never interpreted
constexpr int kDirectoryUnusedWidth = 30;
constexpr int kDescriptionOffset = 60;          // bytes 61-94
constexpr int kDescriptionWidth = 34;
constexpr int kDirectoryTailOffset = 94;        // bytes 95-96, never interpreted
constexpr int kDirectoryTailWidth = 2;

inline constexpr FieldSpec kDirectoryFields[] = {
    {"listing", FieldKind::Text, kListingPathOffset, kListingPathWidth},
    {"bytes_31_60", FieldKind::Bytes, kDirectoryUnusedOffset, kDirectoryUnusedWidth},
    {"description", FieldKind::Text, kDescriptionOffset, kDescriptionWidth},
    {"bytes_95_96", FieldKind::Bytes, kDirectoryTailOffset, kDirectoryTailWidth},
};

// ---- CONF.DRK ----

constexpr int kSelectionRecordLength = 1;
constexpr unsigned char kSelectedMark = 'X';

// The bytes of a field, as stored.
inline std::string FieldText(const unsigned char* record, int offset, int width) {
  return std::string(reinterpret_cast<const char*>(record + offset), static_cast<size_t>(width));
}

// ---- Checks of the layouts ----

namespace table_layouts {

// True when the fields stand in order, apart, and end within the record.
template <size_t N>
constexpr bool FieldsFit(const FieldSpec (&fields)[N], int recordLength) {
  int end = 0;
  for (const FieldSpec& field : fields) {
    if (field.Offset < end || field.Width < 1) return false;
    end = field.Offset + field.Width;
  }
  return end <= recordLength;
}

// True when the flags and colour pairs lie between the summary list path
// and the end of the record, apart from each other.
constexpr bool FlagsAndColorsFit() {
  int end = kSummaryListPathOffset + kSummaryListPathWidth;
  for (const FlagSpec& flag : kFlagFields) {
    if (flag.Offset == kSummaryListEnabledOffset) continue;
    if (flag.Offset < end) return false;
    end = flag.Offset + 1;
  }
  int previousSlot = 0;
  for (const ColorSpec& color : kColorFields) {
    if (color.Offset < end || color.Slot <= previousSlot) return false;
    end = color.Offset + kColorPairWidth;
    previousSlot = color.Slot;
  }
  return end == kSettingsRecordLength;
}

}  // namespace table_layouts

static_assert(table_layouts::FieldsFit(kSettingsFields, kSettingsRecordLength));
static_assert(kSummaryListEnabledOffset == kReservedOffset + kReservedWidth &&
              kSummaryListPathOffset == kSummaryListEnabledOffset + 1);
static_assert(table_layouts::FlagsAndColorsFit());
static_assert(table_layouts::FieldsFit(kConferenceFields, kConferenceRecordLength) &&
              kDirectoryTablePathOffset + kDirectoryTablePathWidth == kConferenceRecordLength);
static_assert(table_layouts::FieldsFit(kDirectoryFields, kDirectoryRecordLength) &&
              kDirectoryTailOffset + kDirectoryTailWidth == kDirectoryRecordLength);

#endif
