#include "console/Progress.h"

#include <cstdio>

#include "console/Screens.h"
#include "console/Warnings.h"
#include "platform/ProgressLine.h"
#include "platform/TextScreen.h"

namespace {

// The bar's cells (code page 437): a full block for what is done, a light
// shade for what is left; no wider than this, no narrower than the least.
constexpr unsigned char kBarDone = 219;
constexpr unsigned char kBarLeft = 176;
constexpr int kWidestBar = 20;
constexpr int kNarrowestBar = 4;
// The room the times take at most ("   0:00:10 left"), kept for them from
// the start so that the bar keeps its width when the estimate comes.
constexpr int kTimesRoom = 15;

// The time left is told once this much of the bytes is done and this long
// has passed: before, an estimate says little.
constexpr double kEstimateAfterSeconds = 2.0;
constexpr double kEstimateAfterShare = 0.01;

struct ProgressState {
  bool Shown = false;
  int Directories = 0;
  int64_t Bytes = 0;
  int Directory = 0;       // the step under way
  int64_t Done = 0;        // bytes of the steps before it
  int64_t Current = 0;     // bytes of the step under way
};

ProgressState gProgress;

std::string Clock(double seconds) {
  long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

// Bytes in the unit of `total`: KB below a megabyte, then MB, then GB.
std::string Amount(int64_t bytes, int64_t total, bool unit) {
  char text[32];
  if (total < (int64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%lld%s", static_cast<long long>((bytes + 1023) / 1024), unit ? " KB" : "");
  } else if (total < (int64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f%s", static_cast<double>(bytes) / (1 << 20), unit ? " MB" : "");
  } else {
    std::snprintf(text, sizeof text, "%.1f%s", static_cast<double>(bytes) / (1 << 30), unit ? " GB" : "");
  }
  return text;
}

void Show(bool now) {
  if (!gProgress.Shown) return;
  double elapsed = SecondsSinceTitle();
  if (ScreenIsDrawn()) {
    ShowProgressRow(ProgressText(gProgress.Directory, gProgress.Directories, gProgress.Done, gProgress.Bytes,
                                 elapsed, kScreenColumns));
  } else if (ProgressLineActive()) {
    std::string text = ProgressText(gProgress.Directory, gProgress.Directories, gProgress.Done, gProgress.Bytes,
                                    elapsed, ProgressLineWidth() - 7);
    // The terminal's own characters for the bar.
    for (char& c : text) {
      if (static_cast<unsigned char>(c) == kBarDone) c = '#';
      if (static_cast<unsigned char>(c) == kBarLeft) c = '.';
    }
    ShowProgressLine("dorik: " + text, now);
  }
}

}  // namespace

std::string ProgressText(int directory, int directories, int64_t done, int64_t total, double elapsed,
                         int width) {
  if (done > total) done = total;
  std::string head = "Directory " + std::to_string(directory) + " of " + std::to_string(directories) + "   " +
                     Amount(done, total, false) + " of " + Amount(total, total, true) + "   ";
  // The time so far, until the time left can be told.
  double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
  std::string tail = "   " + Clock(elapsed);
  if (done > 0 && elapsed >= kEstimateAfterSeconds && share >= kEstimateAfterShare) {
    tail = "   " + Clock(elapsed / share - elapsed) + " left";
  }
  int room = width - static_cast<int>(head.size()) - kTimesRoom - 2;
  if (room < kNarrowestBar) {
    // Too narrow for a bar: the counts and the times alone.
    std::string text = head + Clock(elapsed);
    return text.substr(0, static_cast<size_t>(width > 0 ? width : 0));
  }
  int cells = room < kWidestBar ? room : kWidestBar;
  int filled = static_cast<int>(share * cells + 0.5);
  if (filled > cells) filled = cells;
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), static_cast<char>(kBarDone));
  bar.append(static_cast<size_t>(cells - filled), static_cast<char>(kBarLeft));
  bar += "]";
  return head + bar + tail;
}

bool StartRunProgress() {
  gProgress = ProgressState{};
  if (CurrentWarningLevel() == WarningLevel::Quiet) return false;
  gProgress.Shown = ScreenIsDrawn() || StartProgressLine();
  return gProgress.Shown;
}

void SetProgressTotals(int directories, int64_t bytes) {
  gProgress.Directories = directories;
  gProgress.Bytes = bytes;
}

void ShowNextDirectory(int64_t listingBytes) {
  gProgress.Done += gProgress.Current;
  gProgress.Current = listingBytes;
  ++gProgress.Directory;
  if (gProgress.Directory > gProgress.Directories) gProgress.Directories = gProgress.Directory;
  Show(false);
}

void EndRunProgress() {
  if (!gProgress.Shown) return;
  StopProgressLine();
  gProgress = ProgressState{};
}
