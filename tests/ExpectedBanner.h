// The banners of the listings and lists as the tests expect them, composed
// from their documented layout (not from writers/Banner): 79 columns of
// double-line frame, each part of a line in the colour code that precedes it.
// `f` is the frame's colour code and the other codes those of the texts; a
// code is "" in the uncoloured master list. Fills of centred titles are given
// by the caller, counted by hand.
#ifndef DORIK_TESTS_EXPECTEDBANNER_H
#define DORIK_TESTS_EXPECTEDBANNER_H

#include <string>
#include <vector>

inline constexpr char kBannerVertical = '\xBA';
inline constexpr char kStampPlaceholder[] = "MM-DD-YYYY at HH:MM:SS";

inline std::string BannerRun(size_t count, char c) { return std::string(count, c); }

inline std::string BannerTop(const std::string& f) { return f + "\xC9" + BannerRun(77, '\xCD') + "\xBB"; }
inline std::string BannerRule(const std::string& f) { return f + "\xC7" + BannerRun(77, '\xC4') + "\xB6"; }
inline std::string BannerBottom(const std::string& f) { return f + "\xC8" + BannerRun(77, '\xCD') + "\xBC"; }

// A title in colour `t`, `left` and `right` fill characters beside it.
inline std::string BannerCentred(const std::string& f, const std::string& t, const std::string& title, char fill,
                                 size_t left, size_t right) {
  return f + kBannerVertical + BannerRun(left, fill) + t + title + f + BannerRun(right, fill) + kBannerVertical;
}

// The stamp line, its date and time left as kStampPlaceholder.
inline std::string BannerStamp(const std::string& f, const std::string& t) {
  return f + kBannerVertical + BannerRun(18, ' ') + t + "Last Updated on: " + kStampPlaceholder + BannerRun(20, ' ') +
         f + kBannerVertical;
}

// A figure of the count panel (digits with their separators): right-justified
// in 13 columns, then 8 blanks.
inline std::string PanelFigure(const std::string& figure) {
  return BannerRun(13 - figure.size(), ' ') + figure + BannerRun(8, ' ');
}

// The count panel: its heading in `h`, the labels in `l`, the figures in `n`;
// files and bytes on line, off line and deleted.
inline std::vector<std::string> BannerPanel(const std::string& f, const std::string& h, const std::string& l,
                                            const std::string& n, const std::vector<std::string>& files,
                                            const std::vector<std::string>& bytes) {
  const char v = kBannerVertical;
  return {f + v + BannerRun(20, ' ') + h + "ONLINE" + BannerRun(13, ' ') + "OFF-LINE" + BannerRun(14, ' ') +
              "DELETED" + f + BannerRun(9, ' ') + v,
          f + v + l + " Total Files:" + f + n + PanelFigure(files[0]) + PanelFigure(files[1]) +
              PanelFigure(files[2]) + f + " " + v,
          f + v + l + " Total Bytes:" + f + n + PanelFigure(bytes[0]) + PanelFigure(bytes[1]) +
              PanelFigure(bytes[2]) + f + " " + v};
}

// The column heading, its texts in `t`, closing the banner.
inline std::vector<std::string> BannerHeading(const std::string& f, const std::string& t) {
  const char v = kBannerVertical;
  auto run = [](char c, size_t count) { return BannerRun(count, c); };
  return {f + "\xCC" + run('\xCD', 11) + "\xCB" + run('\xCD', 8) + "\xCB" + run('\xCD', 9) + "\xCB" + run('\xCD', 46) +
              "\xB9",
          f + v + t + "    FILE   " + f + v + t + " LENGTH" + f + " " + v + t + "  DATE  " + f + " " + v + " " + t +
              "  DESCRIPTION                 DORIK v:3.0   " + f + " " + v,
          f + "\xC8" + run('\xCD', 11) + "\xCA" + run('\xCD', 8) + "\xCA" + run('\xCD', 9) + "\xCA" + run('\xCD', 46) +
              "\xBC"};
}

// The colour codes of a listing banner, slots 1 to 8.
struct ListingBannerColours {
  std::string Frame, BoardName, Description, Stamp, CountHeading, CountLabels, CountFigures, ColumnHeading;
};

// The 13 lines of a listing's banner.
inline std::vector<std::string> ExpectedListingBanner(const ListingBannerColours& c, const std::string& boardName,
                                                      size_t boardLeft, size_t boardRight,
                                                      const std::string& description, size_t left, size_t right,
                                                      const std::vector<std::string>& files,
                                                      const std::vector<std::string>& bytes) {
  const std::string& f = c.Frame;
  std::vector<std::string> lines = {BannerTop(f),
                                    BannerCentred(f, c.BoardName, boardName, ' ', boardLeft, boardRight),
                                    BannerRule(f),
                                    BannerCentred(f, c.Description, description, '\xC4', left, right),
                                    BannerRule(f),
                                    BannerStamp(f, c.Stamp),
                                    BannerRule(f)};
  for (const std::string& line : BannerPanel(f, c.CountHeading, c.CountLabels, c.CountFigures, files, bytes))
    lines.push_back(line);
  for (const std::string& line : BannerHeading(f, c.ColumnHeading)) lines.push_back(line);
  return lines;
}

#endif
