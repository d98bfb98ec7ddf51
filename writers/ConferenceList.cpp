/*
 * Writes a conference's list: a boxed head, a line per directory and the closing totals. Directory
 * lines and totals are copied to the summary channel when the settings ask for it, while the head
 * goes to the conference channel alone. Each function appends to its channels, so the head, the
 * directory lines and the totals must be requested in that order.
 */
#include "writers/ConferenceList.h"

#include <string>

#include "platform/Channels.h"
#include "platform/Format.h"
#include "writers/Banner.h"
#include "writers/HeaderText.h"

namespace {

// Writes straight to the channel, so CaptureBannerLines does not divert these lines as it does the
// banner blocks.
void WriteLineTo(int channel, const std::string& line) {
  WriteText(channel, line);
  EndLine(channel);
}

}  // namespace

void WriteConferenceListHead(const Settings& settings, const ConferenceRecord& conference) {
  CopyHeaderText(kDirectoryHeadFileName, kHeaderChannel, kConferenceChannel);

  std::string frame = ColorCode(settings, 13);
  // Trailing blanks would otherwise separate the name from the suffix and count in the centring.
  // "MAIN   " becomes a title of 19 characters with fills of 28 and 30.
  std::string title(TrimTrailingBlanks(conference.ConferenceName));
  title += " File Directory";
  TopBorder(kConferenceChannel, frame);
  CentredLine(kConferenceChannel, settings.BoardName, kBlankFill, frame, ColorCode(settings, 14));
  RuleLine(kConferenceChannel, frame);
  CentredLine(kConferenceChannel, title, kSingleHorizontal, frame, ColorCode(settings, 15));
  RuleLine(kConferenceChannel, frame);
  StampLine(kConferenceChannel, frame, ColorCode(settings, 16));
  RuleLine(kConferenceChannel, frame);

  // The 5 blanks, 70 columns of heading and 2 blanks make up the 77 columns between the edges; the
  // colour codes take no width.
  std::string line(frame);
  line += kDoubleVertical;
  line.append(5, ' ');
  line += ColorCode(settings, 17);
  line += "Directory Descriptions                 Active Files        Total Bytes";
  line += frame;
  line.append(2, ' ');
  line += kDoubleVertical;
  WriteLineTo(kConferenceChannel, line);

  BottomBorder(kConferenceChannel, frame);
  WriteLineTo(kConferenceChannel, " ");
}

void WriteDirectoryLine(const Settings& settings, int listNumber, std::string_view description,
                        const Tally& tally) {
  const TallySlot& online = tally.Slots[kOnlineSlot];
  std::string line = ColorCode(settings, 18);
  line += FormatField(static_cast<double>(listNumber), kMaskListNumber);
  line += ") ";
  // Added without padding or cutting, so the number columns line up only if callers pass
  // descriptions of equal length.
  line += description;
  line += ColorCode(settings, 19);
  line.append(6, ' ');
  line += FormatField(static_cast<double>(online.Count), kMaskCount);
  line.append(9, ' ');
  line += FormatField(online.Bytes, kMaskListBytes);
  WriteLineTo(kConferenceChannel, line);
  if (WritesSummaryList(settings)) WriteLineTo(kSummaryChannel, line);
}

void WriteConferenceTotals(const Settings& settings, const Tally& tally) {
  bool toConference = WritesConferenceLists(settings);
  bool toSummary = WritesSummaryList(settings);
  if (toConference) EndLine(kConferenceChannel);
  if (toSummary) EndLine(kSummaryChannel);

  // The sums must already be in this slot; nothing is added up here.
  const TallySlot& conference = tally.Slots[kConferenceSlot];
  std::string line = ColorCode(settings, 18);
  line += "  Total Files and Bytes             ";
  line += ColorCode(settings, 19);
  line.append(10, ' ');
  line += FormatField(static_cast<double>(conference.Count), kMaskCount);
  line.append(9, kTotalsFill);
  line += FormatField(conference.Bytes, kMaskListBytes);
  line += 'K';
  if (toConference) WriteLineTo(kConferenceChannel, line);
  if (toSummary) WriteLineTo(kSummaryChannel, line);
}
