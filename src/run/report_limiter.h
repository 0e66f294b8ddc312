// Decode-error reports of live traffic: a flood of bad datagrams must not
// flood standard error. At most kReportsPerSecond reports are written each
// second; the rest are counted, and one line a second says how many.
// Shared by the workers of a run; the receive threads never call it (their
// failures are counted and handed on by the main loop).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

class ReportLimiter {
 public:
  static constexpr uint32_t kReportsPerSecond = 20;

  explicit ReportLimiter(FILE* out = stderr) : out_(out) {}

  // Writes the report (one datagram's messages) unless this second's share
  // is used up. `nowMicros` is a monotonic clock.
  void report(std::string_view text, int64_t nowMicros);
  // The same report `times` times over (datagrams counted since the last
  // call), within the same share.
  void reportRepeated(std::string_view text, uint64_t times, int64_t nowMicros);
  // Says how many were held back once their second is over; called between
  // datagrams too, so that the count comes out when the flood stops.
  void tick(int64_t nowMicros);
  // At the end of a run: says how many were held back in the second not
  // yet over.
  void finish();
  uint64_t suppressedTotal() const {
    std::lock_guard<std::mutex> hold(lock_);
    return suppressedTotal_;
  }

 private:
  void tickLocked(int64_t nowMicros);
  void writeSuppressedLocked();

  mutable std::mutex lock_;
  FILE* out_;
  int64_t windowStart_ = 0;
  uint32_t written_ = 0;
  uint64_t suppressed_ = 0;
  uint64_t suppressedTotal_ = 0;
};
