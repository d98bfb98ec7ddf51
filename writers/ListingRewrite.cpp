#include "writers/ListingRewrite.h"

#include "console/Screens.h"
#include "console/Warnings.h"
#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "platform/Format.h"
#include "tables/ConferenceTables.h"
#include "tables/ListingLines.h"
#include "writers/Banner.h"
#include "writers/HeaderText.h"
#include "writers/NewFilesList.h"
#include "writers/WebSite.h"

namespace {

std::string Digits(int value) {
  std::string text = NumberText(value);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

std::string BackupName(std::string_view listingPath) {
  std::string name(TrimTrailingBlanks(listingPath));
  name += kBackupSuffix;
  return name;
}

std::string HeaderTextName(int conferenceNumber, int dirNumber) {
  return Digits(conferenceNumber - 1) + Digits(dirNumber);
}

int BackupListing(std::string_view listingPath, const Settings& settings, ReplacePlan& plan) {
  int16_t status = PrepareBackup(listingPath, BackupName(listingPath), plan, OpenedStatus(kBodyChannel));
  if (status != 0 && !plan.Refusal.empty()) {
    // The board would lose something of the listing to a new file: it stays.
    ShowMessage("Left as it is: " + plan.Label);
    WarnListingLeft(plan.Label, plan.Refusal);
    return kListingLeftAsItIs;
  }
  if (status != 0) {
    // The same words for every cause of failure.
    ShowMessage("File Not found");
    return kBackupFailed;
  }
  plan.KeepBackup = KeepsBackups(settings);
  return 0;
}

void BeginListingRewrite(std::string_view listingPath, const ReplacePlan& plan, int conferenceNumber,
                         int dirNumber, const Settings& settings) {
  OpenReplacementChannel(listingPath, kListingChannel, plan, kBodyChannel);
  CopyHeaderText(HeaderTextName(conferenceNumber, dirNumber), kSourceChannel, kListingChannel);
  if (CopiesTitleFile(settings)) CopyHeaderText(kTitleFileName, kSourceChannel, kListingChannel);
}

namespace {

// Copies the body line by line, a line of any length in bounded memory.
// Returns true when the listing has a body.
bool CopyBodyLines(int channel, const BodyTargets& targets) {
  auto write = [&](const LinePiece& piece) {
    if (targets.Master) {
      WriteText(kMasterChannel, piece.Text);
      if (piece.EndsLine) EndLine(kMasterChannel);
    }
    if (targets.Listing) {
      WriteText(kListingChannel, piece.Text);
      if (piece.EndsLine) EndLine(kListingChannel);
    }
    if (targets.NewFiles) NewFilesBodyPiece(piece.Text, piece.StartsLine, piece.EndsLine);
    if (targets.Web) WebBodyPiece(piece.Text, piece.StartsLine, piece.EndsLine);
  };

  std::string spill;
  bool found = false;
  int lines = 0;
  ShowReadingMark();
  while (!AtEnd(channel)) {
    // The entry test reads the first columns, which lie in the first piece.
    LinePiece piece = ReadLinePiece(channel, spill);
    if (!found && piece.StartsLine && IsBodyStart(piece.Text)) found = true;
    if (!found) {
      SkipRestOfLine(channel, piece, spill);
      continue;
    }
    write(piece);
    // The marks change once a block of lines.
    if (piece.EndsLine && ++lines == kBodyBlockLines) {
      lines = 0;
      ShowWritingMark();
      ShowReadingMark();
    }
  }
  if (found) ShowWritingMark();
  return found;
}

}  // namespace

void CopyListingBody(int channel, const BodyTargets& targets, const BodyExtent& body) {
  bool found = body.Start >= 0;
  // The copy starts where the count found the body: the file is the one
  // counted, still open.
  if (found) RewindChannel(channel, body.Start);
  // A body whose bytes are already the lines the copy writes goes to the
  // listing and the master list as the count found it; the other targets
  // take it line by line.
  if (body.AsWritten) {
    ShowReadingMark();
    if (found) {
      if (targets.Master && targets.Listing) {
        CopyFileBytesToBoth(channel, body.Start, body.End, kMasterChannel, kListingChannel);
      } else if (targets.Master) {
        CopyFileBytes(channel, body.Start, body.End, kMasterChannel);
      } else if (targets.Listing) {
        CopyFileBytes(channel, body.Start, body.End, kListingChannel);
      }
      ShowWritingMark();
    }
    if (found && (targets.NewFiles || targets.Web)) {
      BodyTargets rest = targets;
      rest.Master = rest.Listing = false;
      CopyBodyLines(channel, rest);
    }
  } else if (found) {
    found = CopyBodyLines(channel, targets);
  } else {
    ShowReadingMark();
  }
  if (found && targets.Spacer) {
    WriteText(kMasterChannel, " ");
    EndLine(kMasterChannel);
  }
  CloseChannel(channel);
}

void EndListingRewrite() { CloseChannelInBackground(kListingChannel); }
