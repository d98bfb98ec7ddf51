// The Main Board roster: the listing paths of the Main Board's directory
// table, as stored (30 characters, trailing blanks included), against which
// the directories of later conferences are tested.
#ifndef DORIK_ANALYSIS_MAINBOARDROSTER_H
#define DORIK_ANALYSIS_MAINBOARDROSTER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MainBoardRoster {
  std::string Paths;            // the entries one after the other, 30 characters each
  int64_t EntryCount = 0;       // number of entries
  std::vector<uint32_t> Index;  // open addressing over the entries: entry number + 1, or 0 for a free slot
};

// Fills the roster from the Main Board's directory table, one entry per
// whole record in record order. The table is opened and closed here.
void BuildMainBoardRoster(std::string_view directoryTablePath, MainBoardRoster& roster);

// True when `listingPath` (30 characters as stored) equals an entry exactly,
// byte for byte; an empty roster answers no. The answer is that of a search
// through every entry; the index only finds it without one.
bool IsOnRoster(const MainBoardRoster& roster, std::string_view listingPath);

// The roster of a directory table's bytes, as BuildMainBoardRoster reads
// them (the board tool's check).
void MakeRosterFromTable(std::string_view table, MainBoardRoster& roster);

// Builds the index over the roster's entries.
void IndexRoster(MainBoardRoster& roster);

#endif
