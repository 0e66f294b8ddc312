// Failed sends of one destination on standard error, at most one line a
// second for all its senders: the first failure of a second is written
// ("NAME: sendto returned -1 (expected N): ERROR"),
// the others are counted and told in one line once the second is over
// ("N more send errors for TARGET in the last second").
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class SendErrorReports {
 public:
  // `firstLineStart` names the destination in front of the first line
  // ("-f HOST/PORT: ").
  explicit SendErrorReports(std::string target, std::string firstLineStart = "")
      : target_(std::move(target)), firstLineStart_(std::move(firstLineStart)) {}

  // A send that returned `result` for `expected` bytes, with `error`
  // (errno); `nowMicros` is a monotonic clock. True while failures are
  // held back, to be told by tick() or flush().
  bool failed(int result, size_t expected, int error, int64_t nowMicros);
  // Tells what was held back once its second is over; true while some
  // still are.
  bool tick(int64_t nowMicros);
  // Tells what is held back now (at the end of a run).
  void flush();

 private:
  static constexpr int64_t kIntervalMicros = 1000000;

  void tickLocked(int64_t nowMicros);
  void flushLocked();

  const std::string target_;
  const std::string firstLineStart_;
  std::mutex lock_;
  int64_t windowStart_ = -kIntervalMicros;
  uint64_t held_ = 0;
};
