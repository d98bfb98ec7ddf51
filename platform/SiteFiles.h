// Files by host path for the web pages and the new-files list: buffered
// output files, an unnamed scratch file, and the folder work of publishing a
// site (a fresh folder beside the site, the exchange of the two, the removal
// of the old one). Every failure ends the run through FatalFileError, or is
// recorded where DeferHostFailures says so.
#ifndef DORIK_PLATFORM_SITEFILES_H
#define DORIK_PLATFORM_SITEFILES_H

#include <cstdint>
#include <string>
#include <string_view>

// A failure recorded instead of ending the run (see DeferHostFailures).
struct HostFailure {
  bool Set = false;
  int Code = 0;            // run error code
  int Site = 0;            // where it arose
  std::string Operation;   // "create", "write", ...
  std::string Path;        // host path
  int Error = 0;           // errno
};

// From now on, on the calling thread only, a failure of the procedures below
// is recorded in `record` (the first one only) instead of ending the run,
// and output files that failed write nothing more; nullptr ends that. For a
// thread that may not end the run itself.
void DeferHostFailures(HostFailure* record);

// The output buffer of one file; written out when full and at the close.
constexpr size_t kHostOutputBuffer = 64 * 1024;

// The host is asked to start writing a file's text to the disk every this
// many bytes and at its close, so that the sync at the end of the site
// (SyncSiteFiles) finds little left to wait for.
constexpr int64_t kHostWritebackStep = 4 << 20;

struct HostOutput {
  int Fd = -1;
  std::string Path;    // host path, for the failure report
  std::string Buffer;  // pending bytes, at most kHostOutputBuffer
  int64_t Written = 0;        // bytes handed to the host
  int64_t WritebackFrom = 0;  // the first byte whose writeback was not asked for
};

// Creates (or empties) the file at `path`, mode 0644 less the umask.
void OpenHostOutput(HostOutput& output, const std::string& path);
bool HostOutputIsOpen(const HostOutput& output);
void PutText(HostOutput& output, std::string_view text);
// Writes what is pending and closes the file (SyncSiteFiles makes it durable).
void CloseHostOutput(HostOutput& output);
// Closes without a report; for the clean-up after a failure.
void DropHostOutput(HostOutput& output);

// A scratch file with no name in `folder` (removed by the host when closed,
// whatever ends the run). Bytes are appended and read back by offset.
int OpenScratchFile(const std::string& folder);
void ScratchAppend(int fd, std::string_view bytes);
// Reads `size` bytes at `offset` (exactly; a short file is a failure).
void ScratchRead(int fd, int64_t offset, char* data, size_t size);
void CloseScratchFile(int fd);

// A host path without trailing slashes ("/" stays).
std::string TrimmedHostPath(std::string_view path);

// The names beside a site folder: the folder the run writes, and the name
// the previous site takes while it is removed. Both start with a dot and
// hold a second dot, so the site's own name is never one of them.
std::string SiteWorkFolder(const std::string& site);
std::string SiteOldFolder(const std::string& site);

// True when nothing is at `path`, or an empty folder, or a folder holding
// the site mark file `mark` (a folder a run wrote before).
bool MayReplaceSiteFolder(const std::string& path, std::string_view mark);

// Removes a folder that a run wrote: its plain files, then the folder. A
// folder that still holds anything else is left where it is. Nothing at
// `path` is no failure.
void RemoveSiteFolder(const std::string& path);

// Creates the empty folder `path` (mode 0755 less the umask).
void CreateSiteFolder(const std::string& path);

// Makes every file written into `folder` durable: one sync of its file system.
void SyncSiteFiles(const std::string& folder);

// Puts the folder `fresh` in the place of `site` in one step: the two names
// are exchanged where the file system can (then the old site is at `fresh`),
// otherwise the old site is renamed to `old` and `fresh` to `site`. Returns
// the path at which the old site now lies, or "" when there was none. The
// folder holding `site` is synced.
std::string SwapSiteFolder(const std::string& fresh, const std::string& site, const std::string& old);

#endif
