#include "platform/SignalCleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

// As many temporary files as a run holds at most (a batch of waiting
// commits and as many spares), some slots taken again for longer names
// than they held: every armed file goes, every disarmed one stays.
TEST(SignalCleanupTest, EveryArmedPathIsRemovedAndNoOther) {
  ForgetArmedPaths();
  TempFolder folder;
  std::vector<std::string> armed, kept;
  std::vector<int> slots;
  for (int i = 0; i < 560; ++i) {
    std::string path = folder.File("short-" + std::to_string(i));
    WriteFile(path, "x");
    int slot = ArmCleanupPath(path);
    ASSERT_GE(slot, 0) << i;
    slots.push_back(slot);
    armed.push_back(path);
  }
  // Every other slot is let go, its file kept, and taken again for a name
  // longer than the first ones.
  std::vector<std::string> stillArmed;
  for (size_t i = 0; i < armed.size(); ++i) {
    if (i % 2 == 0) {
      stillArmed.push_back(armed[i]);
      continue;
    }
    DisarmCleanupPath(slots[i]);
    kept.push_back(armed[i]);
    std::string longer = folder.File(std::string(200 + i % 50, 'n') + "-" + std::to_string(i));
    WriteFile(longer, "y");
    ASSERT_GE(ArmCleanupPath(longer), 0) << i;
    stillArmed.push_back(longer);
  }
  RemoveArmedPaths();
  for (const std::string& path : stillArmed) EXPECT_FALSE(HostFileExists(path)) << path;
  for (const std::string& path : kept) EXPECT_TRUE(HostFileExists(path)) << path;
  ForgetArmedPaths();
}

}  // namespace
