// Counting a listing's entry lines by state, with the sums of their sizes.
#ifndef DORIK_ANALYSIS_ENTRYSTATISTICS_H
#define DORIK_ANALYSIS_ENTRYSTATISTICS_H

#include <cstdint>
#include <string_view>


// Slots 1 to 3 hold the current directory's entries by state (the slot
// number is the EntryState); slot 4 is the conference accumulator: on-line
// files and whole kilobytes, floored per directory.
constexpr int kOnlineSlot = 1;
constexpr int kDeletedSlot = 2;
constexpr int kOffLineSlot = 3;
constexpr int kConferenceSlot = 4;

struct TallySlot {
  int64_t Count;  // whole files, exact however many
  int64_t Bytes;  // byte sum (kilobytes in slot 4); 64-bit so large directories never overflow
};

struct Tally {
  TallySlot Slots[5];  // index 0 unused
};

// Where the body of a listing lies in the file that was counted: the body
// copy takes it from there without reading it again when its bytes are
// already the lines it would write.
struct BodyExtent {
  int64_t Start = -1;      // where the first line of the body starts; -1: the listing has no body
  int64_t End = 0;         // where the text ends
  bool AsWritten = false;  // every line of the body ends with CR LF and holds no byte 0
};

// Adds the entries of the named listing to slots 1 to 3 and finds its body.
// The listing is expected to exist. Shows the reading mark once, before the
// first line, unless the file is empty.
void CountEntries(std::string_view listingPath, Tally& tally, BodyExtent& body);

// The same for a listing open on the Input channel `channel`, which is left
// open at the end of its text.
void CountOpenListing(int channel, Tally& tally, BodyExtent& body);

// Adds slot 1 to the conference accumulator: its count, and its byte sum in
// whole kilobytes rounded down.
void AccumulateDirectory(Tally& tally);

// Sets slots 1 to 3 to zero.
void ClearDirectorySlots(Tally& tally);

// Sets slot 4 to zero.
void ClearConferenceSlot(Tally& tally);

#endif
