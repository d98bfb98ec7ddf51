#include "tables/ConferenceTables.h"

namespace {

std::string TextField(const unsigned char* record, int offset, int width) {
  return std::string(reinterpret_cast<const char*>(record + offset), static_cast<size_t>(width));
}

}  // namespace

ConferenceRecord DecodeConferenceRecord(const unsigned char* record) {
  ConferenceRecord conference;
  conference.ConferenceName = TextField(record, kConferenceNameOffset, kConferenceNameWidth);
  conference.RecentUploadsPath = TextField(record, kRecentUploadsPathOffset, kUploadsPathWidth);
  conference.PrivateUploadsPath = TextField(record, kPrivateUploadsPathOffset, kUploadsPathWidth);
  conference.ConferenceListPath = TextField(record, kConferenceListPathOffset, kUploadsPathWidth);
  conference.DirectoryTablePath = TextField(record, kDirectoryTablePathOffset, kDirectoryTablePathWidth);
  return conference;
}

DirectoryRecord DecodeDirectoryRecord(const unsigned char* record) {
  DirectoryRecord directory;
  directory.ListingPath = TextField(record, kListingPathOffset, kListingPathWidth);
  directory.Description = TextField(record, kDescriptionOffset, kDescriptionWidth);
  return directory;
}

int64_t DirectoryCount(int64_t length) {
  return length < 0 ? 0 : length / kDirectoryRecordLength;
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}
