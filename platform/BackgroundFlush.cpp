#include "platform/BackgroundFlush.h"

#include <errno.h>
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
  Ticket Tickets[kMaxFlushTickets];
};

FlusherState* gState = nullptr;

int SyncFd(int fd, int64_t cutTo) {
  if (cutTo >= 0 && Host().Ftruncate(fd, static_cast<off_t>(cutTo)) != 0) return errno;
  int result;
  do {
    result = Host().Fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

void RunFlusher() {
  FlusherState& state = *gState;
  for (;;) {
    int ticket;
    int fd;
    int64_t cutTo;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      state.Work.wait(hold, [&] { return !state.Queue.empty(); });
      ticket = state.Queue.front();
      state.Queue.pop_front();
      fd = state.Tickets[ticket].Fd;
      cutTo = state.Tickets[ticket].CutTo;
    }
    int error = SyncFd(fd, cutTo);
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      state.Tickets[ticket].Error = error;
      state.Tickets[ticket].Done = true;
    }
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
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (int i = 0; i < kFlusherThreads; ++i) std::thread(RunFlusher).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

int StartFlush(int fd, int64_t cutTo) {
  StartFlushers();
  FlusherState& state = *gState;
  int ticket = -1;
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    for (int i = 0; i < kMaxFlushTickets && ticket < 0; ++i) {
      if (!state.Tickets[i].Used) ticket = i;
    }
    if (ticket < 0) return -1;
    state.Tickets[ticket] = Ticket{true, fd, cutTo, false, 0};
    state.Queue.push_back(ticket);
  }
  state.Work.notify_one();
  return ticket;
}

int ClaimFlush(int ticket) {
  std::unique_lock<std::mutex> hold(gState->Lock);
  Ticket& t = gState->Tickets[ticket];
  gState->Finished.wait(hold, [&] { return t.Done; });
  int error = t.Error;
  t = Ticket();
  return error;
}

int FlushNow(int fd) { return SyncFd(fd, -1); }
