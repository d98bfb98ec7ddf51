// The web pages: a static site of plain HTML and CSS, written in the run's
// one pass from the values the text lists get.
//
// The site folder holds index.html (the board's name, when the run made the
// pages, and every processed conference with its totals), a page per
// conference (c1.html: its directories with their counts), a page per
// directory (d1-3.html for list number 3 of conference 1: its banner and
// every body line; a directory longer than a page goes on in d1-3-2.html,
// d1-3-3.html, ... with links between them), new.html (and new-2.html ...)
// when the new-files list is on, the style sheet and search script, the
// search index in the folder "search" (see SearchIndex.h) and summary.json
// (the counts of every conference and directory).
//
// A page ends at a line once it holds kSitePageLines lines or
// kSitePageListingBytes bytes of listing text (no page is much over 1 MB,
// whatever its text). Each entry line carries the anchor "l" + its line
// number in the directory, on its file name, where the search's hits lead.
//
// Listing text is shown, never interpreted: each byte is its code page 437
// character (as Unicode), escaped for HTML, in an 80-column monospaced
// screen; "@X" and two hexadecimal digits (either case) set the background
// and foreground colour of the VGA text palette, a background of 8 or more
// being that of its low three bits with blinking text. The colours carry
// from line to line of a screen, starting light grey on black (the screen's
// own colour, shown without markup; every other colour is one span until it
// changes). Pages allow scripts and styles of the site only
// (Content-Security-Policy).
//
// The run's thread only describes the site; three writer threads write it
// (SiteWriters.h). The site folder is the operator's too: see the site
// folder in SiteFiles.h. A failure of the site never ends the run: the site
// is given up, the run goes on, and FinishWebSite tells.
#ifndef DORIK_WRITERS_WEBSITE_H
#define DORIK_WRITERS_WEBSITE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/EntryStatistics.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

// A page of a directory or of new files ends at a line once it holds this
// many lines, or this many bytes of listing text.
constexpr int kSitePageLines = 2000;
constexpr int64_t kSitePageListingBytes = 160 * 1024;

// A download link of the operator's ([web.files] in dorik.toml): each entry
// line of a listing whose path (as the directory table stores it) is
// `Place`, or lies in the DOS folder `Place`, links its file name to
// `Prefix` followed by the name (its bytes outside letters, digits and
// "-._~" written %XX). A listing's own path wins over its folder; case does
// not matter.
struct WebFileLink {
  std::string Place;
  std::string Prefix;
};

// Starts the site for the host folder `hostFolder` (relative to the working
// directory, or absolute); `links` are the download links (none: no entry
// links a file).
void StartWebSite(const Settings& settings, std::string_view hostFolder, const std::vector<WebFileLink>& links = {});

// True between StartWebSite and FinishWebSite.
bool WebSiteActive();

// A processed conference, before its directories.
void WebBeginConference(int conferenceNumber, const ConferenceRecord& conference);

// A directory that is counted and listed (regular and Recent Uploads, never
// Private Uploads), with its counts in slots 1 to 3. A directory of a later
// conference whose listing path (as stored) is that of a Main Board
// directory is listed with its counts but shares the Main Board directory's
// page: its body pieces are not shown again.
void WebBeginDirectory(int listNumber, std::string_view description, std::string_view listingPath,
                       const Tally& tally);

// A piece of a body line: the first piece of a line (`startsLine`) holds at
// least its first 64 KiB or the whole line; `endsLine` marks the last.
void WebBodyPiece(std::string_view piece, bool startsLine, bool endsLine);
void WebEndDirectory();

// The conference's totals: files and kilobytes of slot 4.
void WebEndConference(const Tally& tally);

// Writes what is left and puts the site in place. False when the site
// failed (at its start, in the run or here): its pages are then given up,
// the site folder keeps what it held, and WebSiteFailureLine tells why. A
// failure of the site never ends the run.
bool FinishWebSite();

// The failure of the site for the operator ("cannot write ..."), or "".
std::string WebSiteFailureLine();

// Ends the site without putting it in place: the pages written so far are
// removed and the site folder keeps what the last run put there.
void AbandonWebSite();

// The new-files page, fed by the new-files list with what it writes: the
// start, each section (its banner as CR LF lines, then its lines in pieces),
// and the closing box with the totals.
void WebStartNewFiles(int days);
void WebNewFilesSection(std::string_view description, std::string_view banner);
void WebNewFilesPiece(std::string_view piece, bool startsLine, bool endsLine);
void WebNewFilesEndSection();
void WebFinishNewFiles(int64_t count, int64_t bytes, std::string_view closing);

// For tests: the HTML of listing text as one screen shows it, starting in
// light grey on black; lines end with "\n", the open span closes at the end.
std::string ScreenHtmlForTesting(std::string_view text);

#endif
