// The fixed files of the web pages: the style sheet, the search script and
// the site mark. They are the site's own (nothing is loaded from another
// host) and are written unchanged into every site.
#ifndef DORIK_WRITERS_WEBASSETS_H
#define DORIK_WRITERS_WEBASSETS_H

#include <string_view>

constexpr std::string_view kStyleFileName = "dorik.css";
constexpr std::string_view kScriptFileName = "dorik.js";
constexpr std::string_view kSiteMarkFileName = "dorik-site.txt";

// The VGA text palette, colour numbers 0 to 15, as CSS colours.
extern const std::string_view kVgaPalette[16];

// The style sheet: the 80-column screen, the colour classes f0-fF
// (foreground), b0-b7 (background) and k (blinking, still when the reader
// asks for reduced motion), and the page layout.
std::string_view StyleSheet();

// The search script: shows the search box and, after a pause in typing (or
// at Enter), reads the word shards its words need and the entries of the
// page of hits it shows (see SearchIndex.h); every word must match (a word
// of two or more letters matches the words it starts). The query is in the
// address (?q=...&p=N), so that it can be shared and the back button
// restores it. It builds its results as text nodes only, and from a page
// opened from the disk says that the search needs a web server.
std::string_view SearchScript();

// The preface of the site mark, before the names the site holds: a folder
// that holds the mark is DORIK's to write.
std::string_view SiteMarkText();

#endif
