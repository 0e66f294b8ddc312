// The time the run reads: a monotonic clock for intervals and timers
// (report limits, flush intervals, template refresh, send deadlines) and
// the wall clock for stamping datagrams. Parts that keep time take one,
// so that tests can drive their timers with a clock of their own.
#pragma once

#include <cstdint>

// Never destroyed through this interface: the system's clock, with nothing
// to destroy, stays usable by objects that outlive the static ones.
class Clock {
 public:
  // Microseconds of a clock that never goes back.
  virtual int64_t monotonicMicros() const = 0;
  // Microseconds since 1970, UTC.
  virtual int64_t wallMicros() const = 0;

 protected:
  ~Clock() = default;
};

// The system's clocks (CLOCK_MONOTONIC, CLOCK_REALTIME). Holds no state.
const Clock& systemClock();
