/*
 * Draws one self-replacing line by remembering how many characters it last wrote and blanking what
 * a shorter text leaves over. All functions share `gLine`: StartProgressLine decides whether
 * anything is shown, ShowProgressLine records the length, and ClearProgressLine uses that length
 * to wipe the line. Until a start succeeds, showing and clearing do nothing.
 */
#include "platform/ProgressLine.h"

#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "platform/HostCalls.h"

namespace {

constexpr long long kRedrawInterval = 100 * 1000 * 1000;  // nanoseconds
constexpr int kNarrowestLine = 20;

struct LineState {
  bool Active = false;
  bool Forced = false;        // a test's descriptor and width
  int Descriptor = 2;
  int Columns = 80;
  size_t ShownLength = 0;     // characters of the text on the terminal now
  long long LastChange = 0;   // monotonic nanoseconds
};

LineState gLine;

long long Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Goes on after a partial write or an interrupt; on any other failure the rest of the bytes is
// dropped without a report.
void WriteAll(const std::string& bytes) {
  const char* data = bytes.data();
  size_t length = bytes.size();
  while (length > 0) {
    ssize_t written = Host().Write(gLine.Descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<size_t>(written);
  }
}

int TerminalColumns() {
  if (gLine.Forced) return gLine.Columns;
  winsize size{};
  // Asked anew for each text, so a resized terminal is followed.
  if (Host().Ioctl(gLine.Descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

bool StartProgressLine() {
  gLine.ShownLength = 0;
  gLine.LastChange = 0;
  gLine.Active = gLine.Forced || Host().Isatty(gLine.Descriptor) == 1;
  return gLine.Active;
}

bool ProgressLineActive() { return gLine.Active; }

int ProgressLineWidth() {
  int width = TerminalColumns() - 1;
  return width < kNarrowestLine ? kNarrowestLine : width;
}

void ShowProgressLine(std::string_view text, bool now) {
  if (!gLine.Active) return;
  long long at = Now();
  // A text that comes too early is dropped, not kept for later. After a start or a clear
  // ShownLength is 0, so the next text appears at once.
  if (!now && !gLine.Forced && gLine.ShownLength > 0 && at - gLine.LastChange < kRedrawInterval) return;
  gLine.LastChange = at;
  size_t width = static_cast<size_t>(ProgressLineWidth());
  std::string_view shown = text.substr(0, width);
  std::string bytes = "\r";
  bytes += shown;
  // Blanks over what the longer text before left, then back to the end.
  if (gLine.ShownLength > shown.size()) {
    // "abc" after "12345678" leaves 5: five blanks, then five backspaces put the cursor right
    // behind the "c".
    size_t rest = gLine.ShownLength - shown.size();
    bytes.append(rest, ' ');
    bytes.append(rest, '\b');
  }
  WriteAll(bytes);
  gLine.ShownLength = shown.size();
}

void ClearProgressLine() {
  if (!gLine.Active || gLine.ShownLength == 0) return;
  std::string bytes = "\r";
  bytes.append(gLine.ShownLength, ' ');
  bytes += '\r';
  WriteAll(bytes);
  gLine.ShownLength = 0;
}

void StopProgressLine() {
  ClearProgressLine();
  gLine.Active = false;
}

void SetProgressLineOutputForTesting(int descriptor, int columns) {
  // The reset also clears Active, so a test must still call StartProgressLine.
  gLine = LineState{};
  gLine.Forced = true;
  gLine.Descriptor = descriptor;
  gLine.Columns = columns;
}

void ResetProgressLineForTesting() { gLine = LineState{}; }
