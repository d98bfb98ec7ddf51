// Run-time errors and the fatal-error report.
//
// Every failure of a file operation, and every other run-time failure, ends
// the run through FatalRunError: the report goes to standard output (at the
// cursor when the screen is drawn), every open channel is closed with its
// pending output written, the key wait follows when both standard input and
// standard output are terminals, and the process exits with status 1.
#ifndef DORIK_PLATFORM_ERRORS_H
#define DORIK_PLATFORM_ERRORS_H

#include <string_view>

// Error codes and their messages, as the report prints them.
enum RunErrorCode : int {
  kOverflow = 6,             // "Overflow"
  kDeviceTimeout = 24,       // "Device timeout"
  kDeviceFault = 25,         // "Device fault"
  kOutOfPaper = 27,          // "Out of paper"
  kBadFileNameOrNumber = 52, // "Bad file name or number"
  kFileNotFound = 53,        // "File not found"
  kBadFileMode = 54,         // "Bad file mode"
  kFileAlreadyOpen = 55,     // "File already open"
  kDeviceIoError = 57,       // "Device I/O error"
  kDiskFull = 61,            // "Disk full"
  kInputPastEnd = 62,        // "Input past end of file"
  kBadRecordNumber = 63,     // "Bad record number"
  kBadFileName = 64,         // "Bad file name"
  kTooManyFiles = 67,        // "Too many files"
  kDeviceUnavailable = 68,   // "Device unavailable"
  kPermissionDenied = 70,    // "Permission denied"
  kDiskNotReady = 71,        // "Disk not ready"
  kDiskMediaError = 72,      // "Disk-media error"
  kPathFileAccessError = 75, // "Path/File access error"
  kPathNotFound = 76,        // "Path not found"
};

// The message of an error code; unknown codes give "Unprintable error".
std::string_view RunErrorMessage(int code);

// The exit status of a run that ends through FatalRunError.
constexpr int kFatalExitStatus = 1;

// Reports the error and ends the run; never returns.
[[noreturn]] void FatalRunError(int code);

// Makes Ctrl-C (SIGINT) and SIGTERM end the run cleanly: the temporary file
// of an unfinished replacement removed, the terminal restored, exit status
// 130 or 143.
void InstallInterruptHandlers();

#endif
