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
constexpr uint32_t kProtocolIcmpV6 = 58;

constexpr uint32_t kIPv6Routing = 43;
constexpr uint32_t kIPv6Fragment = 44;
constexpr uint32_t kIPv6FragmentHeaderLen = 8;

// The IPv6 extension headers that the walk over a sampled header steps
// over, each as 8 * (length + 1) bytes, naming each as it goes. The frame
// parser (input/frame_parser.cpp) has a walk of its own on purpose: it
// must reach the UDP header of a whole received packet, so it knows more
// headers and the true lengths of the fragment and authentication headers,
// and stops at a fragment; this one shows a sampled header as the text
// dump and the outputs have always shown it.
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
  return offset <= r.packet.headerLength ? r.packet.headerLength - offset : 0;
}

// Where the routing header is, and the fragment header's fields, for the
// outputs that take them; `at` is the extension header's offset.
void noteIPv6Extension(SampleRecord& r, uint32_t nextHeader, uint32_t at) {
  if (nextHeader == kIPv6Routing) {
    r.packet.ipv6RoutingHeaderOffset = at;
  } else if (nextHeader == kIPv6Fragment && capturedFrom(r, at) >= kIPv6FragmentHeaderLen) {
    const uint8_t* p = r.packet.headerBytes + at;
    r.packet.hasIPv6FragmentHeader = 1;
    r.packet.ipv6FragmentOffset = loadBigEndian16(p + 2) >> 3;
    r.packet.fragmentId = loadBigEndian32(p + 4);
  }
}

}  // namespace

void decodeIPv4Header(Decoder& d) {
  SampleRecord& r = d.record;
  if (!r.packet.hasIPv4Header) return;
  // Fewer bytes than a whole header: no IPv4 header was found after all,
  // so no output takes the sample for an IPv4 packet.
  if (capturedFrom(r, r.packet.ipv4HeaderOffset) < kIPv4HeaderLen) {
    r.packet.hasIPv4Header = 0;
    return;
  }
  const uint8_t* p = r.packet.headerBytes + r.packet.ipv4HeaderOffset;

  r.packet.ipTOS = p[1];
  r.packet.ipTTL = p[8];
  r.packet.ipProtocol = p[9];
  r.packet.fragmentId = loadBigEndian16(p + 4);
  r.packet.ipFlags = p[6] >> 5;
  storeAddress(r.packet.srcIP, kAddressIPv4, p + 12, 4);
  storeAddress(r.packet.dstIP, kAddressIPv4, p + 16, 4);

  d.u32("ip.tot_len", loadBigEndian16(p + 2));
  d.address("srcIP", r.packet.srcIP);
  d.address("dstIP", r.packet.dstIP);
  d.u32("IPProtocol", r.packet.ipProtocol);
  d.u32("IPTOS", r.packet.ipTOS);
  d.u32("IPTTL", r.packet.ipTTL);

  r.packet.ipFragmentOffset = loadBigEndian16(p + 6) & 0x1FFF;
  if (r.packet.ipFragmentOffset != 0) {
    // A later fragment carries no transport header.
    d.u32("IPFragmentOffset", r.packet.ipFragmentOffset);
    return;
  }
  uint32_t transportOffset = r.packet.ipv4HeaderOffset + 4 * (p[0] & 0x0F);
  if (transportOffset > r.packet.headerLength) return;
  decodeTransportHeader(d, r.packet.headerBytes + transportOffset);
}

void decodeIPv6Header(Decoder& d) {
  SampleRecord& r = d.record;
  if (!r.packet.hasIPv6Header) return;
  if (capturedFrom(r, r.packet.ipv6HeaderOffset) < kIPv6HeaderLen) {
    r.packet.hasIPv6Header = 0;
    return;
  }
  const uint8_t* p = r.packet.headerBytes + r.packet.ipv6HeaderOffset;

  uint32_t version = p[0] >> 4;
  if (version != 6) {
    if (FieldSink* f = d.fields()) {
      ShortText line;
      f->note(line.add("header decode error: unexpected IP version: ").add(version).view());
    }
    return;
  }
  // Version (4 bits), traffic class (8 bits), flow label (20 bits).
  r.packet.ipTOS = ((p[0] & 0x0Fu) << 4) | (p[1] >> 4);
  d.u32("IPTOS", r.packet.ipTOS);
  uint32_t label = ((p[1] & 0x0Fu) << 16) | (uint32_t{p[2]} << 8) | p[3];
  r.packet.ipv6FlowLabel = label;
  if (FieldSink* f = d.fields()) f->hexNumber("IP6_label", label);
  uint32_t payloadLen = loadBigEndian16(p + 4);
  if (payloadLen == 0) {
    if (FieldSink* f = d.fields()) f->numberShownAsWord("IPV6_payloadLen", 0, "<jumbo>");
  } else {
    d.u32("IPV6_payloadLen", payloadLen);
  }
  uint32_t nextHeader = p[6];
  r.packet.ipTTL = p[7];
  d.u32("IPTTL", r.packet.ipTTL);

  storeAddress(r.packet.srcIP, kAddressIPv6, p + 8, 16);
  d.address("srcIP6", r.packet.srcIP);
  storeAddress(r.packet.dstIP, kAddressIPv6, p + 24, 16);
  d.address("dstIP6", r.packet.dstIP);

  uint32_t q = r.packet.ipv6HeaderOffset + kIPv6HeaderLen;
  while (isIPv6ExtensionHeader(nextHeader)) {
    if (FieldSink* f = d.fields()) {
      ShortText line;
      f->note(line.add("IP6HeaderExtension: ").add(nextHeader).view());
    }
    if (capturedFrom(r, q) < 2) return;
    const uint8_t* extension = r.packet.headerBytes + q;
    noteIPv6Extension(r, nextHeader, q);
    nextHeader = extension[0];
    q += 8 * (uint32_t{extension[1]} + 1);
    if (q > r.packet.headerLength) return;
  }
  r.packet.ipProtocol = nextHeader;
  d.u32("IPProtocol", r.packet.ipProtocol);
  decodeTransportHeader(d, r.packet.headerBytes + q);
}

void decodeTransportHeader(Decoder& d, const uint8_t* transport) {
  SampleRecord& r = d.record;
  const uint8_t* end = r.packet.headerBytes + r.packet.headerLength;
  if (transport > end) return;
  const uint32_t captured = static_cast<uint32_t>(end - transport);
  if (captured < kMinTransportLen) return;
  const uint32_t offset = static_cast<uint32_t>(transport - r.packet.headerBytes);

  switch (r.packet.ipProtocol) {
    case kProtocolIcmp:
      r.packet.srcPort = r.packet.icmpType = transport[0];
      r.packet.dstPort = r.packet.icmpCode = transport[1];
      d.u32("ICMPType", r.packet.srcPort);
      d.u32("ICMPCode", r.packet.dstPort);
      r.packet.payloadOffset = offset + 2;
      return;
    case kProtocolTcp:
      if (captured < kMinTcpLen) return;
      r.packet.srcPort = loadBigEndian16(transport);
      r.packet.dstPort = loadBigEndian16(transport + 2);
      r.packet.tcpFlags = transport[13];
      d.u32("TCPSrcPort", r.packet.srcPort);
      d.u32("TCPDstPort", r.packet.dstPort);
      d.u32("TCPFlags", r.packet.tcpFlags);
      // May point past the captured bytes: the data offset is taken as sent.
      r.packet.payloadOffset = offset + 4 * (transport[12] >> 4);
      return;
    case kProtocolUdp:
      r.packet.srcPort = loadBigEndian16(transport);
      r.packet.dstPort = loadBigEndian16(transport + 2);
      r.packet.udpBytes = loadBigEndian16(transport + 4);
      d.u32("UDPSrcPort", r.packet.srcPort);
      d.u32("UDPDstPort", r.packet.dstPort);
      d.u32("UDPBytes", r.packet.udpBytes);
      r.packet.payloadOffset = offset + 8;
      return;
    case kProtocolIcmpV6:
      r.packet.icmpType = transport[0];
      r.packet.icmpCode = transport[1];
      r.packet.payloadOffset = offset;
      return;
    default: r.packet.payloadOffset = offset; return;
  }
}
