// A line of any length is counted and carried through a rewrite byte for
// byte in bounded memory: a listing with one entry line of 300 MB is
// rewritten by a run whose peak resident size stays within 16 MB.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

// The body of the listing, made and checked piece by piece so that the test
// itself never holds it: a short entry line, the long one, a short one.
struct LongBody {
  uint64_t DescriptionLength;
  std::string First = "ALPHA.ZIP        1234  01-01-90  a short entry line\r\n";
  std::string LongStart = "LONG.ZIP        54321  02-02-92  ";
  std::string Last = "\r\nOMEGA.ZIP          99  03-03-93  the last entry line\r\n";
  uint64_t Size() const { return First.size() + LongStart.size() + DescriptionLength + Last.size(); }
  // The bytes from `from` on, `count` of them.
  void Bytes(uint64_t from, char* out, size_t count) const {
    const uint64_t longFrom = First.size() + LongStart.size();
    const uint64_t lastFrom = longFrom + DescriptionLength;
    for (size_t i = 0; i < count; ++i) {
      uint64_t at = from + i;
      if (at < First.size()) {
        out[i] = First[at];
      } else if (at < longFrom) {
        out[i] = LongStart[at - First.size()];
      } else if (at < lastFrom) {
        // Letters and blanks: never a line end, a byte 0 or a byte 26.
        uint64_t k = at - longFrom;
        out[i] = k % 61 == 60 ? ' ' : static_cast<char>('a' + (k * 7 + k / 26) % 26);
      } else {
        out[i] = Last[at - lastFrom];
      }
    }
  }
};

long OwnResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

TEST(LiveBoard, LineOf300MegabytesInBoundedMemory) {
  const uint64_t megabytes = kSanitizedProgram ? 48 : 300;
  LongBody body{megabytes << 20};
  const std::string head = "Files on offer\r\n An old header line\r\n";
  // The listing, its new text and the lists; the old text goes with the
  // backup, deleted at the end of the step.
  ScratchFolder scratch(3 * (megabytes << 20));
  ASSERT_FALSE(scratch.Path.empty());
  BoardSettings settings;
  settings.BoardName = "LONG LINE BOARD";
  settings.MasterListEnabled = 'N';
  settings.KeepBackups = 'N';
  settings.RecentUploadsEnabled = 'N';
  settings.PrivateUploadsEnabled = 'N';
  WriteBoard(scratch.Path, settings, {{"Main Board", "", "", "MAIN.TXT", "MAIN.DIR"}});
  WriteFile(scratch.Path + "/MAIN.DIR", EncodeDirectories({{"DIRS\\LONG", "A directory with a long line"}}));
  const std::string listing = scratch.Path + "/DIRS/LONG";
  WriteFile(listing, head);
  {
    int handle = open(listing.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(handle, 0);
    std::vector<char> chunk(1 << 20);
    for (uint64_t at = 0; at < body.Size(); at += chunk.size()) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), body.Size() - at));
      body.Bytes(at, chunk.data(), count);
      ASSERT_EQ(write(handle, chunk.data(), count), static_cast<ssize_t>(count));
    }
    ASSERT_EQ(close(handle), 0);
  }

  // The run under the small timer, which reports the run's own peak.
  const long ownKilobytes = OwnResidentKilobytes();
  const std::string result = scratch.Path + "/../" + scratch.Path.substr(scratch.Path.rfind('/') + 1) + ".peak";
  DorikLaunch launch{DORIK_MEASURE, scratch.Path};
  launch.Arguments = {result, scratch.Path, ProgramPath()};
  // The timer passes its limits on to the run: a run that holds the line
  // whole fails quickly instead of taking the machine's memory.
  BoundRun(launch, 2048);
  DorikProcess process = StartDorik(launch);
  DorikOutcome outcome = WaitForDorikWithin(process, 600);
  ASSERT_TRUE(outcome.Exited && outcome.ExitStatus == 0) << Describe(outcome) << "\n" << outcome.Output;
  double wall = 0;
  long peakKilobytes = -1;
  int status = -1;
  {
    std::ifstream figures(result);
    figures >> wall >> peakKilobytes >> status;
  }
  unlink(result.c_str());
  ASSERT_EQ(status, 0) << "the run ended with status " << status << "\n" << outcome.Output;
  ASSERT_GE(peakKilobytes, 0) << "the timer reported no peak";

  // The new text: 13 banner lines that count the three entries, then the
  // body byte for byte.
  int handle = open(listing.c_str(), O_RDONLY);
  ASSERT_GE(handle, 0);
  std::string banner;
  {
    char buffer[8192];
    ssize_t count = pread(handle, buffer, sizeof buffer, 0);
    ASSERT_GT(count, 0);
    std::string start(buffer, static_cast<size_t>(count));
    size_t end = 0;
    for (int line = 0; line < 13 && end != std::string::npos; ++line) {
      end = start.find("\r\n", end);
      if (end != std::string::npos) end += 2;
    }
    ASSERT_NE(end, std::string::npos) << "no banner of 13 lines at the top";
    banner = start.substr(0, end);
  }
  EXPECT_NE(banner.find("55,654"), std::string::npos) << "the banner does not show the entries' byte sum:\n" << banner;
  EXPECT_EQ(banner.find("Files on offer"), std::string::npos) << "the old header was kept";
  uint64_t compared = 0;
  std::string difference;
  {
    std::vector<char> actual(1 << 20), expected(1 << 20);
    uint64_t offset = banner.size();
    for (;;) {
      ssize_t count = pread(handle, actual.data(), actual.size(), static_cast<off_t>(offset + compared));
      if (count <= 0) break;
      size_t n = static_cast<size_t>(count);
      if (compared + n > body.Size()) {
        difference = "the new text is longer than banner and body";
        break;
      }
      body.Bytes(compared, expected.data(), n);
      if (std::memcmp(actual.data(), expected.data(), n) != 0) {
        size_t at = 0;
        while (actual[at] == expected[at]) ++at;
        difference = "the body differs at its byte " + std::to_string(compared + at);
        break;
      }
      compared += n;
    }
  }
  close(handle);
  EXPECT_EQ(difference, "");
  EXPECT_EQ(compared, body.Size()) << "the body is cut short";
  const std::string list = ReadFile(scratch.Path + "/MAIN.TXT");
  EXPECT_NE(list.find("55,654"), std::string::npos) << "the conference list does not count the long line's entry:\n"
                                                    << list;
  if (!kSanitizedProgram) {
    EXPECT_LE(peakKilobytes, 16 * 1024) << "the run's peak resident size";
  }
  unlink(listing.c_str());
  PrintFigures("long line", "an entry line of " + std::to_string(megabytes) + " MB counted and rewritten; " +
                            (difference.empty() && compared == body.Size() ? "byte for byte" : "NOT byte for byte") +
                            "; peak resident size of the run " + std::to_string(peakKilobytes) + " KB" +
                            (kSanitizedProgram ? " (not held to 16 MB under the sanitizers)"
                                               : peakKilobytes <= 16 * 1024 ? " (within 16 MB)" : " (over 16 MB)") +
                            "; this test's own size when it started the run: " + std::to_string(ownKilobytes) + " KB");
}

}  // namespace
