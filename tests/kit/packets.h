// Test kit: builders of the raw packet bytes that a sampled header record
// carries: link layers (Ethernet, 802.1Q and 802.1ad tags, 802.3 LLC/SNAP,
// 802.11 data frames), IPv4 and IPv6 headers (options, fragments,
// extension headers) and the TCP, UDP and ICMP headers. Join the pieces
// with packetBytes().
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

using Bytes = std::vector<uint8_t>;
using MacAddress = std::array<uint8_t, 6>;
using IPv4Address = std::array<uint8_t, 4>;
using IPv6Address = std::array<uint8_t, 16>;

// The pieces one after another.
Bytes packetBytes(std::initializer_list<Bytes> pieces);

constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeServiceVlan = 0x88A8;  // 802.1ad
constexpr uint16_t kEtherTypeOldServiceVlan = 0x9100;  // QinQ before 802.1ad
constexpr uint16_t kEtherTypeArp = 0x0806;

constexpr uint8_t kIpProtocolIcmp = 1;
constexpr uint8_t kIpProtocolTcp = 6;
constexpr uint8_t kIpProtocolUdp = 17;
constexpr uint8_t kIpProtocolIcmpV6 = 58;

// Ethernet II: destination, source, EtherType (14 bytes). For an 802.3
// frame pass the length as the type.
Bytes ethernetHeader(const MacAddress& dst, const MacAddress& src, uint16_t etherType);
// Ethernet with one 802.1Q tag: destination, source, 0x8100, the tag
// control word (priority << 13 | VLAN id), EtherType (18 bytes).
Bytes ethernetVlanHeader(const MacAddress& dst, const MacAddress& src, uint8_t priority, uint16_t vlan,
                         uint16_t etherType);
// One VLAN tag: its tag protocol identifier (the EtherType in front of
// the tag control word), priority (3 bits), DEI bit and VLAN id (12 bits).
struct VlanTag {
  uint16_t tpid = kEtherTypeVlan;
  uint8_t priority = 0;
  uint16_t vlan = 0;
  bool dropEligible = false;
};
// Ethernet with stacked tags, outermost first: destination, source, then
// per tag its identifier and control word, then the EtherType
// (14 + 4 × tags bytes).
Bytes ethernetTaggedHeader(const MacAddress& dst, const MacAddress& src, std::initializer_list<VlanTag> tags,
                           uint16_t etherType);
// LLC with SNAP: AA AA 03, the organisation code, the EtherType (8 bytes).
Bytes llcSnapHeader(std::array<uint8_t, 3> oui, uint16_t etherType);
// Plain LLC: DSAP, SSAP, control (3 bytes), e.g. 06 06 03 for IP.
Bytes llcHeader(uint8_t dsap, uint8_t ssap, uint8_t control);

struct IPv4Fields {
  uint8_t tos = 0;
  std::optional<uint16_t> totalLength = std::nullopt;  // header + payloadLength unless given
  uint16_t identification = 0;
  bool dontFragment = false;
  bool moreFragments = false;
  uint16_t fragmentOffset = 0;  // in 8-byte units
  uint8_t ttl = 64;
  uint8_t protocol = kIpProtocolTcp;
  IPv4Address src{192, 0, 2, 1};
  IPv4Address dst{192, 0, 2, 2};
  Bytes options = {};  // padded to 4 bytes; the header length nibble follows
  std::optional<uint8_t> firstByte = std::nullopt;  // overrides version and header length
};
// The IPv4 header (20 bytes and the options); the checksum is left 0.
Bytes ipv4Header(const IPv4Fields& f, uint16_t payloadLength = 0);

struct IPv6Fields {
  uint8_t version = 6;
  uint8_t trafficClass = 0;  // 8 bits behind the version
  uint32_t flowLabel = 0;  // the low 20 bits of the first word
  uint16_t payloadLength = 0;
  uint8_t nextHeader = kIpProtocolTcp;
  uint8_t hopLimit = 64;
  IPv6Address src{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  IPv6Address dst{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
};
// The fixed IPv6 header (40 bytes).
Bytes ipv6Header(const IPv6Fields& f);
// An extension header: next header, length byte, then zeros up to
// 8 × (length + 1) bytes.
Bytes ipv6ExtensionHeader(uint8_t nextHeader, uint8_t lengthUnits);

// TCP: ports, sequence and acknowledgement 0, data offset, flags, window
// (20 bytes, or dataOffsetWords × 4 when that is more).
Bytes tcpHeader(uint16_t srcPort, uint16_t dstPort, uint8_t flags, uint8_t dataOffsetWords = 5);
// UDP: ports, length, checksum 0 (8 bytes).
Bytes udpHeader(uint16_t srcPort, uint16_t dstPort, uint16_t length);
// ICMP: type, code, checksum 0, 4 bytes of rest (8 bytes).
Bytes icmpHeader(uint8_t type, uint8_t code);

// Ethernet + IPv4 + TCP (54 bytes): the commonest sampled header.
Bytes ethernetIPv4Tcp(const MacAddress& dst, const MacAddress& src, const IPv4Fields& ip, uint16_t srcPort,
                      uint16_t dstPort, uint8_t flags);

// An IEEE 802.11 data frame's MAC header: frame control (type 2), the
// ToDS and FromDS bits, duration 0, addresses 1 to 3, sequence control 0,
// and address 4 when given (24 or 30 bytes).
Bytes wifiDataHeader(bool toDS, bool fromDS, const MacAddress& address1, const MacAddress& address2,
                     const MacAddress& address3, std::optional<MacAddress> address4 = {});
// The same header with another frame type (0 management, 1 control).
Bytes wifiHeaderOfType(uint8_t frameType, const MacAddress& address1, const MacAddress& address2,
                       const MacAddress& address3);
