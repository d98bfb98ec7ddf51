#include "writers/SearchIndex.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SiteFiles.h"
#include "writers/WebText.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// A word in memory: its bytes in the table's text, its last posting and
// how many it has.
struct WordRecord {
  uint32_t TextAt = 0;
  uint32_t Hash = 0;
  uint32_t Tail = kNone;
  uint32_t Length = 0;
  uint32_t Postings = 0;
  uint32_t Place = 0;  // where its postings go when the run is written
};

// Entries [From, From + Count) hold word number Word.
struct Posting {
  uint32_t From = 0;
  uint32_t Count = 0;
  uint32_t Word = 0;
};

// A posting in a run being written, by word.
struct Span {
  uint32_t From;
  uint32_t Count;
};

// The words of the entries since the last run was written: an open
// addressing table of word numbers, the words' bytes in one text.
struct WordTable {
  std::vector<uint32_t> Slots;  // a word number or kNone; a power of two long
  std::vector<WordRecord> Records;
  std::vector<Posting> Postings;
  std::string Text;
  // For writing a run: the words in order, their postings by word.
  std::vector<std::pair<uint64_t, uint32_t>> Order;
  std::vector<Span> ByWord;
};

// What a word costs in memory: its record, its slots, its place in the order
// of the run written, its bytes; a posting, itself and its place by word.
constexpr size_t kWordCost = sizeof(WordRecord) + 2 * sizeof(uint32_t) + 16;
constexpr size_t kPostingCost = sizeof(Posting) + sizeof(Span);

size_t TableBytes(const WordTable& table) {
  return table.Records.size() * kWordCost + table.Text.size() + table.Postings.size() * kPostingCost;
}

// A word's first eight bytes, the first the most significant (zeros after
// its end): keys in order are words in order, as far as they go.
uint64_t KeyOf(std::string_view word) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0);
  return key;
}

// A sorted run in the scratch file: for each word in order, a record
// [length][word][first entry][end][bytes of postings][postings], the
// postings as the shards write them but the first gap counted from the
// first entry (so it is 0; the merge writes the real one).
//
// The merge runs in kMergeParts parts at once, each over the words of a
// range (the ranges are chosen from the first run's words): each run notes
// where each part's words start.
constexpr int kMergeParts = 3;
// Fewer runs merge in one part.
constexpr size_t kPartedRuns = 4;

struct Run {
  int64_t Begin = 0;
  int64_t End = 0;
  bool Parted = false;  // Parts holds where each part's words start
  int64_t Parts[kMergeParts + 1] = {};
};

// The most a record's head takes: the length, the word, three numbers.
constexpr size_t kHeadMost = 1 + kWordBytes + 3 * 10;

// Reads a run back record by record.
struct RunReader {
  int64_t Next = 0;  // the file's next byte to read
  int64_t End = 0;
  std::vector<char> Buffer;
  size_t Size = 0;  // bytes held in Buffer
  size_t At = 0;
  // The current record.
  uint64_t Key = 0;  // KeyOf(Word)
  std::string_view Word;
  uint64_t First = 0;
  uint64_t Last = 0;      // the end of its last run
  uint64_t Left = 0;      // bytes of its postings not yet taken
};

// The entry files' part: the chunk of entries in progress.
struct EntryFilesState {
  bool Active = false;
  std::string Folder;
  uint32_t Entries = 0;  // entries so far
  std::string DirectoryJson;  // [conference, directory, page base]
  int DirectoryInChunk = -1;  // its place in the chunk's "d", -1 before its first entry there
  std::string ChunkDirectories;
  std::string ChunkEntries;
  int ChunkDirectoryCount = 0;
  size_t ChunkSize = 0;
};

// The word shards' part: the words in memory, and the runs written.
struct IndexState {
  bool Active = false;
  std::string Folder;
  uint32_t Entries = 0;  // entries so far

  // The directory in progress.
  std::string Title;          // its title's visible text
  uint32_t DirectoryFirst = 0;
  std::vector<uint32_t> TitlePostings;  // the title's words' postings in the table

  WordTable Words;
  int Scratch = -1;
  int64_t ScratchSize = 0;
  std::vector<Run> Runs;
  // The first words of the merge's parts after the first.
  std::string Splits[kMergeParts - 1];
  bool SplitsChosen = false;
  std::string Out;     // run bytes waiting to be written
  std::string Digits;  // scratch for one word's postings
};

IndexState& State() {
  static IndexState state;
  return state;
}

EntryFilesState& Files() {
  static EntryFilesState state;
  return state;
}

// Lower-case letters and digits stand for themselves, upper-case letters
// for their lower case, everything else ends a word (0).
struct WordBytes {
  char Of[256];
};

constexpr WordBytes MakeWordBytes() {
  WordBytes table{};
  for (int c = '0'; c <= '9'; ++c) table.Of[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table.Of[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table.Of[c] = static_cast<char>(c - 'A' + 'a');
  return table;
}

constexpr WordBytes kWordByte = MakeWordBytes();

// Calls `use(word)` for each word of `text`, lower-cased and cut at kWordBytes.
template <typename Use>
void ForEachWord(std::string_view text, Use&& use) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = at + text.size();
  char word[kWordBytes];
  while (at < end) {
    while (at < end && kWordByte.Of[*at] == 0) ++at;
    size_t length = 0;
    while (at < end && kWordByte.Of[*at] != 0) {
      if (length < kWordBytes) word[length++] = kWordByte.Of[*at];
      ++at;
    }
    if (length == 0) break;
    use(std::string_view(word, length));
  }
}

uint32_t HashOf(std::string_view word) {
  uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (char c : word) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return static_cast<uint32_t>(hash >> 32 ^ hash);
}

std::string_view WordOf(const WordTable& table, const WordRecord& record) {
  return std::string_view(table.Text.data() + record.TextAt, record.Length);
}

void Grow(WordTable& table) {
  size_t size = table.Slots.empty() ? 4096 : table.Slots.size() * 2;
  std::vector<uint32_t>(size, kNone).swap(table.Slots);
  size_t mask = size - 1;
  for (uint32_t number = 0; number < table.Records.size(); ++number) {
    size_t slot = table.Records[number].Hash & mask;
    while (table.Slots[slot] != kNone) slot = (slot + 1) & mask;
    table.Slots[slot] = number;
  }
}

// The word's record in the table, added when new.
WordRecord& Find(WordTable& table, std::string_view word) {
  if (table.Records.size() * 2 >= table.Slots.size()) Grow(table);
  uint32_t hash = HashOf(word);
  size_t mask = table.Slots.size() - 1;
  size_t slot = hash & mask;
  while (table.Slots[slot] != kNone) {
    WordRecord& record = table.Records[table.Slots[slot]];
    if (record.Hash == hash && WordOf(table, record) == word) return record;
    slot = (slot + 1) & mask;
  }
  table.Slots[slot] = static_cast<uint32_t>(table.Records.size());
  WordRecord& record = table.Records.emplace_back();
  record.TextAt = static_cast<uint32_t>(table.Text.size());
  record.Length = static_cast<uint32_t>(word.size());
  record.Hash = hash;
  table.Text.append(word);
  return record;
}

uint32_t Append(WordTable& table, WordRecord& record, uint32_t from, uint32_t count) {
  uint32_t number = static_cast<uint32_t>(table.Postings.size());
  uint32_t word = static_cast<uint32_t>(&record - table.Records.data());
  table.Postings.push_back(Posting{from, count, word});
  record.Tail = number;
  record.Postings += 1;
  return number;
}

// The entry `number` holds `word` (once, however often it says it).
void AddEntryWord(WordTable& table, std::string_view word, uint32_t number) {
  WordRecord& record = Find(table, word);
  if (record.Tail != kNone) {
    Posting& last = table.Postings[record.Tail];
    if (number < last.From + last.Count) return;
    if (number == last.From + last.Count) {
      last.Count += 1;
      return;
    }
  }
  Append(table, record, number, 1);
}

// The directory's title words stand for its entries from DirectoryFirst on;
// their postings are counted when the directory ends (or the run is
// written).
void AddTitleWords(IndexState& state) {
  state.TitlePostings.clear();
  WordTable& table = state.Words;
  ForEachWord(state.Title, [&](std::string_view word) {
    WordRecord& record = Find(table, word);
    if (record.Tail != kNone && table.Postings[record.Tail].From == state.DirectoryFirst &&
        std::find(state.TitlePostings.begin(), state.TitlePostings.end(), record.Tail) != state.TitlePostings.end()) {
      return;
    }
    state.TitlePostings.push_back(Append(table, record, state.DirectoryFirst, 0));
  });
}

void CountTitleWords(IndexState& state) {
  uint32_t count = state.Entries - state.DirectoryFirst;
  for (uint32_t number : state.TitlePostings) {
    Posting& posting = state.Words.Postings[number];
    posting.Count = std::max(posting.Count, count);
  }
  state.TitlePostings.clear();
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

void AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Writes the run `from`, `count` after a run that ended at `end`.
void AppendRun(std::string& out, uint64_t end, uint64_t from, uint64_t count) {
  AppendDigits(out, (from - end) << 1 | (count > 1 ? 1 : 0));
  if (count > 1) AppendDigits(out, count - 2);
}

void FlushOut(IndexState& state) {
  if (state.Out.empty()) return;
  ScratchAppend(state.Scratch, state.Out);
  state.ScratchSize += static_cast<int64_t>(state.Out.size());
  state.Out.clear();
}

// Writes a word's postings as a record of the run; false when it has none.
bool PutRecord(IndexState& state, const WordRecord& record, const Span* postings) {
  const WordTable& table = state.Words;
  std::string& digits = state.Digits;
  digits.clear();
  uint64_t first = 0, from = 0, end = 0, written = 0;
  bool any = false;
  for (uint32_t at = 0; at < record.Postings; ++at) {
    const Span& posting = postings[at];
    if (posting.Count == 0) continue;
    if (any && posting.From <= end) {
      // Meets or overlaps the run before (a title's run and its entries).
      end = std::max<uint64_t>(end, posting.From + posting.Count);
      continue;
    }
    if (any) {
      AppendRun(digits, written, from, end - from);
      written = end;
    } else {
      first = posting.From;
      written = first;
      any = true;
    }
    from = posting.From;
    end = posting.From + posting.Count;
  }
  if (!any) return false;
  AppendRun(digits, written, from, end - from);
  std::string_view word = WordOf(table, record);
  state.Out += static_cast<char>(word.size());
  state.Out.append(word);
  AppendVarint(state.Out, first);
  AppendVarint(state.Out, end);
  AppendVarint(state.Out, digits.size());
  state.Out.append(digits);
  if (digits.capacity() > 64 * 1024) std::string().swap(digits);
  return true;
}

void ClearTable(WordTable& table) {
  // The table keeps its memory for the next run (it grew to it).
  std::fill(table.Slots.begin(), table.Slots.end(), kNone);
  table.Records.clear();
  table.Postings.clear();
  table.Text.clear();
}

// Sorts the words in memory and writes them, with their postings, as a run
// of the scratch file. A directory in progress goes on in the next run.
void SpillRun(IndexState& state) {
  WordTable& table = state.Words;
  if (table.Records.empty()) return;
  if (state.Scratch < 0) state.Scratch = OpenScratchFile(state.Folder);
  if (state.Scratch < 0) {
    state.Active = false;
    return;
  }
  CountTitleWords(state);
  // Sorted by the words' first eight bytes, then the words whole where those agree.
  std::vector<std::pair<uint64_t, uint32_t>>& keyed = table.Order;
  keyed.clear();
  for (uint32_t number = 0; number < table.Records.size(); ++number) {
    keyed.emplace_back(KeyOf(WordOf(table, table.Records[number])), number);
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return WordOf(table, table.Records[a.second]) < WordOf(table, table.Records[b.second]);
  });
  // The postings by word, in the words' order, each word's in the order they came.
  uint32_t place = 0;
  for (const auto& entry : keyed) {
    WordRecord& record = table.Records[entry.second];
    record.Place = place;
    place += record.Postings;
  }
  std::vector<Span>& byWord = table.ByWord;
  byWord.resize(table.Postings.size());
  for (const Posting& posting : table.Postings) byWord[table.Records[posting.Word].Place++] = Span{posting.From, posting.Count};
  if (!state.SplitsChosen && keyed.size() >= 2 * kMergeParts) {
    // The words at even steps of this run's order.
    bool rising = true;
    for (int part = 1; part < kMergeParts; ++part) {
      size_t at = keyed.size() * static_cast<size_t>(part) / kMergeParts;
      state.Splits[part - 1] = std::string(WordOf(table, table.Records[keyed[at].second]));
      if (part > 1 && !(state.Splits[part - 2] < state.Splits[part - 1])) rising = false;
    }
    state.SplitsChosen = rising;
  }
  Run run;
  run.Begin = state.ScratchSize;
  run.Parted = state.SplitsChosen;
  int part = 1;  // the next part whose start is to be found
  const Span* next = byWord.data();
  for (const auto& entry : keyed) {
    const WordRecord& record = table.Records[entry.second];
    while (run.Parted && part < kMergeParts && !(WordOf(table, record) < state.Splits[part - 1])) {
      run.Parts[part++] = state.ScratchSize + static_cast<int64_t>(state.Out.size());
    }
    PutRecord(state, record, next);
    next += record.Postings;
    if (state.Out.size() >= 64 * 1024) FlushOut(state);
  }
  FlushOut(state);
  run.End = state.ScratchSize;
  run.Parts[0] = run.Begin;
  while (part <= kMergeParts) run.Parts[part++] = run.End;
  if (run.End > run.Begin) state.Runs.push_back(run);
  ClearTable(table);
  // The directory's title goes on for its entries after these.
  state.DirectoryFirst = state.Entries;
  if (!state.Title.empty()) AddTitleWords(state);
}

void WriteChunk(EntryFilesState& state) {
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
  CountTitleWords(state);
  state.Title.clear();
}

// ---- The merge ----

bool ReadVarint(const char* data, size_t size, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < size; shift += 7) {
    unsigned char byte = static_cast<unsigned char>(data[at++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Keeps at least `want` bytes (or the rest of the run) in the reader's buffer.
void Fill(const IndexState& state, RunReader& reader, size_t want) {
  if (reader.Size - reader.At >= want || reader.Next >= reader.End) return;
  size_t rest = reader.Size - reader.At;
  std::memmove(reader.Buffer.data(), reader.Buffer.data() + reader.At, rest);
  size_t room = reader.Buffer.size() - rest;
  size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), reader.End - reader.Next));
  ScratchRead(state.Scratch, reader.Next, reader.Buffer.data() + rest, take);
  reader.Next += static_cast<int64_t>(take);
  reader.Size = rest + take;
  reader.At = 0;
}

// Moves to the reader's next record; false at the end of its run (or at
// bytes that are not a record).
bool Advance(const IndexState& state, RunReader& reader) {
  // What is left of the record before.
  while (reader.Left > 0) {
    size_t skip = static_cast<size_t>(std::min<uint64_t>(reader.Left, reader.Size - reader.At));
    reader.At += skip;
    reader.Left -= skip;
    if (reader.Left > 0) {
      Fill(state, reader, 1);
      if (reader.At >= reader.Size) return false;
    }
  }
  Fill(state, reader, kHeadMost + 1);
  const char* data = reader.Buffer.data();
  size_t at = reader.At;
  if (at >= reader.Size) return false;
  size_t length = static_cast<unsigned char>(data[at++]);
  if (length == 0 || at + length > reader.Size) return false;
  reader.Word = std::string_view(data + at, length);
  at += length;
  uint64_t bytes = 0;
  if (!ReadVarint(data, reader.Size, at, reader.First) || !ReadVarint(data, reader.Size, at, reader.Last) ||
      !ReadVarint(data, reader.Size, at, bytes) || bytes == 0) {
    return false;
  }
  reader.Key = KeyOf(reader.Word);
  reader.At = at;
  reader.Left = bytes;
  return true;
}

struct ShardWriter {
  std::string Folder;
  std::string Name;  // of its files, before their numbers
  HostOutput File;
  int Number = 0;
  int64_t Bytes = 0;
  bool AnyWord = false;
  std::string Manifest;  // "first",bytes,from,...
  std::string FirstWord;
  uint64_t From = 0;     // the first entry of the first word's postings, when it goes on from the shard before
  std::string Text;      // the shard's bytes not yet put out
  // The word in progress.
  std::string Word;
  uint64_t End = 0;  // the end of its last run written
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
  shards.Manifest += '"' + shards.FirstWord + "\"," + std::to_string(shards.Bytes) + ',' + std::to_string(shards.From);
  shards.AnyWord = false;
  shards.Number += 1;
}

void OpenShard(ShardWriter& shards, std::string_view word, uint64_t from) {
  OpenHostOutput(shards.File, shards.Folder + "/" + shards.Name + std::to_string(shards.Number) + ".json");
  shards.AnyWord = true;
  shards.Bytes = 0;
  shards.FirstWord = std::string(word);
  shards.From = from;
  PutShard(shards, "[\"");
}

void StartWord(ShardWriter& shards, std::string_view word) {
  if (shards.AnyWord) {
    // The postings of the word before end here.
    PutShard(shards, "\"");
    if (static_cast<size_t>(shards.Bytes) >= kShardBytes) CloseShard(shards);
  }
  if (!shards.AnyWord) {
    OpenShard(shards, word, 0);
  } else {
    PutShard(shards, ",\"");
  }
  shards.Word.assign(word);
  shards.End = 0;
  PutShard(shards, word);
  PutShard(shards, "\",\"");
}

// A word's postings that filled the shard go on in the next, from entry
// `from`: its first gap there is counted from 0.
void ContinueWord(ShardWriter& shards, uint64_t from) {
  PutShard(shards, "\"");
  CloseShard(shards);
  OpenShard(shards, shards.Word, from);
  PutShard(shards, shards.Word);
  PutShard(shards, "\",\"");
  shards.End = 0;
}

// The reader's record's postings go on the word's: their first gap, counted
// from the record's first entry, becomes the gap from the last run written.
void PutPostings(const IndexState& state, ShardWriter& shards, RunReader& reader) {
  Fill(state, reader, 1);
  if (reader.At >= reader.Size) return;
  int head = static_cast<int>(kLastDigits.find(reader.Buffer[reader.At]));
  if (head < 0 || head > 1 || reader.First < shards.End) return;
  reader.At += 1;
  reader.Left -= 1;
  std::string gap;
  AppendDigits(gap, (reader.First - shards.End) << 1 | static_cast<uint64_t>(head));
  PutShard(shards, gap);
  while (reader.Left > 0) {
    Fill(state, reader, 1);
    size_t take = static_cast<size_t>(std::min<uint64_t>(reader.Left, reader.Size - reader.At));
    if (take == 0) return;
    PutShard(shards, std::string_view(reader.Buffer.data() + reader.At, take));
    reader.At += take;
    reader.Left -= take;
  }
  shards.End = reader.Last;
}

// A heap of readers, the least record on top (word, then run: the runs
// hold entries in the order of the run).
struct ReaderHeap {
  std::vector<RunReader>& Readers;
  std::vector<uint32_t> Heap;

  bool Before(uint32_t a, uint32_t b) const {
    const RunReader& x = Readers[a];
    const RunReader& y = Readers[b];
    if (x.Key != y.Key) return x.Key < y.Key;
    int order = x.Word.compare(y.Word);
    if (order != 0) return order < 0;
    return a < b;
  }

  void Down(size_t at) {
    size_t size = Heap.size();
    for (;;) {
      size_t least = at;
      size_t left = 2 * at + 1;
      if (left < size && Before(Heap[left], Heap[least])) least = left;
      if (left + 1 < size && Before(Heap[left + 1], Heap[least])) least = left + 1;
      if (least == at) return;
      std::swap(Heap[at], Heap[least]);
      at = least;
    }
  }
};

// What a part of the merge wrote.
struct MergedPart {
  int Shards = 0;
  std::string Manifest;
  HostFailure Failure;  // of a part on a thread of its own
};

std::string PartName(int part) { return part == 0 ? "w" : "p" + std::to_string(part) + "-"; }

// Merges the words of part `part` of `parts` into shards of its own names.
void MergePart(const IndexState& state, int part, int parts, MergedPart& merged) {
  std::vector<RunReader> readers(state.Runs.size());
  // The memory of the merge stays near kRunBytes however many runs there are.
  size_t each = std::max<size_t>(
      4 * kHeadMost, std::min<size_t>(256 * 1024, kRunBytes / static_cast<size_t>(parts) / (readers.size() + 1)));
  for (size_t i = 0; i < readers.size(); ++i) {
    const Run& run = state.Runs[i];
    readers[i].Next = parts > 1 ? run.Parts[part] : run.Begin;
    readers[i].End = parts > 1 ? run.Parts[part + 1] : run.End;
    readers[i].Buffer.resize(each);
  }
  ReaderHeap heap{readers, {}};
  for (uint32_t i = 0; i < readers.size(); ++i) {
    if (Advance(state, readers[i])) heap.Heap.push_back(i);
  }
  for (size_t at = heap.Heap.size(); at-- > 0;) heap.Down(at);
  ShardWriter shards;
  shards.Folder = state.Folder;
  shards.Name = PartName(part);
  bool anyWord = false;  // a word has started
  while (!heap.Heap.empty()) {
    uint32_t i = heap.Heap.front();
    RunReader& reader = readers[i];
    if (!anyWord || reader.Word != shards.Word) {
      StartWord(shards, reader.Word);
      anyWord = true;
    } else if (static_cast<size_t>(shards.Bytes) >= kShardBytes) {
      ContinueWord(shards, reader.First);
    }
    PutPostings(state, shards, reader);
    if (Advance(state, reader)) {
      heap.Down(0);
    } else {
      heap.Heap.front() = heap.Heap.back();
      heap.Heap.pop_back();
      if (!heap.Heap.empty()) heap.Down(0);
    }
  }
  if (shards.AnyWord) PutShard(shards, "\"");
  CloseShard(shards);
  merged.Shards = shards.Number;
  merged.Manifest = std::move(shards.Manifest);
}

void MergeRuns(IndexState& state) {
  bool parted = state.Runs.size() >= kPartedRuns;
  for (const Run& run : state.Runs) parted = parted && run.Parted;
  int parts = parted ? kMergeParts : 1;
  std::vector<MergedPart> merged(static_cast<size_t>(parts));
  std::vector<std::thread> helpers;
  for (int part = 1; part < parts; ++part) {
    helpers.emplace_back([&state, &merged, part, parts] {
      MergedPart& mine = merged[static_cast<size_t>(part)];
      DeferHostFailures(&mine.Failure);
      MergePart(state, part, parts, mine);
      DeferHostFailures(nullptr);
    });
  }
  MergePart(state, 0, parts, merged[0]);
  for (std::thread& helper : helpers) helper.join();
  // The shards of the later parts take the numbers after those before.
  std::string manifest = merged[0].Manifest;
  int number = merged[0].Shards;
  for (int part = 1; part < parts; ++part) {
    const MergedPart& done = merged[static_cast<size_t>(part)];
    RecordHostFailure(done.Failure);
    for (int shard = 0; shard < done.Shards; ++shard) {
      RenameSiteFile(state.Folder + "/" + PartName(part) + std::to_string(shard) + ".json",
                     state.Folder + "/w" + std::to_string(number++) + ".json");
    }
    if (!manifest.empty() && !done.Manifest.empty()) manifest += ',';
    manifest += done.Manifest;
  }

  HostOutput file;
  OpenHostOutput(file, state.Folder + "/index.json");
  PutText(file, "{\"entries\":" + std::to_string(state.Entries) + ",\"chunk\":" + std::to_string(kEntriesPerChunk) +
                    ",\"shards\":[" + manifest + "]}\n");
  CloseHostOutput(file);
}

}  // namespace

void StartSearchIndex(const std::string& folder) {
  bool made = CreateSiteSubfolder(folder);
  IndexState& state = State();
  state = IndexState{};
  state.Folder = folder;
  state.Active = made;
  EntryFilesState& files = Files();
  files = EntryFilesState{};
  files.Folder = folder;
  files.Active = made;
}

void IndexDirectory(SearchPart part, std::string_view conference, std::string_view directory,
                    std::string_view pageBase) {
  if (part == SearchPart::EntryFiles) {
    EntryFilesState& files = Files();
    if (!files.Active) return;
    files.DirectoryJson = "[";
    AppendJson(files.DirectoryJson, conference);
    files.DirectoryJson += ',';
    AppendJson(files.DirectoryJson, directory);
    files.DirectoryJson += ',';
    AppendJson(files.DirectoryJson, pageBase);
    files.DirectoryJson += ']';
    files.DirectoryInChunk = -1;
    return;
  }
  IndexState& state = State();
  if (!state.Active) return;
  EndDirectory(state);
  state.DirectoryFirst = state.Entries;
  state.Title.assign(directory);
  AddTitleWords(state);
}

void IndexEntry(SearchPart part, const SearchEntry& entry) {
  if (part == SearchPart::EntryFiles) {
    EntryFilesState& files = Files();
    if (!files.Active) return;
    if (files.DirectoryInChunk < 0) {
      if (files.ChunkDirectoryCount > 0) files.ChunkDirectories += ',';
      files.ChunkDirectories += files.DirectoryJson;
      files.DirectoryInChunk = files.ChunkDirectoryCount++;
    }
    std::string& text = files.ChunkEntries;
    if (files.ChunkSize > 0) text += ",\n";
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
    AppendNumber(text, files.DirectoryInChunk);
    text += ',';
    AppendNumber(text, entry.Page);
    text += ',';
    AppendNumber(text, entry.Line);
    text += ']';
    files.Entries += 1;
    files.ChunkSize += 1;
    if (files.ChunkSize == kEntriesPerChunk) WriteChunk(files);
    return;
  }
  IndexState& state = State();
  if (!state.Active) return;
  // The entry's words, each once.
  uint32_t number = state.Entries++;
  WordTable& table = state.Words;
  auto add = [&](std::string_view word) { AddEntryWord(table, word, number); };
  ForEachWord(entry.Name, add);
  ForEachWord(entry.Description, add);
  if (TableBytes(table) >= kRunBytes) SpillRun(state);
}

void EndIndexDirectory(SearchPart part) {
  if (part == SearchPart::EntryFiles) return;
  IndexState& state = State();
  if (!state.Active) return;
  EndDirectory(state);
}

void FinishSearchIndex(SearchPart part) {
  if (part == SearchPart::EntryFiles) {
    EntryFilesState& files = Files();
    if (files.Active) WriteChunk(files);
    files = EntryFilesState{};
    return;
  }
  IndexState& state = State();
  if (!state.Active) return;
  EndDirectory(state);
  SpillRun(state);
  // The table's memory goes before the merge takes its own.
  state.Words = WordTable{};
  if (state.Active) MergeRuns(state);
  CloseScratchFile(state.Scratch);
  state = IndexState{};
}

void DropSearchIndex() {
  IndexState& state = State();
  CloseScratchFile(state.Scratch);
  state = IndexState{};
  Files() = EntryFilesState{};
}

std::string WordsForTesting(std::string_view text) {
  std::string words;
  ForEachWord(text, [&](std::string_view word) {
    words.append(word);
    words += ' ';
  });
  return words;
}
