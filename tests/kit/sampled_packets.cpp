/*
 * Packets are built from the inside out: a transport builder returns its header plus payload, an
 * IP builder wraps those bytes, and ethernetFrame wraps the result. The UDP and IP builders work
 * out their length fields from the payload they are handed, so the inner layer has to be finished
 * first. The record functions at the end pass finished bytes or plain values on to the flow-record
 * builders in the global namespace. Nothing is shared between calls.
 */
#include "kit/sampled_packets.h"

#include "kit/flow_records.h"

namespace sampled {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void append(Bytes& b, const Bytes& tail) {
  for (uint8_t v : tail) b.push_back(v);
}

// One's complement sum of big-endian 16-bit words; expects an even number of bytes. Carries above
// bit 15 are folded back in until none is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
uint16_t internetChecksum(const Bytes& b) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2) sum += (b[i] << 8) | b[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

Bytes tcpSegment(uint16_t srcPort, uint16_t dstPort, uint8_t flags, const Bytes& payload,
                 uint8_t dataOffsetWords) {
  Bytes b;
  put16(b, srcPort);
  put16(b, dstPort);
  append(b, {0, 0, 0x10, 0x00, 0, 0, 0, 0});  // sequence, acknowledgement
  // The offset sits in the upper four bits and counts 32-bit words: 5 gives 0x50, a 20-byte
  // header.
  b.push_back(static_cast<uint8_t>(dataOffsetWords << 4));
  b.push_back(flags);
  append(b, {0xFA, 0xF0, 0, 0, 0, 0});  // window, checksum, urgent pointer
  // One 4-byte group for each word above 5, so 8 adds 12 bytes; 15, the most the field holds, ends
  // at 60. A value below 5 adds nothing: the header stays 20 bytes while its field claims less.
  for (int i = 5; i < dataOffsetWords && b.size() < 60; ++i) append(b, {1, 1, 1, 1});  // NOP options
  append(b, payload);
  return b;
}

Bytes udpDatagram(uint16_t srcPort, uint16_t dstPort, const Bytes& payload) {
  Bytes b;
  put16(b, srcPort);
  put16(b, dstPort);
  // The UDP length counts its own 8 header bytes: a payload of 100 gives 108.
  put16(b, static_cast<uint16_t>(8 + payload.size()));
  put16(b, 0);
  append(b, payload);
  return b;
}

Bytes icmpMessage(uint8_t type, uint8_t code, const Bytes& payload) {
  Bytes b = {type, code, 0, 0, 0, 1, 0, 1};
  append(b, payload);
  return b;
}

Bytes ipv4Packet(const IPv4Fields& f, const Bytes& payload) {
  Bytes h = {0x45, f.tos};
  put16(h, static_cast<uint16_t>(20 + payload.size()));
  append(h, {0x12, 0x34});
  put16(h, f.fragment);
  append(h, {f.ttl, f.protocol, 0, 0});
  h.insert(h.end(), f.src.begin(), f.src.end());
  h.insert(h.end(), f.dst.begin(), f.dst.end());
  // Taken while bytes 10 and 11 are still zero and before the payload goes on, because the
  // checksum covers the header alone.
  uint16_t sum = internetChecksum(h);
  h[10] = static_cast<uint8_t>(sum >> 8);
  h[11] = static_cast<uint8_t>(sum);
  append(h, payload);
  return h;
}

Bytes ipv6Packet(const IPv6& src, const IPv6& dst, uint8_t nextHeader, const Bytes& payload) {
  Bytes h = {0x60, 0, 0, 0};
  // Unlike the IPv4 total length, this leaves out the header itself.
  put16(h, static_cast<uint16_t>(payload.size()));
  h.push_back(nextHeader);
  h.push_back(64);
  h.insert(h.end(), src.begin(), src.end());
  h.insert(h.end(), dst.begin(), dst.end());
  append(h, payload);
  return h;
}

Bytes ethernetFrame(const Mac& dst, const Mac& src, uint16_t etherType, const Bytes& payload, uint16_t vlan) {
  Bytes b(dst.begin(), dst.end());
  b.insert(b.end(), src.begin(), src.end());
  // The tag word is written whole, so bits above the 12-bit VLAN id carry the priority. Zero means
  // no tag.
  if (vlan > 0) {
    put16(b, 0x8100);
    put16(b, vlan);
  }
  put16(b, etherType);
  append(b, payload);
  return b;
}

Bytes filler(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

Bytes firstBytes(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

// The records are the flow-record kit's, with the values these tests fix.
Xdr sampledHeaderRecord(const Bytes& header, uint32_t frameLength, uint32_t stripped, uint32_t headerProtocol) {
  // The leading :: picks the global builder instead of this namespace's function of the same name.
  return ::sampledHeaderRecord(
      {.protocol = headerProtocol, .frameLength = frameLength, .stripped = stripped, .header = header});
}

Xdr extendedSwitchRecord(uint32_t inVlan, uint32_t outVlan) { return ::extendedSwitchRecord(inVlan, 0, outVlan, 0); }

Xdr extendedRouterRecord(const IPv4& nextHop, uint32_t srcMask, uint32_t dstMask) {
  return ::extendedRouterRecord(addressIPv4(nextHop), srcMask, dstMask);
}

Xdr extendedGatewayRecord(uint32_t srcAs, uint32_t srcPeerAs, const std::vector<uint32_t>& dstAsPath) {
  return ::extendedGatewayRecord({.bgpNextHop = addressIPv4({10, 255, 0, 1}),
                                  .myAs = 64999,
                                  .srcAs = srcAs,
                                  .srcPeerAs = srcPeerAs,
                                  .path = {{kAsSequence, dstAsPath}},
                                  .localPref = 100});
}

}  // namespace sampled
