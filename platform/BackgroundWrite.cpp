#include "platform/BackgroundWrite.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/HostFiles.h"

namespace {

struct Write {
  int Fd = -1;
  int Block = -1;
  size_t Size = 0;
};

struct FailedWrite {
  int Fd = -1;
  int Error = 0;
};

// Shared with the writer; allocated once and never destroyed, so the
// writer may still hold it while the process ends.
struct WriterState {
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Done;
  std::deque<Write> Queue;
  int Writing = -1;  // the file of the write being made, -1 when none
  std::vector<int> FreeBlocks;
  char* Blocks = nullptr;
  std::vector<FailedWrite> Failures;  // the first failure of each file, until given back
};

WriterState* gWriter = nullptr;

void NoteFailure(WriterState& state, int fd, int error) {
  for (const FailedWrite& failure : state.Failures) {
    if (failure.Fd == fd) return;
  }
  state.Failures.push_back(FailedWrite{fd, error});
}

// The failure kept for `fd`, forgotten now; 0 when none.
int TakeFailure(WriterState& state, int fd) {
  for (size_t i = 0; i < state.Failures.size(); ++i) {
    if (state.Failures[i].Fd == fd) {
      int error = state.Failures[i].Error;
      state.Failures.erase(state.Failures.begin() + static_cast<std::ptrdiff_t>(i));
      return error;
    }
  }
  return 0;
}

bool HasFailed(const WriterState& state, int fd) {
  for (const FailedWrite& failure : state.Failures) {
    if (failure.Fd == fd) return true;
  }
  return false;
}

void RunWriter() {
  WriterState& state = *gWriter;
  for (;;) {
    Write write;
    bool skip;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      state.Work.wait(hold, [&] { return !state.Queue.empty(); });
      write = state.Queue.front();
      state.Queue.pop_front();
      state.Writing = write.Fd;
      // After a failure the file is lost anyway: its later bytes are not written.
      skip = HasFailed(state, write.Fd);
    }
    int error = 0;
    if (!skip) {
      size_t written = 0;
      error = WriteAllBytes(write.Fd, state.Blocks + static_cast<size_t>(write.Block) * kWriteBlockSize, write.Size,
                            written);
    }
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      if (error != 0) NoteFailure(state, write.Fd, error);
      state.FreeBlocks.push_back(write.Block);
      state.Writing = -1;
    }
    state.Done.notify_all();
  }
}

// A child process has no writer and none of its parent's writes.
void ForgetWriterInChild() { gWriter = nullptr; }

// Starts the writer with every signal blocked, so that Ctrl-C and SIGTERM
// are always handled by the run's own thread.
WriterState& Writer() {
  if (gWriter != nullptr) return *gWriter;
  static bool forkHandled = false;
  if (!forkHandled) {
    forkHandled = true;
    pthread_atfork(nullptr, nullptr, ForgetWriterInChild);
  }
  gWriter = new WriterState;
  gWriter->Blocks = new char[kWriteBlockSize * kWriteBlocks];
  for (int block = 0; block < kWriteBlocks; ++block) gWriter->FreeBlocks.push_back(block);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(RunWriter).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return *gWriter;
}

bool Pending(const WriterState& state, int fd) {
  if (state.Writing == fd) return true;
  for (const Write& write : state.Queue) {
    if (write.Fd == fd) return true;
  }
  return false;
}

}  // namespace

int WriteBehind(int fd, const char* data, size_t size) {
  WriterState& state = Writer();
  while (size > 0) {
    size_t part = size < kWriteBlockSize ? size : kWriteBlockSize;
    int block;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      if (int error = TakeFailure(state, fd)) return error;
      state.Done.wait(hold, [&] { return !state.FreeBlocks.empty(); });
      block = state.FreeBlocks.back();
      state.FreeBlocks.pop_back();
    }
    std::memcpy(state.Blocks + static_cast<size_t>(block) * kWriteBlockSize, data, part);
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      state.Queue.push_back(Write{fd, block, part});
    }
    state.Work.notify_one();
    data += part;
    size -= part;
  }
  return 0;
}

int SettleWrites(int fd) {
  if (gWriter == nullptr) return 0;
  WriterState& state = *gWriter;
  std::unique_lock<std::mutex> hold(state.Lock);
  state.Done.wait(hold, [&] { return !Pending(state, fd); });
  return TakeFailure(state, fd);
}
