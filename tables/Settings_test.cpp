/*
 * Checks the decoding of settings from records built in memory, so no file or channel is touched.
 * One record fills every field with telling values, one is all zeros, and a series of short ones
 * shows how the stored length ends the board name but leaves the other fields alone.
 */
#include "tables/Settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes the low byte first, the order in which DecodeSettings reads colour words.
void PutWord(unsigned char* at, unsigned value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

TEST(SettingsTest, DecodesEveryFieldOfAHandBuiltRecord) {
  unsigned char record[kSettingsRecordLength];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record, "  My Board", 10);
  record[106] = 'y';
  std::memcpy(record + 107, "C:\\BBS\\SUMMARY.TXT", 18);
  // Seven flags for bytes 148-154 in record order; the summary list flag stands apart at byte 107.
  // Mixed case and the letter "x" show that flags are upper-cased but not checked.
  const char flags[] = {'Y', 'n', ' ', 'N', 'y', 'x', 'N'};
  std::memcpy(record + 147, flags, sizeof flags);
  // Pair k belongs to slot k + 1. For slot 6, k is 5, so the foreground 15 and background 5 give
  // "@X5F".
  for (int k = 0; k < 8; ++k) {
    PutWord(record + 154 + 4 * k, 10 + k);  // foreground
    PutWord(record + 156 + 4 * k, k);       // background
  }
  for (int j = 0; j < 7; ++j) {
    PutWord(record + 186 + 4 * j, 16 + j);
    // The largest word must come out as four digits, which shows that it is read as unsigned.
    PutWord(record + 188 + 4 * j, 0xFFFF);
  }

  Settings settings = DecodeSettings(record);
  EXPECT_EQ(settings.BoardName, "  My Board");  // leading blanks stay
  EXPECT_EQ(settings.SummaryListEnabled, 'Y');
  // The path has 18 characters and keeps its 22 padding blanks, unlike the board name.
  EXPECT_EQ(settings.SummaryListPath, std::string("C:\\BBS\\SUMMARY.TXT") + std::string(22, ' '));
  EXPECT_EQ(settings.ConferenceListEnabled, 'Y');
  EXPECT_EQ(settings.TitleFileEnabled, 'N');
  EXPECT_EQ(settings.RecentUploadsEnabled, ' ');
  EXPECT_EQ(settings.PrivateUploadsEnabled, 'N');
  EXPECT_EQ(settings.ChangeDetectionEnabled, 'Y');
  EXPECT_EQ(settings.MasterListEnabled, 'X');
  EXPECT_EQ(settings.KeepBackups, 'N');
  EXPECT_EQ(ColorCode(settings, 1), "@X0A");
  EXPECT_EQ(ColorCode(settings, 6), "@X5F");
  EXPECT_EQ(ColorCode(settings, 7), "@X610");  // foreground 16: three digits, as they are
  EXPECT_EQ(ColorCode(settings, 13), "@XFFFF10");
  EXPECT_EQ(ColorCode(settings, 19), "@XFFFF16");
}

TEST(SettingsTest, AllZeroRecordTurnsListsOffAndUploadsOn) {
  unsigned char record[kSettingsRecordLength] = {};
  Settings settings = DecodeSettings(record);
  EXPECT_EQ(settings.BoardName, std::string(40, '\0'));  // only blanks are trimmed
  EXPECT_EQ(settings.SummaryListEnabled, '\0');
  EXPECT_NE(settings.RecentUploadsEnabled, 'N');
  EXPECT_NE(settings.KeepBackups, 'N');
  // Zero gives the digit "0" and not an empty text, hence two zeros after "@X".
  for (int slot : {1, 8, 13, 19}) EXPECT_EQ(ColorCode(settings, slot), "@X00");
}

// A short file: what it holds is decoded, the rest reads as zero bytes,
// and the board name ends with the file instead of carrying NULs.
TEST(SettingsTest, AShortRecordEndsTheBoardNameWithTheFile) {
  struct Case {
    int Stored;
    std::string Name;
  };
  // Length 1 holds a single blank, which is trimmed to nothing; from 10 on the name is complete
  // and only padding follows.
  const Case cases[] = {{0, ""}, {1, ""}, {3, "  M"}, {7, "  My Bo"}, {10, "  My Board"}, {40, "  My Board"}, {107, "  My Board"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored);
    unsigned char record[kSettingsRecordLength] = {};
    // 10 + 30 + 66 + 1 characters make 107 bytes, so the final "Y" lands on the summary list flag
    // and is copied only in the last case.
    const std::string stored = "  My Board" + std::string(30, ' ') + std::string(66, 'r') + "Y";
    std::memcpy(record, stored.data(), static_cast<size_t>(c.Stored));
    Settings settings = DecodeSettings(record, c.Stored);
    EXPECT_EQ(settings.BoardName, c.Name);
    EXPECT_EQ(settings.StoredBytes, c.Stored);
    EXPECT_EQ(settings.SummaryListEnabled, c.Stored > 106 ? 'Y' : '\0');
    EXPECT_EQ(settings.SummaryListPath, std::string(40, '\0'));  // other fields as they read
    EXPECT_EQ(settings.ConferenceListEnabled, '\0');
    EXPECT_EQ(ColorCode(settings, 1), "@X00");
  }
  // A whole record keeps the NULs it holds in its name.
  unsigned char record[kSettingsRecordLength] = {};
  record[0] = 'A';
  // Same zero bytes as in a short file, but here the length says that they were stored, so they
  // stay in the name.
  EXPECT_EQ(DecodeSettings(record, kSettingsRecordLength).BoardName, std::string("A") + std::string(39, '\0'));
}

TEST(SettingsTest, UpperCasesOnlyTheLettersAToZ) {
  EXPECT_EQ(UpperFlag('a'), 'A');
  EXPECT_EQ(UpperFlag('z'), 'Z');
  EXPECT_EQ(UpperFlag('Y'), 'Y');
  EXPECT_EQ(UpperFlag(0x84), static_cast<char>(0x84));  // code page 437 a-umlaut stays
  EXPECT_EQ(UpperFlag('{'), '{');
}

}  // namespace
