#include "analysis/EntryStatistics.h"

#include <cstdint>
#include <string>

#include "console/Screens.h"
#include "platform/Channels.h"
#include "platform/Format.h"
#include "tables/ListingLines.h"

namespace {

constexpr int64_t kExactLimit = int64_t{1} << 53;  // every whole number up to it is exact in a double

// The sum of one state's entries since it was last added to its slot.
struct PendingSum {
  int64_t Count = 0;
  int64_t Bytes = 0;
  int64_t Room = INT64_MAX;  // Bytes may grow to this much and the slot's sum stay within 2^53
};

struct CountState {
  Tally* Counts;
  BodyExtent* Body;
  PendingSum Pending[kOffLineSlot + 1];  // index 0 takes the lines with no state, and is dropped
};

// The sum of a slot is formed in double precision and brought back to a
// whole number, halves to even, on every addition. Whole sizes added to a
// whole sum that stays within 2^53 of zero are exact in a double, so such
// additions may be made in integers and in any grouping: they are gathered
// in the pending sums, and added to the slots before any other addition.
void SettlePending(CountState& count) {
  for (int state = kOnlineSlot; state <= kOffLineSlot; ++state) {
    TallySlot& slot = count.Counts->Slots[state];
    PendingSum& pending = count.Pending[state];
    slot.Count += pending.Count;
    slot.Bytes += pending.Bytes;
    pending.Count = pending.Bytes = 0;
    pending.Room = slot.Bytes >= -kExactLimit ? kExactLimit - slot.Bytes : -1;
  }
}

// An entry whose size is not a whole number of the plain form, or whose
// sum would leave the range where a double is exact.
void AddExactly(CountState& count, EntryState state, double size) {
  SettlePending(count);
  TallySlot& slot = count.Counts->Slots[state];
  slot.Count += 1;
  slot.Bytes = RoundHalfEven64(static_cast<double>(slot.Bytes) + size);
  SettlePending(count);
}

// One piece of the listing; the fields of an entry lie in the first piece
// of its line.
inline void CountPiece(CountState& count, const LinePiece& piece) {
  if (!piece.StartsLine) return;
  std::string_view line = piece.Text;
  if (count.Body->Start < 0 && IsBodyStart(line)) count.Body->Start = piece.Offset;
  CountedLine counted = ReadCountedLine(line);
  if (!counted.WholeSize) {
    AddExactly(count, counted.State, EntrySize(line));
    return;
  }
  // A line with no state adds 0 to the pending sum that is dropped.
  PendingSum& pending = count.Pending[counted.State];
  if (pending.Bytes + counted.Size > pending.Room) {
    AddExactly(count, counted.State, static_cast<double>(counted.Size));
    return;
  }
  pending.Count += 1;
  pending.Bytes += counted.Size;
}

}  // namespace

void CountEntries(std::string_view listingPath, Tally& tally, BodyExtent& body) {
  OpenChannel(listingPath, kListingChannel, ChannelMode::Input);
  CountOpenListing(kListingChannel, tally, body);
  CloseChannel(kListingChannel);
}

void CountOpenListing(int channel, Tally& tally, BodyExtent& body) {
  body = BodyExtent();
  FileIdentity file = OpenedIdentity(channel);
  if (file.Known && file.Size == 0) {
    body.AsWritten = true;
    return;
  }
  ShowReadingMark();
  std::string spill;
  CountState count{&tally, &body, {}};
  SettlePending(count);
  ReadEveryLinePiece(channel, spill, [&count](const LinePiece& piece) { CountPiece(count, piece); });
  SettlePending(count);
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
