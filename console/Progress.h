// The run's overall progress, one line across the whole run: the directory
// being processed of all the selected conferences hold, the listing bytes
// done of all their listings' bytes, a bar, and the time since the start
// until the time left can be told (from two seconds and 1 % of the bytes on),
// then the time left. On a drawn screen it stands on the
// progress row; in the plain form, when standard error is a terminal, it is
// the self-rewriting line of platform/ProgressLine (cleared at the end).
// Nothing of it reaches a file or a log.
#ifndef DORIK_CONSOLE_PROGRESS_H
#define DORIK_CONSOLE_PROGRESS_H

#include <cstdint>
#include <string>

// Called after the title screen: true when the progress is shown anywhere
// (a drawn screen, or the line on standard error, never under -q). Only
// then are the totals worth looking for.
bool StartRunProgress();

// The totals over every directory step of the run and its listings' bytes.
void SetProgressTotals(int directories, int64_t bytes);

// Before each directory step: the step's listing has `listingBytes` bytes
// (0 when it has none). Moves the line on and shows it.
void ShowNextDirectory(int64_t listingBytes);

// The end of the run: the line on standard error is cleared.
void EndRunProgress();

// The line's text: directory `directory` of `directories`, `done` of `total`
// bytes, `elapsed` seconds since the start, at most `width` characters.
std::string ProgressText(int directory, int directories, int64_t done, int64_t total, double elapsed,
                         int width);

#endif
