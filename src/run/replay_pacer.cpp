#include "run/replay_pacer.h"

#include <thread>

namespace {

// No wait beyond this, whatever a capture's times say: about 30 years, well
// inside what the clock can hold.
constexpr double kLongestOffsetMicros = 1e15;

}  // namespace

void ReplayPacer::waitUntilDue(int64_t captureMicros, const std::function<void()>& beforeSleeping) {
  if (speed_ <= 0) return;
  if (!started_) {
    started_ = true;
    firstCaptureMicros_ = captureMicros;
    start_ = Clock::now();
    return;
  }
  if (captureMicros <= firstCaptureMicros_) return;
  double micros = (static_cast<double>(captureMicros) - static_cast<double>(firstCaptureMicros_)) / speed_;
  if (micros > kLongestOffsetMicros) micros = kLongestOffsetMicros;
  const std::chrono::duration<double, std::micro> offset(micros);
  const Clock::time_point due = start_ + std::chrono::duration_cast<Clock::duration>(offset);
  if (due <= Clock::now()) return;
  if (beforeSleeping) beforeSleeping();
  std::this_thread::sleep_until(due);
}
