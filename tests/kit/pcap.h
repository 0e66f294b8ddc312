// Test kit: a pcap file writer (classic format, either byte order, with an
// optional pad after every record header).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/xdr.h"

struct PcapOptions {
  uint32_t linktype = 1;
  bool swapped = false;  // written in the other byte order than the host's
  uint32_t magic = 0xA1B2C3D4;
  uint32_t snaplen = 65535;
  int pad = 0;  // zero bytes after every record header
};

// Ethernet + IPv4 + UDP framing: the 42 bytes in front of the payload.
std::vector<uint8_t> ethernetIPv4Udp(const std::vector<uint8_t>& payload,
                                     std::array<uint8_t, 4> src = {192, 0, 2, 1},
                                     std::array<uint8_t, 4> dst = {192, 0, 2, 2},
                                     uint16_t srcPort = 50000, uint16_t dstPort = 6343);

class PcapWriter {
 public:
  explicit PcapWriter(PcapOptions o = {});
  // One record; the wire length is the frame's length unless given.
  PcapWriter& record(const std::vector<uint8_t>& frame, uint32_t tsSec = 0,
                     std::optional<uint32_t> wireLength = {}, uint32_t tsUsec = 0);
  // One record holding the datagram in Ethernet/IPv4/UDP framing (link
  // type 1) or as the whole frame (any other link type).
  PcapWriter& datagram(const Xdr& d, uint32_t tsSec = 0);
  // A record header that claims more captured bytes than follow.
  PcapWriter& recordHeaderOnly(uint32_t capturedLength, uint32_t wireLength, uint32_t tsSec = 0);
  PcapWriter& rawBytes(const std::vector<uint8_t>& b);

  const std::string& str() const { return file_; }

 private:
  void put32(uint32_t v);
  void put16(uint16_t v);
  PcapOptions o_;
  std::string file_;
};
