// What the run tells the operator beside the screen: warnings about what it
// skipped or left alone, on standard error, and the notes of -v. Warnings
// are counted, so that --strict can fail the run's exit status.
#ifndef DORIK_CONSOLE_WARNINGS_H
#define DORIK_CONSOLE_WARNINGS_H

#include <string_view>

enum class WarningLevel { Quiet, Normal, Verbose };

void SetWarningLevel(WarningLevel level);

// A directory skipped because its listing is on a drive with no host folder.
// Collected: the drive is named once, with the directories it took away.
void WarnUnmappedDrive(char drive, std::string_view listingPath);

// A listing path that names something other than a plain file ("a folder",
// "a device", "a FIFO", "a socket"): skipped like a missing listing.
void WarnNotPlainFile(std::string_view listingPath, std::string_view hostPath, std::string_view what);

// A listing the board changed while the run was rewriting it: the new text
// was dropped and the listing left as the board wrote it.
void WarnListingChanged(std::string_view listingPath);

// A listing that does not exist (silent unless -v).
void NoteMissingListing(std::string_view listingPath, std::string_view hostPath);

// Prints what was collected (the unmapped drives); called once at the end.
void FlushWarnings();

// The number of warnings given so far.
int WarningCount();

#endif
