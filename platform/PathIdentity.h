// Whether two host paths name one file, for the check that no output of a
// run replaces a file the run reads. A file that exists is known by its
// identity (device and inode, links followed), so a second name or a link
// is found out; a file that does not exist yet by its path with the links
// of its folders resolved. Many paths in few folders are identified by
// reading each folder once: its entries carry their inode numbers, so no
// file is looked up by name (a link among them is followed).
//
// Also the reading of a file the run must not create: the bytes of a table
// read in pieces, or nothing when it is missing.
#ifndef DORIK_PLATFORM_PATHIDENTITY_H
#define DORIK_PLATFORM_PATHIDENTITY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct PathIdentity {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  std::string Resolved;  // the host path, its folders' links resolved (and its own, when it is a link)
};

// True when `a` and `b` are one file: both exist with one device and
// inode, or their resolved paths are the same.
bool SameFile(const PathIdentity& a, const PathIdentity& b);

// True when `inner` is `folder` or lies anywhere below it.
bool LiesWithin(const PathIdentity& inner, const PathIdentity& folder);

// The identity of one host path, asked of the host directly (for the few
// outputs of a run).
PathIdentity IdentifyHostPath(const std::string& hostPath);

// The folders already read, for identifying many paths (the inputs) against
// a few files (the outputs). A folder of a board may hold hundreds of
// thousands of names, so of its entries only those that can matter are
// kept: the files in `Wanted`, and links (followed when asked). A name not
// kept is identified by its resolved path alone, which tells it apart from
// every wanted file just as well: two paths that resolve alike name one file.
struct FolderEntries {
  bool Readable = false;
  uint64_t Device = 0;
  std::string Resolved;                                // the folder, its links resolved
  std::unordered_map<std::string, uint64_t> Inodes;    // entry name -> inode; 0 for a link (followed when asked)
};
struct FileKey {
  uint64_t Device = 0;
  uint64_t Inode = 0;
};
struct IdentityCache {
  std::vector<FileKey> Wanted;                   // the files the inputs are compared with
  std::map<std::string, FolderEntries> Folders;  // by host folder as given
};

// The identity of `hostPath`, its folder read once into `cache`; a file
// that is neither wanted nor a link is known by its resolved path only.
PathIdentity IdentifyCached(IdentityCache& cache, const std::string& hostPath);

// Reads an existing plain file in pieces of up to `pieceSize` bytes, handing
// each to `use`. Returns false, reading nothing, when the file is missing or
// is no plain file; a read that fails part-way ends the reading there.
bool ReadHostFilePieces(const std::string& hostPath, size_t pieceSize,
                        const std::function<void(std::string_view piece)>& use);

#endif
