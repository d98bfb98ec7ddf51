// The search index of the web pages, in fragments that the search script
// loads as a query needs them, so that a query reads a few small files
// whatever the size of the board. All of it lies in the site's folder
// "search":
//
// - index.json: {"entries": N, "chunk": C, "shards": [first word, bytes,
//   from, ...]}, the first word, the size and "from" of every word shard, in
//   word order.
// - w0.json, w1.json, ...: the word shards. Shard k holds the words from its
//   first word up to (not including) the next shard's first, in order, as
//   one array [word, postings, word, postings, ...]. A shard is closed at
//   the first word after kShardBytes bytes; a word whose postings fill it
//   goes on in the next shard (and the next...), where it is the first word
//   again. "from" is then the first entry of its postings there (they never
//   hold an entry before it, and the shard before never one from it on),
//   else 0. So a query can read a common word's shards one at a time, in
//   the order of its entries, and stop once it has hits enough.
// - e0.json, e1.json, ...: the entries, C to a file in the run's order
//   (entry number n is in file n / C): {"d": [[conference, directory, page
//   base], ...], "e": [[name, size, date or state, description, directory
//   (its place in "d"), page number, line number], ...]}. The entry's line
//   on its directory's page carries the anchor "l" + line number; page 1 is
//   BASE.html, page p BASE-p.html.
//
// A word is a run of ASCII letters and digits, lower-cased, at most
// kWordBytes long (longer ones cut). An entry's words are those of its name
// and its description (the continuation lines with it); a directory's title
// gives its words to every entry of the directory.
//
// The postings of a word are the entry numbers that hold it, as runs
// [from, from + count) in order, written as a string of numbers: for each
// run, (gap << 1 | more) where gap is `from` less the end of the run before
// in the same shard (0 at first) and `more` tells that count - 2 follows;
// each number in base 32, most significant digit first, every digit but the
// last from kContinuationDigits and the last from kLastDigits. Runs that
// meet are mostly joined, but two may meet (a gap of 0).
//
// The words of the entries are gathered in memory (a table of words, their
// postings in one array) up to kRunBytes, then written in word order to a
// scratch file as a run: a record per word with its postings already
// written as above. At the end the runs are merged into the shards, a
// record at a time (a word's records come in the order of the runs, which
// is the order of its entries), in three ranges of words at once on threads
// of their own, sharing the read buffers' memory. So the memory held is
// bounded whatever the board.
//
// The index is made in two parts, each fed the same directories and entries
// on a thread of its own: the entry files, and the words (its shards and
// index.json). Their host failures are recorded as that thread's (see
// DeferHostFailures).
#ifndef DORIK_WRITERS_SEARCHINDEX_H
#define DORIK_WRITERS_SEARCHINDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view kSearchFolderName = "search";
constexpr size_t kEntriesPerChunk = 128;
constexpr size_t kShardBytes = 32 * 1024;
constexpr size_t kWordBytes = 24;
constexpr size_t kRunBytes = 2 << 20;
constexpr size_t kShownDescriptionBytes = 120;
constexpr std::string_view kContinuationDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~()";
constexpr std::string_view kLastDigits = "0123456789abcdefghijklmnopqrstuv";

enum class SearchPart : uint8_t { EntryFiles, Words };

// Starts both parts of the index in the folder `folder` (created here).
void StartSearchIndex(const std::string& folder);

// A directory whose entries follow; `conference` and `directory` are
// visible text, `pageBase` the page's name without ".html".
void IndexDirectory(SearchPart part, std::string_view conference, std::string_view directory,
                    std::string_view pageBase);

struct SearchEntry {
  std::string_view Name;
  int64_t Size = 0;
  std::string_view When;         // the date, or the state
  std::string_view Description;  // visible text, continuation lines included
  int Page = 1;
  int Line = 0;
};
void IndexEntry(SearchPart part, const SearchEntry& entry);

// The end of the directory's entries.
void EndIndexDirectory(SearchPart part);

// Writes what is left of the part: the last entries, or the word shards and
// index.json.
void FinishSearchIndex(SearchPart part);

// Closes every file of both parts after a failure (the writers have
// stopped); nothing more is written.
void DropSearchIndex();

// For tests: the lower-cased words of `text`, in order, repeats kept.
std::string WordsForTesting(std::string_view text);

#endif
