#include "writers/WebSite.h"

#include <errno.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Cp437.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/Format.h"
#include "platform/SiteFiles.h"
#include "tables/ListingLines.h"
#include "writers/Banner.h"
#include "writers/WebAssets.h"

namespace {

constexpr std::string_view kIndexPage = "index.html";
constexpr std::string_view kNewFilesPage = "new.html";
constexpr std::string_view kEntriesFileName = "entries.json";
constexpr std::string_view kSummaryFileName = "summary.json";
constexpr int kMainBoardNumber = 1;

// The most bytes of an entry's description the search index keeps.
constexpr size_t kIndexDescriptionBytes = 1024;
// Columns of an entry line that the index reads besides the size and state.
constexpr size_t kNameColumns = 15;
constexpr size_t kDescriptionColumn = 33;

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'";

constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;

// ---- Text of the listings ----

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when `text` at `at` starts a colour code; `complete` tells whether
// all four bytes are there. A shorter rest that could still become one is a
// possible code, not complete.
bool ColourCodeAt(std::string_view text, size_t at, bool& complete) {
  complete = false;
  size_t left = text.size() - at;
  if (text[at] != '@') return false;
  if (left >= 2 && text[at + 1] != 'X') return false;
  if (left >= 3 && HexValue(text[at + 2]) < 0) return false;
  if (left >= 4 && HexValue(text[at + 3]) < 0) return false;
  complete = left >= 4;
  return true;
}

// What a byte of listing text becomes in HTML and in a JSON string: its
// code page 437 character as UTF-8, or an escape. One table each, so that
// the writer does one look-up per byte that is not plain ASCII.
struct GlyphText {
  char Bytes[7];
  unsigned char Length;
};

struct GlyphTable {
  GlyphText Entries[256];
};

void SetGlyph(GlyphText& glyph, std::string_view text) {
  std::memcpy(glyph.Bytes, text.data(), text.size());
  glyph.Length = static_cast<unsigned char>(text.size());
}

// Each byte as its code page 437 character, but for the bytes `escapes`
// writes otherwise.
struct GlyphEscape {
  char Byte;
  std::string_view Text;
};

GlyphTable MakeGlyphTable(std::initializer_list<GlyphEscape> escapes) {
  GlyphTable made{};
  for (int b = 0; b < 256; ++b) SetGlyph(made.Entries[b], Cp437GlyphUtf8(static_cast<unsigned char>(b)));
  for (const GlyphEscape& escape : escapes) SetGlyph(made.Entries[static_cast<unsigned char>(escape.Byte)], escape.Text);
  return made;
}

const GlyphTable& HtmlGlyphs() {
  static const GlyphTable table =
      MakeGlyphTable({{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
  return table;
}

const GlyphTable& JsonGlyphs() {
  static const GlyphTable table = MakeGlyphTable(
      {{'"', "\\\""}, {'\\', "\\\\"}, {'<', "\\u003c"}, {'>', "\\u003e"}, {'&', "\\u0026"}});
  return table;
}

// The text a caller sees of a field: colour codes taken out.
std::string VisibleText(std::string_view text) {
  size_t at = text.find('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string visible(text.substr(0, at));
  while (at < text.size()) {
    bool complete = false;
    if (ColourCodeAt(text, at, complete) && complete) {
      at += 4;
    } else {
      visible += text[at++];
    }
    size_t next = text.find('@', at);
    if (next == std::string_view::npos) next = text.size();
    visible.append(text.data() + at, next - at);
    at = next;
  }
  return visible;
}

// The bytes that stand for themselves in HTML text and in a JSON string:
// printable ASCII but the escaped characters. ("@" is plain: a screen looks
// for colour codes before it escapes.)
enum ByteKind : unsigned char {
  kEscaped = 0,  // through the glyph table
  kPlain = 1,
};

struct KindTable {
  ByteKind Html[256];
  ByteKind Json[256];
};

constexpr KindTable MakeKindTable() {
  KindTable table{};
  for (int b = 0x20; b < 0x7F; ++b) {
    table.Html[b] = b == '<' || b == '>' || b == '&' || b == '"' || b == '\'' ? kEscaped : kPlain;
    table.Json[b] = b == '"' || b == '\\' || b == '<' || b == '>' || b == '&' ? kEscaped : kPlain;
  }
  return table;
}

constexpr KindTable kByteKind = MakeKindTable();

// The escaped printable characters of one output: "<", ">", "&", the
// double quote and one more (the apostrophe in HTML, the backslash in JSON).
struct Escaping {
  const ByteKind* Kinds;
  const GlyphTable& Glyphs;
  char Fifth;
};

// The number of plain bytes at the start of [at, end).
size_t PlainRun(const char* at, const char* end, const Escaping& escaping) {
  const char* p = at;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte below 0x20 or above 0x7E (signed, so
  // the upper half is below 0x20 too), or one of the five, ends the run.
  const __m128i blank = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i fifth = _mm_set1_epi8(escaping.Fifth);
  auto stops = [&](const char* from) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, del));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(bytes, less), _mm_cmpeq_epi8(bytes, greater)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand), _mm_cmpeq_epi8(bytes, quote)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, fifth));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
  };
  if (end - at >= 16) {
    while (end - p >= 16) {
      unsigned mask = stops(p);
      if (mask != 0) return static_cast<size_t>(p - at) + static_cast<size_t>(__builtin_ctz(mask));
      p += 16;
    }
    if (p == end) return static_cast<size_t>(p - at);
    // The last sixteen bytes, of which the first were seen already.
    const char* last = end - 16;
    unsigned mask = stops(last) >> (p - last);
    if (mask != 0) return static_cast<size_t>(p - at) + static_cast<size_t>(__builtin_ctz(mask));
    return static_cast<size_t>(end - at);
  }
#endif
  while (p < end && escaping.Kinds[static_cast<unsigned char>(*p)] != kEscaped) ++p;
  return static_cast<size_t>(p - at);
}

// Escapes `text` into `out`: runs of plain bytes go in whole, the bytes
// between them through the glyph table, gathered and appended together.
void AppendEscaped(std::string& out, std::string_view text, const Escaping& escaping) {
  static_assert(sizeof(GlyphText) == 8, "a glyph is copied as 8 bytes");
  const char* at = text.data();
  const char* end = at + text.size();
  char gathered[512];
  while (at < end) {
    size_t run = PlainRun(at, end, escaping);
    if (run > 0) out.append(at, run);
    at += run;
    size_t used = 0;
    while (at < end && used <= sizeof gathered - sizeof(GlyphText) &&
           escaping.Kinds[static_cast<unsigned char>(*at)] == kEscaped) {
      const GlyphText& glyph = escaping.Glyphs.Entries[static_cast<unsigned char>(*at++)];
      std::memcpy(gathered + used, &glyph, sizeof glyph);
      used += glyph.Length;
    }
    if (used > 0) out.append(gathered, used);
  }
}

const Escaping& HtmlEscaping() {
  static const Escaping escaping{kByteKind.Html, HtmlGlyphs(), '\''};
  return escaping;
}

const Escaping& JsonEscaping() {
  static const Escaping escaping{kByteKind.Json, JsonGlyphs(), '\\'};
  return escaping;
}

std::string Html(std::string_view text) {
  std::string out;
  AppendEscaped(out, VisibleText(text), HtmlEscaping());
  return out;
}

void AppendJson(std::string& out, std::string_view text) {
  out += '"';
  AppendEscaped(out, text, JsonEscaping());
  out += '"';
}

std::string Json(std::string_view text) {
  std::string out;
  AppendJson(out, text);
  return out;
}

std::string Number(int64_t value) { return std::to_string(value); }

void AppendNumber(std::string& out, int64_t value) {
  char digits[24];
  auto done = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(done.ptr - digits));
}

std::string NumberWithSeparators(int64_t value) {
  std::string text = FormatField(value, kMaskListBytes);
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "0" : text.substr(first, last - first + 1);
}

// ---- The screen ----
//
// A colour is a VGA attribute: foreground in bits 0-3, background in bits
// 4-6, blinking in bit 7. Text in the screen's own colour (light grey on
// black, the style sheet's) needs no markup; text in any other colour is
// inside one span of its colour classes, which stays open across lines
// until the colour changes or the screen ends.

constexpr int kDefaultColour = kDefaultBackground << 4 | kDefaultForeground;
constexpr int kBlinkBit = 0x80;

struct ScreenState {
  int Colour = kDefaultColour;  // the colour the next text takes
  int Shown = kDefaultColour;   // the colour of the open span; the default when none is open
  std::string Carry;            // the start of a colour code cut off by the end of a piece
};

// The opening tag of each colour, made once.
struct SpanTags {
  char Bytes[256][26];
  unsigned char Length[256];
};

const SpanTags& Spans() {
  static const SpanTags tags = [] {
    static const char kDigits[] = "0123456789ABCDEF";
    SpanTags made{};
    for (int colour = 0; colour < 256; ++colour) {
      std::string tag = "<span class=\"f";
      tag += kDigits[colour & 15];
      tag += " b";
      tag += kDigits[(colour >> 4) & 7];
      if (colour & kBlinkBit) tag += " k";
      tag += "\">";
      std::memcpy(made.Bytes[colour], tag.data(), tag.size());
      made.Length[colour] = static_cast<unsigned char>(tag.size());
    }
    return made;
  }();
  return tags;
}

// Before text: the span of the current colour is the open one.
void ShowColour(ScreenState& screen, std::string& out) {
  if (screen.Colour == screen.Shown) return;
  if (screen.Shown != kDefaultColour) out += "</span>";
  if (screen.Colour != kDefaultColour) {
    const SpanTags& tags = Spans();
    out.append(tags.Bytes[screen.Colour], tags.Length[screen.Colour]);
  }
  screen.Shown = screen.Colour;
}

// The end of a screen: the open span closes.
void CloseSpan(ScreenState& screen, std::string& out) {
  if (screen.Shown != kDefaultColour) out += "</span>";
  screen.Shown = kDefaultColour;
}

void RenderText(ScreenState& screen, std::string_view text, bool endsLine, std::string& out) {
  const Escaping& escaping = HtmlEscaping();
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    if (text[i] == '@') {
      bool complete = false;
      if (ColourCodeAt(text, i, complete)) {
        if (complete) {
          int background = HexValue(text[i + 2]);
          int foreground = HexValue(text[i + 3]);
          // A background of 8 or more is its low three bits, blinking.
          screen.Colour = (background & 7) << 4 | foreground | (background >= 8 ? kBlinkBit : 0);
          i += 4;
          continue;
        }
        if (!endsLine) {
          // The rest may become a code with the next piece.
          screen.Carry.assign(text.substr(i));
          return;
        }
      }
    }
    ShowColour(screen, out);
    // Text up to the next "@", in one colour.
    const void* next = std::memchr(text.data() + i + 1, '@', size - i - 1);
    size_t end = next == nullptr ? size : static_cast<size_t>(static_cast<const char*>(next) - text.data());
    AppendEscaped(out, text.substr(i, end - i), escaping);
    i = end;
  }
}

void RenderPiece(ScreenState& screen, std::string_view piece, bool endsLine, std::string& out) {
  if (!screen.Carry.empty()) {
    // At most three bytes wait: they go in front of the piece.
    std::string joined = screen.Carry;
    screen.Carry.clear();
    joined.append(piece);
    RenderText(screen, joined, endsLine, out);
  } else {
    RenderText(screen, piece, endsLine, out);
  }
  if (endsLine) out += '\n';
}

// CR LF lines (a banner) into the screen.
void RenderLines(ScreenState& screen, std::string_view text, std::string& out) {
  while (!text.empty()) {
    size_t end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    RenderPiece(screen, line, true, out);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

// ---- The site ----

struct IndexEntry {
  bool Pending = false;
  std::string Name;
  int64_t Size = 0;
  std::string Date;
  const char* State = "";
  std::string Description;
};

// Two writer threads share the work: one writes the pages, the other the
// search index and summary.json. Each runs every command on a state of its
// own, keeps the directory and conference it is in, and writes only the
// files of its role.
enum class Role { Pages, Index };

// What a writer thread works with; the run's thread touches it only before
// the writers start and after they have ended.
struct WebState {
  Role Writes = Role::Pages;
  std::string Site;
  std::string Work;
  std::string BoardHtml;

  HostOutput Index;
  HostOutput Summary;
  HostOutput Entries;
  HostOutput ConferencePage;
  HostOutput DirectoryPage;
  HostOutput NewFiles;

  bool IndexStarted = false;
  bool NewFilesOn = false;
  bool NewFilesClosed = false;
  int NewFilesDays = 0;
  int64_t NewFilesCount = 0;
  int64_t NewFilesBytes = 0;
  ScreenState NewScreen;
  bool NewSectionOpen = false;

  bool InConference = false;
  int ConferenceNumber = 0;
  std::string ConferenceName;  // visible text
  std::string ConferencePageName;
  bool AnyConference = false;
  bool AnyDirectoryInConference = false;
  bool AnyEntry = false;
  int64_t AllFiles = 0;
  int64_t AllKilobytes = 0;

  bool InDirectory = false;
  bool ShowBody = false;
  std::string DirectoryName;  // visible text
  std::string PageName;
  std::string EntryPrefix;  // the search index's object of the directory
  bool DirectoryIndexed = false;  // the object is written
  ScreenState Screen;
  IndexEntry Entry;
  bool EntryLines = false;  // the last line that started was an entry line or one of its continuations
  std::string Rendered;     // a piece as HTML, before it goes to its page
  std::vector<std::string> Written;  // the names of the files written
};

WebState& State(Role role) {
  static WebState pages;
  static WebState index;
  return role == Role::Pages ? pages : index;
}

bool WritesPages(const WebState& state) { return state.Writes == Role::Pages; }

std::string SitePath(const WebState& state, std::string_view name) {
  return state.Work + "/" + std::string(name);
}

// Opens a file of the site and notes its name for the site's mark.
void OpenSiteFile(WebState& state, HostOutput& output, std::string_view name) {
  state.Written.emplace_back(name);
  OpenHostOutput(output, SitePath(state, name));
}

std::string_view ConferenceLabel(const WebState& state) { return state.ConferenceName; }

void WritePageHead(HostOutput& page, const WebState& state, std::string_view titleHtml,
                   std::string_view conferencePage) {
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  head += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  head += kPolicy;
  head += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  head += titleHtml;
  head += "</title>\n<link rel=\"icon\" href=\"data:,\">\n<link rel=\"stylesheet\" href=\"";
  head += kStyleFileName;
  head += "\">\n<script src=\"";
  head += kScriptFileName;
  head += "\" defer></script>\n</head>\n<body>\n<nav><a href=\"index.html\">Conferences</a>";
  if (!conferencePage.empty()) {
    head += "<a href=\"";
    head += conferencePage;
    head += "\">";
    head += ConferenceLabel(state);
    head += "</a>";
  }
  if (state.NewFilesOn) head += "<a href=\"new.html\">New files</a>";
  head += "</nav>\n<div id=\"search\" hidden>\n<input id=\"q\" type=\"search\" autocomplete=\"off\" "
          "placeholder=\"Search file names and descriptions\" aria-label=\"Search file names and descriptions\">\n"
          "<div id=\"note\" role=\"status\"></div>\n<div id=\"hits\"></div>\n</div>\n<main>\n";
  PutText(page, head);
}

void WritePageTail(HostOutput& page) { PutText(page, "</main>\n</body>\n</html>\n"); }

void StartIndex(WebState& state) {
  if (state.IndexStarted) return;
  state.IndexStarted = true;
  OpenSiteFile(state, state.Index, kIndexPage);
  WritePageHead(state.Index, state, state.BoardHtml, "");
  std::string text = "<h1>" + state.BoardHtml + "</h1>\n";
  text += "<table>\n<thead><tr><th class=\"n\">No.</th><th>Conference</th><th class=\"n\">Files</th>"
          "<th class=\"n\">Kilobytes</th></tr></thead>\n<tbody>\n";
  PutText(state.Index, text);
}

// An entry of the search index: [name, size, date, state, description],
// after the object of its directory the first time the directory has one.
void FinishEntry(WebState& state) {
  IndexEntry& entry = state.Entry;
  if (!entry.Pending) return;
  entry.Pending = false;
  static std::string text;
  text.assign(state.AnyEntry ? ",\n" : "\n");
  state.AnyEntry = true;
  if (!state.DirectoryIndexed) {
    state.DirectoryIndexed = true;
    text += state.EntryPrefix;
    text += ",\n";
  }
  text += '[';
  AppendJson(text, entry.Name);
  text += ',';
  AppendNumber(text, entry.Size);
  text += ',';
  AppendJson(text, entry.Date);
  text += ",\"";
  text += entry.State;
  text += "\",";
  AppendJson(text, entry.Description);
  text += ']';
  PutText(state.Entries, text);
}

// The visible text of `text` without its blanks at either end, appended to
// the entry's description (one blank between the parts), up to its length.
void AddDescription(IndexEntry& entry, std::string_view text) {
  static std::string visible;
  visible.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find('@', at);
    if (next == std::string_view::npos) next = text.size();
    visible.append(text.data() + at, next - at);
    at = next;
    if (at == text.size()) break;
    bool complete = false;
    if (ColourCodeAt(text, at, complete) && complete) {
      at += 4;
    } else {
      visible += text[at++];
    }
  }
  size_t first = visible.find_first_not_of(' ');
  if (first == std::string::npos) return;
  size_t last = visible.find_last_not_of(' ');
  if (!entry.Description.empty()) entry.Description += ' ';
  size_t room = kIndexDescriptionBytes > entry.Description.size() ? kIndexDescriptionBytes - entry.Description.size() : 0;
  size_t length = last - first + 1;
  entry.Description.append(visible, first, length < room ? length : room);
}

// The search index reads the first piece of each body line.
void IndexLine(WebState& state, std::string_view first) {
  EntryState entryState = CountedEntryState(first);
  if (entryState != kNoState) {
    FinishEntry(state);
    IndexEntry& entry = state.Entry;
    entry.Pending = true;
    std::string_view name = first.substr(0, first.size() < kNameColumns ? first.size() : kNameColumns);
    size_t blank = name.find(' ');
    entry.Name.assign(name.substr(0, blank));
    entry.Size = RoundHalfEven64(EntrySize(first));
    entry.State = entryState == Online ? "online" : entryState == Deleted ? "deleted" : "off-line";
    entry.Date.clear();
    if (entryState == Online) {
      size_t from = static_cast<size_t>(kStateColumn - 1);
      std::string_view date = first.size() > from ? first.substr(from, static_cast<size_t>(kStateWidth)) : "";
      size_t start = date.find_first_not_of(' ');
      if (start != std::string_view::npos) entry.Date.assign(date.substr(start, date.find_last_not_of(' ') + 1 - start));
    }
    entry.Description.clear();
    if (first.size() >= kDescriptionColumn) AddDescription(entry, first.substr(kDescriptionColumn - 1));
    state.EntryLines = true;
    return;
  }
  if (state.EntryLines && IsContinuationLine(first)) {
    AddDescription(state.Entry, first);
  }
}

void CloseDirectoryPage(WebState& state) {
  if (!HostOutputIsOpen(state.DirectoryPage)) return;
  std::string tail;
  if (!state.Screen.Carry.empty()) RenderPiece(state.Screen, "", true, tail);
  CloseSpan(state.Screen, tail);
  tail += "</pre>\n";
  PutText(state.DirectoryPage, tail);
  WritePageTail(state.DirectoryPage);
  CloseHostOutput(state.DirectoryPage);
}

void WriteTallyJson(std::string& text, const Tally& tally) {
  static const struct {
    const char* Name;
    int Slot;
  } kStates[] = {{"online", kOnlineSlot}, {"offline", kOffLineSlot}, {"deleted", kDeletedSlot}};
  for (const auto& s : kStates) {
    const TallySlot& slot = tally.Slots[s.Slot];
    text += ",\"";
    text += s.Name;
    text += "\":{\"files\":" + Number(static_cast<int64_t>(slot.Count)) + ",\"bytes\":" + Number(slot.Bytes) + "}";
  }
}

void DoNewFilesEndSection(WebState& state);

void CloseNewFilesPage(WebState& state) {
  if (!HostOutputIsOpen(state.NewFiles)) return;
  if (state.NewSectionOpen) DoNewFilesEndSection(state);
  WritePageTail(state.NewFiles);
  CloseHostOutput(state.NewFiles);
}

void WriteFixedFile(WebState& state, std::string_view name, std::string_view text) {
  HostOutput file;
  OpenSiteFile(state, file, name);
  PutText(file, text);
  CloseHostOutput(file);
}

// ---- The writer thread's work ----

void DoEndDirectory(WebState& state) {
  if (!state.InDirectory) return;
  state.InDirectory = false;
  if (WritesPages(state)) {
    CloseDirectoryPage(state);
  } else {
    FinishEntry(state);
  }
}

void DoBeginConference(WebState& state, int conferenceNumber, std::string_view conferenceName) {
  state.InConference = true;
  state.ConferenceNumber = conferenceNumber;
  state.ConferenceName = VisibleText(TrimTrailingBlanks(conferenceName));
  state.ConferencePageName = "c" + Number(conferenceNumber) + ".html";
  state.AnyDirectoryInConference = false;

  if (!WritesPages(state)) {
    std::string json = state.AnyConference ? ",\n" : "\n";
    state.AnyConference = true;
    json += "{\"number\":" + Number(conferenceNumber) + ",\"name\":" + Json(state.ConferenceName) +
            ",\"page\":" + Json(state.ConferencePageName) + ",\"directories\":[";
    PutText(state.Summary, json);
    return;
  }
  StartIndex(state);
  std::string name = Html(state.ConferenceName);
  OpenSiteFile(state, state.ConferencePage, state.ConferencePageName);
  WritePageHead(state.ConferencePage, state, name + " \xE2\x80\x94 " + state.BoardHtml, "");
  PutText(state.ConferencePage,
          "<h1>" + name + "</h1>\n<table>\n<thead><tr><th class=\"n\">No.</th><th>Directory</th>"
          "<th class=\"n\">Files</th><th class=\"n\">Bytes</th></tr></thead>\n<tbody>\n");
}

void DoBeginDirectory(WebState& state, int listNumber, std::string_view description, std::string_view pageName,
                      bool showBody, std::string_view banner, const Tally& tally) {
  if (!state.InConference) return;
  DoEndDirectory(state);
  state.InDirectory = true;
  state.DirectoryName = VisibleText(TrimTrailingBlanks(description));
  state.Entry = IndexEntry{};
  state.EntryLines = false;
  state.Screen = ScreenState{};
  state.ShowBody = showBody;
  state.PageName = std::string(pageName);

  if (!WritesPages(state)) {
    state.EntryPrefix = "{\"conference\":" + Json(state.ConferenceName) + ",\"directory\":" +
                        Json(state.DirectoryName) + ",\"page\":" + Json(state.PageName) + "}";
    state.DirectoryIndexed = false;
    std::string json = state.AnyDirectoryInConference ? "," : "";
    state.AnyDirectoryInConference = true;
    json += "\n{\"list\":" + Number(listNumber) + ",\"description\":" + Json(state.DirectoryName) +
            ",\"page\":" + Json(state.PageName) + ",\"shared\":" + (state.ShowBody ? "false" : "true");
    WriteTallyJson(json, tally);
    json += "}";
    PutText(state.Summary, json);
    return;
  }
  const TallySlot& online = tally.Slots[kOnlineSlot];
  std::string name = Html(state.DirectoryName);
  PutText(state.ConferencePage, "<tr><td class=\"n\">" + Number(listNumber) + "</td><td><a href=\"" +
                                    state.PageName + "\">" + name + "</a></td><td class=\"n\">" +
                                    NumberWithSeparators(static_cast<int64_t>(online.Count)) +
                                    "</td><td class=\"n\">" + NumberWithSeparators(online.Bytes) + "</td></tr>\n");
  if (!state.ShowBody) return;
  OpenSiteFile(state, state.DirectoryPage, state.PageName);
  WritePageHead(state.DirectoryPage, state, name + " \xE2\x80\x94 " + state.BoardHtml, state.ConferencePageName);
  std::string text = "<h1>" + name + "</h1>\n<pre class=\"screen\">\n";
  RenderLines(state.Screen, banner, text);
  PutText(state.DirectoryPage, text);
}

void DoBodyPiece(WebState& state, std::string_view piece, bool startsLine, bool endsLine) {
  if (!state.InDirectory || !state.ShowBody) return;
  if (!WritesPages(state)) {
    if (startsLine) IndexLine(state, piece);
    return;
  }
  state.Rendered.clear();
  RenderPiece(state.Screen, piece, endsLine, state.Rendered);
  PutText(state.DirectoryPage, state.Rendered);
  // A long piece gives its memory back.
  if (state.Rendered.capacity() > kHostOutputBuffer) std::string().swap(state.Rendered);
}

void DoEndConference(WebState& state, int64_t files, int64_t kilobytes) {
  if (!state.InConference) return;
  DoEndDirectory(state);
  state.InConference = false;
  state.AllFiles += files;
  state.AllKilobytes += kilobytes;
  if (!WritesPages(state)) {
    PutText(state.Summary, "],\"files\":" + Number(files) + ",\"kilobytes\":" + Number(kilobytes) + "}");
    return;
  }
  PutText(state.ConferencePage, "</tbody>\n<tfoot><tr><td></td><td>Total files and kilobytes</td><td class=\"n\">" +
                                    NumberWithSeparators(files) + "</td><td class=\"n\">" +
                                    NumberWithSeparators(kilobytes) + "K</td></tr></tfoot>\n</table>\n");
  WritePageTail(state.ConferencePage);
  CloseHostOutput(state.ConferencePage);

  PutText(state.Index, "<tr><td class=\"n\">" + Number(state.ConferenceNumber) + "</td><td><a href=\"" +
                           state.ConferencePageName + "\">" + Html(state.ConferenceName) +
                           "</a></td><td class=\"n\">" + NumberWithSeparators(files) + "</td><td class=\"n\">" +
                           NumberWithSeparators(kilobytes) + "</td></tr>\n");
}

void DoStartNewFiles(WebState& state, int days) {
  state.NewFilesOn = true;
  state.NewFilesDays = days;
  if (!WritesPages(state)) return;
  OpenSiteFile(state, state.NewFiles, kNewFilesPage);
  WritePageHead(state.NewFiles, state, "New files \xE2\x80\x94 " + state.BoardHtml, "");
  PutText(state.NewFiles, "<h1>New files of the last " + Number(days) + (days == 1 ? " day" : " days") + "</h1>\n");
}

void DoNewFilesSection(WebState& state, std::string_view description, std::string_view page,
                       std::string_view banner) {
  if (!HostOutputIsOpen(state.NewFiles)) return;
  if (state.NewSectionOpen) DoNewFilesEndSection(state);
  state.NewSectionOpen = true;
  state.NewScreen = ScreenState{};
  std::string text = "<section>\n<h2>";
  if (!page.empty()) text += "<a href=\"" + std::string(page) + "\">";
  text += Html(description);
  if (!page.empty()) text += "</a>";
  text += "</h2>\n<pre class=\"screen\">\n";
  RenderLines(state.NewScreen, banner, text);
  PutText(state.NewFiles, text);
}

void DoNewFilesPiece(WebState& state, std::string_view piece, bool endsLine) {
  if (!state.NewSectionOpen) return;
  state.Rendered.clear();
  RenderPiece(state.NewScreen, piece, endsLine, state.Rendered);
  PutText(state.NewFiles, state.Rendered);
  if (state.Rendered.capacity() > kHostOutputBuffer) std::string().swap(state.Rendered);
}

void DoNewFilesEndSection(WebState& state) {
  if (!state.NewSectionOpen) return;
  state.NewSectionOpen = false;
  std::string tail;
  if (!state.NewScreen.Carry.empty()) RenderPiece(state.NewScreen, "", true, tail);
  CloseSpan(state.NewScreen, tail);
  tail += "</pre>\n</section>\n";
  PutText(state.NewFiles, tail);
}

void DoFinishNewFiles(WebState& state, int64_t count, int64_t bytes, std::string_view closing) {
  state.NewFilesCount = count;
  state.NewFilesBytes = bytes;
  if (!HostOutputIsOpen(state.NewFiles)) return;
  if (state.NewSectionOpen) DoNewFilesEndSection(state);
  ScreenState screen;
  std::string text = "<pre class=\"screen\">\n";
  RenderLines(screen, closing, text);
  CloseSpan(screen, text);
  text += "</pre>\n";
  PutText(state.NewFiles, text);
  CloseNewFilesPage(state);
}

// ---- Commands from the run's thread to the writer thread ----
//
// The run's thread writes each call as a command into a batch; a full batch
// is handed to both writer threads, which run it while the run goes on.
// Batches go round a ring of kBatches: the run's thread fills the next one
// once both writers are done with what it held, so it waits only when a
// writer is that many batches behind. A failure of a writer is recorded and
// ends the run on the run's thread at the next hand-over.

enum class Command : char {
  BeginConference,
  BeginDirectory,
  BodyPiece,
  EndDirectory,
  EndConference,
  StartNewFiles,
  NewFilesSection,
  NewFilesPiece,
  NewFilesEndSection,
  FinishNewFiles,
};

constexpr size_t kBatchBytes = 256 * 1024;
constexpr int kBatches = 4;
constexpr int kWriters = 2;
constexpr size_t kCommandPiece = 64 * 1024;  // a longer piece travels in parts of this size
constexpr char kStartsLine = 1;
constexpr char kEndsLine = 2;

struct Producer {
  bool Active = false;
  Settings RunSettings{};
  int ConferenceNumber = 0;
  bool InConference = false;
  bool ShowBody = false;
  // The page of each Main Board directory, by its listing path as stored.
  std::unordered_map<std::string, std::string> MainBoardPages;
  std::string LastDirectoryPage;
  std::string Filling;  // commands not yet handed over

  std::thread Writers[kWriters];
  std::mutex Lock;
  std::condition_variable Changed;
  // Batch n is Ring[n % kBatches]; Readers counts the writers yet to run it.
  std::string Ring[kBatches];
  int Readers[kBatches] = {};
  int64_t Handed = 0;   // batches handed over
  bool Stop = false;
  HostFailure Failure;  // a writer's first failure, once it is seen

  bool Asked = false;      // StartWebSite was called in this run
  bool Broken = false;     // a failure stopped the site; the commands go nowhere
  HostFailure Reported;    // the failure the run reports
  SitePlan Plan;
};

Producer& Run() {
  static Producer producer;
  return producer;
}

void PutNumber(std::string& batch, int64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  batch.append(bytes, sizeof value);
}

void PutBytes(std::string& batch, std::string_view text) {
  PutNumber(batch, static_cast<int64_t>(text.size()));
  batch.append(text);
}

struct CommandReader {
  const char* At;
  const char* End;
  char Byte() { return *At++; }
  int64_t Number() {
    int64_t value;
    std::memcpy(&value, At, sizeof value);
    At += sizeof value;
    return value;
  }
  std::string_view Bytes() {
    size_t length = static_cast<size_t>(Number());
    std::string_view text(At, length);
    At += length;
    return text;
  }
};

void ReadTally(CommandReader& reader, Tally& tally) {
  for (int slot = kOnlineSlot; slot <= kOffLineSlot; ++slot) {
    tally.Slots[slot].Count = reader.Number();
    tally.Slots[slot].Bytes = reader.Number();
  }
}

void RunBatch(WebState& state, const std::string& batch, const HostFailure& failure) {
  CommandReader reader{batch.data(), batch.data() + batch.size()};
  while (reader.At < reader.End && !failure.Set) {
    Command command = static_cast<Command>(reader.Byte());
    switch (command) {
      case Command::BeginConference: {
        int number = static_cast<int>(reader.Number());
        DoBeginConference(state, number, reader.Bytes());
        break;
      }
      case Command::BeginDirectory: {
        int listNumber = static_cast<int>(reader.Number());
        std::string_view description = reader.Bytes();
        std::string_view page = reader.Bytes();
        bool showBody = reader.Byte() != 0;
        std::string_view banner = reader.Bytes();
        Tally tally{};
        ReadTally(reader, tally);
        DoBeginDirectory(state, listNumber, description, page, showBody, banner, tally);
        break;
      }
      case Command::BodyPiece:
      case Command::NewFilesPiece: {
        char flags = reader.Byte();
        std::string_view piece = reader.Bytes();
        if (command == Command::BodyPiece) {
          DoBodyPiece(state, piece, flags & kStartsLine, flags & kEndsLine);
        } else {
          DoNewFilesPiece(state, piece, flags & kEndsLine);
        }
        break;
      }
      case Command::EndDirectory:
        DoEndDirectory(state);
        break;
      case Command::EndConference: {
        int64_t files = reader.Number();
        DoEndConference(state, files, reader.Number());
        break;
      }
      case Command::StartNewFiles:
        DoStartNewFiles(state, static_cast<int>(reader.Number()));
        break;
      case Command::NewFilesSection: {
        std::string_view description = reader.Bytes();
        std::string_view page = reader.Bytes();
        DoNewFilesSection(state, description, page, reader.Bytes());
        break;
      }
      case Command::NewFilesEndSection:
        DoNewFilesEndSection(state);
        break;
      case Command::FinishNewFiles: {
        int64_t count = reader.Number();
        int64_t bytes = reader.Number();
        DoFinishNewFiles(state, count, bytes, reader.Bytes());
        break;
      }
    }
  }
}

void WriterLoop(Role role) {
  Producer& run = Run();
  HostFailure failure;
  DeferHostFailures(&failure);
  for (int64_t next = 0;; ++next) {
    int slot = static_cast<int>(next % kBatches);
    {
      std::unique_lock<std::mutex> lock(run.Lock);
      run.Changed.wait(lock, [&] { return run.Handed > next || run.Stop; });
      if (run.Handed <= next) break;
    }
    // The run's thread leaves a batch alone until every writer is done with it.
    RunBatch(State(role), run.Ring[slot], failure);
    std::lock_guard<std::mutex> lock(run.Lock);
    if (failure.Set && !run.Failure.Set) run.Failure = failure;
    if (--run.Readers[slot] == 0) run.Changed.notify_all();
  }
  DeferHostFailures(nullptr);
}

// Hands the batch to the writers in the next place of the ring, once they
// are done with what it held.
void HandOver(Producer& run) {
  HostFailure failure;
  {
    std::unique_lock<std::mutex> lock(run.Lock);
    int slot = static_cast<int>(run.Handed % kBatches);
    run.Changed.wait(lock, [&] { return run.Readers[slot] == 0; });
    failure = run.Failure;
    if (!failure.Set) {
      run.Ring[slot].swap(run.Filling);
      run.Readers[slot] = kWriters;
      run.Handed += 1;
      run.Changed.notify_all();
    }
  }
  run.Filling.clear();
  // A writer failed: the site is given up, the run goes on.
  if (failure.Set) run.Broken = true;
}

void Queue(Producer& run) {
  if (run.Filling.size() >= kBatchBytes) HandOver(run);
}

// The calls of the run's thread do their own file work with failures
// recorded, never ending the run.
struct DeferredOnThisThread {
  explicit DeferredOnThisThread(HostFailure& record) { DeferHostFailures(&record); }
  ~DeferredOnThisThread() { DeferHostFailures(nullptr); }
};

// True for the names a site of an older run holds whose mark lists none:
// index.html, new.html, cN.html, dN-M.html and the fixed files.
bool IsOlderSiteName(std::string_view name) {
  for (std::string_view fixed : {kIndexPage, kNewFilesPage, kEntriesFileName, kSummaryFileName, kStyleFileName,
                                 kScriptFileName, kSiteMarkFileName}) {
    if (name == fixed) return true;
  }
  if (name.size() < 7 || name.substr(name.size() - 5) != ".html" || (name[0] != 'c' && name[0] != 'd')) return false;
  std::string_view middle = name.substr(1, name.size() - 6);
  int dashes = 0;
  bool digit = false;
  for (char c : middle) {
    if (c == '-' && digit) {
      dashes += 1;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit && dashes == (name[0] == 'c' ? 0 : 1);
}

void DropOutputs(WebState& state) {
  for (HostOutput* output : {&state.Index, &state.Summary, &state.Entries, &state.ConferencePage,
                             &state.DirectoryPage, &state.NewFiles}) {
    DropHostOutput(*output);
  }
}

void QueuePieces(Producer& run, Command command, std::string_view piece, bool startsLine, bool endsLine) {
  do {
    std::string_view part = piece.substr(0, kCommandPiece);
    piece.remove_prefix(part.size());
    char flags = 0;
    if (startsLine) flags |= kStartsLine;
    if (endsLine && piece.empty()) flags |= kEndsLine;
    startsLine = false;
    // The command, its flags and the length in one append, then the bytes.
    char head[2 + sizeof(int64_t)];
    head[0] = static_cast<char>(command);
    head[1] = flags;
    int64_t length = static_cast<int64_t>(part.size());
    std::memcpy(head + 2, &length, sizeof length);
    run.Filling.append(head, sizeof head);
    run.Filling.append(part);
    Queue(run);
  } while (!piece.empty());
}

}  // namespace

void StartWebSite(const Settings& settings, std::string_view hostFolder) {
  Producer& run = Run();
  run.Asked = true;
  run.Broken = false;
  run.Reported = HostFailure{};
  DeferredOnThisThread deferred(run.Reported);
  if (!PrepareSiteFolder(hostFolder, kSiteMarkFileName, IsOlderSiteName, run.Plan)) {
    // Nothing is written; the run goes on without its pages.
    run.Active = false;
    return;
  }
  WebState& state = State(Role::Index);
  state = WebState{};
  state.Writes = Role::Index;
  state.Site = run.Plan.Site;
  state.Work = run.Plan.Work;
  state.BoardHtml = Html(settings.BoardName);

  OpenSiteFile(state, state.Entries, kEntriesFileName);
  PutText(state.Entries, "[");
  OpenSiteFile(state, state.Summary, kSummaryFileName);
  PutText(state.Summary, "{\"board\":" + Json(VisibleText(settings.BoardName)) + ",\"updated\":" +
                             Json(DateText() + " " + TimeText()) + ",\"conferences\":[");
  WebState& pages = State(Role::Pages);
  pages = WebState{};
  pages.Writes = Role::Pages;
  pages.Site = state.Site;
  pages.Work = state.Work;
  pages.BoardHtml = state.BoardHtml;

  run.Active = true;
  run.RunSettings = settings;
  run.ConferenceNumber = 0;
  run.InConference = false;
  run.ShowBody = false;
  run.MainBoardPages.clear();
  run.LastDirectoryPage.clear();
  run.Filling.clear();
  run.Filling.reserve(kBatchBytes + kCommandPiece + 64);
  for (int slot = 0; slot < kBatches; ++slot) {
    run.Ring[slot].clear();
    run.Readers[slot] = 0;
  }
  run.Handed = 0;
  run.Stop = false;
  run.Failure = HostFailure{};
  run.Writers[0] = std::thread(WriterLoop, Role::Pages);
  run.Writers[1] = std::thread(WriterLoop, Role::Index);
}

bool WebSiteActive() { return Run().Active && !Run().Broken; }

void WebBeginConference(int conferenceNumber, const ConferenceRecord& conference) {
  Producer& run = Run();
  if (!run.Active) return;
  run.InConference = true;
  run.ConferenceNumber = conferenceNumber;
  run.Filling += static_cast<char>(Command::BeginConference);
  PutNumber(run.Filling, conferenceNumber);
  PutBytes(run.Filling, conference.ConferenceName);
  Queue(run);
}

void WebBeginDirectory(int listNumber, std::string_view description, std::string_view listingPath,
                       const Tally& tally) {
  Producer& run = Run();
  if (!run.Active || !run.InConference) return;
  std::string key(listingPath);
  std::string page = "d" + Number(run.ConferenceNumber) + "-" + Number(listNumber) + ".html";
  run.ShowBody = true;
  if (run.ConferenceNumber == kMainBoardNumber) {
    run.MainBoardPages.emplace(key, page);
  } else if (auto found = run.MainBoardPages.find(key); found != run.MainBoardPages.end()) {
    // A Main Board directory listed again: its page is the Main Board's.
    run.ShowBody = false;
    page = found->second;
  }
  run.LastDirectoryPage = page;
  // The banner is made here: the banner blocks and the clock are the run's.
  std::string banner;
  if (run.ShowBody) {
    CaptureBannerLines(&banner);
    WriteListingBanner(run.RunSettings, description, tally);
    CaptureBannerLines(nullptr);
  }
  run.Filling += static_cast<char>(Command::BeginDirectory);
  PutNumber(run.Filling, listNumber);
  PutBytes(run.Filling, description);
  PutBytes(run.Filling, page);
  run.Filling += static_cast<char>(run.ShowBody ? 1 : 0);
  PutBytes(run.Filling, banner);
  for (int slot = kOnlineSlot; slot <= kOffLineSlot; ++slot) {
    PutNumber(run.Filling, tally.Slots[slot].Count);
    PutNumber(run.Filling, tally.Slots[slot].Bytes);
  }
  Queue(run);
}

void WebBodyPiece(std::string_view piece, bool startsLine, bool endsLine) {
  Producer& run = Run();
  if (!run.Active || !run.InConference || !run.ShowBody) return;
  QueuePieces(run, Command::BodyPiece, piece, startsLine, endsLine);
}

void WebEndDirectory() {
  Producer& run = Run();
  if (!run.Active) return;
  run.ShowBody = false;
  run.Filling += static_cast<char>(Command::EndDirectory);
  Queue(run);
}

void WebEndConference(const Tally& tally) {
  Producer& run = Run();
  if (!run.Active || !run.InConference) return;
  run.InConference = false;
  run.ShowBody = false;
  const TallySlot& totals = tally.Slots[kConferenceSlot];
  run.Filling += static_cast<char>(Command::EndConference);
  PutNumber(run.Filling, totals.Count);
  PutNumber(run.Filling, totals.Bytes);
  Queue(run);
}

namespace {

// Stops the writer threads once they have run every batch handed over.
void StopWriters(Producer& run) {
  {
    std::lock_guard<std::mutex> lock(run.Lock);
    run.Stop = true;
    run.Changed.notify_all();
  }
  for (std::thread& writer : run.Writers) writer.join();
  run.Active = false;
  if (run.Failure.Set && !run.Reported.Set) run.Reported = run.Failure;
}

// Forgets the run's site: the states, batches and pages of the Main Board.
void ClearRun(Producer& run) {
  State(Role::Pages) = WebState{};
  State(Role::Index) = WebState{};
  std::string().swap(run.Filling);
  for (std::string& batch : run.Ring) std::string().swap(batch);
  run.MainBoardPages.clear();
}

// Gives up the site after a failure or when the run asks: the files written
// so far go, the site keeps what it held.
void GiveUpSite(Producer& run) {
  DropOutputs(State(Role::Pages));
  DropOutputs(State(Role::Index));
  AbandonSiteFolder(run.Plan, kSiteMarkFileName, IsOlderSiteName);
  ClearRun(run);
}

}  // namespace

bool FinishWebSite() {
  Producer& run = Run();
  if (!run.Asked) return true;
  run.Asked = false;
  DeferredOnThisThread deferred(run.Reported);
  if (!run.Active) {
    // The site could not start; its failure is the run's to report.
    return !run.Reported.Set;
  }
  if (run.InConference && !run.Broken) WebEndConference(Tally{});
  if (!run.Filling.empty() && !run.Broken) HandOver(run);
  StopWriters(run);
  if (run.Reported.Set) {
    GiveUpSite(run);
    return false;
  }

  // The writers have ended: the rest is done here.
  WebState& state = State(Role::Pages);
  WebState& index = State(Role::Index);
  StartIndex(state);
  PutText(state.Index, "</tbody>\n<tfoot><tr><td></td><td>All conferences</td><td class=\"n\">" +
                           NumberWithSeparators(state.AllFiles) + "</td><td class=\"n\">" +
                           NumberWithSeparators(state.AllKilobytes) + "</td></tr></tfoot>\n</table>\n");
  WritePageTail(state.Index);
  CloseHostOutput(state.Index);

  std::string summary = "\n],\"files\":" + Number(index.AllFiles) + ",\"kilobytes\":" + Number(index.AllKilobytes);
  if (index.NewFilesOn) {
    summary += ",\"newFiles\":{\"days\":" + Number(index.NewFilesDays) + ",\"files\":" + Number(index.NewFilesCount) +
               ",\"bytes\":" + Number(index.NewFilesBytes) + "}";
  }
  summary += "}\n";
  PutText(index.Summary, summary);
  CloseHostOutput(index.Summary);
  PutText(index.Entries, "\n]\n");
  CloseHostOutput(index.Entries);
  CloseNewFilesPage(state);

  WriteFixedFile(state, kStyleFileName, StyleSheet());
  WriteFixedFile(state, kScriptFileName, SearchScript());
  // The mark lists every name the site holds, itself included.
  std::vector<std::string> written = state.Written;
  written.insert(written.end(), index.Written.begin(), index.Written.end());
  written.emplace_back(kSiteMarkFileName);
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  WriteFixedFile(state, kSiteMarkFileName, SiteMark(SiteMarkText(), written));

  if (run.Reported.Set || !PublishSiteFolder(run.Plan, kSiteMarkFileName, written, IsOlderSiteName)) {
    GiveUpSite(run);
    return false;
  }
  ClearRun(run);
  return !run.Reported.Set;
}

void AbandonWebSite() {
  Producer& run = Run();
  if (!run.Asked) return;
  run.Asked = false;
  if (!run.Active) return;
  DeferredOnThisThread deferred(run.Reported);
  StopWriters(run);
  GiveUpSite(run);
}

std::string WebSiteFailureLine() {
  const HostFailure& failure = Run().Reported;
  if (!failure.Set) return "";
  return FailureLine(failure.Code, FailureContext{failure.Operation, "", failure.Path, failure.Error});
}

void WebStartNewFiles(int days) {
  Producer& run = Run();
  if (!run.Active) return;
  run.Filling += static_cast<char>(Command::StartNewFiles);
  PutNumber(run.Filling, days);
  Queue(run);
}

void WebNewFilesSection(std::string_view description, std::string_view banner) {
  Producer& run = Run();
  if (!run.Active) return;
  run.Filling += static_cast<char>(Command::NewFilesSection);
  PutBytes(run.Filling, description);
  PutBytes(run.Filling, run.LastDirectoryPage);
  PutBytes(run.Filling, banner);
  Queue(run);
}

void WebNewFilesPiece(std::string_view piece, bool startsLine, bool endsLine) {
  Producer& run = Run();
  if (!run.Active) return;
  QueuePieces(run, Command::NewFilesPiece, piece, startsLine, endsLine);
}

void WebNewFilesEndSection() {
  Producer& run = Run();
  if (!run.Active) return;
  run.Filling += static_cast<char>(Command::NewFilesEndSection);
  Queue(run);
}

void WebFinishNewFiles(int64_t count, int64_t bytes, std::string_view closing) {
  Producer& run = Run();
  if (!run.Active) return;
  run.Filling += static_cast<char>(Command::FinishNewFiles);
  PutNumber(run.Filling, count);
  PutNumber(run.Filling, bytes);
  PutBytes(run.Filling, closing);
  Queue(run);
}

std::string ScreenHtmlForTesting(std::string_view text) {
  ScreenState screen;
  std::string out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    RenderPiece(screen, text.substr(0, end), true, out);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  CloseSpan(screen, out);
  return out;
}
