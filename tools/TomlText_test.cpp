/*
 * Checks the choice between literal and basic TOML strings, the escapes, and hexadecimal digits in
 * both directions.
 */
#include "tools/TomlText.h"

#include <gtest/gtest.h>

TEST(TomlText, LiteralWhenNothingNeedsAnEscape) {
  EXPECT_EQ(TomlString("DIRS\\GAMES"), "'DIRS\\GAMES'");
  EXPECT_EQ(TomlString("Caf\x82"), "'Café'");
  EXPECT_EQ(TomlString(""), "''");
}

TEST(TomlText, EscapesControlsQuotesDeleteAndNoBreakSpace) {
  EXPECT_EQ(TomlString("it's"), "\"it's\"");
  EXPECT_EQ(TomlString("it's a\\b\"c"), "\"it's a\\\\b\\\"c\"");
  // The explicit length is needed because the leading zero byte would otherwise end the string at
  // once.
  EXPECT_EQ(TomlString(std::string("\0\t\r\n\x1A\x7F\xFF", 7)), "\"\\u0000\\t\\r\\n\\u001A\\u007F\\u00A0\"");
}

TEST(TomlText, HexDigitsBothWays) {
  EXPECT_EQ(HexDigits(std::string("\x00\x1A\xFF", 3)), "001AFF");
  std::string bytes;
  ASSERT_TRUE(ParseHexDigits("00 1a Ff", bytes));
  EXPECT_EQ(bytes, std::string("\x00\x1A\xFF", 3));
  // C is left without a partner.
  EXPECT_FALSE(ParseHexDigits("ABC", bytes));
  EXPECT_FALSE(ParseHexDigits("0G", bytes));
}
