// The host's 80 by 25 text screen.
//
// The screen is a grid of cells, each a code page 437 character and a colour
// attribute (foreground bits 0-3, background bits 4-6, blink bit 7), with a
// current colour setting and a cursor. It is always kept in memory. When
// standard output is a terminal of at least 80 columns and 24 rows it is also
// shown there (VT sequences, the characters as UTF-8 glyphs, only changed
// cells sent): on the terminal's alternate screen, so that the operator's own
// text is back when the run ends, centred on a larger terminal, and on one of
// 24 rows with row 25, when it holds anything, on the last row instead of
// row 24. When the terminal changes its size (SIGWINCH), the next update,
// or the key wait, places the screen anew (centred again) and redraws it.
// With NO_COLOR set (to any value) the cells are drawn in the
// terminal's own colours. Otherwise the run uses the plain form: nothing is
// drawn and the lines written at the cursor go to standard output as plain
// lines.
#ifndef DORIK_PLATFORM_TEXTSCREEN_H
#define DORIK_PLATFORM_TEXTSCREEN_H

#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct ScreenCell {
  unsigned char Character;  // code page 437
  unsigned char Attribute;  // background * 16 + foreground (+128 blink)
};

// Decides between the terminal and the plain form and, on a terminal,
// takes it over (cursor hidden). Called once at the start of the run.
void ScreenStart();

// True when the screen is shown on a terminal.
bool ScreenIsDrawn();

// Sets the current colours: attribute (background mod 8) * 16 + (foreground mod 16),
// plus 128 when the foreground is 16 or more.
void ScreenSetColours(int foreground, int background);

// Fills every cell with a blank in the current colours; cursor to row 1, column 1.
void ScreenClear();

// Writes `text` (code page 437) at row and column in the current colours,
// overwriting only those cells; the cursor moves to column 1 of the next row.
void ScreenWriteAt(int row, int column, std::string_view text);

// Writes `text` at the cursor as a line of its own: on the screen at the
// cursor (then column 1 of the next row), in the plain form as a line on
// standard output.
void ScreenWriteLine(std::string_view text);

// Puts one cell straight into the screen; cursor and colours unchanged.
void ScreenPutCell(int row, int column, unsigned char character, unsigned char attribute);

// The operations above change the screen in memory only; these send the
// changed cells to the terminal (nothing in the plain form): ScreenFlush at
// once, ScreenUpdate only when the last update is more than a fiftieth of a
// second old (for changes that come in quick succession, such as the marks).
void ScreenFlush();
void ScreenUpdate();

// Gives the terminal back as it was found (the alternate screen left, so the
// operator's text and cursor are back; colours reset, cursor shown). The
// report of a fatal error written on the drawn screen is then written once
// more on the normal screen, so that it stays in view. Safe to call twice.
void ScreenEnd();

// Writes the fatal-error report text (lines separated by '\n') at the cursor
// on a drawn screen, or on standard output in the plain form.
void ScreenWriteReport(std::string_view text);

// Writes a line for the operator on standard error: at once in the plain
// form; while the screen is drawn, once ScreenEnd has given the terminal back
// (on the drawn screen it would land among the cells).
void ScreenWriteErrorLine(std::string_view text);

// Writes `text` and a line end on standard output, whatever the form (after
// ScreenEnd: on the terminal's normal screen).
void ScreenWritePlainLine(std::string_view text);

// True when standard input and standard output are both terminals.
bool ScreenCanWaitForKey();

// Discards typed keys, waits for one key without echo (redrawing the
// screen when the terminal changes its size meanwhile), restores the
// terminal's settings. Ends without a key when the terminal goes away.
void ScreenWaitForKey();

// Restores the terminal from a signal handler (async-signal-safe).
void ScreenRestoreFromSignal();

// The UTF-8 glyph that shows a code page 437 character on the terminal.
std::string_view ScreenGlyph(unsigned char character);

// For tests: the cell at row and column (1-based), the cursor, the colours.
ScreenCell ScreenCellAt(int row, int column);
int ScreenCursorRow();
int ScreenCursorColumn();
unsigned char ScreenCurrentAttribute();

// For tests: back to the initial state (plain form, blank black screen,
// cursor at row 1 column 1, colours 7 on 0), output to standard output; from
// then on ScreenStart keeps the plain form, whatever standard output is.
void ResetScreenForTesting();

// For tests, after ResetScreenForTesting: the next ScreenStart sends its
// output to `descriptor` and draws the screen when `drawn` (as on a terminal
// of `terminalRows` rows and `terminalColumns` columns) instead of looking at
// standard output. The terminal is updated only by ScreenFlush, the report
// and ScreenEnd (ScreenUpdate sends nothing).
void SetScreenOutputForTesting(int descriptor, bool drawn, int terminalRows = kScreenRows,
                               int terminalColumns = kScreenColumns);

#endif
