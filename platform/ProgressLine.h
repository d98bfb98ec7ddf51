// A line of progress on standard error, for a run whose screen is not drawn
// (standard output no terminal, a terminal below 80 by 24, TERM=dumb):
// when standard error is a terminal, one line that rewrites itself in place
// (a carriage return, the text, blanks over the rest of the text before),
// as long-running tools show their progress, and that is cleared before any
// other line is written and at the end. No escape sequence is sent, so it
// works on a dumb terminal too. Nothing is shown when standard error is no
// terminal: a log never receives it.
#ifndef DORIK_PLATFORM_PROGRESSLINE_H
#define DORIK_PLATFORM_PROGRESSLINE_H

#include <string_view>

// Starts the line when standard error is a terminal; true when it is shown.
bool StartProgressLine();

// True between a StartProgressLine that returned true and StopProgressLine.
bool ProgressLineActive();

// The columns the line may take: one less than standard error's terminal has
// (the last column would wrap on some terminals), at least 20.
int ProgressLineWidth();

// Shows `text` (cut to the width) in place of the line before: at once with
// `now`, otherwise only when the last change is a tenth of a second old.
void ShowProgressLine(std::string_view text, bool now = false);

// Blanks the line and puts the cursor at its start; it is shown again by the
// next ShowProgressLine. Does nothing when nothing is shown.
void ClearProgressLine();

// Clears the line for good (the end of the run).
void StopProgressLine();

// For tests: the line goes to `descriptor` as if it were a terminal of
// `columns` columns, and every ShowProgressLine is written.
void SetProgressLineOutputForTesting(int descriptor, int columns);
void ResetProgressLineForTesting();

#endif
