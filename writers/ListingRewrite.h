// The rewrite of a listing file: the backup copy, the new header (header
// texts and the 13-line coloured banner) and the body copy, which carries
// every line from the first entry line on, byte for byte, into the rewritten
// listing and into the master list.
//
// The rewritten listing replaces the old one as a whole (platform/Replace.h)
// when it ends: until then the listing keeps its old text, and a listing the
// board changed meanwhile keeps the board's text.
#ifndef DORIK_WRITERS_LISTINGREWRITE_H
#define DORIK_WRITERS_LISTINGREWRITE_H

#include <string>
#include <string_view>

#include "analysis/ChangeDetection.h"
#include "analysis/EntryStatistics.h"
#include "platform/Replace.h"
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

// Prepares the backup of the listing (FileServices.h PrepareBackup): the
// backup itself is made when the rewritten listing replaces the old one,
// from the old file, and removed again when `settings` keep no backups.
// Returns 0 on success; on failure writes "File Not found" on the screen
// and returns kBackupFailed, or, for a listing the run may not replace
// (a second name, an owner it cannot keep), warns and returns
// kListingLeftAsItIs. `plan` receives what the rewrite's replacement needs.
constexpr int kBackupFailed = 1;
constexpr int kListingLeftAsItIs = 2;
// The listing, when open on kBodyChannel, is taken as that channel opened it.
int BackupListing(std::string_view listingPath, const Settings& settings, ReplacePlan& plan);

// Starts the rewritten listing with the directory's header text and, when
// enabled, TITLE. The listing stays open for the banner and the body.
void BeginListingRewrite(std::string_view listingPath, const ReplacePlan& plan, int conferenceNumber,
                         int dirNumber, const Settings& settings);

// Where the body of a listing goes.
struct BodyTargets {
  bool Listing = false;  // the rewritten listing
  bool Master = false;   // the master list
  bool Spacer = false;   // the master list's blank line after a body (when the master list is on)
  bool NewFiles = false; // the new-files list
  bool Web = false;      // the web pages
};

// Copies the body of the listing open on `channel`, every line from the
// first entry line on, to the targets, a line of any length in bounded
// memory, and closes the channel. `body` is what the count found of it.
void CopyListingBody(int channel, const BodyTargets& targets, const BodyExtent& body);

// Ends the rewritten listing: it replaces the old one once the disk holds
// it, while the run goes on.
void EndListingRewrite();

#endif
