/*
 * Pins the message of each error code and the exact report text, including the address digits and
 * the order of output when a run ends. The fatal cases go through macros that take the call and
 * the expected report, while ReportText is compared directly because it returns.
 */
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/PlatformTestHelpers.h"

namespace {

TEST(ErrorsTest, EveryCodeHasItsMessage) {
  struct Case {
    int Code;
    const char* Message;
  };
  // Codes are written as numbers, so renumbering a constant in the enum fails here. The rows for 0
  // and 99 cover the fallback message.
  const Case cases[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {24, "Device timeout"},         {25, "Device fault"},
      {27, "Out of paper"},           {52, "Bad file name or number"},
      {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},      {57, "Device I/O error"},
      {61, "Disk full"},              {62, "Input past end of file"},
      {63, "Bad record number"},      {64, "Bad file name"},
      {67, "Too many files"},         {68, "Device unavailable"},
      {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},       {75, "Path/File access error"},
      {76, "Path not found"},         {0, "Unprintable error"},
      {99, "Unprintable error"},
  };
  // The message is a string_view, so this compares characters, not pointers; the streamed code
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(RunErrorMessage(c.Code), c.Message) << c.Code;
}

TEST(ErrorsTest, TheReportEndsTheRunWithStatusOne) {
  // FatalRunError passes kSiteRun, hence 0000 before the colon; disk full is 61, or 003D.
  EXPECT_FATAL_REPORT(FatalRunError(kDiskFull), "\nDisk full in module DORIK30  at address 0000:003D\n");
  EXPECT_FATAL_REPORT(FatalRunErrorAt(kFileNotFound, kSiteOpen),
                      "\nFile not found in module DORIK30  at address 0001:0035\n");
  // Site 9 and code 75 (0x4B) give 0009:004B.
  EXPECT_FATAL_REPORT(FatalRunErrorAt(kPathFileAccessError, kSiteFileService),
                      "\nPath/File access error in module DORIK30  at address 0009:004B\n");
  EXPECT_EQ(ReportText(kOverflow, kSiteRound), "\nOverflow in module DORIK30  at address 0008:0006\n");
}

// "before" has no line end of its own; the line end that opens the report separates the two.
TEST(ErrorsTest, TheReportFlushesOutputWrittenBeforeIt) {
  // Standard output that was still buffered comes first, then the report.
  EXPECT_FATAL_BLOCK("before\nDevice fault in module DORIK30  at address 0000:0019\n", {
    std::fputs("before", stdout);
    FatalRunError(kDeviceFault);
  });
}

}  // namespace
