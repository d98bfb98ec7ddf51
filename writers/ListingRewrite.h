// The rewrite of a listing file: the backup copy, the new header (header
// texts and the 13-line coloured banner) and the body copy, which carries
// every line from the first entry line on, byte for byte, into the rewritten
// listing and into the master list.
//
// The rewritten listing replaces the old one as a whole when the body copy
// closes it: until then the listing keeps its old text.
#ifndef DORIK_WRITERS_LISTINGREWRITE_H
#define DORIK_WRITERS_LISTINGREWRITE_H

#include <string>
#include <string_view>

#include "analysis/ChangeDetection.h"
#include "analysis/EntryStatistics.h"
#include "tables/Settings.h"

constexpr std::string_view kBackupSuffix = ".BAK";
constexpr std::string_view kTitleFileName = "TITLE";
constexpr int kBodyBlockLines = 300;
constexpr int kRecentUploadsNumber = 1000;
constexpr int kPrivateUploadsNumber = 1001;

// The listing path without trailing blanks, then ".BAK".
std::string BackupName(std::string_view listingPath);

// The conference number less one and the directory number, digits only,
// joined: conference 1 directory 3 gives "03".
std::string HeaderTextName(int conferenceNumber, int dirNumber);

// Copies the listing to its backup (an older backup is deleted first).
// Returns 0 on success; on failure writes "File Not found" on the screen
// and returns non-zero. `backupName` receives the backup's name.
int BackupListing(std::string_view listingPath, std::string& backupName);

// Starts the rewritten listing with the directory's header text and, when
// enabled, TITLE. The listing stays open for the banner and the body.
void WriteHeaderTexts(std::string_view listingPath, int conferenceNumber, int dirNumber,
                      const Settings& settings);

// Appends the 13-line banner with the board name, the description (trailing
// blanks removed), the stamp, the counts of slots 1 to 3 and the column heading.
void WriteListingBanner(const Settings& settings, std::string_view description, const Tally& tally);

// Copies the body from the backup (Regenerate) or the listing itself, to the
// rewritten listing (Regenerate) and the master list, then closes both the
// source and the rewritten listing.
void CopyListingBody(std::string_view listingPath, const Settings& settings, DirStatus status,
                     int dirNumber);

#endif
