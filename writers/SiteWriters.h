// The web writer's three threads: one writes the pages, one the search
// index's words, one its entry files and summary.json, while the run's
// thread goes on with the listings.
//
// How they work together:
// - The run's thread describes what the site gets as typed commands
//   (SiteCommand), appended to the batch it fills; the texts of the
//   commands go into the batch's own text buffer, and a command names its
//   texts by place. It never writes a file of the site itself while the
//   writers run.
// - A full batch is handed to every writer through a ring of kSiteBatches
//   batches. Each writer runs every command of every batch, in order, on a
//   state of its own, and writes only the files of its job. The run's
//   thread waits only when the slower writer is kSiteBatches batches
//   behind, so the memory held is bounded (kSiteBatches + 1 batches of at
//   most kSiteBatchText bytes of text and kSiteBatchCommands commands).
// - A batch belongs to the run's thread until it is handed over, then to
//   the writers until all have released it; one mutex orders the hand-over
//   and the release, and nothing else is shared.
// - A writer never ends the run: its host failures are recorded (see
//   DeferHostFailures in SiteFiles.h), it runs no further command, and its
//   first failure is what the run's thread finds at the next hand-over and
//   at the end. The run's thread decides what follows (the site is given up,
//   the run goes on).
#ifndef DORIK_WRITERS_SITEWRITERS_H
#define DORIK_WRITERS_SITEWRITERS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/EntryStatistics.h"
#include "platform/SiteFiles.h"

enum class SiteCommandKind : uint8_t {
  BeginConference,     // Number: the conference; Texts[0]: its name
  BeginDirectory,      // Number: the list number; Texts: description, page name, banner
                       // (CR LF lines), the prefix of its download links ("": none);
                       // ShowBody; Counts
  PageBreak,           // the directory's next page starts, Number: its number (2, 3, ...)
  BodyPiece,           // Texts[0]: a piece of a body line; StartsLine, EndsLine
  EndDirectory,
  EndConference,       // Files and Bytes (kilobytes): the conference's totals
  StartNewFiles,       // Number: the days
  NewFilesSection,     // Texts: description, the directory's page name, banner
  NewFilesPageBreak,   // the new-files page's next page, Number: its number
  NewFilesPiece,       // Texts[0]: a piece of a line; StartsLine, EndsLine
  NewFilesEndSection,
  FinishNewFiles,      // Files and Bytes: the totals; Texts[0]: the closing box
  FinishSite,          // the last command: the index writer merges the search index's words
};

// A place in a batch's text.
struct SiteText {
  uint32_t At = 0;
  uint32_t Size = 0;
};

struct SiteCommand {
  SiteCommandKind Kind = SiteCommandKind::EndDirectory;
  bool StartsLine = false;
  bool EndsLine = false;
  bool ShowBody = false;
  int Number = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
  Tally Counts{};
  SiteText Texts[4];
};

struct SiteBatch {
  std::vector<SiteCommand> Commands;
  std::string Text;
};

constexpr int kSiteBatches = 4;
constexpr size_t kSiteBatchText = 256 * 1024;
constexpr size_t kSiteBatchCommands = 2048;

// Copies `text` into the batch's text.
SiteText AddSiteText(SiteBatch& batch, std::string_view text);
std::string_view SiteTextOf(const SiteBatch& batch, SiteText text);

// What a writer does with a batch; `writer` is 0 for the pages, 1 for the
// index's words, 2 for its entry files. Runs on the writer's thread.
using SiteWriterJob = void (*)(int writer, const SiteBatch& batch);

// Starts the writers.
void StartSiteWriters(SiteWriterJob job);

// The batch the run's thread fills.
SiteBatch& FillingSiteBatch();

// True when the filling batch should be handed over.
bool SiteBatchIsFull();

// Hands the filling batch to the writers once they are done with what
// its place in the ring held, and starts an empty one. False when a writer
// has failed (the batch is then dropped).
bool HandOverSiteBatch();

// Hands over what is left, waits for the writers to run it and end, and
// returns the first failure of any (Set false when none).
HostFailure StopSiteWriters();

// Gives back the memory of the batches.
void ReleaseSiteBatches();

#endif
