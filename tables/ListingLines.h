// The reading rules of a listing file: which lines are entry lines, the
// columns of an entry's size and state, where the body begins, and the stamp
// line that a rewrite leaves in the banner.
//
// Columns count from 1. A field that lies partly beyond the end of a line
// holds only the characters that are there.
#ifndef DORIK_TABLES_LISTINGLINES_H
#define DORIK_TABLES_LISTINGLINES_H

#include <cstdint>
#include <string_view>

enum EntryState : int {
  kNoState = 0,
  Online = 1,    // state field in date form with a value of 1 or more
  Deleted = 2,   // "DELETED" in columns 24 to 30
  OffLine = 3,   // "OFF-LINE" in columns 24 to 31
};

// Columns of an entry line.
// The size field takes the eight columns from the end of the name field
// (column 13) to column 21, so sizes up to 99,999,999 read whole.
constexpr int kSizeColumn = 14;        // columns 14-21
constexpr int kSizeWidth = 8;
constexpr int kStateColumn = 24;       // columns 24-31
constexpr int kStateWidth = 8;

// Columns of the stamp line (with colour codes of four characters).
constexpr int kStampMarkColumn = 28;   // "Last Updated" in columns 28-39
constexpr std::string_view kStampMark = "Last Updated";
constexpr int kStampMonthColumn = 45;
constexpr int kStampDayColumn = 48;
constexpr int kStampYearColumn = 51;
constexpr int kStampHourColumn = 59;
constexpr int kStampMinuteColumn = 62;
constexpr int kStampSecondColumn = 65;

// The state of a line, or kNoState.
EntryState EntryStateOf(std::string_view line);

// ParseNumber of columns 14 to 21; 0 when they hold no number.
double EntrySize(std::string_view line);

// The entry test: not empty, first character code 48 to 121, not beginning
// with "@X", and a state.
bool IsCountedEntry(std::string_view line);
bool IsBodyStart(std::string_view line);

// The state of a line that passes the entry test, kNoState for any other.
EntryState CountedEntryState(std::string_view line);

// The entry test, the state and the size field of a line in one pass over
// its fixed columns, for the count: the same answers as CountedEntryState
// and EntrySize, read directly from the bytes for a line of the common form
// (at least 31 characters; for an entry, a date or DELETED or OFF-LINE and
// a size of blanks and digits right-aligned to column 21), without a branch
// that depends on whether the line is an entry; any other line is left to
// those two.
struct CountedLine {
  EntryState State;  // CountedEntryState(line)
  bool WholeSize;    // Size holds the size; false for an entry whose size field needs EntrySize(line)
  int64_t Size;      // EntrySize(line) (at most 99,999,999), 0 for a line with no state
};
CountedLine ReadCountedLine(std::string_view line);

// A line that begins with a blank and holds more than blanks: after an
// entry line and before the next one, a continuation line of that entry.
bool IsContinuationLine(std::string_view line);

// Columns 28 to 39 are exactly "Last Updated".
bool IsStampLine(std::string_view line);

struct ListingStamp {
  int Month;
  int Day;
  int Year;
  int Hour;
  int Minute;
  int Second;
};

// Reads the stamp of a line that passes IsStampLine.
ListingStamp ReadListingStamp(std::string_view line);

#endif
