#include "analysis/MainBoardRoster.h"

#include <cstring>

#include "platform/Channels.h"
#include "tables/ConferenceTables.h"

namespace {

uint64_t PathHash(const char* path) {
  uint64_t hash = 0;
  for (int at = 0; at < kListingPathWidth; at += 8) {
    uint64_t chunk = 0;
    int size = kListingPathWidth - at < 8 ? kListingPathWidth - at : 8;
    std::memcpy(&chunk, path + at, static_cast<size_t>(size));
    hash = (hash ^ chunk) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

}  // namespace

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
  IndexRoster(roster);
}

void MakeRosterFromTable(std::string_view table, MainBoardRoster& roster) {
  int64_t count = DirectoryCount(static_cast<int64_t>(table.size()));
  roster.Paths.clear();
  for (int64_t k = 0; k < count; ++k) {
    roster.Paths.append(table.substr(static_cast<size_t>(k) * kDirectoryRecordLength + kListingPathOffset,
                                     kListingPathWidth));
  }
  roster.EntryCount = count;
  IndexRoster(roster);
}

namespace {

// At most half the slots in use, so that a search ends after a few probes.
// An entry equal to one already indexed is not indexed again: the answer is
// the same, and a table whose records repeat one path (blank records, say)
// would otherwise pile every copy into one run of slots that each later
// copy walks to its end, a time that grows with the square of the records.
void IndexRosterSlots(MainBoardRoster& roster) {
  int64_t count = roster.EntryCount;
  size_t slots = 16;
  while (slots < static_cast<size_t>(count) * 2) slots *= 2;
  roster.Index.assign(slots, 0);
  const char* entry = roster.Paths.data();
  for (int64_t k = 0; k < count; ++k, entry += kListingPathWidth) {
    size_t at = static_cast<size_t>(PathHash(entry)) & (slots - 1);
    bool known = false;
    for (; roster.Index[at] != 0 && !known; at = (at + 1) & (slots - 1)) {
      const char* other = roster.Paths.data() + static_cast<size_t>(roster.Index[at] - 1) * kListingPathWidth;
      known = std::memcmp(other, entry, kListingPathWidth) == 0;
    }
    if (!known) roster.Index[at] = static_cast<uint32_t>(k + 1);
  }
}

}  // namespace

void IndexRoster(MainBoardRoster& roster) { IndexRosterSlots(roster); }

bool IsOnRoster(const MainBoardRoster& roster, std::string_view listingPath) {
  if (listingPath.size() != static_cast<size_t>(kListingPathWidth) || roster.EntryCount == 0) return false;
  size_t mask = roster.Index.size() - 1;
  size_t at = static_cast<size_t>(PathHash(listingPath.data())) & mask;
  for (; roster.Index[at] != 0; at = (at + 1) & mask) {
    const char* entry = roster.Paths.data() + static_cast<size_t>(roster.Index[at] - 1) * kListingPathWidth;
    if (std::memcmp(entry, listingPath.data(), kListingPathWidth) == 0) return true;
  }
  return false;
}
