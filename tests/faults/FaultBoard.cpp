/*
 * Builds a board of seeded random listings on disk and keeps, for each listing, both its starting
 * text and the text a finished rewrite must have, so that a listing found after a run can be
 * judged old, rewritten or lost. GenerateFaultBoard plans the directories, makes each body, works
 * out the expected header and banner for it, and writes the old texts through RestoreListings.
 * Fingerprints taken before a run go to JudgeBoard afterwards; they match the listings by
 * position, so Listings must keep its order in between. StrayFiles looks separately for leftovers.
 */
#include "tests/faults/FaultBoard.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

namespace {

std::string S(size_t count, char c) { return std::string(count, c); }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

const char V = '\xBA';  // double vertical

// Slot k of 1-8 is foreground k on background 0, slot k of 13-19 is
// foreground k - 10 on background 1: every code is four characters and differs.
BoardSettings FaultColours() {
  BoardSettings settings;
  for (int k = 1; k <= 8; ++k) settings.Colours[k] = ColourPair{static_cast<uint16_t>(k), 0};
  for (int k = 13; k <= 19; ++k) settings.Colours[k] = ColourPair{static_cast<uint16_t>(k - 10), 1};
  return settings;
}
// Works for slots 1-8, whose code ends in the slot's own digit: C(4) is "@X04".
std::string C(int slot) { return "@X0" + std::to_string(slot); }

// A whole number right-justified in 13 columns with thousands separators,
// then 8 blanks: the count panel's mask.
std::string PanelNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  // 1234567 becomes "1,234,567", 9 characters, so 4 blanks go before it and 8 after, 21 in all.
  // More than 13 grouped characters would wrap the unsigned subtraction; every 32-bit value fits,
  // as 4,294,967,295 has exactly 13.
  return S(13 - grouped.size(), ' ') + grouped + S(8, ' ');
}

// Left and right fill of a centred title of `length` characters.
void CentreFills(size_t length, size_t& left, size_t& right) {
  // In all three cases left + length + right is 77, the width inside the frame: length 16 gives 30
  // and 31, 17 gives 30 and 30, 19 gives 28 and 30. The arithmetic is unsigned, so a title must
  // not be longer than 77.
  if (length % 2 == 0) {
    left = (76 - length) / 2;
    right = (78 - length) / 2;
  } else if (length % 4 == 1) {
    left = right = (77 - length) / 2;
  } else {
    left = (75 - length) / 2;
    right = (79 - length) / 2;
  }
}

std::string Centred(const std::string& title, char fill, const std::string& text) {
  size_t left, right;
  // The fills are measured on the title alone, because the colour codes do not count towards the
  // 77 columns.
  CentreFills(title.size(), left, right);
  return C(1) + V + S(left, fill) + text + title + C(1) + S(right, fill) + V;
}

struct Counts {
  uint64_t Files[4] = {0, 0, 0, 0};  // by state: 1 on line, 2 deleted, 3 off line
  uint64_t Bytes[4] = {0, 0, 0, 0};
};

// Capital letters stand for digits and everything else, "at" included, for itself. JudgeListing
// reads the text that way, and also lays it over a real stamp before it describes a difference.
const char kStampPlaceholder[] = "MM-DD-YYYY at HH:MM:SS";

// The listing banner, its stamp digits left as the placeholder; `stamp`
// receives the offset of the placeholder within the returned text.
std::string ListingBanner(const std::string& boardName, const std::string& description,
                          const Counts& counts, size_t& stamp) {
  const std::string f = C(1);
  std::vector<std::string> lines;
  lines.push_back(f + "\xC9" + S(77, '\xCD') + "\xBB");
  lines.push_back(Centred(boardName, ' ', C(2)));
  lines.push_back(f + "\xC7" + S(77, '\xC4') + "\xB6");
  lines.push_back(Centred(description, '\xC4', C(3)));
  lines.push_back(f + "\xC7" + S(77, '\xC4') + "\xB6");
  // 18 blanks, 17 characters of label, 22 of stamp and 20 blanks make up the 77 columns inside the
  // frame.
  std::string stampLine = f + V + S(18, ' ') + C(4) + "Last Updated on: ";
  size_t stampInLine = stampLine.size();
  stampLine += std::string(kStampPlaceholder) + S(20, ' ') + f + V;
  lines.push_back(stampLine);
  lines.push_back(f + "\xC7" + S(77, '\xC4') + "\xB6");
  lines.push_back(f + V + S(20, ' ') + C(5) + "ONLINE" + S(13, ' ') + "OFF-LINE" + S(14, ' ') + "DELETED" + f +
                  S(9, ' ') + V);
  // The numbers follow the headings above, on line, off line, deleted, so state 3 comes before
  // state 2.
  lines.push_back(f + V + C(6) + " Total Files:" + f + C(7) + PanelNumber(counts.Files[1]) +
                  PanelNumber(counts.Files[3]) + PanelNumber(counts.Files[2]) + f + " " + V);
  lines.push_back(f + V + C(6) + " Total Bytes:" + f + C(7) + PanelNumber(counts.Bytes[1]) +
                  PanelNumber(counts.Bytes[3]) + PanelNumber(counts.Bytes[2]) + f + " " + V);
  lines.push_back(f + "\xCC" + S(11, '\xCD') + "\xCB" + S(8, '\xCD') + "\xCB" + S(9, '\xCD') + "\xCB" +
                  S(46, '\xCD') + "\xB9");
  lines.push_back(f + V + C(8) + "    FILE   " + f + V + C(8) + " LENGTH" + f + " " + V + C(8) + "  DATE  " + f +
                  " " + V + " " + C(8) + "  DESCRIPTION                 DORIK v:3.0   " + f + " " + V);
  lines.push_back(f + "\xC8" + S(11, '\xCD') + "\xCA" + S(8, '\xCD') + "\xCA" + S(9, '\xCD') + "\xCA" +
                  S(46, '\xCD') + "\xBC");
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Index 5 is the stamp line, and text holds the five lines before it with their line ends. A
    // line added above the stamp must move this index too.
    if (i == 5) stamp = text.size() + stampInLine;
    text += lines[i];
    text += "\r\n";
  }
  return text;
}

const char* const kWords[] = {"archive", "utility", "game", "text", "viewer", "editor", "demo",
                              "shareware", "version", "update", "fast", "small", "graphics",
                              "sound", "driver", "manual", "source", "library", "fixed", "new"};

// All draws come from one generator, so adding, dropping or reordering a draw changes what is
// generated after it.
struct ListingMaker {
  std::mt19937_64 Random;
  explicit ListingMaker(uint64_t seed) : Random(seed) {}

  // A number from 0 to limit - 1; the limit must not be zero. The remainder does not depend on the
  // standard library, as the results of its distributions may.
  uint64_t Below(uint64_t limit) { return Random() % limit; }

  std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += kWords[Below(sizeof kWords / sizeof kWords[0])];
    }
    return text;
  }

  // One entry line: name in columns 1-15, size ending in column 21, the
  // state in columns 24-31, the description from column 34.
  std::string Entry(int number, uint64_t largestSize, Counts& counts) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    name += static_cast<char>('A' + Below(26));
    for (int i = 0; i < 6; ++i) name += kLetters[Below(36)];
    name += std::to_string(number % 10);
    name += ".ZIP";
    // Below 50000, so five digits at most, and the padding to 6 columns further down cannot go
    // negative.
    uint64_t size = Below(largestSize);
    std::string sizeText = std::to_string(size);
    // Out of 20 values one means deleted, one off line and 18 on line with a date. Each state text
    // is 8 characters long, hence the blank after DELETED; a shorter one would shift the
    // description.
    uint64_t pick = Below(20);
    int state;
    std::string stateText;
    if (pick == 0) {
      state = 2;
      stateText = "DELETED ";
    } else if (pick == 1) {
      state = 3;
      stateText = "OFF-LINE";
    } else {
      state = 1;
      char date[16];
      // Days stop at 28, so the date exists in every month.
      std::snprintf(date, sizeof date, "%02d-%02d-%02d", static_cast<int>(1 + Below(12)),
                    static_cast<int>(1 + Below(28)), static_cast<int>(80 + Below(20)));
      stateText = date;
    }
    // Tallied as the line is made, so the banner's totals agree with the body.
    counts.Files[state] += 1;
    counts.Bytes[state] += size;
    return Field(name, 15) + S(6 - sizeText.size(), ' ') + sizeText + "  " + stateText + "  " +
           Words(2 + static_cast<int>(Below(6)));
  }

  // Body lines adding up to about `bytes` bytes; the first one an entry line.
  std::vector<std::string> Body(size_t bytes, Counts& counts) {
    // Sizes small enough that no byte sum of a directory leaves 32 bits.
    uint64_t largestSize = std::min<uint64_t>(50000, 1500000000ull / (bytes / 50 + 1));
    // For 10,000,000 bytes the bound above is 1500000000 / 200001 = 7499, so 200,000 entries add
    // up to less than 1.5 billion.
    std::vector<std::string> lines;
    size_t total = 0;
    int number = 0;
    while (total < bytes || lines.empty()) {
      std::string line;
      // The fixed 9 makes the first line an entry without using up a draw. The body must start
      // that way to be told from the old header lines put before it.
      uint64_t pick = lines.empty() ? 9 : Below(10);
      if (pick == 0) {
        line = S(31, ' ') + "| " + Words(3 + static_cast<int>(Below(5)));  // continuation
      } else if (pick == 1 && Below(4) == 0) {
        // One line in 40 on average; the other picks of 1 become entries.
        line = "";  // a blank line inside the body
      } else {
        line = Entry(++number, largestSize, counts);
      }
      // The 2 is for the CR LF that Joined adds.
      total += line.size() + 2;
      lines.push_back(line);
    }
    return lines;
  }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  size_t size = 0;
  // The length is added up first so that a huge listing needs only one allocation.
  for (const std::string& line : lines) size += line.size() + 2;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Conference 1, directory 5 gives "05"; conference 2, directory 1000 gives "11000".
std::string HeaderName(int conference, int dirNumber) {
  return std::to_string(conference - 1) + std::to_string(dirNumber);
}

// A listing still to be generated. Upload listings carry the numbers 1000 and 1001 instead of a
// place in a table. Bytes is a target for the body, which stops at the first line that reaches it.
struct PlannedDirectory {
  std::string DosPath;
  std::string Description;
  int Conference;
  int DirNumber;
  size_t Bytes;
};

}  // namespace

// Words are loaded in the host's byte order, so values compare only with others from the same kind
// of machine. The size goes into the start value, and the products wrap at 64 bits, as unsigned
// arithmetic allows.
uint64_t Fingerprint(const std::string& bytes) {
  // FNV-1a over 8-byte words, then the tail: fast enough for hundreds of MB.
  uint64_t hash = 14695981039346656037ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return hash;
}

FaultBoard GenerateFaultBoard(const std::string& folder, const FaultBoardShape& shape) {
  FaultBoard board;
  board.Folder = folder;
  board.Shape = shape;
  ListingMaker maker(shape.Seed);

  BoardSettings settings = FaultColours();
  settings.BoardName = "FAULT TEST BOARD";
  settings.SummaryListPath = "SUMMARY.TXT";
  settings.SummaryListEnabled = shape.SummaryListEnabled;
  settings.ConferenceListEnabled = shape.ConferenceListEnabled;
  settings.TitleFileEnabled = 'Y';
  settings.RecentUploadsEnabled = 'Y';
  settings.PrivateUploadsEnabled = 'Y';
  settings.ChangeDetectionEnabled = shape.ChangeDetectionEnabled;
  settings.MasterListEnabled = shape.MasterListEnabled;
  settings.KeepBackups = shape.KeepBackups;
  std::vector<BoardConference> conferences = {
      {"Main Board", "UPLOADS\\MAINREC", "UPLOADS\\MAINPRIV", "MAIN.TXT", "MAIN.DIR"},
      {"Second Area", "UPLOADS\\AREAREC", "", "AREA2.TXT", "AREA2.DIR"},
  };
  WriteBoard(folder, settings, conferences);
  board.TableFiles = {folder + "/DORIK.CNF", folder + "/CNAMES.DRK", folder + "/CONF.DRK",
                      folder + "/MAIN.DIR", folder + "/AREA2.DIR"};

  const std::vector<std::string> title = {"*** Welcome to the fault test board ***", " Call again soon."};
  // The same title lines go into every expected rewrite further down, so file and expectation must
  // change together.
  WriteFile(folder + "/TITLE", Joined(title));
  WriteFile(folder + "/ALLFILES.DRK", Joined({"  All files of the fault test board"}));
  WriteFile(folder + "/DIRHEAD", Joined({"  Directories of this conference"}));

  auto sizeFor = [&](int index) {
    // Limits of 1000 and 5000 with index 3 give sizes from 1003 to 5002. Equal or reversed limits
    // give a span of 0, which must not reach Below.
    size_t span = shape.LargestListing > shape.SmallestListing ? shape.LargestListing - shape.SmallestListing : 0;
    return shape.SmallestListing + (span > 0 ? maker.Below(span) : 0) + static_cast<size_t>(index);
  };

  std::vector<PlannedDirectory> planned;
  std::vector<BoardDirectory> mainTable, secondTable;
  for (int d = 1; d <= shape.MainDirectories; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "DIRS\\M%03d", d);
    std::string description = "Main directory " + std::to_string(d) + " " + maker.Words(2);
    description = Field(description, 34);
    size_t bytes = sizeFor(d);
    // Replaces a size that was drawn all the same, so the rest of the plan does not depend on
    // whether there is a huge listing.
    if (d == shape.MainDirectories && shape.HugeListing > 0) bytes = shape.HugeListing;
    mainTable.push_back({name, description});
    planned.push_back({name, description, 1, d, bytes});
  }
  // Upload listings are planned here but get no table entry; their paths stand in the conference
  // records above.
  planned.push_back({"UPLOADS\\MAINREC", Field("Main Board Recent Uploads", 34), 1, 1000, sizeFor(0)});
  planned.push_back({"UPLOADS\\MAINPRIV", Field("Main Board Private Uploads", 34), 1, 1001, sizeFor(1)});
  for (int d = 1; d <= shape.SecondDirectories; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "AREA2\\F%03d", d);
    std::string description = Field("Second area " + std::to_string(d) + " " + maker.Words(3), 34);
    secondTable.push_back({name, description});
    planned.push_back({name, description, 2, d, sizeFor(d)});
  }
  // The Main Board's first directory again: shared, never rewritten here.
  if (shape.MainDirectories > 0) secondTable.push_back({mainTable[0].ListingPath, Field("Shared with Main", 34)});
  planned.push_back({"UPLOADS\\AREAREC", Field("Second Area Recent Uploads", 34), 2, 1000, sizeFor(2)});

  WriteFile(folder + "/MAIN.DIR", EncodeDirectories(mainTable));
  // This table also names the shared listing, which is planned only once, so one file never has
  // two expected texts.
  WriteFile(folder + "/AREA2.DIR", EncodeDirectories(secondTable));

  std::set<std::string> folders;
  for (size_t index = 0; index < planned.size(); ++index) {
    const PlannedDirectory& p = planned[index];
    FaultListing listing;
    listing.DosPath = p.DosPath;
    std::string relative = p.DosPath;
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    listing.HostPath = folder + "/" + relative;
    listing.HostFolder = listing.HostPath.substr(0, listing.HostPath.rfind('/'));
    folders.insert(listing.HostFolder);
    listing.ConferenceNumber = p.Conference;
    listing.DirNumber = p.DirNumber;

    Counts counts;
    std::vector<std::string> body = maker.Body(p.Bytes, counts);
    // Every seventh listing has no body at all: only header lines.
    bool noBody = index % 7 == 3 && p.Bytes != shape.HugeListing;
    std::vector<std::string> old;
    // 0 to 3, for no, two, three or four header lines. They go into OldText only: the expected
    // rewrite leaves them out.
    int oldHeader = static_cast<int>(maker.Below(4));
    if (oldHeader >= 1) old.push_back("Files on offer");
    if (oldHeader >= 1) old.push_back(" Old header of " + p.DosPath);
    if (oldHeader >= 2) old.push_back("@X1F" + S(60, '\xCD'));
    if (oldHeader >= 3) old.push_back(" " + maker.Words(6));
    if (noBody) {
      // The body drawn above is thrown away with its counts, so the banner must show zeros and end
      // the rewrite.
      counts = Counts();
      old.push_back(" nothing on offer yet");
      // Has a date, but at column 31 instead of 24, so it comes close to an entry without being
      // one.
      old.push_back("zero is no entry line either  01-01-90");
      body.clear();
    }
    std::string bodyText = Joined(body);
    listing.OldText = Joined(old) + bodyText;
    // Some listings end without a line end after their last line; the
    // rewrite ends every line. An empty last line without its line end is
    // no line at all, so such a listing keeps its line end.
    if (!body.empty() && maker.Below(5) == 0 && !body.back().empty()) {
      // Takes the last CR LF from the old text only; Body keeps it.
      listing.OldText.resize(listing.OldText.size() - 2);
    }
    listing.Body = bodyText;

    std::string prefix;
    std::string header = HeaderName(p.Conference, p.DirNumber);
    // Directories 1, 5, 9 and so on and the upload listings get a header text; the others are
    // expected to start with the title.
    if (p.DirNumber % 4 == 1 || p.DirNumber >= 1000) {
      std::vector<std::string> headerLines = {"  Header text " + header, " " + maker.Words(4)};
      WriteFile(folder + "/" + header, Joined(headerLines));
      prefix += Joined(headerLines);
      listing.HeaderTextName = header;
      // Taken before the title is added, because DropHeaderText cuts exactly this many characters
      // from the front.
      listing.HeaderTextLength = prefix.size();
    }
    prefix += Joined(title);
    size_t stamp = 0;
    std::string banner = ListingBanner(settings.BoardName, std::string(TrimRight(p.Description)), counts, stamp);
    // Turns the offset within the banner into one within the whole expected text, past header text
    // and title.
    listing.StampOffset = prefix.size() + stamp;
    listing.RewritePrefix = prefix + banner;
    board.TotalListingBytes += listing.OldText.size();
    board.Listings.push_back(std::move(listing));
  }
  board.ListingFolders.assign(folders.begin(), folders.end());
  RestoreListings(board);
  return board;
}

// Writes back the listings alone; backups and other files left by a run stay where they are.
void RestoreListings(const FaultBoard& board) {
  for (const FaultListing& listing : board.Listings) WriteFile(listing.HostPath, listing.OldText);
}

// Changes the expectation, not the disk, to a rewrite without the header text. The stamp moves
// forward by the length cut off, and the zero at the end makes a second call do nothing.
void DropHeaderText(FaultListing& listing) {
  listing.RewritePrefix.erase(0, listing.HeaderTextLength);
  listing.StampOffset -= listing.HeaderTextLength;
  listing.HeaderTextLength = 0;
}

ListingVerdict JudgeListing(const FaultListing& listing, const std::string& actual, uint64_t oldFingerprint,
                            std::string& why) {
  const std::string& prefix = listing.RewritePrefix;
  size_t stamp = listing.StampOffset;
  bool sameSize = actual.size() == listing.RewriteSize();
  // Compares what lies before and after the stamp. The size test comes first, so a short file
  // never reaches these offsets.
  bool head = sameSize && actual.compare(0, stamp, prefix, 0, stamp) == 0 &&
              actual.compare(stamp + kStampTextLength, prefix.size() - stamp - kStampTextLength, prefix,
                             stamp + kStampTextLength, prefix.size() - stamp - kStampTextLength) == 0;
  bool stampShape = false;
  if (head) {
    // "MM-DD-YYYY at HH:MM:SS", digits where the placeholder has letters.
    stampShape = true;
    for (size_t i = 0; i < kStampTextLength; ++i) {
      char shape = kStampPlaceholder[i];
      char c = actual[stamp + i];
      bool digit = c >= '0' && c <= '9';
      if ((shape >= 'A' && shape <= 'Z') ? !digit : c != shape) stampShape = false;
    }
  }
  bool body = head && actual.compare(prefix.size(), std::string::npos, listing.Body) == 0;
  // Tested before the old fingerprint: a listing that was already rewritten before the run matches
  // both and counts as rewritten.
  if (head && stampShape && body) return ListingVerdict::Rewritten;
  if (Fingerprint(actual) == oldFingerprint) return ListingVerdict::Old;

  // Describe the loss against the rewrite it comes closest to.
  std::string expected = prefix + listing.Body;
  std::string shown = actual;
  // Lays the placeholder over the time of the run, which would otherwise show up as the first
  // difference.
  if (shown.size() >= stamp + kStampTextLength) shown.replace(stamp, kStampTextLength, kStampPlaceholder);
  why = listing.DosPath + ": neither its old text nor a complete rewrite; against the rewrite: " +
        FirstDifference(expected, shown);
  return ListingVerdict::Lost;
}

// One value per listing, in the order of Listings. A missing file reads as empty text and gets the
// fingerprint of that.
std::vector<uint64_t> TakeFingerprints(const FaultBoard& board) {
  std::vector<uint64_t> result;
  for (const FaultListing& listing : board.Listings) result.push_back(Fingerprint(ReadFile(listing.HostPath)));
  return result;
}

// A listing and its ".BAK" are expected; any other name in a listing folder is returned with its
// host path, such as a temporary file left by a run cut short. The board folder itself is not
// searched, and a folder that cannot be opened adds nothing.
std::vector<std::string> StrayFiles(const FaultBoard& board) {
  std::set<std::string> known;
  for (const FaultListing& listing : board.Listings) {
    known.insert(listing.HostPath);
    known.insert(listing.HostPath + ".BAK");
  }
  std::vector<std::string> stray;
  for (const std::string& folder : board.ListingFolders) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (known.count(folder + "/" + name) == 0) stray.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  return stray;
}

// Needs one entry in `before` for each listing. After receives the new fingerprints in the same
// order, so it can serve as `before` for the next run.
BoardVerdict JudgeBoard(const FaultBoard& board, const std::vector<uint64_t>& before) {
  BoardVerdict verdict;
  for (size_t i = 0; i < board.Listings.size(); ++i) {
    std::string why;
    std::string actual = ReadFile(board.Listings[i].HostPath);
    verdict.After.push_back(Fingerprint(actual));
    switch (JudgeListing(board.Listings[i], actual, before[i], why)) {
      case ListingVerdict::Old: ++verdict.Old; break;
      case ListingVerdict::Rewritten:
        ++verdict.Rewritten;
        // A rewrite with the same bytes as before the run, such as one left by an earlier run,
        // adds to Rewritten but not to Changed.
        if (verdict.After.back() != before[i]) ++verdict.Changed;
        verdict.RewrittenIndexes.push_back(static_cast<int>(i));
        break;
      case ListingVerdict::Lost:
        ++verdict.Lost;
        // Later losses are only counted.
        if (verdict.FirstLoss.empty()) verdict.FirstLoss = why;
        break;
    }
  }
  return verdict;
}
