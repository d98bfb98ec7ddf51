// The banner blocks shared by every file the system writes: a box of code
// page 437 line-drawing characters, 79 visible columns wide.
//
// Each block appends whole lines (CR LF) to an open Output channel. In the
// coloured form the line starts with the frame code, each text run is
// preceded by its text code and followed by the frame code again; colour
// codes are invisible and do not count toward the 79 columns. The plain form
// passes empty codes.
#ifndef DORIK_WRITERS_BANNER_H
#define DORIK_WRITERS_BANNER_H

#include <string>
#include <string_view>

#include "analysis/EntryStatistics.h"
#include "tables/Settings.h"

constexpr int kBannerWidth = 79;
constexpr int kBannerInterior = 77;
constexpr int kLongestTitle = 77;

// Box characters (code page 437).
constexpr char kDoubleTopLeft = '\xC9';      // 201
constexpr char kDoubleTopRight = '\xBB';     // 187
constexpr char kDoubleBottomLeft = '\xC8';   // 200
constexpr char kDoubleBottomRight = '\xBC';  // 188
constexpr char kDoubleHorizontal = '\xCD';   // 205
constexpr char kDoubleVertical = '\xBA';     // 186
constexpr char kRuleLeft = '\xC7';           // 199
constexpr char kRuleRight = '\xB6';          // 182
constexpr char kSingleHorizontal = '\xC4';   // 196
constexpr char kSplitLeft = '\xCC';          // 204
constexpr char kSplitRight = '\xB9';         // 185
constexpr char kJunctionDown = '\xCB';       // 203
constexpr char kJunctionUp = '\xCA';         // 202

constexpr char kBlankFill = ' ';

// The product tag of the column heading.
constexpr std::string_view kProductTag = "DORIK v:3.0   ";

// While `text` is set, every block appends its lines (each ended with CR LF)
// to it instead of writing them to the channel; nullptr ends the capture.
void CaptureBannerLines(std::string* text);

// Writes a listing's 13-line banner on the listing channel: the board name,
// the description (trailing blanks removed), the stamp, the counts of slots
// 1 to 3 and the column heading, in the colours of slots 1 to 8. A byte 26,
// CR or LF of the name or the description is written as a blank: any of
// them would change the lines the next reading of the listing finds.
void WriteListingBanner(const Settings& settings, std::string_view description, const Tally& tally);

void TopBorder(int channel, std::string_view frame);
void RuleLine(int channel, std::string_view frame);
void BottomBorder(int channel, std::string_view frame);

// The left and right fill counts of a centred title of `length` characters.
void CentredFill(int length, int& left, int& right);

// A title centred between the edges, with `fill` around it.
void CentredLine(int channel, std::string_view title, char fill, std::string_view frame,
                 std::string_view text);

// "Last Updated on: " with the current date and time, read now.
void StampLine(int channel, std::string_view frame, std::string_view text);

// The ONLINE, OFF-LINE and DELETED heading and the file and byte counts of
// slots 1, 3 and 2.
void CountPanel(int channel, const Tally& tally, std::string_view frame, std::string_view heading,
                std::string_view label, std::string_view numbers);

// The split top border, the FILE, LENGTH, DATE and DESCRIPTION heading with
// the product tag, and the split bottom border that closes the banner.
void ColumnHeading(int channel, std::string_view frame, std::string_view text);

#endif
