#include "run/RunSequence.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/Progress.h"
#include "console/Screens.h"
#include "console/Warnings.h"
#include "platform/BoardLock.h"
#include "platform/Channels.h"
#include "platform/Fatal.h"
#include "platform/HostCalls.h"
#include "platform/Replace.h"
#include "platform/SignalCleanup.h"
#include "platform/TextScreen.h"
#include "run/DirectoryStep.h"
#include "run/ConferencePass.h"
#include "run/OutputGuard.h"
#include "run/Publication.h"
#include "run/RunState.h"
#include "run/Survey.h"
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
  return Host().Getcwd(buffer, sizeof buffer) != nullptr;
}

// The lock file could not be made or opened: what the host said, where,
// and for a refusal, who may run DORIK on this board.
void ReportLockFailure(int error) {
  char buffer[PATH_MAX];
  std::string where = Host().Getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) + "/" + kBoardLockName
                                                              : std::string(kBoardLockName);
  std::string line = std::string("dorik: cannot lock the board (") + where + "): " + std::strerror(error);
  if (error == EACCES || error == EPERM) {
    line += "; run dorik as the user that owns the board's folder, or give that user's group write access to it";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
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
    ReportLockFailure(locked);
    return 1;
  }
  InstallInterruptHandlers(ScreenRestoreFromSignal);
  SetFatalCleanup(AbandonAllChannels);
  // Before anything is written: no output may be a file the run reads.
  if (int refused = RefuseOutputsOverInputs(options); refused != 0) {
    ReleaseBoardLock();
    return refused;
  }
  // Nothing of an earlier run in the same process carries over.
  static RunState state;
  state = RunState{};
  state.Options = options;
  SetWarningLevel(options.Level, options.Strict);
  ShowTitleScreen();
  state.RunSettings = LoadSettings();
  const Settings& settings = state.RunSettings;
  if (settings.StoredBytes < kSettingsRecordLength) WarnShortSettings(settings.StoredBytes, kSettingsRecordLength);
  if (StartRunProgress()) SurveyBoard(settings);
  if (WritesSummaryList(settings)) StartSummaryList(settings);
  if (WritesMasterList(settings)) StartMasterList();
  if (!options.WebFolder.empty()) StartWebSite(settings, options.WebFolder, options.WebFileLinks);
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
  // --strict: a run that met a warning publishes no list.
  SettleStrictPublication(state);
  CloseChannel(kSummaryChannel);
  CloseChannel(kMasterChannel);
  FinishNewFilesList();
  // A failure of the site is reported at the end; the run goes on without it.
  bool siteWritten = FinishWebSite();
  CloseAllChannels();
  FinishAllReplacements();
  SyncReplacedFolders();
  ReportDroppedRewrites();

  EndRunProgress();
  ShowClosingScreen();
  ReleaseBoardLock();
  FlushWarnings();
  if (!siteWritten) {
    std::fprintf(stderr, "dorik: %s; the web pages were left as they were\n", WebSiteFailureLine().c_str());
    return kExitFailure;
  }
  return options.Strict && WarningCount() > 0 ? kExitWarnings : kExitSuccess;
}
