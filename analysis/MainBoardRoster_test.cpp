#include "analysis/MainBoardRoster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/PlatformTestHelpers.h"
#include "tables/ConferenceTables.h"

namespace {

using RosterTest = BoardFolderTest;

std::string Padded(std::string path) {
  path.resize(static_cast<size_t>(kListingPathWidth), ' ');
  return path;
}

// A directory table whose records hold `paths` as their listing paths; the
// rest of each record is filled with bytes that must not matter.
void WriteDirectoryTable(const std::string& hostPath, const std::vector<std::string>& paths, size_t extra) {
  std::string bytes;
  for (const std::string& path : paths) {
    std::string record(static_cast<size_t>(kDirectoryRecordLength), '\x7f');
    std::memcpy(&record[static_cast<size_t>(kListingPathOffset)], path.data(), static_cast<size_t>(kListingPathWidth));
    bytes += record;
  }
  bytes += std::string(extra, 'x');  // a partial record at the end is no entry
  WriteFile(hostPath, bytes);
}

bool LinearSearch(const std::vector<std::string>& paths, const std::string& probe) {
  for (const std::string& path : paths) {
    if (path == probe) return true;
  }
  return false;
}

TEST_F(RosterTest, FindsExactlyTheEntriesOfTheTable) {
  std::mt19937 random(7);
  const char letters[] = "AB\\. ";
  for (int count : {0, 1, 2, 15, 16, 17, 1000, 5000}) {
    SCOPED_TRACE(count);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      // Short random names over a small alphabet: duplicates and near misses.
      std::string path = "C:\\";
      int length = 1 + static_cast<int>(random() % 8);
      for (int k = 0; k < length; ++k) path += letters[random() % 5];
      paths.push_back(Padded(path));
    }
    WriteDirectoryTable(Folder.File("MAIN.DIR"), paths, static_cast<size_t>(count % 3) * 40);
    MainBoardRoster roster;
    BuildMainBoardRoster("MAIN.DIR", roster);
    EXPECT_EQ(roster.EntryCount, count);
    for (const std::string& path : paths) EXPECT_TRUE(IsOnRoster(roster, path)) << path;
    for (int probe = 0; probe < 3000; ++probe) {
      std::string path = "C:\\";
      int length = 1 + static_cast<int>(random() % 8);
      for (int k = 0; k < length; ++k) path += letters[random() % 5];
      std::string padded = Padded(path);
      EXPECT_EQ(IsOnRoster(roster, padded), LinearSearch(paths, padded)) << padded;
    }
    // Only the stored form matches: no trimming, no case folding.
    if (count > 0) {
      std::string trimmed = paths[0];
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      EXPECT_FALSE(IsOnRoster(roster, trimmed));
      std::string lower = paths[0];
      lower[0] = 'c';
      EXPECT_FALSE(IsOnRoster(roster, lower));
    }
  }
}

// A table of a million records reads in time that grows with its records:
// one path repeated in every record (blank records, say) and a million
// paths that differ only in their last digits. A roster index that piled
// equal entries into one run of slots would take hours here, not seconds.
TEST_F(RosterTest, AMillionRecordsOfOnePathOrOfDistinctPaths) {
  constexpr int kRecords = 1000000;
  const std::string blank = Padded("");
  std::string record(static_cast<size_t>(kDirectoryRecordLength), ' ');
  for (bool distinct : {false, true}) {
    SCOPED_TRACE(distinct ? "distinct paths" : "one path");
    std::string table;
    table.reserve(static_cast<size_t>(kRecords) * kDirectoryRecordLength);
    for (int k = 0; k < kRecords; ++k) {
      std::string path = distinct ? Padded("C:\\BBS\\FILES\\D" + std::to_string(1000000 + k)) : blank;
      std::memcpy(&record[static_cast<size_t>(kListingPathOffset)], path.data(), path.size());
      table += record;
    }
    WriteFile(Folder.File("MAIN.DIR"), table);
    MainBoardRoster roster;
    BuildMainBoardRoster("MAIN.DIR", roster);
    EXPECT_EQ(roster.EntryCount, kRecords);
    EXPECT_TRUE(IsOnRoster(roster, distinct ? Padded("C:\\BBS\\FILES\\D1000000") : blank));
    EXPECT_EQ(IsOnRoster(roster, Padded("C:\\BBS\\FILES\\D1999999")), distinct);
    EXPECT_FALSE(IsOnRoster(roster, Padded("C:\\BBS\\FILES\\D2000000")));
    EXPECT_EQ(IsOnRoster(roster, blank), !distinct);
    // The work of a search is the run of used slots it walks: equal paths
    // take one slot, and no run grows with the table.
    size_t used = 0;
    size_t run = 0;
    size_t longest = 0;
    for (uint32_t slot : roster.Index) {
      used += slot != 0;
      run = slot != 0 ? run + 1 : 0;
      if (run > longest) longest = run;
    }
    EXPECT_EQ(used, distinct ? static_cast<size_t>(kRecords) : 1u);
    EXPECT_LT(longest, 200u);
    if (distinct) {
      for (int k = 0; k < kRecords; k += 9973)
        EXPECT_TRUE(IsOnRoster(roster, Padded("C:\\BBS\\FILES\\D" + std::to_string(1000000 + k)))) << k;
    }
  }
}

}  // namespace
