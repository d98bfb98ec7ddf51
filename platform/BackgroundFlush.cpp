/*
 * Detached threads make the slow disk calls while the caller keeps a ticket number and collects
 * the error later. A request is copied into a free slot of the ticket table and its index queued;
 * a flusher copies it out, works without the lock and stores the outcome, and ClaimFlush waits for
 * that and frees the slot. The first hand-over creates the shared state, so ClaimFlush must follow
 * a hand-over made in the same process.
 */
#include "platform/BackgroundFlush.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/HostCalls.h"

namespace {

constexpr int kFlusherThreads = 4;

struct Ticket {
  bool Used = false;
  int Fd = -1;
  int64_t CutTo = -1;
  bool Writeback = false;  // only start the writeback of From..From+Length
  int64_t From = 0;
  int64_t Length = 0;
  bool Done = false;
  int Error = 0;
};

// Shared with the flushers; allocated once and never destroyed, so the
// flushers may still wait on it while the process ends.
struct FlusherState {
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Finished;
  std::deque<int> Queue;
  std::deque<int> Closes;  // files to close, once the queue is empty
  Ticket Tickets[kMaxFlushTickets];
};

FlusherState* gState = nullptr;

// The cut comes first so that the sync covers the new length; if it fails, its error is returned
// and nothing is synced.
int SyncFd(int fd, int64_t cutTo) {
  if (cutTo >= 0 && Host().Ftruncate(fd, static_cast<off_t>(cutTo)) != 0) return errno;
  int result;
  do {
    result = Host().Fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

int StartWritebackHere(int fd, int64_t from, int64_t length) {
  return Host().SyncFileRange(fd, from, length, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

void RunFlusher() {
  FlusherState& state = *gState;
  for (;;) {
    int ticket;
    Ticket work;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      state.Work.wait(hold, [&] { return !state.Queue.empty() || !state.Closes.empty(); });
      // Tickets go first because a caller may be waiting for one; a close has no ticket and its
      // result is dropped.
      if (state.Queue.empty()) {
        int fd = state.Closes.front();
        state.Closes.pop_front();
        hold.unlock();
        Host().Close(fd);
        continue;
      }
      ticket = state.Queue.front();
      state.Queue.pop_front();
      // Copied out so that the host call below runs without the lock.
      work = state.Tickets[ticket];
    }
    int error = work.Writeback ? StartWritebackHere(work.Fd, work.From, work.Length) : SyncFd(work.Fd, work.CutTo);
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      state.Tickets[ticket].Error = error;
      state.Tickets[ticket].Done = true;
    }
    // Waiters for different tickets share this condition, so waking just one could leave the right
    // one asleep.
    state.Finished.notify_all();
  }
}

// A child process has no flushers and owns no tickets of its parent.
void ForgetFlushersInChild() { gState = nullptr; }

// Starts the flushers with every signal blocked, so that Ctrl-C and SIGTERM
// are always handled by the run's own thread.
void StartFlushers() {
  if (gState != nullptr) return;
  static bool forkHandled = false;
  if (!forkHandled) {
    forkHandled = true;
    pthread_atfork(nullptr, nullptr, ForgetFlushersInChild);
  }
  gState = new FlusherState;
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so the mask is set before the threads start
  // and restored after.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (int i = 0; i < kFlusherThreads; ++i) std::thread(RunFlusher).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

namespace {

int HandOver(const Ticket& work) {
  StartFlushers();
  FlusherState& state = *gState;
  int ticket = -1;
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    for (int i = 0; i < kMaxFlushTickets && ticket < 0; ++i) {
      if (!state.Tickets[i].Used) ticket = i;
    }
    if (ticket < 0) return -1;
    state.Tickets[ticket] = work;
    // Set after the copy, which brings the default false with it.
    state.Tickets[ticket].Used = true;
    state.Queue.push_back(ticket);
  }
  state.Work.notify_one();
  return ticket;
}

}  // namespace

int StartFlush(int fd, int64_t cutTo) {
  Ticket work;
  work.Fd = fd;
  work.CutTo = cutTo;
  return HandOver(work);
}

int StartWriteback(int fd, int64_t from, int64_t length) {
  Ticket work;
  work.Fd = fd;
  work.Writeback = true;
  work.From = from;
  work.Length = length;
  int ticket = HandOver(work);
  if (ticket < 0) StartWritebackHere(fd, from, length);
  return ticket;
}

void CloseLater(int fd) {
  StartFlushers();
  {
    std::lock_guard<std::mutex> hold(gState->Lock);
    gState->Closes.push_back(fd);
  }
  gState->Work.notify_one();
}

int ClaimFlush(int ticket) {
  std::unique_lock<std::mutex> hold(gState->Lock);
  Ticket& t = gState->Tickets[ticket];
  gState->Finished.wait(hold, [&] { return t.Done; });
  int error = t.Error;
  // The reset clears Used and Done, so the number can be given out again. A ticket is claimed
  // once: a second claim would wait for the slot's next use.
  t = Ticket();
  return error;
}

int FlushNow(int fd) { return SyncFd(fd, -1); }
