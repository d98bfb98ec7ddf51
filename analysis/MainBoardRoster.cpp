#include "analysis/MainBoardRoster.h"

#include <cstring>

#include "platform/Channels.h"
#include "tables/ConferenceTables.h"

void BuildMainBoardRoster(std::string_view directoryTablePath, MainBoardRoster& roster) {
  OpenChannel(directoryTablePath, kDirectoryChannel, ChannelMode::Record, kDirectoryRecordLength);
  int64_t count = DirectoryCount(FileLength(kDirectoryChannel));
  roster.Paths.clear();
  roster.Paths.reserve(static_cast<size_t>(count) * kListingPathWidth);
  unsigned char record[kDirectoryRecordLength];
  for (int64_t k = 1; k <= count; ++k) {
    ReadRecord(kDirectoryChannel, k, record);
    roster.Paths.append(reinterpret_cast<const char*>(record + kListingPathOffset), kListingPathWidth);
  }
  roster.EntryCount = count;
  CloseChannel(kDirectoryChannel);
}

bool IsOnRoster(const MainBoardRoster& roster, std::string_view listingPath) {
  if (listingPath.size() != static_cast<size_t>(kListingPathWidth)) return false;
  const char* entry = roster.Paths.data();
  for (int64_t k = 0; k < roster.EntryCount; ++k, entry += kListingPathWidth) {
    if (std::memcmp(entry, listingPath.data(), kListingPathWidth) == 0) return true;
  }
  return false;
}
