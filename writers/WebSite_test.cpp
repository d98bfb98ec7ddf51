#include "writers/WebSite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <errno.h>

#include "platform/Clock.h"
#include "platform/HostCalls.h"
#include "tests/TestSupport.h"
#include "writers/NewFilesList.h"
#include "writers/SearchIndex.h"

namespace {

std::string Span(std::string_view classes, std::string_view text) {
  return "<span class=\"" + std::string(classes) + "\">" + std::string(text) + "</span>";
}

TEST(WebScreenTest, ColourCodesEscapesAndCharacters) {
  struct Case {
    std::string Text;
    std::string Html;
  };
  // Light grey on black is the screen's own colour and needs no span.
  const Case cases[] = {
      {"plain", "plain\n"},
      {"@X1Fhi", Span("fF b1", "hi\n")},
      {"@X1fhi", Span("fF b1", "hi\n")},
      {"@Xa0x", Span("f0 b2 k", "x\n")},
      {"@X9Ehi", Span("fE b1 k", "hi\n")},
      {"@XF7x", Span("f7 b7 k", "x\n")},
      {"@X87x", Span("f7 b0 k", "x\n")},
      {"@X1F@X2Eab", Span("fE b2", "ab\n")},
      {"a@X4Cb", "a" + Span("fC b4", "b\n")},
      {"@X4Ca@X07b@X4Cc", Span("fC b4", "a") + "b" + Span("fC b4", "c\n")},
      // A code that repeats the colour changes nothing.
      {"@X4Ca@X4Cb", Span("fC b4", "ab\n")},
      // Anything else after "@" is text.
      {"@x1Fhi", "@x1Fhi\n"},
      {"@XG1x", "@XG1x\n"},
      {"@X1", "@X1\n"},
      {"x@", "x@\n"},
      {"@@X12a", "@" + Span("f2 b1", "a\n")},
      // Nothing becomes markup.
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;\n"},
      {"<img src=x onerror=\"go()\">", "&lt;img src=x onerror=&quot;go()&quot;&gt;\n"},
      {"'&amp;", "&#39;&amp;amp;\n"},
      {"@X1F<b>&'\"", Span("fF b1", "&lt;b&gt;&amp;&#39;&quot;\n")},
      // Code page 437: control codes as their symbols, the upper half as its letters and lines.
      {std::string("\x01\x1B\x7F"), "\xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82\n"},
      {std::string("\xC9\xCD\xBB\x82\xFF"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xC3\xA9\xC2\xA0\n"},
      {std::string("a\xC9<\xCD@b"), "a\xE2\x95\x94&lt;\xE2\x95\x90@b\n"},
      // The colour carries to the next lines in one span; a code alone leaves an empty line.
      {"@X1Fa\nb", Span("fF b1", "a\nb\n")},
      {"@X1F\nb", "\n" + Span("fF b1", "b\n")},
      {"a\n\nb", "a\n\nb\n"},
      {"@X1Fa\n@X07b\n@X1Fc", Span("fF b1", "a\n") + "b\n" + Span("fF b1", "c\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ScreenHtmlForTesting(c.Text), c.Html);
  }
}

// Each byte that is not plain text, at every place of a long line: the
// escape lands where the byte was, with the text around it whole (runs of
// plain text are scanned many bytes at a time).
TEST(WebScreenTest, EscapesAtEveryPlaceOfALongLine) {
  const struct {
    char Byte;
    std::string Html;
  } bytes[] = {{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#39;"},
               {'\x7F', "\xE2\x8C\x82"}, {'\x01', "\xE2\x98\xBA"}, {'\x1F', "\xE2\x96\xBC"},
               {'\x80', "\xC3\x87"}, {'\xFF', "\xC2\xA0"}, {'\\', "\\"}, {'@', "@"}, {'~', "~"}};
  for (const auto& b : bytes) {
    for (size_t at = 0; at < 40; ++at) {
      std::string line(40, 'x');
      line[at] = b.Byte;
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(b.Byte)) << " at " << at);
      EXPECT_EQ(ScreenHtmlForTesting(line), std::string(at, 'x') + b.Html + std::string(39 - at, 'x') + "\n");
    }
  }
}

// ---- Whole sites ----

struct FixedClock {
  explicit FixedClock(ClockReading reading) { SetClockForTesting(&reading); }
  ~FixedClock() { SetClockForTesting(nullptr); }
};

std::string Entry(std::string_view name, int size, std::string_view state, std::string_view description) {
  std::string sizeText = std::to_string(size);
  return Field(name, 15) + std::string(6 - sizeText.size(), ' ') + sizeText + "  " + Field(state, 8) + " " +
         std::string(description);
}

Tally Counts(int64_t online, int64_t onlineBytes, int64_t offLine, int64_t offLineBytes) {
  Tally tally{};
  tally.Slots[kOnlineSlot] = TallySlot{online, onlineBytes};
  tally.Slots[kOffLineSlot] = TallySlot{offLine, offLineBytes};
  return tally;
}

Tally ConferenceTotals(int64_t files, int64_t kilobytes) {
  Tally tally{};
  tally.Slots[kConferenceSlot] = TallySlot{files, kilobytes};
  return tally;
}

ConferenceRecord Conference(std::string_view name) {
  ConferenceRecord record;
  record.ConferenceName = Field(name, 13);
  return record;
}

void Body(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WebBodyPiece(line, true, true);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Two conferences; the second lists a Main Board directory again.
void WriteSmallSite(const std::string& siteFolder) {
  Settings settings{};
  settings.BoardName = "Test <Board>";
  StartWebSite(settings, siteFolder);
  ASSERT_TRUE(WebSiteActive());
  WebBeginConference(1, Conference("Main Board"));
  WebBeginDirectory(1, Field("Games", 34), Field("C:\\BBS\\GAMES.LST", 30), Counts(2, 300, 1, 5));
  Body({Entry("DOOM.ZIP", 200, "12-24-26", "Doom \"shareware\""), "                   | episode <one>",
        Entry("OLD.ZIP", 5, "OFF-LINE", "@X0CGone"), Entry("HEXEN.ZIP", 100, "01-02-99", "Hexen")});
  WebEndDirectory();
  WebEndConference(ConferenceTotals(2, 0));
  WebBeginConference(2, Conference("Amiga"));
  WebBeginDirectory(1, Field("Games again", 34), Field("C:\\BBS\\GAMES.LST", 30), Counts(2, 300, 1, 5));
  Body({Entry("DOOM.ZIP", 200, "12-24-26", "Doom \"shareware\"")});
  WebEndDirectory();
  WebBeginDirectory(4, Field("Amiga Recent Uploads", 34), Field("C:\\AMIGA\\UP.LST", 28), Counts(1, 2048, 0, 0));
  Body({Entry("DEMO.LHA", 2048, "12-20-26", "Demo")});
  WebEndDirectory();
  WebEndConference(ConferenceTotals(3, 2));
  EXPECT_TRUE(FinishWebSite()) << WebSiteFailureLine();
  EXPECT_FALSE(WebSiteActive());
}

TEST(WebSiteTest, PagesSummaryAndSearchIndex) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  WriteSmallSite("site");

  for (const char* name : {"index.html", "c1.html", "c2.html", "d1-1.html", "d2-4.html", "dorik.css", "dorik.js",
                           "search/index.json", "search/w0.json", "search/e0.json", "summary.json", "dorik-site.txt"}) {
    EXPECT_TRUE(HostFileExists(folder.File(std::string("site/") + name))) << name;
  }
  // The shared directory has no page of its own; nothing is left beside the site.
  EXPECT_FALSE(HostFileExists(folder.File("site/d2-1.html")));
  EXPECT_FALSE(IsFolder(folder.File(".dorik-new.site")));
  EXPECT_FALSE(IsFolder(folder.File(".dorik-old.site")));

  const std::string summary =
      "{\"board\":\"Test \\u003cBoard\\u003e\",\"updated\":\"12-24-2026 10:00:00\",\"conferences\":[\n"
      "{\"number\":1,\"name\":\"Main Board\",\"page\":\"c1.html\",\"directories\":[\n"
      "{\"list\":1,\"description\":\"Games\",\"page\":\"d1-1.html\",\"shared\":false,"
      "\"online\":{\"files\":2,\"bytes\":300},\"offline\":{\"files\":1,\"bytes\":5},"
      "\"deleted\":{\"files\":0,\"bytes\":0}}],\"files\":2,\"kilobytes\":0},\n"
      "{\"number\":2,\"name\":\"Amiga\",\"page\":\"c2.html\",\"directories\":[\n"
      "{\"list\":1,\"description\":\"Games again\",\"page\":\"d1-1.html\",\"shared\":true,"
      "\"online\":{\"files\":2,\"bytes\":300},\"offline\":{\"files\":1,\"bytes\":5},"
      "\"deleted\":{\"files\":0,\"bytes\":0}},\n"
      "{\"list\":4,\"description\":\"Amiga Recent Uploads\",\"page\":\"d2-4.html\",\"shared\":false,"
      "\"online\":{\"files\":1,\"bytes\":2048},\"offline\":{\"files\":0,\"bytes\":0},"
      "\"deleted\":{\"files\":0,\"bytes\":0}}],\"files\":3,\"kilobytes\":2}\n"
      "],\"files\":5,\"kilobytes\":2}\n";
  EXPECT_EQ(FirstDifference(summary, ReadFile(folder.File("site/summary.json"))), "");

  // The entries in the run's order, each with its directory (the shared
  // one has none), its page and its line there.
  const std::string entries =
      "{\"d\":[[\"Main Board\",\"Games\",\"d1-1\"],[\"Amiga\",\"Amiga Recent Uploads\",\"d2-4\"]],\"e\":["
      "[\"DOOM.ZIP\",200,\"12-24-26\",\"Doom \\\"shareware\\\" | episode \\u003cone\\u003e\",0,1,1],\n"
      "[\"OLD.ZIP\",5,\"OFF-LINE\",\"Gone\",0,1,3],\n"
      "[\"HEXEN.ZIP\",100,\"01-02-99\",\"Hexen\",0,1,4],\n"
      "[\"DEMO.LHA\",2048,\"12-20-26\",\"Demo\",1,1,1]]}\n";
  EXPECT_EQ(FirstDifference(entries, ReadFile(folder.File("site/search/e0.json"))), "");
  // Words of names, descriptions and directory titles (a title's words
  // stand for every entry of its directory: "games" for entries 0 to 2).
  const std::string words =
      "[\"amiga\",\"6\",\"demo\",\"6\",\"doom\",\"0\",\"episode\",\"0\",\"games\",\"11\",\"gone\",\"2\","
      "\"hexen\",\"4\",\"lha\",\"6\",\"old\",\"2\",\"one\",\"0\",\"recent\",\"6\",\"shareware\",\"0\","
      "\"uploads\",\"6\",\"zip\",\"11\"]\n";
  EXPECT_EQ(FirstDifference(words, ReadFile(folder.File("site/search/w0.json"))), "");
  EXPECT_EQ(ReadFile(folder.File("site/search/index.json")),
            "{\"entries\":4,\"chunk\":" + std::to_string(kEntriesPerChunk) + ",\"shards\":[\"amiga\"," +
                std::to_string(words.size()) + ",0]}\n");

  // The second conference links its shared directory to the Main Board's page.
  std::string conference = ReadFile(folder.File("site/c2.html"));
  EXPECT_NE(conference.find("<a href=\"d1-1.html\">Games again</a>"), std::string::npos);
  EXPECT_NE(conference.find("<a href=\"d2-4.html\">Amiga Recent Uploads</a>"), std::string::npos);
  std::string index = ReadFile(folder.File("site/index.html"));
  EXPECT_NE(index.find("<h1>Test &lt;Board&gt;</h1>"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"c2.html\">Amiga</a></td><td class=\"n\">3</td><td class=\"n\">2</td>"),
            std::string::npos);
  // Every page carries the policy and no inline script.
  for (const char* name : {"index.html", "c1.html", "c2.html", "d1-1.html", "d2-4.html"}) {
    std::string page = ReadFile(folder.File(std::string("site/") + name));
    EXPECT_NE(page.find("script-src 'self'"), std::string::npos) << name;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << name;
  }
  std::string directory = ReadFile(folder.File("site/d1-1.html"));
  EXPECT_NE(directory.find("Doom &quot;shareware&quot;"), std::string::npos);
  // The code opens a span after the default-coloured fields; its colour carries to the next line.
  EXPECT_NE(directory.find("OFF-LINE <span class=\"fC b0\">Gone\n<a id=\"l4\">HEXEN.ZIP</a>"), std::string::npos);
  // Every entry line has its anchor on its name; a continuation line has none.
  EXPECT_NE(directory.find("\n<a id=\"l1\">DOOM.ZIP</a>"), std::string::npos);
  EXPECT_EQ(directory.find("id=\"l2\""), std::string::npos);
  EXPECT_NE(index.find("<p class=\"made\">Made 12-24-2026 10:00:00</p>"), std::string::npos);
}

// The search index escapes each byte that a JSON string or a page may not
// hold as it is, wherever it stands in a long description.
TEST(WebSiteTest, SearchIndexEscapesAtEveryPlace) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  const struct {
    char Byte;
    std::string Json;
  } bytes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'<', "\\u003c"}, {'>', "\\u003e"}, {'&', "\\u0026"},
               {'\'', "'"}, {'\x82', "\xC3\xA9"}, {'\x01', "\xE2\x98\xBA"}, {'\x7F', "\xE2\x8C\x82"}};
  Settings settings{};
  StartWebSite(settings, "site");
  WebBeginConference(1, Conference("Main Board"));
  WebBeginDirectory(1, Field("Escapes", 34), Field("ESC.LST", 30), Counts(1, 1, 0, 0));
  std::vector<std::string> expected;
  int number = 0;
  for (const auto& b : bytes) {
    for (size_t at : {0, 1, 7, 15, 16, 17, 30, 31, 32, 39}) {
      std::string description(40, 'y');
      description[at] = b.Byte;
      std::string name = "E" + std::to_string(++number) + ".ZIP";
      WebBodyPiece(Entry(name, 1, "12-24-26", description), true, true);
      expected.push_back("[\"" + name + "\",1,\"12-24-26\",\"" + std::string(at, 'y') + b.Json +
                         std::string(39 - at, 'y') + "\",0,1," + std::to_string(number) + "]");
    }
  }
  WebEndDirectory();
  WebEndConference(ConferenceTotals(1, 0));
  FinishWebSite();
  // 90 entries, in the first files of entries.
  std::string entries;
  for (size_t file = 0; file * kEntriesPerChunk < expected.size(); ++file) {
    entries += ReadFile(folder.File("site/search/e" + std::to_string(file) + ".json"));
  }
  for (const std::string& line : expected) {
    size_t at = entries.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // The whole array, not a prefix of a longer one.
    EXPECT_TRUE(entries.compare(at + line.size(), 2, ",\n") == 0 || entries.compare(at + line.size(), 2, "]}") == 0)
        << line;
  }
}

// A colour code and a line cut into pieces show as the whole line does.
TEST(WebSiteTest, PiecesOfALineShowAsTheWholeLine) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  Settings settings{};
  std::string line = Entry("SPLIT.ZIP", 1, "12-24-26", "abc@X1Fdef<&>");
  line.resize(4094, 'x');
  // A code across the end of the first piece, and one across two later pieces.
  line += "@X4Cmid" + std::string(1000, 'y') + "@X2Eend";
  std::string pages[2];
  // Both sites carry the same stamp, whenever the second second begins.
  ClockReading now = {2026, 12, 24, 9, 56, 39, 0};
  SetClockForTesting(&now);
  for (int split = 0; split < 2; ++split) {
    std::string site = "site" + std::to_string(split);
    StartWebSite(settings, site);
    WebBeginConference(1, Conference("Main Board"));
    WebBeginDirectory(1, Field("Split", 34), Field("SPLIT.LST", 30), Counts(1, 1, 0, 0));
    if (split == 0) {
      WebBodyPiece(line, true, true);
    } else {
      size_t last = line.find("@X2E");
      WebBodyPiece(line.substr(0, 4096), true, false);
      WebBodyPiece(line.substr(4096, last + 1 - 4096), false, false);
      WebBodyPiece(line.substr(last + 1, 2), false, false);
      WebBodyPiece(line.substr(last + 3), false, true);
    }
    WebEndDirectory();
    WebEndConference(ConferenceTotals(1, 0));
    FinishWebSite();
    pages[split] = ReadFile(folder.File(site + "/d1-1.html"));
  }
  // The entry's fields take 32 columns, "abc@X1Fdef<&>" 13 more.
  std::string shown = Span("fF b1", "def&lt;&amp;&gt;" + std::string(4094 - 45, 'x')) +
                      Span("fC b4", "mid" + std::string(1000, 'y')) + Span("fE b2", "end\n");
  SetClockForTesting(nullptr);
  EXPECT_NE(pages[0].find(shown), std::string::npos);
  EXPECT_EQ(FirstDifference(pages[0], pages[1]), "");
}

TEST(WebSiteTest, ReplacesAnEarlierSiteAndWhatAStoppedRunLeft) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  WriteSmallSite("site");
  WriteFile(folder.File("site/d9-9.html"), "the operator's own page");
  ASSERT_EQ(mkdir(folder.File(".dorik-new.site").c_str(), 0755), 0);
  WriteFile(folder.File(".dorik-new.site/index.html"), "half a site");
  WriteSmallSite("site/");
  EXPECT_EQ(ReadFile(folder.File("site/d9-9.html")), "the operator's own page");
  EXPECT_NE(ReadFile(folder.File("site/index.html")).find("Test &lt;Board&gt;"), std::string::npos);
  EXPECT_FALSE(IsFolder(folder.File(".dorik-new.site")));
  EXPECT_FALSE(IsFolder(folder.File(".dorik-old.site")));
}

// A full disk under the site; the screen, on fd 1 and 2, still shows the report.
ssize_t DiskFullWrite(int fd, const void* data, size_t size) {
  if (fd <= 2) return RealHostCalls().Write(fd, data, size);
  errno = ENOSPC;
  return -1;
}

// The pages are written by threads of their own: a failure there gives up
// the site (never the run), and the earlier site stays in place until a run
// completes.
TEST(WebSiteTest, AWriteFailureGivesUpTheSiteAndKeepsTheEarlierOne) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  WriteSmallSite("site");
  std::string index = ReadFile(folder.File("site/index.html"));
  Host().Write = DiskFullWrite;
  Settings settings{};
  StartWebSite(settings, "site");
  WebBeginConference(1, Conference("Main Board"));
  WebEndConference(ConferenceTotals(0, 0));
  EXPECT_FALSE(FinishWebSite());
  Host() = RealHostCalls();
  EXPECT_NE(WebSiteFailureLine().find("cannot write"), std::string::npos) << WebSiteFailureLine();
  EXPECT_NE(WebSiteFailureLine().find("No space left on device"), std::string::npos) << WebSiteFailureLine();
  EXPECT_EQ(ReadFile(folder.File("site/index.html")), index);
  EXPECT_TRUE(HostFileExists(folder.File("site/d2-4.html")));
  EXPECT_FALSE(IsFolder(folder.File(".dorik-new.site")));
  WriteSmallSite("site");
  EXPECT_EQ(ReadFile(folder.File("site/index.html")), index);
  EXPECT_FALSE(IsFolder(folder.File(".dorik-new.site")));
}

TEST(WebSiteTest, AFolderOfSomethingElseIsNeverWritten) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  ASSERT_EQ(mkdir(folder.File("www").c_str(), 0755), 0);
  WriteFile(folder.File("www/notes.txt"), "the operator's own");
  Settings settings{};
  StartWebSite(settings, "www");
  EXPECT_FALSE(WebSiteActive());
  EXPECT_FALSE(FinishWebSite());
  EXPECT_NE(WebSiteFailureLine().find("replace the web folder"), std::string::npos) << WebSiteFailureLine();
  EXPECT_EQ(ReadFile(folder.File("www/notes.txt")), "the operator's own");
  EXPECT_FALSE(IsFolder(folder.File(".dorik-new.www")));
}

// Download links: a listing's own entry wins over its folder's; a listing
// in neither has none; the name is written safe for an address.
TEST(WebSiteTest, DownloadLinksOfTheOperatorsTable) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  Settings settings{};
  std::vector<WebFileLink> links = {{"c:\\bbs\\", "https://files.example/bbs/"},
                                    {"C:\\BBS\\GAMES.LST", "https://games.example/get?f="}};
  StartWebSite(settings, "site", links);
  WebBeginConference(1, Conference("Main Board"));
  struct {
    int List;
    const char* Path;
  } directories[] = {{1, "C:\\BBS\\GAMES.LST"}, {2, "C:\\BBS\\UTILS.LST"}, {3, "D:\\ELSE\\OTHER.LST"}};
  for (const auto& d : directories) {
    WebBeginDirectory(d.List, Field("Files", 34), Field(d.Path, 30), Counts(1, 1, 0, 0));
    Body({Entry("A&B\"<.ZIP", 1, "12-24-26", "odd name"), "                   | more"});
    WebEndDirectory();
  }
  WebEndConference(ConferenceTotals(3, 0));
  ASSERT_TRUE(FinishWebSite()) << WebSiteFailureLine();
  EXPECT_NE(ReadFile(folder.File("site/d1-1.html"))
                .find("<a id=\"l1\" href=\"https://games.example/get?f=A%26B%22%3C.ZIP\">A&amp;B&quot;&lt;.ZIP</a>"),
            std::string::npos);
  EXPECT_NE(ReadFile(folder.File("site/d1-2.html")).find("<a id=\"l1\" href=\"https://files.example/bbs/A%26B%22%3C.ZIP\">"),
            std::string::npos);
  std::string other = ReadFile(folder.File("site/d1-3.html"));
  EXPECT_NE(other.find("<a id=\"l1\">A&amp;B&quot;&lt;.ZIP</a>"), std::string::npos);
  EXPECT_EQ(other.find("href=\"https://"), std::string::npos);
}

// The new-files list feeds the site's page of new files with what it writes.
TEST(WebSiteTest, NewFilesPageShowsTheListsSections) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  Settings settings{};
  StartWebSite(settings, "site");
  StartNewFilesList(settings, 3, "NEWFILES.TXT");
  WebBeginConference(1, Conference("Main Board"));
  const std::string fresh = Entry("FRESH.ZIP", 10, "12-23-26", "@X0A<b>fresh</b>");
  const std::string stale = Entry("STALE.ZIP", 10, "12-01-26", "stale");
  WebBeginDirectory(1, Field("Games", 34), Field("GAMES.LST", 30), Counts(2, 20, 0, 0));
  NewFilesBeginDirectory(Field("Games", 34));
  for (const std::string& line : {fresh, stale}) {
    WebBodyPiece(line, true, true);
    NewFilesBodyPiece(line, true, true);
  }
  NewFilesEndDirectory();
  WebEndDirectory();
  WebEndConference(ConferenceTotals(2, 0));
  FinishNewFilesList();
  FinishWebSite();

  std::string page = ReadFile(folder.File("site/new.html"));
  EXPECT_NE(page.find("<h2><a href=\"d1-1.html\">Games</a></h2>"), std::string::npos);
  EXPECT_NE(page.find(Span("fA b0", "&lt;b&gt;fresh&lt;/b&gt;\n")), std::string::npos);
  EXPECT_EQ(page.find("STALE.ZIP"), std::string::npos);
  EXPECT_NE(page.find("Total New Files: 1"), std::string::npos);
  EXPECT_NE(ReadFile(folder.File("site/index.html")).find("<a href=\"new.html\">New files</a>"), std::string::npos);
  EXPECT_NE(ReadFile(folder.File("site/summary.json")).find("\"newFiles\":{\"days\":3,\"files\":1,\"bytes\":10}"),
            std::string::npos);
}

}  // namespace

namespace {

// The entry numbers of one word's postings in a shard (see SearchIndex.h).
std::vector<uint32_t> DecodePostings(std::string_view text) {
  std::vector<uint64_t> numbers;
  uint64_t value = 0;
  for (char c : text) {
    size_t last = kLastDigits.find(c);
    if (last != std::string_view::npos) {
      numbers.push_back(value * 32 + last);
      value = 0;
    } else {
      value = value * 32 + kContinuationDigits.find(c);
    }
  }
  std::vector<uint32_t> entries;
  uint64_t end = 0;
  for (size_t at = 0; at < numbers.size();) {
    uint64_t head = numbers[at++];
    uint64_t count = 1;
    if (head % 2 == 1 && at < numbers.size()) count = numbers[at++] + 2;
    uint64_t from = end + head / 2;
    for (uint64_t n = from; n < from + count; ++n) entries.push_back(static_cast<uint32_t>(n));
    end = from + count;
  }
  return entries;
}

// The quoted strings of a JSON text that holds no escapes.
std::vector<std::string> QuotedStrings(const std::string& text) {
  std::vector<std::string> strings;
  for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
    size_t end = text.find('"', at + 1);
    strings.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return strings;
}

}  // namespace

// A board too large for the index's words to stay in memory: the words
// are written out in runs and merged, a directory's title goes on over the
// runs, a common word's postings go on over several shards; every word
// still leads to exactly the entries that hold it.
TEST(WebSiteTest, WordsOfABoardLargerThanTheIndexsMemory) {
  TempFolder folder;
  ScopedCurrentDirectory inside(folder.Path);
  FixedClock clock({2026, 12, 24, 10, 0, 0, 0});
  Settings settings{};
  StartWebSite(settings, "site");
  WebBeginConference(1, Conference("Main Board"));
  const uint32_t sizes[] = {3, 90000, 5};
  const char* titles[] = {"Alpha", "Bravo", "Alpha Bravo"};
  std::map<std::string, std::vector<uint32_t>> expected;
  uint32_t number = 0;
  for (int d = 0; d < 3; ++d) {
    WebBeginDirectory(d + 1, Field(titles[d], 34), Field("D" + std::to_string(d) + ".LST", 30),
                      Counts(sizes[d], sizes[d], 0, 0));
    for (uint32_t i = 0; i < sizes[d]; ++i, ++number) {
      std::string name = "F" + std::to_string(number) + ".ZIP";
      std::string description = number % 2 == 0 ? "even every" : "odd every";
      if (number % 10 == 0) description += " tenth";
      WebBodyPiece(Entry(name, 1, "12-24-26", description), true, true);
      expected["f" + std::to_string(number)].push_back(number);
      for (const char* word : {"zip", "every"}) expected[word].push_back(number);
      expected[number % 2 == 0 ? "even" : "odd"].push_back(number);
      if (number % 10 == 0) expected["tenth"].push_back(number);
      if (d != 1) expected["alpha"].push_back(number);
      if (d != 0) expected["bravo"].push_back(number);
    }
    WebEndDirectory();
  }
  WebEndConference(ConferenceTotals(number, 0));
  ASSERT_TRUE(FinishWebSite());

  std::vector<std::string> manifest = QuotedStrings(ReadFile(folder.File("site/search/index.json")));
  std::string index = ReadFile(folder.File("site/search/index.json"));
  std::map<std::string, std::vector<uint32_t>> found;
  int continued = 0;
  for (size_t shard = 0;; ++shard) {
    std::string path = folder.File("site/search/w" + std::to_string(shard) + ".json");
    struct stat info;
    if (stat(path.c_str(), &info) != 0) break;
    std::vector<std::string> strings = QuotedStrings(ReadFile(path));
    ASSERT_EQ(strings.size() % 2, 0u);
    // The manifest names the shard's first word; "from" tells where a word going on starts again.
    // ("entries", "chunk" and "shards" come first.)
    ASSERT_LT(3 + shard, manifest.size());
    EXPECT_EQ(manifest[3 + shard], strings[0]);
    for (size_t i = 0; i < strings.size(); i += 2) {
      std::vector<uint32_t> entries = DecodePostings(strings[i + 1]);
      std::vector<uint32_t>& all = found[strings[i]];
      if (i == 0 && !all.empty()) {
        continued += 1;
        std::string from = "\"" + strings[0] + "\"," + std::to_string(info.st_size) + "," + std::to_string(entries[0]);
        EXPECT_NE(index.find(from), std::string::npos) << from;
        EXPECT_GT(entries[0], all.back());
      }
      all.insert(all.end(), entries.begin(), entries.end());
    }
  }
  EXPECT_GT(continued, 0);
  EXPECT_EQ(found.size(), expected.size());
  for (const auto& [word, entries] : expected) {
    auto& got = found[word];
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, entries) << word;
  }
}
