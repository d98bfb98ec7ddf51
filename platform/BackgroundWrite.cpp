#include "platform/BackgroundWrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/HostCalls.h"
#include "platform/HostFiles.h"

namespace {

struct Write {
  int Fd = -1;
  int Block = -1;  // -1: no bytes, the start of the file's writeback
  size_t Size = 0;
  int Site = 0;
};

constexpr int kLanes = 2;

struct FileFailure {
  int Fd = -1;
  FailedWrite Failure;
};

// Shared with the writer; allocated once and never destroyed, so the
// writer may still hold it while the process ends.
struct WriterState {
  std::mutex Lock;
  std::condition_variable Work[kLanes];
  std::condition_variable Done;
  std::deque<Write> Queue[kLanes];
  int Writing[kLanes] = {-1, -1};  // the file of the write being made, -1 when none
  std::vector<int> FreeBlocks;
  char* Blocks = nullptr;
  std::vector<FileFailure> Failures;  // the first failure of each file, until given back
};

WriterState* gWriter = nullptr;

void NoteFailure(WriterState& state, int fd, int error, int site) {
  for (const FileFailure& failure : state.Failures) {
    if (failure.Fd == fd) return;
  }
  state.Failures.push_back(FileFailure{fd, FailedWrite{error, site}});
}

// The failure kept for `fd`, forgotten now; none has Error 0.
FailedWrite TakeFailure(WriterState& state, int fd) {
  for (size_t i = 0; i < state.Failures.size(); ++i) {
    if (state.Failures[i].Fd == fd) {
      FailedWrite failure = state.Failures[i].Failure;
      state.Failures.erase(state.Failures.begin() + static_cast<std::ptrdiff_t>(i));
      return failure;
    }
  }
  return FailedWrite();
}

bool HasFailed(const WriterState& state, int fd) {
  for (const FileFailure& failure : state.Failures) {
    if (failure.Fd == fd) return true;
  }
  return false;
}

void RunWriter(int lane) {
  WriterState& state = *gWriter;
  for (;;) {
    Write write;
    bool skip;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      state.Work[lane].wait(hold, [&] { return !state.Queue[lane].empty(); });
      write = state.Queue[lane].front();
      state.Queue[lane].pop_front();
      state.Writing[lane] = write.Fd;
      // After a failure the file is lost anyway: its later bytes are not written.
      skip = HasFailed(state, write.Fd);
    }
    int error = 0;
    if (skip) {
    } else if (write.Block < 0) {
      // Only a hint: a host that cannot start the writeback early makes it later.
      Host().SyncFileRange(write.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    } else {
      size_t written = 0;
      error = WriteAllBytes(write.Fd, state.Blocks + static_cast<size_t>(write.Block) * kWriteBlockSize, write.Size,
                            written);
    }
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      if (error != 0) NoteFailure(state, write.Fd, error, write.Site);
      if (write.Block >= 0) state.FreeBlocks.push_back(write.Block);
      state.Writing[lane] = -1;
    }
    state.Done.notify_all();
  }
}

// A child process has no writer and none of its parent's writes.
void ForgetWriterInChild() { gWriter = nullptr; }

// Starts the writers with every signal blocked, so that Ctrl-C and SIGTERM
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
  for (int lane = 0; lane < kLanes; ++lane) std::thread(RunWriter, lane).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return *gWriter;
}

bool Pending(const WriterState& state, int fd) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (state.Writing[lane] == fd) return true;
    for (const Write& write : state.Queue[lane]) {
      if (write.Fd == fd) return true;
    }
  }
  return false;
}

void Enqueue(WriterState& state, WriteLane lane, const Write& write) {
  int index = lane == WriteLane::Lists ? 0 : 1;
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Queue[index].push_back(write);
  }
  state.Work[index].notify_one();
}

}  // namespace

FailedWrite WriteBehind(int fd, const char* data, size_t size, WriteLane lane, int site) {
  WriterState& state = Writer();
  while (size > 0) {
    size_t part = size < kWriteBlockSize ? size : kWriteBlockSize;
    int block;
    {
      std::unique_lock<std::mutex> hold(state.Lock);
      FailedWrite failed = TakeFailure(state, fd);
      if (failed.Error != 0) return failed;
      state.Done.wait(hold, [&] { return !state.FreeBlocks.empty(); });
      block = state.FreeBlocks.back();
      state.FreeBlocks.pop_back();
    }
    std::memcpy(state.Blocks + static_cast<size_t>(block) * kWriteBlockSize, data, part);
    Enqueue(state, lane, Write{fd, block, part, site});
    data += part;
    size -= part;
  }
  return FailedWrite();
}

void WritebackBehind(int fd, WriteLane lane) {
  WriterState& state = Writer();
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    if (Pending(state, fd)) {
      state.Queue[lane == WriteLane::Lists ? 0 : 1].push_back(Write{fd, -1, 0, 0});
      state.Work[lane == WriteLane::Lists ? 0 : 1].notify_one();
      return;
    }
  }
  // Nothing of the file is with the writer: the host can start now.
  Host().SyncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

FailedWrite SettleWrites(int fd) {
  if (gWriter == nullptr) return FailedWrite();
  WriterState& state = *gWriter;
  std::unique_lock<std::mutex> hold(state.Lock);
  state.Done.wait(hold, [&] { return !Pending(state, fd); });
  return TakeFailure(state, fd);
}
