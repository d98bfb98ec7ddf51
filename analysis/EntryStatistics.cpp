#include "analysis/EntryStatistics.h"

#include <string>

#include "console/Screens.h"
#include "platform/Channels.h"
#include "platform/Format.h"
#include "tables/ListingLines.h"

namespace {

struct CountState {
  Tally* Counts;
  BodyExtent* Body;
};

// One piece of the listing; the fields of an entry lie in the first piece
// of its line.
bool CountPiece(void* context, const LinePiece& piece) {
  if (!piece.StartsLine) return true;
  CountState& count = *static_cast<CountState*>(context);
  std::string_view line = piece.Text;
  if (count.Body->Start < 0 && IsBodyStart(line)) count.Body->Start = piece.Offset;
  EntryState state = CountedEntryState(line);
  if (state != kNoState) {
    TallySlot& slot = count.Counts->Slots[state];
    slot.Count += 1;
    // The sum is formed in double precision and brought back to a whole
    // number, halves to even, on every addition.
    slot.Bytes = RoundHalfEven64(static_cast<double>(slot.Bytes) + EntrySize(line));
  }
  return true;
}

}  // namespace

void CountEntries(std::string_view listingPath, Tally& tally, BodyExtent& body) {
  OpenChannel(listingPath, kListingChannel, ChannelMode::Input);
  CountOpenListing(kListingChannel, tally, body);
  CloseChannel(kListingChannel);
}

void CountOpenListing(int channel, Tally& tally, BodyExtent& body) {
  body = BodyExtent();
  body.File = OpenedIdentity(channel);
  if (body.File.Known && body.File.Size == 0) {
    body.AsWritten = true;
    return;
  }
  ShowReadingMark();
  std::string spill;
  CountState count{&tally, &body};
  ReadEveryLinePiece(channel, spill, CountPiece, &count);
  body.End = TextOffset(channel);
  body.AsWritten = body.Start < 0 || ReadAsWritten(channel, body.Start);
}

void AccumulateDirectory(Tally& tally) {
  TallySlot& online = tally.Slots[kOnlineSlot];
  TallySlot& conference = tally.Slots[kConferenceSlot];
  conference.Count += online.Count;
  // Whole kilobytes, rounded down, exact for every 64-bit sum.
  int64_t kilobytes = online.Bytes / 1024;
  if (online.Bytes % 1024 < 0) --kilobytes;
  conference.Bytes += kilobytes;
}

void ClearDirectorySlots(Tally& tally) {
  for (int slot = kOnlineSlot; slot <= kOffLineSlot; ++slot) tally.Slots[slot] = TallySlot{0, 0};
}

void ClearConferenceSlot(Tally& tally) { tally.Slots[kConferenceSlot] = TallySlot{0, 0}; }
