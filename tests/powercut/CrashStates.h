// The disk states a power cut could leave at each point of a recorded run,
// and the promises checked in every one of them.
//
// The persistence model (after the crash-consistency checkers that replay a
// recorded trace under a file system's guarantees):
// - A file's bytes after a power cut are what its last fsync or fdatasync
//   (or a syncfs) made durable, followed by a prefix of the writes, copies
//   and size changes made to it since, in their order; the last one kept may
//   be cut short (tried after its first byte, half way and before its last
//   byte). A file made during the run starts from no bytes. A sync makes
//   durable what was recorded before it began, once it has returned.
// - A folder's entries are what its last fsync (or a syncfs) made durable,
//   followed by a prefix of the entry operations made in it since (create,
//   link, unlink, rename, exchange, mkdir, rmdir), in their order. Each
//   folder keeps its own prefix, independently of the others; a rename
//   between two folders counts as one operation in each of them.
// - An fsync or fdatasync of a file makes its bytes durable, not its names:
//   only an fsync of the folder, or a syncfs, makes an entry durable.
// - What a sync made durable stays.
// Persistence::Strict is that model. Persistence::Ext4 adds the rule ext4
// keeps by default (auto_da_alloc): a plain rename that replaces an existing
// file brings along the bytes written to the renamed file before it; in
// every state where the rename happened, they are there (an exchange of two
// names has no such rule).
//
// The states of a point are not built one by one: every promise reads one
// name (or one folder) of the board, which depends only on the folders on
// its path and on the file it names, and those choices are independent of
// all others; so each promise is checked in every combination of the
// choices it depends on, which is the same as checking it in every state of
// the whole board. A promise is checked again only at points where an
// operation changed something it depends on.
#ifndef DORIK_TESTS_POWERCUT_CRASHSTATES_H
#define DORIK_TESTS_POWERCUT_CRASHSTATES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/powercut/HostTrace.h"

enum class Persistence { Strict, Ext4 };

// What the file at `Path` (relative to the board's folder) may hold after a
// power cut: one of `Whole` byte for byte, or any prefix (the empty one
// included) of one of `Prefixes`, or nothing when `MayBeMissing`.
struct FileRule {
  std::string Path;
  std::string What;  // "listing", "backup", "list", for the reports
  std::vector<std::string> Whole;
  std::vector<std::string> Prefixes;
  bool MayBeMissing = false;
};

// A folder that must hold one of `Versions` as a whole, its subfolders
// included (the same names, each file with its bytes; a version as
// FolderInImage gives it), or nothing when `MayBeMissing`. At most 31
// versions.
struct FolderRule {
  std::string Path;
  std::string What;
  std::vector<std::map<std::string, std::string>> Versions;
  bool MayBeMissing = false;
};

struct CrashRules {
  std::vector<FileRule> Files;
  std::vector<FolderRule> Folders;
};

struct CrashReport {
  uint64_t CrashPoints = 0;      // the moments between two operations, and before the first
  uint64_t Cases = 0;            // states of one name (a file, or a folder as a whole) checked against its rule
  long double BoardStates = 0;   // combinations of the states of all the checked names, summed over the crash points
  uint64_t ViolationCount = 0;
  std::map<std::string, uint64_t> ViolationsOf;  // by the path of the rule broken
  std::vector<std::string> Violations;  // the first few of each path, in words
  std::string Summary() const;
};

CrashReport CheckPowerCuts(const BoardImage& before, const Trace& trace, const CrashRules& rules,
                           Persistence model);

// Every exchange or rename that put a file at one of `names` (paths relative
// to the board's folder) whose bytes had not all been synced by an fsync or
// fdatasync that returned before it, in words.
std::vector<std::string> UnsyncedReplacements(const BoardImage& before, const Trace& trace,
                                              const std::vector<std::string>& names);

#endif
