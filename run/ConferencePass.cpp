/*
 * Takes one conference from its table record to its finished lists. One DirectoryInput is refilled
 * for each directory and passed to RunDirectoryStep, while the counts gather in state.Counts until
 * the totals are written. The totals stand between the two kinds of uploads, and that order keeps
 * Private Uploads out of them.
 */
#include "run/ConferencePass.h"

#include <string>

#include "console/Progress.h"
#include "console/Warnings.h"
#include "platform/Channels.h"
#include "platform/FileServices.h"
#include "run/DirectoryStep.h"
#include "run/Publication.h"
#include "run/Survey.h"
#include "writers/ConferenceList.h"
#include "writers/ListingRewrite.h"
#include "writers/SummaryList.h"
#include "writers/WebSite.h"

namespace {

constexpr int kUploadsDescriptionWidth = 34;

// The conference's name without trailing blanks, the suffix, and blanks up
// to 34 characters.
std::string UploadsDescription(const ConferenceRecord& conference, std::string_view suffix) {
  std::string description(TrimTrailingBlanks(conference.ConferenceName));
  description += suffix;
  // Also cuts: " Recent Uploads" has 15 characters, so a name longer than 19 loses the end of the
  // suffix.
  description.resize(kUploadsDescriptionWidth, ' ');
  return description;
}

}  // namespace

void RunConferencePass(int conferenceNumber, RunState& state) {
  const Settings& settings = state.RunSettings;
  unsigned char record[kConferenceRecordLength];
  ReadRecord(kTableChannel, conferenceNumber, record);
  ConferenceRecord conference = DecodeConferenceRecord(record);

  // Leaves before any list or channel is opened here, so there is nothing to close.
  if (!FileExists(conference.DirectoryTablePath)) return;

  if (WritesConferenceLists(settings)) {
    OpenConferenceList(conference.ConferenceListPath, state);
    WriteConferenceListHead(settings, conference);
  }
  if (WritesSummaryList(settings)) WriteConferenceHeading(conference);
  WebBeginConference(conferenceNumber, conference);
  // RunDirectoryStep looks up the regular directories of later conferences in this roster to find
  // shared ones, so conference 1 has to come before them.
  if (conferenceNumber == 1) BuildMainBoardRoster(conference.DirectoryTablePath, state.Roster);

  OpenChannel(conference.DirectoryTablePath, kDirectoryChannel, ChannelMode::Record, kDirectoryRecordLength);
  int64_t count = DirectoryCount(FileLength(kDirectoryChannel));

  // The table's directories and the uploads.
  int directories = static_cast<int>(count) + (ProcessesRecentUploads(settings) ? 1 : 0) +
                    (ProcessesPrivateUploads(settings) ? 1 : 0);

  DirectoryInput input{};
  input.ConferenceNumber = conferenceNumber;
  input.Conference = &conference;
  unsigned char directoryRecord[kDirectoryRecordLength];
  for (int64_t j = 1; j <= count; ++j) {
    ReadRecord(kDirectoryChannel, j, directoryRecord);
    // The views put into input hold for this round only, as the next round reads over
    // directoryRecord and decodes a new directory.
    DirectoryRecord directory = DecodeDirectoryRecord(directoryRecord);
    input.Kind = DirectoryKind::Regular;
    input.ListingPath = directory.ListingPath;
    input.Description = directory.Description;
    input.DirNumber = static_cast<int>(j);
    input.ListNumber = static_cast<int>(j);
    // The call does not say which listing is meant, so it is made exactly once before each step,
    // skipped listings included.
    ShowNextDirectory(NextSurveyedListingBytes());
    RunDirectoryStep(input, state);
  }

  if (ProcessesRecentUploads(settings)) {
    // Must outlive the step, because input.Description is only a view of it.
    std::string description = UploadsDescription(conference, " Recent Uploads");
    input.Kind = DirectoryKind::RecentUploads;
    input.ListingPath = conference.RecentUploadsPath;
    input.Description = description;
    input.DirNumber = kRecentUploadsNumber;
    input.ListNumber = static_cast<int>(count + 2);
    ShowNextDirectory(NextSurveyedListingBytes());
    RunDirectoryStep(input, state);
  }

  WriteConferenceTotals(settings, state.Counts);
  WebEndConference(state.Counts);
  // Cleared only after both the list and the web pages have used the conference's totals.
  ClearConferenceSlot(state.Counts);

  if (ProcessesPrivateUploads(settings)) {
    std::string description = UploadsDescription(conference, " Private Uploads");
    input.Kind = DirectoryKind::PrivateUploads;
    input.ListingPath = conference.PrivateUploadsPath;
    input.Description = description;
    input.DirNumber = kPrivateUploadsNumber;
    // No list line is written for Private Uploads, so there is no number to show.
    input.ListNumber = 0;
    ShowNextDirectory(NextSurveyedListingBytes());
    RunDirectoryStep(input, state);
  }

  CloseChannel(kDirectoryChannel);
  CloseConferenceList(state);
  // Counts the steps run, even where a listing was skipped: 12 table records with both uploads
  // give 14.
  NoteConferenceDone(conferenceNumber, conference.ConferenceName, directories);
}
