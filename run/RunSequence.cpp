#include "run/RunSequence.h"

#include "console/Screens.h"
#include "platform/Channels.h"
#include "run/ConferencePass.h"
#include "tables/ConferenceTables.h"
#include "writers/MasterList.h"
#include "writers/SummaryList.h"

int RunDorik() {
  // Nothing of an earlier run in the same process carries over.
  static RunState state;
  state = RunState{};
  ShowTitleScreen();
  state.RunSettings = LoadSettings();
  const Settings& settings = state.RunSettings;
  if (settings.SummaryListEnabled == 'Y') StartSummaryList(settings);
  if (settings.MasterListEnabled == 'Y') StartMasterList();

  OpenChannel(kConferenceFileName, kTableChannel, ChannelMode::Record, kConferenceRecordLength);
  OpenChannel(kSelectionFileName, kSelectionChannel, ChannelMode::Record, kSelectionRecordLength);
  int64_t conferences = FileLength(kSelectionChannel);
  for (int64_t number = 1; number <= conferences; ++number) {
    unsigned char mark = 0;
    ReadRecord(kSelectionChannel, number, &mark);
    if (mark == kSelectedMark) RunConferencePass(static_cast<int>(number), state);
  }
  CloseChannel(kTableChannel);
  CloseChannel(kSelectionChannel);
  CloseChannel(kSummaryChannel);
  CloseChannel(kMasterChannel);
  // Nothing is open any more; this also makes the renames of the rewritten
  // listings durable, once per folder.
  CloseAllChannels();

  ShowClosingScreen();
  return 0;
}
