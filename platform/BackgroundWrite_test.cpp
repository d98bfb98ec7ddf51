/*
 * These tests send patterned bytes through the background writer to real files in a temporary
 * folder, then compare the files with what was handed over. One checks order when two files share
 * a lane; the other checks that a failed write is reported once and leaves its neighbour's bytes
 * whole.
 */
#include "platform/BackgroundWrite.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/PlatformTestHelpers.h"

namespace {

// The step of 7 shares no factor with 26, so all letters appear before the pattern repeats: seed 1
// starts b, i, p. The next seed shifts each letter by one, which makes swapped pieces visible.
std::string Pattern(size_t size, int seed) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return text;
}

TEST(BackgroundWriteTest, TwoFilesGetTheirBytesInTheOrderHandedOver) {
  TempFolder folder;
  int first = open(folder.File("FIRST").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int second = open(folder.File("SECOND").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Pieces from one byte to several blocks, more than the blocks in flight.
  const size_t sizes[] = {1, 4095, kWriteBlockSize, kWriteBlockSize + 1, 3 * kWriteBlockSize + 17, 80, 65536};
  std::string expectedFirst, expectedSecond;
  int seed = 0;
  for (int round = 0; round < 4; ++round) {
    for (size_t size : sizes) {
      std::string a = Pattern(size, ++seed);
      // About half the other piece and never empty: 1 gives 1, 131072 gives 65537.
      std::string b = Pattern(size / 2 + 1, ++seed);
      ASSERT_EQ(WriteBehind(first, a.data(), a.size(), WriteLane::Lists, 0).Error, 0);
      // The same lane as the first file, so the blocks of both alternate in one queue.
      ASSERT_EQ(WriteBehind(second, b.data(), b.size(), WriteLane::Lists, 0).Error, 0);
      expectedFirst += a;
      expectedSecond += b;
    }
  }
  EXPECT_EQ(SettleWrites(first).Error, 0);
  EXPECT_EQ(SettleWrites(second).Error, 0);
  // Closed only once settled, since a queued write still uses the descriptor.
  close(first);
  close(second);
  EXPECT_EQ(ReadFile(folder.File("FIRST")), expectedFirst);
  EXPECT_EQ(ReadFile(folder.File("SECOND")), expectedSecond);
}

TEST(BackgroundWriteTest, AFailedWriteIsGivenBackOnceAndSparesTheOtherFile) {
  TempFolder folder;
  WriteFile(folder.File("READONLY"), "kept\r\n");
  // Opened for reading only, so that writes to it fail with EBADF and the file keeps its text.
  int broken = open(folder.File("READONLY").c_str(), O_RDONLY);
  int good = open(folder.File("GOOD").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(broken, 0);
  ASSERT_GE(good, 0);
  std::string text = Pattern(2 * kWriteBlockSize, 1);
  ASSERT_EQ(WriteBehind(broken, text.data(), text.size(), WriteLane::Listings, 7).Error, 0);
  ASSERT_EQ(WriteBehind(good, text.data(), text.size(), WriteLane::Listings, 0).Error, 0);
  // Given back at the settle with the site of the write that failed, and only once.
  FailedWrite failed = SettleWrites(broken);
  EXPECT_EQ(failed.Error, EBADF);
  EXPECT_EQ(failed.Site, 7);
  EXPECT_EQ(SettleWrites(broken).Error, 0);
  // Given back at a hand-over that comes after the failure.
  ASSERT_EQ(WriteBehind(broken, "x", 1, WriteLane::Listings, 0).Error, 0);
  ASSERT_EQ(WriteBehind(good, "z", 1, WriteLane::Listings, 0).Error, 0);
  ASSERT_EQ(SettleWrites(good).Error, 0);  // the writer works in order: the failing write is made by now
  // The kept failure is returned before "y" is queued, so the settle below has nothing left to
  // report.
  EXPECT_EQ(WriteBehind(broken, "y", 1, WriteLane::Listings, 0).Error, EBADF);
  EXPECT_EQ(SettleWrites(broken).Error, 0);
  close(broken);
  close(good);
  EXPECT_EQ(ReadFile(folder.File("READONLY")), "kept\r\n");
  EXPECT_EQ(ReadFile(folder.File("GOOD")), text + "z");
}

}  // namespace
