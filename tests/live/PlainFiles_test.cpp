// Only plain files are listings: a listing path that names a device, a
// FIFO, a socket or a folder is skipped like a missing listing, with a
// warning; nothing is read from it or backed up, and the run ends normally
// instead of waiting or filling the disk.
//
// Every test prints a line "FAULTS <name>: ..." with its figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "tests/TestSupport.h"
#include "tests/faults/FaultBoard.h"
#include "tests/faults/FaultRun.h"
#include "tests/live/LiveBoard.h"

namespace {

// What the test holds open while the run goes on, closed at the end.
struct Held {
  std::vector<int> Handles;
  ~Held() {
    for (int handle : Handles) close(handle);
  }
};

// The bytes a FIFO's idle writer put in it before the run: still there
// after it when nothing was read.
const std::string kWaiting = "ZZTOP.ZIP   12  01-01-90  waiting in the pipe\r\n";

struct SpecialCase {
  const char* Name;
  // Puts the special file at `path`; may keep handles open in `held`.
  std::function<void(const std::string& path, Held& held)> Make;
  mode_t Type;  // what is at the path afterwards (lstat)
};

TEST(LiveBoard, OnlyPlainFilesAreListings) {
  const std::vector<SpecialCase> cases = {
      {"a link to /dev/zero",
       [](const std::string& path, Held&) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, S_IFLNK},
      {"a FIFO with no writer", [](const std::string& path, Held&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       S_IFIFO},
      {"a FIFO with an idle writer",
       [](const std::string& path, Held& held) {
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
         // Read and write at once, so that the open does not wait for a reader.
         int handle = open(path.c_str(), O_RDWR | O_NONBLOCK);
         ASSERT_GE(handle, 0);
         held.Handles.push_back(handle);
         ASSERT_EQ(write(handle, kWaiting.data(), kWaiting.size()), static_cast<ssize_t>(kWaiting.size()));
       },
       S_IFIFO},
      {"a socket",
       [](const std::string& path, Held& held) {
         int handle = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(handle, 0);
         held.Handles.push_back(handle);
         struct sockaddr_un address;
         std::memset(&address, 0, sizeof address);
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(bind(handle, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(listen(handle, 1), 0);
       },
       S_IFSOCK},
      {"a folder",
       [](const std::string& path, Held&) {
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
         WriteFile(path + "/INSIDE", "a file in the folder\r\n");
       },
       S_IFDIR},
  };
  FaultBoardShape shape;
  shape.MainDirectories = 5;
  shape.SecondDirectories = 2;
  shape.SmallestListing = 1024;
  shape.LargestListing = 4096;
  shape.Seed = 77;
  // The Main Board's third directory is the special one; the others stay
  // plain listings and are rewritten as always.
  const size_t special = 2;
  int skipped = 0;
  for (const SpecialCase& c : cases) {
    ScratchFolder scratch;
    FaultBoard board = GenerateFaultBoard(scratch.Path, shape);
    const FaultListing& listing = board.Listings[special];
    const std::string name = listing.DosPath.substr(listing.DosPath.rfind('\\') + 1);
    ASSERT_EQ(unlink(listing.HostPath.c_str()), 0);
    Held held;
    c.Make(listing.HostPath, held);
    if (::testing::Test::HasFailure()) return;

    DorikLaunch launch{"", board.Folder};
    launch.SeparateErrors = true;
    // A run that reads the device without end fails on these bounds, and
    // one that waits on the file is killed by the guard, instead of filling
    // the disk or stopping the tests.
    BoundRun(launch, 1024);
    DorikProcess process = StartDorik(launch);
    DorikOutcome outcome = WaitForDorikWithin(process, 60);
    const std::string when = std::string(c.Name) + " as " + listing.DosPath;
    EXPECT_TRUE(outcome.Exited) << when << ": " << Describe(outcome) << "\n" << outcome.Output;
    EXPECT_EQ(outcome.ExitStatus, 0) << when << "\n" << outcome.Output;
    EXPECT_NE(outcome.Errors.find(name), std::string::npos) << when << ": no warning names it: " << outcome.Errors;

    struct stat info;
    ASSERT_EQ(lstat(listing.HostPath.c_str(), &info), 0) << when << ": it is gone";
    EXPECT_EQ(info.st_mode & S_IFMT, c.Type) << when << ": it was replaced";
    EXPECT_NE(lstat((listing.HostPath + ".BAK").c_str(), &info), 0) << when << ": a .BAK was made";
    if (c.Name == std::string("a FIFO with an idle writer")) {
      char buffer[256];
      ssize_t count = read(held.Handles[0], buffer, sizeof buffer);
      EXPECT_EQ(count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string(), kWaiting)
          << when << ": bytes were read from the pipe";
    }
    // Skipped like a missing listing: no line in the lists, no banner in the master list.
    for (const std::string& list : ListPaths(board)) {
      std::string text = ReadFile(list);
      EXPECT_EQ(text.find("Main directory 3 "), std::string::npos) << when << ": listed in " << list;
    }
    for (size_t i = 0; i < board.Listings.size(); ++i) {
      if (i == special) continue;
      std::string why;
      EXPECT_EQ(JudgeListing(board.Listings[i], ReadFile(board.Listings[i].HostPath), 0, why),
                ListingVerdict::Rewritten)
          << when << ": " << board.Listings[i].DosPath << " " << why;
    }
    ++skipped;
  }
  PrintFigures("special files", std::to_string(skipped) +
                                    " listings that are no plain file (a link to /dev/zero, FIFOs with no writer and"
                                    " an idle one, a socket, a folder): each skipped with a warning, nothing read"
                                    " or backed up, the run ended with 0");
}

}  // namespace
