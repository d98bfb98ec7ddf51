/*
 * Gives the host's wall clock as a local calendar time and its monotonic clock as seconds. A fixed
 * reading kept in file-level state replaces the wall clock only; the monotonic clock keeps
 * running.
 */
#include "platform/Clock.h"

#include <time.h>

namespace {

bool gClockFixed = false;
ClockReading gFixedReading{};

}  // namespace

ClockReading ReadClock() {
  if (gClockFixed) return gFixedReading;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  ClockReading reading;
  reading.Year = local.tm_year + 1900;
  reading.Month = local.tm_mon + 1;
  reading.Day = local.tm_mday;
  reading.Hour = local.tm_hour;
  reading.Minute = local.tm_min;
  // A leap second reads as the last ordinary second.
  reading.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Cut, not rounded: 999,999,999 ns gives 99, so the field never reaches 100.
  reading.Hundredths = static_cast<int>(now.tv_nsec / 10000000);
  return reading;
}

double MonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SetClockForTesting(const ClockReading* fixed) {
  gClockFixed = fixed != nullptr;
  // Copied, so the caller's object need not outlive the call.
  if (fixed != nullptr) gFixedReading = *fixed;
}
