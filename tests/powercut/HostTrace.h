// The host calls of a run that change what a disk holds, recorded through
// the host-call table, and pictures of a folder tree taken before and after.
//
// While recording, every entry of Host() that creates, writes, cuts, names,
// removes or syncs a file or folder (open with O_CREAT or O_TRUNC, mkostemp,
// write, pwrite, copy_file_range, ftruncate, rename, renameat2 with and
// without RENAME_EXCHANGE, the exchange, linkat, unlink, unlinkat, mkdir,
// mkdirat, rmdir, fsync, fdatasync, syncfs, close) still makes the real call
// and, when it succeeds, appends one operation to the trace. Files are named
// by their identity (device, inode and a generation that grows each time the
// inode number comes back for a new file), folder entries by the identity of
// their folder and the entry's name, so the trace does not depend on the
// paths a call used. Descriptors are resolved to files when the call is made.
// A sync is recorded when it returns and covers what was recorded before it
// began. Calls of several threads are recorded in the order they returned.
#ifndef DORIK_TESTS_POWERCUT_HOSTTRACE_H
#define DORIK_TESTS_POWERCUT_HOSTTRACE_H

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One file or folder: its device and inode, and which of the files that had
// this inode number it is.
struct Node {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint32_t Generation = 0;
  bool Known() const { return Inode != 0; }
  auto operator<=>(const Node&) const = default;
};

enum class OpKind : uint8_t {
  Create,    // a new file got a name: Folder/Name -> File
  Link,      // a second name for File: Folder/Name -> File
  Unlink,    // the name Folder/Name went (it named File)
  Rename,    // File moved from Folder/Name to ToFolder/ToName, replacing Other (if known)
  Exchange,  // Folder/Name (File) and ToFolder/ToName (Other) swapped their files
  Mkdir,     // a new folder File at Folder/Name
  Rmdir,     // the folder File at Folder/Name went
  Write,     // Bytes written to File at Offset
  Truncate,  // File cut or grown to Length bytes
  Fsync,     // File (a file or a folder) synced: what was recorded before SyncFrom
  Fdatasync, // File's data synced: what was recorded before SyncFrom
  Syncfs,    // the whole file system synced: what was recorded before SyncFrom
  Close,     // a descriptor of File closed (no effect on the disk)
};

struct TraceOp {
  OpKind Kind = OpKind::Close;
  Node File;
  Node Other;
  Node Folder;
  std::string Name;
  Node ToFolder;
  std::string ToName;
  int64_t Offset = 0;
  int64_t Length = 0;
  uint64_t SyncFrom = 0;
  std::string Bytes;
  std::string Call;  // the host call and the paths it was given, for reports
};

using Trace = std::vector<TraceOp>;

// Starts recording into a new trace: the mutating entries of Host() are
// replaced by recording ones (the others are left as they are).
void StartRecording();
// Puts the entries back and returns what was recorded.
Trace StopRecording();

// A folder tree: the entries of every folder and the bytes of every file
// (a symbolic link's bytes are "link:" and its target).
struct BoardImage {
  Node Root;
  std::map<Node, std::map<std::string, Node>> Folders;
  std::map<Node, std::string> Files;
};

// The tree under `folder` as it is now (generation 0 for every node).
BoardImage TakeImage(const std::string& folder);

// The bytes of the file at `path` (relative to the root, parts split at
// '/') in `image`; false when it names no file.
bool FileInImage(const BoardImage& image, const std::string& path, std::string& bytes);
// Everything under the folder at `path` of `image`: each file by its path
// inside the folder ("a", "sub/b"), each folder as its path and a slash
// ("sub/", with no bytes); false when `path` names no folder.
bool FolderInImage(const BoardImage& image, const std::string& path, std::map<std::string, std::string>& files);

// What `op` does to the entries of `folder` (only its part there, for an
// operation between two folders), and to the bytes of its file.
bool TouchesFolder(const TraceOp& op, const Node& folder);
void ApplyToFolder(const TraceOp& op, const Node& folder, std::map<std::string, Node>& entries);
bool IsDataOp(const TraceOp& op);
void ApplyToBytes(const TraceOp& op, std::string& bytes);

// `image` with every operation of `trace` applied, as the host applied them.
BoardImage ApplyTrace(const BoardImage& image, const Trace& trace);

// For each of `paths` (relative to the root), the texts that operations of
// `trace` put there by a rename or an exchange, each as its file held it at
// that moment.
std::map<std::string, std::vector<std::string>> TextsMovedTo(const BoardImage& before, const Trace& trace,
                                                             const std::vector<std::string>& paths);

// Empty when the two trees hold the same names and bytes under their roots
// (whatever their nodes); otherwise the first difference.
std::string CompareImages(const BoardImage& expected, const BoardImage& actual);

// A trace to and from a file, for a run in a child process.
bool SaveTrace(const Trace& trace, const std::string& path);
bool LoadTrace(const std::string& path, Trace& trace);

// The operation in words ("rename DIRS/.dorik-1.GAMES -> DIRS/GAMES").
std::string Describe(const TraceOp& op);

#endif
