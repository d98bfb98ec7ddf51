/*
 * Turns a run's conferences, directories and new-files listing into a folder of HTML pages, a
 * search index and summary.json. The Web... functions run on the run's thread, decide where a page
 * breaks and queue commands in batches; RunWriter replays a batch for one of three writers: the
 * pages, the index words, or the entry files with summary.json. Each writer changes its own state
 * object here, which the run's thread touches only before StartSiteWriters and after
 * StopSiteWriters. Calls go from StartWebSite through conferences, their directories and body
 * pieces to FinishWebSite, which publishes the folder, or AbandonWebSite, which drops it.
 */
#include "writers/WebSite.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"
#include "platform/Format.h"
#include "platform/SiteFiles.h"
#include "tables/ListingLines.h"
#include "writers/Banner.h"
#include "writers/SearchIndex.h"
#include "writers/SiteWriters.h"
#include "writers/WebAssets.h"
#include "writers/WebText.h"

namespace {

constexpr std::string_view kIndexPage = "index.html";
constexpr std::string_view kNewFilesBase = "new";
constexpr std::string_view kSummaryFileName = "summary.json";
// The search index of an older run, a single file.
constexpr std::string_view kOlderEntriesFileName = "entries.json";
constexpr int kMainBoardNumber = 1;

// The most bytes of an entry's description the search index reads.
constexpr size_t kIndexDescriptionBytes = 1024;
// Columns of an entry line that the index reads besides the size and state.
constexpr size_t kNameColumns = 15;
constexpr size_t kDescriptionColumn = 33;
// A longer piece of a line travels in parts of this size.
constexpr size_t kCommandPiece = 64 * 1024;

// Scripts, styles and fetches may come from the site's own host alone, so an inline script or
// style put into a page would not work. The "data:" source for images is there for the empty icon
// link in the page head.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'";

constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;

std::string Number(int64_t value) { return std::to_string(value); }

// The number is formatted in a field with a mask and the blanks around it are cut off; a field
// that comes out all blank gives "0".
std::string NumberWithSeparators(int64_t value) {
  std::string text = FormatField(value, kMaskListBytes);
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "0" : text.substr(first, last - first + 1);
}

// A size field as a whole number; a field too large for one is 0 (the
// count reports it; the search shows it as unknown).
int64_t WholeSize(double value) {
  // The test is written as a negated range so that a NaN, which fails both comparisons, gives 0 as
  // well. Whole numbers up to 9.0e15 lie below 2^53, so a double holds them exactly and the cast
  // cannot overflow.
  if (!(value >= -9.0e15 && value <= 9.0e15)) return 0;
  return static_cast<int64_t>(std::nearbyint(value));
}

// The name of page `number` of a page series ("d1-3" gives d1-3.html, d1-3-2.html, ...).
std::string PageName(std::string_view base, int number) {
  std::string name(base);
  if (number > 1) name += "-" + Number(number);
  name += ".html";
  return name;
}

// Takes off the last five characters, which callers know to be ".html": "d1-3.html" gives "d1-3",
// the base PageName builds on. The ending itself is not checked, and a shorter name gives an empty
// base.
std::string_view PageBaseOf(std::string_view pageName) {
  return pageName.substr(0, pageName.size() >= 5 ? pageName.size() - 5 : 0);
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

// Colour follows the codes as they are read, while Shown changes only when markup is written.
// Several codes in a row therefore cost no empty spans: only the last of them counts when text
// comes.
struct ScreenState {
  int Colour = kDefaultColour;  // the colour the next text takes
  int Shown = kDefaultColour;   // the colour of the open span; the default when none is open
  std::string Carry;            // the start of a colour code cut off by the end of a piece
};

// The opening tag of each colour, made once.
struct SpanTags {
  // The longest tag, with blinking, is 22 characters and the others 20, so 26 bytes hold each of
  // them. No terminator is relied on; Length gives the size. A new class in the tag has to fit
  // here too, because the copy in Spans does not check.
  char Bytes[256][26];
  unsigned char Length[256];
};

// The table is indexed by the whole attribute. Colour 0x9F has foreground 15, background 1 and the
// blink bit, and gives the classes "fF b1 k". The language makes the first call build the static
// once even when threads meet here.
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
  // The open span closes before another opens, so spans never nest. Going from one colour to
  // another writes a closing and an opening tag; going back to the default colour writes the
  // closing tag alone.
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
  // Colour is left as it was. When a page ends in the middle of a coloured text, the first text of
  // the next page finds Colour and Shown different and opens the span again.
  screen.Shown = kDefaultColour;
}

// An "@" meets one of three ends here: a complete colour code of four bytes sets the colour and
// vanishes, the start of a code at the end of an unfinished line waits in Carry, and anything else
// is plain text. The two hex digits are background and foreground: 9 and E give background 1,
// foreground 14 and blinking, which is attribute 0x9E.
void RenderText(ScreenState& screen, std::string_view text, bool endsLine, std::string& out) {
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
        // When the line ends with this text, nothing can complete the code any more, so the bytes
        // fall through and are shown as they stand.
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
    // The search began one byte after i. An "@" at i is known by now to be plain text, and a
    // search that started on it would find it again and never move on. Each pass thus writes at
    // least one byte.
    size_t end = next == nullptr ? size : static_cast<size_t>(static_cast<const char*>(next) - text.data());
    AppendHtmlText(out, text.substr(i, end - i));
    i = end;
  }
}

// Pieces of a line may be cut anywhere, even inside a colour code, and still give the same HTML as
// the whole line. An empty piece with endsLine set pushes out a waiting Carry as plain text; the
// functions that close a page or section use it so.
void RenderPiece(ScreenState& screen, std::string_view piece, bool endsLine, std::string& out) {
  if (!screen.Carry.empty()) {
    // At most three bytes wait: they go in front of the piece.
    std::string joined = screen.Carry;
    // Carry is copied and emptied first because RenderText may fill it again: a waiting "@"
    // followed by a piece of one byte can leave two bytes waiting.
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
    // Without a line end, find gives npos and substr takes all that is left, so a last line
    // lacking CR LF is still shown. Text that does end in CR LF leaves nothing over and adds no
    // blank line.
    std::string_view line = text.substr(0, end);
    RenderPiece(screen, line, true, out);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

// ---- The pages writer ----

struct PagesState {
  // The folder the site is written into while it is being made; PublishSiteFolder is what puts the
  // finished site in place.
  std::string Work;
  // Already HTML, so titles and headings take it as it is; passing it through Html again would
  // escape it twice.
  std::string BoardHtml;
  std::string Made;  // when the run made the pages, as the run's clock tells
  // Names of the files opened so far. FinishWebSite turns them into the site's mark, so a file
  // opened without OpenSiteFile would be missing from it.
  std::vector<std::string> Written;

  // Stays open over all conferences, gaining a row as each one ends, and is closed by
  // FinishWebSite. The conference page likewise stays open while the pages of its directories come
  // and go.
  HostOutput Index;
  HostOutput ConferencePage;
  HostOutput DirectoryPage;
  HostOutput NewFiles;
  bool IndexStarted = false;
  int64_t AllFiles = 0;
  int64_t AllKilobytes = 0;

  bool NewFilesOn = false;
  int NewPage = 1;
  ScreenState NewScreen;
  bool NewSectionOpen = false;
  std::string NewSectionHeading;  // the heading's HTML, for a section continued on the next page

  bool InConference = false;
  int ConferenceNumber = 0;
  std::string ConferenceName;  // visible text
  std::string ConferencePageName;

  bool InDirectory = false;
  bool ShowBody = false;
  std::string LinkPrefix;  // the directory's download links, "" for none
  std::string DirectoryHtml;
  std::string PageBase;
  int Page = 1;
  // Counts over all pages of the directory and is not reset at a page break, so an anchor number
  // is unique in the directory.
  int Line = 0;  // body lines of the directory so far
  ScreenState Screen;
  std::string Rendered;  // a piece as HTML, before it goes to its page
};

// The pages writer's state. While the writers run it belongs to writer 0; the run's thread uses it
// before they start and after they have stopped.
PagesState& Pages() {
  static PagesState state;
  return state;
}

std::string SitePath(const std::string& work, std::string_view name) { return work + "/" + std::string(name); }

// Opens a file of the site and notes its name for the site's mark.
void OpenSiteFile(PagesState& state, HostOutput& output, std::string_view name) {
  state.Written.emplace_back(name);
  OpenHostOutput(output, SitePath(state.Work, name));
}

// titleHtml and conferencePage go in unescaped and must be fit for HTML already. An empty
// conferencePage leaves out the link to the conference. The link to the new files depends on
// NewFilesOn at the moment the head is written, so StartNewFiles has to come before the pages that
// should carry it.
void WritePageHead(HostOutput& page, const PagesState& state, std::string_view titleHtml,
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
  head += "\" defer></script>\n</head>\n<body>\n<nav aria-label=\"Site\"><a href=\"index.html\">Conferences</a>";
  if (!conferencePage.empty()) {
    head += "<a href=\"";
    head += conferencePage;
    head += "\">";
    head += Html(state.ConferenceName);
    head += "</a>";
  }
  if (state.NewFilesOn) head += "<a href=\"new.html\">New files</a>";
  // The search box starts hidden and the script shows it, so a reader without scripts sees no box
  // that does nothing.
  head += "</nav>\n<div id=\"search\" role=\"search\" hidden>\n<label for=\"q\">Search the files</label>\n"
          "<input id=\"q\" type=\"search\" autocomplete=\"off\" "
          "placeholder=\"Words of names, descriptions, directories\">\n"
          "<div id=\"note\" role=\"status\"></div>\n<div id=\"hits\"></div>\n</div>\n<main>\n";
  PutText(page, head);
}

void WritePageTail(HostOutput& page) { PutText(page, "</main>\n</body>\n</html>\n"); }

std::string MadeLine(const PagesState& state) {
  return "<p class=\"made\">Made " + state.Made + "</p>\n";
}

// The links between the pages of a series: "Page N", the page before and
// the page after when there are.
std::string PageLinks(std::string_view base, int page, bool more, std::string_view what) {
  // A series of one page gets no links at all. For base "d1-3", page 2 with more to come, the
  // links are d1-3.html and d1-3-3.html.
  if (page == 1 && !more) return "";
  std::string links = "<nav class=\"pages\" aria-label=\"Pages of " + std::string(what) + "\">Page " + Number(page);
  if (page > 1) links += " <a href=\"" + PageName(base, page - 1) + "\" rel=\"prev\">Previous page</a>";
  if (more) links += " <a href=\"" + PageName(base, page + 1) + "\" rel=\"next\">Next page</a>";
  links += "</nav>\n";
  return links;
}

// Called by the first conference and again by FinishWebSite, so index.html exists even when the
// run had no conference. The flag makes the later calls do nothing.
void StartIndex(PagesState& state) {
  if (state.IndexStarted) return;
  state.IndexStarted = true;
  OpenSiteFile(state, state.Index, kIndexPage);
  WritePageHead(state.Index, state, state.BoardHtml, "");
  std::string text = "<h1>" + state.BoardHtml + "</h1>\n" + MadeLine(state);
  text += "<div class=\"wide\"><table>\n<thead><tr><th class=\"n\">No.</th><th>Conference</th><th class=\"n\">Files</th>"
          "<th class=\"n\">Kilobytes</th></tr></thead>\n<tbody>\n";
  PutText(state.Index, text);
}

// A page of a directory: its head, the heading and the screen's start.
void OpenDirectoryPage(PagesState& state, std::string_view banner) {
  std::string name = PageName(state.PageBase, state.Page);
  OpenSiteFile(state, state.DirectoryPage, name);
  std::string title = state.DirectoryHtml;
  if (state.Page > 1) title += ", page " + Number(state.Page);
  WritePageHead(state.DirectoryPage, state, title + " \xE2\x80\x94 " + state.BoardHtml, state.ConferencePageName);
  std::string text = "<h1>" + title + "</h1>\n";
  // Whether another page follows is not known while this one is being opened, so the links at the
  // top offer the previous page only. The links at the bottom, written on closing, have both.
  if (state.Page > 1) text += PageLinks(state.PageBase, state.Page, false, "this directory");
  text += "<div class=\"frame\"><pre class=\"screen\">\n";
  RenderLines(state.Screen, banner, text);
  PutText(state.DirectoryPage, text);
}

void CloseDirectoryPage(PagesState& state, bool more) {
  // A directory whose body is not shown never opened a page, and its end comes through here as
  // well.
  if (!HostOutputIsOpen(state.DirectoryPage)) return;
  std::string tail;
  // The order matters: waiting bytes belong to the screen and may open a span themselves, so they
  // go out before the span is closed, and both before the pre element ends.
  if (!state.Screen.Carry.empty()) RenderPiece(state.Screen, "", true, tail);
  CloseSpan(state.Screen, tail);
  tail += "</pre></div>\n";
  tail += PageLinks(state.PageBase, state.Page, more, "this directory");
  PutText(state.DirectoryPage, tail);
  WritePageTail(state.DirectoryPage);
  CloseHostOutput(state.DirectoryPage);
}

void OpenNewFilesPage(PagesState& state) {
  std::string name = PageName(kNewFilesBase, state.NewPage);
  OpenSiteFile(state, state.NewFiles, name);
  std::string title = "New files";
  if (state.NewPage > 1) title += ", page " + Number(state.NewPage);
  WritePageHead(state.NewFiles, state, title + " \xE2\x80\x94 " + state.BoardHtml, "");
  // The first page gets its heading from PagesStartNewFiles, which knows the number of days; the
  // later ones get theirs here.
  if (state.NewPage > 1) PutText(state.NewFiles, "<h1>" + title + "</h1>\n" + PageLinks(kNewFilesBase, state.NewPage, false, "new files"));
}

// Closes the section's markup but keeps NewSectionHeading and the colour in NewScreen, so that
// PagesNewFilesPageBreak can open the same section again on the next page.
void PagesEndNewSection(PagesState& state) {
  if (!state.NewSectionOpen) return;
  state.NewSectionOpen = false;
  std::string tail;
  if (!state.NewScreen.Carry.empty()) RenderPiece(state.NewScreen, "", true, tail);
  CloseSpan(state.NewScreen, tail);
  tail += "</pre></div>\n</section>\n";
  PutText(state.NewFiles, tail);
}

void CloseNewFilesPage(PagesState& state, bool more) {
  // PagesFinishNewFiles normally closes the last page, and FinishWebSite calls this once more for
  // a listing that was never finished; on a closed page the second call does nothing.
  if (!HostOutputIsOpen(state.NewFiles)) return;
  PagesEndNewSection(state);
  PutText(state.NewFiles, PageLinks(kNewFilesBase, state.NewPage, more, "new files"));
  WritePageTail(state.NewFiles);
  CloseHostOutput(state.NewFiles);
}

// Reached from the command itself, from the next directory and from the end of the conference. The
// flag lets whichever comes first do the work, and a directory left open still gets its closing
// tags.
void PagesEndDirectory(PagesState& state) {
  if (!state.InDirectory) return;
  state.InDirectory = false;
  CloseDirectoryPage(state, false);
}

// A file name in a link: letters, digits and "-._~" as they are, every other
// byte %XX.
std::string UrlPart(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string part;
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      part += c;
    } else {
      part += '%';
      // The cast comes before the shift because char may be signed: byte E9 has to give "%E9", and
      // a negative value would index outside the digits.
      part += kHex[static_cast<unsigned char>(c) >> 4];
      part += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return part;
}

// An entry line's name, when it can carry the line's anchor: the first
// columns up to a blank, without a colour code.
std::string_view AnchoredName(std::string_view first) {
  // The result is a view of the start of the line, so its size tells PagesBodyPiece how many bytes
  // to skip after it has written them. A name holding "@" is refused because its markup could
  // change the colour inside the link.
  std::string_view name = first.substr(0, std::min(first.size(), kNameColumns));
  name = name.substr(0, name.find(' '));
  if (name.empty() || name.find('@') != std::string_view::npos) return {};
  return name;
}

void PagesBodyPiece(PagesState& state, std::string_view piece, bool startsLine, bool endsLine) {
  if (!state.InDirectory || !state.ShowBody) return;
  state.Rendered.clear();
  if (startsLine) {
    // RunIndex counts its lines by the same test, a piece that starts a line in a shown directory.
    // The number becomes the anchor "l<number>" here and the line of the hit there, so both counts
    // have to change together.
    state.Line += 1;
    if (CountedEntryState(piece) != kNoState) {
      // The line's anchor, for the search's hits: on its name where it can.
      std::string_view name = AnchoredName(piece);
      // The span for the name is opened before the link. Opened inside it, the span could outlive
      // the link's closing tag and the elements would cross. The name has no colour code, so the
      // colour cannot change within the link.
      ShowColour(state.Screen, state.Rendered);
      state.Rendered += "<a id=\"l";
      AppendNumber(state.Rendered, state.Line);
      // Without a prefix or a usable name, the element is an anchor alone. If the name is empty
      // the anchor is empty too, and the whole line is rendered after it.
      if (!state.LinkPrefix.empty() && !name.empty()) {
        state.Rendered += "\" href=\"";
        AppendHtmlText(state.Rendered, state.LinkPrefix + UrlPart(name));
      }
      state.Rendered += "\">";
      AppendHtmlText(state.Rendered, name);
      state.Rendered += "</a>";
      piece.remove_prefix(name.size());
    }
  }
  RenderPiece(state.Screen, piece, endsLine, state.Rendered);
  PutText(state.DirectoryPage, state.Rendered);
  // A long piece gives its memory back.
  if (state.Rendered.capacity() > kHostOutputBuffer) std::string().swap(state.Rendered);
}

void PagesBeginConference(PagesState& state, int conferenceNumber, std::string_view conferenceName) {
  state.InConference = true;
  state.ConferenceNumber = conferenceNumber;
  state.ConferenceName = VisibleText(TrimTrailingBlanks(conferenceName));
  // The same "c<number>.html" is put together again for summary.json in IndexBeginConference, so
  // the two have to agree.
  state.ConferencePageName = "c" + Number(conferenceNumber) + ".html";
  StartIndex(state);
  std::string name = Html(state.ConferenceName);
  OpenSiteFile(state, state.ConferencePage, state.ConferencePageName);
  WritePageHead(state.ConferencePage, state, name + " \xE2\x80\x94 " + state.BoardHtml, "");
  PutText(state.ConferencePage,
          "<h1>" + name + "</h1>\n" + MadeLine(state) +
              "<div class=\"wide\"><table>\n<thead><tr><th class=\"n\">No.</th><th>Directory</th>"
              "<th class=\"n\">Files</th><th class=\"n\">Bytes</th></tr></thead>\n<tbody>\n");
}

void PagesBeginDirectory(PagesState& state, const SiteBatch& batch, const SiteCommand& command) {
  if (!state.InConference) return;
  PagesEndDirectory(state);
  // Texts of this command: 0 is the description, 1 the page name, 2 the banner in CR LF lines and
  // 3 the prefix of the download links. WebBeginDirectory fills them in that order.
  std::string_view pageName = SiteTextOf(batch, command.Texts[1]);
  state.InDirectory = true;
  state.DirectoryHtml = Html(VisibleText(TrimTrailingBlanks(SiteTextOf(batch, command.Texts[0]))));
  // A directory starts in the default colour with nothing waiting, whatever the one before it left
  // behind. This must happen before OpenDirectoryPage, which already renders the banner into this
  // screen.
  state.Screen = ScreenState{};
  state.ShowBody = command.ShowBody;
  state.PageBase = std::string(PageBaseOf(pageName));
  state.LinkPrefix = std::string(SiteTextOf(batch, command.Texts[3]));
  state.Page = 1;
  state.Line = 0;
  const TallySlot& online = command.Counts.Slots[kOnlineSlot];
  // The row is written even when the body is not shown: its link then leads to the Main Board's
  // page of the same listing. The counts in it are those of the files online.
  PutText(state.ConferencePage, "<tr><td class=\"n\">" + Number(command.Number) + "</td><td><a href=\"" +
                                    std::string(pageName) + "\">" + state.DirectoryHtml + "</a></td><td class=\"n\">" +
                                    NumberWithSeparators(static_cast<int64_t>(online.Count)) +
                                    "</td><td class=\"n\">" + NumberWithSeparators(online.Bytes) + "</td></tr>\n");
  if (state.ShowBody) OpenDirectoryPage(state, SiteTextOf(batch, command.Texts[2]));
}

// The banner is not repeated on later pages, and Screen is not reset, so the text goes on in its
// colour. The number comes with the command, which gives the index writers the same page for the
// same line.
void PagesPageBreak(PagesState& state, int page) {
  if (!state.InDirectory || !state.ShowBody) return;
  CloseDirectoryPage(state, true);
  state.Page = page;
  OpenDirectoryPage(state, "");
}

void PagesEndConference(PagesState& state, int64_t files, int64_t kilobytes) {
  if (!state.InConference) return;
  // A directory still open is closed before InConference falls and before the conference page
  // ends.
  PagesEndDirectory(state);
  state.InConference = false;
  state.AllFiles += files;
  state.AllKilobytes += kilobytes;
  PutText(state.ConferencePage, "</tbody>\n<tfoot><tr><td></td><td>Total files and kilobytes</td><td class=\"n\">" +
                                    NumberWithSeparators(files) + "</td><td class=\"n\">" +
                                    NumberWithSeparators(kilobytes) + "K</td></tr></tfoot>\n</table></div>\n");
  WritePageTail(state.ConferencePage);
  CloseHostOutput(state.ConferencePage);

  // The row of the conference can be written only now, since its totals arrive with the end of the
  // conference.
  PutText(state.Index, "<tr><td class=\"n\">" + Number(state.ConferenceNumber) + "</td><td><a href=\"" +
                           state.ConferencePageName + "\">" + Html(state.ConferenceName) +
                           "</a></td><td class=\"n\">" + NumberWithSeparators(files) + "</td><td class=\"n\">" +
                           NumberWithSeparators(kilobytes) + "</td></tr>\n");
}

void PagesStartNewFiles(PagesState& state, int days) {
  // Set before the page is opened, so that the head of new.html has the link as well.
  state.NewFilesOn = true;
  state.NewPage = 1;
  OpenNewFilesPage(state);
  PutText(state.NewFiles, "<h1>New files of the last " + Number(days) + (days == 1 ? " day" : " days") + "</h1>\n");
}

void PagesOpenNewSection(PagesState& state, std::string_view banner) {
  state.NewSectionOpen = true;
  std::string text = "<section>\n<h2>" + state.NewSectionHeading + "</h2>\n<div class=\"frame\"><pre class=\"screen\">\n";
  RenderLines(state.NewScreen, banner, text);
  PutText(state.NewFiles, text);
}

// The heading is kept in the state, not just written, because a page break inside the section
// needs it again. An empty page name gives a heading without a link.
void PagesNewFilesSection(PagesState& state, std::string_view description, std::string_view page,
                          std::string_view banner) {
  if (!HostOutputIsOpen(state.NewFiles)) return;
  PagesEndNewSection(state);
  state.NewScreen = ScreenState{};
  state.NewSectionHeading.clear();
  if (!page.empty()) state.NewSectionHeading += "<a href=\"" + std::string(page) + "\">";
  state.NewSectionHeading += Html(description);
  if (!page.empty()) state.NewSectionHeading += "</a>";
  PagesOpenNewSection(state, banner);
}

void PagesNewFilesPageBreak(PagesState& state, int page) {
  if (!HostOutputIsOpen(state.NewFiles)) return;
  // Read before the page closes, because CloseNewFilesPage ends the section and clears the flag.
  bool inSection = state.NewSectionOpen;
  CloseNewFilesPage(state, true);
  state.NewPage = page;
  OpenNewFilesPage(state);
  if (inSection) {
    // The section goes on, in the colour it had.
    state.NewSectionHeading += " (continued)";
    PagesOpenNewSection(state, "");
  }
}

void PagesNewFilesPiece(PagesState& state, std::string_view piece, bool endsLine) {
  if (!state.NewSectionOpen) return;
  state.Rendered.clear();
  RenderPiece(state.NewScreen, piece, endsLine, state.Rendered);
  PutText(state.NewFiles, state.Rendered);
  if (state.Rendered.capacity() > kHostOutputBuffer) std::string().swap(state.Rendered);
}

void PagesFinishNewFiles(PagesState& state, std::string_view closing) {
  if (!HostOutputIsOpen(state.NewFiles)) return;
  PagesEndNewSection(state);
  // The closing lines have a screen of their own, so the colour the last section ended in does not
  // reach them.
  ScreenState screen;
  std::string text = "<div class=\"frame\"><pre class=\"screen\">\n";
  RenderLines(screen, closing, text);
  CloseSpan(screen, text);
  text += "</pre></div>\n";
  PutText(state.NewFiles, text);
  CloseNewFilesPage(state, false);
}

// Commands are applied strictly in the order they were queued; most handlers rely on what an
// earlier command left in the state and do nothing when their conference, directory or page is not
// open.
void RunPages(const SiteBatch& batch) {
  PagesState& state = Pages();
  for (const SiteCommand& command : batch.Commands) {
    switch (command.Kind) {
      case SiteCommandKind::BeginConference:
        PagesBeginConference(state, command.Number, SiteTextOf(batch, command.Texts[0]));
        break;
      case SiteCommandKind::BeginDirectory:
        PagesBeginDirectory(state, batch, command);
        break;
      case SiteCommandKind::PageBreak:
        PagesPageBreak(state, command.Number);
        break;
      case SiteCommandKind::BodyPiece:
        PagesBodyPiece(state, SiteTextOf(batch, command.Texts[0]), command.StartsLine, command.EndsLine);
        break;
      case SiteCommandKind::EndDirectory:
        PagesEndDirectory(state);
        break;
      case SiteCommandKind::EndConference:
        PagesEndConference(state, command.Files, command.Bytes);
        break;
      case SiteCommandKind::StartNewFiles:
        PagesStartNewFiles(state, command.Number);
        break;
      case SiteCommandKind::NewFilesSection:
        PagesNewFilesSection(state, SiteTextOf(batch, command.Texts[0]), SiteTextOf(batch, command.Texts[1]),
                             SiteTextOf(batch, command.Texts[2]));
        break;
      case SiteCommandKind::NewFilesPageBreak:
        PagesNewFilesPageBreak(state, command.Number);
        break;
      case SiteCommandKind::NewFilesPiece:
        PagesNewFilesPiece(state, SiteTextOf(batch, command.Texts[0]), command.EndsLine);
        break;
      case SiteCommandKind::NewFilesEndSection:
        PagesEndNewSection(state);
        break;
      case SiteCommandKind::FinishNewFiles:
        PagesFinishNewFiles(state, SiteTextOf(batch, command.Texts[0]));
        break;
      case SiteCommandKind::FinishSite:
        // The pages need no work here: FinishWebSite completes the index page and the rest on the
        // run's thread once the writers have stopped.
        break;
    }
  }
}

// ---- The index writer: the search index and summary.json ----

struct PendingEntry {
  // An entry is held back until the next entry line or the end of the directory, because
  // continuation lines may still add to its description.
  bool Pending = false;
  std::string Name;
  int64_t Size = 0;
  std::string When;
  std::string Description;
  int Page = 1;
  int Line = 0;
};

// The state of one of the index's writers: the words, or the entry files
// and summary.json. Both read the same lines the same way.
struct IndexWriterState {
  SearchPart Part = SearchPart::Words;
  std::string Work;
  std::vector<std::string> Written;
  HostOutput Summary;
  bool AnyConference = false;
  bool AnyDirectoryInConference = false;
  std::string ConferenceName;  // visible text
  int64_t AllFiles = 0;
  int64_t AllKilobytes = 0;
  bool NewFilesOn = false;
  int NewFilesDays = 0;
  int64_t NewFilesCount = 0;
  int64_t NewFilesBytes = 0;

  bool InConference = false;
  bool InDirectory = false;
  bool ShowBody = false;
  int Page = 1;
  int Line = 0;
  PendingEntry Entry;
  bool EntryLines = false;  // the last line that started was an entry line or one of its continuations
  std::string Visible;      // scratch
};

// Two states, one for the words and one for any other part, so the two index writers never change
// the same object.
IndexWriterState& IndexWriter(SearchPart part) {
  static IndexWriterState states[2];
  return states[part == SearchPart::Words ? 0 : 1];
}

// summary.json is the entry files' writer's.
bool WritesSummary(const IndexWriterState& state) { return state.Part == SearchPart::EntryFiles; }

// Hands the held entry to the search index, once: Pending is cleared, and a second call finds
// nothing to do.
void FinishEntry(IndexWriterState& state) {
  PendingEntry& entry = state.Entry;
  if (!entry.Pending) return;
  entry.Pending = false;
  IndexEntry(state.Part, SearchEntry{entry.Name, entry.Size, entry.When, entry.Description, entry.Page, entry.Line});
}

// The visible text of `text` without its blanks at either end, appended to
// the entry's description (one blank between the parts), up to its length.
void AddDescription(IndexWriterState& state, std::string_view text) {
  std::string& visible = state.Visible;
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
      // An "@" that starts no complete colour code is ordinary text. It is copied as one byte and
      // the search goes on after it.
      visible += text[at++];
    }
  }
  size_t first = visible.find_first_not_of(' ');
  if (first == std::string::npos) return;
  size_t last = visible.find_last_not_of(' ');
  std::string& description = state.Entry.Description;
  if (!description.empty()) description += ' ';
  // The joining blank may already have taken the description past the limit. The comparison comes
  // first because the subtraction is unsigned and would wrap to a huge number. With 1021 bytes
  // there is room for 3 more.
  size_t room = kIndexDescriptionBytes > description.size() ? kIndexDescriptionBytes - description.size() : 0;
  size_t length = last - first + 1;
  description.append(visible, first, length < room ? length : room);
}

// The search index reads the first piece of each body line.
void IndexLine(IndexWriterState& state, std::string_view first) {
  // An entry line finishes the entry before it and starts a new one; a continuation line adds to
  // the description of the one held. Other lines are counted by the caller but give the index
  // nothing.
  EntryState entryState = CountedEntryState(first);
  if (entryState != kNoState) {
    FinishEntry(state);
    PendingEntry& entry = state.Entry;
    entry.Pending = true;
    entry.Page = state.Page;
    entry.Line = state.Line;
    std::string_view name = first.substr(0, first.size() < kNameColumns ? first.size() : kNameColumns);
    entry.Name.assign(name.substr(0, name.find(' ')));
    entry.Size = WholeSize(EntrySize(first));
    entry.When.clear();
    if (entryState == Online) {
      // Columns count from 1 and bytes from 0, hence the minus one. A line too short to reach the
      // column gives an empty date, and When stays empty.
      size_t from = static_cast<size_t>(kStateColumn - 1);
      std::string_view date = first.size() > from ? first.substr(from, static_cast<size_t>(kStateWidth)) : "";
      size_t start = date.find_first_not_of(' ');
      if (start != std::string_view::npos) entry.When.assign(date.substr(start, date.find_last_not_of(' ') + 1 - start));
    } else {
      // Entries that are not online carry a word in place of a date, so a reader of the index has
      // to accept both.
      entry.When = entryState == Deleted ? "DELETED" : "OFF-LINE";
    }
    entry.Description.clear();
    // Column 33 is byte 32, so the line needs at least 33 bytes for the description to have one.
    if (first.size() >= kDescriptionColumn) AddDescription(state, first.substr(kDescriptionColumn - 1));
    state.EntryLines = true;
    return;
  }
  if (state.EntryLines && IsContinuationLine(first)) AddDescription(state, first);
}

// Each member is written with a comma in front, as in ,"online":{"files":12,"bytes":3400}, so the
// caller must already have put a member into the object.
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

void IndexEndDirectory(IndexWriterState& state) {
  if (!state.InDirectory) return;
  state.InDirectory = false;
  // A directory without a body of its own never called IndexDirectory, so there is no entry to
  // finish and nothing to end in the index.
  if (!state.ShowBody) return;
  FinishEntry(state);
  EndIndexDirectory(state.Part);
}

void IndexBeginConference(IndexWriterState& state, int conferenceNumber, std::string_view conferenceName) {
  state.InConference = true;
  state.ConferenceName = VisibleText(TrimTrailingBlanks(conferenceName));
  state.AnyDirectoryInConference = false;
  // The separator goes in front of each conference but the first. The array was opened by
  // StartWebSite and is closed in IndexFinish; the object begun here is closed in
  // IndexEndConference.
  std::string json = state.AnyConference ? ",\n" : "\n";
  state.AnyConference = true;
  json += "{\"number\":" + Number(conferenceNumber) + ",\"name\":" + Json(state.ConferenceName) + ",\"page\":" +
          Json("c" + Number(conferenceNumber) + ".html") + ",\"directories\":[";
  // The words writer goes through the same steps to keep its state alike, but only the entry
  // files' writer has summary.json open.
  if (WritesSummary(state)) PutText(state.Summary, json);
}

void IndexBeginDirectory(IndexWriterState& state, const SiteBatch& batch, const SiteCommand& command) {
  if (!state.InConference) return;
  IndexEndDirectory(state);
  std::string directory = VisibleText(TrimTrailingBlanks(SiteTextOf(batch, command.Texts[0])));
  std::string_view pageName = SiteTextOf(batch, command.Texts[1]);
  state.InDirectory = true;
  state.ShowBody = command.ShowBody;
  state.Entry = PendingEntry{};
  // Lines that look like continuations before the directory's first entry line are ignored, and
  // cannot add to an entry of the directory before.
  state.EntryLines = false;
  state.Page = 1;
  state.Line = 0;
  std::string json = state.AnyDirectoryInConference ? "," : "";
  state.AnyDirectoryInConference = true;
  json += "\n{\"list\":" + Number(command.Number) + ",\"description\":" + Json(directory) + ",\"page\":" +
          Json(pageName) + ",\"shared\":" + (state.ShowBody ? "false" : "true");
  WriteTallyJson(json, command.Counts);
  json += "}";
  if (WritesSummary(state)) PutText(state.Summary, json);
  if (state.ShowBody) IndexDirectory(state.Part, state.ConferenceName, directory, PageBaseOf(pageName));
}

void IndexEndConference(IndexWriterState& state, int64_t files, int64_t kilobytes) {
  if (!state.InConference) return;
  IndexEndDirectory(state);
  state.InConference = false;
  state.AllFiles += files;
  state.AllKilobytes += kilobytes;
  if (WritesSummary(state)) {
    PutText(state.Summary, "],\"files\":" + Number(files) + ",\"kilobytes\":" + Number(kilobytes) + "}");
  }
}

// The words writer only completes its part of the index. The other closes the array and object
// left open in summary.json, adds the totals of the new files when there was such a listing, and
// then completes its own part.
void IndexFinish(IndexWriterState& state) {
  if (!WritesSummary(state)) {
    // The merge of the index's words runs here, on this thread.
    FinishSearchIndex(state.Part);
    return;
  }
  std::string summary = "\n],\"files\":" + Number(state.AllFiles) + ",\"kilobytes\":" + Number(state.AllKilobytes);
  if (state.NewFilesOn) {
    summary += ",\"newFiles\":{\"days\":" + Number(state.NewFilesDays) + ",\"files\":" + Number(state.NewFilesCount) +
               ",\"bytes\":" + Number(state.NewFilesBytes) + "}";
  }
  summary += "}\n";
  PutText(state.Summary, summary);
  CloseHostOutput(state.Summary);
  FinishSearchIndex(state.Part);
}

void RunIndex(IndexWriterState& state, const SiteBatch& batch) {
  for (const SiteCommand& command : batch.Commands) {
    switch (command.Kind) {
      case SiteCommandKind::BeginConference:
        IndexBeginConference(state, command.Number, SiteTextOf(batch, command.Texts[0]));
        break;
      case SiteCommandKind::BeginDirectory:
        IndexBeginDirectory(state, batch, command);
        break;
      case SiteCommandKind::PageBreak:
        // Entries that start after this command get the new page number. One still held keeps the
        // page it began on, as its number was copied at its first line.
        state.Page = command.Number;
        break;
      case SiteCommandKind::BodyPiece:
        if (command.StartsLine && state.InDirectory && state.ShowBody) {
          state.Line += 1;
          IndexLine(state, SiteTextOf(batch, command.Texts[0]));
        }
        break;
      case SiteCommandKind::EndDirectory:
        IndexEndDirectory(state);
        break;
      case SiteCommandKind::EndConference:
        IndexEndConference(state, command.Files, command.Bytes);
        break;
      case SiteCommandKind::StartNewFiles:
        state.NewFilesOn = true;
        state.NewFilesDays = command.Number;
        break;
      case SiteCommandKind::FinishNewFiles:
        state.NewFilesCount = command.Files;
        state.NewFilesBytes = command.Bytes;
        break;
      case SiteCommandKind::FinishSite:
        IndexFinish(state);
        break;
      // The text of the new-files listing is not indexed; summary.json takes its days and totals
      // from the start and finish commands.
      case SiteCommandKind::NewFilesSection:
      case SiteCommandKind::NewFilesPageBreak:
      case SiteCommandKind::NewFilesPiece:
      case SiteCommandKind::NewFilesEndSection:
        break;
    }
  }
}

// The number chooses the state: 0 the pages, 1 the words, any other the entry files. No locks are
// taken here, which holds as long as one number is served by one thread at a time.
void RunWriter(int writer, const SiteBatch& batch) {
  if (writer == 0) {
    RunPages(batch);
  } else {
    RunIndex(IndexWriter(writer == 1 ? SearchPart::Words : SearchPart::EntryFiles), batch);
  }
}

// ---- The run's thread: commands for the writers ----

struct Producer {
  bool Asked = false;    // StartWebSite was called in this run
  bool Active = false;   // the writers run
  bool Broken = false;   // a failure stopped the site; the commands go nowhere
  HostFailure Reported;  // the failure the run reports
  SitePlan Plan;

  Settings RunSettings{};
  int ConferenceNumber = 0;
  bool InConference = false;
  bool ShowBody = false;
  // The page of each Main Board directory, by its listing path as stored.
  std::unordered_map<std::string, std::string> MainBoardPages;
  // WebNewFilesSection links to this page, so a section has to be sent after its directory has
  // begun and before the next one does.
  std::string LastDirectoryPage;
  std::vector<WebFileLink> Links;
  // Where the page of the directory, and the new-files page, stand.
  int Page = 1;
  // These count lines and bytes of the listing text, not of the HTML made from it, so the run's
  // thread can choose the page breaks without waiting for a writer.
  int PageLines = 0;
  int64_t PageBytes = 0;
  bool NewFilesOn = false;
  int NewPage = 1;
  int NewLines = 0;
  int64_t NewBytes = 0;
};

Producer& Run() {
  static Producer producer;
  return producer;
}

// The calls of the run's thread do their own file work with failures
// recorded, never ending the run.
struct DeferredOnThisThread {
  // The span of the object is the span of the recording: however the function returns, the
  // destructor turns it off. The record has to outlive the object.
  explicit DeferredOnThisThread(HostFailure& record) { DeferHostFailures(&record); }
  ~DeferredOnThisThread() { DeferHostFailures(nullptr); }
};

bool Sending(const Producer& run) { return run.Active && !run.Broken; }

// The reference points into the batch's vector, where a further command may move it. Callers fill
// their command before they add another or call Queue.
SiteCommand& NewCommand(SiteCommandKind kind) {
  SiteBatch& batch = FillingSiteBatch();
  batch.Commands.emplace_back();
  batch.Commands.back().Kind = kind;
  return batch.Commands.back();
}

SiteText Text(std::string_view text) { return AddSiteText(FillingSiteBatch(), text); }

// After each command: a full batch goes to the writers.
void Queue(Producer& run) {
  // The check comes after a command is complete, so a command and the texts it refers to are in
  // one batch. After a failed hand-over Broken stops further commands, and FinishWebSite learns
  // the cause from StopSiteWriters.
  if (SiteBatchIsFull() && !HandOverSiteBatch()) run.Broken = true;
}

// The lines of CR LF text (the last may lack its line end).
int LinesOf(std::string_view crLfText) {
  int lines = 0;
  for (size_t at = crLfText.find("\r\n"); at != std::string_view::npos; at = crLfText.find("\r\n", at + 2)) lines += 1;
  // The last two bytes are compared, or the one byte there is. "a\r\nb" has one line end and an
  // unfinished line, so 2; "a\r\n" gives 1 and empty text 0.
  if (!crLfText.empty() && crLfText.substr(crLfText.size() - std::min<size_t>(2, crLfText.size())) != "\r\n") lines += 1;
  return lines;
}

// A line that starts on a full page starts the next page.
bool NextPageDue(int lines, int64_t bytes) { return lines >= kSitePageLines || bytes >= kSitePageListingBytes; }

// The loop runs at least once, so an empty piece still sends its command and a blank line keeps
// its start and end. A piece of 150 KB goes as 64, 64 and 22 KB; only the first can start the line
// and only the last can end it.
void QueuePieces(Producer& run, SiteCommandKind kind, std::string_view piece, bool startsLine, bool endsLine) {
  do {
    std::string_view part = piece.substr(0, kCommandPiece);
    piece.remove_prefix(part.size());
    SiteCommand& command = NewCommand(kind);
    command.StartsLine = startsLine;
    command.EndsLine = endsLine && piece.empty();
    command.Texts[0] = Text(part);
    startsLine = false;
    Queue(run);
  } while (!piece.empty() && Sending(run));
}

// True for the names a site of an older run holds whose mark lists none.
bool IsOlderSiteName(std::string_view name) {
  for (std::string_view fixed : {kIndexPage, std::string_view("new.html"), kOlderEntriesFileName, kSummaryFileName,
                                 kStyleFileName, kScriptFileName, kSiteMarkFileName, kSearchFolderName}) {
    if (name == fixed) return true;
  }
  // The shortest name that fits is "c1.html", seven characters. What is left after the letter and
  // the ending must be digits for a conference, and two numbers with one dash between them for a
  // directory.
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
  // The last character must be a digit, and a dash is counted only after one, so "d1-3.html"
  // passes while "d1-.html" and "d-3.html" do not.
  return digit && dashes == (name[0] == 'c' ? 0 : 1);
}

// Reaches into the states of the writers, so they must have stopped or not yet started; the
// callers of GiveUpSite see to that.
void DropOutputs() {
  PagesState& pages = Pages();
  for (HostOutput* output : {&pages.Index, &pages.ConferencePage, &pages.DirectoryPage, &pages.NewFiles}) {
    DropHostOutput(*output);
  }
  DropHostOutput(IndexWriter(SearchPart::EntryFiles).Summary);
  DropSearchIndex();
}

// Forgets the run's site.
void ClearRun(Producer& run) {
  // Reported is left alone, so WebSiteFailureLine can still tell what went wrong. Outputs have to
  // be closed or dropped before this, as their states are overwritten.
  Pages() = PagesState{};
  IndexWriter(SearchPart::Words) = IndexWriterState{};
  IndexWriter(SearchPart::EntryFiles) = IndexWriterState{};
  ReleaseSiteBatches();
  run.MainBoardPages.clear();
  run.Active = false;
}

// Gives up the site after a failure or when the run asks: the files written
// so far go, the site keeps what it held.
void GiveUpSite(Producer& run) {
  // Outputs are dropped first, before the folder they are in is given up, and the states are
  // cleared last because DropOutputs needs them.
  DropOutputs();
  AbandonSiteFolder(run.Plan, kSiteMarkFileName, IsOlderSiteName);
  ClearRun(run);
}

void WriteFixedFile(PagesState& state, std::string_view name, std::string_view text) {
  HostOutput file;
  OpenSiteFile(state, file, name);
  PutText(file, text);
  CloseHostOutput(file);
}


// Case does not matter in DOS paths.
bool SameDosPath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only a to z are folded, without any locale; bytes beyond ASCII have to be equal.
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimmedDosPath(std::string_view path) {
  while (!path.empty() && (path.back() == ' ' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

// The prefix of the download links of the listing at `listingPath`.
std::string_view LinkPrefixOf(const Producer& run, std::string_view listingPath) {
  std::string_view listing = TrimmedDosPath(listingPath);
  size_t slash = listing.rfind('\\');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : listing.substr(0, slash);
  std::string_view found;
  for (const WebFileLink& link : run.Links) {
    std::string_view place = TrimmedDosPath(link.Place);
    if (SameDosPath(place, listing)) return link.Prefix;
    // A link for the listing itself wins at once, wherever it stands in the list; one for its
    // folder is only remembered, the first found counting. For D:\LISTS\DIR1, a place D:\LISTS is
    // used only when no link names D:\LISTS\DIR1.
    if (found.empty() && !folder.empty() && SameDosPath(place, folder)) found = link.Prefix;
  }
  return found;
}

}  // namespace

void StartWebSite(const Settings& settings, std::string_view hostFolder, const std::vector<WebFileLink>& links) {
  Producer& run = Run();
  // Starts from nothing, which also forgets the failure of an earlier run. It has to come before
  // the failure record is put to use below.
  run = Producer{};
  run.Asked = true;
  run.Links = links;
  DeferredOnThisThread deferred(run.Reported);
  // Nothing is written when the folder is not DORIK's to write; the run
  // goes on without its pages.
  if (!PrepareSiteFolder(hostFolder, kSiteMarkFileName, IsOlderSiteName, run.Plan)) return;
  run.RunSettings = settings;

  // The writers do not run yet, so their states can be set here without any lock.
  PagesState& pages = Pages();
  pages = PagesState{};
  pages.Work = run.Plan.Work;
  pages.BoardHtml = Html(settings.BoardName);
  pages.Made = DateText() + " " + TimeText();

  IndexWriter(SearchPart::Words) = IndexWriterState{};
  IndexWriter(SearchPart::Words).Part = SearchPart::Words;
  IndexWriterState& index = IndexWriter(SearchPart::EntryFiles);
  index = IndexWriterState{};
  index.Part = SearchPart::EntryFiles;
  index.Work = run.Plan.Work;
  // These two are not opened through OpenSiteFile, so they are listed for the mark by hand; the
  // slash tells the folder from a file.
  index.Written = {std::string(kSummaryFileName), std::string(kSearchFolderName) + "/"};
  OpenHostOutput(index.Summary, SitePath(index.Work, kSummaryFileName));
  // The object and its array of conferences stay open; the conferences are added as they come and
  // IndexFinish closes both.
  PutText(index.Summary, "{\"board\":" + Json(VisibleText(settings.BoardName)) + ",\"updated\":" +
                             Json(pages.Made) + ",\"conferences\":[");
  StartSearchIndex(SitePath(index.Work, kSearchFolderName));
  // Failures above were recorded and did not stop the code, so one test here covers them all.
  // Active is set only afterwards, and without it the other calls of the run do nothing.
  if (run.Reported.Set) {
    GiveUpSite(run);
    return;
  }
  run.Active = true;
  StartSiteWriters(RunWriter);
}

bool WebSiteActive() { return Sending(Run()); }

void WebBeginConference(int conferenceNumber, const ConferenceRecord& conference) {
  Producer& run = Run();
  if (!Sending(run)) return;
  run.InConference = true;
  run.ConferenceNumber = conferenceNumber;
  SiteCommand& command = NewCommand(SiteCommandKind::BeginConference);
  command.Number = conferenceNumber;
  command.Texts[0] = Text(conference.ConferenceName);
  Queue(run);
}

void WebBeginDirectory(int listNumber, std::string_view description, std::string_view listingPath,
                       const Tally& tally) {
  Producer& run = Run();
  if (!Sending(run) || !run.InConference) return;
  std::string key(listingPath);
  std::string page = "d" + Number(run.ConferenceNumber) + "-" + Number(listNumber) + ".html";
  run.ShowBody = true;
  if (run.ConferenceNumber == kMainBoardNumber) {
    // emplace keeps the page already there, so a path listed twice on the Main Board stands for
    // its first page. The key is the path exactly as stored, and a conference that comes before
    // the Main Board finds nothing here.
    run.MainBoardPages.emplace(key, page);
  } else if (auto found = run.MainBoardPages.find(key); found != run.MainBoardPages.end()) {
    // A Main Board directory listed again: its page is the Main Board's.
    run.ShowBody = false;
    page = found->second;
  }
  // Kept for a shared listing too, so its new-files section links to the Main Board's page.
  run.LastDirectoryPage = page;
  // The banner is made here: the banner blocks and the clock are the run's.
  std::string banner;
  if (run.ShowBody) {
    // Between the two calls the banner's lines go into the string. The second call has to follow,
    // or later banner lines would go to a string that no longer exists.
    CaptureBannerLines(&banner);
    WriteListingBanner(run.RunSettings, description, tally);
    CaptureBannerLines(nullptr);
  }
  run.Page = 1;
  // The banner counts towards the first page, which therefore holds fewer lines of the body than
  // the pages after it.
  run.PageLines = LinesOf(banner);
  run.PageBytes = static_cast<int64_t>(banner.size());
  SiteCommand& command = NewCommand(SiteCommandKind::BeginDirectory);
  command.Number = listNumber;
  command.ShowBody = run.ShowBody;
  command.Counts = tally;
  command.Texts[0] = Text(description);
  command.Texts[1] = Text(page);
  command.Texts[2] = Text(banner);
  command.Texts[3] = Text(run.ShowBody ? LinkPrefixOf(run, listingPath) : "");
  Queue(run);
}

void WebBodyPiece(std::string_view piece, bool startsLine, bool endsLine) {
  Producer& run = Run();
  if (!Sending(run) || !run.InConference || !run.ShowBody) return;
  if (startsLine) {
    // Tested only where a line starts, so a line is never divided between pages; a single long
    // line may carry a page beyond the byte limit.
    if (NextPageDue(run.PageLines, run.PageBytes)) {
      run.Page += 1;
      run.PageLines = 0;
      run.PageBytes = 0;
      // The break goes in front of the piece that starts the new page, so each writer has changed
      // its page before it sees the line.
      NewCommand(SiteCommandKind::PageBreak).Number = run.Page;
    }
    run.PageLines += 1;
  }
  run.PageBytes += static_cast<int64_t>(piece.size());
  QueuePieces(run, SiteCommandKind::BodyPiece, piece, startsLine, endsLine);
}

void WebEndDirectory() {
  Producer& run = Run();
  if (!Sending(run)) return;
  run.ShowBody = false;
  NewCommand(SiteCommandKind::EndDirectory);
  Queue(run);
}

void WebEndConference(const Tally& tally) {
  Producer& run = Run();
  if (!Sending(run) || !run.InConference) return;
  run.InConference = false;
  run.ShowBody = false;
  const TallySlot& totals = tally.Slots[kConferenceSlot];
  SiteCommand& command = NewCommand(SiteCommandKind::EndConference);
  command.Files = totals.Count;
  // In the conference slot this figure is taken as kilobytes: both writers add it to their
  // kilobyte totals, unlike the bytes of a directory.
  command.Bytes = totals.Bytes;
  Queue(run);
}

bool FinishWebSite() {
  Producer& run = Run();
  if (!run.Asked) return true;
  // A further call, or one after AbandonWebSite, finds Asked false and returns true without doing
  // anything.
  run.Asked = false;
  DeferredOnThisThread deferred(run.Reported);
  // The writers never started: the folder was refused or a first file failed. The run counts as
  // good unless a failure was recorded.
  if (!run.Active) return !run.Reported.Set;
  if (!run.Broken) {
    // A conference left open is ended with empty totals, so that its page and its part of
    // summary.json get their closing marks.
    if (run.InConference) WebEndConference(Tally{});
    NewCommand(SiteCommandKind::FinishSite);
  }
  // From here on no writer runs, and only then may this thread use their states. The failure
  // recorded first is the one kept.
  HostFailure failure = StopSiteWriters();
  if (failure.Set && !run.Reported.Set) run.Reported = failure;
  if (run.Reported.Set) {
    GiveUpSite(run);
    return false;
  }

  // The writers have ended: the rest is done here.
  PagesState& state = Pages();
  IndexWriterState& index = IndexWriter(SearchPart::EntryFiles);
  StartIndex(state);
  PutText(state.Index, "</tbody>\n<tfoot><tr><td></td><td>All conferences</td><td class=\"n\">" +
                           NumberWithSeparators(state.AllFiles) + "</td><td class=\"n\">" +
                           NumberWithSeparators(state.AllKilobytes) + "</td></tr></tfoot>\n</table></div>\n");
  WritePageTail(state.Index);
  CloseHostOutput(state.Index);
  CloseNewFilesPage(state, false);

  WriteFixedFile(state, kStyleFileName, StyleSheet());
  WriteFixedFile(state, kScriptFileName, SearchScript());
  // The mark lists every name the site holds, itself included.
  std::vector<std::string> written = state.Written;
  written.insert(written.end(), index.Written.begin(), index.Written.end());
  written.emplace_back(kSiteMarkFileName);
  std::sort(written.begin(), written.end());
  // unique removes only neighbours that are equal, which is why the names are sorted before it.
  written.erase(std::unique(written.begin(), written.end()), written.end());
  WriteFixedFile(state, kSiteMarkFileName, SiteMark(SiteMarkText(), written));

  // A failure while the last files were written shows in Reported, so it is tested before
  // publishing: an incomplete folder must not replace the site.
  if (run.Reported.Set || !PublishSiteFolder(run.Plan, kSiteMarkFileName, written, IsOlderSiteName)) {
    GiveUpSite(run);
    return false;
  }
  ClearRun(run);
  // Publishing may succeed and still have recorded a failure, so the record decides the result.
  return !run.Reported.Set;
}

void AbandonWebSite() {
  Producer& run = Run();
  if (!run.Asked) return;
  run.Asked = false;
  if (!run.Active) return;
  DeferredOnThisThread deferred(run.Reported);
  // What it returns is not needed, since the site is given up in any case; the call is there so
  // that no writer uses the states GiveUpSite clears.
  StopSiteWriters();
  GiveUpSite(run);
}

std::string WebSiteFailureLine() {
  // The record stays until the next StartWebSite, so this can be asked after the run's site has
  // been finished or abandoned.
  const HostFailure& failure = Run().Reported;
  if (!failure.Set) return "";
  return FailureLine(failure.Code, FailureContext{failure.Operation, "", failure.Path, failure.Error});
}

void WebStartNewFiles(int days) {
  Producer& run = Run();
  if (!Sending(run)) return;
  run.NewFilesOn = true;
  run.NewPage = 1;
  run.NewLines = 0;
  run.NewBytes = 0;
  NewCommand(SiteCommandKind::StartNewFiles).Number = days;
  Queue(run);
}

void WebNewFilesSection(std::string_view description, std::string_view banner) {
  Producer& run = Run();
  if (!Sending(run)) return;
  // A section that would begin on a full page begins the next one, so its heading and banner stand
  // together there.
  if (NextPageDue(run.NewLines, run.NewBytes)) {
    run.NewPage += 1;
    run.NewLines = 0;
    run.NewBytes = 0;
    NewCommand(SiteCommandKind::NewFilesPageBreak).Number = run.NewPage;
  }
  run.NewLines += LinesOf(banner);
  run.NewBytes += static_cast<int64_t>(banner.size());
  SiteCommand& command = NewCommand(SiteCommandKind::NewFilesSection);
  command.Texts[0] = Text(description);
  // Empty until a directory has begun, and then the section's heading has no link.
  command.Texts[1] = Text(run.LastDirectoryPage);
  command.Texts[2] = Text(banner);
  Queue(run);
}

void WebNewFilesPiece(std::string_view piece, bool startsLine, bool endsLine) {
  Producer& run = Run();
  if (!Sending(run)) return;
  if (startsLine) {
    if (NextPageDue(run.NewLines, run.NewBytes)) {
      run.NewPage += 1;
      run.NewLines = 0;
      run.NewBytes = 0;
      NewCommand(SiteCommandKind::NewFilesPageBreak).Number = run.NewPage;
    }
    run.NewLines += 1;
  }
  run.NewBytes += static_cast<int64_t>(piece.size());
  QueuePieces(run, SiteCommandKind::NewFilesPiece, piece, startsLine, endsLine);
}

void WebNewFilesEndSection() {
  Producer& run = Run();
  if (!Sending(run)) return;
  NewCommand(SiteCommandKind::NewFilesEndSection);
  Queue(run);
}

void WebFinishNewFiles(int64_t count, int64_t bytes, std::string_view closing) {
  Producer& run = Run();
  if (!Sending(run)) return;
  SiteCommand& command = NewCommand(SiteCommandKind::FinishNewFiles);
  // The two index writers take the counts, of which summary.json shows the totals, while the pages
  // writer takes only the closing text.
  command.Files = count;
  command.Bytes = bytes;
  command.Texts[0] = Text(closing);
  Queue(run);
}

// Splits at LF alone, where RenderLines splits at CR LF. One screen serves all the lines, so a
// colour set in one line goes on in the next, and the last span is closed at the end.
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
