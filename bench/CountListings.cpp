// The count alone: the system's own count of entries (CountEntries) over
// every listing a manifest names, with nothing else of a run, so that its
// processor time per gigabyte can be measured by itself.
//
// For every listing (host paths relative to the board folder, one a line)
// the program counts the entries by state, finds the body, and writes one
// line with what it found (the listing, the count and byte sum of each
// state, where the body starts and ends, whether it reads as written) to
// the report file, so that two builds of the count can be compared line by
// line. At the end it prints the bytes counted and its own user and system
// time, read by getrusage before the report is closed:
//
//   bytes 1073741824 user 0.412 system 0.090 processor_per_gb 0.467
//
// usage: dorik-bench-count MANIFEST REPORT     (run in the board folder)
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/EntryStatistics.h"

namespace {

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dorik-bench-count MANIFEST REPORT\n");
    return 2;
  }
  std::FILE* manifest = std::fopen(argv[1], "r");
  std::FILE* report = std::fopen(argv[2], "w");
  if (manifest == nullptr || report == nullptr) {
    std::perror("dorik-bench-count");
    return 1;
  }
  int64_t bytes = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, manifest) != nullptr) {
    size_t length = std::strcspn(line, "\r\n");
    if (length == 0) continue;
    std::string name(line, length);
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    Tally tally{};
    BodyExtent body;
    CountEntries(name, tally, body);
    bytes += body.End;
    std::fprintf(report, "%s", name.c_str());
    for (int slot = kOnlineSlot; slot <= kOffLineSlot; ++slot) {
      std::fprintf(report, " %" PRId64 " %" PRId64, tally.Slots[slot].Count, tally.Slots[slot].Bytes);
    }
    std::fprintf(report, " body %" PRId64 " %" PRId64 " %d\n", body.Start, body.End, body.AsWritten ? 1 : 0);
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double user = Seconds(usage.ru_utime);
  const double system = Seconds(usage.ru_stime);
  std::fclose(manifest);
  if (std::fclose(report) != 0) {
    std::perror("dorik-bench-count");
    return 1;
  }
  std::printf("bytes %" PRId64 " user %.3f system %.3f processor_per_gb %.3f\n", bytes, user, system,
              bytes > 0 ? (user + system) * (1 << 30) / static_cast<double>(bytes) : 0.0);
  return 0;
}
