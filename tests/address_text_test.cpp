// The short address text of the JSON lines and the Kafka keys: RFC 5952's
// examples written out, and inet_ntop's text for addresses of every
// shape of zero runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "decode/address_text.h"

namespace {

std::string textOf(const std::array<uint8_t, 16>& bytes) {
  char out[kIPv6TextRoom];
  return std::string(out, writeIPv6Text(bytes.data(), out));
}

std::array<uint8_t, 16> parsed(const char* text) {
  std::array<uint8_t, 16> b{};
  EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1) << text;
  return b;
}

TEST(IPv6Text, ShortestForm) {
  const struct {
    const char* address;  // any valid form
    const char* text;
  } cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // the first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},   // one zero group stays
      {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},        // the longer run
      {"2001:DB8::ABCD", "2001:db8::abcd"},                // lowercase
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"fe80::ff:fe00:a01", "fe80::ff:fe00:a01"},
      {"ff02::2", "ff02::2"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},            // IPv4-mapped
      {"::192.0.2.1", "::192.0.2.1"},                      // IPv4-compatible
      {"::ffff:0:1", "::ffff:0.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(parsed(c.address)), c.text) << c.address;
}

// Random addresses whose groups are zero half the time, so that runs of
// every length and place come up, against the C library's inet_ntop.
TEST(IPv6Text, SameAsInetNtop) {
  std::mt19937 random(6343);
  for (int n = 0; n < 200000; ++n) {
    std::array<uint8_t, 16> b{};
    for (int g = 0; g < 8; ++g) {
      if (random() % 2) continue;
      uint32_t v = random();
      b[2 * g] = static_cast<uint8_t>(random() % 4 == 0 ? 0 : v >> 8);
      b[2 * g + 1] = static_cast<uint8_t>(v);
    }
    if (n % 7 == 0) b[10] = b[11] = 0xff;  // mapped-looking
    char expected[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, b.data(), expected, sizeof expected), nullptr);
    ASSERT_EQ(textOf(b), expected);
  }
}

// Dotted decimal of every byte width, and nothing written past the 16
// bytes it may use (the digits are written four bytes at a time).
TEST(IPv4Text, DottedDecimalAndNoByteBeyondItsRoom) {
  const struct {
    std::array<uint8_t, 4> bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{10, 0, 0, 1}, "10.0.0.1"},
      {{1, 22, 133, 4}, "1.22.133.4"},
      {{192, 168, 100, 99}, "192.168.100.99"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{9, 10, 99, 100}, "9.10.99.100"},
  };
  for (const auto& c : cases) {
    char out[kIPv6TextRoom];
    std::memset(out, '#', sizeof out);
    char* end = writeIPv4Text(c.bytes.data(), out);
    EXPECT_EQ(std::string(out, end), c.text);
    EXPECT_EQ(std::string(out + 16, out + sizeof out), std::string(sizeof out - 16, '#')) << c.text;
  }
}

}  // namespace
