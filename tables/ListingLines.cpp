#include "tables/ListingLines.h"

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
