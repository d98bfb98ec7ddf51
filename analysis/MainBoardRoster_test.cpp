#include "analysis/MainBoardRoster.h"

#include <gtest/gtest.h>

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

}  // namespace
