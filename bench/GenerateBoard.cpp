// Generator of large synthetic boards for the benchmark.
//
// Writes, into an empty folder, a complete board that dorik can run on:
// DORIK.CNF, CNAMES.DRK, CONF.DRK, one directory table per conference, the
// listing files of every directory and of each conference's two upload
// pseudo-directories, and a few header texts (ALLFILES.DRK, DIRHEAD, TITLE and
// some per-directory header texts). Listings hold entry lines in the board's
// layout (name in columns 1-12, size right-aligned to column 21, date,
// "DELETED" or "OFF-LINE" in columns 24-31, description from column 34),
// continuation lines, and on some of them an old banner or a plain header at
// the top. Everything is derived from the seed and the directory's number, so
// two boards made with the same parameters hold the same listings.
//
// Listing paths have no extension (DIRS\D000001), so that the backup name
// with ".BAK" appended is a valid DOS name.
//
// The host paths of the distinct listing files are written, one a line, to
// the manifest file when one is named; the baseline reads it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

// The tables' layouts and the trim of the system itself; both are header-only,
// so the generator, built apart from the system, includes them by path.
#include "../platform/Format.h"
#include "../tables/TableLayouts.h"

namespace {

// The byte sum of one state in one directory must stay a signed 32-bit value.
constexpr double kByteSumLimit = 2.0e9;
constexpr int kLargestSize = 999999;           // six digits, columns 16-21
constexpr size_t kFlushSize = 1 << 20;

struct Parameters {
  std::string Folder;
  std::string Manifest;
  double TotalBytes = 16.0 * 1024 * 1024;
  int MainDirectories = 40;
  int OtherDirectories = 60;
  int Conferences = 4;
  int MainConference = 1;       // conference that holds the Main Board's directories
  int OthersFrom = 2;           // first conference that holds the other directories
  double SharedShare = 0.1;     // share of Main Board directories listed again elsewhere
  double UploadWeight = 1.0;    // size of the upload listings against the regular ones
  char ChangeDetection = 'N';
  char KeepBackups = 'Y';
  uint64_t Seed = 1;
};

// xorshift64*: fast and good enough for text.
struct Random {
  uint64_t State;
  uint64_t Next() {
    State ^= State >> 12;
    State ^= State << 25;
    State ^= State >> 27;
    return State * 2685821657736338717ULL;
  }
  int Below(int bound) { return static_cast<int>((Next() >> 33) % static_cast<uint64_t>(bound)); }
  int Between(int low, int high) { return low + Below(high - low + 1); }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

Random SeededRandom(uint64_t seed, uint64_t stream) {
  Random random{seed * 0x9E3779B97F4A7C15ULL ^ (stream + 1) * 0xBF58476D1CE4E5B9ULL};
  if (random.State == 0) random.State = 1;
  for (int i = 0; i < 4; ++i) random.Next();
  return random;
}

const char* const kWords[] = {
    "game",    "utility",  "shareware", "graphics", "editor",   "modem",    "terminal", "door",
    "archive", "viewer",   "player",    "sound",    "blaster",  "driver",   "update",   "patch",
    "fast",    "small",    "new",       "version",  "with",     "for",      "and",      "the",
    "adventure", "arcade", "puzzle",    "strategy", "disk",     "cache",    "memory",   "manager",
    "text",    "word",     "processor", "spreadsheet", "database", "font",  "printer",  "VGA",
    "EGA",     "CGA",      "mouse",     "keyboard", "macro",    "batch",    "menu",     "shell",
    "virus",   "scanner",  "cleaner",   "backup",   "compress", "unpack",   "BBS",      "mail",
    "reader",  "offline",  "QWK",       "list",     "tools",    "library",  "source",   "Pascal",
    "C",       "assembler", "compiler", "debugger", "tutorial", "docs",     "registered", "demo",
    "levels",  "maps",     "pictures",  "music",    "MOD",      "MIDI",     "clock",    "calendar"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "PAK", "ZOO", "COM", "DOC"};
constexpr int kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// Appends words until `text` holds about `length` characters.
void AppendWords(std::string& text, Random& random, size_t length) {
  size_t start = text.size();
  while (text.size() - start < length) {
    if (text.size() > start) text.push_back(' ');
    text.append(kWords[random.Below(kWordCount)]);
  }
  if (text.size() - start > length) text.resize(start + length);
}

void AppendPadded(std::string& text, std::string_view piece, size_t width) {
  text.append(piece.substr(0, width));
  if (piece.size() < width) text.append(width - piece.size(), ' ');
}

void AppendRightAligned(std::string& text, long value, size_t width) {
  char digits[24];
  int count = std::snprintf(digits, sizeof digits, "%ld", value);
  if (static_cast<size_t>(count) < width) text.append(width - count, ' ');
  text.append(digits, count);
}

void AppendTwoDigits(std::string& text, int value) {
  text.push_back(static_cast<char>('0' + value / 10 % 10));
  text.push_back(static_cast<char>('0' + value % 10));
}

// A banner of 13 lines as an older run would have left it: colour codes at the
// start of every line and a stamp from long ago, so change detection finds
// the listing changed.
void AppendOldBanner(std::string& text, Random& random, std::string_view description) {
  const std::string frame = "@X1F";
  const std::string horizontal(77, static_cast<char>(205));
  auto boxLine = [&](std::string_view inner) {
    text.append(frame);
    text.push_back(static_cast<char>(186));
    AppendPadded(text, inner, 77);
    text.append(frame);
    text.push_back(static_cast<char>(186));
    text.append("\r\n");
  };
  auto rule = [&]() {
    text.append(frame);
    text.push_back(static_cast<char>(204));
    text.append(horizontal);
    text.push_back(static_cast<char>(185));
    text.append("\r\n");
  };
  text.append(frame);
  text.push_back(static_cast<char>(201));
  text.append(horizontal);
  text.push_back(static_cast<char>(187));
  text.append("\r\n");
  boxLine("                         @X1ETHE SYNTHETIC BOARD");
  rule();
  boxLine(std::string("            @X1B") + std::string(description));
  rule();
  std::string stamp = "                  @X1ELast Updated on: ";
  AppendTwoDigits(stamp, random.Between(1, 12));
  stamp.push_back('-');
  AppendTwoDigits(stamp, random.Between(1, 28));
  stamp.append("-1994 at ");
  AppendTwoDigits(stamp, random.Between(0, 23));
  stamp.push_back(':');
  AppendTwoDigits(stamp, random.Between(0, 59));
  stamp.push_back(':');
  AppendTwoDigits(stamp, random.Between(0, 59));
  boxLine(stamp);
  rule();
  boxLine("  @X1A Files On Line       Files Off Line       Files Deleted");
  boxLine("  @X1B Total Files:    123    Total Files:    4    Total Files:    2");
  boxLine("  @X1B Total Bytes: 1,234,567 Total Bytes: 45,678 Total Bytes: 9,876");
  rule();
  boxLine("@X1E    FILE    LENGTH    DATE     DESCRIPTION");
  text.append(frame);
  text.push_back(static_cast<char>(200));
  text.append(horizontal);
  text.push_back(static_cast<char>(188));
  text.append("\r\n");
}

// A few lines of plain text an operator might keep at the top of a listing.
void AppendPlainHeader(std::string& text, Random& random) {
  text.append(std::string(60, '-'));
  text.append("\r\n");
  int lines = random.Between(2, 4);
  for (int i = 0; i < lines; ++i) {
    text.append("  ");
    AppendWords(text, random, random.Between(30, 60));
    text.append("\r\n");
  }
  text.append(std::string(60, static_cast<char>(205)));
  text.append("\r\n\r\n");
}

// One entry line and its continuation lines; returns nothing, adds the size
// to the byte sum of its state.
void AppendEntry(std::string& text, Random& random, int sizeCap, double sums[3]) {
  // File name, columns 1-12: the first character is a letter or a digit.
  std::string name;
  int stem = random.Between(3, 8);
  for (int i = 0; i < stem; ++i) {
    int pick = random.Below(36);
    name.push_back(static_cast<char>(pick < 26 ? 'A' + pick : '0' + pick - 26));
  }
  name.push_back('.');
  name.append(kExtensions[random.Below(kExtensionCount)]);
  AppendPadded(text, name, 12);

  int roll = random.Below(100);
  int state = roll < 3 ? 1 : roll < 5 ? 2 : 0;   // deleted 3 %, off line 2 %
  long size = random.Between(1, std::max(1, sizeCap));
  if (sums[state] + size > kByteSumLimit) size = random.Between(1, 999);
  sums[state] += static_cast<double>(size);

  text.push_back(' ');                            // column 13
  AppendRightAligned(text, size, 8);              // columns 14-21
  text.append("  ");                              // columns 22-23
  if (state == 1) {
    text.append("DELETED ");                      // columns 24-31
  } else if (state == 2) {
    text.append("OFF-LINE");
  } else {
    AppendTwoDigits(text, random.Between(1, 12));
    text.push_back('-');
    AppendTwoDigits(text, random.Between(1, 28));
    text.push_back('-');
    AppendTwoDigits(text, random.Between(88, 95));
  }
  text.append("  ");                              // columns 32-33
  AppendWords(text, random, random.Between(27, 46));   // from column 34
  text.resize(TrimTrailingBlanks(text).size());
  text.append("\r\n");

  int continuation = random.Below(10);
  int lines = continuation < 6 ? 0 : continuation < 9 ? 1 : random.Between(2, 3);
  for (int i = 0; i < lines; ++i) {
    text.append(std::string(33, ' '));
    text.append("| ");
    AppendWords(text, random, random.Between(25, 44));
    text.append("\r\n");
  }
}

bool WriteWhole(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string HostPath(const std::string& folder, std::string_view dosPath) {
  std::string path = folder + "/";
  for (char c : dosPath) path.push_back(c == '\\' ? '/' : c);
  return path;
}

// Writes one listing file of about `bytes` bytes.
bool WriteListing(const std::string& path, double bytes, uint64_t seed, uint64_t number,
                  std::string_view description) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  Random random = SeededRandom(seed, number);
  std::string text;
  text.reserve(kFlushSize + 4096);
  int header = random.Below(100);
  if (header < 50) {
    AppendOldBanner(text, random, description);
  } else if (header < 75) {
    AppendPlainHeader(text, random);
  }
  // An entry and its continuation lines take about 110 bytes on average.
  double expectedEntries = std::max(1.0, bytes / 110.0);
  int sizeCap = static_cast<int>(std::min<double>(kLargestSize, kByteSumLimit / expectedEntries));
  double sums[3] = {0, 0, 0};
  double written = 0;
  bool ok = true;
  while (written + static_cast<double>(text.size()) < bytes) {
    AppendEntry(text, random, sizeCap, sums);
    if (text.size() >= kFlushSize) {
      ok = ok && WriteWhole(file, text);
      written += static_cast<double>(text.size());
      text.clear();
    }
  }
  ok = ok && WriteWhole(file, text);
  return std::fclose(file) == 0 && ok;
}

bool WriteBinary(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = WriteWhole(file, bytes);
  return std::fclose(file) == 0 && ok;
}

void PutField(std::string& record, size_t offset, std::string_view text, size_t width) {
  for (size_t i = 0; i < width; ++i) record[offset + i] = i < text.size() ? text[i] : ' ';
}

void PutWord(std::string& record, size_t offset, unsigned value) {
  record[offset] = static_cast<char>(value & 0xFF);
  record[offset + 1] = static_cast<char>(value >> 8 & 0xFF);
}

std::string SettingsRecord(const Parameters& parameters) {
  std::string record(kSettingsRecordLength, ' ');
  PutField(record, kBoardNameOffset, "THE SYNTHETIC BOARD", kBoardNameWidth);
  PutField(record, kSummaryListPathOffset, "SUMMARY.TXT", kSummaryListPathWidth);
  for (const FlagSpec& flag : kFlagFields) record[flag.Offset] = 'Y';
  record[kChangeDetectionEnabledOffset] = parameters.ChangeDetection;
  record[kKeepBackupsOffset] = parameters.KeepBackups;
  // Colour pairs (foreground, background) of slots 1-8 and 13-19, all within
  // 0-15 so that every code is four characters long.
  const unsigned pairs[][2] = {{15, 1}, {14, 1}, {11, 1}, {14, 1}, {10, 1}, {11, 1}, {15, 1}, {14, 1},
                               {15, 1}, {14, 1}, {11, 1}, {10, 1}, {12, 1}, {15, 0}, {14, 0}};
  static_assert(std::size(pairs) == std::size(kColorFields));
  for (size_t i = 0; i < std::size(kColorFields); ++i) {
    PutWord(record, kColorFields[i].Offset, pairs[i][0]);
    PutWord(record, kColorFields[i].Offset + 2, pairs[i][1]);
  }
  return record;
}

std::string NumberedName(const char* prefix, int number, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%0*d", prefix, digits, number);
  return text;
}

struct Directory {
  std::string ListingPath;   // DOS path
  std::string Description;
  int Listing;               // index into the listing files, -1 for none
};

struct ListingFile {
  std::string DosPath;
  std::string Description;
  double Weight;
};

bool ParseArguments(int argc, char** argv, Parameters& parameters) {
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (option == "--out") parameters.Folder = value;
    else if (option == "--manifest") parameters.Manifest = value;
    else if (option == "--bytes") parameters.TotalBytes = std::strtod(value, nullptr);
    else if (option == "--main-dirs") parameters.MainDirectories = std::atoi(value);
    else if (option == "--other-dirs") parameters.OtherDirectories = std::atoi(value);
    else if (option == "--conferences") parameters.Conferences = std::atoi(value);
    else if (option == "--main-conference") parameters.MainConference = std::atoi(value);
    else if (option == "--others-from") parameters.OthersFrom = std::atoi(value);
    else if (option == "--shared") parameters.SharedShare = std::strtod(value, nullptr);
    else if (option == "--upload-weight") parameters.UploadWeight = std::strtod(value, nullptr);
    else if (option == "--change-detection") parameters.ChangeDetection = value[0];
    else if (option == "--keep-backups") parameters.KeepBackups = value[0];
    else if (option == "--seed") parameters.Seed = std::strtoull(value, nullptr, 10);
    else return false;
  }
  return !parameters.Folder.empty() && parameters.Conferences >= 1 && parameters.MainDirectories >= 0 &&
         parameters.OtherDirectories >= 0 && parameters.MainConference >= 1 &&
         parameters.MainConference <= parameters.Conferences &&
         (parameters.OtherDirectories == 0 ||
          (parameters.OthersFrom >= 1 && parameters.OthersFrom <= parameters.Conferences &&
           parameters.OthersFrom != parameters.MainConference));
}

void Usage() {
  std::fprintf(stderr,
               "usage: dorik-bench-gen --out FOLDER [--manifest FILE] [--bytes N]\n"
               "         [--main-dirs M] [--other-dirs O] [--conferences C]\n"
               "         [--main-conference K] [--others-from K] [--shared FRACTION]\n"
               "         [--upload-weight W] [--change-detection Y|N] [--keep-backups Y|N]\n"
               "         [--seed S]\n"
               "The Main Board's M directories go to conference K (default 1); the other\n"
               "O directories are spread over conferences from --others-from (default 2)\n"
               "to C, skipping the main one. FRACTION of the M directories are listed\n"
               "again in the other conferences. Conferences without directories get an\n"
               "empty directory table.\n");
}

}  // namespace

int main(int argc, char** argv) {
  Parameters parameters;
  if (!ParseArguments(argc, argv, parameters)) {
    Usage();
    return 2;
  }
  const std::string& folder = parameters.Folder;
  if (!MakeFolder(folder) || !MakeFolder(folder + "/DIRS") || !MakeFolder(folder + "/TABLES") ||
      !MakeFolder(folder + "/LISTS") || !MakeFolder(folder + "/UPLOADS")) {
    std::perror("dorik-bench-gen: cannot create the board's folders");
    return 1;
  }
  const int conferences = parameters.Conferences;
  Random layout = SeededRandom(parameters.Seed, 0xFFFFFFFFULL);

  // The listing files: regular directories first, then the upload listings.
  std::vector<ListingFile> listings;
  std::vector<std::vector<Directory>> tables(conferences + 1);
  const int regular = parameters.MainDirectories + parameters.OtherDirectories;
  for (int n = 1; n <= regular; ++n) {
    ListingFile listing;
    listing.DosPath = NumberedName("DIRS\\D", n, 6);
    listing.Description = NumberedName("Files area ", n, 5) + " ";
    AppendWords(listing.Description, layout, layout.Between(8, 20));
    listing.Weight = 0.3 + 1.4 * layout.Unit();
    listings.push_back(listing);
  }
  for (int n = 0; n < parameters.MainDirectories; ++n) {
    tables[parameters.MainConference].push_back({listings[n].DosPath, listings[n].Description, n});
  }
  std::vector<int> otherConferences;
  for (int c = parameters.OthersFrom; c <= conferences; ++c) {
    if (c != parameters.MainConference) otherConferences.push_back(c);
  }
  for (int n = 0; n < parameters.OtherDirectories; ++n) {
    int index = parameters.MainDirectories + n;
    int conference = otherConferences[static_cast<size_t>(n) * otherConferences.size() /
                                      static_cast<size_t>(parameters.OtherDirectories)];
    tables[conference].push_back({listings[index].DosPath, listings[index].Description, index});
  }
  // Main Board directories listed again in other conferences: spread evenly
  // over the Main Board's table and over the other conferences, each put at a
  // random place in its table.
  int shared = otherConferences.empty()
                   ? 0
                   : static_cast<int>(std::lround(parameters.SharedShare * parameters.MainDirectories));
  for (int s = 0; s < shared; ++s) {
    int index = static_cast<int>(static_cast<int64_t>(s) * parameters.MainDirectories / shared);
    int conference = otherConferences[static_cast<size_t>(s) % otherConferences.size()];
    std::vector<Directory>& table = tables[conference];
    size_t place = table.empty() ? 0 : static_cast<size_t>(layout.Below(static_cast<int>(table.size()) + 1));
    table.insert(table.begin() + static_cast<long>(place),
                 Directory{listings[index].DosPath, listings[index].Description, index});
  }

  // CNAMES.DRK, CONF.DRK, the directory tables and the upload listings.
  std::string conferenceTable;
  std::string selection;
  for (int c = 1; c <= conferences; ++c) {
    std::string record(kConferenceRecordLength, ' ');
    std::string name = c == 1 ? "MAIN BOARD" : NumberedName("CONF ", c, 4);
    PutField(record, kConferenceNameOffset, name, kConferenceNameWidth);
    ListingFile recent{NumberedName("UPLOADS\\R", c, 4), name + " Recent Uploads",
                       0.15 * parameters.UploadWeight};
    ListingFile privateUploads{NumberedName("UPLOADS\\P", c, 4), name + " Private Uploads",
                               0.05 * parameters.UploadWeight};
    PutField(record, kRecentUploadsPathOffset, recent.DosPath, kUploadsPathWidth);
    PutField(record, kPrivateUploadsPathOffset, privateUploads.DosPath, kUploadsPathWidth);
    PutField(record, kConferenceListPathOffset, NumberedName("LISTS\\C", c, 4) + ".TXT", kUploadsPathWidth);
    std::string tablePath = NumberedName("TABLES\\C", c, 4) + ".DIR";
    PutField(record, kDirectoryTablePathOffset, tablePath, kDirectoryTablePathWidth);
    conferenceTable += record;
    selection.push_back('X');
    listings.push_back(recent);
    listings.push_back(privateUploads);

    std::string table;
    for (const Directory& directory : tables[c]) {
      std::string entry(kDirectoryRecordLength, ' ');
      PutField(entry, kListingPathOffset, directory.ListingPath, kListingPathWidth);
      PutField(entry, kDescriptionOffset, directory.Description, kDescriptionWidth);
      table += entry;
    }
    if (!WriteBinary(HostPath(folder, tablePath), table)) {
      std::perror("dorik-bench-gen: cannot write a directory table");
      return 1;
    }
  }
  if (!WriteBinary(folder + "/DORIK.CNF", SettingsRecord(parameters)) ||
      !WriteBinary(folder + "/CNAMES.DRK", conferenceTable) ||
      !WriteBinary(folder + "/CONF.DRK", selection)) {
    std::perror("dorik-bench-gen: cannot write the tables");
    return 1;
  }

  // Header texts: the master list's, the conference lists', the title, and
  // the per-directory ones of each conference's first two directories and of
  // its Recent Uploads.
  const std::string headerText =
      "          Files of THE SYNTHETIC BOARD\r\n"
      "          Call us at 555-0100, 2400-14400 baud, 24 hours a day\r\n\r\n";
  bool ok = WriteBinary(folder + "/ALLFILES.DRK", headerText) &&
            WriteBinary(folder + "/DIRHEAD", "     The directories of this conference:\r\n\r\n") &&
            WriteBinary(folder + "/TITLE", "     Download what you like; upload what you can.\r\n");
  for (int c = 1; c <= conferences && ok; ++c) {
    const int numbers[3] = {1, 2, 1000};
    for (int number : numbers) {
      std::string name = std::to_string(c - 1) + std::to_string(number);
      ok = WriteBinary(folder + "/" + name, "  Header text " + name + " of this directory\r\n");
    }
  }
  if (!ok) {
    std::perror("dorik-bench-gen: cannot write the header texts");
    return 1;
  }

  // The listing files, their sizes in proportion to their weights.
  double totalWeight = 0;
  for (const ListingFile& listing : listings) totalWeight += listing.Weight;
  std::FILE* manifest = nullptr;
  if (!parameters.Manifest.empty()) {
    manifest = std::fopen(parameters.Manifest.c_str(), "w");
    if (manifest == nullptr) {
      std::perror("dorik-bench-gen: cannot write the manifest");
      return 1;
    }
  }
  for (size_t n = 0; n < listings.size(); ++n) {
    const ListingFile& listing = listings[n];
    double bytes = parameters.TotalBytes * listing.Weight / totalWeight;
    std::string path = HostPath(folder, listing.DosPath);
    if (!WriteListing(path, bytes, parameters.Seed, n, listing.Description)) {
      std::perror("dorik-bench-gen: cannot write a listing");
      return 1;
    }
    if (manifest != nullptr) std::fprintf(manifest, "%s\n", path.substr(folder.size() + 1).c_str());
  }
  if (manifest != nullptr && std::fclose(manifest) != 0) {
    std::perror("dorik-bench-gen: cannot write the manifest");
    return 1;
  }
  return 0;
}
