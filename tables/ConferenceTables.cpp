/*
 * Cuts the fixed-width fields out of raw table records. No length is passed, so the caller must
 * supply a buffer holding a complete record, padded if the file was short.
 */
#include "tables/ConferenceTables.h"

ConferenceRecord DecodeConferenceRecord(const unsigned char* record) {
  ConferenceRecord conference;
  conference.ConferenceName = FieldText(record, kConferenceNameOffset, kConferenceNameWidth);
  conference.RecentUploadsPath = FieldText(record, kRecentUploadsPathOffset, kUploadsPathWidth);
  conference.PrivateUploadsPath = FieldText(record, kPrivateUploadsPathOffset, kUploadsPathWidth);
  conference.ConferenceListPath = FieldText(record, kConferenceListPathOffset, kUploadsPathWidth);
  conference.DirectoryTablePath = FieldText(record, kDirectoryTablePathOffset, kDirectoryTablePathWidth);
  return conference;
}

DirectoryRecord DecodeDirectoryRecord(const unsigned char* record) {
  DirectoryRecord directory;
  directory.ListingPath = FieldText(record, kListingPathOffset, kListingPathWidth);
  directory.Description = FieldText(record, kDescriptionOffset, kDescriptionWidth);
  return directory;
}

// Division drops a partial last record: 200 bytes give 2. A negative length counts as an empty
// table.
int64_t DirectoryCount(int64_t length) {
  return length < 0 ? 0 : length / kDirectoryRecordLength;
}
