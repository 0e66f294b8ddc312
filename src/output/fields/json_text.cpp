#include "output/fields/json_text.h"

#include <charconv>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
struct PlainBytes {
  bool plain[256];
};
constexpr PlainBytes makePlainBytes() {
  PlainBytes t{};
  for (int c = 0; c < 256; ++c) t.plain[c] = isPlain(static_cast<uint8_t>(c));
  return t;
}
constexpr PlainBytes kPlainBytes = makePlainBytes();

}  // namespace

char* JsonText::writeFixed(char* p, double v, int decimals) {
  if (std::isfinite(v)) {
    if (decimals < 0) decimals = 0;
    if (decimals > 9) decimals = 9;
    auto result = std::to_chars(p, p + fixedRoom(v), v, std::chars_format::fixed, decimals);
    if (result.ec == std::errc{}) return result.ptr;
  }
  std::memcpy(p, "null", 4);
  return p + 4;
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
  char* p = used_;
  *p++ = '.';
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  used_ += 7;
}

namespace {

// Whether none of the eight bytes of `w` needs escaping: none below
// 0x20 or above 0x7e, no quote, no backslash (bitwise tests of all eight
// bytes at once).
bool plainWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below = (w - 0x20 * kOnes) & ~w & kHigh;
  const uint64_t bad = (w & kHigh) | below | hasZeroByte(w ^ (0x7f * kOnes)) | hasZeroByte(w ^ ('"' * kOnes)) |
                       hasZeroByte(w ^ ('\\' * kOnes));
  return bad == 0;
}

// The lead bytes of UTF-8 sequences of two to four bytes (RFC 3629): the
// sequence's length and the range its second byte must be in, which
// rules out overlong forms, the surrogates U+D800..U+DFFF and code points
// above U+10FFFF. Every later byte is in 0x80..0xBF.
struct Utf8Lead {
  uint8_t first, last;  // the lead bytes
  uint8_t length;
  uint8_t secondLow, secondHigh;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the valid UTF-8 sequence at the start of the `n` bytes at
// `s`, whose first is above 0x7f; 0 when they do not begin one.
size_t utf8SequenceLength(const uint8_t* s, size_t n) {
  for (const Utf8Lead& lead : kUtf8Leads) {
    if (s[0] < lead.first || s[0] > lead.last) continue;
    if (n < lead.length || s[1] < lead.secondLow || s[1] > lead.secondHigh) return 0;
    for (size_t i = 2; i < lead.length; ++i)
      if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return lead.length;
  }
  return 0;
}

}  // namespace

char* JsonText::writeQuoted(char* p, std::string_view s) {
  *p++ = '"';
  size_t i = 0;
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (!plainWord(w)) break;
    std::memcpy(p, &w, 8);
    p += 8;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  while (i < s.size()) {
    const uint8_t c = bytes[i];
    if (kPlainBytes.plain[c]) {
      *p++ = static_cast<char>(c);
      ++i;
    } else if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {  // the controls and DEL
      std::memcpy(p, "\\u00", 4);
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      p += 6;
      ++i;
    } else if (size_t n = utf8SequenceLength(bytes + i, s.size() - i)) {
      std::memcpy(p, bytes + i, n);
      p += n;
      i += n;
    } else {
      // A byte of no valid sequence: the lone low surrogate U+DC00 + byte,
      // which no valid UTF-8 decodes to.
      std::memcpy(p, "\\udc", 4);
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      p += 6;
      ++i;
    }
  }
  *p++ = '"';
  return p;
}

#if defined(__SSE2__)
namespace {

// Sixteen bytes as 32 hex digits: each nibble n becomes '0' + n, and 39
// more ('a' - '0' - 10) when above 9; high and low nibbles interleaved.
void writeHex16(const uint8_t* bytes, char* out) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i letters = _mm_set1_epi8('a' - '0' - 10);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
  const __m128i low = _mm_and_si128(v, low4);
  __m128i first = _mm_unpacklo_epi8(high, low);
  __m128i second = _mm_unpackhi_epi8(high, low);
  first = _mm_add_epi8(_mm_add_epi8(first, zero), _mm_and_si128(_mm_cmpgt_epi8(first, nine), letters));
  second = _mm_add_epi8(_mm_add_epi8(second, zero), _mm_and_si128(_mm_cmpgt_epi8(second, nine), letters));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
}

}  // namespace
#endif

char* JsonText::writeHexString(char* p, const uint8_t* bytes, size_t n) {
  *p++ = '"';
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16, p += 32) writeHex16(bytes + i, p);
  // The rest as the last sixteen bytes again, over digits already written.
  if (i < n && n >= 16) {
    p += 2 * (n - i);
    writeHex16(bytes + n - 16, p - 32);
    i = n;
  }
#endif
  for (; i < n; ++i) {
    std::memcpy(p, kHexPairs.pair[bytes[i]], 2);
    p += 2;
  }
  *p++ = '"';
  return p;
}

char* JsonText::writeMacString(char* p, const uint8_t* mac) {
  *p++ = '"';
  for (int i = 0; i < 6; ++i) {
    std::memcpy(p, kHexPairs.pair[mac[i]], 2);
    p[2] = ':';
    p += 3;
  }
  p[-1] = '"';
  return p;
}
