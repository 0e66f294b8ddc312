#include "output/transport/output_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

void OutputBuffer::writeOut(const char* p, size_t n) {
  if (sink_) {
    sink_->append(p, n);
    return;
  }
  if (sharedLock_ && !holdingLock_) {
    sharedLock_->lock();
    holdingLock_ = true;
  }
  writeAll(p, n);
}

void OutputBuffer::flush() {
  if (used_ > 0) {
    size_t n = used_;
    used_ = whole_ = 0;
    writeOut(buf_, n);
  }
  if (holdingLock_ && !inDatagram_) {
    holdingLock_ = false;
    sharedLock_->unlock();
  }
}

void OutputBuffer::makeRoom(size_t n) {
  const size_t open = used_ - whole_;
  if (whole_ == 0 || kCapacity - open < n) {
    flush();
    return;
  }
  writeOut(buf_, whole_);
  std::memmove(buf_, buf_ + whole_, open);
  used_ = open;
  whole_ = 0;
  if (holdingLock_ && !inDatagram_) {
    holdingLock_ = false;
    sharedLock_->unlock();
  }
}

void OutputBuffer::endDatagram() {
  inDatagram_ = false;
  if (holdingLock_) flush();
}

void OutputBuffer::putLarge(const void* data, size_t n) {
  if (n <= kCapacity) {
    makeRoom(n);
    if (kCapacity - used_ < n) flush();
    std::memcpy(buf_ + used_, data, n);
    used_ += n;
    return;
  }
  // Larger than the whole buffer: written straight after what is buffered,
  // under the same hold of the shared lock.
  const bool wasInDatagram = inDatagram_;
  inDatagram_ = true;
  flush();
  writeOut(static_cast<const char*>(data), n);
  inDatagram_ = wasInDatagram;
  flush();
}

void OutputBuffer::writeAll(const char* p, size_t n) {
  while (n > 0 && writeError_ == 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      writeError_ = errno;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

namespace {

constexpr size_t kFieldRoom = 64;  // any "%.Nf" of a double the text dump writes

}  // namespace

void OutputBuffer::putFixed(double v, int decimals) {
  char* out = reserve(kFieldRoom);
  std::to_chars_result r = std::to_chars(out, out + kFieldRoom, v, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) commit(r.ptr);
}

void OutputBuffer::putEscaped(const char* s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char* run = s;; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 0x20 && c != 0x7F) continue;
    put(run, static_cast<size_t>(s - run));
    if (c == 0) return;
    char esc[4] = {'\\', 'x', digits[c >> 4], digits[c & 0xF]};
    put(esc, 4);
    run = s + 1;
  }
}
