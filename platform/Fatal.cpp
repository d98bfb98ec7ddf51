#include "platform/Fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/TextScreen.h"

namespace {

// Set while the report is written, so that a failure inside the report
// (a channel that fails while it is abandoned) ends the process at once
// instead of reporting again.
bool gReporting = false;

void (*gCleanup)() = nullptr;

[[noreturn]] void EndRun(int code, int site, const FailureContext* context, std::string_view reason = {}) {
  if (gReporting) {
    std::fflush(nullptr);
    _exit(kExitFailure);
  }
  gReporting = true;
  ScreenWriteReport(ReportText(code, site));
  // On a drawn screen the line waits until the terminal is given back.
  ScreenWriteErrorLine(FailureLine(code, context != nullptr ? *context : FailureContext{}, reason));
  // Pending output is written; a replacement that did not finish is
  // abandoned, so the file it was to replace keeps its old text.
  if (gCleanup != nullptr) gCleanup();
  if (ScreenCanWaitForKey()) {
    ScreenWriteReport("\nHit any key to return to system");
    ScreenWaitForKey();
    ScreenWriteReport("\n");
  }
  ScreenEnd();
  std::fflush(nullptr);
  // The status says the run failed; a normal run ends with 0.
  _exit(kExitFailure);
}

// A name on a drive that no host folder maps (the one failure of a name
// with a drive that finds no host path: "Path not found"): which drive, and
// how to map it.
std::string UnmappedDriveHint(int code, std::string_view dosName, std::string_view hostPath) {
  if (code != kPathNotFound || !hostPath.empty() || dosName.size() < 2 || dosName[1] != ':') return "";
  char drive = dosName[0];
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  if (drive < 'A' || drive > 'Z') return "";
  std::string letter(1, drive);
  return " (drive " + letter + ": has no host folder; map it with " + letter + " = \"/host/folder\" in [drives] of dorik.toml, or DORIK_DRIVE_" + letter + "=/host/folder)";
}

}  // namespace

std::string FailureLine(int code, const FailureContext& context, std::string_view reason) {
  std::string line = "dorik: ";
  if (context.Operation.empty()) {
    line += RunErrorMessage(code);
    return line;
  }
  line += "cannot ";
  line += context.Operation;
  // Trimmed here: the fatal report rests on nothing but the screen.
  std::string_view dosName = context.DosName;
  while (!dosName.empty() && dosName.back() == ' ') dosName.remove_suffix(1);
  if (!dosName.empty()) {
    line += ' ';
    line += dosName;
  }
  if (!context.HostPath.empty()) {
    line += dosName.empty() ? " " : " (";
    line += context.HostPath;
    if (!dosName.empty()) line += ')';
  }
  line += ": ";
  if (!reason.empty()) {
    line += reason;
  } else if (context.HostError != 0) {
    line += std::strerror(context.HostError);
  } else {
    line += RunErrorMessage(code);
  }
  line += UnmappedDriveHint(code, dosName, context.HostPath);
  return line;
}

void SetFatalCleanup(void (*cleanup)()) { gCleanup = cleanup; }

void FatalRunError(int code) { EndRun(code, kSiteRun, nullptr); }

void FatalRunErrorAt(int code, int site) { EndRun(code, site, nullptr); }

void FatalFileError(int code, int site, const FailureContext& context) { EndRun(code, site, &context); }

void FatalFileErrorBecause(int code, int site, const FailureContext& context, std::string_view reason) {
  EndRun(code, site, &context, reason);
}
