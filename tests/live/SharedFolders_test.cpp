// Two boards whose tables name listings in the same host folders: two
// working directories, two locks, one set of listing folders. Runs of the
// two boards started together never touch each other's files: both
// complete, no listing of either is lost, and no temporary file is left.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

// The name board B gives a listing of board A's layout: the first letter
// of its last part moved on by one (DIRS\M001 becomes DIRS\N001), so that
// the two boards' listings stand side by side in one folder.
std::string SecondName(const std::string& dosPath) {
  std::string renamed = dosPath;
  size_t last = renamed.rfind('\\');
  size_t at = last == std::string::npos ? 0 : last + 1;
  renamed[at] = static_cast<char>(renamed[at] + 1);
  return renamed;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Makes board `second` list its listings in the folders of board `first`:
// each listing moves there under its second name, the tables name it so,
// and the second board's listing folders become links to the first's.
void ShareListingFolders(const FaultBoard& first, FaultBoard& second) {
  for (const std::string& table : second.TableFiles) {
    std::string bytes = ReadFile(table);
    for (const FaultListing& listing : second.Listings)
      ReplaceAll(bytes, listing.DosPath + " ", SecondName(listing.DosPath) + " ");
    WriteFile(table, bytes);
  }
  for (FaultListing& listing : second.Listings) {
    std::string relative = SecondName(listing.DosPath);
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    std::string moved = first.Folder + "/" + relative;
    if (!HostFileExists(moved)) std::filesystem::rename(listing.HostPath, moved);
    listing.DosPath = SecondName(listing.DosPath);
    listing.HostPath = moved;
    listing.HostFolder = moved.substr(0, moved.rfind('/'));
  }
  for (const char* top : {"DIRS", "UPLOADS", "AREA2"}) {
    std::filesystem::remove_all(second.Folder + "/" + top);
    std::filesystem::create_directory_symlink(first.Folder + "/" + top, second.Folder + "/" + top);
  }
  second.ListingFolders = first.ListingFolders;
}

// Names of temporary files (".dorik-...") in `folders`.
std::vector<std::string> TemporaryNames(const std::vector<std::string>& folders) {
  std::vector<std::string> found;
  for (const std::string& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind(".dorik-", 0) == 0) found.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  return found;
}

TEST(LiveBoard, TwoBoardsSharingListingFoldersRunTogether) {
  std::mt19937_64 random(FaultSeed() + 29);
  ScratchFolder scratch;
  FaultBoardShape shape;
  shape.MainDirectories = 16;
  shape.SecondDirectories = 6;
  shape.SmallestListing = 16 * 1024;
  shape.LargestListing = (kSanitizedProgram ? 96 : 256) * 1024;
  std::filesystem::create_directories(scratch.Path + "/one");
  std::filesystem::create_directories(scratch.Path + "/two");
  shape.Seed = random();
  FaultBoard one = GenerateFaultBoard(scratch.Path + "/one", shape);
  shape.Seed = random();
  FaultBoard two = GenerateFaultBoard(scratch.Path + "/two", shape);
  ShareListingFolders(one, two);
  std::vector<uint64_t> oneBefore = TakeFingerprints(one);
  std::vector<uint64_t> twoBefore = TakeFingerprints(two);

  const int pairs = 16;
  for (int pair = 0; pair < pairs; ++pair) {
    DorikLaunch first{"", one.Folder};
    DorikLaunch second{"", two.Folder};
    first.SeparateErrors = second.SeparateErrors = true;
    DorikProcess a = StartDorik(first);
    // The second start follows 0 to 20 ms later, so that each run meets
    // the other's temporary files in the shared folders.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20001));
    DorikProcess b = StartDorik(second);
    DorikOutcome aDone = WaitForDorikWithin(a, 300);
    DorikOutcome bDone = WaitForDorikWithin(b, 300);
    const std::string when = "pair " + std::to_string(pair) + " (" + Describe(aDone) + ", " + Describe(bDone) + ")";
    EXPECT_TRUE(aDone.Exited && aDone.ExitStatus == 0) << when << "\n" << aDone.Output << aDone.Errors;
    EXPECT_TRUE(bDone.Exited && bDone.ExitStatus == 0) << when << "\n" << bDone.Output << bDone.Errors;
    BoardVerdict oneVerdict = JudgeBoard(one, oneBefore);
    BoardVerdict twoVerdict = JudgeBoard(two, twoBefore);
    EXPECT_EQ(oneVerdict.Lost, 0) << when << ": " << oneVerdict.FirstLoss;
    EXPECT_EQ(twoVerdict.Lost, 0) << when << ": " << twoVerdict.FirstLoss;
    EXPECT_EQ(oneVerdict.Rewritten, static_cast<int>(one.Listings.size())) << when;
    EXPECT_EQ(twoVerdict.Rewritten, static_cast<int>(two.Listings.size())) << when;
    EXPECT_EQ(TemporaryNames(one.ListingFolders), std::vector<std::string>{}) << when;
    oneBefore = oneVerdict.After;
    twoBefore = twoVerdict.After;
    if (::testing::Test::HasFailure()) return;
  }
  PrintFigures("shared folders", std::to_string(pairs) + " pairs of runs of two boards started 0-20 ms apart, " +
                                     std::to_string(one.Listings.size() + two.Listings.size()) + " listings in " +
                                     std::to_string(one.ListingFolders.size()) +
                                     " shared folders: both runs of every pair completed, 0 lost, no temporary file left");
}

}  // namespace
