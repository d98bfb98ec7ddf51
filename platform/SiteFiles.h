// Files by host path for the web pages and the new-files list: buffered
// output files, an unnamed scratch file, and the folder work of publishing a
// site (below). Every failure ends the run through FatalFileError, or is
// recorded where DeferHostFailures says so.
#ifndef DORIK_PLATFORM_SITEFILES_H
#define DORIK_PLATFORM_SITEFILES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Records `failure` as the calling thread's (as if one of the procedures
// below had failed so), for a failure a helper thread recorded.
void RecordHostFailure(const HostFailure& failure);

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

// Gives the file `from` the name `to` (both of the site's work folder).
void RenameSiteFile(const std::string& from, const std::string& to);

// A host path without trailing slashes ("/" stays).
std::string TrimmedHostPath(std::string_view path);

// ---- The site folder ----
//
// A site folder is the operator's as well as DORIK's: DORIK owns the names
// its mark file lists (see SiteMark) and its temporary names (".dorik-..."),
// and only those. A run writes its site into a work folder and publishes it
// at its end in one of two ways:
//
// - Exchange: the work folder lies beside the site. The site's foreign
//   entries (names the mark does not list) are carried into the work folder
//   first, plain files as second names (links), folders renamed, then the
//   two folders exchange names in one step; the previous site, now at the
//   work folder's name, is cleared (its second names and DORIK's files go).
// - Into: where the site cannot take another folder's place (a mount point,
//   a file system that refuses the exchange, a file that refuses a second
//   name) the work folder lies inside the site, or beside it on the same
//   file system, and each of its entries is renamed into the site over the
//   earlier one; the names the previous site had and the new one has not
//   are removed afterwards. Each page is whole at every moment, though for a
//   moment the site mixes old and new pages.
//
// What a killed or failed run left (work folders and previous sites beside
// the site or inside it) is cleared by the next run before it starts: the
// operator's entries in it go back into the site, DORIK's are removed.

// The names a site folder's mark lists, sorted. A folder ends with "/".
struct SiteNames {
  bool Listed = false;  // the mark lists its names (a mark of an older run may not)
  std::vector<std::string> Names;
};

// The plan of one run's site.
struct SitePlan {
  std::string Site;    // as given, without trailing slashes
  std::string Work;    // the folder the run writes; "" once published or given up
  bool Into = false;   // publish by renames into the site (no exchange)
  SiteNames Previous;  // DORIK's names in the site before the run
};

// Recognises the names an older site holds whose mark lists none.
using SiteNameTest = bool (*)(std::string_view name);

// The text of a mark file: `preface` (lines of text), then the line
// "Files:" and a name per line.
std::string SiteMark(std::string_view preface, const std::vector<std::string>& names);

// Readies the site folder `site` for a run: DORIK writes only a folder that
// is missing, empty, or holds the mark `markName`; what earlier runs left is
// cleared, and the work folder created. False after a failure (recorded,
// or ending the run, as the calling thread's failures are).
bool PrepareSiteFolder(std::string_view site, std::string_view markName, SiteNameTest older, SitePlan& plan);

// Puts the work folder's site in place; it holds the mark listing
// `written` (sorted). False after a failure, with the previous site as it
// was (but for the pages an Into publish had already renamed, which the
// mark of both sites still names).
bool PublishSiteFolder(SitePlan& plan, std::string_view markName, const std::vector<std::string>& written,
                       SiteNameTest older);

// Removes the work folder of a site given up (entries of the operator's
// carried into it go back into the site). Reports nothing.
void AbandonSiteFolder(SitePlan& plan, std::string_view markName, SiteNameTest older);

// Creates the folder `path` inside a work folder; false after a failure
// (recorded).
bool CreateSiteSubfolder(const std::string& path);

// Makes every file written into `folder` durable: one sync of its file system.
void SyncSiteFiles(const std::string& folder);

#endif
