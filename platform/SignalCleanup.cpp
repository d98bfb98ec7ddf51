#include "platform/SignalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/ErrorCodes.h"

#include "platform/HostCalls.h"

namespace {

// Channels, up to 256 replacements waiting for their commit, up to 256
// spare files and the backup copies never need more at once.
constexpr int kCleanupSlots = 640;
constexpr size_t kPathRoom = PATH_MAX + 1;
// A slot's room grows in steps of this many bytes, to the longest path it held.
constexpr size_t kRoomStep = 256;

struct CleanupSlot {
  char* Room = nullptr;             // RoomSize bytes; only changed while the slot is not armed
  size_t RoomSize = 0;
  volatile sig_atomic_t Armed = 0;  // Room names a file to remove
};

CleanupSlot gSlots[kCleanupSlots];
void (*gRestoreTerminal)() = nullptr;

// The signals whose default action ends the process, and which an operator
// or the host sends to end a run: Ctrl-C, kill, the terminal closed
// (SIGHUP), Ctrl-\ (SIGQUIT), and the ones a wrapper script may send.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// The signals that must not end a run: a closed standard output or error
// (SIGPIPE) makes the write fail and the run goes on; a write beyond the
// file-size limit (SIGXFSZ) fails with "Disk full"; the notice that a
// lease on a file is broken (SIGIO) is read from the lease itself.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ, SIGIO};

extern "C" void HandleInterrupt(int signalNumber) {
  RemoveArmedPaths();
  if (gRestoreTerminal != nullptr) gRestoreTerminal();
  _exit(kExitSignalBase + signalNumber);
}

}  // namespace

int ArmCleanupPath(const std::string& path) {
  if (path.size() >= kPathRoom) return -1;
  for (int slot = 0; slot < kCleanupSlots; ++slot) {
    CleanupSlot& s = gSlots[slot];
    if (s.Armed) continue;
    if (s.RoomSize < path.size() + 1) {
      // The handler reads only armed slots: this one is not.
      delete[] s.Room;
      s.RoomSize = (path.size() / kRoomStep + 1) * kRoomStep;
      s.Room = new char[s.RoomSize];
    }
    std::memcpy(s.Room, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.Armed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return slot;
  }
  return -1;
}

void DisarmCleanupPath(int slot) {
  if (slot < 0 || slot >= kCleanupSlots) return;
  gSlots[slot].Armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Runs inside the interrupt handler: Host() is a plain table, and whatever
// replaces its Unlink must be safe to call from a signal handler.
void RemoveArmedPaths() {
  for (const CleanupSlot& s : gSlots) {
    if (s.Armed && s.Room != nullptr) Host().Unlink(s.Room);
  }
}

void ForgetArmedPaths() {
  for (CleanupSlot& s : gSlots) s.Armed = 0;
}

void IgnoreHarmlessSignals() {
  for (int signalNumber : kIgnoredSignals) {
    // Only where the default action stands: a handler a test installed
    // stays.
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      signal(signalNumber, SIG_IGN);
  }
}

void InstallInterruptHandlers(void (*restoreTerminal)()) {
  gRestoreTerminal = restoreTerminal;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = HandleInterrupt;
  sigemptyset(&action.sa_mask);
  // No handler may interrupt another half-way.
  for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kEndingSignals) {
    // A run started with nohup (SIGHUP ignored) goes on when the terminal
    // closes. The others are caught even where the parent ignored them, as
    // a shell does for Ctrl-C in a job it starts in the background.
    struct sigaction current;
    if (signalNumber == SIGHUP && sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    // A program that runs the run in its own process and handles the
    // wrapper's signals itself (a fuzzer's timer on SIGALRM) keeps its handler.
    bool wrapperSignal = signalNumber == SIGUSR1 || signalNumber == SIGUSR2 || signalNumber == SIGALRM;
    if (wrapperSignal && sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
        current.sa_handler != SIG_IGN && current.sa_handler != HandleInterrupt) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
  IgnoreHarmlessSignals();
}

void HoldEndingSignals(sigset_t& previous) {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : kEndingSignals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous);
}

void ReleaseEndingSignals(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }
