/*
 * Reads the system's monotonic and wall clocks through one helper that turns seconds and
 * nanoseconds into whole microseconds, and hands out one shared, stateless clock object.
 */
#include "core/clock.h"

#include <ctime>

namespace {

int64_t microsOf(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

class SystemClock final : public Clock {
 public:
  int64_t monotonicMicros() const override { return microsOf(CLOCK_MONOTONIC); }
  int64_t wallMicros() const override { return microsOf(CLOCK_REALTIME); }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}
