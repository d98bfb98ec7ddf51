// The system clock, read in this one place. Tests may fix its reading.
#ifndef DORIK_PLATFORM_CLOCK_H
#define DORIK_PLATFORM_CLOCK_H

struct ClockReading {
  int Year;        // four digits
  int Month;       // 1-12
  int Day;         // 1-31
  int Hour;        // 0-23
  int Minute;      // 0-59
  int Second;      // 0-59
  int Hundredths;  // 0-99
};

// The current local date and time.
ClockReading ReadClock();

// Seconds on a clock that only goes forward (no date, no time zone): the
// difference of two readings is the time between them.
double MonotonicSeconds();

// Makes ReadClock return `fixed` from now on; nullptr returns to the host clock.
void SetClockForTesting(const ClockReading* fixed);

#endif
