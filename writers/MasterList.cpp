/*
 * Opens the master list on its channel, then writes a directory's banner there with empty strings
 * as colour arguments. StartMasterList has to come first, because WriteMasterBanner writes to the
 * channel it opened.
 */
#include "writers/MasterList.h"

#include "platform/Channels.h"
#include "tables/ConferenceTables.h"
#include "writers/Banner.h"
#include "writers/HeaderText.h"

void StartMasterList() {
  OpenReplacementChannel(kMasterListFileName, kMasterChannel, ListPlan());
  CopyHeaderText(kMasterHeadFileName, kHeaderChannel, kMasterChannel);
}

void WriteMasterBanner(std::string_view description, const Tally& tally) {
  TopBorder(kMasterChannel, "");
  CentredLine(kMasterChannel, TrimTrailingBlanks(description), kSingleHorizontal, "", "");
  RuleLine(kMasterChannel, "");
  CountPanel(kMasterChannel, tally, "", "", "", "");
  ColumnHeading(kMasterChannel, "", "");
}
