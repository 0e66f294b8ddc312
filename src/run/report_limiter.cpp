#include "run/report_limiter.h"

#include <algorithm>

namespace {

constexpr int64_t kWindowMicros = 1000000;

}  // namespace

void ReportLimiter::tick(int64_t nowMicros) {
  std::lock_guard<std::mutex> hold(lock_);
  tickLocked(nowMicros);
}

void ReportLimiter::tickLocked(int64_t nowMicros) {
  if (nowMicros - windowStart_ < kWindowMicros) return;
  writeSuppressedLocked();
  windowStart_ = nowMicros;
  written_ = 0;
}

void ReportLimiter::writeSuppressedLocked() {
  if (suppressed_ > 0)
    std::fprintf(out_, "%llu more decode error reports suppressed in the last second\n",
                 static_cast<unsigned long long>(suppressed_));
  suppressed_ = 0;
}

void ReportLimiter::finish() {
  std::lock_guard<std::mutex> hold(lock_);
  writeSuppressedLocked();
}

void ReportLimiter::report(std::string_view text, int64_t nowMicros) { reportRepeated(text, 1, nowMicros); }

void ReportLimiter::reportRepeated(std::string_view text, uint64_t times, int64_t nowMicros) {
  if (times == 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  tickLocked(nowMicros);
  const uint64_t writing = std::min<uint64_t>(times, kReportsPerSecond - written_);
  for (uint64_t i = 0; i < writing; ++i) std::fwrite(text.data(), 1, text.size(), out_);
  written_ += static_cast<uint32_t>(writing);
  suppressed_ += times - writing;
  suppressedTotal_ += times - writing;
}
