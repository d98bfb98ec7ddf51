#include "run/Publication.h"

#include <string>
#include <utility>
#include <vector>

#include "console/Warnings.h"
#include "platform/Channels.h"
#include "platform/Replace.h"
#include "run/DirectoryStep.h"
#include "writers/NewFilesList.h"
#include "writers/WebSite.h"

namespace {

// The conference lists of a --strict run, path and text, in the order of
// their conferences (a later conference that names the same file replaces
// an earlier one's list, as it does without --strict).
std::vector<std::pair<std::string, std::string>> gHeldLists;
std::string gOpenList;

// "the conference lists, the summary list and ALLFILES.TXT": what the run
// would have published.
std::string WhatIsKept(const RunState& state, bool newFiles) {
  const Settings& settings = state.RunSettings;
  std::vector<std::string> kept;
  if (WritesConferenceLists(settings)) kept.emplace_back("the conference lists");
  if (WritesSummaryList(settings)) kept.emplace_back("the summary list");
  if (WritesMasterList(settings)) kept.emplace_back("ALLFILES.TXT");
  if (newFiles) kept.emplace_back("the new-files list");
  if (!state.Options.WebFolder.empty()) kept.emplace_back("the web pages");
  if (kept.empty()) return "the lists (none is enabled)";
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += i + 1 == kept.size() ? " and " : ", ";
    text += kept[i];
  }
  return text;
}

}  // namespace

void OpenConferenceList(std::string_view path, const RunState& state) {
  if (!state.Options.Strict) {
    OpenReplacementChannel(path, kConferenceChannel, ListPlan());
    return;
  }
  gOpenList = std::string(path);
  OpenKeptChannel(path, kConferenceChannel);
}

void CloseConferenceList(const RunState& state) {
  if (!state.Options.Strict || !ChannelIsOpen(kConferenceChannel)) {
    CloseChannel(kConferenceChannel);
    return;
  }
  gHeldLists.emplace_back(gOpenList, TakeKeptText(kConferenceChannel));
  gOpenList.clear();
}

void SettleStrictPublication(const RunState& state) {
  if (!state.Options.Strict) return;
  // A listing whose rewrite the board overtook is a warning too: every
  // rewrite is finished before the lists are judged.
  FinishAllReplacements();
  ReportDroppedRewrites();
  std::vector<std::pair<std::string, std::string>> held;
  held.swap(gHeldLists);
  if (WarningCount() > 0) {
    bool newFiles = NewFilesListActive();
    AbandonOneChannel(kSummaryChannel);
    AbandonOneChannel(kMasterChannel);
    AbandonNewFilesList();
    AbandonWebSite();
    NoteListsKept(WhatIsKept(state, newFiles));
    return;
  }
  for (const auto& [path, text] : held) {
    OpenReplacementChannel(path, kConferenceChannel, ListPlan());
    WriteText(kConferenceChannel, text);
    CloseChannel(kConferenceChannel);
  }
}

void ResetPublicationForTesting() {
  gHeldLists.clear();
  gOpenList.clear();
}
