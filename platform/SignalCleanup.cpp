#include "platform/SignalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/HostCalls.h"

namespace {

// Channels, replacements waiting for their commit and the backup copies
// never need more at once.
constexpr int kCleanupSlots = 300;
constexpr size_t kPathRoom = PATH_MAX + 1;

struct CleanupSlot {
  char* Room = nullptr;             // kPathRoom bytes, allocated once
  volatile sig_atomic_t Armed = 0;  // Room names a file to remove
};

CleanupSlot gSlots[kCleanupSlots];
void (*gRestoreTerminal)() = nullptr;

extern "C" void HandleInterrupt(int signalNumber) {
  RemoveArmedPaths();
  if (gRestoreTerminal != nullptr) gRestoreTerminal();
  _exit(signalNumber == SIGINT ? 130 : 143);
}

}  // namespace

int ArmCleanupPath(const std::string& path) {
  if (path.size() >= kPathRoom) return -1;
  for (int slot = 0; slot < kCleanupSlots; ++slot) {
    CleanupSlot& s = gSlots[slot];
    if (s.Armed) continue;
    if (s.Room == nullptr) s.Room = new char[kPathRoom];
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

void InstallInterruptHandlers(void (*restoreTerminal)()) {
  gRestoreTerminal = restoreTerminal;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = HandleInterrupt;
  sigemptyset(&action.sa_mask);
  // Neither handler may interrupt the other half-way.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}
