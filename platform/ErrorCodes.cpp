/*
 * Turns a run-time error code into its message, and a code with its site into the full report.
 * ReportText takes the message from RunErrorMessage and both address halves from AppendHex4;
 * nothing here prints or ends the run.
 */
#include "platform/ErrorCodes.h"

namespace {

// The module name of the report, an eight-character field.
constexpr char kModuleField[] = "DORIK30 ";

void AppendHex4(std::string& text, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Highest digit first, leading zeros kept: 61 (0x3D) gives 0, 0, 3, D. Bits above the low 16 are
  // dropped.
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string_view RunErrorMessage(int code) {
  switch (code) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOverflow: return "Overflow";
    case kDeviceTimeout: return "Device timeout";
    case kDeviceFault: return "Device fault";
    case kOutOfPaper: return "Out of paper";
    case kBadFileNameOrNumber: return "Bad file name or number";
    case kFileNotFound: return "File not found";
    case kBadFileMode: return "Bad file mode";
    case kFileAlreadyOpen: return "File already open";
    case kDeviceIoError: return "Device I/O error";
    case kDiskFull: return "Disk full";
    case kInputPastEnd: return "Input past end of file";
    case kBadRecordNumber: return "Bad record number";
    case kBadFileName: return "Bad file name";
    case kTooManyFiles: return "Too many files";
    case kDeviceUnavailable: return "Device unavailable";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kDiskMediaError: return "Disk-media error";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    // Also catches 0, so a caller has to test for success before asking for a message.
    default: return "Unprintable error";
  }
}

std::string ReportText(int code, int site) {
  std::string text = "\n";
  text += RunErrorMessage(code);
  text += " in ";
  text += "module ";
  // The field's own trailing blank and the one opening " at address " make the two blanks in the
  // report.
  text += kModuleField;
  text += " at address ";
  // The mask keeps the low 16 bits, so even a negative site fills just four digits.
  AppendHex4(text, static_cast<unsigned>(site) & 0xFFFF);
  text += ':';
  AppendHex4(text, static_cast<unsigned>(code) & 0xFFFF);
  text += '\n';
  return text;
}
