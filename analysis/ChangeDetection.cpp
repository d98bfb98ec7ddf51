/*
 * Fetches the file's last-write time, scans the open channel for a stamp line, rewinds, then
 * compares the two. The answer starts as Unchanged and a mismatch can only turn it to Regenerate,
 * so the order of the comparisons is free. An empty file skips the scan and ends as Regenerate.
 */
#include "analysis/ChangeDetection.h"

#include <cstdint>
#include <string>

#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "tables/ListingLines.h"

DirStatus CheckOpenListingChanged(int channel) {
  DirStatus answer = DirStatus::Unchanged;
  int16_t month = 0, day = 0, year = 0;
  int16_t hour = 0, minute = 0, second = 0;
  StampOfTime(OpenedIdentity(channel).Modified, month, day, year, hour, minute, second);
  if (hour == -1) {
    // An unreadable time counts as -1 hours with no minutes or seconds.
    minute = 0;
    second = 0;
  }

  bool found = false;
  std::string line, spill;
  if (FileLength(channel) > 0) {
    while (!AtEnd(channel)) {
      // The stamp's columns lie in the first piece of its line.
      LinePiece piece = ReadLinePiece(channel, spill);
      if (IsStampLine(piece.Text)) {
        line.assign(piece.Text);
        found = true;
        break;
      }
      SkipRestOfLine(channel, piece, spill);
    }
  }
  // Comes before the early return so that a listing without a stamp is also left at its start.
  RewindChannel(channel, 0);
  if (!found) return DirStatus::Regenerate;

  ListingStamp stamp = ReadListingStamp(line);
  int64_t fileSeconds = 3600 * int64_t{hour} + 60 * int64_t{minute} + second;
  int64_t stampSeconds = 3600 * int64_t{stamp.Hour} + 60 * int64_t{stamp.Minute} + stamp.Second;
  // Exactly 15 seconds still passes: 12:00:15 against 12:00:00 gives 43215 - 43200 = 15, while 16
  // regenerates.
  if (fileSeconds - stampSeconds > kStampTolerance) answer = DirStatus::Regenerate;
  if (stampSeconds - fileSeconds > kStampTolerance) answer = DirStatus::Regenerate;
  // Times are compared within a day, so 23:59:55 against 00:00:05 the next day regenerates though
  // only 10 seconds apart.
  if (stamp.Month != month) answer = DirStatus::Regenerate;
  if (stamp.Day != day) answer = DirStatus::Regenerate;
  if (stamp.Year != year) answer = DirStatus::Regenerate;
  return answer;
}
