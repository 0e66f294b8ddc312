// Buffered writer for standard output, with a small printf-style formatter
// built on std::to_chars. Every line of the text dump, the CSV lines, the
// log lines and the pcap stream go through it; it is flushed after every
// datagram and after every pcap record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// A string from the wire, printed up to its first NUL with control
// characters (0x00-0x1F, 0x7F) written as \xHH.
struct EscapedText {
  const char* text;
};
inline EscapedText escaped(const char* text) { return EscapedText{text}; }

// One argument of a format: integers, strings and floating point.
struct FmtArg {
  enum class Kind : uint8_t { Unsigned, Signed, Text, Escaped, Double };
  Kind kind;
  union {
    uint64_t u;
    int64_t i;
    const char* s;
    double d;
  };
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  FmtArg(T v) : kind(Kind::Unsigned), u(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind(Kind::Signed), i(v) {}
  FmtArg(const char* v) : kind(Kind::Text), s(v) {}
  FmtArg(char* v) : kind(Kind::Text), s(v) {}
  FmtArg(EscapedText v) : kind(Kind::Escaped), s(v.text) {}
  FmtArg(double v) : kind(Kind::Double), d(v) {}
  FmtArg(float v) : kind(Kind::Double), d(v) {}
};

class OutputBuffer {
 public:
  static constexpr size_t kCapacity = 1 << 16;

  // Write to a file descriptor (the default is standard output) or, for
  // tests and benchmarks, append to a string.
  void setFd(int fd) { flush(); fd_ = fd; sink_ = nullptr; }
  void setStringSink(std::string* sink) { flush(); sink_ = sink; }

  void put(const void* data, size_t n) {
    if (n > kCapacity - used_) {
      putLarge(data, n);
      return;
    }
    std::memcpy(buf_ + used_, data, n);
    used_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void putChar(char c) {
    if (used_ == kCapacity) flush();
    buf_[used_++] = c;
  }
  void putU64(uint64_t v);
  void putI64(int64_t v);
  // Lowercase or uppercase hex, zero-padded to at least `width` digits.
  void putHex(uint64_t v, int width, bool upper);
  void putEscaped(const char* s);

  // printf-style: %u %d %s %c %x %X %lx %I64u %llu %lu, zero-padded widths
  // (%02x, %04x, %08x) and %.Nf.
  void format(const char* fmt, const FmtArg* args, size_t nargs);

  // Hands the buffered bytes to the sink; a failed write goes to the
  // write-error handler.
  void flush();
  size_t pending() const { return used_; }

  // Called when a write to the file descriptor fails (errno is set).
  using WriteErrorHandler = void (*)(int err);
  void setWriteErrorHandler(WriteErrorHandler h) { onError_ = h; }

 private:
  struct Conversion;
  void putLarge(const void* data, size_t n);
  void writeAll(const char* p, size_t n);
  // Room for n more bytes (n <= kCapacity), written at the returned
  // position and taken by commit().
  char* reserve(size_t n) {
    if (kCapacity - used_ < n) flush();
    return buf_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<size_t>(end - buf_); }
  const char* putLiteral(const char* p);
  void putConversion(const Conversion& c, const FmtArg& a);

  char buf_[kCapacity];
  size_t used_ = 0;
  int fd_ = 1;
  std::string* sink_ = nullptr;
  WriteErrorHandler onError_ = nullptr;
};

extern OutputBuffer stdoutBuffer;

// printf-style write to standard output, in every output mode.
template <class... A>
inline void outFormat(const char* fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    stdoutBuffer.format(fmt, nullptr, 0);
  } else {
    const FmtArg args[] = {FmtArg(a)...};
    stdoutBuffer.format(fmt, args, sizeof...(A));
  }
}
