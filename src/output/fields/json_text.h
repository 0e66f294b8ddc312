// JSON text built in a fixed buffer: a write that does not fit is
// dropped and remembered, so that the caller can refuse the whole text.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

// The decimal digits of `v` at `out` (room for 20), returning their end:
// two digits at a time from a table, as std::to_chars does, but inline.
template <class Unsigned>
char* writeDecimal(char* out, Unsigned v);

class JsonText {
 public:
  explicit JsonText(size_t capacity)
      : buf_(new char[capacity]), capacity_(capacity), used_(buf_.get()), limit_(buf_.get() + capacity) {}

  void clear() {
    used_ = buf_.get();
    limit_ = buf_.get() + capacity_;
    overflowed_ = false;
  }
  // Back to the first `n` bytes, as if only they had been written.
  void truncate(size_t n) {
    used_ = buf_.get() + n;
    limit_ = buf_.get() + capacity_;
    overflowed_ = false;
  }
  bool overflowed() const { return overflowed_; }
  size_t size() const { return static_cast<size_t>(used_ - buf_.get()); }
  const char* data() const { return buf_.get(); }
  std::string_view view() const { return {buf_.get(), size()}; }
  std::string_view view(size_t start, size_t end) const { return {buf_.get() + start, end - start}; }

  void raw(std::string_view s) {
    if (!room(s.size())) return;
    std::memcpy(used_, s.data(), s.size());
    used_ += s.size();
  }
  void ch(char c) {
    if (!room(1)) return;
    *used_++ = c;
  }
  // Room for `n` more bytes, written through the pointer returned and
  // taken by commit(end); null (and remembered) when they do not fit.
  char* reserve(size_t n) { return room(n) ? used_ : nullptr; }
  // As reserve, but a write that does not fit is not remembered: the
  // caller takes another way.
  char* tryReserve(size_t n) const { return fits(n) ? used_ : nullptr; }
  void commit(char* end) { used_ = end; }
  void u64(uint64_t v) {
    if (char* p = reserve(20)) commit(writeDecimal<uint64_t>(p, v));
  }
  // In 32 bits, whose division by 100 is cheaper.
  void u32(uint32_t v) {
    if (char* p = reserve(10)) commit(writeDecimal<uint32_t>(p, v));
  }
  void i64(int64_t v) {
    if (char* p = reserve(20)) commit(writeSigned(p, v));
  }
  static char* writeSigned(char* out, int32_t v) {
    if (v >= 0) return writeDecimal<uint32_t>(out, static_cast<uint32_t>(v));
    *out = '-';
    return writeDecimal<uint32_t>(out + 1, ~static_cast<uint32_t>(v) + 1);
  }
  static char* writeSigned(char* out, int64_t v) {
    if (v >= 0) return writeDecimal<uint64_t>(out, static_cast<uint64_t>(v));
    *out = '-';
    return writeDecimal<uint64_t>(out + 1, ~static_cast<uint64_t>(v) + 1);
  }
  // Fixed point with `decimals` digits; null for NaN and the infinities.
  void fixed(double v, int decimals) {
    if (char* p = reserve(fixedRoom(v))) commit(writeFixed(p, v, decimals));
  }
  // The largest double has 309 integer digits.
  static size_t fixedRoom(double v) { return std::isfinite(v) ? 330 : 4; }
  static char* writeFixed(char* out, double v, int decimals);
  // Microseconds since 1970 as seconds with six decimals.
  void micros(int64_t v);
  // A JSON string of bytes from the wire: valid UTF-8 as it is, '"' and
  // '\' escaped, the controls below 0x20 and DEL as \u00XX, and each byte
  // that is not part of valid UTF-8 as \udcXX (the lone low surrogate
  // U+DC80..U+DCFF, as Python's "surrogateescape" reads it), so that any
  // bytes give valid JSON from which they can be told and recovered.
  void quoted(std::string_view s) {
    if (char* p = reserve(quotedRoom(s.size()))) commit(writeQuoted(p, s));
  }
  static size_t quotedRoom(size_t n) { return n * 6 + 2; }  // six per byte and the quotes
  static char* writeQuoted(char* out, std::string_view s);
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
  void hexString(const uint8_t* bytes, size_t n) {
    if (char* p = reserve(n * 2 + 2)) commit(writeHexString(p, bytes, n));
  }
  static char* writeHexString(char* out, const uint8_t* bytes, size_t n);
  // A MAC address as a JSON string, "00:11:22:33:44:55": 19 bytes.
  static char* writeMacString(char* out, const uint8_t* mac);

 private:
  // Once a write has not fit, the limit is where the text stops, so that
  // nothing more fits.
  bool fits(size_t n) const { return n <= static_cast<size_t>(limit_ - used_); }
  bool room(size_t n) {
    if (fits(n)) return true;
    overflowed_ = true;
    limit_ = used_;
    return false;
  }

  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  char* used_;
  char* limit_;
  bool overflowed_ = false;
};

namespace json_digits {
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr uint64_t kPowersOf10[] = {1u,
                                           10u,
                                           100u,
                                           1000u,
                                           10000u,
                                           100000u,
                                           1000000u,
                                           10000000u,
                                           100000000u,
                                           1000000000u,
                                           10000000000u,
                                           100000000000u,
                                           1000000000000u,
                                           10000000000000u,
                                           100000000000000u,
                                           1000000000000000u,
                                           10000000000000000u,
                                           100000000000000000u,
                                           1000000000000000000u,
                                           10000000000000000000u};
}  // namespace json_digits

namespace json_digits {
// For a 32-bit v whose highest set bit is bit j: (v + kCountsByBit[j]) >> 32
// is v's number of digits. v's digits are d or d + 1 in that range, d
// those of 2^j: the entry is (d + 1) * 2^32 - 10^d, which carries into
// the top word exactly when v >= 10^d (10 digits take all of the rest).
constexpr uint64_t digitsOf(uint64_t v) { return v < 10 ? 1 : 1 + digitsOf(v / 10); }
constexpr uint64_t powerOf10(uint64_t d) { return d == 0 ? 1 : 10 * powerOf10(d - 1); }
struct DigitCounts {
  uint64_t byBit[32];
};
constexpr DigitCounts makeDigitCounts() {
  DigitCounts t{};
  for (int j = 0; j < 32; ++j) {
    const uint64_t d = digitsOf(uint64_t{1} << j);
    t.byBit[j] = d < 10 ? ((d + 1) << 32) - powerOf10(d) : uint64_t{10} << 32;
  }
  return t;
}
inline constexpr DigitCounts kCountsByBit = makeDigitCounts();
}  // namespace json_digits

// How many decimal digits `v` has.
inline size_t decimalDigits(uint32_t v) {
  return static_cast<size_t>((v + json_digits::kCountsByBit.byBit[std::bit_width(v | 1u) - 1]) >> 32);
}
template <class Unsigned>
inline size_t decimalDigits(Unsigned v) {
  // log10 from the bit width (1233 / 4096 is about log10 of 2), then
  // one comparison to correct it.
  // With the low bit set, 0 has one digit like 1, and no other count
  // changes (the powers of ten above 1 are even).
  const Unsigned u = v | 1;
  const int estimate = (std::bit_width(u) * 1233) >> 12;
  return static_cast<size_t>(estimate) + (u >= json_digits::kPowersOf10[estimate]);
}

// In the type of the value: 32-bit division by 100 is cheaper.
template <class Unsigned>
inline char* writeDecimal(char* out, Unsigned v) {
  static_assert(std::is_unsigned_v<Unsigned>);
  if (v < 10) {  // most counters of an idle interface
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  char* end = out + decimalDigits(v);
  char* p = end;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, json_digits::kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(p - 2, json_digits::kDigitPairs + 2 * v, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}
