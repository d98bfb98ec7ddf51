/*
 * Checks the code page conversions against each other over all 256 bytes, and against characters
 * written out by hand. The round trips would miss an error made alike in both directions, which
 * the written-out cases can catch. Failures of the UTF-8 reader are checked by the character and
 * position it reports.
 */
#include "platform/Cp437.h"

#include <gtest/gtest.h>

TEST(Cp437, EveryByteComesBackFromItsCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    char32_t character = Cp437ToUnicode(static_cast<unsigned char>(byte));
    EXPECT_EQ(UnicodeToCp437(character), byte) << "byte " << byte;
  }
}

TEST(Cp437, KnownCharacters) {
  struct Case {
    int Byte;
    char32_t Character;
  };
  const Case cases[] = {
      {0x00, 0x0000}, {0x1A, 0x001A}, {0x41, U'A'},   {0x7F, 0x007F}, {0x80, U'Ç'},   {0x9B, U'¢'},
      {0x9E, U'₧'},   {0xB0, U'░'},   {0xBA, U'║'},   {0xC4, U'─'},   {0xC9, U'╔'},   {0xCD, U'═'},
      {0xDB, U'█'},   {0xE1, U'ß'},   {0xE6, U'µ'},   {0xF9, U'∙'},   {0xFA, U'·'},   {0xFE, U'■'},
      {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<unsigned char>(c.Byte)), c.Character) << "byte " << c.Byte;
  }
}

// These glyphs come back as control bytes although Cp437ToUnicode never gives them; the last two
// characters are not in the table.
TEST(Cp437, ScreenGlyphsOfControlBytesAreAccepted) {
  EXPECT_EQ(UnicodeToCp437(U'☺'), 0x01);
  EXPECT_EQ(UnicodeToCp437(U'♥'), 0x03);
  EXPECT_EQ(UnicodeToCp437(U'→'), 0x1A);
  EXPECT_EQ(UnicodeToCp437(U'▼'), 0x1F);
  EXPECT_EQ(UnicodeToCp437(U'⌂'), 0x7F);
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'☃'), -1);
}

TEST(Cp437, Utf8TextBothWays) {
  // The length is given because the text holds a zero byte, which would otherwise end it.
  std::string bytes("\xC9\xCD\xBB Caf\x82 \x01\x00\xFF", 12);
  std::string expected = "╔═╗ Café \x01";
  expected.push_back('\0');
  expected += "\u00A0";
  EXPECT_EQ(Cp437ToUtf8(bytes), expected);
  std::string back;
  char32_t bad = 0;
  size_t badIndex = 0;
  ASSERT_TRUE(Utf8ToCp437(expected, back, bad, badIndex));
  EXPECT_EQ(back, bytes);
}

TEST(Cp437, ReportsTheFirstCharacterOutsideTheCodePage) {
  std::string bytes;
  char32_t bad = 0;
  // Starts at a value the call must overwrite.
  size_t badIndex = 99;
  EXPECT_FALSE(Utf8ToCp437("ab€c☃", bytes, bad, badIndex));
  EXPECT_EQ(bad, U'€');
  EXPECT_EQ(badIndex, 2u);
  // 0xE2 calls for two more bytes and only one is left.
  EXPECT_FALSE(Utf8ToCp437("a\xE2\x82", bytes, bad, badIndex));  // cut short
  EXPECT_EQ(bad, 0xFFFDu);
  EXPECT_EQ(badIndex, 1u);
}

TEST(Cp437, GlyphsAndTextDifferOnlyInTheControlBytes) {
  for (int value = 0; value < 256; ++value) {
    unsigned char byte = static_cast<unsigned char>(value);
    bool control = value < 32 || value == 127;
    if (control) {
      EXPECT_EQ(Cp437ToUnicode(byte), static_cast<char32_t>(value)) << "byte " << value;
      // Byte 0 shows as a blank, which comes back as 32, so it is left out here.
      if (value != 0) {
        EXPECT_EQ(UnicodeToCp437(Cp437Glyph(byte)), value) << "byte " << value;
      }
    } else {
      EXPECT_EQ(Cp437Glyph(byte), Cp437ToUnicode(byte)) << "byte " << value;
    }
    std::string utf8;
    // The compile-time table and the run-time encoder must agree on every glyph.
    AppendUtf8(utf8, Cp437Glyph(byte));
    EXPECT_EQ(Cp437GlyphUtf8(byte), utf8) << "byte " << value;
  }
  EXPECT_EQ(Cp437Glyph(0), U' ');
}
