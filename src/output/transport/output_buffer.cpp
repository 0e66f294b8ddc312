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

constexpr size_t kNumberRoom = 24;  // any 64-bit number in decimal or hex, with its sign
constexpr size_t kFieldRoom = 64;   // any converted field (a float's "%.Nf" included)

}  // namespace

void OutputBuffer::putU64(uint64_t v) {
  char* out = reserve(kNumberRoom);
  commit(std::to_chars(out, out + kNumberRoom, v).ptr);
}

void OutputBuffer::putI64(int64_t v) {
  char* out = reserve(kNumberRoom);
  commit(std::to_chars(out, out + kNumberRoom, v).ptr);
}

void OutputBuffer::putHex(uint64_t v, int width, bool upper) {
  static constexpr char lower[] = "0123456789abcdef";
  static constexpr char upperDigits[] = "0123456789ABCDEF";
  const char* digits = upper ? upperDigits : lower;
  if (width == 2 && v < 256) {  // a byte: MACs, flags, TOS
    char* out = reserve(2);
    out[0] = digits[v >> 4];
    out[1] = digits[v & 0xF];
    commit(out + 2);
    return;
  }
  int significant = v == 0 ? 1 : (67 - __builtin_clzll(v)) / 4;
  int padded = width < static_cast<int>(kNumberRoom) ? width : static_cast<int>(kNumberRoom);
  int n = significant > padded ? significant : padded;
  char* out = reserve(kNumberRoom);
  for (int i = n - 1; i >= 0; --i) {
    out[i] = digits[v & 0xF];
    v >>= 4;
  }
  commit(out + n);
}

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

namespace {

uint64_t argUnsigned(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::Unsigned: return a.u;
    case FmtArg::Kind::Signed: return static_cast<uint64_t>(a.i);
    case FmtArg::Kind::Double: return static_cast<uint64_t>(a.d);
    default: return 0;
  }
}

double argDouble(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::Double: return a.d;
    case FmtArg::Kind::Unsigned: return static_cast<double>(a.u);
    case FmtArg::Kind::Signed: return static_cast<double>(a.i);
    default: return 0;
  }
}

}  // namespace

// One conversion of a format: %[0][width][.precision][I64|l|h...]conv.
struct OutputBuffer::Conversion {
  bool zeroPad = false;
  int width = 0;
  int precision = -1;
  bool wide = false;
  char conv = 0;
};

// Copies the format's text up to its next '%' or its end straight into
// the buffer; returns where it stopped.
const char* OutputBuffer::putLiteral(const char* p) {
  for (;;) {
    char* out = buf_ + used_;
    char* const end = buf_ + kCapacity;
    while (out != end) {
      char c = *p;
      if (c == '%' || c == '\0') {
        commit(out);
        return p;
      }
      *out++ = c;
      ++p;
    }
    commit(out);
    makeRoom(1);
  }
}

void OutputBuffer::putConversion(const Conversion& c, const FmtArg& a) {
  if (c.conv == 's') {
    if (a.kind == FmtArg::Kind::Escaped) {
      putEscaped(a.s ? a.s : "");
    } else if (a.kind == FmtArg::Kind::Text && a.s) {
      put(a.s, std::strlen(a.s));
    }
    return;
  }
  if ((c.conv == 'x' || c.conv == 'X') && c.zeroPad) {
    uint64_t v = argUnsigned(a);
    putHex(c.wide ? v : static_cast<uint32_t>(v), c.width, c.conv == 'X');
    return;
  }
  // Without a width the field is converted in place; with one, it is
  // converted aside and padded in front.
  char tmp[kFieldRoom];
  char* const out = c.width == 0 ? reserve(kFieldRoom) : tmp;
  char* end = out;
  switch (c.conv) {
    case 'u': {
      uint64_t v = argUnsigned(a);
      end = std::to_chars(out, out + kFieldRoom, c.wide ? v : static_cast<uint32_t>(v)).ptr;
      break;
    }
    case 'd':
    case 'i': {
      uint64_t v = argUnsigned(a);
      int64_t s = c.wide ? static_cast<int64_t>(v) : static_cast<int32_t>(static_cast<uint32_t>(v));
      end = std::to_chars(out, out + kFieldRoom, s).ptr;
      break;
    }
    case 'x':
    case 'X': {
      uint64_t v = argUnsigned(a);
      end = std::to_chars(out, out + kFieldRoom, c.wide ? v : static_cast<uint32_t>(v), 16).ptr;
      if (c.conv == 'X')
        for (char* k = out; k != end; ++k)
          if (*k >= 'a') *k = static_cast<char>(*k - 'a' + 'A');
      break;
    }
    case 'f':
      end = std::to_chars(out, out + kFieldRoom, argDouble(a), std::chars_format::fixed,
                          c.precision < 0 ? 6 : c.precision)
                .ptr;
      break;
    case 'c':
      *end++ = static_cast<char>(argUnsigned(a));
      break;
    default:
      return;
  }
  if (out != tmp) {
    commit(end);
    return;
  }
  size_t n = static_cast<size_t>(end - tmp);
  for (int pad = c.width - static_cast<int>(n); pad > 0; --pad) putChar(c.zeroPad ? '0' : ' ');
  put(tmp, n);
}

void OutputBuffer::format(const char* fmt, const FmtArg* args, size_t nargs) {
  static const FmtArg none(0u);
  size_t next = 0;
  const char* p = fmt;
  for (;;) {
    p = putLiteral(p);
    if (!*p) return;
    ++p;  // '%'
    if (*p == '%') {
      putChar('%');
      ++p;
      continue;
    }
    Conversion c;
    if (*p == '0') {
      c.zeroPad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') c.width = c.width * 10 + (*p++ - '0');
    if (*p == '.') {
      ++p;
      c.precision = 0;
      while (*p >= '0' && *p <= '9') c.precision = c.precision * 10 + (*p++ - '0');
    }
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      c.wide = true;
      p += 3;
    }
    while (*p == 'l' || *p == 'h') {
      if (*p == 'l') c.wide = true;
      ++p;
    }
    c.conv = *p;
    if (!c.conv) return;
    ++p;
    putConversion(c, next < nargs ? args[next++] : none);
  }
}
