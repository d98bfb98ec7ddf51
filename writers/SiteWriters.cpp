/*
 * Runs a ring of batches between one filling thread and three writer threads. The filling thread
 * appends to Filling without the lock, and a hand-over swaps it into slot Handed % kSiteBatches
 * once Readers for that slot is 0. Each writer counts batches from 0, runs the job outside the
 * lock, then lowers Readers, so a slot is refilled only after all three have let it go. One
 * condition variable serves both waits. The calls go in the order start, fill and hand over, stop,
 * release.
 */
#include "writers/SiteWriters.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kWriters = 3;  // the pages, the index's words, its entry files

struct Writers {
  SiteWriterJob Job = nullptr;
  std::thread Threads[kWriters];
  std::mutex Lock;
  std::condition_variable Changed;
  // Batch n is Ring[n % kSiteBatches]; Readers counts the writers yet to run it.
  SiteBatch Ring[kSiteBatches];
  // 0 means the slot may be swapped; kWriters down to 1 means its batch must not be touched by the
  // filling thread.
  int Readers[kSiteBatches] = {};
  int64_t Handed = 0;  // batches handed over
  bool Stop = false;
  HostFailure Failure;  // the first failure of a writer
  // Outside the ring, so it is filled without the lock while all slots are still being read.
  SiteBatch Filling;
  bool Running = false;
};

// Made at the first call. A std::thread still joinable at destruction terminates the program, so
// started writers have to be stopped before exit.
Writers& Shared() {
  static Writers writers;
  return writers;
}

// Deferral is set on this thread with a local record, which the loop can test without the lock;
// only the copy in Shared() is seen by others.
void WriterLoop(int writer) {
  Writers& shared = Shared();
  HostFailure failure;
  DeferHostFailures(&failure);
  for (int64_t next = 0;; ++next) {
    int slot = static_cast<int>(next % kSiteBatches);
    {
      std::unique_lock<std::mutex> lock(shared.Lock);
      shared.Changed.wait(lock, [&] { return shared.Handed > next || shared.Stop; });
      // Stop alone does not end the loop: with Handed at 5 and next at 3, batches 3 and 4 are
      // still run before the writer leaves.
      if (shared.Handed <= next) break;
    }
    // After a failure the writer only releases what it is handed.
    if (!failure.Set) shared.Job(writer, shared.Ring[slot]);
    std::lock_guard<std::mutex> lock(shared.Lock);
    // Copied before the slot is released, so a thread woken by that release already finds the
    // failure. With several failing writers the first to get the lock is kept.
    if (failure.Set && !shared.Failure.Set) shared.Failure = failure;
    // A failed writer counts down too; otherwise the slot would never reach 0 and the hand-over
    // would wait forever.
    if (--shared.Readers[slot] == 0) shared.Changed.notify_all();
  }
  DeferHostFailures(nullptr);
}

void Clear(SiteBatch& batch) {
  batch.Commands.clear();
  batch.Text.clear();
}

}  // namespace

// Gives an offset, not a pointer, because the text may move as it grows. With 10 bytes already
// held, adding "abc" returns {10, 3}. Offsets are 32-bit, so a batch's text has to stay below 4
// GiB.
SiteText AddSiteText(SiteBatch& batch, std::string_view text) {
  SiteText place{static_cast<uint32_t>(batch.Text.size()), static_cast<uint32_t>(text.size())};
  batch.Text.append(text);
  return place;
}

// The view points into the batch and ends with the next append, clear or swap of its text.
std::string_view SiteTextOf(const SiteBatch& batch, SiteText text) {
  return std::string_view(batch.Text.data() + text.At, text.Size);
}

// Needs the threads of an earlier start to be joined: assigning to a joinable std::thread
// terminates the program. The plain writes here need no lock because they come before the threads
// are created.
void StartSiteWriters(SiteWriterJob job) {
  Writers& shared = Shared();
  shared.Job = job;
  for (int slot = 0; slot < kSiteBatches; ++slot) {
    Clear(shared.Ring[slot]);
    shared.Readers[slot] = 0;
  }
  Clear(shared.Filling);
  // Fullness is tested after appending, so the last texts may pass the limit; the extra 64 KiB
  // takes them without a reallocation.
  shared.Filling.Text.reserve(kSiteBatchText + 64 * 1024);
  shared.Filling.Commands.reserve(kSiteBatchCommands);
  shared.Handed = 0;
  shared.Stop = false;
  shared.Failure = HostFailure{};
  shared.Running = true;
  for (int writer = 0; writer < kWriters; ++writer) shared.Threads[writer] = std::thread(WriterLoop, writer);
}

SiteBatch& FillingSiteBatch() { return Shared().Filling; }

bool SiteBatchIsFull() {
  const SiteBatch& batch = Shared().Filling;
  return batch.Text.size() >= kSiteBatchText || batch.Commands.size() >= kSiteBatchCommands;
}

bool HandOverSiteBatch() {
  Writers& shared = Shared();
  bool failed = false;
  {
    std::unique_lock<std::mutex> lock(shared.Lock);
    int slot = static_cast<int>(shared.Handed % kSiteBatches);
    // Waits for the oldest batch: when Handed is 4 the slot is 0, still held until every writer
    // has finished batch 0.
    shared.Changed.wait(lock, [&] { return shared.Readers[slot] == 0; });
    failed = shared.Failure.Set;
    if (!failed) {
      // Swapping copies no text, and Filling gets back the buffers of a batch already run, whose
      // old content is cleared below.
      std::swap(shared.Ring[slot], shared.Filling);
      shared.Readers[slot] = kWriters;
      shared.Handed += 1;
      shared.Changed.notify_all();
    }
  }
  Clear(shared.Filling);
  return !failed;
}

// The Running test makes a call without a start, or a second call, return an empty failure instead
// of joining twice.
HostFailure StopSiteWriters() {
  Writers& shared = Shared();
  if (!shared.Running) return HostFailure{};
  // The result can be ignored: a refusal means shared.Failure is set, and that is returned at the
  // end.
  if (!shared.Filling.Commands.empty()) HandOverSiteBatch();
  {
    std::lock_guard<std::mutex> lock(shared.Lock);
    shared.Stop = true;
    shared.Changed.notify_all();
  }
  for (std::thread& thread : shared.Threads) thread.join();
  shared.Running = false;
  // Read without the lock, since the joins ensure no writer still changes it; this also catches a
  // failure in the very last batch.
  return shared.Failure;
}

// Takes no lock, so it must come after StopSiteWriters has joined the writers.
void ReleaseSiteBatches() {
  Writers& shared = Shared();
  for (SiteBatch& batch : shared.Ring) batch = SiteBatch{};
  shared.Filling = SiteBatch{};
}
