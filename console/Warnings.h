// What the run tells the operator beside the screen: warnings about what it
// skipped or left alone, and the notes of -v (a line per conference, each
// missing listing, a closing summary), all on standard error. Warnings are
// counted, so that --strict can fail the run's exit status; under -q they
// are printed only when --strict makes them fail it. While the screen is
// drawn on the terminal the lines wait, and FlushWarnings prints them once
// the terminal is given back.
#ifndef DORIK_CONSOLE_WARNINGS_H
#define DORIK_CONSOLE_WARNINGS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class WarningLevel { Quiet, Normal, Verbose };

// -q: nothing but errors; the default: warnings; -v: warnings and notes.
// With `strict` (--strict) every warning fails the run, and so is printed
// under -q as well. Called at the start of a run: the counts start afresh,
// and the run's clock for the closing summary.
void SetWarningLevel(WarningLevel level, bool strict = false);
WarningLevel CurrentWarningLevel();

// A directory skipped because its listing is on a drive with no host folder.
// Collected: the drive is named once, with the directories it took away.
void WarnUnmappedDrive(char drive, std::string_view listingPath);

// A listing path that names something other than a plain file ("a folder",
// "a device", "a FIFO", "a socket"): skipped like a missing listing.
void WarnNotPlainFile(std::string_view listingPath, std::string_view hostPath, std::string_view what);

// A listing the board changed while the run was rewriting it: the new text
// was dropped and the listing left as the board wrote it.
void WarnListingChanged(std::string_view listingPath);

// DORIK.CNF holds fewer than the `recordBytes` of its record (an empty or
// cut file): the settings it lacks read as zero bytes, which turn the lists
// off and leave both upload directories on.
void WarnShortSettings(int64_t storedBytes, int recordBytes);

// A listing that the run did not rewrite and left as it is, for the reason
// `why` ("another process holds it open"); the next run tries again.
void WarnListingLeft(std::string_view listingPath, std::string_view why);

// A directory skipped because its listing does not exist. Collected per
// folder: one warning names the folder and how many listings it lacks, and
// -v adds a line for each of them ("no listing DIRS\GAMES (/srv/...)").
// A blank path is no warning (the board has no such directory): a note.
void NoteMissingListing(std::string_view listingPath, std::string_view hostPath);

// What the directory step did with a listing it counted. Directories the
// step looked at without counting a listing (missing, on an unmapped drive,
// not a plain file) are the skipped ones.
enum class DirectoryOutcome { Rewritten, Unchanged };

// Called by the directory step once per listing it counted, with the
// listing's on-line files and their bytes.
void NoteDirectoryDone(DirectoryOutcome outcome, int64_t files, int64_t bytes);

// Called by the conference pass at the end of a conference that had a
// directory table, with the number of directories it gave the step: -v
// prints "conference N NAME: D directories, R rewritten, U unchanged, S
// skipped, F files, B bytes".
void NoteConferenceDone(int conferenceNumber, std::string_view conferenceName, int directories);

// Under --strict, after a run that met warnings: says that `kept` ("the
// summary list and ALLFILES.TXT") were left as they were, and the listings
// rewritten; after the warnings, under -q as well; not counted.
void NoteListsKept(std::string_view kept);

// Prints what was collected (the unmapped drives), the lines that waited
// for the screen, and with -v the closing summary; called once at the end.
void FlushWarnings();

// The number of warnings given so far, the collected ones (unmapped drives,
// missing listings) included before they are printed.
int WarningCount();

// For tests: the lines printed so far (without "dorik: " and line end), and
// back to the initial state.
const std::vector<std::string>& WarningLinesForTesting();
void ResetWarningsForTesting();

#endif
