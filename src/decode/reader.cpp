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

// The hex dump's "XX-" of every byte.
struct ByteTexts {
  char dumpHex[256][4];
};

constexpr ByteTexts makeByteTexts() {
  ByteTexts t{};
  const char upperDigits[] = "0123456789ABCDEF";
  for (int v = 0; v < 256; ++v) {
    t.dumpHex[v][0] = upperDigits[v >> 4];
    t.dumpHex[v][1] = upperDigits[v & 0xF];
    t.dumpHex[v][2] = '-';
  }
  return t;
}

constexpr ByteTexts kByteTexts = makeByteTexts();

}  // namespace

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
