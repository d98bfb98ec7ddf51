// Fuzz target: the listing line tests and number parsing on one line of
// arbitrary bytes. Besides running clean under the sanitizers, the answers
// must keep the properties the reading rules promise: the count test and
// the start test are the entry test; the state is read from columns 24 to
// 31 alone and the size from columns 14 to 21 alone; a stamp line is known
// by columns 28 to 39; leading blanks never change a number, and neither
// does a character that cannot continue one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/Format.h"
#include "tables/ListingLines.h"

namespace {

bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string_view Columns(std::string_view line, size_t column, size_t width) {
  if (column - 1 >= line.size()) return {};
  return line.substr(column - 1, width);
}

void CheckNumber(std::string_view text) {
  double value = ParseNumber(text);
  FUZZ_CHECK(!std::isnan(value), "ParseNumber never gives NaN");
  std::string padded = " \t\r\n " + std::string(text);
  FUZZ_CHECK(SameNumber(ParseNumber(padded), value), "leading blanks, tabs, CR and LF are skipped");
  std::string stopped = std::string(text) + "Z";
  FUZZ_CHECK(SameNumber(ParseNumber(stopped), value), "a character that cannot continue a number ends it");
  // Plain digits read as the whole number they spell.
  bool digits = !text.empty() && text.size() <= 15;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    FUZZ_CHECK(value == static_cast<double>(std::strtoull(std::string(text).c_str(), nullptr, 10)),
               "plain digits read as their number");
  }
}

void CheckLine(std::string_view line) {
  EntryState state = EntryStateOf(line);
  bool counted = IsCountedEntry(line);
  FUZZ_CHECK(IsBodyStart(line) == counted, "the start test is the count test");
  unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
  bool looksLikeEntry = !line.empty() && first >= 48 && first <= 121 && line.substr(0, 2) != "@X";
  FUZZ_CHECK(counted == (looksLikeEntry && state != kNoState), "the entry test");

  if (Columns(line, 24, 7) == "DELETED") FUZZ_CHECK(state == Deleted, "DELETED marks a deleted file");
  if (Columns(line, 24, 8) == "OFF-LINE") FUZZ_CHECK(state == OffLine, "OFF-LINE marks a file off line");
  if (line.size() > 31) FUZZ_CHECK(EntryStateOf(line.substr(0, 31)) == state, "nothing after column 31 counts");
  if (line.size() >= 23) {
    std::string other(23, '#');
    other.append(line.substr(23));
    FUZZ_CHECK(EntryStateOf(other) == state, "nothing before column 24 counts for the state");
  }

  double size = EntrySize(line);
  FUZZ_CHECK(!std::isnan(size), "a size is a number");
  FUZZ_CHECK(SameNumber(size, ParseNumber(Columns(line, 14, 8))), "the size is columns 14 to 21");
  if (line.size() > 21) FUZZ_CHECK(SameNumber(EntrySize(line.substr(0, 21)), size), "nothing after column 21 counts");

  bool stamp = IsStampLine(line);
  FUZZ_CHECK(stamp == (Columns(line, 28, 12) == "Last Updated"), "a stamp line is known by columns 28 to 39");
  if (stamp) {
    // Fields whose value fits 16 bits read as that value; others would end
    // the run with "Overflow", which is not tried here.
    const size_t columns[6] = {45, 48, 51, 59, 62, 65};
    const size_t widths[6] = {2, 2, 4, 2, 2, 2};
    int expected[6];
    bool fits = true;
    for (int i = 0; i < 6; ++i) {
      double value = RoundHalfEvenValue(ParseNumber(Columns(line, columns[i], widths[i])));
      fits = fits && value >= -32768 && value <= 32767;
      expected[i] = fits ? static_cast<int>(value) : 0;
    }
    if (fits) {
      ListingStamp read = ReadListingStamp(line);
      FUZZ_CHECK(read.Month == expected[0] && read.Day == expected[1] && read.Year == expected[2] &&
                     read.Hour == expected[3] && read.Minute == expected[4] && read.Second == expected[5],
                 "the stamp fields are their columns' numbers");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLine(text);
  CheckNumber(text);
  // Each piece between line ends on its own as well, as a listing is read.
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start && (start > 0 || i < text.size())) {
        CheckLine(text.substr(start, i - start));
        CheckNumber(text.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return 0;
}
