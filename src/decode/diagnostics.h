// The messages a decode writes about bad input ("... length error", the
// hex dump of an unrecognised datagram, "caught exception: N"), kept with
// the decoder until its caller decides where they go and how many.
#pragma once

#include <cstddef>
#include <string_view>

class Diagnostics {
 public:
  // Appends printf-style text; what does not fit is cut.
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...);
  std::string_view text() const { return {buf_, used_}; }
  bool empty() const { return used_ == 0; }
  void clear() { used_ = 0; }

 private:
  // Room for the longest report: a message with the hex dump of a datagram
  // (cut at 6000 characters), and the recovery line.
  static constexpr size_t kCapacity = 8192;
  char buf_[kCapacity];
  size_t used_ = 0;
};
