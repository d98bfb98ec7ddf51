#include "writers/ListingRewrite.h"

#include "console/Screens.h"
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
  if (PrepareBackup(listingPath, BackupName(listingPath), plan) != 0) {
    // The same words for every cause of failure.
    ShowMessage("File Not found");
    return 1;
  }
  plan.KeepBackup = settings.KeepBackups != 'N';
  return 0;
}

void BeginListingRewrite(std::string_view listingPath, const ReplacePlan& plan, int conferenceNumber,
                         int dirNumber, const Settings& settings) {
  OpenReplacementChannel(listingPath, kListingChannel, plan);
  CopyHeaderText(HeaderTextName(conferenceNumber, dirNumber), kSourceChannel, kListingChannel);
  if (settings.TitleFileEnabled == 'Y') CopyHeaderText(kTitleFileName, kSourceChannel, kListingChannel);
}

namespace {

// Copies the body line by line, a line of any length in bounded memory.
// Returns true when the listing has a body.
bool CopyBodyLines(const BodyTargets& targets) {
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
  while (!AtEnd(kSourceChannel)) {
    // The entry test reads the first columns, which lie in the first piece.
    LinePiece piece = ReadLinePiece(kSourceChannel, spill);
    if (!found && piece.StartsLine && IsBodyStart(piece.Text)) found = true;
    if (!found) {
      SkipRestOfLine(kSourceChannel, piece, spill);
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

void CopyListingBody(std::string_view listingPath, const BodyTargets& targets, const BodyExtent& body) {
  OpenChannel(listingPath, kSourceChannel, ChannelMode::Input);
  bool found = false;
  // A body whose bytes are already the lines the copy writes goes to the
  // listing and the master list as it is, when the file is still the one
  // that was counted; the other targets take it line by line.
  if (body.AsWritten && SameIdentity(body.File, OpenedIdentity(kSourceChannel))) {
    found = body.Start >= 0;
    ShowReadingMark();
    if (found) {
      if (targets.Master) CopyFileBytes(kSourceChannel, body.Start, body.End, kMasterChannel);
      if (targets.Listing) CopyFileBytes(kSourceChannel, body.Start, body.End, kListingChannel);
      ShowWritingMark();
    }
    if (found && (targets.NewFiles || targets.Web)) {
      BodyTargets rest = targets;
      rest.Master = rest.Listing = false;
      CopyBodyLines(rest);
    }
  } else {
    found = CopyBodyLines(targets);
  }
  if (found && targets.Spacer) {
    WriteText(kMasterChannel, " ");
    EndLine(kMasterChannel);
  }
  CloseChannel(kSourceChannel);
}

void EndListingRewrite() { CloseChannelInBackground(kListingChannel); }
