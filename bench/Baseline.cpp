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
//   rename the temporary file over the listing. No sync.
// - least work with reuse (--least-work --reuse): the same, except that
//   where the listing has a .BAK already, that file's blocks take the new
//   text (written over from its start, cut to the new length) and the
//   listing and the .BAK exchange their names: no file is made or removed.
//   No sync.
// - durable least work (--durable): least work with reuse that keeps the
//   promise of a rewrite, that a listing's new text is on the disk before it
//   takes the listing's name: the host is asked to start writing each new
//   text as soon as it is complete (sync_file_range), up to 256 files or
//   64 MB are in flight, and then each of them is synced (fdatasync; the
//   first sync of a batch waits, the others find their data written) and
//   takes its name. At the end each folder that changed is synced once.
//   The master file is not synced (every run makes it again).
//
// With --site SITE-MANIFEST (lines "PATH BYTES", paths relative to the board
// folder) the program then writes those files, as a run with the web pages
// and the new-files list writes its site: every file's writeback started at
// its close, one syncfs at the end. The bytes are filler; only their number
// and the files count.
//
// Data moves through one 64 KiB buffer; each file is opened once per use.
//
// usage: dorik-bench-baseline [--least-work [--reuse] | --durable]
//                             [--site SITE-MANIFEST] MANIFEST MASTER
//        (run in the board folder)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = 64 * 1024;
char gBuffer[kBufferSize];

// A batch of new texts in flight: at most this many files or bytes.
constexpr size_t kBatchFiles = 256;
constexpr int64_t kBatchBytes = 64 << 20;

bool WriteAll(int handle, const char* data, size_t count) {
  while (count > 0) {
    ssize_t done = write(handle, data, count);
    if (done <= 0) return false;
    data += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// Copies `source` to `destination`, and to `also` when it is not -1; adds
// the bytes to `copied`.
bool CopyInto(int source, int destination, int also, int64_t& copied) {
  for (;;) {
    ssize_t count = read(source, gBuffer, kBufferSize);
    if (count < 0) return false;
    if (count == 0) return true;
    if (!WriteAll(destination, gBuffer, static_cast<size_t>(count))) return false;
    if (also != -1 && !WriteAll(also, gBuffer, static_cast<size_t>(count))) return false;
    copied += count;
  }
}

bool RewriteListing(const std::string& listing, int master) {
  const std::string backup = listing + ".BAK";
  int source = open(listing.c_str(), O_RDONLY);
  if (source < 0) return false;
  struct stat status;
  int64_t copied = 0;
  int copy = open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = copy >= 0 && fstat(source, &status) == 0 && CopyInto(source, copy, -1, copied);
  if (ok) {
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    ok = futimens(copy, times) == 0;
  }
  close(source);
  if (copy >= 0) ok = close(copy) == 0 && ok;
  if (!ok) return false;

  int back = open(backup.c_str(), O_RDONLY);
  int again = open(listing.c_str(), O_WRONLY | O_TRUNC);
  ok = back >= 0 && again >= 0 && CopyInto(back, again, master, copied);
  if (back >= 0) close(back);
  if (again >= 0) ok = close(again) == 0 && ok;
  return ok;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A listing's new text, written, waiting to take the listing's name.
struct NewText {
  std::string Listing;
  std::string Temporary;  // empty: the text is in the old .BAK's file
  int Fd = -1;
};

struct LeastWork {
  bool Reuse = false;
  bool Durable = false;
  std::vector<NewText> Batch;
  int64_t BatchBytes = 0;
  std::set<std::string> Folders;  // folders whose names changed
  int Failures = 0;
};

void Report(const std::string& path, const char* what) {
  std::fprintf(stderr, "dorik-bench-baseline: %s: %s: %s\n", path.c_str(), what, std::strerror(errno));
}

// Gives the new text the listing's name, the old file the .BAK's.
bool TakeName(const NewText& text) {
  const std::string backup = text.Listing + ".BAK";
  if (text.Temporary.empty()) {
    // The new text is in the .BAK's file: the two names change places.
    return renameat2(AT_FDCWD, backup.c_str(), AT_FDCWD, text.Listing.c_str(), RENAME_EXCHANGE) == 0;
  }
  if (unlink(backup.c_str()) != 0 && errno != ENOENT) return false;
  if (link(text.Listing.c_str(), backup.c_str()) != 0) return false;
  if (rename(text.Temporary.c_str(), text.Listing.c_str()) == 0) return true;
  unlink(text.Temporary.c_str());
  return false;
}

// Syncs every new text of the batch and gives it its name.
void CommitBatch(LeastWork& work) {
  for (NewText& text : work.Batch) {
    bool ok = true;
    if (work.Durable && fdatasync(text.Fd) != 0) {
      Report(text.Listing, "fdatasync");
      ok = false;
    }
    if (close(text.Fd) != 0 && ok) {
      Report(text.Listing, "close");
      ok = false;
    }
    if (ok && !TakeName(text)) {
      Report(text.Listing, "rename");
      ok = false;
    }
    if (!ok) ++work.Failures;
    work.Folders.insert(FolderOf(text.Listing));
  }
  work.Batch.clear();
  work.BatchBytes = 0;
}

// Reads the listing once into its new text and the master file; the old
// file becomes the .BAK, the new text the listing (at once, or with its
// batch when durable).
void RewriteWithLeastWork(LeastWork& work, const std::string& listing, int master) {
  NewText text;
  text.Listing = listing;
  if (work.Reuse) text.Fd = open((listing + ".BAK").c_str(), O_WRONLY);
  if (text.Fd < 0) {
    const size_t slash = listing.rfind('/');
    text.Temporary = (slash == std::string::npos ? std::string() : listing.substr(0, slash + 1)) + ".bench-new." +
                     listing.substr(slash == std::string::npos ? 0 : slash + 1);
    text.Fd = open(text.Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (text.Fd < 0) {
      Report(text.Temporary, "create");
      ++work.Failures;
      return;
    }
  }
  int source = open(listing.c_str(), O_RDONLY);
  int64_t copied = 0;
  bool ok = source >= 0 && CopyInto(source, text.Fd, master, copied);
  if (source >= 0) close(source);
  // A reused file keeps nothing of its old text beyond the new one.
  if (ok && text.Temporary.empty()) ok = ftruncate(text.Fd, copied) == 0;
  if (ok && work.Durable) ok = sync_file_range(text.Fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
  if (!ok) {
    Report(listing, "copy");
    ++work.Failures;
    close(text.Fd);
    if (!text.Temporary.empty()) unlink(text.Temporary.c_str());
    return;
  }
  work.Batch.push_back(text);
  work.BatchBytes += copied;
  if (!work.Durable || work.Batch.size() >= kBatchFiles || work.BatchBytes >= kBatchBytes) CommitBatch(work);
}

void SyncFolders(LeastWork& work) {
  for (const std::string& folder : work.Folders) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0) {
      Report(folder, "fsync");
      ++work.Failures;
    }
    if (fd >= 0) close(fd);
  }
}

bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes the files the site manifest names, with filler bytes; the host
// starts each file's writeback at its close, and one syncfs ends the site.
int WriteSite(const char* siteManifest) {
  std::FILE* manifest = std::fopen(siteManifest, "r");
  if (manifest == nullptr) {
    std::perror("dorik-bench-baseline: site manifest");
    return 1;
  }
  std::memset(gBuffer, 'x', kBufferSize);
  for (size_t at = 79; at < kBufferSize; at += 80) gBuffer[at] = '\n';
  int failures = 0;
  char path[4096];
  long long bytes = 0;
  while (std::fscanf(manifest, "%4095s %lld", path, &bytes) == 2) {
    int fd = MakeFolders(path) ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    bool ok = fd >= 0;
    for (long long left = bytes; ok && left > 0;) {
      size_t count = left < static_cast<long long>(kBufferSize) ? static_cast<size_t>(left) : kBufferSize;
      ok = WriteAll(fd, gBuffer, count);
      left -= static_cast<long long>(count);
    }
    ok = ok && sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) {
      Report(path, "write");
      ++failures;
    }
  }
  std::fclose(manifest);
  int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || syncfs(folder) != 0) {
    std::perror("dorik-bench-baseline: syncfs");
    ++failures;
  }
  if (folder >= 0) close(folder);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  bool leastWork = false;
  LeastWork work;
  const char* siteManifest = nullptr;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; ++at) {
    if (std::strcmp(argv[at], "--least-work") == 0) {
      leastWork = true;
    } else if (std::strcmp(argv[at], "--reuse") == 0) {
      work.Reuse = true;
    } else if (std::strcmp(argv[at], "--durable") == 0) {
      leastWork = work.Reuse = work.Durable = true;
    } else if (std::strcmp(argv[at], "--site") == 0 && at + 1 < argc) {
      siteManifest = argv[++at];
    } else {
      break;
    }
  }
  if (argc - at != 2 || (work.Reuse && !leastWork)) {
    std::fprintf(stderr,
                 "usage: dorik-bench-baseline [--least-work [--reuse] | --durable] [--site SITE-MANIFEST] "
                 "MANIFEST MASTER\n");
    return 2;
  }
  std::FILE* manifest = std::fopen(argv[at], "r");
  int master = open(argv[at + 1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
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
    if (leastWork) {
      RewriteWithLeastWork(work, line, master);
    } else if (!RewriteListing(line, master)) {
      Report(line, "copy");
      ++failures;
    }
  }
  std::fclose(manifest);
  CommitBatch(work);
  if (close(master) != 0) ++failures;
  if (siteManifest != nullptr) failures += WriteSite(siteManifest);
  if (work.Durable) SyncFolders(work);
  failures += work.Failures;
  return failures == 0 ? 0 : 1;
}
