// The conference tables: the selection table CONF.DRK (one byte per
// conference, "X" selects it), the conference table CNAMES.DRK (129-byte
// records) and the directory tables (96-byte records), laid out as
// tables/TableLayouts.h says. Fields are kept as stored, blank padding
// included; users trim where they need to (TrimTrailingBlanks).
#ifndef DORIK_TABLES_CONFERENCETABLES_H
#define DORIK_TABLES_CONFERENCETABLES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Format.h"
#include "tables/TableLayouts.h"

constexpr std::string_view kSelectionFileName = "CONF.DRK";
constexpr std::string_view kConferenceFileName = "CNAMES.DRK";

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

#endif
