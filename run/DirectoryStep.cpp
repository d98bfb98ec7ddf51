#include "run/DirectoryStep.h"

#include <string>

#include "analysis/ChangeDetection.h"
#include "analysis/EntryStatistics.h"
#include "analysis/MainBoardRoster.h"
#include "console/Screens.h"
#include "console/Warnings.h"
#include "platform/Channels.h"
#include "platform/DosPath.h"
#include "platform/FileServices.h"
#include "platform/Replace.h"
#include "writers/Banner.h"
#include "writers/ConferenceList.h"
#include "writers/ListingRewrite.h"
#include "writers/MasterList.h"
#include "writers/NewFilesList.h"
#include "writers/WebSite.h"

namespace {

// Opens the listing on kBodyChannel, where it is read from its count to
// the copy of its body, when it is a plain file; anything else is skipped
// like a missing listing, with a word to the operator where it is not
// missing.
bool OpenListing(std::string_view listingPath) {
  std::string hostPath;
  HostFileKind kind = OpenPlainFile(listingPath, kBodyChannel, hostPath);
  switch (kind) {
    case HostFileKind::Plain: return true;
    case HostFileKind::Missing: NoteMissingListing(TrimTrailingBlanks(listingPath), hostPath); return false;
    case HostFileKind::UnmappedDrive: WarnUnmappedDrive(listingPath[0], TrimTrailingBlanks(listingPath)); return false;
    default: WarnNotPlainFile(TrimTrailingBlanks(listingPath), hostPath, HostFileKindName(kind)); return false;
  }
}

}  // namespace

void ReportDroppedRewrites() {
  std::string label;
  LeftReason reason;
  while (TakeLeftReplacement(label, reason)) {
    switch (reason) {
      case LeftReason::Changed:
        ShowMessage("Changed during the run, left as it is: " + label);
        WarnListingChanged(label);
        break;
      case LeftReason::HeldOpen:
        ShowMessage("In use, left as it is: " + label);
        WarnListingLeft(label, "another process had it open; it is rewritten by the next run");
        break;
      case LeftReason::BackupHeldOpen:
        ShowMessage("Backup in use, left as it is: " + label);
        WarnListingLeft(label, "another process holds its backup open; it is rewritten by the next run");
        break;
      case LeftReason::Attributes:
        ShowMessage("Attributes not kept, left as it is: " + label);
        WarnListingLeft(label, "its owner, mode or extended attributes could not be given to the new text");
        break;
    }
  }
}

void RunDirectoryStep(const DirectoryInput& input, RunState& state) {
  const Settings& settings = state.RunSettings;
  Tally& tally = state.Counts;
  bool regular = input.Kind == DirectoryKind::Regular;
  bool privateUploads = input.Kind == DirectoryKind::PrivateUploads;
  bool masterEnabled = WritesMasterList(settings);
  BeginLookupRound();
  ReportDroppedRewrites();

  DirStatus status = DirStatus::Regenerate;
  if (regular && input.ConferenceNumber > 1 && IsOnRoster(state.Roster, input.ListingPath)) status = DirStatus::Shared;

  if (!OpenListing(input.ListingPath)) return;

  ShowStatus(input.Conference->ConferenceName, input.ListingPath, input.Description);

  if (DetectsChanges(settings) && status == DirStatus::Regenerate) {
    status = CheckOpenListingChanged(kBodyChannel);
  }
  if (!regular && status == DirStatus::Unchanged) {
    CloseChannel(kBodyChannel);
    NoteDirectoryDone(DirectoryOutcome::Unchanged, 0, 0);
    return;
  }

  ReplacePlan plan;
  int backup = status == DirStatus::Regenerate ? BackupListing(input.ListingPath, settings, plan) : 0;
  if (backup != 0) {
    if (backup == kBackupFailed) ShowMessage("ERROR ENCOUNTERED");
    // Without a backup the listing is not rewritten: it is left as it is
    // and treated as up to date for this run.
    status = DirStatus::Unchanged;
  }

  BodyExtent body;
  CountOpenListing(kBodyChannel, tally, body);

  if (status == DirStatus::Regenerate) {
    BeginListingRewrite(input.ListingPath, plan, input.ConferenceNumber, input.DirNumber, settings);
    WriteListingBanner(settings, input.Description, tally);
  }
  // The master list takes each directory once, and never the private uploads.
  bool toMaster = masterEnabled && status != DirStatus::Shared && !privateUploads;
  if (toMaster) WriteMasterBanner(input.Description, tally);
  // The new-files list and the web pages take the entries the lists take,
  // a Shared directory's once; the web pages list it again with its counts.
  bool listed = !privateUploads;
  bool toNewFiles = listed && status != DirStatus::Shared && NewFilesListActive();
  bool toWeb = listed && WebSiteActive();
  if (toNewFiles) NewFilesBeginDirectory(input.Description);
  if (toWeb) WebBeginDirectory(input.ListNumber, input.Description, input.ListingPath, tally);
  BodyTargets targets;
  targets.Listing = status == DirStatus::Regenerate;
  targets.Master = toMaster;
  targets.Spacer = masterEnabled;
  targets.NewFiles = toNewFiles;
  targets.Web = toWeb && status != DirStatus::Shared;
  CopyListingBody(kBodyChannel, targets, body);
  if (status == DirStatus::Regenerate) EndListingRewrite();
  if (toNewFiles) NewFilesEndDirectory();
  if (toWeb) WebEndDirectory();
  NoteDirectoryDone(status == DirStatus::Regenerate ? DirectoryOutcome::Rewritten : DirectoryOutcome::Unchanged,
                    tally.Slots[kOnlineSlot].Count, tally.Slots[kOnlineSlot].Bytes);

  if (!privateUploads && WritesConferenceLists(settings)) {
    WriteDirectoryLine(settings, input.ListNumber, input.Description, tally);
  }
  if (!privateUploads) AccumulateDirectory(tally);
  ClearDirectorySlots(tally);
}
