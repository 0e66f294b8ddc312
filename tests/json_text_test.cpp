// The JSON writer's own number, hex and MAC text, against the C
// library's formatting, at the edges where a digit count or a block of
// sixteen bytes changes; its strings of wire bytes, against UTF-8.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/fields/json_text.h"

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

// The escaping of one byte among plain letters, as JSON lines define it:
// '"' and '\\' escaped, the controls below 0x20 and DEL as \u00XX, and a
// byte above 0x7f, which alone is no UTF-8, as \udcXX.
std::string escapedByHand(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char u[7];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else if (c > 0x7f) {
      char u[7];
      std::snprintf(u, sizeof u, "\\udc%02x", c);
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

// Wire strings as RFC 8259 and UTF-8 (RFC 3629) have them written:
// valid sequences as their bytes, every byte of an invalid one as \udcXX.
TEST(JsonStrings, ValidUtf8KeptAndOtherBytesEscaped) {
  const struct {
    const char* name;
    std::string wire;
    std::string json;
  } cases[] = {
      {"ASCII", "port 1", R"("port 1")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"controls and DEL", std::string("\x00\x09\x0a\x1f\x7f", 5), R"("\u0000\u0009\u000a\u001f\u007f")"},
      {"two bytes: e acute", "\xc3\xa9", "\"\xc3\xa9\""},
      {"three bytes: euro sign", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four bytes: U+1F600", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"the edges of each length: U+0080, U+07FF, U+0800, U+FFFF, U+10000, U+10FFFF",
       "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
      {"beside the surrogates: U+D7FF, U+E000", "\xed\x9f\xbf\xee\x80\x80", "\"\xed\x9f\xbf\xee\x80\x80\""},
      {"overlong '/' in two bytes", "\xc0\xaf", R"("\udcc0\udcaf")"},
      {"overlong U+007F in two bytes", "\xc1\xbf", R"("\udcc1\udcbf")"},
      {"overlong U+07FF in three bytes", "\xe0\x9f\xbf", R"("\udce0\udc9f\udcbf")"},
      {"overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", R"("\udcf0\udc8f\udcbf\udcbf")"},
      {"surrogate U+D800", "\xed\xa0\x80", R"("\udced\udca0\udc80")"},
      {"surrogate U+DFFF", "\xed\xbf\xbf", R"("\udced\udcbf\udcbf")"},
      {"U+110000", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
      {"lead bytes F5 and FF", "\xf5\x80\x80\x80\xff", R"("\udcf5\udc80\udc80\udc80\udcff")"},
      {"cut at the end of the string: two of three bytes", "a\xe2\x82", R"("a\udce2\udc82")"},
      {"cut at the end of the string: three of four bytes", "a\xf0\x9f\x98", R"("a\udcf0\udc9f\udc98")"},
      {"cut at the end of the string: a lead byte", "a\xc3", R"("a\udcc3")"},
      {"cut by an ASCII byte", "\xe2\x82x", R"("\udce2\udc82x")"},
      {"lone continuation bytes", "\x80 \xbf", R"("\udc80 \udcbf")"},
      {"a continuation byte too many", "\xc3\xa9\xa9", "\"\xc3\xa9\\udca9\""},
      {"valid and invalid mixed", "\xff\xc3\xa9\xfe", "\"\\udcff\xc3\xa9\\udcfe\""},
      {"across the first eight bytes", "abcdefg\xc3\xa9h", "\"abcdefg\xc3\xa9h\""},
      {"after eight plain bytes", "abcdefgh\xe2\x82\xac" "abcdefgh", "\"abcdefgh\xe2\x82\xac" "abcdefgh\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(JsonText::quotedRoom(c.wire.size()) + 8, '#');
    char* end = JsonText::writeQuoted(out.data(), c.wire);
    EXPECT_EQ(std::string(out.data(), end), c.json);
    EXPECT_EQ(std::string(end, out.data() + out.size()), std::string(static_cast<size_t>(out.data() + out.size() - end), '#'));
  }
}

TEST(JsonHex, MacAddress) {
  const uint8_t mac[6] = {0x00, 0x1b, 0x21, 0xab, 0xcd, 0xff};
  char out[19];
  EXPECT_EQ(std::string(out, JsonText::writeMacString(out, mac)), "\"00:1b:21:ab:cd:ff\"");
}

}  // namespace
