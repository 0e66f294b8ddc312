// Test kit: frame builders for the link types a capture file may carry
// (Ethernet with VLAN tags, Linux cooked v1/v2, BSD loopback, raw IP; IPv4
// with options, IPv6 with extension headers, UDP) and a pcapng writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frames {

// 2001:db8::N, the documentation prefix.
std::array<uint8_t, 16> docIPv6(uint8_t n);

std::vector<uint8_t> udpSegment(const std::vector<uint8_t>& payload, uint16_t srcPort = 50000, uint16_t dstPort = 6343,
                 std::optional<uint16_t> udpLength = {});

struct IPv4Fields {
  std::array<uint8_t, 4> src{192, 0, 2, 1};
  std::array<uint8_t, 4> dst{192, 0, 2, 2};
  uint8_t protocol = 17;
  std::vector<uint8_t> options{};  // a multiple of 4 bytes
  uint16_t fragmentWord = 0;   // flags and fragment offset (8-byte units)
  uint16_t identification = 0x1234;
};
std::vector<uint8_t> ipv4Packet(const IPv4Fields& f, const std::vector<uint8_t>& payload);

// One IPv6 extension header; the builder fills in its next-header byte.
struct IPv6Extension {
  uint8_t type;
  std::vector<uint8_t> rest{};  // everything after the next-header byte
};
IPv6Extension ipv6OptionsHeader(uint8_t type, uint32_t totalLength);  // hop-by-hop, routing, destination
IPv6Extension ipv6FragmentHeader(uint16_t offsetUnits, bool more, uint32_t identification = 0xCAFE);
IPv6Extension ipv6AuthenticationHeader(uint32_t totalLength);

struct IPv6Fields {
  std::array<uint8_t, 16> src = docIPv6(1);
  std::array<uint8_t, 16> dst = docIPv6(2);
  uint8_t protocol = 17;
  std::vector<IPv6Extension> extensions{};
};
std::vector<uint8_t> ipv6Packet(const IPv6Fields& f, const std::vector<uint8_t>& payload);

struct VlanTag {
  uint16_t tpid;  // 0x8100, 0x88A8, 0x9100
  uint16_t tci;
};
std::vector<uint8_t> ethernetFrame(uint16_t etherType, const std::vector<uint8_t>& payload, const std::vector<VlanTag>& tags = {});
std::vector<uint8_t> linuxCookedV1(uint16_t protocol, const std::vector<uint8_t>& payload);
std::vector<uint8_t> linuxCookedV2(uint16_t protocol, const std::vector<uint8_t>& payload);
std::vector<uint8_t> bsdLoopback(uint32_t family, const std::vector<uint8_t>& payload, bool bigEndian = false);

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// pcapng: sections in either byte order, interfaces, packet blocks and any
// other block.
struct PcapngInterfaceFields {
  uint16_t linkType = 1;
  uint32_t snaplen = 0;
  std::optional<uint8_t> tsResolution{};
  std::optional<int64_t> tsOffset{};
};

class PcapngWriter {
 public:
  explicit PcapngWriter(bool swapped = false) { section(swapped); }
  PcapngWriter& section(bool swapped = false, uint16_t major = 1);
  PcapngWriter& interface(const PcapngInterfaceFields& f = {});
  PcapngWriter& enhancedPacket(uint32_t interfaceId, const std::vector<uint8_t>& frame, uint64_t timestamp = 0,
                               std::optional<uint32_t> originalLength = {});
  PcapngWriter& simplePacket(const std::vector<uint8_t>& frame, std::optional<uint32_t> originalLength = {});
  // Any block: type, body (padded to 4), the length before and after.
  PcapngWriter& block(uint32_t type, const std::vector<uint8_t>& body);
  // A block with the given lengths and an unpadded body, for malformed files.
  PcapngWriter& rawBlock(uint32_t type, uint32_t leadingLength, const std::vector<uint8_t>& body, uint32_t trailingLength);
  PcapngWriter& rawBytes(const std::vector<uint8_t>& b);

  const std::string& str() const { return file_; }
  size_t size() const { return file_.size(); }

 private:
  void put16(std::string& out, uint16_t v) const;
  void put32(std::string& out, uint32_t v) const;
  bool swapped_ = false;
  std::string file_;
};

}  // namespace frames
