// Replacing a file as a whole, durably, without losing what another writer
// put into it meanwhile, and without taking it from its owner.
//
// The policy, as Commit in Replace.cpp carries it out for a listing:
// 1. The new text goes to a temporary file beside the target, named for
//    this run alone (".dorik-PID-N.NAME": no DOS name can name it), which
//    takes the target's owner, group, mode, ACL and extended attributes.
// 2. The commit waits until the disk holds the whole new text.
// 3. It takes a write lease on the target: the host grants it only while no
//    other process has the file open, and makes any later open wait until it
//    is let go. A target held open is waited for briefly, then left as it is.
// 4. The target must still be the file that was read: same file, size, time
//    of last write and time of last change (which no writer can put back).
// 5. The two names are exchanged in one step, so the target's name always
//    holds a whole file, and the old file takes the backup's name in one
//    more step; the previous backup is replaced only then.
// 6. Anyone who began to open the target meanwhile (the lease says so) gets
//    the old text back in place: both steps are undone and the rewrite is
//    left for the next run.
// A target left as it is keeps the board's text and its previous backup;
// TakeLeftReplacement reports it. Where the host grants no leases, the old
// file is checked once more after the exchange and watched for late writes,
// which are carried to the target. Where it cannot exchange names, the
// backup is a copy and the new text is renamed over the target.
//
// A listing that this run cannot give back to its owner, or one with a
// second name, is never replaced (ListingMayBeReplaced). Interrupts wait
// while names are exchanged. A fatal error, Ctrl-C or SIGTERM before the
// commit removes the temporary file; the temporary files of a run that is
// gone are removed by the next run that replaces a file in their folder.
#ifndef DORIK_PLATFORM_REPLACE_H
#define DORIK_PLATFORM_REPLACE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// What identifies the text of a file that was read.
struct FileIdentity {
  bool Known = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  struct timespec Modified = {};
  struct timespec Changed = {};  // the time of last change: a writer can put Modified back, not this
};

FileIdentity IdentityOf(const struct stat& info);
bool SameIdentity(const FileIdentity& identity, const struct stat& info);

// How a replacement ends, beyond putting the new text in place.
struct ReplacePlan {
  std::string Label;       // the target's DOS name, for reports
  FileIdentity Expected;   // when Known, the target must still be this file at the commit
  std::string Backup;      // host path of the backup made of the old file; empty for none
  bool KeepBackup = true;  // false: the old file and any backup of that name are removed
  // False for a file that every run makes again from the board (a list):
  // it replaces the old one whole, without a lease or a check of what was
  // read.
  bool Durable = true;
  std::string Refusal;     // why the target may not be replaced (ListingMayBeReplaced), "" when it may
  // When not empty, the file replaced (a link's final target) and its status
  // as it was read; the replacement looks for neither again.
  std::string Target;
  struct stat TargetInfo = {};
};

// The plan of a list.
inline ReplacePlan ListPlan() {
  ReplacePlan plan;
  plan.Durable = false;
  return plan;
}

// Why a listing with status `info` may not be replaced by this run: "" when
// it may, otherwise the words for the operator ("owned by bbs, whom this
// run cannot give a file", "has 2 names").
std::string ListingMayBeReplaced(const struct stat& info);

// Starts replacing `target` (a host path whose last part is no link; the
// caller's name for it is `hostPath`), whose status is `info`, or nullptr
// when it does not exist. Returns the slot of the replacement and sets `fd`
// to the temporary file, open for writing; ends the run when the temporary
// file cannot be created.
int BeginReplacement(const std::string& target, const std::string& hostPath, std::string_view dosName,
                     const struct stat* info, const ReplacePlan& plan, int& fd);

// Commits a replacement whose text is all written to its file (`length`
// bytes), now or, with `background`, later: the host starts writing the
// text at once, and the commit waits with others until a batch of them
// (half of kMaxPendingCommits, or fewer where the host lets the process
// open fewer files; or 32 MB of new text) is complete; then the batch goes
// to the flushers while the next one is written, and takes its names when
// that one is complete: each file once its own sync has returned. Any access to
// the target by name completes its commit first. A failure ends the run;
// the target then keeps its old text and its previous backup.
constexpr int kMaxPendingCommits = 256;
void CommitReplacement(int slot, int64_t length, bool background);

// Removes the temporary file of a replacement that is not to be committed.
void AbandonReplacement(int slot);

// Maps a DOS name to its host path (MapDosPath) and completes what is
// pending for that file: the one way to a file by name.
int MapForAccess(std::string_view name, std::string& hostPath);

// Opens the file at `hostPath` (mapped by MapForAccess) for reading, as
// OpenHostFile does, after completing a background commit of that file
// reached under another name (a link): what is opened is never a file whose
// new text is still on its way. -1 with errno set on failure.
int OpenForReading(const std::string& hostPath, struct stat& info);

// The status of the file at `hostPath` (links followed), in the same way.
int StatForReading(const std::string& hostPath, struct stat& info);

// The end of the run, in this order: FinishAllReplacements commits what is
// still waiting for the disk and settles the watched backups;
// SyncReplacedFolders makes the renames durable, each host folder that
// received one synced once.
void FinishAllReplacements();
void SyncReplacedFolders();

// After a failure: removes the temporary files of unfinished replacements;
// those whose text was complete are committed, as they would have been, and
// the folders synced.
void AbandonAllReplacements();

// A replacement that was not made: the target keeps its text and backup.
enum class LeftReason {
  Changed,         // the target changed after it was read
  HeldOpen,        // another process held the target open, or began to open it
  BackupHeldOpen,  // another process holds the backup open
  Attributes,      // the new text could not take the target's owner, mode or attributes
};

// The DOS name and reason of a replacement left undone, oldest first; false
// when there is none left.
bool TakeLeftReplacement(std::string& label, LeftReason& reason);

#endif
