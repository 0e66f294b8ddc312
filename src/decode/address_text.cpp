#include "decode/address_text.h"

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

// The long form's "0" to "255", each with its length, and the two hex
// digits of every byte.
struct LongFormTexts {
  char decimal[256][4];
  uint8_t decimalLength[256];
  char hex[256][2];
};
constexpr LongFormTexts makeLongFormTexts() {
  LongFormTexts t{};
  const char digits[] = "0123456789abcdef";
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    if (v >= 100) t.decimal[v][n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.decimal[v][n++] = static_cast<char>('0' + v / 10 % 10);
    t.decimal[v][n++] = static_cast<char>('0' + v % 10);
    t.decimalLength[v] = static_cast<uint8_t>(n);
    t.hex[v][0] = digits[v >> 4];
    t.hex[v][1] = digits[v & 0xF];
  }
  return t;
}
constexpr LongFormTexts kLongFormTexts = makeLongFormTexts();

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

char* writeAddressText(const Address& a, char* out) {
  char* p = out;
  if (a.type == kAddressUnknown) {
    std::memcpy(p, "0.0.0.0", 7);
    return p + 7;
  }
  if (a.type == kAddressIPv4) {
    for (int i = 0; i < 4; ++i) {
      if (i) *p++ = '.';
      uint8_t b = a.bytes[i];
      std::memcpy(p, kLongFormTexts.decimal[b], 4);
      p += kLongFormTexts.decimalLength[b];
    }
    return p;
  }
  for (int i = 0; i < 16; ++i) {
    if (i && i % 2 == 0) *p++ = ':';
    std::memcpy(p, kLongFormTexts.hex[a.bytes[i]], 2);
    p += 2;
  }
  return p;
}

char* addressToText(const Address& a, char* buf) {
  *writeAddressText(a, buf) = '\0';
  return buf;
}

char* writeSourceText(const Address& a, char* out) {
  static constexpr uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (a.type != kAddressIPv4 && a.type != kAddressIPv6) {
    Address v4 = a;
    v4.type = kAddressIPv4;
    return writeAddressText(v4, out);
  }
  if (a.type == kAddressIPv6 && std::memcmp(a.bytes, mappedPrefix, 12) == 0) {
    Address v4{kAddressIPv4, {a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]}};
    return writeAddressText(v4, out);
  }
  return writeAddressText(a, out);
}

char* sourceToText(const Address& a, char* buf) {
  *writeSourceText(a, buf) = '\0';
  return buf;
}
