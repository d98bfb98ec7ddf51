// Replacing a file as a whole, durably, without losing what another writer
// put into it meanwhile.
//
// The new text goes to a temporary file beside the target, named for this
// run alone (".dorik-PID-N.NAME": no DOS name can name it, and no other run
// uses it). The commit waits until the disk holds the new text, then:
// - checks that the target is still the file that was read (same file,
//   size and time of last write) when the plan says what was read; a target
//   the board changed meanwhile keeps the board's text, the new text is
//   dropped, and TakeDroppedReplacement reports it;
// - exchanges the two names in one step, so that the target's name always
//   holds a whole file, checks the old file once more (a write that slipped
//   in before the exchange), and exchanges back when it changed;
// - renames the old file to the backup's name, so the backup costs no copy
//   and never shares its file with the target; a backup that is a link is
//   replaced, never written through.
// Where the file system cannot exchange names, the backup is copied and the
// new text renamed over the target after the check.
//
// The owner and permission bits of the target carry over; a target that is
// a link keeps its link and its final target is replaced. A fatal error,
// Ctrl-C or SIGTERM before the commit removes the temporary file; a killed
// run's temporary files are removed by the next run, which holds the
// board's lock, when it first replaces a file in their folder.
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
};

FileIdentity IdentityOf(const struct stat& info);
bool SameIdentity(const FileIdentity& identity, const struct stat& info);
bool SameIdentity(const FileIdentity& first, const FileIdentity& second);

// How a replacement ends, beyond putting the new text in place.
struct ReplacePlan {
  std::string Label;       // the target's DOS name, for reports
  FileIdentity Expected;   // when Known, the target must still be this file at the commit
  std::string Backup;      // host path of the backup made of the old file; empty for none
  bool KeepBackup = true;  // false: the old file and any backup of that name are removed
  // False for a file that every run makes again from the board (a list): it
  // replaces the old one whole, but without waiting for the disk to hold it.
  bool Durable = true;
};

// The plan of a list: replaced whole, not waited for.
inline ReplacePlan ListPlan() {
  ReplacePlan plan;
  plan.Durable = false;
  return plan;
}

// Starts replacing `target` (a host path whose last part is no link; the
// caller's name for it is `hostPath`), whose status is `info`, or nullptr
// when it does not exist. Returns the slot of the replacement and sets `fd`
// to the temporary file, open for writing; ends the run when the temporary
// file cannot be created.
int BeginReplacement(const std::string& target, const std::string& hostPath, std::string_view dosName,
                     const struct stat* info, const ReplacePlan& plan, int& fd);

// The host path of the file a replacement's text is written to.
const std::string& ReplacementTempPath(int slot);

// The file the replacement is for (a link's final target).
const std::string& ReplacementTarget(int slot);

// Commits a replacement whose text is all written to its file (`length`
// bytes), now or, with `background`, once a flusher has synced it while the
// run goes on. A failure ends the run; the target then keeps its old text.
void CommitReplacement(int slot, int64_t length, bool background);

// Removes the temporary file of a replacement that is not to be committed.
void AbandonReplacement(int slot);

// Completes every background commit of the file at `hostPath`, and every
// one whose flush is done. Every access to a file by name starts here.
void CompleteReplacementsOf(const std::string& hostPath);

// Maps a DOS name to its host path (MapDosPath) and completes what is
// pending for that file: the one way to a file by name.
int MapForAccess(std::string_view name, std::string& hostPath);

// Completes the background commit of the file with status `info`, reached
// under another name (a link, a second name); true when there was one, and
// the caller looks at the name again.
bool CompleteReplacementOfFile(const struct stat& info);

// Completes every background commit (the end of the run).
void CompleteAllReplacements();

// After a failure: removes the temporary files of unfinished replacements;
// those whose text was complete are committed, as they would have been.
void AbandonAllReplacements();

// Makes the renames of the commits so far durable: each host folder that
// received one is synced once.
void SyncReplacedFolders();

// The DOS name of a replacement that was dropped because its target changed
// meanwhile, oldest first; false when there is none left.
bool TakeDroppedReplacement(std::string& label);

#endif
