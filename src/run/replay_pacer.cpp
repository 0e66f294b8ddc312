#include "run/replay_pacer.h"

#include <poll.h>

#include <algorithm>
#include <thread>

namespace {

// No wait beyond this, whatever a capture's times say: about 30 years, well
// inside what the clock can hold.
constexpr double kLongestOffsetMicros = 1e15;
// The longest single poll of a wait that can be stopped (a day), inside
// what poll's int timeout holds.
constexpr int64_t kLongestPollMs = 86400000;

}  // namespace

// Sleeps until `due`, or until `stopFd` is readable (false then).
bool ReplayPacer::sleepUntil(Clock::time_point due, int stopFd) {
  if (stopFd < 0) {
    std::this_thread::sleep_until(due);
    return true;
  }
  for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
    // Whole milliseconds, rounded up: the wait never ends before it is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    pollfd stop{stopFd, POLLIN, 0};
    const int timeout = static_cast<int>(std::min<int64_t>(left, kLongestPollMs));
    if (poll(&stop, 1, timeout) > 0 && (stop.revents & POLLIN)) return false;
  }
  return true;
}

bool ReplayPacer::waitUntilDue(int64_t captureMicros, const std::function<void()>& beforeSleeping, int stopFd) {
  if (speed_ <= 0) return true;
  if (!started_) {
    started_ = true;
    firstCaptureMicros_ = captureMicros;
    start_ = Clock::now();
    return true;
  }
  if (captureMicros <= firstCaptureMicros_) return true;
  double micros = (static_cast<double>(captureMicros) - static_cast<double>(firstCaptureMicros_)) / speed_;
  if (micros > kLongestOffsetMicros) micros = kLongestOffsetMicros;
  const std::chrono::duration<double, std::micro> offset(micros);
  const Clock::time_point due = start_ + std::chrono::duration_cast<Clock::duration>(offset);
  if (due <= Clock::now()) return true;
  if (beforeSleeping) beforeSleeping();
  return sleepUntil(due, stopFd);
}
