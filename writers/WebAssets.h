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

// The search script: shows the search box, loads entries.json on the first
// search and lists the entries whose name and description hold every word
// typed. It builds its results as text nodes only.
std::string_view SearchScript();

// The text of the site mark: a folder that holds it may be replaced by a run.
std::string_view SiteMarkText();

#endif
