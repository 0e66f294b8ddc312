/*
 * Limits error lines for failed sends by counting failures in a window that starts with each line
 * written by failed() or tickLocked(). The public methods take the lock and the Locked helpers
 * expect it held, since the mutex is not recursive.
 */
#include "core/send_error_reports.h"

#include <cstdio>
#include <cstring>

bool SendErrorReports::failed(int result, size_t expected, int error, int64_t nowMicros) {
  std::lock_guard<std::mutex> hold(lock_);
  tickLocked(nowMicros);
  // A summary just written by tickLocked() has restarted the window, so this failure is then
  // counted, not printed.
  if (held_ == 0 && nowMicros - windowStart_ >= kIntervalMicros) {
    windowStart_ = nowMicros;
    std::fprintf(stderr, "%ssendto returned %d (expected %d): %s\n", firstLineStart_.c_str(), result,
                 static_cast<int>(expected), std::strerror(error));
    return false;
  }
  ++held_;
  return true;
}

bool SendErrorReports::tick(int64_t nowMicros) {
  std::lock_guard<std::mutex> hold(lock_);
  tickLocked(nowMicros);
  return held_ != 0;
}

void SendErrorReports::flush() {
  std::lock_guard<std::mutex> hold(lock_);
  flushLocked();
}

void SendErrorReports::tickLocked(int64_t nowMicros) {
  if (held_ == 0 || nowMicros - windowStart_ < kIntervalMicros) return;
  flushLocked();
  windowStart_ = nowMicros;
}

void SendErrorReports::flushLocked() {
  if (held_ == 0) return;
  std::fprintf(stderr, "%llu more send errors for %s in the last second\n", static_cast<unsigned long long>(held_),
               target_.c_str());
  held_ = 0;
}
