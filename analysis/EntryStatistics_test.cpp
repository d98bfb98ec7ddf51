// File counts are exact whole numbers past 16,777,216, in a directory's
// slots and in the conference accumulator, like the byte sums.
#include "analysis/EntryStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/Format.h"
#include "platform/PlatformTestHelpers.h"
#include "tables/ListingLines.h"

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

// The count against its rule, line by line: each entry line adds 1 to its
// state's count and its size to the state's sum, the sum formed in double
// precision and brought back to a whole number, halves to even.
using CountTest = BoardFolderTest;

Tally CountByTheRule(const std::vector<std::string>& lines, Tally tally) {
  for (const std::string& line : lines) {
    EntryState state = CountedEntryState(line);
    if (state == kNoState) continue;
    tally.Slots[state].Count += 1;
    tally.Slots[state].Bytes = RoundHalfEven64(static_cast<double>(tally.Slots[state].Bytes) + EntrySize(line));
  }
  return tally;
}

void ExpectCountAsTheRule(const TempFolder& folder, const std::string& name, const std::vector<std::string>& lines,
                          const Tally& before) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFile(folder.File(name), text);
  Tally counted = before;
  BodyExtent body;
  CountEntries(name, counted, body);
  Tally expected = CountByTheRule(lines, before);
  for (int slot = kOnlineSlot; slot <= kOffLineSlot; ++slot) {
    EXPECT_EQ(counted.Slots[slot].Count, expected.Slots[slot].Count) << "slot " << slot;
    EXPECT_EQ(counted.Slots[slot].Bytes, expected.Slots[slot].Bytes) << "slot " << slot;
  }
  EXPECT_EQ(body.End, static_cast<int64_t>(text.size()));
}

std::string EntryLine(const std::string& size, const std::string& state) {
  std::string line = "GAME.ZIP";
  line.resize(21 - size.size(), ' ');
  line += size + "  " + state;
  line.resize(33, ' ');
  return line + "A game of the kind that is counted";
}

TEST_F(CountTest, SumsAsTheRuleSaysWhateverTheSizes) {
  // Whole sizes between sizes that are not (halves round to even at each
  // addition), continuation lines and lines of no state between them.
  std::vector<std::string> lines = {"A banner line", ""};
  const char* sizes[] = {"123456", "1.5", "7", "0.5", "99999999", "2.5", "", "12 34", "00000001", "1E3"};
  const char* states[] = {"01-15-92", "DELETED", "OFF-LINE", "12-01-90", "00-00-00"};
  for (int k = 0; k < 200; ++k) {
    lines.push_back(EntryLine(sizes[k % 10], states[k % 5]));
    if (k % 3 == 0) lines.push_back("                                 and the next line of its description");
  }
  ExpectCountAsTheRule(Folder, "MIXED.TXT", lines, Tally{});

  // Sums near 2^53, where a double no longer holds every whole number:
  // from there on each addition of a small size rounds.
  std::vector<std::string> ones(12, EntryLine("1", "01-15-92"));
  ones.push_back(EntryLine("3", "01-15-92"));
  for (int64_t start : {(int64_t{1} << 53) - 5, (int64_t{1} << 53) - 99999999, (int64_t{1} << 53) + 2,
                        -(int64_t{1} << 53) - 10, -(int64_t{1} << 53) + 3}) {
    SCOPED_TRACE(start);
    Tally before{};
    before.Slots[kOnlineSlot].Bytes = start;
    before.Slots[kOnlineSlot].Count = 5;
    ExpectCountAsTheRule(Folder, "NEAR.TXT", ones, before);
    std::vector<std::string> large(40, EntryLine("99999999", "01-15-92"));
    ExpectCountAsTheRule(Folder, "LARGE.TXT", large, before);
  }
}

TEST_F(CountTest, RandomListingsCountAsTheRule) {
  std::mt19937 random(20261226);
  const char* states[] = {"01-15-92", "DELETED", "OFF-LINE", "00-15-92", "1-15-92", "  7-1-90", "junk"};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> lines;
    for (int k = 0; k < 3000; ++k) {
      std::string size = random() % 50 == 0 ? "1.5" : std::to_string(random() % (random() % 4 == 0 ? 100000000 : 1000));
      lines.push_back(EntryLine(size, states[random() % 7]));
      if (random() % 3 == 0) lines.push_back("   a continuation of " + std::to_string(random()));
    }
    ExpectCountAsTheRule(Folder, "RANDOM.TXT", lines, Tally{});
  }
}

}  // namespace
