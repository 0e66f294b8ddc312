/*
 * Collects output in a fixed 64 KiB buffer and hands it on in order to a file descriptor or a
 * string. The number, escape and format routines all end in put() or putChar(), which turn to
 * putLarge() or flush() when room runs out. writeAll() alone calls write(), and reports failures
 * through onError_. Nothing flushes on destruction, so bytes still pending need an explicit
 * flush().
 */
#include "decode/output_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

OutputBuffer stdoutBuffer;

void OutputBuffer::flush() {
  if (used_ == 0) return;
  size_t n = used_;
  // Cleared before the bytes leave, so a write-error handler that calls flush() finds nothing
  // pending and does not send them again.
  used_ = 0;
  if (sink_) {
    sink_->append(buf_, n);
  } else {
    writeAll(buf_, n);
  }
}

// Takes what put() cannot fit. The flush comes first to keep the order: with 65,500 bytes pending,
// a put of 100 sends those, then buffers the 100. Data larger than the whole buffer bypasses it.
void OutputBuffer::putLarge(const void* data, size_t n) {
  flush();
  if (n <= kCapacity) {
    std::memcpy(buf_, data, n);
    used_ = n;
  } else if (sink_) {
    sink_->append(static_cast<const char*>(data), n);
  } else {
    writeAll(static_cast<const char*>(data), n);
  }
}

void OutputBuffer::writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      // A signal interrupted the call before it wrote anything, so the same bytes are tried again;
      // after other errors the rest is dropped.
      if (errno == EINTR) continue;
      if (onError_) onError_(errno);
      return;
    }
    // write() may take only part of the data; the loop goes on with the remainder.
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OutputBuffer::putU64(uint64_t v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  put(tmp, static_cast<size_t>(r.ptr - tmp));
}

void OutputBuffer::putI64(int64_t v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  put(tmp, static_cast<size_t>(r.ptr - tmp));
}

void OutputBuffer::putHex(uint64_t v, int width, bool upper) {
  static const char lower[] = "0123456789abcdef";
  static const char upperDigits[] = "0123456789ABCDEF";
  const char* digits = upper ? upperDigits : lower;
  char tmp[24];
  int n = 0;
  // Digits fill tmp from its end, lowest first; testing after the first digit makes zero print as
  // "0".
  do {
    tmp[sizeof tmp - 1 - n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n < width && n < static_cast<int>(sizeof tmp)) tmp[sizeof tmp - 1 - n++] = '0';
  put(tmp + sizeof tmp - n, static_cast<size_t>(n));
}

void OutputBuffer::putEscaped(const char* s) {
  static const char digits[] = "0123456789ABCDEF";
  // Sends unescaped stretches whole. The closing NUL counts as a control character, so it also
  // ends the last stretch. "a", newline, "b" becomes a\x0Ab; bytes from 0x80 up pass unchanged.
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

void OutputBuffer::format(const char* fmt, const FmtArg* args, size_t nargs) {
  static const FmtArg none(0u);
  size_t next = 0;
  const char* p = fmt;
  while (*p) {
    const char* run = p;
    while (*p && *p != '%') ++p;
    if (p != run) put(run, static_cast<size_t>(p - run));
    if (!*p) break;
    ++p;  // '%'
    if (*p == '%') {
      putChar('%');
      ++p;
      continue;
    }
    bool zeroPad = false;
    if (*p == '0') {
      zeroPad = true;
      ++p;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // -1 means no precision was given, which %f turns into 6; "%.0f" sets 0 and prints no
    // decimals.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    bool wide = false;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      wide = true;
      p += 3;
    }
    while (*p == 'l' || *p == 'h') {
      if (*p == 'l') wide = true;
      ++p;
    }
    char conv = *p;
    if (!conv) break;
    ++p;
    // With too few arguments, numeric conversions print 0 and %s prints nothing.
    const FmtArg& a = next < nargs ? args[next++] : none;
    char tmp[64];
    size_t n = 0;
    switch (conv) {
      case 'u': {
        uint64_t v = argUnsigned(a);
        // Without a length prefix only the low 32 bits count: a signed -1 under %u prints
        // 4294967295, and an unsigned 4294967295 under %d prints -1.
        if (!wide) v = static_cast<uint32_t>(v);
        n = static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp);
        break;
      }
      case 'd':
      case 'i': {
        uint64_t v = argUnsigned(a);
        int64_t s = wide ? static_cast<int64_t>(v) : static_cast<int32_t>(static_cast<uint32_t>(v));
        n = static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, s).ptr - tmp);
        break;
      }
      case 'x':
      case 'X': {
        uint64_t v = argUnsigned(a);
        if (!wide) v = static_cast<uint32_t>(v);
        if (zeroPad) {
          putHex(v, width, conv == 'X');
          // putHex() has already padded and written the digits, so the common ending below is
          // skipped.
          continue;
        }
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, 16);
        n = static_cast<size_t>(r.ptr - tmp);
        if (conv == 'X')
          for (size_t k = 0; k < n; ++k)
            if (tmp[k] >= 'a') tmp[k] = static_cast<char>(tmp[k] - 'a' + 'A');
        break;
      }
      case 'f': {
        auto r = std::to_chars(tmp, tmp + sizeof tmp, argDouble(a), std::chars_format::fixed,
                               precision < 0 ? 6 : precision);
        n = static_cast<size_t>(r.ptr - tmp);
        break;
      }
      case 'c':
        tmp[0] = static_cast<char>(argUnsigned(a));
        n = 1;
        break;
      case 's':
        if (a.kind == FmtArg::Kind::Escaped) {
          putEscaped(a.s ? a.s : "");
        } else if (a.kind == FmtArg::Kind::Text && a.s) {
          put(a.s, std::strlen(a.s));
        }
        continue;
      default:
        continue;
    }
    for (int pad = width - static_cast<int>(n); pad > 0; --pad) putChar(zeroPad ? '0' : ' ');
    put(tmp, n);
  }
}
