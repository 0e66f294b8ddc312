// Test kit: packets as an agent samples them (Ethernet, 802.1Q, IPv4,
// IPv6, TCP, UDP, ICMP) and the flow records that carry them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kit/xdr.h"

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using IPv4 = std::array<uint8_t, 4>;
using IPv6 = std::array<uint8_t, 16>;

// Transport headers; the payload follows them.
Bytes tcpSegment(uint16_t srcPort, uint16_t dstPort, uint8_t flags, const Bytes& payload,
                 uint8_t dataOffsetWords = 5);
Bytes udpDatagram(uint16_t srcPort, uint16_t dstPort, const Bytes& payload);
Bytes icmpMessage(uint8_t type, uint8_t code, const Bytes& payload);

struct IPv4Fields {
  IPv4 src;
  IPv4 dst;
  uint8_t protocol;
  uint8_t tos = 0;
  uint8_t ttl = 64;
  uint16_t fragment = 0;  // flags and offset word, e.g. 0x2000 = more fragments
};
// A 20-byte IPv4 header (total length from the payload, checksum set), then the payload.
Bytes ipv4Packet(const IPv4Fields& f, const Bytes& payload);
// A 40-byte IPv6 header, then the payload.
Bytes ipv6Packet(const IPv6& src, const IPv6& dst, uint8_t nextHeader, const Bytes& payload);

constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
// Destination, source, an optional 802.1Q tag (vlan > 0), EtherType, payload.
Bytes ethernetFrame(const Mac& dst, const Mac& src, uint16_t etherType, const Bytes& payload, uint16_t vlan = 0);

// Bytes of length n: 0x00, 0x01, ... (wrapping).
Bytes filler(size_t n);
// The first n bytes of b.
Bytes firstBytes(const Bytes& b, size_t n);

// Flow records of version 5 (tag, length, body).
// Sampled header 0:1 of an Ethernet frame (header protocol 1 unless given).
Xdr sampledHeaderRecord(const Bytes& header, uint32_t frameLength, uint32_t stripped = 4,
                        uint32_t headerProtocol = 1);
Xdr extendedSwitchRecord(uint32_t inVlan, uint32_t outVlan);
Xdr extendedRouterRecord(const IPv4& nextHop, uint32_t srcMask, uint32_t dstMask);
// Extended gateway 0:1003: BGP next hop, own AS, source AS, source peer AS,
// one AS_SEQUENCE path segment, no communities, local preference 100.
Xdr extendedGatewayRecord(uint32_t srcAs, uint32_t srcPeerAs, const std::vector<uint32_t>& dstAsPath);
