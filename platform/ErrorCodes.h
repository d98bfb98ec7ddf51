// Run-time error codes, the places where they arise, and the text of the
// report. A leaf: it includes nothing of the system.
#ifndef DORIK_PLATFORM_ERRORCODES_H
#define DORIK_PLATFORM_ERRORCODES_H

#include <cstdint>
#include <string>
#include <string_view>

// Error codes and their messages, as the report prints them.
enum RunErrorCode : int {
  kIllegalFunctionCall = 5, // "Illegal function call" (a record length outside 1-32767)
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

// The exit statuses of dorik, every one of them.
constexpr int kExitSuccess = 0;       // a normal run (also --help, --version)
constexpr int kExitFailure = 1;       // no board in the folder, or a run that ended with an error report
constexpr int kExitUsage = 2;         // a wrong option or argument, a fault in the settings file,
                                      // an option or setting that names a file the run reads
constexpr int kExitWarnings = 3;      // --strict: the run completed with warnings
constexpr int kExitBoardLocked = 75;  // another run holds this board's lock
constexpr int kExitSignalBase = 128;  // a run ended by signal N exits with 128 + N

// Where a failure arose. The report's address is the site as four
// hexadecimal digits, ":", and the error code as four hexadecimal digits, so
// "File not found" met while opening a channel reads "0001:0035".
enum RunErrorSite : uint16_t {
  kSiteRun = 0x0000,         // raised by the run's own code through FatalRunError
  kSiteOpen = 0x0001,        // opening or creating a file or folder: a channel, a replacement, the
                             // site's files, the current directory; an output that is an input
  kSiteReadLine = 0x0002,    // reading text: ReadLine and its pieces, the body copy, the site's scratch file
  kSiteAtEnd = 0x0003,       // AtEnd, and skipping the rest of a line
  kSiteWrite = 0x0004,       // writing: WriteText, EndLine, the body copy, a site file
  kSiteFileLength = 0x0005,  // FileLength
  kSiteReadRecord = 0x0006,  // ReadRecord
  kSiteClose = 0x0007,       // closing: CloseChannel, the commit of a replacement and its late checks,
                             // the site's swap and the sync of its folder
  kSiteRound = 0x0008,       // RoundHalfEven16/32/64
  kSiteFileService = 0x0009, // a device error in FileExists, CopyFile, PrepareBackup, FileTime, FileDate
};

// The report text of an error at a site: a line end, the message, " in ",
// "module ", the module name as an eight-character field, " at address ",
// the address and a line end, e.g.
// "\nFile not found in module DORIK30  at address 0001:0035\n".
std::string ReportText(int code, int site);

#endif
