// Fuzz target: the decoding of DORIK.CNF, conference records and directory
// records, and the channel reading rules on a file holding the fuzzer's
// bytes.
//
// The decoded fields must be the bytes of their positions (board name
// without its trailing blanks, flags upper-cased, colours as hexadecimal
// digits). The lines that ReadLine gives, asked with AtEnd before every
// read, must be those of an independent reading of the same bytes: a line
// ends at CR LF, at a lone CR or at a lone LF; bytes 0 are dropped, also
// between a CR and its LF; byte 26 ends the text.
// A file whose first byte has its two low bits set is preceded by almost a
// whole read buffer of filler, so that its line ends fall on the buffer's
// edge. ReadRecord must give the file's bytes at the record's place, zeros
// beyond the end.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/Channels.h"
#include "platform/DosPath.h"
#include "platform/Format.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

namespace {

constexpr int kTextChannel = 10;
constexpr int kRecordChannel = 11;
constexpr char kFileName[] = "FUZZ.TXT";

std::string Hex(unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

void CheckSettings(const uint8_t* data, size_t size) {
  unsigned char record[kSettingsRecordLength] = {};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  Settings settings = DecodeSettings(record);
  std::string raw(reinterpret_cast<const char*>(record), sizeof record);
  FUZZ_CHECK(settings.BoardName == TrimTrailingBlanks(raw.substr(0, 40)), "board name: bytes 1-40, trailing blanks removed");
  std::string path = raw.substr(107, 40);
  FUZZ_CHECK(settings.SummaryListPath == path || settings.SummaryListPath == TrimTrailingBlanks(path),
             "summary list path: bytes 108-147");
  const int flagOffsets[8] = {106, 147, 148, 149, 150, 151, 152, 153};
  const char flags[8] = {settings.SummaryListEnabled,     settings.ConferenceListEnabled,
                         settings.TitleFileEnabled,       settings.RecentUploadsEnabled,
                         settings.PrivateUploadsEnabled,  settings.ChangeDetectionEnabled,
                         settings.MasterListEnabled,      settings.KeepBackups};
  for (int i = 0; i < 8; ++i) {
    unsigned char stored = record[flagOffsets[i]];
    char expected = static_cast<char>(stored >= 'a' && stored <= 'z' ? stored - 32 : stored);
    FUZZ_CHECK(flags[i] == expected, "a flag is its byte with a-z upper-cased");
  }
  for (int slot = 1; slot <= 19; ++slot) {
    if (slot >= 9 && slot <= 12) continue;
    size_t at = slot <= 8 ? 154 + 4 * (slot - 1) : 186 + 4 * (slot - 13);
    unsigned foreground = record[at] | (record[at + 1] << 8);
    unsigned background = record[at + 2] | (record[at + 3] << 8);
    FUZZ_CHECK(settings.ColorSlots[slot].Foreground == Hex(foreground), "foreground digits");
    FUZZ_CHECK(settings.ColorSlots[slot].Background == Hex(background), "background digits");
    FUZZ_CHECK(ColorCode(settings, slot) == "@X" + Hex(background) + Hex(foreground), "colour code");
  }
}

void CheckRecords(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + kConferenceRecordLength <= size && at < 3 * kConferenceRecordLength;
       at += kConferenceRecordLength) {
    ConferenceRecord record = DecodeConferenceRecord(data + at);
    std::string raw(reinterpret_cast<const char*>(data + at), kConferenceRecordLength);
    FUZZ_CHECK(record.ConferenceName == raw.substr(0, 13), "conference name: bytes 1-13");
    FUZZ_CHECK(record.RecentUploadsPath == raw.substr(13, 28), "recent uploads: bytes 14-41");
    FUZZ_CHECK(record.PrivateUploadsPath == raw.substr(41, 28), "private uploads: bytes 42-69");
    FUZZ_CHECK(record.ConferenceListPath == raw.substr(69, 28), "conference list: bytes 70-97");
    FUZZ_CHECK(record.DirectoryTablePath == raw.substr(97, 32), "directory table: bytes 98-129");
  }
  for (size_t at = 0; at + kDirectoryRecordLength <= size && at < 3 * kDirectoryRecordLength;
       at += kDirectoryRecordLength) {
    DirectoryRecord record = DecodeDirectoryRecord(data + at);
    std::string raw(reinterpret_cast<const char*>(data + at), kDirectoryRecordLength);
    FUZZ_CHECK(record.ListingPath == raw.substr(0, 30), "listing path: bytes 1-30");
    FUZZ_CHECK(record.Description == raw.substr(60, 34), "description: bytes 61-94");
  }
  FUZZ_CHECK(DirectoryCount(static_cast<int64_t>(size)) == static_cast<int64_t>(size / kDirectoryRecordLength),
             "whole directory records only");
}

// The lines of `bytes` by the reading rules, read independently.
std::vector<std::string> ExpectedLines(std::string bytes) {
  size_t mark = bytes.find('\x1A');
  if (mark != std::string::npos) bytes.resize(mark);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size()) {
    std::string line;
    bool ended = false;
    while (i < bytes.size()) {
      char c = bytes[i++];
      // A CR ends a line, with the LF after it and the bytes 0 between.
      if (c == '\r') {
        size_t next = i;
        while (next < bytes.size() && bytes[next] == '\0') ++next;
        if (next == bytes.size() || bytes[next] == '\n') i = next < bytes.size() ? next + 1 : next;
        ended = true;
        break;
      }
      if (c == '\n') {
        ended = true;
        break;
      }
      if (c != '\0') line += c;
    }
    (void)ended;
    lines.push_back(line);
  }
  return lines;
}

void CheckChannels(const uint8_t* data, size_t size) {
  std::string bytes;
  if (size > 0 && (data[0] & 3) == 3) {
    // Filler that ends just before the edge of the first read buffer.
    size_t before = static_cast<size_t>(data[0] >> 2) % 64;
    bytes.assign(static_cast<size_t>(kTextBufferSize) - before, 'A');
  }
  bytes.append(reinterpret_cast<const char*>(data), size);
  FILE* file = std::fopen(kFileName, "wb");
  FUZZ_CHECK(file != nullptr, "the scratch file can be written");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);

  OpenChannel(kFileName, kTextChannel, ChannelMode::Input);
  FUZZ_CHECK(FileLength(kTextChannel) == static_cast<int64_t>(bytes.size()), "the length of an Input file");
  std::vector<std::string> lines;
  std::string line;
  while (!AtEnd(kTextChannel)) {
    ReadLine(kTextChannel, line);
    lines.push_back(line);
    FUZZ_CHECK(lines.size() <= bytes.size(), "no more lines than bytes");
  }
  FUZZ_CHECK(AtEnd(kTextChannel), "the end stays the end");
  CloseChannel(kTextChannel);
  std::vector<std::string> expected = ExpectedLines(bytes);
  FUZZ_CHECK(lines.size() == expected.size(), "the number of lines");
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(lines[i] == expected[i], "a line as read");

  int length = 1 + (size > 1 ? data[1] : 0) % 200;
  OpenChannel(kFileName, kRecordChannel, ChannelMode::Record, length);
  FUZZ_CHECK(FileLength(kRecordChannel) == static_cast<int64_t>(bytes.size()), "the length of a Record file");
  int64_t records = static_cast<int64_t>(bytes.size()) / length + 2;
  std::vector<unsigned char> record(static_cast<size_t>(length));
  for (int64_t number = 1; number <= records; ++number) {
    // The first records and the last ones: the middle of the filler is all alike.
    if (number > 40 && number < records - 40) number = records - 40;
    ReadRecord(kRecordChannel, number, record.data());
    for (int k = 0; k < length; ++k) {
      size_t at = static_cast<size_t>(number - 1) * static_cast<size_t>(length) + static_cast<size_t>(k);
      unsigned char expectedByte = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
      FUZZ_CHECK(record[static_cast<size_t>(k)] == expectedByte, "a record's bytes, zeros beyond the end");
    }
  }
  CloseChannel(kRecordChannel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ForgetDriveFolders();
  ReloadDriveMap();
  EnterFuzzScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckSettings(data, size);
  CheckRecords(data, size);
  CheckChannels(data, size);
  return 0;
}
