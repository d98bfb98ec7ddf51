// The benchmark's baselines: the file work of a rewrite of every listing,
// done with plain system calls in one process.
//
// For every listing named in the manifest (host paths relative to the board
// folder, one a line):
//
// - copy (the default): copy the listing to its .BAK (carrying the time
//   stamp), then read the .BAK back, write it again over the listing and
//   append it to one master file;
// - least work (--least-work): read the listing once, writing what is read
//   to a temporary file beside it and appending it to the master file; then
//   give the old file the name of the .BAK (a second name, no copy) and
//   rename the temporary file over the listing. No fsync.
//
// Data moves through one 64 KiB buffer; each file is opened once per use.
//
// usage: dorik-bench-baseline [--least-work] MANIFEST MASTER   (run in the board folder)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = 64 * 1024;
char gBuffer[kBufferSize];

bool WriteAll(int handle, const char* data, size_t count) {
  while (count > 0) {
    ssize_t done = write(handle, data, count);
    if (done <= 0) return false;
    data += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// Copies `source` to `destination`, and to `also` when it is not -1.
bool CopyInto(int source, int destination, int also) {
  for (;;) {
    ssize_t count = read(source, gBuffer, kBufferSize);
    if (count < 0) return false;
    if (count == 0) return true;
    if (!WriteAll(destination, gBuffer, static_cast<size_t>(count))) return false;
    if (also != -1 && !WriteAll(also, gBuffer, static_cast<size_t>(count))) return false;
  }
}

bool RewriteListing(const std::string& listing, int master) {
  const std::string backup = listing + ".BAK";
  int source = open(listing.c_str(), O_RDONLY);
  if (source < 0) return false;
  struct stat status;
  int copy = open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = copy >= 0 && fstat(source, &status) == 0 && CopyInto(source, copy, -1);
  if (ok) {
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    ok = futimens(copy, times) == 0;
  }
  close(source);
  if (copy >= 0) ok = close(copy) == 0 && ok;
  if (!ok) return false;

  int back = open(backup.c_str(), O_RDONLY);
  int again = open(listing.c_str(), O_WRONLY | O_TRUNC);
  ok = back >= 0 && again >= 0 && CopyInto(back, again, master);
  if (back >= 0) close(back);
  if (again >= 0) ok = close(again) == 0 && ok;
  return ok;
}

// Reads the listing once into a temporary file and the master file; the old
// file becomes the .BAK by a second name, the temporary file the listing.
bool RewriteWithLeastWork(const std::string& listing, int master) {
  const std::string backup = listing + ".BAK";
  const size_t slash = listing.rfind('/');
  const std::string temporary = (slash == std::string::npos ? std::string() : listing.substr(0, slash + 1)) +
                                ".bench-new." + listing.substr(slash == std::string::npos ? 0 : slash + 1);
  int source = open(listing.c_str(), O_RDONLY);
  if (source < 0) return false;
  int target = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = target >= 0 && CopyInto(source, target, master);
  close(source);
  if (target >= 0) ok = close(target) == 0 && ok;
  if (ok && unlink(backup.c_str()) != 0 && errno != ENOENT) ok = false;
  ok = ok && link(listing.c_str(), backup.c_str()) == 0;
  ok = ok && rename(temporary.c_str(), listing.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool leastWork = argc == 4 && std::strcmp(argv[1], "--least-work") == 0;
  if (leastWork) {
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: dorik-bench-baseline [--least-work] MANIFEST MASTER\n");
    return 2;
  }
  std::FILE* manifest = std::fopen(argv[1], "r");
  int master = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (manifest == nullptr || master < 0) {
    std::perror("dorik-bench-baseline");
    return 1;
  }
  char line[4096];
  int failures = 0;
  while (std::fgets(line, sizeof line, manifest) != nullptr) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length == 0) continue;
    if (!(leastWork ? RewriteWithLeastWork(line, master) : RewriteListing(line, master))) {
      std::fprintf(stderr, "dorik-bench-baseline: %s: %s\n", line, std::strerror(errno));
      ++failures;
    }
  }
  std::fclose(manifest);
  if (close(master) != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
