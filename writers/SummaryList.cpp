/*
 * Writes the head of the summary list and, later, a heading for each conference, all to
 * kSummaryChannel. StartSummaryList opens that channel, so it has to run before any heading is
 * written.
 */
#include "writers/SummaryList.h"

#include <string>

#include "platform/Channels.h"
#include "writers/Banner.h"

void StartSummaryList(const Settings& settings) {
  OpenReplacementChannel(settings.SummaryListPath, kSummaryChannel, ListPlan());
  std::string frame = ColorCode(settings, 13);
  TopBorder(kSummaryChannel, frame);
  CentredLine(kSummaryChannel, settings.BoardName, kBlankFill, frame, ColorCode(settings, 14));
  RuleLine(kSummaryChannel, frame);
  StampLine(kSummaryChannel, frame, ColorCode(settings, 16));
  BottomBorder(kSummaryChannel, frame);
  EndLine(kSummaryChannel);
  std::string heading = ColorCode(settings, 19);
  // The 45 blanks put "Total Files" in column 46 and "Total KBytes" in column 63, so lines below
  // must keep to these columns.
  heading.append(45, ' ');
  heading += "Total Files      Total KBytes";
  WriteText(kSummaryChannel, heading);
  EndLine(kSummaryChannel);
}

void WriteConferenceHeading(const ConferenceRecord& conference) {
  std::string heading(TrimTrailingBlanks(conference.ConferenceName));
  // The name is compared after its trailing blanks are cut, since a padded "Main Board" would
  // otherwise get the suffix.
  if (heading != "Main Board") heading += " Conference";
  // Only pads: "Games Conference" (16) gains 3 blanks, while a longer heading is kept whole and
  // runs past its 19 hyphens.
  if (heading.size() < static_cast<size_t>(kConferenceHeadingWidth)) heading.resize(kConferenceHeadingWidth, ' ');
  EndLine(kSummaryChannel);
  WriteText(kSummaryChannel, heading);
  EndLine(kSummaryChannel);
  WriteText(kSummaryChannel, std::string(kConferenceHeadingWidth, '-'));
  EndLine(kSummaryChannel);
  EndLine(kSummaryChannel);
}
