/*
 * Turns the kernel's inotify events for a board's folders into running counts, and uses those
 * counts to signal a dorik run at a chosen point. Both ways of running begin with a Reset, then
 * let short Read calls alternate with checks for the end of the process, so the counts follow the
 * run closely. RunWatched yields the totals of a complete run, PlanMoments turns such totals into
 * moments, and StartUntilMoment runs up to one of them and sends the signal there.
 */
#include "tests/faults/BoardWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const char* BoardEventName(BoardEvent kind) {
  switch (kind) {
    case BoardEvent::TemporaryFile: return "temporary file";
    case BoardEvent::Backup: return "backup";
    case BoardEvent::Replacement: return "replacement";
    case BoardEvent::ListWrite: return "write to a list";
    case BoardEvent::ListingWrite: return "write to a listing";
  }
  return "event";
}

BoardWatch::BoardWatch(const std::string& boardFolder, const std::vector<std::string>& listingFolders) {
  // The loop in Read needs the non-blocking handle to come to an end, and close-on-exec keeps
  // started programs from inheriting it.
  Handle = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Handle < 0) return;
  const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MODIFY;
  BoardDescriptor = inotify_add_watch(Handle, boardFolder.c_str(), mask);
  bool ok = BoardDescriptor >= 0;
  for (const std::string& folder : listingFolders) {
    // One folder that cannot be watched makes the whole watch unusable, since its events would be
    // missing from the counts; Handle then goes back to -1 and Ok() is false.
    if (folder != boardFolder && inotify_add_watch(Handle, folder.c_str(), mask) < 0) ok = false;
  }
  if (!ok) {
    close(Handle);
    Handle = -1;
  }
}

BoardWatch::~BoardWatch() {
  if (Handle >= 0) close(Handle);
}

void BoardWatch::Reset() {
  // Draining has to come before the zeroing, because Read itself adds to Counts.
  while (Read(0)) {
  }
  std::fill(std::begin(Counts), std::end(Counts), 0);
  Overflowed = false;
}

bool BoardWatch::Read(int milliseconds) {
  if (Handle < 0) return false;
  struct pollfd wait = {Handle, POLLIN, 0};
  if (poll(&wait, 1, milliseconds) <= 0) return false;
  alignas(struct inotify_event) char buffer[64 * 1024];
  bool any = false;
  for (;;) {
    ssize_t length = read(Handle, buffer, sizeof buffer);
    if (length <= 0) break;
    any = true;
    for (ssize_t at = 0; at < length;) {
      const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // The name is padded and len covers the padding, so header plus len leads to the next event.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        Overflowed = true;
        continue;
      }
      std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      bool temporary = name.substr(0, 7) == ".dorik-";
      bool backup = EndsWith(name, ".BAK");
      if (event->mask & IN_MODIFY) {
        ++Counts[static_cast<int>(event->wd == BoardDescriptor ? BoardEvent::ListWrite : BoardEvent::ListingWrite)];
      } else if (event->mask & IN_CREATE) {
        if (temporary) ++Counts[static_cast<int>(BoardEvent::TemporaryFile)];
        if (backup) ++Counts[static_cast<int>(BoardEvent::Backup)];
      } else if (event->mask & IN_MOVED_TO) {
        if (temporary) {
          ++Counts[static_cast<int>(BoardEvent::TemporaryFile)];
        } else if (backup) {
          ++Counts[static_cast<int>(BoardEvent::Backup)];
        } else if (!temporary) {
          ++Counts[static_cast<int>(BoardEvent::Replacement)];
        }
      }
    }
  }
  return any;
}

std::string RunMoment::Describe() const {
  return std::string("after ") + BoardEventName(Kind) + " " + std::to_string(Count);
}

DorikOutcome RunWatched(const DorikLaunch& launch, BoardWatch& watch) {
  watch.Reset();
  DorikProcess process = StartDorik(launch);
  while (!DorikHasEnded(process)) watch.Read(5);
  DorikOutcome outcome = WaitForDorik(process);
  // Events from between the last wait and the end of the process are still queued; without this
  // read the totals would miss them.
  watch.Read(0);
  return outcome;
}

DorikOutcome RunUntilMoment(const DorikLaunch& launch, BoardWatch& watch, const RunMoment& moment,
                            int signalNumber, bool& sent) {
  DorikProcess process = StartUntilMoment(launch, watch, moment, signalNumber, sent);
  return WaitForDorik(process);
}

DorikProcess StartUntilMoment(const DorikLaunch& launch, BoardWatch& watch, const RunMoment& moment,
                              int signalNumber, bool& sent) {
  watch.Reset();
  sent = false;
  DorikProcess process = StartDorik(launch);
  while (!DorikHasEnded(process)) {
    watch.Read(5);
    // One Read can take in many events and jump past the wanted count, hence "at least".
    if (watch.Count(moment.Kind) >= moment.Count) {
      // The process may have ended meanwhile; it is not reaped yet, so its
      // number still names it.
      sent = !DorikHasEnded(process) && kill(process.Pid, signalNumber) == 0;
      break;
    }
  }
  return process;
}

std::vector<RunMoment> PlanMoments(const int64_t (&totals)[kBoardEventKinds], int count, std::mt19937_64& random) {
  std::vector<BoardEvent> kinds;
  for (int k = 0; k < kBoardEventKinds; ++k) {
    if (totals[k] > 0) kinds.push_back(static_cast<BoardEvent>(k));
  }
  std::vector<RunMoment> moments;
  if (kinds.empty()) return moments;
  std::vector<int> perKind(kinds.size(), 0);
  // Deals the moments round the kinds: 5 moments over 2 kinds give 3 and 2.
  for (int i = 0; i < count; ++i) ++perKind[static_cast<size_t>(i) % kinds.size()];
  for (size_t k = 0; k < kinds.size(); ++k) {
    int64_t total = totals[static_cast<int>(kinds[k])];
    for (int slice = 0; slice < perKind[k]; ++slice) {
      double at = (slice + std::uniform_real_distribution<double>(0, 1)(random)) / perKind[k];
      RunMoment moment;
      moment.Kind = kinds[k];
      // With a total of 12, 3 slices, slice 1 and a draw of 0.5, `at` is 0.5 and the count 1 + 6 =
      // 7. The upper limit keeps an `at` rounded up to 1 from asking for a 13th event.
      moment.Count = 1 + std::min<int64_t>(total - 1, static_cast<int64_t>(at * static_cast<double>(total)));
      moments.push_back(moment);
    }
  }
  std::shuffle(moments.begin(), moments.end(), random);
  return moments;
}
