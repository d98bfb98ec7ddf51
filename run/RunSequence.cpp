#include "run/RunSequence.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "console/Screens.h"
#include "console/Warnings.h"
#include "platform/BoardLock.h"
#include "platform/Channels.h"
#include "platform/Fatal.h"
#include "platform/Replace.h"
#include "platform/SignalCleanup.h"
#include "platform/TextScreen.h"
#include "run/DirectoryStep.h"
#include "run/ConferencePass.h"
#include "run/RunState.h"
#include "tables/ConferenceTables.h"
#include "writers/MasterList.h"
#include "writers/NewFilesList.h"
#include "writers/SummaryList.h"
#include "writers/WebSite.h"

namespace {

// The host must be able to name the working directory: every path of the
// board is taken from it.
bool WorkingDirectoryIsNameable() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr;
}

}  // namespace

int RunDorik(const RunOptions& options) {
  if (!WorkingDirectoryIsNameable()) {
    std::fprintf(stderr, "dorik: cannot name the working directory (%s); run DORIK from a shorter path\n",
                 std::strerror(errno));
    return 1;
  }
  long holder = 0;
  int locked = AcquireBoardLock(holder);
  if (locked == -1) {
    std::fprintf(stderr, "dorik: another run (process %ld) is working on this board; nothing was changed\n", holder);
    return kExitBoardLocked;
  }
  if (locked != 0) {
    std::fprintf(stderr, "dorik: cannot lock the board (%s): %s\n", kBoardLockName, std::strerror(locked));
    return 1;
  }
  InstallInterruptHandlers(ScreenRestoreFromSignal);
  SetFatalCleanup(AbandonAllChannels);
  // Nothing of an earlier run in the same process carries over.
  static RunState state;
  state = RunState{};
  state.Options = options;
  SetWarningLevel(options.Level);
  ShowTitleScreen();
  state.RunSettings = LoadSettings();
  const Settings& settings = state.RunSettings;
  if (settings.StoredBytes < kSettingsRecordLength) WarnShortSettings(settings.StoredBytes, kSettingsRecordLength);
  if (settings.SummaryListEnabled == 'Y') StartSummaryList(settings);
  if (settings.MasterListEnabled == 'Y') StartMasterList();
  if (!options.WebFolder.empty()) StartWebSite(settings, options.WebFolder);
  if (options.NewFilesDays >= 0) StartNewFilesList(settings, options.NewFilesDays, options.NewFilesPath);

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
  FinishNewFilesList();
  // A failure of the site is reported at the end; the run goes on without it.
  bool siteWritten = FinishWebSite();
  CloseAllChannels();
  FinishAllReplacements();
  SyncReplacedFolders();
  ReportDroppedRewrites();

  ShowClosingScreen();
  ReleaseBoardLock();
  FlushWarnings();
  if (!siteWritten) {
    std::fprintf(stderr, "dorik: %s; the web pages were left as they were\n", WebSiteFailureLine().c_str());
    return kExitFailure;
  }
  return options.Strict && WarningCount() > 0 ? kExitWarnings : kExitSuccess;
}
