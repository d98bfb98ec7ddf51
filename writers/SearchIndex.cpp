#include "writers/SearchIndex.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SiteFiles.h"
#include "writers/WebText.h"

namespace {

// The runs of entries [from, from + count) of each word in memory, as
// pairs of numbers; `InOrder` is false once a run came before the last one
// (a directory's title, added at its end).
struct Postings {
  std::vector<uint32_t> Runs;
  bool InOrder = true;
};

struct WordHash {
  using is_transparent = void;
  size_t operator()(std::string_view word) const { return std::hash<std::string_view>()(word); }
};

using WordTable = std::unordered_map<std::string, Postings, WordHash, std::equal_to<>>;

// A word's first eight bytes, the first the most significant (zeros after
// its end): keys in order are words in order, as far as they go.
uint64_t KeyOf(std::string_view word) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0);
  return key;
}

// What a word in the table costs in memory, beyond its runs.
constexpr size_t kWordCost = 96;

// A sorted run in the scratch file.
struct Run {
  int64_t Begin;
  int64_t End;
};

// Reads a run back record by record: [length][word][from][count].
struct RunReader {
  int64_t Next = 0;  // the file's next byte to read
  int64_t End = 0;
  std::string Buffer;
  size_t At = 0;
  // The current record.
  uint64_t Key = 0;  // KeyOf(Word)
  std::string_view Word;
  uint32_t From = 0;
  uint32_t Count = 0;
};

constexpr size_t kRecordMost = 1 + 255 + 8;

struct IndexState {
  bool Active = false;
  std::string Folder;
  uint32_t Entries = 0;  // entries so far

  // The directory in progress.
  std::string DirectoryJson;  // [conference, directory, page base]
  std::string TitleWords;     // its title's words, each ending in a blank
  uint32_t DirectoryFirst = 0;
  int DirectoryInChunk = -1;  // its place in the chunk's "d", -1 before its first entry there

  // The chunk of entries in progress.
  std::string ChunkDirectories;
  std::string ChunkEntries;
  int ChunkDirectoryCount = 0;
  size_t ChunkSize = 0;

  // The words in memory, and the runs written.
  WordTable Words;
  size_t WordBytes = 0;  // what the table holds, near enough
  int Scratch = -1;
  int64_t ScratchSize = 0;
  std::vector<Run> Runs;
  std::string Out;  // run bytes waiting to be written

  std::string EntryWords;  // scratch for one entry's words
};

IndexState& State() {
  static IndexState state;
  return state;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsWordByte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends the words of `text` to `out`, each followed by a blank.
void AppendWords(std::string& out, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !IsWordByte(text[at])) ++at;
    size_t start = at;
    while (at < text.size() && IsWordByte(text[at])) ++at;
    if (at == start) break;
    size_t length = std::min(at - start, kWordBytes);
    for (size_t i = 0; i < length; ++i) out += Lower(text[start + i]);
    out += ' ';
  }
}

void FlushOut(IndexState& state) {
  if (state.Out.empty()) return;
  ScratchAppend(state.Scratch, state.Out);
  state.ScratchSize += static_cast<int64_t>(state.Out.size());
  state.Out.clear();
}

// Sorts the words in memory and writes them, with their runs in order, as
// a run of the scratch file.
void SpillRun(IndexState& state) {
  if (state.Words.empty()) return;
  if (state.Scratch < 0) state.Scratch = OpenScratchFile(state.Folder);
  if (state.Scratch < 0) {
    state.Active = false;
    return;
  }
  // Sorted by the words' first eight bytes, then the words whole where those agree.
  std::vector<std::pair<uint64_t, WordTable::value_type*>> keyed;
  keyed.reserve(state.Words.size());
  for (auto& word : state.Words) keyed.emplace_back(KeyOf(word.first), &word);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->first < b.second->first;
  });
  std::vector<WordTable::value_type*> words;
  words.reserve(keyed.size());
  for (const auto& entry : keyed) words.push_back(entry.second);
  std::vector<std::pair<uint64_t, WordTable::value_type*>>().swap(keyed);
  Run run{state.ScratchSize, 0};
  std::vector<std::pair<uint32_t, uint32_t>> sorted;
  for (auto* word : words) {
    const std::vector<uint32_t>& runs = word->second.Runs;
    sorted.clear();
    for (size_t i = 0; i + 1 < runs.size(); i += 2) sorted.emplace_back(runs[i], runs[i + 1]);
    if (!word->second.InOrder) {
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
      });
    }
    for (const auto& [from, count] : sorted) {
      state.Out += static_cast<char>(word->first.size());
      state.Out.append(word->first);
      char numbers[8];
      std::memcpy(numbers, &from, 4);
      std::memcpy(numbers + 4, &count, 4);
      state.Out.append(numbers, 8);
    }
    if (state.Out.size() >= 64 * 1024) FlushOut(state);
  }
  FlushOut(state);
  run.End = state.ScratchSize;
  state.Runs.push_back(run);
  WordTable().swap(state.Words);
  state.WordBytes = 0;
}

// Adds the runs [from, from + count) to each word of `words` (blank-separated).
void AddPairs(IndexState& state, std::string_view words, uint32_t from, uint32_t count) {
  size_t at = 0;
  while (at < words.size()) {
    size_t end = words.find(' ', at);
    std::string_view word = words.substr(at, end - at);
    at = end + 1;
    auto found = state.Words.find(word);
    if (found == state.Words.end()) {
      found = state.Words.emplace(std::string(word), Postings{}).first;
      state.WordBytes += kWordCost + word.size();
    }
    std::vector<uint32_t>& runs = found->second.Runs;
    // A word twice in one entry or title counts once.
    if (!runs.empty() && runs[runs.size() - 2] == from) continue;
    if (!runs.empty() && runs[runs.size() - 2] > from) found->second.InOrder = false;
    runs.push_back(from);
    runs.push_back(count);
    state.WordBytes += 2 * sizeof(uint32_t);
  }
  if (state.WordBytes >= kRunBytes) SpillRun(state);
}

void WriteChunk(IndexState& state) {
  if (state.ChunkSize == 0) return;
  size_t number = (state.Entries - 1) / kEntriesPerChunk;
  HostOutput file;
  OpenHostOutput(file, state.Folder + "/e" + std::to_string(number) + ".json");
  PutText(file, "{\"d\":[");
  PutText(file, state.ChunkDirectories);
  PutText(file, "],\"e\":[");
  PutText(file, state.ChunkEntries);
  PutText(file, "]}\n");
  CloseHostOutput(file);
  state.ChunkDirectories.clear();
  state.ChunkEntries.clear();
  state.ChunkDirectoryCount = 0;
  state.ChunkSize = 0;
  state.DirectoryInChunk = -1;
}

void EndDirectory(IndexState& state) {
  uint32_t count = state.Entries - state.DirectoryFirst;
  if (count > 0 && !state.TitleWords.empty()) AddPairs(state, state.TitleWords, state.DirectoryFirst, count);
  state.TitleWords.clear();
}

// ---- The merge ----

bool Fill(IndexState& state, RunReader& reader) {
  if (reader.At + kRecordMost <= reader.Buffer.size() || reader.Next >= reader.End) return true;
  std::string rest = reader.Buffer.substr(reader.At);
  size_t room = reader.Buffer.capacity() > rest.size() + kRecordMost ? reader.Buffer.capacity() - rest.size() : kRecordMost;
  size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), reader.End - reader.Next));
  reader.Buffer = rest;
  reader.Buffer.resize(rest.size() + take);
  ScratchRead(state.Scratch, reader.Next, reader.Buffer.data() + rest.size(), take);
  reader.Next += static_cast<int64_t>(take);
  reader.At = 0;
  return true;
}

// Moves to the reader's next record; false at the end of its run.
bool Advance(IndexState& state, RunReader& reader) {
  Fill(state, reader);
  if (reader.At >= reader.Buffer.size()) return false;
  size_t length = static_cast<unsigned char>(reader.Buffer[reader.At]);
  if (reader.At + 1 + length + 8 > reader.Buffer.size()) return false;
  reader.Word = std::string_view(reader.Buffer.data() + reader.At + 1, length);
  reader.Key = KeyOf(reader.Word);
  std::memcpy(&reader.From, reader.Buffer.data() + reader.At + 1 + length, 4);
  std::memcpy(&reader.Count, reader.Buffer.data() + reader.At + 5 + length, 4);
  reader.At += 1 + length + 8;
  return true;
}

void AppendDigits(std::string& out, uint64_t value) {
  char digits[16];
  int used = 0;
  digits[used++] = kLastDigits[value & 31];
  value >>= 5;
  while (value > 0) {
    digits[used++] = kContinuationDigits[value & 31];
    value >>= 5;
  }
  while (used > 0) out += digits[--used];
}

struct ShardWriter {
  std::string Folder;
  HostOutput File;
  int Number = 0;
  int64_t Bytes = 0;
  bool AnyWord = false;
  std::string Manifest;  // "first",bytes,...
  std::string FirstWord;
  std::string Text;      // the shard's bytes not yet put out
  // The word in progress.
  std::string Word;
  uint64_t End = 0;  // the end of its last run written
  uint64_t PendingFrom = 0;
  uint64_t PendingCount = 0;  // 0: none
};

void PutShard(ShardWriter& shards, std::string_view text) {
  shards.Text.append(text);
  shards.Bytes += static_cast<int64_t>(text.size());
  if (shards.Text.size() >= 16 * 1024) {
    PutText(shards.File, shards.Text);
    shards.Text.clear();
  }
}

void CloseShard(ShardWriter& shards) {
  if (!shards.AnyWord) return;
  PutShard(shards, "]\n");
  PutText(shards.File, shards.Text);
  shards.Text.clear();
  CloseHostOutput(shards.File);
  if (!shards.Manifest.empty()) shards.Manifest += ',';
  shards.Manifest += '"' + shards.FirstWord + "\"," + std::to_string(shards.Bytes);
  shards.AnyWord = false;
  shards.Number += 1;
}

// Writes the word's pending run.
void PutRun(ShardWriter& shards) {
  if (shards.PendingCount == 0) return;
  std::string digits;
  uint64_t gap = shards.PendingFrom - shards.End;
  uint64_t count = shards.PendingCount;
  AppendDigits(digits, gap << 1 | (count > 1 ? 1 : 0));
  if (count > 1) AppendDigits(digits, count - 2);
  PutShard(shards, digits);
  shards.End = shards.PendingFrom + count;
  shards.PendingCount = 0;
}

// Runs come in order of their start: one that meets or overlaps the
// pending run joins it.
void AddRun(ShardWriter& shards, uint64_t from, uint64_t count) {
  uint64_t pendingEnd = shards.PendingFrom + shards.PendingCount;
  if (shards.PendingCount > 0 && from <= pendingEnd) {
    if (from + count > pendingEnd) shards.PendingCount = from + count - shards.PendingFrom;
    return;
  }
  PutRun(shards);
  shards.PendingFrom = from;
  shards.PendingCount = count;
}

void StartWord(ShardWriter& shards, std::string_view word) {
  if (shards.AnyWord) {
    // The postings of the word before end here.
    PutRun(shards);
    PutShard(shards, "\"");
    if (static_cast<size_t>(shards.Bytes) >= kShardBytes) CloseShard(shards);
  }
  if (!shards.AnyWord) {
    OpenHostOutput(shards.File, shards.Folder + "/w" + std::to_string(shards.Number) + ".json");
    shards.AnyWord = true;
    shards.Bytes = 0;
    shards.FirstWord = std::string(word);
    PutShard(shards, "[\"");
  } else {
    PutShard(shards, ",\"");
  }
  shards.Word = std::string(word);
  shards.End = 0;
  shards.PendingCount = 0;
  PutShard(shards, word);
  PutShard(shards, "\",\"");
}

void MergeRuns(IndexState& state) {
  std::vector<RunReader> readers(state.Runs.size());
  // The memory of the merge stays near kRunBytes however many runs there are.
  size_t each = std::max<size_t>(4 * kRecordMost, std::min<size_t>(256 * 1024, kRunBytes / (readers.size() + 1)));
  for (size_t i = 0; i < readers.size(); ++i) {
    readers[i].Next = state.Runs[i].Begin;
    readers[i].End = state.Runs[i].End;
    readers[i].Buffer.reserve(each);
  }
  auto later = [&](size_t a, size_t b) {
    if (readers[a].Key != readers[b].Key) return readers[a].Key > readers[b].Key;
    int order = readers[a].Word.compare(readers[b].Word);
    if (order != 0) return order > 0;
    if (readers[a].From != readers[b].From) return readers[a].From > readers[b].From;
    return readers[a].Count < readers[b].Count;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
  for (size_t i = 0; i < readers.size(); ++i) {
    if (Advance(state, readers[i])) heap.push(i);
  }
  ShardWriter shards;
  shards.Folder = state.Folder;
  bool anyWord = false;  // a word has started
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    RunReader& reader = readers[i];
    if (!anyWord || reader.Word != shards.Word) {
      StartWord(shards, reader.Word);
      anyWord = true;
    }
    AddRun(shards, reader.From, reader.Count);
    if (Advance(state, reader)) heap.push(i);
  }
  if (shards.AnyWord) {
    PutRun(shards);
    PutShard(shards, "\"");
  }
  CloseShard(shards);

  HostOutput manifest;
  OpenHostOutput(manifest, state.Folder + "/index.json");
  PutText(manifest, "{\"entries\":" + std::to_string(state.Entries) + ",\"chunk\":" + std::to_string(kEntriesPerChunk) +
                        ",\"shards\":[" + shards.Manifest + "]}\n");
  CloseHostOutput(manifest);
}

}  // namespace

void StartSearchIndex(const std::string& folder) {
  IndexState& state = State();
  state = IndexState{};
  state.Folder = folder;
  state.Active = CreateSiteSubfolder(folder);
}

void IndexDirectory(std::string_view conference, std::string_view directory, std::string_view pageBase) {
  IndexState& state = State();
  if (!state.Active) return;
  EndDirectory(state);
  state.DirectoryJson = "[";
  AppendJson(state.DirectoryJson, conference);
  state.DirectoryJson += ',';
  AppendJson(state.DirectoryJson, directory);
  state.DirectoryJson += ',';
  AppendJson(state.DirectoryJson, pageBase);
  state.DirectoryJson += ']';
  state.DirectoryFirst = state.Entries;
  state.DirectoryInChunk = -1;
  AppendWords(state.TitleWords, directory);
}

void IndexEntry(const SearchEntry& entry) {
  IndexState& state = State();
  if (!state.Active) return;
  if (state.DirectoryInChunk < 0) {
    if (state.ChunkDirectoryCount > 0) state.ChunkDirectories += ',';
    state.ChunkDirectories += state.DirectoryJson;
    state.DirectoryInChunk = state.ChunkDirectoryCount++;
  }
  std::string& text = state.ChunkEntries;
  if (state.ChunkSize > 0) text += ",\n";
  text += '[';
  AppendJson(text, entry.Name);
  text += ',';
  AppendNumber(text, entry.Size);
  text += ',';
  AppendJson(text, entry.When);
  text += ',';
  std::string_view shown = entry.Description.substr(0, kShownDescriptionBytes);
  AppendJson(text, shown);
  text += ',';
  AppendNumber(text, state.DirectoryInChunk);
  text += ',';
  AppendNumber(text, entry.Page);
  text += ',';
  AppendNumber(text, entry.Line);
  text += ']';

  // The entry's words (AddPairs takes each once).
  std::string& words = state.EntryWords;
  words.clear();
  AppendWords(words, entry.Name);
  AppendWords(words, entry.Description);
  uint32_t number = state.Entries++;
  AddPairs(state, words, number, 1);
  state.ChunkSize += 1;
  if (state.ChunkSize == kEntriesPerChunk) WriteChunk(state);
}

void EndIndexDirectory() {
  IndexState& state = State();
  if (!state.Active) return;
  EndDirectory(state);
}

void FinishSearchIndex() {
  IndexState& state = State();
  if (!state.Active) return;
  EndDirectory(state);
  WriteChunk(state);
  SpillRun(state);
  if (state.Active) MergeRuns(state);
  CloseScratchFile(state.Scratch);
  state = IndexState{};
}

void DropSearchIndex() {
  IndexState& state = State();
  CloseScratchFile(state.Scratch);
  state = IndexState{};
}

std::string WordsForTesting(std::string_view text) {
  std::string words;
  AppendWords(words, text);
  return words;
}
