// File counts are exact whole numbers past 16,777,216, in a directory's
// slots and in the conference accumulator, like the byte sums.
#include "analysis/EntryStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using CountType = decltype(TallySlot::Count);

CountType AsCount(int64_t value) { return static_cast<CountType>(value); }

TEST(EntryStatistics, ConferenceFileCountsStayExact) {
  struct Case {
    const char* Name;
    int64_t ConferenceBefore;
    int64_t DirectoryFiles;
    int Directories;  // directories of that many files added one after another
  };
  const Case cases[] = {
      {"one file past 16,777,216", 16777216, 1, 1},
      {"single files added one by one past 16,777,216", 16777210, 1, 12},
      {"an odd count just past 16,777,216", 0, 16777217, 1},
      {"two directories summing past 33,554,432", 16777217, 16777217, 1},
      {"past 2^31", 2147483647, 3, 2},
      {"past 2^53, where a double would round", 9007199254740992, 1, 3},
  };
  for (const Case& c : cases) {
    Tally tally{};
    tally.Slots[kConferenceSlot].Count = AsCount(c.ConferenceBefore);
    for (int d = 0; d < c.Directories; ++d) {
      tally.Slots[kOnlineSlot].Count = AsCount(c.DirectoryFiles);
      tally.Slots[kOnlineSlot].Bytes = 2048;
      AccumulateDirectory(tally);
      ClearDirectorySlots(tally);
    }
    const int64_t expected = c.ConferenceBefore + c.DirectoryFiles * c.Directories;
    EXPECT_EQ(static_cast<int64_t>(tally.Slots[kConferenceSlot].Count), expected) << c.Name;
    EXPECT_EQ(tally.Slots[kConferenceSlot].Bytes, 2 * c.Directories) << c.Name << ": whole kilobytes";
    EXPECT_EQ(static_cast<int64_t>(tally.Slots[kOnlineSlot].Count), 0) << c.Name << ": the directory's slot is cleared";
  }
}

}  // namespace
