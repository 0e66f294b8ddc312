#include "run/report_limiter.h"

#include <ctime>

namespace {

constexpr int64_t kWindowMicros = 1000000;

}  // namespace

int64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void ReportLimiter::tick(int64_t nowMicros) {
  std::lock_guard<std::mutex> hold(lock_);
  tickLocked(nowMicros);
}

void ReportLimiter::tickLocked(int64_t nowMicros) {
  if (nowMicros - windowStart_ < kWindowMicros) return;
  if (suppressed_ > 0)
    std::fprintf(out_, "%llu more decode error reports suppressed in the last second\n",
                 static_cast<unsigned long long>(suppressed_));
  windowStart_ = nowMicros;
  written_ = 0;
  suppressed_ = 0;
}

void ReportLimiter::report(std::string_view text, int64_t nowMicros) {
  std::lock_guard<std::mutex> hold(lock_);
  tickLocked(nowMicros);
  if (written_ < kReportsPerSecond) {
    ++written_;
    std::fwrite(text.data(), 1, text.size(), out_);
    return;
  }
  ++suppressed_;
  ++suppressedTotal_;
}
