/*
 * Builds raw protocol headers field by field, in network byte order, without touching any shared
 * state. Each builder returns its own byte vector and packetBytes joins them in the order given,
 * so layers can be combined freely, including ones that disagree with each other. The builders
 * don't look at neighbouring pieces: types and lengths come in as arguments, and the checksums
 * stay 0. ethernetIPv4Tcp shows the usual path, link header first, then IP, then transport.
 */
#include "kit/packets.h"

namespace {

// Shifting instead of copying memory puts the high byte first on any host: 0x0800 becomes 08 00.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

template <size_t N>
void putArray(Bytes& b, const std::array<uint8_t, N>& a) {
  for (uint8_t v : a) b.push_back(v);
}

}  // namespace

Bytes packetBytes(std::initializer_list<Bytes> pieces) {
  Bytes b;
  for (const Bytes& p : pieces) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes ethernetHeader(const MacAddress& dst, const MacAddress& src, uint16_t etherType) {
  Bytes b;
  putArray(b, dst);
  putArray(b, src);
  put16(b, etherType);
  return b;
}

Bytes ethernetVlanHeader(const MacAddress& dst, const MacAddress& src, uint8_t priority, uint16_t vlan,
                         uint16_t etherType) {
  Bytes b = ethernetHeader(dst, src, kEtherTypeVlan);
  // The priority fills the top three bits and the mask keeps the id within 12, so priority 5 with
  // VLAN 100 gives 0xA064. The drop bit between them stays 0.
  put16(b, static_cast<uint16_t>((priority << 13) | (vlan & 0x0FFF)));
  put16(b, etherType);
  return b;
}

Bytes ethernetTaggedHeader(const MacAddress& dst, const MacAddress& src, std::initializer_list<VlanTag> tags,
                           uint16_t etherType) {
  Bytes b;
  putArray(b, dst);
  putArray(b, src);
  // With no tags the loop writes nothing and the result equals ethernetHeader's 14 bytes.
  for (const VlanTag& t : tags) {
    put16(b, t.tpid);
    // Priority 3, drop eligible, VLAN 10 gives 0x6000 | 0x1000 | 0x00A = 0x700A.
    put16(b, static_cast<uint16_t>((t.priority << 13) | (t.dropEligible ? 0x1000 : 0) | (t.vlan & 0x0FFF)));
  }
  put16(b, etherType);
  return b;
}

Bytes llcSnapHeader(std::array<uint8_t, 3> oui, uint16_t etherType) {
  Bytes b = {0xAA, 0xAA, 0x03};
  putArray(b, oui);
  put16(b, etherType);
  return b;
}

Bytes llcHeader(uint8_t dsap, uint8_t ssap, uint8_t control) { return {dsap, ssap, control}; }

Bytes ipv4Header(const IPv4Fields& f, uint16_t payloadLength) {
  // Padding has to come before headerLength, because the length nibble counts whole 4-byte words:
  // 5 option bytes grow to 8, the header to 28, and the first byte becomes 0x47.
  Bytes options = f.options;
  while (options.size() % 4) options.push_back(0);
  const size_t headerLength = 20 + options.size();
  Bytes b;
  // Padded options must stay within 40 bytes, or the word count no longer fits its four bits.
  // firstByte replaces only this byte; the total length below still uses the real header size.
  b.push_back(f.firstByte ? *f.firstByte : static_cast<uint8_t>(0x40 | (headerLength / 4)));
  b.push_back(f.tos);
  put16(b, f.totalLength ? *f.totalLength : static_cast<uint16_t>(headerLength + payloadLength));
  put16(b, f.identification);
  uint16_t flags = static_cast<uint16_t>((f.dontFragment ? 0x4000 : 0) | (f.moreFragments ? 0x2000 : 0));
  // Flags sit above the 13-bit offset: moreFragments with offset 185 (byte 1480) gives 0x20B9.
  put16(b, static_cast<uint16_t>(flags | (f.fragmentOffset & 0x1FFF)));
  b.push_back(f.ttl);
  b.push_back(f.protocol);
  put16(b, 0);  // checksum
  putArray(b, f.src);
  putArray(b, f.dst);
  b.insert(b.end(), options.begin(), options.end());
  return b;
}

Bytes ipv6Header(const IPv6Fields& f) {
  Bytes b;
  // version 4 bits | traffic class 8 bits | flow label 20 bits
  const uint32_t word = (uint32_t{f.version} << 28) | (uint32_t{f.trafficClass} << 20) | (f.flowLabel & 0xFFFFF);
  // Most significant byte first: version 6, class 0 and flow label 0x12345 come out as 60 01 23
  // 45.
  b.push_back(static_cast<uint8_t>(word >> 24));
  b.push_back(static_cast<uint8_t>(word >> 16));
  b.push_back(static_cast<uint8_t>(word >> 8));
  b.push_back(static_cast<uint8_t>(word));
  // Taken as given, unlike the IPv4 total length, so the caller counts extension headers and
  // payload itself.
  put16(b, f.payloadLength);
  b.push_back(f.nextHeader);
  b.push_back(f.hopLimit);
  putArray(b, f.src);
  putArray(b, f.dst);
  return b;
}

Bytes ipv6ExtensionHeader(uint8_t nextHeader, uint8_t lengthUnits) {
  // The length byte counts 8-byte units after the first: 0 gives 8 bytes, 2 gives 24. The minimum
  // of 8 keeps the two writes below in range.
  Bytes b(8 * (size_t{lengthUnits} + 1), 0);
  b[0] = nextHeader;
  b[1] = lengthUnits;
  return b;
}

Bytes tcpHeader(uint16_t srcPort, uint16_t dstPort, uint8_t flags, uint8_t dataOffsetWords) {
  Bytes b;
  put16(b, srcPort);
  put16(b, dstPort);
  b.insert(b.end(), 8, 0);  // sequence and acknowledgement numbers
  // The offset is the high nibble, so 5 words give 0x50. A value below 5 still yields 20 bytes,
  // since the loop at the end only adds.
  b.push_back(static_cast<uint8_t>(dataOffsetWords << 4));
  b.push_back(flags);
  put16(b, 65535);  // window
  put16(b, 0);  // checksum
  put16(b, 0);  // urgent pointer
  while (b.size() < size_t{dataOffsetWords} * 4) b.push_back(0);
  return b;
}

Bytes udpHeader(uint16_t srcPort, uint16_t dstPort, uint16_t length) {
  Bytes b;
  put16(b, srcPort);
  put16(b, dstPort);
  put16(b, length);
  put16(b, 0);
  return b;
}

// In an echo message the last four bytes read as identifier 1 and sequence number 1.
Bytes icmpHeader(uint8_t type, uint8_t code) { return {type, code, 0, 0, 0, 1, 0, 1}; }

Bytes ethernetIPv4Tcp(const MacAddress& dst, const MacAddress& src, const IPv4Fields& ip, uint16_t srcPort,
                      uint16_t dstPort, uint8_t flags) {
  // A copy, so that the protocol is TCP whatever the caller set while the other fields carry over.
  // The payload length of 20 below matches tcpHeader's default of five words.
  IPv4Fields tcp = ip;
  tcp.protocol = kIpProtocolTcp;
  return packetBytes(
      {ethernetHeader(dst, src, kEtherTypeIPv4), ipv4Header(tcp, 20), tcpHeader(srcPort, dstPort, flags)});
}

namespace {

Bytes wifiHeader(uint8_t frameType, bool toDS, bool fromDS, const MacAddress& address1,
                 const MacAddress& address2, const MacAddress& address3, std::optional<MacAddress> address4) {
  Bytes b;
  // The type occupies bits 2 and 3, with version and subtype 0: type 2 gives 0x08, type 1 gives
  // 0x04.
  b.push_back(static_cast<uint8_t>(frameType << 2));
  b.push_back(static_cast<uint8_t>((toDS ? 0x01 : 0) | (fromDS ? 0x02 : 0)));
  put16(b, 0);  // duration
  putArray(b, address1);
  putArray(b, address2);
  putArray(b, address3);
  put16(b, 0);  // sequence control
  if (address4) putArray(b, *address4);
  return b;
}

}  // namespace

Bytes wifiDataHeader(bool toDS, bool fromDS, const MacAddress& address1, const MacAddress& address2,
                     const MacAddress& address3, std::optional<MacAddress> address4) {
  return wifiHeader(2, toDS, fromDS, address1, address2, address3, address4);
}

Bytes wifiHeaderOfType(uint8_t frameType, const MacAddress& address1, const MacAddress& address2,
                       const MacAddress& address3) {
  return wifiHeader(frameType, false, false, address1, address2, address3, {});
}
