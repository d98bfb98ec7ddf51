/*
 * Checks the fill arithmetic of centred lines, then the bytes of banner blocks written through a
 * real channel. The second test reads the file back, splits it at CR LF, strips the colour codes
 * to measure the visible width, and compares chosen lines exactly.
 */
#include "writers/Banner.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Channels.h"
#include "tests/TestSupport.h"

namespace {

TEST(BannerTest, CentringFillsKeepEveryLineAt79Columns) {
  struct Case {
    int Length, Left, Right;
  };
  // Odd lengths exercise the rounding of halves to even. Length 1 gives 37.5 and 38.5, both 38;
  // length 3 gives 36.5 and 37.5, so 36 and 38.
  const Case cases[] = {{0, 38, 39},  {1, 38, 38},  {3, 36, 38},  {10, 33, 34}, {13, 32, 32}, {31, 22, 24},
                        {32, 22, 23}, {33, 22, 22}, {35, 20, 22}, {40, 18, 19}, {77, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    int left = -1, right = -1;
    CentredFill(c.Length, left, right);
    EXPECT_EQ(left, c.Left);
    EXPECT_EQ(right, c.Right);
  }
  // The sum holds only up to the longest title: at 78 both fills are 0 and the line is one column
  // too wide.
  for (int length = 0; length <= kLongestTitle; ++length) {
    int left = 0, right = 0;
    CentredFill(length, left, right);
    EXPECT_EQ(left + length + right, kBannerInterior) << length;
  }
}

// Every block written to a real file: visible text 79 columns once the
// colour codes are taken out, codes where the layout puts them.
TEST(BannerTest, BlocksInColouredAndPlainForm) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  Tally tally{};
  tally.Slots[kOnlineSlot] = TallySlot{3, 1234567};
  tally.Slots[kDeletedSlot] = TallySlot{12, 0};
  tally.Slots[kOffLineSlot] = TallySlot{0, 5};

  OpenChannel("BANNER.TXT", kListingChannel, ChannelMode::Output);
  TopBorder(kListingChannel, "@X1F");
  CentredLine(kListingChannel, std::string(31, 'T'), ' ', "@X1F", "@X1E");
  StampLine(kListingChannel, "@X1F", "@X1A");
  CountPanel(kListingChannel, tally, "@X1F", "@X15", "@X16", "@X17");
  ColumnHeading(kListingChannel, "", "");
  CloseChannel(kListingChannel);

  std::string text = ReadFile(folder.File("BANNER.TXT"));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // One line each from the top border, the title and the stamp, three from the count panel and
  // three from the column heading.
  ASSERT_EQ(lines.size(), 9u);
  for (const std::string& line : lines) {
    std::string visible;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "@X") == 0) {
        // A code such as @X1F is four characters; the loop's own increment skips the fourth.
        i += 3;
        continue;
      }
      visible += line[i];
    }
    EXPECT_EQ(visible.size(), 79u) << line;
  }
  // For 31 characters the fills are 22.5 and 23.5 before rounding, hence 22 and 24.
  EXPECT_EQ(lines[1], "@X1F\xBA" + std::string(22, ' ') + "@X1E" + std::string(31, 'T') + "@X1F" +
                          std::string(24, ' ') + "\xBA");
  // The comparison stops before the date, which changes with the clock.
  EXPECT_EQ(lines[2].substr(0, 5 + 18 + 4 + 17), "@X1F\xBA" + std::string(18, ' ') + "@X1ALast Updated on: ");
  // Each count sits in a 21-column field, in the order on line, off line, deleted, so 12 comes
  // last although its slot is 2.
  EXPECT_EQ(lines[4], "@X1F\xBA@X16 Total Files:@X1F@X17" + std::string(12, ' ') + "3" + std::string(8, ' ') +
                          std::string(12, ' ') + "0" + std::string(8, ' ') + std::string(11, ' ') + "12" +
                          std::string(8, ' ') + "@X1F \xBA");
  EXPECT_EQ(lines[5].substr(0, 5 + 4 + 13 + 4 + 4 + 21), "@X1F\xBA@X16 Total Bytes:@X1F@X17" +
                                                               std::string(4, ' ') + "1,234,567" +
                                                               std::string(8, ' '));
  EXPECT_EQ(lines[7], "\xBA    FILE   \xBA LENGTH \xBA  DATE   \xBA   DESCRIPTION                 DORIK v:3.0    \xBA");
}

}  // namespace
