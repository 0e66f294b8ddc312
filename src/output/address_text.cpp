#include "output/address_text.h"

#include <bit>
#include <cstring>

namespace {

// Each byte's decimal digits and a dot, in four bytes, and how many of
// them there are.
struct ByteTexts {
  char text[256][4];
  uint8_t length[256];
};
constexpr ByteTexts makeByteTexts() {
  ByteTexts t{};
  for (int b = 0; b < 256; ++b) {
    int n = 0;
    if (b >= 100) t.text[b][n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) t.text[b][n++] = static_cast<char>('0' + b / 10 % 10);
    t.text[b][n++] = static_cast<char>('0' + b % 10);
    t.text[b][n++] = '.';
    t.length[b] = static_cast<uint8_t>(n);
  }
  return t;
}
constexpr ByteTexts kByteTexts = makeByteTexts();

// A group of an IPv6 address in lowercase hex without leading zeros:
// its four digits made, and the significant ones copied as four bytes
// (what follows them is written over next, or is past the text's end).
char* writeHexGroup(char* out, uint16_t group) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const char digits[8] = {kHexDigits[group >> 12], kHexDigits[(group >> 8) & 0xF], kHexDigits[(group >> 4) & 0xF],
                          kHexDigits[group & 0xF]};
  const int significant = (std::bit_width(static_cast<unsigned>(group | 1)) + 3) / 4;
  std::memcpy(out, digits + 4 - significant, 4);
  return out + significant;
}

}  // namespace

char* writeIPv4Text(const uint8_t bytes[4], char* out) {
  // Four bytes of text and dot per address byte, each written over the
  // unused end of the one before; the last dot is left past the end.
  char* p = out;
  for (int i = 0; i < 4; ++i) {
    std::memcpy(p, kByteTexts.text[bytes[i]], 4);
    p += kByteTexts.length[bytes[i]];
  }
  return p - 1;
}

char* writeIPv6Text(const uint8_t bytes[16], char* out) {
  uint16_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of zero groups; a single zero group stays as "0".
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  if (bestLength < 2) bestStart = -1;
  char* p = out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      *p++ = ':';
      if (i == 0) *p++ = ':';
      i += bestLength - 1;
      continue;
    }
    // An IPv4-compatible or IPv4-mapped address ends in a dotted quad.
    if (i == 6 && bestStart == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xffff)))
      return writeIPv4Text(bytes + 12, p);
    p = writeHexGroup(p, words[i]);
    if (i < 7) *p++ = ':';
  }
  return p;
}

char* writeShortAddressText(const Address& a, char* out) {
  if (a.type == kAddressIPv6) return writeIPv6Text(a.bytes, out);
  if (a.type == kAddressIPv4) return writeIPv4Text(a.bytes, out);
  std::memcpy(out, "0.0.0.0", 7);
  return out + 7;
}
