// The end of a run that failed.
//
// Every failure of a file operation, and every other run-time failure, ends
// the run through FatalRunError: the report goes to the screen or standard
// output, one line for the operator goes to standard error (what was done to
// which file, and the system's reason), the clean-up routine registered at
// the start runs (open channels closed with their pending output written,
// unfinished replacements abandoned), the key wait follows when both
// standard input and standard output are terminals, and the process exits
// with status 1.
#ifndef DORIK_PLATFORM_FATAL_H
#define DORIK_PLATFORM_FATAL_H

#include <string>
#include <string_view>

#include "platform/ErrorCodes.h"

// What failed, for the operator's line on standard error:
// "dorik: cannot create LISTS\CONF1.LST (/srv/bbs/LISTS/CONF1.LST): No such file or directory".
struct FailureContext {
  std::string_view Operation;  // "open", "create", "read", "write", "rename", ...
  std::string_view DosName;    // as the tables name it; may be empty
  std::string_view HostPath;   // may be empty
  int HostError = 0;           // errno, 0 when the host reported none
};

// The operator's line for a failure (without its line end); a `reason`
// that is not empty stands in place of the host's or the code's message.
std::string FailureLine(int code, const FailureContext& context, std::string_view reason = {});

// Registers the routine that the fatal path calls before the process ends
// (once; a later call replaces it).
void SetFatalCleanup(void (*cleanup)());

// Reports the error and ends the run; never returns. The address shows
// kSiteRun.
[[noreturn]] void FatalRunError(int code);

// As FatalRunError, with the site that the address shows.
[[noreturn]] void FatalRunErrorAt(int code, int site);

// As FatalRunErrorAt, with what failed for the line on standard error.
[[noreturn]] void FatalFileError(int code, int site, const FailureContext& context);

// As FatalFileError, with the run's own reason on the line in place of the
// host's (an output that is a file the run reads).
[[noreturn]] void FatalFileErrorBecause(int code, int site, const FailureContext& context, std::string_view reason);

#endif
