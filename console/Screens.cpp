// The run's screens, drawn on the text screen of platform/TextScreen.
//
// The title screen, the status panel and the messages go to the terminal at
// once; the marks, which change several times for every block of a listing,
// at most every fiftieth of a second.
#include "console/Screens.h"

#include <cstdio>
#include <string>

#include "console/Warnings.h"
#include "platform/Clock.h"
#include "platform/TextScreen.h"

namespace {

// The title panel's second and third lines, centred under the product line.
constexpr std::string_view kTagline = "File listing maintenance for BBSs";
constexpr std::string_view kNotice = "Free for every bulletin board operator.";

// Places of the fixed texts and the marks (row, column).
constexpr int kProductRow = 2, kProductColumn = 32;
constexpr int kTaglineRow = 3, kTaglineColumn = 24;
constexpr int kNoticeRow = 4, kNoticeColumn = 21;
constexpr int kStatusColumn = 15;
constexpr int kConferenceRow = 9;
constexpr int kPathRow = 11;
constexpr int kDescriptionRow = 12;
constexpr int kReadingRow = 17;
constexpr int kWritingRow = 19;
constexpr int kMarkColumn = 27;

// When the title screen was shown: the start of the elapsed time.
double gStarted = 0;

constexpr unsigned char kMark = 254;

// Frame characters of one style (code page 437).
struct FrameCharacters {
  unsigned char TopLeft, Horizontal, TopRight, Side, BottomLeft, BottomRight;
};

constexpr FrameCharacters kDoubleFrameCharacters{201, 205, 187, 186, 200, 188};
constexpr FrameCharacters kSingleTopFrameCharacters{214, 196, 183, 186, 211, 189};

void SetColours(ColourSetting colours) { ScreenSetColours(colours.Foreground, colours.Background); }

void WriteLabelled(int row, std::string_view label, std::string_view value) {
  std::string line(label);
  line += value;
  ScreenWriteAt(row, kStatusColumn, line);
}

}  // namespace

void DrawBox(int left, int top, int right, int bottom, int style, int foreground, int background) {
  int attribute = (background % 8 + 8) % 8 * 16 + (foreground % 16 + 16) % 16;
  if (foreground >= 16) attribute += 128;
  unsigned char cellAttribute = static_cast<unsigned char>(attribute);
  // Style 3 has single top and bottom lines; every other style is double.
  const FrameCharacters& frame = style == kSingleTopFrame ? kSingleTopFrameCharacters : kDoubleFrameCharacters;
  for (int row = top - 1; row <= bottom + 1; ++row) {
    unsigned char first = frame.Side, fill = ' ', last = frame.Side;
    if (row == top - 1) {
      first = frame.TopLeft, fill = frame.Horizontal, last = frame.TopRight;
    } else if (row == bottom + 1) {
      first = frame.BottomLeft, fill = frame.Horizontal, last = frame.BottomRight;
    }
    ScreenPutCell(row, left - 1, first, cellAttribute);
    for (int column = left; column <= right; ++column) ScreenPutCell(row, column, fill, cellAttribute);
    ScreenPutCell(row, right + 1, last, cellAttribute);
  }
}

void ShowTitleScreen() {
  gStarted = MonotonicSeconds();
  ScreenStart();
  SetColours(PlainColours);
  ScreenClear();
  DrawBox(5, 2, 75, 4, kSingleTopFrame, PanelColours.Foreground, PanelColours.Background);
  SetColours(PanelColours);
  ScreenWriteAt(kProductRow, kProductColumn, kProductLine);
  ScreenWriteAt(kTaglineRow, kTaglineColumn, kTagline);
  ScreenWriteAt(kNoticeRow, kNoticeColumn, kNotice);
  DrawBox(5, 8, 75, 13, kDoubleFrame, PanelColours.Foreground, PanelColours.Background);
  DrawBox(5, 17, 75, 19, kDoubleFrame, PanelColours.Foreground, PanelColours.Background);
  ScreenWriteAt(kReadingRow, kStatusColumn, "Reading : ");
  ScreenWriteAt(kWritingRow, kStatusColumn, "Writing : ");
  ScreenFlush();
}

void ShowStatus(std::string_view conferenceName, std::string_view listingPath,
                std::string_view description) {
  SetColours(PanelColours);
  WriteLabelled(kConferenceRow, "Processing : ", conferenceName);
  WriteLabelled(kPathRow, "File spec  : ", listingPath);
  WriteLabelled(kDescriptionRow, "Description: ", description);
  SetColours(PlainColours);
  ScreenFlush();
}

void ShowReadingMark() {
  SetColours(PanelColours);
  ScreenWriteAt(kReadingRow, kMarkColumn, std::string_view(reinterpret_cast<const char*>(&kMark), 1));
  ScreenWriteAt(kWritingRow, kMarkColumn, " ");
  ScreenUpdate();
}

void ShowWritingMark() {
  SetColours(PanelColours);
  ScreenWriteAt(kWritingRow, kMarkColumn, std::string_view(reinterpret_cast<const char*>(&kMark), 1));
  ScreenWriteAt(kReadingRow, kMarkColumn, " ");
  ScreenUpdate();
}

void ShowMessage(std::string_view text) {
  ScreenWriteLine(text);
  ScreenFlush();
}

void ShowProgressRow(std::string_view text) {
  if (!ScreenIsDrawn()) return;
  int length = static_cast<int>(text.size() < kScreenColumns ? text.size() : kScreenColumns);
  int first = (kScreenColumns - length) / 2 + 1;
  unsigned char attribute = static_cast<unsigned char>(PlainColours.Background * 16 + PlainColours.Foreground);
  for (int column = 1; column <= kScreenColumns; ++column) {
    int at = column - first;
    unsigned char character = at >= 0 && at < length ? static_cast<unsigned char>(text[at]) : ' ';
    ScreenPutCell(kProgressRow, column, character, attribute);
  }
  ScreenUpdate();
}

double SecondsSinceTitle() { return MonotonicSeconds() - gStarted; }

void ShowClosingScreen() {
  SetColours(PlainColours);
  ScreenClear();
  // The line stands at row 1 of the model, the cursor below it; what the
  // operator sees after the run is the line on standard output.
  ScreenWriteAt(1, 1, kClosingLine);
  ScreenEnd();
  if (CurrentWarningLevel() != WarningLevel::Quiet) ScreenWritePlainLine(kClosingLine);
}
