#include "writers/Banner.h"

#include "platform/Channels.h"
#include "platform/Format.h"
#include "platform/LineRules.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

namespace {

std::string* gCapture = nullptr;

// A finished line to its channel, or to the captured text.
void PutBannerLine(int channel, const std::string& line) {
  if (gCapture != nullptr) {
    gCapture->append(line);
    gCapture->append("\r\n");
    return;
  }
  WriteText(channel, line);
  EndLine(channel);
}

void BorderLine(int channel, std::string_view frame, char left, char fill, char right) {
  std::string line(frame);
  line += left;
  line.append(kBannerInterior, fill);
  line += right;
  PutBannerLine(channel, line);
}

// A border with junctions above or below the four columns of the heading.
void SplitBorder(int channel, std::string_view frame, char left, char junction, char right) {
  static const int kSegments[] = {11, 8, 9, 46};
  std::string line(frame);
  line += left;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) line += junction;
    line.append(static_cast<size_t>(kSegments[i]), kDoubleHorizontal);
  }
  line += right;
  PutBannerLine(channel, line);
}

}  // namespace

void CaptureBannerLines(std::string* text) { gCapture = text; }

void TopBorder(int channel, std::string_view frame) {
  BorderLine(channel, frame, kDoubleTopLeft, kDoubleHorizontal, kDoubleTopRight);
}

void RuleLine(int channel, std::string_view frame) {
  BorderLine(channel, frame, kRuleLeft, kSingleHorizontal, kRuleRight);
}

void BottomBorder(int channel, std::string_view frame) {
  BorderLine(channel, frame, kDoubleBottomLeft, kDoubleHorizontal, kDoubleBottomRight);
}

void CentredFill(int length, int& left, int& right) {
  // x = (78 - L) / 2 is a whole number or a half; both fills round halves to
  // the even neighbour, which keeps the line at 79 columns for every length.
  double x = (78.0 - length) / 2.0;
  left = static_cast<int>(RoundHalfEvenValue(x - 1.0));
  right = static_cast<int>(RoundHalfEvenValue(78.0 - x - length));
  if (left < 0) left = 0;
  if (right < 0) right = 0;
}

void CentredLine(int channel, std::string_view title, char fill, std::string_view frame,
                 std::string_view text) {
  int left = 0, right = 0;
  CentredFill(static_cast<int>(title.size()), left, right);
  std::string line(frame);
  line += kDoubleVertical;
  line.append(static_cast<size_t>(left), fill);
  line += text;
  line += title;
  line += frame;
  line.append(static_cast<size_t>(right), fill);
  line += kDoubleVertical;
  PutBannerLine(channel, line);
}

void StampLine(int channel, std::string_view frame, std::string_view text) {
  // The date is read before the time.
  std::string date = DateText();
  std::string time = TimeText();
  std::string line(frame);
  line += kDoubleVertical;
  line.append(18, ' ');
  line += text;
  line += "Last Updated on: ";
  line += date;
  line += " at ";
  line += time;
  line.append(20, ' ');
  line += frame;
  line += kDoubleVertical;
  PutBannerLine(channel, line);
}

void CountPanel(int channel, const Tally& tally, std::string_view frame, std::string_view heading,
                std::string_view label, std::string_view numbers) {
  std::string line(frame);
  line += kDoubleVertical;
  line.append(20, ' ');
  line += heading;
  line += "ONLINE             OFF-LINE              DELETED";
  line += frame;
  line.append(9, ' ');
  line += kDoubleVertical;
  PutBannerLine(channel, line);

  // The columns follow the heading: on line, off line, deleted (slots 1, 3, 2).
  static const int kColumnSlots[] = {kOnlineSlot, kOffLineSlot, kDeletedSlot};
  for (int row = 0; row < 2; ++row) {
    line.assign(frame);
    line += kDoubleVertical;
    line += label;
    line += row == 0 ? " Total Files:" : " Total Bytes:";
    line += frame;
    line += numbers;
    for (int slot : kColumnSlots) {
      const TallySlot& values = tally.Slots[slot];
      line += row == 0 ? FormatField(static_cast<double>(values.Count), kMaskPanel)
                       : FormatField(values.Bytes, kMaskPanel);
    }
    line += frame;
    line += ' ';
    line += kDoubleVertical;
    PutBannerLine(channel, line);
  }
}

void ColumnHeading(int channel, std::string_view frame, std::string_view text) {
  SplitBorder(channel, frame, kSplitLeft, kJunctionDown, kSplitRight);

  std::string line(frame);
  line += kDoubleVertical;
  line += text;
  line += "    FILE   ";
  line += frame;
  line += kDoubleVertical;
  line += text;
  line += " LENGTH";
  line += frame;
  line += ' ';
  line += kDoubleVertical;
  line += text;
  line += "  DATE  ";
  line += frame;
  line += ' ';
  line += kDoubleVertical;
  line += ' ';
  line += text;
  line += "  DESCRIPTION                 ";
  line += kProductTag;
  line += frame;
  line += ' ';
  line += kDoubleVertical;
  PutBannerLine(channel, line);

  SplitBorder(channel, frame, kDoubleBottomLeft, kJunctionUp, kDoubleBottomRight);
}

namespace {

// A text for the banner of a listing. A byte 26 in it would end the file for
// every reader, the next rewrite included, which would then find no body
// below it; a CR or LF would split the banner line, and the pieces could
// pass for an entry line that keeps the old banner in the body. Each of them
// is written as a blank.
std::string BannerText(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == kEndOfTextMark || c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

}  // namespace

void WriteListingBanner(const Settings& settings, std::string_view description, const Tally& tally) {
  std::string frame = ColorCode(settings, 1);
  TopBorder(kListingChannel, frame);
  CentredLine(kListingChannel, BannerText(settings.BoardName), kBlankFill, frame, ColorCode(settings, 2));
  RuleLine(kListingChannel, frame);
  CentredLine(kListingChannel, BannerText(TrimTrailingBlanks(description)), kSingleHorizontal, frame,
              ColorCode(settings, 3));
  RuleLine(kListingChannel, frame);
  StampLine(kListingChannel, frame, ColorCode(settings, 4));
  RuleLine(kListingChannel, frame);
  CountPanel(kListingChannel, tally, frame, ColorCode(settings, 5), ColorCode(settings, 6),
             ColorCode(settings, 7));
  ColumnHeading(kListingChannel, frame, ColorCode(settings, 8));
}
