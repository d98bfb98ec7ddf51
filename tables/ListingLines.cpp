#include "tables/ListingLines.h"

#include <bit>
#include <cstring>

#include "platform/Format.h"

namespace {

// Columns column..column+width-1 of the line, cut at its end.
std::string_view Columns(std::string_view line, int column, int width) {
  size_t from = static_cast<size_t>(column - 1);
  if (from >= line.size()) return {};
  return line.substr(from, static_cast<size_t>(width));
}

bool EntryTest(std::string_view line) { return CountedEntryState(line) != kNoState; }

int StampField(std::string_view line, int column, int width) {
  // Stamp fields are kept in 16-bit integers, like every whole number that
  // is not a byte sum.
  return RoundHalfEven16(ParseNumber(Columns(line, column, width)));
}

}  // namespace

EntryState EntryStateOf(std::string_view line) {
  if (Columns(line, kStateColumn, 7) == "DELETED") return Deleted;
  std::string_view state = Columns(line, kStateColumn, kStateWidth);
  if (state == "OFF-LINE") return OffLine;
  size_t start = 0;
  while (start < state.size() && state[start] == ' ') ++start;
  if (ParseNumber(state.substr(start)) >= 1) return Online;
  return kNoState;
}

double EntrySize(std::string_view line) {
  return ParseNumber(Columns(line, kSizeColumn, kSizeWidth));
}

bool IsCountedEntry(std::string_view line) { return EntryTest(line); }

EntryState CountedEntryState(std::string_view line) {
  if (line.empty()) return kNoState;
  unsigned char first = static_cast<unsigned char>(line[0]);
  if (first < '0' || first > 'y') return kNoState;
  if (line.size() >= 2 && line[0] == '@' && line[1] == 'X') return kNoState;
  return EntryStateOf(line);
}

bool IsBodyStart(std::string_view line) { return EntryTest(line); }

namespace {

// The shortest line whose state and size fields ReadCountedLine reads itself.
constexpr size_t kCommonLineLength = kStateColumn + kStateWidth - 1;
static_assert(kSizeColumn + kSizeWidth - 1 <= kStateColumn && kSizeWidth == 8);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The eight bytes that hold `text` (padded with bytes 0) as the host loads them.
constexpr uint64_t LoadedBytes(std::string_view text) {
  uint64_t value = 0;
  for (size_t at = 0; at < 8; ++at) {
    uint64_t byte = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    value |= byte << (std::endian::native == std::endian::little ? 8 * at : 8 * (7 - at));
  }
  return value;
}
constexpr uint64_t kDeletedBytes = LoadedBytes("DELETED");
constexpr uint64_t kDeletedMask = LoadedBytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
constexpr uint64_t kOffLineBytes = LoadedBytes("OFF-LINE");
// The first three bytes of a date (MM-): the form of two digits and a dash,
// a carry that passes 9 into the next sixteen, their values.
constexpr uint64_t kMonthMask = LoadedBytes("\xFF\xFF\xFF");
constexpr uint64_t kDateForm = LoadedBytes("\xF0\xF0\xFF");
constexpr uint64_t kDateBytes = LoadedBytes("00-");
constexpr uint64_t kDigitCarry = LoadedBytes("\x06\x06");
constexpr uint64_t kDigitForm = LoadedBytes("\xF0\xF0");
constexpr uint64_t kDigitBytes = LoadedBytes("00");
constexpr uint64_t kDigitValues = LoadedBytes("\x0F\x0F");
// "@X" as the host loads two bytes.
constexpr uint16_t kNoEntryStart = static_cast<uint16_t>(LoadedBytes("@X") >> (std::endian::native == std::endian::little ? 0 : 48));

// Reads the eight bytes at `field` as a size when they are blanks and then
// digits to the end (at least one digit), eight bytes at a time; false for
// anything else.
bool ReadPlainSize(const char* field, int64_t& size) {
  if constexpr (std::endian::native != std::endian::little) {
    size = 0;
    size_t at = 0;
    while (at < 8 && field[at] == ' ') ++at;
    if (at == 8) return false;
    for (; at < 8; ++at) {
      if (!IsDigit(field[at])) return false;
      size = size * 10 + (field[at] - '0');
    }
    return true;
  }
  constexpr uint64_t kEach = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x80 * kEach;
  uint64_t bytes;
  std::memcpy(&bytes, field, 8);
  // Per byte, in its high bit: at least '0', more than '9', a blank. With
  // no byte of 128 or more (tested below), no sum carries into the next byte.
  const uint64_t low = bytes & ~kHigh;
  const uint64_t fromZero = (low + (0x80 - '0') * kEach) & kHigh;
  const uint64_t pastNine = (low + (0x80 - '9' - 1) * kEach) & kHigh;
  const uint64_t blanks = ~((low ^ (' ' * kEach)) + 0x7F * kEach) & kHigh;
  const uint64_t digits = fromZero & ~pastNine;
  // The bytes in memory order are the low bytes first: blanks below the
  // first digit, digits from it to the last byte.
  const uint64_t fromFirstDigit = kHigh & ~((digits & (0 - digits)) - 1);
  const uint64_t otherwise = (bytes & kHigh) | (digits ^ fromFirstDigit) | ((blanks | digits) ^ kHigh);
  const bool plain = (otherwise | (digits == 0)) == 0;
  // The digits' values, the blanks' 0, then eight digits into one number.
  uint64_t value = bytes & (0x0F * kEach);
  value = (value * 10) + (value >> 8);
  value = (((value & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
           (((value >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
          32;
  size = static_cast<int64_t>(value & 0xFFFFFFFFull);
  return plain;
}

}  // namespace

CountedLine ReadCountedLine(std::string_view line) {
  if (line.size() < kCommonLineLength) {
    EntryState state = CountedEntryState(line);
    return CountedLine{state, state == kNoState, 0};
  }
  // Each test gives 0 or 1, and they are put together by arithmetic, not
  // by branches: whether a line is an entry follows no pattern a processor
  // could learn.
  const char* bytes = line.data();
  uint16_t start;
  std::memcpy(&start, bytes, 2);
  const unsigned tested = (static_cast<unsigned char>(bytes[0]) - 48u <= 73u) & (start != kNoEntryStart);
  // The state field: DELETED, OFF-LINE, or a date (two digits and a dash),
  // whose month is the number the field reads as.
  uint64_t state;
  std::memcpy(&state, bytes + (kStateColumn - 1), 8);
  const unsigned deleted = (state & kDeletedMask) == kDeletedBytes;
  const unsigned offLine = state == kOffLineBytes;
  const uint64_t month = state & kMonthMask;
  const unsigned date = ((month & kDateForm) == kDateBytes) & (((month + kDigitCarry) & kDigitForm) == kDigitBytes);
  const unsigned online = date & ((month & kDigitValues) != 0);
  static_assert(Online == 1 && Deleted == 2 && OffLine == 3);
  const unsigned found = (deleted << 1 | offLine * 3 | online) & (0 - tested);
  CountedLine counted;
  counted.State = static_cast<EntryState>(found);
  if (__builtin_expect((tested & ~(deleted | offLine | date)) != 0, 0)) counted.State = EntryStateOf(line);
  int64_t size;
  const unsigned plain = ReadPlainSize(bytes + (kSizeColumn - 1), size);
  const unsigned counts = counted.State != kNoState;
  counted.WholeSize = (plain | (counts ^ 1)) != 0;
  counted.Size = size & -static_cast<int64_t>(counts & plain);
  return counted;
}

bool IsStampLine(std::string_view line) {
  return Columns(line, kStampMarkColumn, static_cast<int>(kStampMark.size())) == kStampMark;
}

ListingStamp ReadListingStamp(std::string_view line) {
  ListingStamp stamp;
  stamp.Month = StampField(line, kStampMonthColumn, 2);
  stamp.Day = StampField(line, kStampDayColumn, 2);
  stamp.Year = StampField(line, kStampYearColumn, 4);
  stamp.Hour = StampField(line, kStampHourColumn, 2);
  stamp.Minute = StampField(line, kStampMinuteColumn, 2);
  stamp.Second = StampField(line, kStampSecondColumn, 2);
  return stamp;
}

bool IsContinuationLine(std::string_view line) {
  return !line.empty() && line[0] == ' ' && line.find_first_not_of(' ') != std::string_view::npos;
}
