/*
 * Walks the selected conferences once ahead of the real passes and notes one listing size per
 * directory step. The sum goes to the progress as its total, and the sizes are then handed out one
 * by one. Both walks must take the steps in the same order, or sizes would be credited to the
 * wrong listings.
 */
#include "run/Survey.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/Progress.h"
#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "tables/ConferenceTables.h"

namespace {

std::vector<int64_t> gSizes;
size_t gNext = 0;

// The bytes of a listing that is a plain file; 0 for any other.
int64_t ListingBytes(std::string_view listingPath) {
  std::string hostPath;
  // Classified before opening, so a listing that is missing or no plain file is never opened here.
  if (ClassifyFile(listingPath, hostPath) != HostFileKind::Plain) return 0;
  OpenChannel(listingPath, kListingChannel, ChannelMode::Input);
  int64_t bytes = FileLength(kListingChannel);
  CloseChannel(kListingChannel);
  return bytes;
}

}  // namespace

void SurveyBoard(const Settings& settings) {
  gSizes.clear();
  gNext = 0;
  OpenChannel(kConferenceFileName, kTableChannel, ChannelMode::Record, kConferenceRecordLength);
  OpenChannel(kSelectionFileName, kSelectionChannel, ChannelMode::Record, kSelectionRecordLength);
  int64_t conferences = FileLength(kSelectionChannel);
  for (int64_t number = 1; number <= conferences; ++number) {
    unsigned char mark = 0;
    ReadRecord(kSelectionChannel, number, &mark);
    if (mark != kSelectedMark) continue;
    unsigned char record[kConferenceRecordLength];
    ReadRecord(kTableChannel, number, record);
    ConferenceRecord conference = DecodeConferenceRecord(record);
    if (!FileExists(conference.DirectoryTablePath)) continue;
    OpenChannel(conference.DirectoryTablePath, kDirectoryChannel, ChannelMode::Record, kDirectoryRecordLength);
    int64_t count = DirectoryCount(FileLength(kDirectoryChannel));
    unsigned char directoryRecord[kDirectoryRecordLength];
    for (int64_t j = 1; j <= count; ++j) {
      ReadRecord(kDirectoryChannel, j, directoryRecord);
      // A size of 0 is stored too: leaving it out would shift the sizes of all later steps.
      gSizes.push_back(ListingBytes(DecodeDirectoryRecord(directoryRecord).ListingPath));
    }
    CloseChannel(kDirectoryChannel);
    if (ProcessesRecentUploads(settings)) gSizes.push_back(ListingBytes(conference.RecentUploadsPath));
    if (ProcessesPrivateUploads(settings)) gSizes.push_back(ListingBytes(conference.PrivateUploadsPath));
  }
  CloseChannel(kTableChannel);
  CloseChannel(kSelectionChannel);
  int64_t bytes = 0;
  for (int64_t size : gSizes) bytes += size;
  SetProgressTotals(static_cast<int>(gSizes.size()), bytes);
}

// Each call uses up one size, so it must be called once per step. Sizes 500, 0 and 1200 come back
// in that order, and further calls give 0.
int64_t NextSurveyedListingBytes() { return gNext < gSizes.size() ? gSizes[gNext++] : 0; }
