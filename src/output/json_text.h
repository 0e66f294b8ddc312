// JSON text built in a fixed buffer: a write that does not fit is
// dropped and remembered, so that the caller can refuse the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class JsonText {
 public:
  explicit JsonText(size_t capacity) : buf_(new char[capacity]), capacity_(capacity) {}

  void clear() {
    used_ = 0;
    overflowed_ = false;
  }
  bool overflowed() const { return overflowed_; }
  size_t size() const { return used_; }
  const char* data() const { return buf_.get(); }
  std::string_view view() const { return {buf_.get(), used_}; }
  std::string_view view(size_t start, size_t end) const { return {buf_.get() + start, end - start}; }

  void raw(std::string_view s) {
    if (!room(s.size())) return;
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void ch(char c) {
    if (!room(1)) return;
    buf_[used_++] = c;
  }
  // Room for `n` more bytes, written through the pointer returned and
  // taken by commit(end); null (and remembered) when they do not fit.
  char* reserve(size_t n) { return room(n) ? buf_.get() + used_ : nullptr; }
  void commit(const char* end) { used_ = static_cast<size_t>(end - buf_.get()); }
  void u64(uint64_t v);
  void i64(int64_t v);
  // Fixed point with `decimals` digits; null for NaN and the infinities.
  void fixed(double v, int decimals);
  // Microseconds since 1970 as seconds with six decimals.
  void micros(int64_t v);
  // A JSON string of bytes from the wire: '"' and '\' escaped, every byte
  // below 0x20 or above 0x7e as \u00XX, so that any bytes give ASCII.
  void quoted(std::string_view s);
  // A JSON string of text this program made (addresses, MACs, tags), which
  // needs no escaping.
  void plain(std::string_view s) {
    char* p = reserve(s.size() + 2);
    if (!p) return;
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    commit(p);
  }
  // Bytes as a string of two lowercase hex digits each.
  void hexString(const uint8_t* bytes, size_t n);

 private:
  bool room(size_t n) {
    if (n <= capacity_ - used_ && !overflowed_) return true;
    overflowed_ = true;
    return false;
  }

  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t used_ = 0;
  bool overflowed_ = false;
};
