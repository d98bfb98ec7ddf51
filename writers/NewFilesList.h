// The new-files list: the entries of the run's directories that are dated
// within the last DAYS days, in the board's own style.
//
// The list is the operator's header text NEWFILES.DRK (when present), then
// a section per directory that has new entries: a plain banner (the master
// list's, without colour codes) with the directory's description and the
// count and bytes of its new entries, those entries each with its
// continuation lines, and a spacer line; then a closing box with the totals.
// Colour codes in the header text and in the entries are carried unchanged.
//
// An entry is new when it passes the entry test in the on-line state, its
// date field (columns 24 to 31) is a real date written MM-DD-YY, and that
// date is at most DAYS days before the run's local date (today is 0 days
// before; a date after today is not new). Two-digit years 80 to 99 are 1980
// to 1999, 00 to 79 are 2000 to 2079. A continuation line of an entry is a
// line after it and before the next entry line that begins with a blank and
// holds more than blanks.
//
// The list is written to a temporary file beside its path and takes the
// path's place in one rename when the run finishes it. A directory's new
// entries are held until its end, since the banner comes before them: up to
// kHeldSectionBytes in memory, the rest in a temporary file.
#ifndef DORIK_WRITERS_NEWFILESLIST_H
#define DORIK_WRITERS_NEWFILESLIST_H

#include <cstdint>
#include <string_view>

#include "tables/Settings.h"

constexpr std::string_view kNewFilesHeadFileName = "NEWFILES.DRK";
constexpr std::string_view kNewFilesDefaultPath = "NEWFILES.TXT";

// The channel of the new-files list; no other writer of the run uses it.
constexpr int kNewFilesChannel = 10;

// The most bytes of one directory's new entries held in memory.
constexpr size_t kHeldSectionBytes = 1024 * 1024;

// A date of the calendar.
struct CalendarDate {
  int Year;   // four digits
  int Month;  // 1-12
  int Day;    // 1-31
};

// Reads columns 24 to 31 of a line as MM-DD-YY (two digits each, hyphens
// between) with the two-digit year window; false when they hold no real
// date (a month outside 1-12, a day the month does not have).
bool ReadEntryDate(std::string_view line, CalendarDate& date);

// Days since 1 January 1970 (negative before it).
int64_t DayNumber(const CalendarDate& date);

// The rule of a new entry for a line, today's date and DAYS.
bool IsNewEntry(std::string_view line, const CalendarDate& today, int days);

// Starts the list at `dosPath` (the run's local date is read now) and copies
// NEWFILES.DRK into it. `days` is 0 or more.
void StartNewFilesList(const Settings& settings, int days, std::string_view dosPath);

// True between StartNewFilesList and FinishNewFilesList.
bool NewFilesListActive();

// The directory step, for each directory whose entries go into the lists
// (never a Shared directory again, never Private Uploads): its description
// (34 characters, trailing blanks removed in the banner), then its body
// lines in pieces (the first piece of a line holds at least its first
// kLinePieceSize bytes, 64 KiB, or the whole line), then its end.
void NewFilesBeginDirectory(std::string_view description);
void NewFilesBodyPiece(std::string_view piece, bool startsLine, bool endsLine);
void NewFilesEndDirectory();

// Writes the closing box and puts the list in place.
void FinishNewFilesList();

// Ends the list without putting it in place: the file keeps its old text.
void AbandonNewFilesList();

#endif
