/*
 * Checks the conversions declared in platform/Format.h against exact expected strings and values:
 * padded fields, dates and times, hexadecimal, signed decimals, parsing and rounding. The larger
 * tests loop over a table of cases, and several put the input into SCOPED_TRACE so that a failing
 * row names itself. The clock tests share one override of the clock, set for each case and cleared
 * after each test. Rounding beyond a range ends the run, so those cases go through
 * EXPECT_FATAL_REPORT with the expected report text.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/Clock.h"
#include "platform/PlatformTestHelpers.h"

namespace {

std::string Blanks(size_t count) { return std::string(count, ' '); }

// Value is a double, so every row takes the double overload of FormatField. Expected includes the
// literal blanks that the mask puts after the field.
struct FieldCase {
  double Value;
  std::string_view Mask;
  std::string Expected;
};

// The comma after the number signs counts as a field position and turns on grouping, so twelve
// signs make a field of 13. 2,147,483,647 fills it exactly; the minus sign of -2,147,483,647 makes
// 14 characters, so "%" goes in front and no digit is cut.
TEST(FormatFieldTest, MasksPadGroupAndMarkOverflow) {
  const FieldCase cases[] = {
      {0, kMaskListNumber, "   0"},
      {7, kMaskListNumber, "   7"},
      {9999, kMaskListNumber, "9999"},
      {-5, kMaskListNumber, "  -5"},
      {-999, kMaskListNumber, "-999"},
      {-1234, kMaskListNumber, "%-1234"},
      {12345, kMaskListNumber, "%12345"},
      {1001, kMaskListNumber, "1001"},
      {12345, kMaskCount, "12345"},
      {123456, kMaskCount, "%123456"},
      {0, kMaskListBytes, Blanks(12) + "0 "},
      {999, kMaskListBytes, Blanks(10) + "999 "},
      {1000, kMaskListBytes, Blanks(8) + "1,000 "},
      {1234567, kMaskListBytes, Blanks(4) + "1,234,567 "},
      {2147483647, kMaskListBytes, "2,147,483,647 "},
      {-2147483647, kMaskListBytes, "%-2,147,483,647 "},
      {12345678901234.0, kMaskListBytes, "%12,345,678,901,234 "},
      {3, kMaskPanel, Blanks(12) + "3" + Blanks(8)},
      {999999999999.0, kMaskPanel, "%999,999,999,999" + Blanks(8)},
      // Halves go away from zero; a negative value that rounds to zero has no sign.
      {2.5, kMaskListNumber, "   3"},
      {-2.5, kMaskListNumber, "  -3"},
      {0.49, kMaskListNumber, "   0"},
      {-0.4, kMaskListNumber, "   0"},
      // A single-precision count gives the same text as the integer.
      {static_cast<double>(16777216.0f), kMaskPanel, Blanks(3) + "16,777,216" + Blanks(8)},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " with \"" << c.Mask << "\"");
    EXPECT_EQ(FormatField(c.Value, c.Mask), c.Expected);
  }
}

// Byte sums are 64-bit whole numbers and keep every digit, beyond the 53
// bits a double holds exactly; the counts' form agrees wherever both are exact.
TEST(FormatFieldTest, WholeNumbersKeepEveryDigit) {
  // This is 2^53 + 1, which a double would round to ...992, so the last digit shows whether the
  // value went through a double on the way.
  EXPECT_EQ(FormatField(int64_t{9007199254740993}, kMaskListBytes), "%9,007,199,254,740,993 ");
  EXPECT_EQ(FormatField(INT64_MAX, kMaskPanel), "%9,223,372,036,854,775,807        ");
  // The lowest 64-bit value has no positive counterpart, so its digits cannot be had by simply
  // negating it. The count mask has no comma, hence no grouping.
  EXPECT_EQ(FormatField(INT64_MIN, kMaskCount), "%-9223372036854775808");
  for (int64_t value : {int64_t{0}, int64_t{-5}, int64_t{999}, int64_t{1000}, int64_t{2147483647}, int64_t{-1234}}) {
    SCOPED_TRACE(value);
    for (std::string_view mask : {kMaskListNumber, kMaskCount, kMaskListBytes, kMaskPanel}) {
      // The cast selects the double overload. The values above are far below 2^53, so the cast
      // loses nothing and both texts must match.
      EXPECT_EQ(FormatField(value, mask), FormatField(static_cast<double>(value), mask));
    }
  }
}

TEST(FormatFieldTest, EachValueCarriesTheMaskLiteral) {
  std::string line = FormatField(3.0, kMaskPanel) + FormatField(0.0, kMaskPanel) + FormatField(12.0, kMaskPanel);
  EXPECT_EQ(line, Blanks(12) + "3" + Blanks(8) + Blanks(12) + "0" + Blanks(8) + Blanks(11) + "12" + Blanks(8));
  // Three panel fields of 21 characters each: 13 for the number and 8 literal blanks.
  EXPECT_EQ(line.size(), 63u);
  // The width is constant only while the number fits. 2,147,483,647 is the widest value here, with
  // 13 characters; one more would bring the "%" and shift whatever follows on the line.
  for (double value : {0.0, 1.0, 999.0, 1e6, 2147483647.0}) {
    EXPECT_EQ(FormatField(value, kMaskPanel).size(), 21u);
    EXPECT_EQ(FormatField(value, kMaskListBytes).size(), 14u);
  }
}

class ClockTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a fixed time cannot leak into a later test of the same
  // process.
  void TearDown() override { SetClockForTesting(nullptr); }
  void Fix(int year, int month, int day, int hour, int minute, int second, int hundredths) {
    ClockReading reading{year, month, day, hour, minute, second, hundredths};
    SetClockForTesting(&reading);
  }
};

// From 50 hundredths on, the second goes up and carries into minutes and hours: 10:15:59.50 gives
// 10:16:00. The carry does not wrap at midnight, so 23:59:59.50 gives 24:00:00, not 00:00:00.
TEST_F(ClockTest, TimeTextRoundsHundredthsUpToTwentyFour) {
  struct Case {
    int Hour, Minute, Second, Hundredths;
    const char* Expected;
  };
  const Case cases[] = {
      {10, 15, 30, 49, "10:15:30"}, {10, 15, 59, 50, "10:16:00"}, {10, 59, 59, 75, "11:00:00"},
      {23, 59, 59, 50, "24:00:00"}, {23, 59, 59, 49, "23:59:59"}, {0, 0, 0, 0, "00:00:00"},
      {9, 5, 7, 99, "09:05:08"},
  };
  for (const Case& c : cases) {
    Fix(1995, 7, 3, c.Hour, c.Minute, c.Second, c.Hundredths);
    EXPECT_EQ(TimeText(), c.Expected);
  }
}

TEST_F(ClockTest, DateTextIsTenCharacters) {
  Fix(1995, 7, 3, 12, 0, 0, 0);
  EXPECT_EQ(DateText(), "07-03-1995");
  Fix(2000, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(DateText(), "01-01-2000");
  // At this reading the time rounds up to 24:00:00, yet the date must stay on the same day.
  Fix(2107, 12, 31, 23, 59, 59, 99);
  EXPECT_EQ(DateText(), "12-31-2107");
}

TEST_F(ClockTest, HostClockIsReadWhenNotFixed) {
  Fix(1995, 7, 3, 12, 0, 0, 0);
  // Fixing the clock first and then passing nullptr shows that nullptr really brings the host's
  // clock back. The real time is unknown, so only ranges and text lengths can be checked.
  SetClockForTesting(nullptr);
  ClockReading now = ReadClock();
  EXPECT_GE(now.Year, 2020);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  EXPECT_GE(now.Hundredths, 0);
  EXPECT_LE(now.Hundredths, 99);
  EXPECT_EQ(DateText().size(), 10u);
  EXPECT_EQ(TimeText().size(), 8u);
}

TEST(HexTextTest, DigitsWithoutLeadingZeros) {
  EXPECT_EQ(HexText(0), "0");
  EXPECT_EQ(HexText(10), "A");
  EXPECT_EQ(HexText(255), "FF");
  EXPECT_EQ(HexText(0x1F0), "1F0");
  // Negative 16-bit values wrap modulo 65536 before they are formatted: -1 becomes 65535, or FFFF.
  EXPECT_EQ(HexText(static_cast<uint16_t>(-1)), "FFFF");
  EXPECT_EQ(HexText(static_cast<uint16_t>(int16_t{-32768})), "8000");
}

TEST(NumberTextTest, SignPositionThenDigits) {
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(12), " 12");
  EXPECT_EQ(NumberText(1001), " 1001");
  EXPECT_EQ(NumberText(-7), "-7");
  EXPECT_EQ(NumberText(9999999), " 9999999");
  EXPECT_EQ(NumberText(std::numeric_limits<int32_t>::min()), "-2147483648");
}

// Reading stops at the first character that cannot continue the number and keeps what came before:
// "12-31-91" gives 12, "1,000" gives 1, and "&18" gives 1 because 8 is no octal digit. An exponent
// letter without digits is dropped, so "3E" gives 3.
TEST(ParseNumberTest, ReadsTheNumberAtTheStart) {
  struct Case {
    std::string Text;
    double Expected;
  };
  const Case cases[] = {
      {" 12", 12},
      {"1 2", 12},
      {"  4096", 4096},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HFFFF", 65535},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&", 0},
      {"&HG", 0},
      {"1.5E2", 150},
      {"1.5e2", 150},
      {"1.5D2", 150},
      {"1.5d+2", 150},
      {"25E-1", 2.5},
      {"12-31-91", 12},
      {"-7x", -7},
      {"- 7", -7},
      {"+3", 3},
      {"DELETED", 0},
      {"OFF-LINE", 0},
      {"", 0},
      {"   ", 0},
      {".5", 0.5},
      {"-.25", -0.25},
      {"\t\r\n42", 42},
      {"4\t2", 42},
      {"1 . 5", 1.5},
      {"3E", 3},
      {"1,000", 1},
      {"007", 7},
      {"2147483647", 2147483647.0},
      {"123456789012345678901", 123456789012345678901.0},
      {"0.1", 0.1},
      {"1E400", std::numeric_limits<double>::infinity()},
      {"1E-400", 0},
      // Plain digits that go on as a number, past the first 15 digits or
      // beyond a blank, a point or an exponent.
      {"  15 ", 15},
      {"01-15-92", 1},
      {"12 34", 1234},
      {"12.5", 12.5},
      {"12E3", 12000},
      {"12d1", 120},
      {"12-", 12},
      {"123456789012345", 123456789012345.0},
      {"1234567890123456", 1234567890123456.0},
      {"9007199254740993", 9007199254740992.0},
      {"   0000000000000000001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.Text + "\"");
    // The comparison is exact, so the result must be the nearest double. 9007199254740993 lies
    // halfway between two doubles and goes to the even one, ...992.
    EXPECT_EQ(ParseNumber(c.Text), c.Expected);
  }
}

TEST(RoundingTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double Value, Expected;
  };
  const Case cases[] = {{0.5, 0},    {1.5, 2},  {2.5, 2},   {32.5, 32}, {33.5, 34}, {-2.5, -2},
                        {-3.5, -4},  {2.4, 2},  {2.6, 3},   {-2.6, -3}, {0, 0},     {7, 7},
                        {1e15 + 0.5, 1e15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(RoundHalfEvenValue(c.Value), c.Expected);
  }
  // The range applies to the rounded value: 32767.4 lies above the 16-bit maximum but rounds into
  // it, and -32768.5 is a tie that goes to the even -32768.
  EXPECT_EQ(RoundHalfEven16(32767.4), 32767);
  EXPECT_EQ(RoundHalfEven16(-32768.5), -32768);
  EXPECT_EQ(RoundHalfEven32(2147483647.4), 2147483647);
  EXPECT_EQ(RoundHalfEven32(-2147483648.0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(RoundHalfEven64(4294967296.5), 4294967296);
  // Whole values at the edges of each range.
  EXPECT_EQ(RoundHalfEven16(32767.0), 32767);
  EXPECT_EQ(RoundHalfEven16(-32768.0), -32768);
  EXPECT_EQ(RoundHalfEven16(-0.0), 0);
  EXPECT_EQ(RoundHalfEven64(9007199254740992.0), 9007199254740992);
  EXPECT_EQ(RoundHalfEven64(-9007199254740994.0), -9007199254740994);
  EXPECT_EQ(RoundHalfEven64(4611686018427387904.0), 4611686018427387904);
}

TEST(RoundingTest, OutOfRangeEndsTheRunWithOverflow) {
  const std::string report = "\nOverflow in module DORIK30  at address 0008:0006\n";
  // The tie 32767.5 goes to the even 32768, one past the maximum. 2147483647.5 does the same for
  // 32 bits.
  EXPECT_FATAL_REPORT(RoundHalfEven16(32767.5), report);
  EXPECT_FATAL_REPORT(RoundHalfEven16(-32769.0), report);
  EXPECT_FATAL_REPORT(RoundHalfEven16(32768.0), report);
  // NaN compares false with both bounds, so a test for "too small or too large" alone would let it
  // through.
  EXPECT_FATAL_REPORT(RoundHalfEven16(std::numeric_limits<double>::quiet_NaN()), report);
  EXPECT_FATAL_REPORT(RoundHalfEven64(std::numeric_limits<double>::quiet_NaN()), report);
  EXPECT_FATAL_REPORT(RoundHalfEven32(2147483647.5), report);
  EXPECT_FATAL_REPORT(RoundHalfEven32(std::numeric_limits<double>::quiet_NaN()), report);
  // This is 2^63, the first value past the 64-bit maximum. The maximum itself has no exact double
  // and would round up to this.
  EXPECT_FATAL_REPORT(RoundHalfEven64(9223372036854775808.0), report);
}

TEST(RoundingTest, FloorWholeRoundsDown) {
  EXPECT_EQ(FloorWhole(1023.0 / 1024.0), 0);
  EXPECT_EQ(FloorWhole(2047.0 / 1024.0), 1);
  // Cutting off the fraction would give 0 here; rounding down must give -1.
  EXPECT_EQ(FloorWhole(-0.5), -1);
  EXPECT_EQ(FloorWhole(5.0), 5);
}

}  // namespace
