/*
 * Reads each field from its fixed byte offset, a 24-byte header and then a 48-byte record, so
 * neither the host's byte order nor struct padding matters.
 */
#include "kit/netflow.h"

#include <cstring>

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  // Widened before the shift: as an int, a first byte of 0x80 or more would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::optional<NetFlowV5> parseNetFlowV5(const std::vector<uint8_t>& bytes) {
  // This makes every offset below valid; version and count are left for the caller to check.
  if (bytes.size() != 72) return std::nullopt;
  const uint8_t* d = bytes.data();
  NetFlowV5 n{};
  n.version = be16(d + 0);
  n.count = be16(d + 2);
  n.sysUptime = be32(d + 4);
  n.unixSecs = be32(d + 8);
  n.unixNsecs = be32(d + 12);
  n.flowSequence = be32(d + 16);
  n.engineType = d[20];
  n.engineId = d[21];
  n.samplingInterval = be16(d + 22);
  std::memcpy(n.srcaddr, d + 24, 4);
  std::memcpy(n.dstaddr, d + 28, 4);
  std::memcpy(n.nexthop, d + 32, 4);
  n.input = be16(d + 36);
  n.output = be16(d + 38);
  n.dPkts = be32(d + 40);
  n.dOctets = be32(d + 44);
  n.first = be32(d + 48);
  n.last = be32(d + 52);
  n.srcport = be16(d + 56);
  n.dstport = be16(d + 58);
  n.pad1 = d[60];
  n.tcpFlags = d[61];
  n.prot = d[62];
  n.tos = d[63];
  n.srcAs = be16(d + 64);
  n.dstAs = be16(d + 66);
  n.srcMask = d[68];
  n.dstMask = d[69];
  n.pad2 = be16(d + 70);
  return n;
}
