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
  return offset <= r.headerLen ? r.headerLen - offset : 0;
}

// Where the routing header is, and the fragment header's fields, for the
// outputs that take them; `at` is the extension header's offset.
void noteIPv6Extension(SampleRecord& r, uint32_t nextHeader, uint32_t at) {
  if (nextHeader == kIPv6Routing) {
    r.ipv6RoutingHeaderOffset = at;
  } else if (nextHeader == kIPv6Fragment && capturedFrom(r, at) >= kIPv6FragmentHeaderLen) {
    const uint8_t* p = r.headerBytes + at;
    r.hasIPv6FragmentHeader = 1;
    r.ipv6FragmentOffset = loadBigEndian16(p + 2) >> 3;
    r.fragmentId = loadBigEndian32(p + 4);
  }
}

}  // namespace

void decodeIPv4Header(Decoder& d) {
  SampleRecord& r = d.record;
  if (!r.hasIPv4Header) return;
  // Fewer bytes than a whole header: no IPv4 header was found after all,
  // so no output takes the sample for an IPv4 packet.
  if (capturedFrom(r, r.ipv4HeaderOffset) < kIPv4HeaderLen) {
    r.hasIPv4Header = 0;
    return;
  }
  const uint8_t* p = r.headerBytes + r.ipv4HeaderOffset;

  r.IPTOS = p[1];
  r.IPTTL = p[8];
  r.IPProtocol = p[9];
  r.fragmentId = loadBigEndian16(p + 4);
  r.ipFlags = p[6] >> 5;
  storeAddress(r.srcIP, kAddressIPv4, p + 12, 4);
  storeAddress(r.dstIP, kAddressIPv4, p + 16, 4);

  d.u32("ip.tot_len", loadBigEndian16(p + 2));
  d.address("srcIP", r.srcIP);
  d.address("dstIP", r.dstIP);
  d.u32("IPProtocol", r.IPProtocol);
  d.u32("IPTOS", r.IPTOS);
  d.u32("IPTTL", r.IPTTL);

  r.IPFragmentOffset = loadBigEndian16(p + 6) & 0x1FFF;
  if (r.IPFragmentOffset != 0) {
    // A later fragment carries no transport header.
    d.u32("IPFragmentOffset", r.IPFragmentOffset);
    return;
  }
  uint32_t transportOffset = r.ipv4HeaderOffset + 4 * (p[0] & 0x0F);
  if (transportOffset > r.headerLen) return;
  decodeTransportHeader(d, r.headerBytes + transportOffset);
}

void decodeIPv6Header(Decoder& d) {
  SampleRecord& r = d.record;
  if (!r.hasIPv6Header) return;
  if (capturedFrom(r, r.ipv6HeaderOffset) < kIPv6HeaderLen) {
    r.hasIPv6Header = 0;
    return;
  }
  const uint8_t* p = r.headerBytes + r.ipv6HeaderOffset;

  uint32_t version = p[0] >> 4;
  if (version != 6) {
    if (FieldSink* f = d.fields()) {
      ShortText line;
      f->note(line.add("header decode error: unexpected IP version: ").add(version).view());
    }
    return;
  }
  // Version (4 bits), traffic class (8 bits), flow label (20 bits).
  r.IPTOS = ((p[0] & 0x0Fu) << 4) | (p[1] >> 4);
  d.u32("IPTOS", r.IPTOS);
  uint32_t label = ((p[1] & 0x0Fu) << 16) | (uint32_t{p[2]} << 8) | p[3];
  r.ipv6FlowLabel = label;
  if (FieldSink* f = d.fields()) f->hexNumber("IP6_label", label);
  uint32_t payloadLen = loadBigEndian16(p + 4);
  if (payloadLen == 0) {
    if (FieldSink* f = d.fields()) f->numberShownAsWord("IPV6_payloadLen", 0, "<jumbo>");
  } else {
    d.u32("IPV6_payloadLen", payloadLen);
  }
  uint32_t nextHeader = p[6];
  r.IPTTL = p[7];
  d.u32("IPTTL", r.IPTTL);

  storeAddress(r.srcIP, kAddressIPv6, p + 8, 16);
  d.address("srcIP6", r.srcIP);
  storeAddress(r.dstIP, kAddressIPv6, p + 24, 16);
  d.address("dstIP6", r.dstIP);

  uint32_t q = r.ipv6HeaderOffset + kIPv6HeaderLen;
  while (isIPv6ExtensionHeader(nextHeader)) {
    if (FieldSink* f = d.fields()) {
      ShortText line;
      f->note(line.add("IP6HeaderExtension: ").add(nextHeader).view());
    }
    if (capturedFrom(r, q) < 2) return;
    const uint8_t* extension = r.headerBytes + q;
    noteIPv6Extension(r, nextHeader, q);
    nextHeader = extension[0];
    q += 8 * (uint32_t{extension[1]} + 1);
    if (q > r.headerLen) return;
  }
  r.IPProtocol = nextHeader;
  d.u32("IPProtocol", r.IPProtocol);
  decodeTransportHeader(d, r.headerBytes + q);
}

void decodeTransportHeader(Decoder& d, const uint8_t* transport) {
  SampleRecord& r = d.record;
  const uint8_t* end = r.headerBytes + r.headerLen;
  if (transport > end) return;
  const uint32_t captured = static_cast<uint32_t>(end - transport);
  if (captured < kMinTransportLen) return;
  const uint32_t offset = static_cast<uint32_t>(transport - r.headerBytes);

  switch (r.IPProtocol) {
    case kProtocolIcmp:
      r.srcPort = r.icmpType = transport[0];
      r.dstPort = r.icmpCode = transport[1];
      d.u32("ICMPType", r.srcPort);
      d.u32("ICMPCode", r.dstPort);
      r.payloadOffset = offset + 2;
      return;
    case kProtocolTcp:
      if (captured < kMinTcpLen) return;
      r.srcPort = loadBigEndian16(transport);
      r.dstPort = loadBigEndian16(transport + 2);
      r.TCPFlags = transport[13];
      d.u32("TCPSrcPort", r.srcPort);
      d.u32("TCPDstPort", r.dstPort);
      d.u32("TCPFlags", r.TCPFlags);
      // May point past the captured bytes: the data offset is taken as sent.
      r.payloadOffset = offset + 4 * (transport[12] >> 4);
      return;
    case kProtocolUdp:
      r.srcPort = loadBigEndian16(transport);
      r.dstPort = loadBigEndian16(transport + 2);
      r.UDPBytes = loadBigEndian16(transport + 4);
      d.u32("UDPSrcPort", r.srcPort);
      d.u32("UDPDstPort", r.dstPort);
      d.u32("UDPBytes", r.UDPBytes);
      r.payloadOffset = offset + 8;
      return;
    case kProtocolIcmpV6:
      r.icmpType = transport[0];
      r.icmpCode = transport[1];
      r.payloadOffset = offset;
      return;
    default: r.payloadOffset = offset; return;
  }
}
