/*
 * Formats numbers, strings and byte runs as JSON text at the end of JsonText's fixed buffer. Each
 * writer first asks room() for the longest text it could produce, then writes without further
 * checks and moves used_ to the real end. Once a request fails, later ones fail too, so a text
 * with a gap is recognised by overflowed().
 */
#include "output/json_text.h"

#include <charconv>
#include <cmath>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The two lowercase hex digits of every byte.
struct HexPairs {
  char pair[256][2];
};
constexpr HexPairs makeHexPairs() {
  HexPairs t{};
  for (int b = 0; b < 256; ++b) {
    t.pair[b][0] = kHex[b >> 4];
    t.pair[b][1] = kHex[b & 0xF];
  }
  return t;
}
constexpr HexPairs kHexPairs = makeHexPairs();

// Bytes that stand for themselves inside a JSON string.
constexpr bool isPlain(uint8_t c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

}  // namespace

void JsonText::u64(uint64_t v) {
  // The largest 64-bit value has 20 digits.
  if (!room(20)) return;
  if (v < 10) {  // most counters of an idle interface
    buf_[used_++] = static_cast<char>('0' + v);
    return;
  }
  used_ = static_cast<size_t>(std::to_chars(buf_.get() + used_, buf_.get() + used_ + 20, v).ptr - buf_.get());
}

void JsonText::i64(int64_t v) {
  // The lowest value takes 19 digits and a sign, again 20.
  if (!room(20)) return;
  used_ = static_cast<size_t>(std::to_chars(buf_.get() + used_, buf_.get() + used_ + 20, v).ptr - buf_.get());
}

void JsonText::fixed(double v, int decimals) {
  if (!std::isfinite(v)) {
    raw("null");
    return;
  }
  // The largest double has 309 integer digits.
  constexpr size_t kMost = 330;
  // Together with a sign and the point, at most nine decimals keep the text to 320 characters,
  // within kMost.
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  if (!room(kMost)) return;
  char* p = buf_.get() + used_;
  auto result = std::to_chars(p, p + kMost, v, std::chars_format::fixed, decimals);
  if (result.ec != std::errc{}) {
    raw("null");
    return;
  }
  used_ = static_cast<size_t>(result.ptr - buf_.get());
}

void JsonText::micros(int64_t v) {
  int64_t seconds = v / 1000000;
  int64_t fraction = v % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  i64(seconds);
  if (!room(7)) return;
  char* p = buf_.get() + used_;
  *p++ = '.';
  // Filled from the right, which keeps leading zeros: 1000042 becomes 1.000042.
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  used_ += 7;
}

void JsonText::quoted(std::string_view s) {
  // At most six characters per byte and the two quotes.
  if (!room(s.size() * 6 + 2)) return;
  char* p = buf_.get() + used_;
  *p++ = '"';
  for (char signedByte : s) {
    // Where char is signed, bytes above 0x7f would be negative and give wrong hex digit indices.
    uint8_t c = static_cast<uint8_t>(signedByte);
    if (isPlain(c)) {
      *p++ = static_cast<char>(c);
    } else if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(c);
    } else {
      std::memcpy(p, "\\u00", 4);
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      p += 6;
    }
  }
  *p++ = '"';
  used_ = static_cast<size_t>(p - buf_.get());
}

void JsonText::hexString(const uint8_t* bytes, size_t n) {
  if (!room(n * 2 + 2)) return;
  char* p = buf_.get() + used_;
  *p++ = '"';
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(p, kHexPairs.pair[bytes[i]], 2);
    p += 2;
  }
  *p++ = '"';
  used_ = static_cast<size_t>(p - buf_.get());
}
