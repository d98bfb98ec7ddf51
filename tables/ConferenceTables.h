// The conference tables: the selection table CONF.DRK (one byte per
// conference, "X" selects it), the conference table CNAMES.DRK (129-byte
// records) and the directory tables (96-byte records). Fields are kept as
// stored, blank padding included; users trim where they need to.
#ifndef DORIK_TABLES_CONFERENCETABLES_H
#define DORIK_TABLES_CONFERENCETABLES_H

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view kSelectionFileName = "CONF.DRK";
constexpr std::string_view kConferenceFileName = "CNAMES.DRK";
constexpr int kSelectionRecordLength = 1;
constexpr unsigned char kSelectedMark = 'X';

constexpr int kConferenceRecordLength = 129;
constexpr int kConferenceNameOffset = 0;        // bytes 1-13
constexpr int kConferenceNameWidth = 13;
constexpr int kRecentUploadsPathOffset = 13;    // bytes 14-41
constexpr int kPrivateUploadsPathOffset = 41;   // bytes 42-69
constexpr int kConferenceListPathOffset = 69;   // bytes 70-97
constexpr int kUploadsPathWidth = 28;           // width of the three fields above
constexpr int kDirectoryTablePathOffset = 97;   // bytes 98-129
constexpr int kDirectoryTablePathWidth = 32;

constexpr int kDirectoryRecordLength = 96;
constexpr int kListingPathOffset = 0;           // bytes 1-30
constexpr int kListingPathWidth = 30;
constexpr int kDirectoryUnusedOffset = 30;      // bytes 31-60, never interpreted
constexpr int kDirectoryUnusedWidth = 30;
constexpr int kDescriptionOffset = 60;          // bytes 61-94
constexpr int kDescriptionWidth = 34;
constexpr int kDirectoryTailOffset = 94;        // bytes 95-96, never interpreted
constexpr int kDirectoryTailWidth = 2;

struct ConferenceRecord {
  std::string ConferenceName;       // bytes 1-13
  std::string RecentUploadsPath;    // bytes 14-41
  std::string PrivateUploadsPath;   // bytes 42-69
  std::string ConferenceListPath;   // bytes 70-97
  std::string DirectoryTablePath;   // bytes 98-129
};

struct DirectoryRecord {
  std::string ListingPath;   // bytes 1-30, all 30 characters
  std::string Description;   // bytes 61-94, all 34 characters
};

ConferenceRecord DecodeConferenceRecord(const unsigned char* record);
DirectoryRecord DecodeDirectoryRecord(const unsigned char* record);

// The number of whole directory records in a table of `length` bytes.
int64_t DirectoryCount(int64_t length);

// `text` without its trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);

#endif
