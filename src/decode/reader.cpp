#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "decode/decode.h"

void abandonDatagram(int code) { throw DecodeAbort{code}; }

uint32_t XdrReader::readString(char* buf, size_t size) {
  uint32_t len = u32();
  requireBytes(len);
  size_t kept = len < size - 1 ? len : size - 1;
  std::memcpy(buf, position_, kept);
  buf[kept] = '\0';
  position_ += (uint64_t{len} + 3) & ~uint64_t{3};
  return len;
}

char* writeTagText(uint32_t tag, char* out) {
  char* p = std::to_chars(out, out + 11, tag >> 12).ptr;
  *p++ = ':';
  return std::to_chars(p, p + 11, tag & 0xFFF).ptr;
}

char* tagToText(uint32_t tag, char* buf) {
  *writeTagText(tag, buf) = '\0';
  return buf;
}

namespace {

// "0" to "255", each with its length, the two hex digits of every byte,
// and the hex dump's "XX-" of every byte.
struct ByteTexts {
  char decimal[256][4];
  uint8_t decimalLength[256];
  char hex[256][2];
  char dumpHex[256][4];
};

constexpr ByteTexts makeByteTexts() {
  ByteTexts t{};
  const char digits[] = "0123456789abcdef";
  const char upperDigits[] = "0123456789ABCDEF";
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    if (v >= 100) t.decimal[v][n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.decimal[v][n++] = static_cast<char>('0' + v / 10 % 10);
    t.decimal[v][n++] = static_cast<char>('0' + v % 10);
    t.decimalLength[v] = static_cast<uint8_t>(n);
    t.hex[v][0] = digits[v >> 4];
    t.hex[v][1] = digits[v & 0xF];
    t.dumpHex[v][0] = upperDigits[v >> 4];
    t.dumpHex[v][1] = upperDigits[v & 0xF];
    t.dumpHex[v][2] = '-';
  }
  return t;
}

constexpr ByteTexts kByteTexts = makeByteTexts();

}  // namespace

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
      std::memcpy(p, kByteTexts.decimal[b], 4);
      p += kByteTexts.decimalLength[b];
    }
    return p;
  }
  for (int i = 0; i < 16; ++i) {
    if (i && i % 2 == 0) *p++ = ':';
    std::memcpy(p, kByteTexts.hex[a.bytes[i]], 2);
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

// Breaks the line after every `width` bytes (width > 0); marks the byte
// at `mark` with "<*>-" when mark > 0. Each byte goes out as "XX-", whose
// dash then gives way to the line break or, after the last byte, to the end.
int hexDump(const uint8_t* bytes, int count, char* out, int capacity, int mark, int width) {
  int n = 0;
  if (count <= 0) {
    out[0] = '\0';
    return 0;
  }
  if (mark <= 0 && width >= count) {
    // No mark and no line break: the bytes the loop below would take,
    // each "XX-" from the table, the last one's dash dropped.
    const int taken = capacity >= 10 ? std::min(count, (capacity - 10) / 3 + 1) : 0;
    for (int j = 0; j < taken; ++j) std::memcpy(out + 3 * j, kByteTexts.dumpHex[bytes[j]], 4);
    n = 3 * taken - (taken == count ? 1 : 0);
    out[n] = '\0';
    return n;
  }
  int nextBreak = width;
  for (int j = 0; j < count && n <= capacity - 10; ++j) {
    if (mark > 0 && j == mark) {
      std::memcpy(out + n, "<*>-", 4);
      n += 4;
    }
    std::memcpy(out + n, kByteTexts.dumpHex[bytes[j]], 4);
    if (j == nextBreak) {
      out[n + 2] = '\n';
      nextBreak += width;
      n += 3;
    } else {
      n += j != count - 1 ? 3 : 2;
    }
  }
  out[n] = '\0';
  return n;
}
