// Writes a small site through the site and new-files writers, as a run
// feeds them, for the browser and validity checks of browser_test.py:
//
//   dorik_web_sample SITE_FOLDER
//
// run in an empty working folder (the new-files list goes there). The clock
// is fixed at 24 December 2026, 10:00.
//
// What the checks rely on:
// - conference 1, "Colours", page d1-1.html: body line 2 (screen row 15,
//   after the 13 banner lines and the first entry) is three full blocks
//   yellow on blue, three blanks on blue, three full blocks light red on
//   blue with a blinking background (code @X9C), then " end" in grey;
// - conference 1, "Animals", page d1-2.html: WOMBAT.ZIP, "A marsupial
//   screensaver";
// - conference 2 "<i>Evil</i>", page d2-1.html: a hostile listing; each
//   attempt in it would set window.__pwned;
// - conference 1, "Long list", pages d1-3.html and d1-3-2.html: 2,100
//   entries F0001.ZIP to F2100.ZIP, each "paging test entry" (the first
//   page holds the banner's 13 lines and 1,987 entries);
// - conference 2 lists the Main Board's "Animals" again (shared).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "writers/NewFilesList.h"
#include "writers/WebSite.h"

namespace {

std::string Field(std::string_view text, size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::string Entry(std::string_view name, int size, std::string_view state, std::string_view description) {
  std::string sizeText = std::to_string(size);
  return Field(name, 15) + std::string(6 - sizeText.size(), ' ') + sizeText + "  " + Field(state, 8) + " " +
         std::string(description);
}

Tally Counts(int64_t online, int64_t bytes) {
  Tally tally{};
  tally.Slots[kOnlineSlot] = TallySlot{online, bytes};
  return tally;
}

Tally Totals(int64_t files, int64_t kilobytes) {
  Tally tally{};
  tally.Slots[kConferenceSlot] = TallySlot{files, kilobytes};
  return tally;
}

ConferenceRecord Conference(std::string_view name) {
  ConferenceRecord record;
  record.ConferenceName = Field(name, 13);
  return record;
}

void Directory(int listNumber, std::string_view description, std::string_view path, const Tally& tally,
               const std::vector<std::string>& lines) {
  WebBeginDirectory(listNumber, Field(description, 34), Field(path, 30), tally);
  NewFilesBeginDirectory(Field(description, 34));
  for (const std::string& line : lines) {
    WebBodyPiece(line, true, true);
    NewFilesBodyPiece(line, true, true);
  }
  NewFilesEndDirectory();
  WebEndDirectory();
}

// The same directory again in a later conference: counted, not shown again.
void SharedDirectory(int listNumber, std::string_view description, std::string_view path, const Tally& tally) {
  WebBeginDirectory(listNumber, Field(description, 34), Field(path, 30), tally);
  WebEndDirectory();
}

std::string Bytes(int from, int to) {
  std::string text;
  for (int b = from; b <= to; ++b) {
    if (b == '\r' || b == '\n') continue;
    text += static_cast<char>(b);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dorik_web_sample SITE_FOLDER\n");
    return 2;
  }
  ClockReading now = {2026, 12, 24, 10, 0, 0, 0};
  SetClockForTesting(&now);

  Settings settings{};
  settings.BoardName = "The Test Board";
  // The listing banner's colours: frame, board name, description, stamp,
  // count heading, count labels, numbers, column heading.
  const char* colours[][2] = {{"B", "1"}, {"F", "1"}, {"E", "1"}, {"A", "1"},
                              {"F", "1"}, {"B", "1"}, {"F", "1"}, {"E", "1"}};
  for (int slot = 1; slot <= 8; ++slot) {
    settings.ColorSlots[slot].Foreground = colours[slot - 1][0];
    settings.ColorSlots[slot].Background = colours[slot - 1][1];
  }

  StartWebSite(settings, argv[1]);
  StartNewFilesList(settings, 7, "NEWFILES.TXT");

  WebBeginConference(1, Conference("Main Board"));
  Directory(1, "Colours", "COLOURS.LST", Counts(1, 100),
            {Entry("COLOUR.ZIP", 100, "12-24-26", "@X0FColour test"),
             "@X1E\xDB\xDB\xDB   @X9C\xDB\xDB\xDB@X07 end",
             "\xC9\xCD\xCD\xCD\xBB box \xC4\xC4\xC4"});
  Directory(2, "Animals", "ANIMALS.LST", Counts(2, 3000),
            {Entry("WOMBAT.ZIP", 2000, "12-20-26", "A marsupial screensaver"),
             "                                | with sound",
             Entry("OTTER.ZIP", 1000, "01-05-99", "River otters")});
  // A long directory: more lines than a page holds, each an entry with
  // the word "paging"; F2050.ZIP is on the second page.
  std::vector<std::string> many;
  for (int number = 1; number <= 2100; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.ZIP", number);
    many.push_back(Entry(name, number, "01-01-99", "paging test entry"));
  }
  Directory(3, "Long list", "LONG.LST", Counts(2100, 2100 * 2101 / 2), many);
  WebEndConference(Totals(2103, 2));

  WebBeginConference(2, Conference("<i>Evil</i>"));
  Directory(1, "<b>Bad</b> & \"quotes\"", "EVIL.LST", Counts(1, 666),
            {Entry("EVIL.ZIP", 666, "12-24-26", "<script>window.__pwned=1</script>"),
             " <img src=x onerror=\"window.__pwned=2\"> <a href=\"javascript:window.__pwned=3\">click</a>",
             "<iframe src=\"https://example.com/\"></iframe><link rel=stylesheet href=\"https://example.com/x.css\">",
             "@X @XZZ @X1 @ @X1\"><script>window.__pwned=4</script>",
             "</pre></main><script src=\"https://example.com/x.js\"></script><style>body{display:none}</style>",
             std::string("controls:") + Bytes(0, 31),
             std::string("upper:") + Bytes(127, 255),
             "<svg onload=\"window.__pwned=5\"></svg>&lt;&amp;"});
  SharedDirectory(2, "Animals again", "ANIMALS.LST", Counts(2, 3000));
  WebEndConference(Totals(2, 2));

  FinishNewFilesList();
  FinishWebSite();
  return 0;
}
