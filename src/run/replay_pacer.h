// The pace of a capture replayed to forwarding targets: each datagram is
// due when as much time has passed since the first as its capture time
// says, divided by the speed factor (0: every datagram is due at once).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class ReplayPacer {
 public:
  explicit ReplayPacer(double speed) : speed_(speed) {}

  // Sleeps until the datagram captured at `captureMicros` is due, calling
  // `beforeSleeping` (if given) first. A time before the first datagram's
  // is due at once. With `stopFd`, the wait ends early once that
  // descriptor is readable (polled, never read): false then.
  bool waitUntilDue(int64_t captureMicros, const std::function<void()>& beforeSleeping = {}, int stopFd = -1);

 private:
  using Clock = std::chrono::steady_clock;
  static bool sleepUntil(Clock::time_point due, int stopFd);
  double speed_;
  bool started_ = false;
  int64_t firstCaptureMicros_ = 0;
  Clock::time_point start_;
};
