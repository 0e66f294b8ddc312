// The JSON writer's own number, hex and MAC text, against the C
// library's formatting, at the edges where a digit count or a block of
// sixteen bytes changes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/json_text.h"

namespace {

std::string printed(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, v);
  return text;
}

TEST(JsonNumbers, DigitsAtEveryPowerOfTen) {
  std::vector<uint64_t> values = {0, 1, 9, UINT32_MAX, uint64_t{UINT32_MAX} + 1, UINT64_MAX - 1, UINT64_MAX};
  uint64_t power = 1;
  for (int i = 0; i < 20; ++i) {
    for (uint64_t v : {power - 1, power, power + 1, 2 * power - 1}) values.push_back(v);
    if (i < 19) power *= 10;
  }
  for (uint64_t v : values) {
    char out[21];
    const std::string expected = printed(v);
    EXPECT_EQ(std::string(out, writeDecimal<uint64_t>(out, v)), expected);
    EXPECT_EQ(decimalDigits(v), expected.size()) << v;
    if (v <= UINT32_MAX) {
      const uint32_t narrow = static_cast<uint32_t>(v);
      EXPECT_EQ(std::string(out, writeDecimal(out, narrow)), expected);
      EXPECT_EQ(decimalDigits(narrow), expected.size()) << v;
    }
  }
  char out[21];
  EXPECT_EQ(std::string(out, JsonText::writeSigned(out, INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(std::string(out, JsonText::writeSigned(out, -1)), "-1");
  EXPECT_EQ(std::string(out, JsonText::writeSigned(out, INT32_MAX)), "2147483647");
}

// Every length around the blocks of sixteen, every byte value, and
// nothing written past the closing quote.
TEST(JsonHex, EveryLengthAndByte) {
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 48, 255, 256, 300}) {
    std::string expected = "\"";
    for (size_t i = 0; i < n; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
      expected += pair;
    }
    expected += '"';
    std::string out(2 * n + 2 + 8, '#');
    char* end = JsonText::writeHexString(out.data(), bytes.data(), n);
    EXPECT_EQ(std::string(out.data(), end), expected) << n;
    EXPECT_EQ(std::string(end, out.data() + out.size()), std::string(8, '#')) << n;
  }
  std::vector<uint8_t> all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  std::string out(2 * 256 + 2, '#');
  char* end = JsonText::writeHexString(out.data(), all.data(), all.size());
  ASSERT_EQ(end, out.data() + out.size());
  for (int b = 0; b < 256; ++b) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    EXPECT_EQ(out.substr(1 + 2 * b, 2), pair) << b;
  }
}

// The escaping as JSON lines define it: '"' and '\\' escaped, every byte
// below 0x20 or above 0x7e as \u00XX.
std::string escapedByHand(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      char u[7];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

// Every byte value at every place of strings around eight bytes long
// (the writer tests eight bytes at a time), among plain letters.
TEST(JsonStrings, EveryByteEscapedAtEveryPlace) {
  for (size_t length : {1, 7, 8, 9, 16, 17, 24}) {
    for (size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string s(length, 'm');
        s[at] = static_cast<char>(b);
        std::string out(JsonText::quotedRoom(s.size()), '#');
        char* end = JsonText::writeQuoted(out.data(), s);
        ASSERT_EQ(std::string(out.data(), end), escapedByHand(s)) << length << " " << at << " " << b;
      }
    }
  }
}

TEST(JsonHex, MacAddress) {
  const uint8_t mac[6] = {0x00, 0x1b, 0x21, 0xab, 0xcd, 0xff};
  char out[19];
  EXPECT_EQ(std::string(out, JsonText::writeMacString(out, mac)), "\"00:1b:21:ab:cd:ff\"");
}

}  // namespace
