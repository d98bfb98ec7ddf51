// The run's screens: the title screen with its three panels, the status
// panel, the reading and writing marks, the messages and the closing screen.
// In the plain form (standard output no terminal) nothing is drawn; the
// messages and the closing line are written as plain lines.
#ifndef DORIK_CONSOLE_SCREENS_H
#define DORIK_CONSOLE_SCREENS_H

#include <string_view>

// A colour setting of the screen's text output.
struct ColourSetting {
  int Foreground;
  int Background;  // only its low three bits count
};

// Light grey on blue: the panels and their texts.
constexpr ColourSetting PanelColours{7, 9};
// Light grey on black: everything outside the panels, the messages.
constexpr ColourSetting PlainColours{7, 0};

// The fixed texts of the screens.
constexpr std::string_view kProductLine = "D.O.R.I.K. v: 3.0";
constexpr std::string_view kClosingLine = " Thank you for using DORIK v:3.0";

// Frame styles of DrawBox.
constexpr int kDoubleFrame = 2;
constexpr int kSingleTopFrame = 3;

// Draws a framed, blank-filled box around the interior columns left..right
// and rows top..bottom; cursor and current colours unchanged.
void DrawBox(int left, int top, int right, int bottom, int style, int foreground, int background);

// Starts the screen, clears it in plain colours and draws the title screen.
void ShowTitleScreen();

// Fills the status panel with the conference name, listing path and description.
void ShowStatus(std::string_view conferenceName, std::string_view listingPath,
                std::string_view description);

// The progress marks beside "Reading : " and "Writing : ".
void ShowReadingMark();
void ShowWritingMark();

// A message line at the cursor ("File Not found", "ERROR ENCOUNTERED").
void ShowMessage(std::string_view text);

// The row between the title and the status panel (a row the screens leave
// free), where the run's progress stands.
constexpr int kProgressRow = 6;

// Writes `text` centred on the progress row, in plain colours, on a drawn
// screen only; the cursor and the current colours are unchanged.
void ShowProgressRow(std::string_view text);

// The seconds since the title screen was shown.
double SecondsSinceTitle();

// Clears the screen in plain colours, writes the closing line and gives the
// terminal back; the closing line then also goes to standard output (on a
// terminal: its normal screen), except with -q.
void ShowClosingScreen();

#endif
