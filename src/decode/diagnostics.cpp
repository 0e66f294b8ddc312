/*
 * Appends formatted messages to a fixed buffer, advancing used_ only by the characters kept, never
 * by the terminating NUL.
 */
#include "decode/diagnostics.h"

#include <cstdarg>
#include <cstdio>

void Diagnostics::add(const char* format, ...) {
  size_t room = kCapacity - used_;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf_ + used_, room, format, args);
  va_end(args);
  if (n < 0) return;
  used_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}
