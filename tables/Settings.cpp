/*
 * Turns the fixed 214-byte settings record into a Settings value. LoadSettings reads the record
 * and the file's length over one channel and passes both to DecodeSettings, which uses the length
 * only to end the board name and to fill StoredBytes. ColorCode later joins a decoded colour pair
 * into a code for output.
 */
#include "tables/Settings.h"

#include <algorithm>

#include "platform/Channels.h"
#include "platform/Format.h"

namespace {

// Low byte first: the bytes 10 00 (hexadecimal) give 16.
uint16_t Word(const unsigned char* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

void DecodePair(const unsigned char* at, ColorSlot& slot) {
  slot.Foreground = HexText(Word(at));
  slot.Background = HexText(Word(at + 2));
}

}  // namespace

char UpperFlag(unsigned char flag) {
  if (flag >= 'a' && flag <= 'z') return static_cast<char>(flag - 'a' + 'A');
  return static_cast<char>(flag);
}

// Reads all 214 bytes whatever storedBytes says, so the caller must supply a full record.
Settings DecodeSettings(const unsigned char* record, int storedBytes) {
  Settings settings;
  settings.StoredBytes = std::clamp(storedBytes, 0, kSettingsRecordLength);
  // Only blanks are trimmed: NUL characters the file holds and leading
  // blanks stay; the name of a file cut short ends with the file.
  int nameBytes = std::clamp(settings.StoredBytes - kBoardNameOffset, 0, kBoardNameWidth);
  settings.BoardName = std::string(TrimTrailingBlanks(FieldText(record, kBoardNameOffset, nameBytes)));
  settings.SummaryListPath = FieldText(record, kSummaryListPathOffset, kSummaryListPathWidth);
  settings.SummaryListEnabled = UpperFlag(record[kSummaryListEnabledOffset]);
  settings.ConferenceListEnabled = UpperFlag(record[kConferenceListEnabledOffset]);
  settings.TitleFileEnabled = UpperFlag(record[kTitleFileEnabledOffset]);
  settings.RecentUploadsEnabled = UpperFlag(record[kRecentUploadsEnabledOffset]);
  settings.PrivateUploadsEnabled = UpperFlag(record[kPrivateUploadsEnabledOffset]);
  settings.ChangeDetectionEnabled = UpperFlag(record[kChangeDetectionEnabledOffset]);
  settings.MasterListEnabled = UpperFlag(record[kMasterListEnabledOffset]);
  settings.KeepBackups = UpperFlag(record[kKeepBackupsOffset]);
  // Slots without a pair keep empty texts, so ColorCode gives just "@X" for them.
  for (const ColorSpec& color : kColorFields) DecodePair(record + color.Offset, settings.ColorSlots[color.Slot]);
  return settings;
}

Settings LoadSettings() {
  unsigned char record[kSettingsRecordLength];
  OpenChannel(kSettingsFileName, kTableChannel, ChannelMode::Record, kSettingsRecordLength);
  int64_t length = FileLength(kTableChannel);
  ReadRecord(kTableChannel, 1, record);
  CloseChannel(kTableChannel);
  // The comparison is made in 64 bits before the cast, so a very long file cannot wrap to a small
  // length.
  return DecodeSettings(record, length < kSettingsRecordLength ? static_cast<int>(length) : kSettingsRecordLength);
}

// The slot is not checked; it must lie in 0 to 19.
std::string ColorCode(const Settings& settings, int slot) {
  const ColorSlot& colour = settings.ColorSlots[slot];
  return "@X" + colour.Background + colour.Foreground;
}
