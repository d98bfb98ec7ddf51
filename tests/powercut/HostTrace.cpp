/*
 * Swaps the entries of the host call table for wrappers that make the real call and, once it has
 * succeeded, append a TraceOp naming the file or folder entry it changed. StartRecording saves the
 * table and installs the wrappers; StopRecording puts it back and hands over the ops. In between,
 * the wrappers share one Recording behind one lock. The rest works on data alone: TakeImage reads
 * a folder tree into a BoardImage, ApplyTrace plays ops over such an image, and CompareImages
 * finds the first difference between two of them. SaveTrace and LoadTrace carry a trace through a
 * file.
 */
#include "tests/powercut/HostTrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/HostCalls.h"

namespace {

// Lock is held from before the real call until its op is pushed, so operations of several threads
// stand in Ops in the order they were carried out. A sync is the exception: RecordSync lets go of
// the lock while the real call runs.
struct Recording {
  std::mutex Lock;
  Trace Ops;
  // Counts how often a device and inode pair was given to a new file. A pair not listed has
  // generation 0, as in TakeImage. If inode 40 is unlinked and its number reused, the old file is
  // {device, 40, 0} and the new one {device, 40, 1}, so their bytes are never mixed.
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> Generations;
  std::map<int, std::string> FdPaths;  // for the words of a report only
  // The wrappers make their real calls through this copy. Going through Host() would lead back
  // into the wrapper, which would then wait for a Lock it already holds.
  HostCallTable Saved{};
};

// The wrappers are plain function pointers with no argument for a context, so they reach the
// shared state through this function.
Recording& Rec() {
  static Recording recording;
  return recording;
}

// Keeps errno as the real call left it while the recorder looks around.
struct KeepErrno {
  // Read when the object is made, so declare it after the real call; declared earlier, it would
  // bring back an errno from before that call.
  int Saved = errno;
  ~KeepErrno() { errno = Saved; }
};

// Reads Generations, so the caller must hold Lock. It suits files that already existed; one just
// made needs FreshNode first, or it would pass for the previous owner of its inode number.
Node CurrentNode(const struct stat& info) {
  Node node;
  node.Device = static_cast<uint64_t>(info.st_dev);
  node.Inode = static_cast<uint64_t>(info.st_ino);
  auto found = Rec().Generations.find({node.Device, node.Inode});
  node.Generation = found == Rec().Generations.end() ? 0 : found->second;
  return node;
}

// The node of a file that has just been made: its inode number may have
// been another file's before.
Node FreshNode(const struct stat& info) {
  Node node;
  node.Device = static_cast<uint64_t>(info.st_dev);
  node.Inode = static_cast<uint64_t>(info.st_ino);
  // Counting up before use makes the first new file generation 1, never the 0 of files from the
  // image. Call this once per new file: a second call would split its history over two nodes.
  node.Generation = ++Rec().Generations[{node.Device, node.Inode}];
  return node;
}

// True means only that fstat worked. A pipe or terminal gives true with both flags false, so
// callers that want a file must look at `regular` as well.
bool NodeOfFd(int fd, Node& node, bool& regular, bool& folder) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  node = CurrentNode(info);
  regular = S_ISREG(info.st_mode);
  folder = S_ISDIR(info.st_mode);
  return true;
}

// What `path` (relative to `at`) names, without following a link at its end.
Node NodeAt(int at, const char* path) {
  struct stat info;
  // The unknown Node{} stands for "nothing there". RecordOpen relies on that to tell a new file
  // from an old one, and RecordRename to mark a target that did not exist.
  if (::fstatat(at, path, &info, AT_SYMLINK_NOFOLLOW) != 0) return Node{};
  return CurrentNode(info);
}

// The folder holding `path` (relative to `at`) and the last part of the path.
bool EntryOf(int at, const char* path, Node& folder, std::string& name) {
  // Trailing slashes go first, so "a/b/" gives folder "a" and name "b". A bare "b" lies in ".",
  // and "/b" in "/".
  std::string whole(path);
  while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  size_t slash = whole.rfind('/');
  std::string part = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  struct stat info;
  // Unlike NodeAt, this follows a link at the end of the folder's path, because the entry lives in
  // the folder the link leads to.
  if (::fstatat(at, part.c_str(), &info, 0) != 0) return false;
  folder = CurrentNode(info);
  return true;
}

// Descriptors opened before the recording, or by a call that is not wrapped, have no path here and
// are shown by number.
std::string FdName(int fd) {
  auto found = Rec().FdPaths.find(fd);
  return found == Rec().FdPaths.end() ? "fd " + std::to_string(fd) : found->second;
}

void Push(TraceOp op) { Rec().Ops.push_back(std::move(op)); }

// An open that may create or empty a file.
int RecordOpen(int at, const char* path, int flags, mode_t mode, bool relative) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask must match; a plain test for a
  // nonzero result would take an open of a folder for an unnamed file.
  bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  bool existed = true;
  // Has to be asked before the open, since afterwards the name is there either way. Without
  // O_CREAT an open makes no named file, so `existed` stays true.
  if ((flags & O_CREAT) != 0 && !unnamed) existed = NodeAt(at, path).Known();
  int fd = relative ? Rec().Saved.Openat(at, path, flags, mode) : Rec().Saved.Open(path, flags, mode);
  if (fd < 0) return fd;
  KeepErrno keep;
  Rec().FdPaths[fd] = path;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fd;
  std::string call = std::string(relative ? "openat " : "open ") + path;
  if (unnamed) {
    // An unnamed file has no folder entry, so no Create is pushed. Its generation must still
    // advance here, so that later writes and the linkat that names it carry the new node.
    FreshNode(info);
  } else if (!existed) {
    TraceOp op;
    op.Kind = OpKind::Create;
    op.File = FreshNode(info);
    if (EntryOf(at, path, op.Folder, op.Name)) {
      op.Call = call + " (created)";
      Push(op);
    }
  }
  // A file just created is empty already and needs no Truncate. For an existing one the emptying
  // is a data change of its own, which a power cut may keep or lose.
  if ((flags & O_TRUNC) != 0 && (flags & (O_WRONLY | O_RDWR)) != 0 && existed) {
    TraceOp op;
    op.Kind = OpKind::Truncate;
    op.File = CurrentNode(info);
    op.Length = 0;
    op.Call = call + " (emptied)";
    Push(op);
  }
  return fd;
}

int RecOpen(const char* path, int flags, mode_t mode) { return RecordOpen(AT_FDCWD, path, flags, mode, false); }
int RecOpenat(int folder, const char* path, int flags, mode_t mode) {
  return RecordOpen(folder, path, flags, mode, true);
}

int RecMkostemp(char* pattern, int flags) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  int fd = Rec().Saved.Mkostemp(pattern, flags);
  if (fd < 0) return fd;
  KeepErrno keep;
  // mkostemp writes the chosen name over the pattern, so from here on `pattern` holds the real
  // path.
  Rec().FdPaths[fd] = pattern;
  struct stat info;
  TraceOp op;
  op.Kind = OpKind::Create;
  if (::fstat(fd, &info) == 0 && EntryOf(AT_FDCWD, pattern, op.Folder, op.Name)) {
    op.File = FreshNode(info);
    op.Call = std::string("mkostemp ") + pattern;
    Push(op);
  }
  return fd;
}

// The caller holds Lock. Writes to anything but a regular file are dropped, as they leave no bytes
// in a BoardImage.
void PushWrite(int fd, const char* data, size_t size, int64_t offset, const char* call) {
  Node node;
  bool regular = false;
  bool folder = false;
  if (!NodeOfFd(fd, node, regular, folder) || !regular) return;
  TraceOp op;
  op.Kind = OpKind::Write;
  op.File = node;
  op.Offset = offset;
  // The bytes are copied because the caller may reuse its buffer as soon as the wrapper returns.
  op.Bytes.assign(data, size);
  op.Call = std::string(call) + " " + std::to_string(size) + " bytes at " + std::to_string(offset) + " to " +
            FdName(fd);
  Push(op);
}

ssize_t RecWrite(int fd, const void* data, size_t size) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  ssize_t done = Rec().Saved.Write(fd, data, size);
  // From here on `done` counts, not `size`: after a short write only the bytes that were taken
  // belong in the trace.
  if (done <= 0) return done;
  KeepErrno keep;
  // Asking for the position after the write also covers O_APPEND, which moves to the end first: 20
  // bytes appended to a file of 100 leave the position at 120, so the offset is 100. On a pipe
  // lseek gives -1 and nothing is recorded.
  off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end >= done) PushWrite(fd, static_cast<const char*>(data), static_cast<size_t>(done), end - done, "write");
  return done;
}

ssize_t RecPwrite(int fd, const void* data, size_t size, off_t offset) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  ssize_t done = Rec().Saved.Pwrite(fd, data, size, offset);
  if (done <= 0) return done;
  KeepErrno keep;
  PushWrite(fd, static_cast<const char*>(data), static_cast<size_t>(done), offset, "pwrite");
  return done;
}

ssize_t RecCopyFileRange(int in, off_t* inOffset, int out, size_t size) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  // Must be read before the copy, which advances either *inOffset or the source's own position.
  off_t from = inOffset != nullptr ? *inOffset : ::lseek(in, 0, SEEK_CUR);
  ssize_t done = Rec().Saved.CopyFileRange(in, inOffset, out, size);
  if (done <= 0) return done;
  KeepErrno keep;
  // The bytes copied, read back from the source (which the copy left as it was).
  std::string bytes(static_cast<size_t>(done), '\0');
  size_t got = 0;
  // pread may return fewer bytes than asked for, hence the loop. At an error or the end of the
  // source it stops, and the op keeps just the bytes that were read.
  while (got < bytes.size()) {
    ssize_t n = ::pread(in, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  // The copy wrote at the target's own position and moved it on by `done`, so it began at end -
  // done.
  off_t end = ::lseek(out, 0, SEEK_CUR);
  if (end >= done) PushWrite(out, bytes.data(), bytes.size(), end - done, "copy_file_range");
  return done;
}

// Shrinking and growing are both recorded as a Truncate; ApplyToBytes fills what a growing file
// gains with zero bytes.
int RecFtruncate(int fd, off_t length) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  int result = Rec().Saved.Ftruncate(fd, length);
  if (result != 0) return result;
  KeepErrno keep;
  TraceOp op;
  bool regular = false;
  bool folder = false;
  if (NodeOfFd(fd, op.File, regular, folder) && regular) {
    op.Kind = OpKind::Truncate;
    op.Length = length;
    op.Call = "ftruncate " + FdName(fd) + " to " + std::to_string(length);
    Push(op);
  }
  return result;
}

// A sync covers what was recorded before it began, and counts from its return.
int RecordSync(int fd, OpKind kind, int (*real)(int), const char* call) {
  uint64_t from = 0;
  {
    // The lock is released before the real sync so that other threads can go on writing meanwhile.
    // If 12 ops are recorded at the start and two more arrive during the call, the sync becomes op
    // 14 with SyncFrom 12: it vouches for ops 0 to 11 only.
    std::lock_guard<std::mutex> hold(Rec().Lock);
    from = Rec().Ops.size();
  }
  int result = real(fd);
  // A failed sync promises nothing, so it leaves no op.
  if (result != 0) return result;
  KeepErrno keep;
  std::lock_guard<std::mutex> hold(Rec().Lock);
  TraceOp op;
  bool regular = false;
  bool folder = false;
  // The kind of node is not checked: an fsync of a folder matters as much as one of a file, since
  // it makes the folder's entries durable.
  if (!NodeOfFd(fd, op.File, regular, folder)) return result;
  op.Kind = kind;
  op.SyncFrom = from;
  op.Call = std::string(call) + " " + FdName(fd);
  Push(op);
  return result;
}

int RecFsync(int fd) { return RecordSync(fd, OpKind::Fsync, Rec().Saved.Fsync, "fsync"); }
int RecFdatasync(int fd) { return RecordSync(fd, OpKind::Fdatasync, Rec().Saved.Fdatasync, "fdatasync"); }
int RecSyncfs(int fd) { return RecordSync(fd, OpKind::Syncfs, Rec().Saved.Syncfs, "syncfs"); }

int RecClose(int fd) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  TraceOp op;
  bool regular = false;
  bool folder = false;
  // The node and the name must be read while the descriptor is still open. Holding Lock across the
  // close also keeps a wrapped open in another thread from getting the same number before its old
  // path is erased below.
  bool known = NodeOfFd(fd, op.File, regular, folder) && (regular || folder);
  std::string name = FdName(fd);
  int result = Rec().Saved.Close(fd);
  KeepErrno keep;
  Rec().FdPaths.erase(fd);
  // Pushed whatever close returned, because Linux gives up the descriptor even when close reports
  // an error such as EIO.
  if (known) {
    op.Kind = OpKind::Close;
    op.Call = "close " + name;
    Push(op);
  }
  return result;
}

int RecordRename(int fromAt, const char* from, int toAt, const char* to, unsigned flags, bool exchange,
                 const char* call, int (*real)(int, const char*, int, const char*, unsigned)) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  TraceOp op;
  op.Kind = exchange ? OpKind::Exchange : OpKind::Rename;
  // Both nodes and both entries must be looked up before the call. Afterwards `from` names
  // nothing, or in an exchange the other file, and what `to` named before can no longer be found
  // there.
  op.File = NodeAt(fromAt, from);
  op.Other = NodeAt(toAt, to);
  bool named = EntryOf(fromAt, from, op.Folder, op.Name) && EntryOf(toAt, to, op.ToFolder, op.ToName);
  int result = real(fromAt, from, toAt, to, flags);
  if (result != 0 || !named) return result;
  op.Call = std::string(call) + " " + from + (exchange ? " <-> " : " -> ") + to;
  Push(op);
  return result;
}

// Gives the two-path rename of the table the signature RecordRename expects. The folder arguments
// are dropped, so it is right only for callers that pass AT_FDCWD, as RecRename does.
int PlainRenameAt(int fromAt, const char* from, int toAt, const char* to, unsigned) {
  (void)fromAt;
  (void)toAt;
  return Rec().Saved.Rename(from, to);
}
int PlainExchangeAt(int, const char* first, int, const char* second, unsigned) {
  return Rec().Saved.Exchange(first, second);
}
int SavedRenameat2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) {
  return Rec().Saved.Renameat2(fromAt, from, toAt, to, flags);
}

int RecRename(const char* from, const char* to) {
  return RecordRename(AT_FDCWD, from, AT_FDCWD, to, 0, false, "rename", PlainRenameAt);
}
int RecExchange(const char* first, const char* second) {
  return RecordRename(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE, true, "exchange", PlainExchangeAt);
}
int RecRenameat2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) {
  // Only this flag decides which kind is recorded; the flags themselves go on to the real call
  // unchanged.
  bool exchange = (flags & RENAME_EXCHANGE) != 0;
  return RecordRename(fromAt, from, toAt, to, flags, exchange, exchange ? "renameat2 exchange" : "renameat2",
                      SavedRenameat2);
}

int RecLinkat(int existingAt, const char* existing, int at, const char* name, int flags) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  TraceOp op;
  op.Kind = OpKind::Link;
  // This form links the descriptor itself, which is one way a file opened with O_TMPFILE gets a
  // name. There is no path to look up, so the node comes from the descriptor.
  if ((flags & AT_EMPTY_PATH) != 0 && existing[0] == '\0') {
    bool regular = false;
    bool folder = false;
    NodeOfFd(existingAt, op.File, regular, folder);
  } else {
    struct stat info;
    // The defaults are opposite: linkat leaves a final link alone unless told to follow it, while
    // fstatat follows unless told not to. The flag is turned round so that both look at the same
    // file.
    if (::fstatat(existingAt, existing, &info, (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
      op.File = CurrentNode(info);
    }
  }
  bool named = EntryOf(at, name, op.Folder, op.Name);
  int result = Rec().Saved.Linkat(existingAt, existing, at, name, flags);
  if (result != 0 || !named) return result;
  op.Call = std::string("linkat ") + existing + " -> " + name;
  Push(op);
  return result;
}

int RecordRemove(int at, const char* path, bool folder, int (*real)(int, const char*, int), int flags,
                 const char* call) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  TraceOp op;
  op.Kind = folder ? OpKind::Rmdir : OpKind::Unlink;
  // Looked up before the real call, after which the path no longer leads to the node.
  op.File = NodeAt(at, path);
  bool named = EntryOf(at, path, op.Folder, op.Name);
  int result = real(at, path, flags);
  if (result != 0 || !named) return result;
  op.Call = std::string(call) + " " + path;
  Push(op);
  return result;
}

int PlainUnlink(int, const char* path, int) { return Rec().Saved.Unlink(path); }
int PlainRmdir(int, const char* path, int) { return Rec().Saved.Rmdir(path); }
int SavedUnlinkat(int at, const char* path, int flags) { return Rec().Saved.Unlinkat(at, path, flags); }

int RecUnlink(const char* path) { return RecordRemove(AT_FDCWD, path, false, PlainUnlink, 0, "unlink"); }
int RecRmdir(const char* path) { return RecordRemove(AT_FDCWD, path, true, PlainRmdir, 0, "rmdir"); }
int RecUnlinkat(int at, const char* path, int flags) {
  // unlinkat removes a folder only with this flag, so the flag alone tells an Rmdir from an
  // Unlink.
  bool folder = (flags & AT_REMOVEDIR) != 0;
  return RecordRemove(at, path, folder, SavedUnlinkat, flags, folder ? "unlinkat (folder)" : "unlinkat");
}

int RecordMkdir(int at, const char* path, mode_t mode, bool relative) {
  std::lock_guard<std::mutex> hold(Rec().Lock);
  int result = relative ? Rec().Saved.Mkdirat(at, path, mode) : Rec().Saved.Mkdir(path, mode);
  if (result != 0) return result;
  KeepErrno keep;
  TraceOp op;
  op.Kind = OpKind::Mkdir;
  struct stat info;
  // A new folder's inode can only be read after the call. It too may reuse an old number, hence
  // FreshNode below.
  if (::fstatat(at, path, &info, AT_SYMLINK_NOFOLLOW) == 0 && EntryOf(at, path, op.Folder, op.Name)) {
    op.File = FreshNode(info);
    op.Call = std::string(relative ? "mkdirat " : "mkdir ") + path;
    Push(op);
  }
  return result;
}

int RecMkdir(const char* path, mode_t mode) { return RecordMkdir(AT_FDCWD, path, mode, false); }
int RecMkdirat(int at, const char* path, mode_t mode) { return RecordMkdir(at, path, mode, true); }

// Bytes of a trace file.
void PutNumber(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
// The length goes first, so a text may hold any bytes, zeros and line ends included: "abc" takes 8
// + 3 = 11 bytes. Numbers are in the byte order of the machine that wrote them.
void PutText(std::string& out, const std::string& text) {
  PutNumber(out, text.size());
  out += text;
}
void PutNode(std::string& out, const Node& node) {
  PutNumber(out, node.Device);
  PutNumber(out, node.Inode);
  PutNumber(out, node.Generation);
}

// Takes back what PutNumber, PutText and PutNode wrote. Good turns false at the first read that
// would pass the end and never turns true again, so a caller can read a whole record and look at
// it once afterwards. Bytes is a reference: the string must outlive the reader.
struct Reader {
  const std::string& Bytes;
  size_t At = 0;
  bool Good = true;
  uint64_t Number() {
    uint64_t value = 0;
    if (At + sizeof value > Bytes.size()) {
      Good = false;
      return 0;
    }
    Bytes.copy(reinterpret_cast<char*>(&value), sizeof value, At);
    At += sizeof value;
    return value;
  }
  std::string Text() {
    uint64_t size = Number();
    if (!Good || At + size > Bytes.size()) {
      Good = false;
      return "";
    }
    std::string text = Bytes.substr(At, size);
    At += size;
    return text;
  }
  Node GetNode() {
    Node node;
    node.Device = Number();
    node.Inode = Number();
    node.Generation = static_cast<uint32_t>(Number());
    return node;
  }
};

void TakeFolder(const std::string& path, const Node& node, BoardImage& image) {
  // The entry is made before the folder is opened, because being a key of Folders is what marks a
  // node as a folder; an empty one must have it too. The reference survives the recursion below,
  // as inserting into a std::map moves no elements.
  std::map<std::string, Node>& entries = image.Folders[node];
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> names;
  // The names are gathered and the folder closed before going deeper, so a deep tree does not hold
  // one open descriptor per level.
  while (struct dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  for (const std::string& name : names) {
    std::string full = path + "/" + name;
    struct stat info;
    // lstat keeps links as links, so the walk cannot leave the tree through one or run in a
    // circle.
    if (::lstat(full.c_str(), &info) != 0) continue;
    Node child{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), 0};
    entries[name] = child;
    if (S_ISDIR(info.st_mode)) {
      TakeFolder(full, child, image);
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t length = ::readlink(full.c_str(), target, sizeof target);
      // A link is kept as a file whose bytes are its target behind "link:", so CompareFolders
      // notices when the target changes.
      image.Files[child] = "link:" + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    } else if (S_ISREG(info.st_mode)) {
      std::ifstream in(full, std::ios::binary);
      image.Files[child] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
}

// The node at `path` under the root of `image`.
bool Lookup(const BoardImage& image, const std::string& path, Node& node) {
  // An empty path names the root, and empty parts such as the one in "a//b" are skipped. When the
  // result is false, `node` holds the last folder reached and must not be used.
  node = image.Root;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // Going one past the size ends the loop after the last part. For "a/b": part "a", at = 2; then
    // part "b", at = 4, which is more than 3.
    at = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    auto folder = image.Folders.find(node);
    if (folder == image.Folders.end()) return false;
    auto entry = folder->second.find(part);
    if (entry == folder->second.end()) return false;
    node = entry->second;
  }
  return true;
}

// Gives the first difference in words, or an empty string. Nodes are used only to look things up
// within their own image and are never compared across the two, since equal trees may have
// different inode numbers.
std::string CompareFolders(const BoardImage& expected, const Node& a, const BoardImage& actual, const Node& b,
                           const std::string& where) {
  static const std::map<std::string, Node> kNone;
  auto fa = expected.Folders.find(a);
  auto fb = actual.Folders.find(b);
  const auto& ea = fa == expected.Folders.end() ? kNone : fa->second;
  const auto& eb = fb == actual.Folders.end() ? kNone : fb->second;
  for (const auto& [name, node] : ea) {
    if (eb.count(name) == 0) return where + name + ": expected, missing";
  }
  for (const auto& [name, node] : eb) {
    auto other = ea.find(name);
    if (other == ea.end()) return where + name + ": present, not expected";
    bool folderA = expected.Folders.count(other->second) != 0;
    bool folderB = actual.Folders.count(node) != 0;
    if (folderA != folderB) return where + name + ": a folder in one tree only";
    if (folderA) {
      std::string difference = CompareFolders(expected, other->second, actual, node, where + name + "/");
      if (!difference.empty()) return difference;
      continue;
    }
    // A file that was created but never written has no entry in Files, which counts as zero bytes.
    auto ba = expected.Files.find(other->second);
    auto bb = actual.Files.find(node);
    std::string bytesA = ba == expected.Files.end() ? "" : ba->second;
    std::string bytesB = bb == actual.Files.end() ? "" : bb->second;
    if (bytesA != bytesB) {
      return where + name + ": " + std::to_string(bytesA.size()) + " bytes expected, " +
             std::to_string(bytesB.size()) + " found";
    }
  }
  return "";
}

}  // namespace

void StartRecording() {
  Recording& recording = Rec();
  std::lock_guard<std::mutex> hold(recording.Lock);
  recording.Ops.clear();
  recording.Generations.clear();
  recording.FdPaths.clear();
  HostCallTable& calls = Host();
  // Has to come before the assignments below. A second StartRecording without a StopRecording
  // between would save the wrappers as the real calls.
  recording.Saved = calls;
  calls.Open = RecOpen;
  calls.Openat = RecOpenat;
  calls.Mkostemp = RecMkostemp;
  calls.Write = RecWrite;
  calls.Pwrite = RecPwrite;
  calls.CopyFileRange = RecCopyFileRange;
  calls.Ftruncate = RecFtruncate;
  calls.Fsync = RecFsync;
  calls.Fdatasync = RecFdatasync;
  calls.Syncfs = RecSyncfs;
  calls.Close = RecClose;
  calls.Rename = RecRename;
  calls.Renameat2 = RecRenameat2;
  calls.Exchange = RecExchange;
  calls.Linkat = RecLinkat;
  calls.Unlink = RecUnlink;
  calls.Unlinkat = RecUnlinkat;
  calls.Mkdir = RecMkdir;
  calls.Mkdirat = RecMkdirat;
  calls.Rmdir = RecRmdir;
}

Trace StopRecording() {
  Recording& recording = Rec();
  std::lock_guard<std::mutex> hold(recording.Lock);
  // Relies on an earlier StartRecording having filled Saved.
  Host() = recording.Saved;
  Trace trace;
  trace.swap(recording.Ops);
  return trace;
}

// Every node gets generation 0, which CurrentNode also gives to files it has not seen made. For a
// trace to fit the image, take it before the recording starts. A folder that cannot be found gives
// an image without entries.
BoardImage TakeImage(const std::string& folder) {
  BoardImage image;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return image;
  image.Root = Node{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), 0};
  TakeFolder(folder, image.Root, image);
  return image;
}

// False for a missing path and for a folder; a file without recorded bytes gives true and an empty
// text.
bool FileInImage(const BoardImage& image, const std::string& path, std::string& bytes) {
  Node node;
  if (!Lookup(image, path, node) || image.Folders.count(node) != 0) return false;
  auto found = image.Files.find(node);
  bytes = found == image.Files.end() ? "" : found->second;
  return true;
}

namespace {

void FlattenFolder(const BoardImage& image, const Node& folder, const std::string& prefix,
                   std::map<std::string, std::string>& files, int depth) {
  auto entries = image.Folders.find(folder);
  // The depth limit ends the walk if entries lead back to a folder above. Folders more than 16
  // levels below the start are still named, but their contents are left out.
  if (entries == image.Folders.end() || depth > 16) return;
  for (const auto& [name, child] : entries->second) {
    if (image.Folders.count(child) != 0) {
      // A folder gets a key of its own, ending in a slash, so that an empty one counts too: "a"
      // holding "x" gives "a/" and "a/x".
      files[prefix + name + "/"] = "";
      FlattenFolder(image, child, prefix + name + "/", files, depth + 1);
      continue;
    }
    auto found = image.Files.find(child);
    files[prefix + name] = found == image.Files.end() ? "" : found->second;
  }
}

}  // namespace

bool FolderInImage(const BoardImage& image, const std::string& path, std::map<std::string, std::string>& files) {
  Node node;
  files.clear();
  if (!Lookup(image, path, node) || image.Folders.count(node) == 0) return false;
  FlattenFolder(image, node, "", files, 0);
  return true;
}

// True for operations that change the entries of `folder`. A move between two folders is true for
// both of them; writes, size changes, syncs and closes are true for none.
bool TouchesFolder(const TraceOp& op, const Node& folder) {
  switch (op.Kind) {
    case OpKind::Create:
    case OpKind::Link:
    case OpKind::Unlink:
    case OpKind::Mkdir:
    case OpKind::Rmdir: return op.Folder == folder;
    case OpKind::Rename:
    case OpKind::Exchange: return op.Folder == folder || op.ToFolder == folder;
    default: return false;
  }
}

// Applies only the part of the operation that falls in `folder`. A move between two folders thus
// needs one call for each, and making just one of them gives the state where only that folder kept
// the move.
void ApplyToFolder(const TraceOp& op, const Node& folder, std::map<std::string, Node>& entries) {
  switch (op.Kind) {
    case OpKind::Create:
    case OpKind::Link:
    case OpKind::Mkdir:
      if (op.Folder == folder) entries[op.Name] = op.File;
      break;
    case OpKind::Unlink:
    case OpKind::Rmdir:
      if (op.Folder == folder) entries.erase(op.Name);
      break;
    case OpKind::Rename:
      // A rename of a name onto itself, or onto another name of the same file, changes nothing.
      if (op.File == op.Other) break;
      if (op.Folder == folder) entries.erase(op.Name);
      if (op.ToFolder == folder) entries[op.ToName] = op.File;
      break;
    case OpKind::Exchange:
      // The nodes come from the op and not from `entries`, so the result does not depend on what
      // the two names held before.
      if (op.Folder == folder) entries[op.Name] = op.Other;
      if (op.ToFolder == folder) entries[op.ToName] = op.File;
      break;
    default: break;
  }
}

bool IsDataOp(const TraceOp& op) { return op.Kind == OpKind::Write || op.Kind == OpKind::Truncate; }

void ApplyToBytes(const TraceOp& op, std::string& bytes) {
  if (op.Kind == OpKind::Truncate) {
    bytes.resize(static_cast<size_t>(op.Length), '\0');
  } else if (op.Kind == OpKind::Write) {
    size_t offset = static_cast<size_t>(op.Offset);
    // A write past the end fills the gap with zeros: 4 bytes at 20 into a file of 10 make it 24
    // long, with bytes 10 to 19 zero. After this the replace below never changes the length.
    if (bytes.size() < offset + op.Bytes.size()) bytes.resize(offset + op.Bytes.size(), '\0');
    bytes.replace(offset, op.Bytes.size(), op.Bytes);
  }
}

namespace {

void ApplyOp(BoardImage& image, const TraceOp& op) {
  if (IsDataOp(op)) {
    ApplyToBytes(op, image.Files[op.File]);
    return;
  }
  // Makes the new folder known while it has no entries; otherwise Lookup would stop at it and the
  // comparisons would take it for a file.
  if (op.Kind == OpKind::Mkdir) image.Folders[op.File];
  for (const Node& folder : {op.Folder, op.ToFolder}) {
    if (folder.Known() && TouchesFolder(op, folder)) ApplyToFolder(op, folder, image.Folders[folder]);
    // Within one folder a single call does both sides of a move. For operations with one folder,
    // ToFolder stays unknown and is passed over by the test above.
    if (op.Folder == op.ToFolder) break;
  }
}

}  // namespace

// Works on a copy and applies all the ops, which gives the tree as it stands with no power cut.
// Compared with an image taken after the run, it shows whether the trace tells the whole story.
BoardImage ApplyTrace(const BoardImage& image, const Trace& trace) {
  BoardImage result = image;
  for (const TraceOp& op : trace) ApplyOp(result, op);
  return result;
}

std::map<std::string, std::vector<std::string>> TextsMovedTo(const BoardImage& before, const Trace& trace,
                                                             const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<std::string>> texts;
  BoardImage image = before;
  std::vector<Node> at(paths.size());
  std::vector<bool> named(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) named[i] = Lookup(image, paths[i], at[i]);
  for (const TraceOp& op : trace) {
    ApplyOp(image, op);
    // Other operations may change what a path names too; only a move puts a text there whole.
    bool moves = op.Kind == OpKind::Rename || op.Kind == OpKind::Exchange;
    // Writes and size changes cannot alter what a path names, so the lookups are saved.
    if (!moves && IsDataOp(op)) continue;
    for (size_t i = 0; i < paths.size(); ++i) {
      Node now;
      bool there = Lookup(image, paths[i], now);
      // A move counts only if the path now names another node than before. If "list" was node 5
      // and a rename puts node 9 there, the bytes node 9 has at that moment are added; a move
      // elsewhere adds nothing. Paths are looked up afresh, so moving a folder above one counts
      // too.
      if (moves && there && (!named[i] || now != at[i]) && image.Folders.count(now) == 0) {
        auto found = image.Files.find(now);
        texts[paths[i]].push_back(found == image.Files.end() ? "" : found->second);
      }
      // Updated after other operations as well: when a file is unlinked and the same node is later
      // moved back, it counts as a new arrival.
      named[i] = there;
      at[i] = now;
    }
  }
  return texts;
}

std::string CompareImages(const BoardImage& expected, const BoardImage& actual) {
  return CompareFolders(expected, expected.Root, actual, actual.Root, "");
}

// LoadTrace reads the fields in exactly this order and the format has no version mark, so a change
// here needs the same change there.
bool SaveTrace(const Trace& trace, const std::string& path) {
  std::string out;
  PutNumber(out, trace.size());
  for (const TraceOp& op : trace) {
    PutNumber(out, static_cast<uint64_t>(op.Kind));
    PutNode(out, op.File);
    PutNode(out, op.Other);
    PutNode(out, op.Folder);
    PutText(out, op.Name);
    PutNode(out, op.ToFolder);
    PutText(out, op.ToName);
    PutNumber(out, static_cast<uint64_t>(op.Offset));
    PutNumber(out, static_cast<uint64_t>(op.Length));
    PutNumber(out, op.SyncFrom);
    PutText(out, op.Bytes);
    PutText(out, op.Call);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

bool LoadTrace(const std::string& path, Trace& trace) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Reader in{bytes};
  uint64_t count = in.Number();
  trace.clear();
  // Checking Good stops a cut-off file at its first short read, whatever count it claims. A file
  // that could not be opened reads as empty and fails at the count itself.
  for (uint64_t i = 0; in.Good && i < count; ++i) {
    TraceOp op;
    op.Kind = static_cast<OpKind>(in.Number());
    op.File = in.GetNode();
    op.Other = in.GetNode();
    op.Folder = in.GetNode();
    op.Name = in.Text();
    op.ToFolder = in.GetNode();
    op.ToName = in.Text();
    op.Offset = static_cast<int64_t>(in.Number());
    op.Length = static_cast<int64_t>(in.Number());
    op.SyncFrom = in.Number();
    op.Bytes = in.Text();
    op.Call = in.Text();
    trace.push_back(std::move(op));
  }
  // Bytes left over are a failure too. On false, `trace` may still hold ops read before the
  // trouble, so callers must not use it.
  return in.Good && in.At == bytes.size();
}

std::string Describe(const TraceOp& op) { return op.Call.empty() ? "(unnamed operation)" : op.Call; }
