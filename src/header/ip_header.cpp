// IPv4 and IPv6 headers found in the sampled header bytes, and the first
// bytes of the TCP, UDP or ICMP header behind them. Every test that fails
// ends the decode silently; no byte past the header bytes is read.
#include <cstring>

#include "header/header.h"

namespace {

constexpr uint32_t kIPv4HeaderLen = 20;
constexpr uint32_t kIPv6HeaderLen = 40;
constexpr uint32_t kMinTransportLen = 8;
constexpr uint32_t kMinTcpLen = 14;  // up to and including the flags byte

constexpr uint32_t kProtocolIcmp = 1;
constexpr uint32_t kProtocolTcp = 6;
constexpr uint32_t kProtocolUdp = 17;

void storeAddress(Address& a, uint32_t type, const uint8_t* bytes, size_t n) {
  a.type = type;
  std::memcpy(a.bytes, bytes, n);
}

// The IPv6 extension headers that the walk steps over.
bool isIPv6ExtensionHeader(uint32_t nextHeader) {
  switch (nextHeader) {
    case 0:  // hop-by-hop options
    case 43:  // routing
    case 44:  // fragment
    case 51:  // authentication
    case 60:  // destination options
      return true;
  }
  return false;
}

// Bytes of the header from `offset` to the end of the captured bytes.
uint32_t capturedFrom(const SampleRecord& r, uint32_t offset) {
  return offset <= r.headerLen ? r.headerLen - offset : 0;
}

}  // namespace

void decodeIPv4Header(SampleRecord& r) {
  if (!r.hasIPv4Header) return;
  if (capturedFrom(r, r.ipv4HeaderOffset) < kIPv4HeaderLen) return;
  const uint8_t* p = r.headerBytes + r.ipv4HeaderOffset;

  r.IPTOS = p[1];
  r.IPTTL = p[8];
  r.IPProtocol = p[9];
  storeAddress(r.srcIP, kAddressIPv4, p + 12, 4);
  storeAddress(r.dstIP, kAddressIPv4, p + 16, 4);

  char text[48];
  textOut("ip.tot_len %d\n", loadBigEndian16(p + 2));
  textOut("srcIP %s\n", addressToText(r.srcIP, text));
  textOut("dstIP %s\n", addressToText(r.dstIP, text));
  textU32("IPProtocol", r.IPProtocol);
  textU32("IPTOS", r.IPTOS);
  textU32("IPTTL", r.IPTTL);

  r.IPFragmentOffset = loadBigEndian16(p + 6) & 0x1FFF;
  if (r.IPFragmentOffset != 0) {
    // A later fragment carries no transport header.
    textU32("IPFragmentOffset", r.IPFragmentOffset);
    return;
  }
  uint32_t transportOffset = r.ipv4HeaderOffset + 4 * (p[0] & 0x0F);
  if (transportOffset > r.headerLen) return;
  decodeTransportHeader(r, r.headerBytes + transportOffset);
}

void decodeIPv6Header(SampleRecord& r) {
  if (!r.hasIPv6Header) return;
  if (capturedFrom(r, r.ipv6HeaderOffset) < kIPv6HeaderLen) return;
  const uint8_t* p = r.headerBytes + r.ipv6HeaderOffset;

  uint32_t version = p[0] >> 4;
  if (version != 6) {
    textOut("header decode error: unexpected IP version: %d\n", version);
    return;
  }
  // Priority and flow label as first published: 4 and 24 bits.
  r.IPTOS = p[0] & 0x0F;
  textU32("IPTOS", r.IPTOS);
  uint32_t label = (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  textOut("IP6_label 0x%lx\n", label);
  uint32_t payloadLen = loadBigEndian16(p + 4);
  if (payloadLen == 0) {
    textOut("IPV6_payloadLen <jumbo>\n");
  } else {
    textU32("IPV6_payloadLen", payloadLen);
  }
  uint32_t nextHeader = p[6];
  r.IPTTL = p[7];
  textU32("IPTTL", r.IPTTL);

  char text[48];
  storeAddress(r.srcIP, kAddressIPv6, p + 8, 16);
  textOut("srcIP6 %s\n", addressToText(r.srcIP, text));
  storeAddress(r.dstIP, kAddressIPv6, p + 24, 16);
  textOut("dstIP6 %s\n", addressToText(r.dstIP, text));

  uint32_t q = r.ipv6HeaderOffset + kIPv6HeaderLen;
  while (isIPv6ExtensionHeader(nextHeader)) {
    textOut("IP6HeaderExtension: %d\n", nextHeader);
    if (capturedFrom(r, q) < 2) return;
    const uint8_t* extension = r.headerBytes + q;
    nextHeader = extension[0];
    q += 8 * (uint32_t{extension[1]} + 1);
    if (q > r.headerLen) return;
  }
  r.IPProtocol = nextHeader;
  textU32("IPProtocol", r.IPProtocol);
  decodeTransportHeader(r, r.headerBytes + q);
}

void decodeTransportHeader(SampleRecord& r, const uint8_t* transport) {
  const uint8_t* end = r.headerBytes + r.headerLen;
  if (transport > end) return;
  const uint32_t captured = static_cast<uint32_t>(end - transport);
  if (captured < kMinTransportLen) return;
  const uint32_t offset = static_cast<uint32_t>(transport - r.headerBytes);

  switch (r.IPProtocol) {
    case kProtocolIcmp:
      r.srcPort = transport[0];
      r.dstPort = transport[1];
      textU32("ICMPType", r.srcPort);
      textU32("ICMPCode", r.dstPort);
      r.payloadOffset = offset + 2;
      return;
    case kProtocolTcp:
      if (captured < kMinTcpLen) return;
      r.srcPort = loadBigEndian16(transport);
      r.dstPort = loadBigEndian16(transport + 2);
      r.TCPFlags = transport[13];
      textU32("TCPSrcPort", r.srcPort);
      textU32("TCPDstPort", r.dstPort);
      textU32("TCPFlags", r.TCPFlags);
      // May point past the captured bytes: the data offset is taken as sent.
      r.payloadOffset = offset + 4 * (transport[12] >> 4);
      return;
    case kProtocolUdp:
      r.srcPort = loadBigEndian16(transport);
      r.dstPort = loadBigEndian16(transport + 2);
      r.UDPBytes = loadBigEndian16(transport + 4);
      textU32("UDPSrcPort", r.srcPort);
      textU32("UDPDstPort", r.dstPort);
      textU32("UDPBytes", r.UDPBytes);
      r.payloadOffset = offset + 8;
      return;
    default: r.payloadOffset = offset; return;
  }
}
