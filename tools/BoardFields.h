// The names the board description gives to the fields of the board's binary
// files, with each field's place in its record.
//
// The description names every field of DORIK.CNF, of a CNAMES.DRK record and
// of a directory record. Texts are blank-padded code page 437; the bytes that
// the run never interprets are kept as hexadecimal digits, named after the
// bytes they hold.
#ifndef DORIK_TOOLS_BOARDFIELDS_H
#define DORIK_TOOLS_BOARDFIELDS_H

#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

enum class FieldKind {
  Text,   // blank-padded text, shown without its trailing blanks
  Bytes,  // uninterpreted bytes, shown as hexadecimal digits
};

struct FieldSpec {
  const char* Key;
  FieldKind Kind;
  int Offset;  // 0-based
  int Width;
};

// DORIK.CNF, apart from the flags and the colours.
inline constexpr FieldSpec kSettingsFields[] = {
    {"board_name", FieldKind::Text, kBoardNameOffset, kBoardNameWidth},                  // bytes 1-40
    {"bytes_41_106", FieldKind::Bytes, kReservedOffset, kReservedWidth},                 // bytes 41-106
    {"summary_list_path", FieldKind::Text, kSummaryListPathOffset, kSummaryListPathWidth},  // bytes 108-147
};

struct FlagSpec {
  const char* Key;
  int Offset;
  const char* Meaning;  // what the run does with it
};

inline constexpr FlagSpec kFlagFields[] = {
    {"summary_list", kSummaryListEnabledOffset, "Y: write the summary list"},                   // byte 107
    {"conference_list", kConferenceListEnabledOffset, "Y: write the conference lists"},        // byte 148
    {"title_file", kTitleFileEnabledOffset, "Y: copy TITLE into rewritten listings"},          // byte 149
    {"recent_uploads", kRecentUploadsEnabledOffset, "N: skip Recent Uploads"},                  // byte 150
    {"private_uploads", kPrivateUploadsEnabledOffset, "N: skip Private Uploads"},               // byte 151
    {"change_detection", kChangeDetectionEnabledOffset, "Y: rewrite only changed listings"},   // byte 152
    {"master_list", kMasterListEnabledOffset, "Y: write ALLFILES.TXT"},                         // byte 153
    {"keep_backups", kKeepBackupsOffset, "N: delete the .BAK copies"},                          // byte 154
};

struct ColorSpec {
  const char* Key;
  int Slot;
  int Offset;  // of the foreground word; the background word follows
};

inline constexpr ColorSpec kColorFields[] = {
    {"listing_frame", 1, kFirstColorBlockOffset + 0 * kColorPairWidth},                // bytes 155-158
    {"listing_board_name", 2, kFirstColorBlockOffset + 1 * kColorPairWidth},           // bytes 159-162
    {"listing_description", 3, kFirstColorBlockOffset + 2 * kColorPairWidth},          // bytes 163-166
    {"listing_stamp", 4, kFirstColorBlockOffset + 3 * kColorPairWidth},                // bytes 167-170
    {"listing_count_heading", 5, kFirstColorBlockOffset + 4 * kColorPairWidth},        // bytes 171-174
    {"listing_count_labels", 6, kFirstColorBlockOffset + 5 * kColorPairWidth},         // bytes 175-178
    {"listing_count_figures", 7, kFirstColorBlockOffset + 6 * kColorPairWidth},        // bytes 179-182
    {"listing_column_heading", 8, kFirstColorBlockOffset + 7 * kColorPairWidth},       // bytes 183-186
    {"list_frame", 13, kSecondColorBlockOffset + 0 * kColorPairWidth},                 // bytes 187-190
    {"list_board_name", 14, kSecondColorBlockOffset + 1 * kColorPairWidth},            // bytes 191-194
    {"list_conference_title", 15, kSecondColorBlockOffset + 2 * kColorPairWidth},      // bytes 195-198
    {"list_stamp", 16, kSecondColorBlockOffset + 3 * kColorPairWidth},                 // bytes 199-202
    {"list_column_heading", 17, kSecondColorBlockOffset + 4 * kColorPairWidth},        // bytes 203-206
    {"list_directory_text", 18, kSecondColorBlockOffset + 5 * kColorPairWidth},        // bytes 207-210
    {"list_figures", 19, kSecondColorBlockOffset + 6 * kColorPairWidth},               // bytes 211-214
};

// A CNAMES.DRK record.
inline constexpr FieldSpec kConferenceFields[] = {
    {"name", FieldKind::Text, kConferenceNameOffset, kConferenceNameWidth},                    // bytes 1-13
    {"recent_uploads", FieldKind::Text, kRecentUploadsPathOffset, kUploadsPathWidth},          // bytes 14-41
    {"private_uploads", FieldKind::Text, kPrivateUploadsPathOffset, kUploadsPathWidth},        // bytes 42-69
    {"conference_list", FieldKind::Text, kConferenceListPathOffset, kUploadsPathWidth},        // bytes 70-97
    {"directory_table", FieldKind::Text, kDirectoryTablePathOffset, kDirectoryTablePathWidth},  // bytes 98-129
};

// A directory record.
inline constexpr FieldSpec kDirectoryFields[] = {
    {"listing", FieldKind::Text, kListingPathOffset, kListingPathWidth},             // bytes 1-30
    {"bytes_31_60", FieldKind::Bytes, kDirectoryUnusedOffset, kDirectoryUnusedWidth},  // bytes 31-60
    {"description", FieldKind::Text, kDescriptionOffset, kDescriptionWidth},         // bytes 61-94
    {"bytes_95_96", FieldKind::Bytes, kDirectoryTailOffset, kDirectoryTailWidth},      // bytes 95-96
};

#endif
