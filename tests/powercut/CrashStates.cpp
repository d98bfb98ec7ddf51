/*
 * Replays a recorded trace of file operations and works out, at each point between them, which
 * states a power cut may leave, then holds these against the rules for files and folders. Model
 * keeps a durable part and lists of pending operations; Advance adds to the lists, and a sync
 * moves their older part into the durable one. A folder may keep any prefix of its pending entry
 * operations, a file any prefix of its pending writes, the next one possibly cut short. Checker
 * counts the states a rule forbids. CheckPowerCuts drives this; UnsyncedReplacements scans the
 * trace separately for files put in place with unsynced writes.
 */
#include "tests/powercut/CrashStates.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

namespace {

using Entries = std::map<std::string, Node>;

// What is durable at a point of the run, and what is not yet.
struct Model {
  // Held by reference, so the trace must outlive the model; the pending lists below store indexes
  // into it.
  const Trace& Ops;
  Persistence Kind;
  std::set<Node> FolderNodes;
  std::map<Node, Entries> DurableFolders;
  std::map<Node, std::string> DurableFiles;
  // Indexes stand in rising order, since Advance appends them as the trace goes on. SyncData and
  // SyncFolder rely on that when they take a leading run. An operation on two folders stands in
  // the list of each.
  std::map<Node, std::vector<size_t>> FolderPending;  // entry operations since the last sync, by index
  std::map<Node, std::vector<size_t>> DataPending;    // writes and size changes since the last sync
  Node Root;
};

// What an operation changed, for deciding which promises to check again.
struct Touched {
  // Set by a syncfs, which makes CheckPowerCuts check every rule again whatever it read.
  bool All = false;
  std::set<Node> Folders;
  std::set<Node> Files;
};

// Looks a node up without inserting it and gives a shared empty list when there is none. The
// reference goes stale as soon as the node's pending list is changed, so it is for reading between
// two calls of Advance.
const std::vector<size_t>& PendingOf(const std::map<Node, std::vector<size_t>>& pending, const Node& node) {
  static const std::vector<size_t> kNone;
  auto found = pending.find(node);
  return found == pending.end() ? kNone : found->second;
}

// Makes durable the writes of `file` recorded before `from`.
void SyncData(Model& model, const Node& file, uint64_t from, Touched& touched) {
  auto found = model.DataPending.find(file);
  if (found == model.DataPending.end()) return;
  std::vector<size_t>& pending = found->second;
  // Counts the leading operations that become durable. With 3, 5 and 9 pending and `from` 6,
  // operations 3 and 5 are applied to the durable bytes and 9 stays pending.
  size_t kept = 0;
  std::string& bytes = model.DurableFiles[file];
  while (kept < pending.size() && pending[kept] < from) ApplyToBytes(model.Ops[pending[kept++]], bytes);
  if (kept == 0) return;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(kept));
  touched.Files.insert(file);
}

// True when `op`, kept, brings along the bytes its file was given before it.
bool TiesData(const Model& model, const TraceOp& op, const Node& folder) {
  // The ext4 rule is applied just to a rename with a known Other, and just in the folder that
  // receives the name. Under another persistence kind a rename can become durable while the bytes
  // of its file do not.
  return model.Kind == Persistence::Ext4 && op.Kind == OpKind::Rename && op.Other.Known() && op.ToFolder == folder;
}

// Makes durable the entry operations of `folder` recorded before `from`.
void SyncFolder(Model& model, const Node& folder, uint64_t from, Touched& touched) {
  auto found = model.FolderPending.find(folder);
  if (found == model.FolderPending.end()) return;
  std::vector<size_t>& pending = found->second;
  size_t kept = 0;
  Entries& entries = model.DurableFolders[folder];
  while (kept < pending.size() && pending[kept] < from) {
    size_t index = pending[kept++];
    const TraceOp& op = model.Ops[index];
    ApplyToFolder(op, folder, entries);
    // The rename's own index is the limit: writes recorded before it become durable with the name,
    // while later writes to the same file stay pending.
    if (TiesData(model, op, folder)) SyncData(model, op.File, index, touched);
  }
  if (kept == 0) return;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(kept));
  touched.Folders.insert(folder);
}

// Takes the model over one operation and must be called once per index, in order. Data and entry
// operations are merely queued here; the durable maps gain content from a sync alone. What was
// queued or synced is noted in `touched`.
void Advance(Model& model, size_t index, Touched& touched) {
  const TraceOp& op = model.Ops[index];
  if (IsDataOp(op)) {
    model.DataPending[op.File].push_back(index);
    touched.Files.insert(op.File);
    return;
  }
  switch (op.Kind) {
    case OpKind::Create:
    case OpKind::Link:
    case OpKind::Unlink:
    case OpKind::Rename:
    case OpKind::Exchange:
    case OpKind::Mkdir:
    case OpKind::Rmdir:
      if (op.Kind == OpKind::Mkdir) {
        model.FolderNodes.insert(op.File);
        // Gives the new folder an empty durable content. Its name in the parent is queued
        // separately below, so the folder itself may still be missing after a cut.
        model.DurableFolders[op.File];
      }
      // A move between two folders is queued in both, and each folder syncs on its own. A cut can
      // therefore show the file under both names or under neither.
      for (const Node& folder : {op.Folder, op.ToFolder}) {
        if (!folder.Known() || !TouchesFolder(op, folder)) continue;
        model.FolderPending[folder].push_back(index);
        touched.Folders.insert(folder);
        // With the same folder on both sides a second round would queue the operation twice, and
        // it would be applied twice.
        if (op.Folder == op.ToFolder) break;
      }
      break;
    case OpKind::Fsync:
      // The kind of node decides what a sync covers: a folder's entries, or a file's bytes.
      // Syncing a file leaves its name pending in the folder, so a new file needs both syncs to
      // survive.
      if (model.FolderNodes.count(op.File) != 0) {
        SyncFolder(model, op.File, op.SyncFrom, touched);
      } else {
        SyncData(model, op.File, op.SyncFrom, touched);
      }
      break;
    case OpKind::Fdatasync:
      // Of a folder, taken to make nothing durable: only fsync is asked to.
      if (model.FolderNodes.count(op.File) == 0) SyncData(model, op.File, op.SyncFrom, touched);
      break;
    case OpKind::Syncfs: {
      std::vector<Node> folders;
      for (const auto& [folder, pending] : model.FolderPending) folders.push_back(folder);
      for (const Node& folder : folders) SyncFolder(model, folder, op.SyncFrom, touched);
      std::vector<Node> files;
      for (const auto& [file, pending] : model.DataPending) files.push_back(file);
      for (const Node& file : files) SyncData(model, file, op.SyncFrom, touched);
      touched.All = true;
      break;
    }
    default: break;
  }
}

// One way the bytes of a file may stand after a power cut.
struct DataState {
  std::string Bytes;
  std::string How;
};

// Lengths at which a write may be torn: one byte, half, and all but one, without repeats. A size
// of 10 gives 1, 5 and 9, a size of 3 gives 1 and 2, and a size of 2 gives just 1. For size 0 the
// subtraction wraps around, but the test `cut < size` drops every value, so sizes 0 and 1 give
// none.
std::vector<size_t> Cuts(size_t size) {
  std::vector<size_t> cuts;
  for (size_t cut : {size_t{1}, size / 2, size - 1}) {
    if (cut > 0 && cut < size && std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
  }
  return cuts;
}

// The states of `file`, the writes recorded before `tie` always kept.
std::vector<DataState> DataStates(const Model& model, const Node& file, size_t tie) {
  auto durable = model.DurableFiles.find(file);
  std::string bytes = durable == model.DurableFiles.end() ? "" : durable->second;
  const std::vector<size_t>& pending = PendingOf(model.DataPending, file);
  // Writes below the tie are applied before the first state is recorded, so no state lacks them. A
  // tie of 0 forces nothing, as no index is below it.
  size_t first = 0;
  while (first < pending.size() && pending[first] < tie) ApplyToBytes(model.Ops[pending[first++]], bytes);
  std::vector<DataState> states;
  auto how = [&](size_t kept) {
    if (pending.empty()) return std::string("its bytes as synced");
    return "its synced bytes and " + std::to_string(kept) + " of its " + std::to_string(pending.size()) +
           " unsynced writes";
  };
  states.push_back(DataState{bytes, how(first)});
  // Writes are taken to reach the disk in trace order. Each step first adds the torn forms of the
  // next write on top of the bytes so far, then the state with that write complete.
  for (size_t k = first; k < pending.size(); ++k) {
    const TraceOp& op = model.Ops[pending[k]];
    if (op.Kind == OpKind::Write) {
      for (size_t cut : Cuts(op.Bytes.size())) {
        // The operation is copied and shortened, and applied to a copy of the bytes, because the
        // full write must still go onto the untouched bytes below.
        TraceOp part = op;
        part.Bytes.resize(cut);
        std::string partial = bytes;
        ApplyToBytes(part, partial);
        states.push_back(DataState{partial, how(k) + ", then " + std::to_string(cut) + " of the " +
                                                 std::to_string(op.Bytes.size()) + " bytes of " + Describe(op)});
      }
    }
    ApplyToBytes(op, bytes);
    states.push_back(DataState{bytes, how(k + 1)});
  }
  return states;
}

// Gives the number of states DataStates would build with a tie of 0, without building them. One
// pending write of 10 bytes makes 5: the synced bytes, three torn forms and the full write. A size
// change adds 1, having no torn form. The two functions must change together.
uint64_t DataStateCount(const Model& model, const Node& file) {
  uint64_t count = 1;
  for (size_t index : PendingOf(model.DataPending, file)) {
    const TraceOp& op = model.Ops[index];
    count += 1 + (op.Kind == OpKind::Write ? Cuts(op.Bytes.size()).size() : 0);
  }
  return count;
}

// Empty parts are dropped, so leading, trailing and doubled slashes make no difference. Resolve
// reads parts[0] at once, so a rule's path needs at least one part.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// What one rule looked at in its latest check. CheckPowerCuts uses it to decide whether a later
// operation can change the outcome, so a check must enter whatever its result depends on.
struct ReadSet {
  std::set<Node> Folders;
  std::set<Node> Files;
};

// One thing a path may name after a power cut: a file (with the index of
// the rename whose ext4 rule keeps the bytes written before it, or 0), or
// nothing; and the prefixes of the folders on the path that lead to it.
struct Resolved {
  bool Present = false;
  Node Target;
  size_t Tie = 0;
  std::string How;
};

std::string FolderWords(const std::vector<std::string>& parts, size_t depth) {
  if (depth == 0) return "the board's folder";
  std::string words;
  for (size_t i = 0; i < depth; ++i) words += (i ? "/" : "") + parts[i];
  return words;
}

// The ways each name of a folder may stand at one crash point: what it
// names (or nothing) and the ext4 tie, each with the first prefix of the
// folder's unsynced operations that gives it. Found in one walk over the
// operations; a name none of them touches stands as it is durably.
struct Way {
  bool Present = false;
  Node Target;
  size_t Tie = 0;
  size_t Kept = 0;   // the operations of the prefix
  bool Any = false;  // no unsynced operation touches the name: any prefix
};

struct FolderWays {
  // Points into the model's durable map or at a static empty one. It holds just for the current
  // crash point, as the next Advance may change the entries behind it.
  const Entries* Durable = nullptr;
  std::map<std::string, std::vector<Way>> Touched;
};

// The names an entry operation changes in `folder`.
std::vector<std::string> NamesTouched(const TraceOp& op, const Node& folder) {
  std::vector<std::string> names;
  if (op.Folder == folder) names.push_back(op.Name);
  // A rename inside one folder touches two names, the one that goes and the one that comes, and
  // both are returned.
  if ((op.Kind == OpKind::Rename || op.Kind == OpKind::Exchange) && op.ToFolder == folder) names.push_back(op.ToName);
  return names;
}

FolderWays WaysOf(const Model& model, const Node& folder) {
  static const Entries kNoEntries;
  FolderWays ways;
  auto durable = model.DurableFolders.find(folder);
  ways.Durable = durable == model.DurableFolders.end() ? &kNoEntries : &durable->second;
  const std::vector<size_t>& pending = PendingOf(model.FolderPending, folder);
  if (pending.empty()) return ways;
  Entries entries = *ways.Durable;
  // Keyed by file rather than name, so the tie follows a file that is renamed again later in the
  // same folder.
  std::map<Node, size_t> ties;
  auto note = [&](const std::string& name, size_t kept) {
    std::vector<Way>& list = ways.Touched[name];
    auto entry = entries.find(name);
    Way way;
    way.Present = entry != entries.end();
    way.Target = way.Present ? entry->second : Node{};
    way.Tie = way.Present && ties.count(way.Target) != 0 ? ties[way.Target] : 0;
    way.Kept = kept;
    // Prefixes that give the same entry and tie count as one way, and the shortest stays because
    // it is noted first. This keeps the number of paths Resolve follows small.
    for (const Way& seen : list) {
      if (seen.Present == way.Present && seen.Target == way.Target && seen.Tie == way.Tie) return;
    }
    list.push_back(way);
  };
  // Before anything is applied, `entries` is still the durable content, so this records how each
  // touched name stands when no pending operation is kept.
  for (size_t index : pending) {
    for (const std::string& name : NamesTouched(model.Ops[index], folder)) note(name, 0);
  }
  // Suppose a file is created as NEW and then renamed onto LIST. LIST gets two ways: the old file
  // with 0 kept and the new one with 2. NEW also gets two, absent with 0 and present with 1; its
  // absence after the rename is a repeat and is dropped.
  for (size_t kept = 1; kept <= pending.size(); ++kept) {
    const TraceOp& op = model.Ops[pending[kept - 1]];
    ApplyToFolder(op, folder, entries);
    if (TiesData(model, op, folder)) ties[op.File] = pending[kept - 1];
    for (const std::string& name : NamesTouched(op, folder)) note(name, kept);
  }
  return ways;
}

// What the path `parts` may name, from `depth` on inside `folder`: the
// prefixes of each folder's unsynced operations that give the same entry
// are taken once. `cache` holds the ways of the folders at this crash point.
void Resolve(const Model& model, std::map<Node, FolderWays>& cache, const Node& folder,
             const std::vector<std::string>& parts, size_t depth, const std::string& how, std::vector<Resolved>& out,
             ReadSet& read) {
  // Entered before the lookup, so that a name found missing is also checked again once this folder
  // changes.
  read.Folders.insert(folder);
  auto cached = cache.find(folder);
  if (cached == cache.end()) cached = cache.emplace(folder, WaysOf(model, folder)).first;
  const FolderWays& ways = cached->second;
  const std::string& part = parts[depth];
  bool last = depth + 1 == parts.size();
  const std::vector<size_t>& pending = PendingOf(model.FolderPending, folder);
  std::vector<Way> found;
  auto touched = ways.Touched.find(part);
  if (touched != ways.Touched.end()) {
    found = touched->second;
  } else {
    auto entry = ways.Durable->find(part);
    Way way;
    way.Present = entry != ways.Durable->end();
    way.Target = way.Present ? entry->second : Node{};
    way.Any = true;
    found.push_back(way);
  }
  for (const Way& way : found) {
    std::string words = how;
    if (!pending.empty() && way.Any) {
      words += (how.empty() ? "" : "; ") + FolderWords(parts, depth) + " keeping any of its " +
               std::to_string(pending.size()) + " unsynced entry operations (none touches " + part + ")";
    } else if (!pending.empty()) {
      words += (how.empty() ? "" : "; ") + FolderWords(parts, depth) + " keeping " + std::to_string(way.Kept) +
               " of its " + std::to_string(pending.size()) + " unsynced entry operations" +
               (way.Kept > 0 ? " (the last kept: " + Describe(model.Ops[pending[way.Kept - 1]]) + ")" : "");
    }
    if (!way.Present) {
      out.push_back(Resolved{false, Node{}, 0, words});
    } else if (last) {
      out.push_back(Resolved{true, way.Target, way.Tie, words});
    } else if (model.FolderNodes.count(way.Target) != 0) {
      // Each way of this folder is combined with each way of the next one down, since the two
      // folders sync independently. The cache spares working out a folder again when several ways
      // lead to it.
      Resolve(model, cache, way.Target, parts, depth + 1, words, out, read);
    } else {
      // A plain file in the middle of the path leads nowhere, so the full path counts as missing.
      out.push_back(Resolved{false, Node{}, 0, words});
    }
  }
}

// An empty string and the whole text both count as prefixes, so a rule with any prefix text
// accepts an empty file.
bool IsPrefixOf(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

bool FileAllowed(const FileRule& rule, const std::string& bytes) {
  for (const std::string& text : rule.Whole) {
    if (bytes == text) return true;
  }
  for (const std::string& text : rule.Prefixes) {
    if (IsPrefixOf(bytes, text)) return true;
  }
  return false;
}

// Where `bytes` first differs from `text`.
std::string Difference(const std::string& bytes, const std::string& text) {
  size_t at = 0;
  while (at < bytes.size() && at < text.size() && bytes[at] == text[at]) ++at;
  if (at == bytes.size() && at == text.size()) return "the same";
  // "Cut" means that one side ended while all bytes before agreed, whichever side is the shorter.
  return at == bytes.size() || at == text.size() ? "cut at byte " + std::to_string(at) : "differs at byte " + std::to_string(at);
}

std::string AllowedWords(const FileRule& rule, const std::string& bytes) {
  std::string words;
  for (const std::string& text : rule.Whole) {
    words += (words.empty() ? "" : " or ") + std::to_string(text.size()) + " bytes (" + Difference(bytes, text) + ")";
  }
  for (const std::string& text : rule.Prefixes) {
    words += (words.empty() ? "" : " or ") + std::string("a prefix of ") + std::to_string(text.size()) + " bytes";
  }
  if (rule.MayBeMissing) words += (words.empty() ? "" : " or ") + std::string("nothing");
  return words;
}

// Holds the model by reference and reads it as it stands. Point and Ways must be set and cleared
// by the caller after each Advance, before any check runs.
struct Checker {
  Model& M;
  const CrashRules& Rules;
  CrashReport Report;
  std::set<std::string> Seen;
  size_t Point = 0;  // operations done before the power cut
  std::map<Node, FolderWays> Ways;  // of the folders, at this point

  void Violation(const std::string& path, const std::string& key, const std::string& words) {
    ++Report.ViolationCount;
    // Every violation is counted, but words are kept for at most the first three of a path,
    // without repeated keys, and for 24 in all. A repeat among the first three uses up one of
    // them.
    if (++Report.ViolationsOf[path] > 3 || !Seen.insert(path + "|" + key).second || Report.Violations.size() >= 24) {
      return;
    }
    std::string when = Point == 0 ? "before the first operation"
                                  : "after operation " + std::to_string(Point) + " of " + std::to_string(M.Ops.size()) +
                                        " (" + Describe(M.Ops[Point - 1]) + ")";
    Report.Violations.push_back("power cut " + when + ": " + words);
  }

  void CheckFile(const FileRule& rule, ReadSet& read) {
    std::vector<Resolved> found;
    std::vector<std::string> parts = SplitPath(rule.Path);
    Resolve(M, Ways, M.Root, parts, 0, "", found, read);
    for (const Resolved& way : found) {
      if (!way.Present) {
        ++Report.Cases;
        if (!rule.MayBeMissing) {
          Violation(rule.Path, "missing|" + way.How, rule.Path + " (" + rule.What + ") is missing [" + way.How + "]");
        }
        continue;
      }
      // Needed for the next round: a later write or sync of this file must bring the rule back for
      // checking.
      read.Files.insert(way.Target);
      if (M.FolderNodes.count(way.Target) != 0) {
        ++Report.Cases;
        Violation(rule.Path, "folder", rule.Path + " (" + rule.What + ") is a folder [" + way.How + "]");
        continue;
      }
      for (const DataState& state : DataStates(M, way.Target, way.Tie)) {
        ++Report.Cases;
        if (FileAllowed(rule, state.Bytes)) continue;
        // The key is a hash of the bytes alone, so the same wrong content met at several crash
        // points or by several paths through the folders is described once.
        Violation(rule.Path, std::to_string(std::hash<std::string>{}(state.Bytes)),
                  rule.Path + " (" + rule.What + ") holds " + std::to_string(state.Bytes.size()) +
                      " bytes that are none of what it may hold (" + AllowedWords(rule, state.Bytes) + ") [" + way.How +
                      (way.How.empty() ? "" : "; ") + state.How + "]");
      }
    }
  }

  void CheckFolder(const FolderRule& rule, ReadSet& read) {
    std::vector<Resolved> found;
    std::vector<std::string> parts = SplitPath(rule.Path);
    Resolve(M, Ways, M.Root, parts, 0, "", found, read);
    for (const Resolved& way : found) {
      if (!way.Present || M.FolderNodes.count(way.Target) == 0) {
        ++Report.Cases;
        if (!rule.MayBeMissing) {
          Violation(rule.Path, "missing", rule.Path + " (" + rule.What + ") is missing [" + way.How + "]");
        }
        continue;
      }
      // Made anew for each way: its masks belong to this rule, this crash point and the folder
      // this way reached.
      Known known;
      Masks masks = FolderMasks(rule, way.Target, "", read, known, 0);
      // A mask of 0 means some state of the folder fits no version as a whole, which is the
      // failure looked for. One such state is enough for one violation per way, however many there
      // are.
      auto broken = masks.find(0);
      if (broken == masks.end()) continue;
      Violation(rule.Path, broken->second,
                rule.Path + " (" + rule.What + ") is none of its versions: " + broken->second +
                    (way.How.empty() ? "" : " [" + way.How + "]"));
    }
  }

  // The versions (bit i: rule.Versions[i]) that some state of a folder, or
  // of a file in it, is consistent with, each with a state in words that
  // reaches it.
  using Masks = std::map<unsigned, std::string>;

  // The words of two states taken together, kept short.
  static std::string Join(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    std::string both = first + "; " + second;
    // Joining goes on for each file of a folder, so without a limit the words would grow with the
    // folder.
    if (both.size() > 600) both = both.substr(0, 600) + "...";
    return both;
  }

  // Pairs each state of one part with each of another; a version survives only if both fit it. A
  // file that fits just version 0 (mask 1) beside one that fits just version 1 (mask 2) gives 1 &
  // 2 = 0, a mixture of versions. Merging by mask keeps the result no larger than the number of
  // possible masks, and the first words found for a mask stay.
  static Masks Combine(const Masks& first, const Masks& second) {
    Masks both;
    for (const auto& [a, howA] : first) {
      for (const auto& [b, howB] : second) {
        if (both.count(a & b) == 0) both.emplace(a & b, Join(howA, howB));
      }
    }
    return both;
  }

  // The names right under `prefix` in a version, a folder's with a slash.
  static std::set<std::string> NamesUnder(const std::map<std::string, std::string>& version, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& [path, bytes] : version) {
      // The prefix itself is skipped. For DIRS/M001 and MAIN.DIR, an empty prefix gives "DIRS/"
      // and "MAIN.DIR", and the prefix "DIRS/" gives "M001".
      if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
      size_t slash = path.find('/', prefix.size());
      names.insert(slash == std::string::npos ? path.substr(prefix.size()) : path.substr(prefix.size(), slash + 1 - prefix.size()));
    }
    return names;
  }

  // What one check of a folder rule has found so far: the masks of each
  // folder, and of each file under the path it has there.
  struct Known {
    std::map<Node, Masks> Folders;
    std::map<std::pair<Node, std::string>, Masks> Files;
    std::map<std::pair<size_t, std::string>, std::set<std::string>> Names;  // by version and prefix
  };

  // The versions each state of the file `node` at `path` (inside the checked folder) matches.
  const Masks& FileMasks(const FolderRule& rule, const Node& node, const std::string& path, Known& known) {
    // The path is part of the key because a version ties bytes to a path: one file under two names
    // may match at one and not at the other.
    auto found = known.Files.find({node, path});
    if (found != known.Files.end()) return found->second;
    // One bit per version, so a rule must have fewer versions than an unsigned has bits; a shift
    // by the full width is undefined.
    unsigned every = (1u << rule.Versions.size()) - 1;
    Masks masks;
    for (const DataState& state : DataStates(M, node, 0)) {
      ++Report.Cases;
      unsigned matches = 0;
      for (size_t v = 0; v < rule.Versions.size(); ++v) {
        auto file = rule.Versions[v].find(path);
        if (file != rule.Versions[v].end() && file->second == state.Bytes) matches |= 1u << v;
      }
      // A state that fits all versions gets no words, and Join leaves it out, so a report names
      // just the files that narrow the choice.
      std::string words = matches == every ? ""
                                           : path + " " + (matches == 0 ? "holding bytes of no version" : "of one version") +
                                                 " (" + state.How + ")";
      masks.emplace(matches, words);
    }
    return known.Files[{node, path}] = masks;
  }

  // Every state of the folder `folder`, at `prefix` inside the checked one:
  // each prefix of its unsynced entry operations, each state of each file.
  Masks FolderMasks(const FolderRule& rule, const Node& folder, const std::string& prefix, ReadSet& read,
                    Known& known, int depth) {
    auto done = known.Folders.find(folder);
    if (done != known.Folders.end()) return done->second;
    read.Folders.insert(folder);
    auto durable = M.DurableFolders.find(folder);
    Entries entries = durable == M.DurableFolders.end() ? Entries{} : durable->second;
    const std::vector<size_t>& pending = PendingOf(M.FolderPending, folder);
    Masks all;
    // `entries` starts as a copy of the durable content and takes one more operation each round,
    // so round `kept` sees exactly that prefix.
    for (size_t kept = 0; kept <= pending.size(); ++kept) {
      if (kept > 0) ApplyToFolder(M.Ops[pending[kept - 1]], folder, entries);
      std::string where = (prefix.empty() ? rule.Path : rule.Path + "/" + prefix.substr(0, prefix.size() - 1)) +
                          " keeping " + std::to_string(kept) + " of its " + std::to_string(pending.size()) +
                          " unsynced entry operations";
      std::set<std::string> names;
      // The slash matches the form NamesUnder gives, so a file standing where a version has a
      // folder makes the names differ.
      for (const auto& [name, node] : entries) names.insert(M.FolderNodes.count(node) != 0 ? name + "/" : name);
      unsigned mask = 0;
      for (size_t v = 0; v < rule.Versions.size(); ++v) {
        auto under = known.Names.find({v, prefix});
        if (under == known.Names.end()) under = known.Names.emplace(std::make_pair(v, prefix), NamesUnder(rule.Versions[v], prefix)).first;
        // The names must be equal as sets: one extra or one missing name rules the version out
        // before any bytes are compared.
        if (under->second == names) mask |= 1u << v;
      }
      ++Report.Cases;
      Masks here{{mask, mask == 0 ? where + ", whose names are no version's" : ""}};
      for (const auto& [name, node] : entries) {
        // When 0 is the only mask left, combining with more files can only give 0 again, so the
        // rest of the folder is skipped.
        if (here.size() == 1 && here.begin()->first == 0) break;
        read.Files.insert(node);
        if (M.FolderNodes.count(node) != 0) {
          // The checked folder has depth 0. A folder nine levels below it is not opened and gets
          // mask 0, so it counts as a violation instead of being passed over.
          Masks child =
              depth < 8 ? FolderMasks(rule, node, prefix + name + "/", read, known, depth + 1) : Masks{{0, "too deep"}};
          here = Combine(here, child);
        } else {
          here = Combine(here, FileMasks(rule, node, prefix + name, known));
        }
      }
      for (const auto& [got, how] : here) {
        if (all.count(got) == 0) all.emplace(got, how.empty() ? where : where + ": " + how);
      }
    }
    known.Folders[folder] = all;
    return all;
  }
};

}  // namespace

std::string CrashReport::Summary() const {
  std::ostringstream out;
  // The state total is a product that can grow very large; three significant digits keep it
  // readable.
  out.precision(3);
  out << CrashPoints << " crash points; " << Cases
      << " states of a checked name checked (each again only where an operation changed it), covering " << BoardStates
      << " states of all the checked names together; " << ViolationCount << " violations";
  for (const auto& [path, count] : ViolationsOf) out << (path == ViolationsOf.begin()->first ? ": " : ", ") << path << " " << count;
  return out.str();
}

CrashReport CheckPowerCuts(const BoardImage& before, const Trace& trace, const CrashRules& rules,
                           Persistence kind) {
  Model model{trace, kind, {}, before.Folders, before.Files, {}, {}, before.Root};
  for (const auto& [folder, entries] : before.Folders) model.FolderNodes.insert(folder);
  // Folders that appear only in the trace are collected before the replay, because a sync or a
  // path lookup must be able to tell a folder from a file by its node.
  for (const TraceOp& op : trace) {
    if (op.Kind == OpKind::Mkdir) model.FolderNodes.insert(op.File);
    if (op.Folder.Known()) model.FolderNodes.insert(op.Folder);
    if (op.ToFolder.Known()) model.FolderNodes.insert(op.ToFolder);
  }
    Checker checker{model, rules, {}, {}, 0, {}};
  size_t count = rules.Files.size() + rules.Folders.size();
  std::vector<ReadSet> reads(count);
  // Runs one past the last index, so a cut before the first operation and one after the last are
  // both included: 3 operations make 4 points.
  for (size_t point = 0; point <= trace.size(); ++point) {
    Touched touched;
    if (point > 0) Advance(model, point - 1, touched);
    bool changed = point == 0 || touched.All || !touched.Folders.empty() || !touched.Files.empty();
    checker.Point = point;
    // The ways found for the point before describe older pending lists and point into entries
    // Advance may have changed.
    checker.Ways.clear();
    for (size_t r = 0; changed && r < count; ++r) {
      ReadSet& read = reads[r];
      bool again = point == 0 || touched.All;
      // The outcome of a rule depends just on the folders and files it read, so an operation that
      // touched none of them cannot change it.
      for (const Node& folder : touched.Folders) again = again || read.Folders.count(folder) != 0;
      for (const Node& file : touched.Files) again = again || read.Files.count(file) != 0;
      if (!again) continue;
      // Started afresh, since the paths may now lead to other nodes; old ones would cause needless
      // checks and inflate the state count.
      read = ReadSet{};
      if (r < rules.Files.size()) {
        checker.CheckFile(rules.Files[r], read);
      } else {
        checker.CheckFolder(rules.Folders[r - rules.Files.size()], read);
      }
    }
    // The states at this point of everything the promises read: each folder
    // may keep any prefix of its unsynced operations, each file any of its states.
    std::set<Node> folders;
    std::set<Node> files;
    for (const ReadSet& read : reads) {
      folders.insert(read.Folders.begin(), read.Folders.end());
      files.insert(read.Files.begin(), read.Files.end());
    }
    // Multiplies independent choices: a folder with 2 pending operations (3 prefixes) and a file
    // with one 10-byte write pending (5 states) make 15. A long double is used because such a
    // product soon exceeds an integer's range. Rules not checked again still count, through the
    // reads they kept.
    long double states = 1;
    for (const Node& folder : folders) states *= static_cast<long double>(PendingOf(model.FolderPending, folder).size() + 1);
    for (const Node& file : files) states *= static_cast<long double>(DataStateCount(model, file));
    checker.Report.BoardStates += states;
  }
  checker.Report.CrashPoints = trace.size() + 1;
  return checker.Report;
}

// Describes each rename or exchange that puts a file at one of `names` while its newest write is
// not yet covered by a sync. It reads the order of the trace alone and builds no crash states.
std::vector<std::string> UnsyncedReplacements(const BoardImage& before, const Trace& trace,
                                              const std::vector<std::string>& names) {
  std::set<std::pair<Node, std::string>> targets;
  for (const std::string& name : names) {
    size_t slash = name.rfind('/');
    std::string folderPath = slash == std::string::npos ? "" : name.substr(0, slash);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    Node folder = before.Root;
    for (const std::string& part : SplitPath(folderPath)) {
      auto entries = before.Folders.find(folder);
      // The parent folders are looked up in the image from before the run, so a name whose folder
      // is not there gives no target and is not watched.
      if (entries == before.Folders.end() || entries->second.count(part) == 0) {
        folder = Node{};
        break;
      }
      folder = entries->second.at(part);
    }
    if (folder.Known()) targets.insert({folder, last});
  }
  std::vector<std::string> found;
  std::map<Node, size_t> lastWrite;  // index of the newest write of each file, plus one
  std::map<Node, uint64_t> synced;   // what the newest sync of each file covered
  uint64_t syncedAll = 0;
  auto check = [&](size_t index, const Node& incoming, const std::string& name) {
    auto written = lastWrite.find(incoming);
    // A file the trace has not written so far has nothing that could be lost.
    if (written == lastWrite.end()) return;
    uint64_t covered = std::max(syncedAll, synced.count(incoming) != 0 ? synced[incoming] : 0);
    // The stored write position is its index plus one, and a sync covers the indexes below its
    // SyncFrom. A write at index 4 is stored as 5: a SyncFrom of 5 covers it, a SyncFrom of 4 does
    // not. Looking at the newest write is enough, as a sync that covers it covers the earlier ones
    // too.
    if (covered >= written->second) return;
    found.push_back("operation " + std::to_string(index + 1) + " (" + Describe(trace[index]) + ") put a file at " +
                    name + " whose write " + std::to_string(written->second) + " (" +
                    Describe(trace[written->second - 1]) + ") no sync had covered");
  };
  for (size_t i = 0; i < trace.size(); ++i) {
    const TraceOp& op = trace[i];
    if (IsDataOp(op)) lastWrite[op.File] = i + 1;
    if (op.Kind == OpKind::Fsync || op.Kind == OpKind::Fdatasync) {
      synced[op.File] = std::max(synced[op.File], op.SyncFrom);
    }
    if (op.Kind == OpKind::Syncfs) syncedAll = std::max(syncedAll, op.SyncFrom);
    if (op.Kind == OpKind::Rename && targets.count({op.ToFolder, op.ToName}) != 0) check(i, op.File, op.ToName);
    if (op.Kind == OpKind::Exchange) {
      // An exchange places a file on both sides, so either name may receive unsynced bytes: File
      // arrives at ToName and Other at Name.
      if (targets.count({op.ToFolder, op.ToName}) != 0) check(i, op.File, op.ToName);
      if (targets.count({op.Folder, op.Name}) != 0) check(i, op.Other, op.Name);
    }
  }
  return found;
}
