// The IP and UDP headers that -P writes in front of a forwarded datagram.
// The expected checksums are worked out by hand below (RFC 768 with the
// RFC 791 pseudo-header, RFC 8200 section 8.1 for IPv6).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "input/raw_sender.h"

namespace {

Address ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Address{kAddressIPv4, {a, b, c, d}}; }

// 2001:db8::LAST
Address documentationIPv6(uint8_t last) {
  Address a{kAddressIPv6, {0x20, 0x01, 0x0d, 0xb8}};
  a.bytes[15] = last;
  return a;
}

RawDestination destination(const Address& a, uint16_t port) {
  RawDestination to;
  to.ipv6 = a.type == kAddressIPv6;
  std::memcpy(to.address, a.bytes, 16);
  to.port = port;
  return to;
}

struct HeaderCase {
  const char* name;
  Address source;
  uint16_t sourcePort;
  Address target;
  uint16_t targetPort;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> headers;
};

// IPv4, 192.0.2.10:4444 to 192.0.2.2:6343, payload "ABC" (odd: the last
// byte is summed as 0x4300).
//   pseudo-header c000 020a c000 0202 0011 000b, UDP header 115c 18c7 000b,
//   payload 4142 4300: sum 0x23298, folded 0x329a, checksum 0xcd65.
//   IP header (total length 20 + 8 + 3 = 0x1f) 4500 001f 0000 0000 4011
//   c000 020a c000 0202: sum 0x2093c, folded 0x093e, checksum 0xf6c1.
// IPv6, [2001:db8::10]:5555 to [2001:db8::2]:6343, payload "AB":
//   addresses 2001+0db8+0010 + 2001+0db8+0002 = 0x5b84, length 0x000a and
//   next header 0x0011: 0x5b9f; UDP header 15b3+18c7+000a = 0x2e84; payload
//   0x4142: sum 0xcb65, checksum 0x349a.
// The same with payload 75 dc sums to 0xffff: checksum 0, sent as 0xffff.
const HeaderCase kCases[] = {
    {"IPv4OddPayload", ipv4(192, 0, 2, 10), 4444, ipv4(192, 0, 2, 2), 6343, {'A', 'B', 'C'},
     {0x45, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00, 0x00, 0x40, 0x11, 0xf6, 0xc1, 192, 0, 2, 10, 192, 0, 2, 2,
      0x11, 0x5c, 0x18, 0xc7, 0x00, 0x0b, 0xcd, 0x65}},
    {"IPv6", documentationIPv6(0x10), 5555, documentationIPv6(2), 6343, {'A', 'B'},
     {0x60, 0, 0, 0, 0x00, 0x0a, 0x11, 0x40,
      0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10,
      0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02,
      0x15, 0xb3, 0x18, 0xc7, 0x00, 0x0a, 0x34, 0x9a}},
    {"IPv6ChecksumZeroSentAsOnes", documentationIPv6(0x10), 5555, documentationIPv6(2), 6343, {0x75, 0xdc},
     {0x60, 0, 0, 0, 0x00, 0x0a, 0x11, 0x40,
      0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10,
      0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02,
      0x15, 0xb3, 0x18, 0xc7, 0x00, 0x0a, 0xff, 0xff}},
};

TEST(RawSender, HeadersAndChecksumsAsTheStandardsLayThemOut) {
  for (const HeaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kMaxRawHeaderBytes + 8];
    std::memset(out, 0xEE, sizeof out);
    size_t n = writeUdpHeaders(out, c.source, c.sourcePort, destination(c.target, c.targetPort), c.payload.data(),
                               static_cast<uint32_t>(c.payload.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.headers);
    EXPECT_EQ(out[n], 0xEE);  // nothing written past the headers
  }
}

// What cannot be sent with its own headers: a source of the other family,
// or a payload whose length the headers cannot hold.
TEST(RawSender, RefusesWhatItCannotWriteHeadersFor) {
  const Address v4 = ipv4(192, 0, 2, 10), v6 = documentationIPv6(0x10), unknown{kAddressUnknown, {}};
  std::vector<uint8_t> big(65536, 0);
  uint8_t out[kMaxRawHeaderBytes];
  struct Refusal {
    const char* name;
    Address source;
    RawDestination to;
    uint32_t length;
  } refusals[] = {
      {"IPv6AgentToIPv4Target", v6, destination(ipv4(192, 0, 2, 2), 1), 10},
      {"IPv4AgentToIPv6Target", v4, destination(documentationIPv6(2), 1), 10},
      {"UnknownAgent", unknown, destination(ipv4(192, 0, 2, 2), 1), 10},
      {"IPv4TotalLengthOver65535", v4, destination(ipv4(192, 0, 2, 2), 1), 65508},
      {"IPv6UdpLengthOver65535", v6, destination(documentationIPv6(2), 1), 65528},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(writeUdpHeaders(out, r.source, 4444, r.to, big.data(), r.length), 0u);
  }
  // The largest that fit.
  EXPECT_EQ(writeUdpHeaders(out, v4, 4444, destination(ipv4(192, 0, 2, 2), 1), big.data(), 65507), 28u);
  EXPECT_EQ(writeUdpHeaders(out, v6, 4444, destination(documentationIPv6(2), 1), big.data(), 65527), 48u);
}

}  // namespace
