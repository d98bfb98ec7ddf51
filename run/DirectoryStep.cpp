#include "run/DirectoryStep.h"

#include <string>

#include "analysis/ChangeDetection.h"
#include "analysis/EntryStatistics.h"
#include "analysis/MainBoardRoster.h"
#include "console/Screens.h"
#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "writers/ConferenceList.h"
#include "writers/ListingRewrite.h"
#include "writers/MasterList.h"

void RunDirectoryStep(const DirectoryInput& input, RunState& state) {
  const Settings& settings = state.RunSettings;
  Tally& tally = state.Counts;
  bool regular = input.Kind == DirectoryKind::Regular;
  bool privateUploads = input.Kind == DirectoryKind::PrivateUploads;

  DirStatus status = Regenerate;
  if (regular && input.ConferenceNumber > 1 && IsOnRoster(state.Roster, input.ListingPath)) status = Shared;

  // A temporary file that an interrupted rewrite left beside the listing is
  // never part of the board.
  RemoveStaleReplacement(input.ListingPath);
  if (!FileExists(input.ListingPath)) return;

  ShowStatus(input.Conference->ConferenceName, input.ListingPath, input.Description);

  if (settings.ChangeDetectionEnabled == 'Y' && status == Regenerate) {
    status = CheckListingChanged(input.ListingPath);
  }
  if (!regular && status == Unchanged) return;

  std::string backupName;
  if (status == Regenerate && BackupListing(input.ListingPath, backupName) != 0) {
    ShowMessage("ERROR ENCOUNTERED");
    // Without a complete backup there is nothing to rebuild the listing
    // from: it is left as it is and treated as up to date for this run.
    status = Unchanged;
  }

  CountEntries(input.ListingPath, tally);

  if (status == Regenerate) {
    WriteHeaderTexts(input.ListingPath, input.ConferenceNumber, input.DirNumber, settings);
    WriteListingBanner(settings, input.Description, tally);
  }
  if (settings.MasterListEnabled == 'Y' && status != Shared && !privateUploads) {
    WriteMasterBanner(input.Description, tally);
  }
  CopyListingBody(input.ListingPath, settings, status, input.DirNumber);

  if (!privateUploads && settings.ConferenceListEnabled == 'Y') {
    WriteDirectoryLine(settings, input.ListNumber, input.Description, tally);
  }
  if (status == Regenerate && settings.KeepBackups == 'N') DeleteFile(backupName);
  if (!privateUploads) AccumulateDirectory(tally);
  ClearDirectorySlots(tally);
}
