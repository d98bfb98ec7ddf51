#include "writers/ListingRewrite.h"

#include <vector>

#include "console/Screens.h"
#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "platform/Format.h"
#include "tables/ConferenceTables.h"
#include "tables/ListingLines.h"
#include "writers/Banner.h"
#include "writers/HeaderText.h"

namespace {

// The block buffer of the body copy, allocated once for the run; its lines
// keep their capacity from block to block.
std::vector<std::string>& BlockBuffer() {
  static std::vector<std::string> buffer(kBodyBlockLines);
  return buffer;
}

constexpr size_t kLongLineCapacity = 64 * 1024;
constexpr char kEndOfFileMark = '\x1A';

// A text for the banner of a listing. A byte 26 in it would end the file for
// every reader, the next rewrite included, which would then find no body
// below it; a CR or LF would split the banner line, and the pieces could
// pass for an entry line that keeps the old banner in the body. Each of them
// is written as a blank.
std::string BannerText(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == kEndOfFileMark || c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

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

int BackupListing(std::string_view listingPath, std::string& backupName) {
  backupName = BackupName(listingPath);
  // The old backup goes; its file becomes the listing's new text.
  SetAsideForReplacement(backupName, listingPath);
  if (BackupFile(listingPath, backupName) != 0) {
    // The same words for every cause of failure.
    ShowMessage("File Not found");
    return 1;
  }
  return 0;
}

void WriteHeaderTexts(std::string_view listingPath, int conferenceNumber, int dirNumber,
                      const Settings& settings) {
  OpenReplacementChannel(listingPath, kListingChannel);
  CopyHeaderText(HeaderTextName(conferenceNumber, dirNumber), kSourceChannel, kListingChannel);
  if (settings.TitleFileEnabled == 'Y') CopyHeaderText(kTitleFileName, kSourceChannel, kListingChannel);
}

void WriteListingBanner(const Settings& settings, std::string_view description, const Tally& tally) {
  std::string frame = ColorCode(settings, 1);
  TopBorder(kListingChannel, frame);
  CentredLine(kListingChannel, BannerText(settings.BoardName), kBlankFill, frame, ColorCode(settings, 2));
  RuleLine(kListingChannel, frame);
  CentredLine(kListingChannel, BannerText(TrimTrailingBlanks(description)), kSingleHorizontal, frame,
              ColorCode(settings, 3));
  RuleLine(kListingChannel, frame);
  StampLine(kListingChannel, frame, ColorCode(settings, 4));
  RuleLine(kListingChannel, frame);
  CountPanel(kListingChannel, tally, frame, ColorCode(settings, 5), ColorCode(settings, 6),
             ColorCode(settings, 7));
  ColumnHeading(kListingChannel, frame, ColorCode(settings, 8));
}

void CopyListingBody(std::string_view listingPath, const Settings& settings, DirStatus status,
                     int dirNumber) {
  bool toListing = status == Regenerate;
  bool masterEnabled = settings.MasterListEnabled == 'Y';
  bool toMaster = masterEnabled && status != Shared && dirNumber <= kRecentUploadsNumber;
  std::string source = toListing ? BackupName(listingPath) : std::string(listingPath);

  OpenChannel(source, kSourceChannel, ChannelMode::Input);
  auto writeLine = [&](const std::string& line) {
    if (toMaster) {
      WriteText(kMasterChannel, line);
      EndLine(kMasterChannel);
    }
    if (toListing) {
      WriteText(kListingChannel, line);
      EndLine(kListingChannel);
    }
  };

  std::vector<std::string>& block = BlockBuffer();
  bool found = false;
  while (!AtEnd(kSourceChannel)) {
    ShowReadingMark();
    ReadLine(kSourceChannel, block[0]);
    if (IsBodyStart(block[0])) {
      found = true;
      break;
    }
  }
  if (found) {
    writeLine(block[0]);
    while (!AtEnd(kSourceChannel)) {
      ShowReadingMark();
      int held = 0;
      while (held < kBodyBlockLines && !AtEnd(kSourceChannel)) ReadLine(kSourceChannel, block[held++]);
      ShowWritingMark();
      for (int i = 0; i < held; ++i) {
        writeLine(block[i]);
        // An unusually long line gives its memory back instead of keeping it for the run.
        if (block[i].capacity() > kLongLineCapacity) std::string().swap(block[i]);
      }
    }
    if (masterEnabled) {
      WriteText(kMasterChannel, " ");
      EndLine(kMasterChannel);
    }
  }
  if (toListing) CloseChannelInBackground(kListingChannel);
  CloseChannel(kSourceChannel);
}
