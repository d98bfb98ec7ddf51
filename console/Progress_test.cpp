/*
 * Runs ProgressText through a table of inputs and compares each result with a complete expected
 * line; the elapsed time and the width are arguments, so no clock, screen or earlier call is
 * involved.
 */
#include "console/Progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bar: a full block (219) for a done cell, a light shade (176) for one to do.
std::string Bar(int done, int left) {
  std::string bar = "[";
  bar.append(static_cast<size_t>(done), static_cast<char>(219));
  bar.append(static_cast<size_t>(left), static_cast<char>(176));
  return bar + "]";
}

TEST(ProgressTest, TextOfTheWholeRun) {
  struct Case {
    const char* What;
    int Directory, Directories;
    int64_t Done, Total;
    double Elapsed;
    int Width;
    std::string Expected;
  };
  // Sixty-four bits wide because the gigabyte case multiplies it by 2048, giving 2^31, one more
  // than a 32-bit int holds.
  const int64_t mb = int64_t{1} << 20;
  // At width 64 the head takes 41 characters, the times 15 and the brackets 2, which leaves 6
  // cells; half of them done is 3. At width 60 only 2 cells would be left, below the least of 4,
  // so the bar goes and the time follows the head.
  const Case cases[] = {
      {"the first directory: nothing done, no estimate", 1, 40, 0, 600 * 1024, 0.2, 80,
       "Directory 1 of 40   0 of 600 KB   " + Bar(0, 20) + "   0:00:00"},
      {"kilobytes rounded up, so a small listing shows", 2, 40, 100, 600 * 1024, 0.5, 80,
       "Directory 2 of 40   1 of 600 KB   " + Bar(0, 20) + "   0:00:00"},
      {"too early for the time left", 20, 40, 300 * mb, 600 * mb, 1.5, 80,
       "Directory 20 of 40   300.0 of 600.0 MB   " + Bar(10, 10) + "   0:00:01"},
      {"half done after 10 s: 10 s left", 20, 40, 300 * mb, 600 * mb, 10.0, 80,
       "Directory 20 of 40   300.0 of 600.0 MB   " + Bar(10, 10) + "   0:00:10 left"},
      {"gigabytes, an hour left", 3, 9, 1024 * mb, 2048 * mb, 3600.0, 80,
       "Directory 3 of 9   1.0 of 2.0 GB   " + Bar(10, 10) + "   1:00:00 left"},
      {"more done than the survey found: full", 9, 9, 700, 600, 5.0, 80,
       "Directory 9 of 9   1 of 1 KB   " + Bar(20, 0) + "   0:00:00 left"},
      {"narrow: a shorter bar, room kept for the time left", 20, 40, 300 * mb, 600 * mb, 1.0, 64,
       "Directory 20 of 40   300.0 of 600.0 MB   " + Bar(3, 3) + "   0:00:01"},
      {"too narrow for a bar", 20, 40, 300 * mb, 600 * mb, 1.0, 60,
       "Directory 20 of 40   300.0 of 600.0 MB   0:00:01"},
      {"cut to the width", 20, 40, 300 * mb, 600 * mb, 1.0, 45, "Directory 20 of 40   300.0 of 600.0 MB   0:00"},
      {"nothing to read at all", 1, 1, 0, 0, 0, 80, "Directory 1 of 1   0 of 0 KB   " + Bar(0, 20) + "   0:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string text = ProgressText(c.Directory, c.Directories, c.Done, c.Total, c.Elapsed, c.Width);
    EXPECT_EQ(text, c.Expected);
    // Bytes count as columns here, since each cell of the bar is a single code page 437 byte.
    EXPECT_LE(text.size(), static_cast<size_t>(c.Width));
  }
}

}  // namespace
