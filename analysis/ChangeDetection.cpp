#include "analysis/ChangeDetection.h"

#include <cstdint>
#include <string>

#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "tables/ListingLines.h"

DirStatus CheckListingChanged(std::string_view listingPath) {
  DirStatus answer = Unchanged;
  int16_t month = 0, day = 0, year = 0;
  int16_t hour = 0, minute = 0, second = 0;
  FileDate(listingPath, month, day, year);
  FileTime(listingPath, hour, minute, second);
  if (hour == -1) {
    // An unreadable time counts as -1 hours with no minutes or seconds.
    minute = 0;
    second = 0;
  }

  bool found = false;
  std::string line, spill;
  OpenChannel(listingPath, kListingChannel, ChannelMode::Input);
  if (FileLength(kListingChannel) > 0) {
    while (!AtEnd(kListingChannel)) {
      // The stamp's columns lie in the first piece of its line.
      LinePiece piece = ReadLinePiece(kListingChannel, spill);
      if (IsStampLine(piece.Text)) {
        line.assign(piece.Text);
        found = true;
        break;
      }
      SkipRestOfLine(kListingChannel, piece, spill);
    }
  }
  CloseChannel(kListingChannel);
  if (!found) return Regenerate;

  ListingStamp stamp = ReadListingStamp(line);
  int64_t fileSeconds = 3600 * int64_t{hour} + 60 * int64_t{minute} + second;
  int64_t stampSeconds = 3600 * int64_t{stamp.Hour} + 60 * int64_t{stamp.Minute} + stamp.Second;
  if (fileSeconds - stampSeconds > kStampTolerance) answer = Regenerate;
  if (stampSeconds - fileSeconds > kStampTolerance) answer = Regenerate;
  if (stamp.Month != month) answer = Regenerate;
  if (stamp.Day != day) answer = Regenerate;
  if (stamp.Year != year) answer = Regenerate;
  return answer;
}
