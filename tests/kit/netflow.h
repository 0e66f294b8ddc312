// Test kit: a parser for the NetFlow version 5 datagrams sflowdump sends.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct NetFlowV5 {
  // header
  uint16_t version, count;
  uint32_t sysUptime, unixSecs, unixNsecs, flowSequence;
  uint8_t engineType, engineId;
  uint16_t samplingInterval;
  // the one flow record
  uint8_t srcaddr[4], dstaddr[4], nexthop[4];
  uint16_t input, output;
  uint32_t dPkts, dOctets, first, last;
  uint16_t srcport, dstport;
  uint8_t pad1, tcpFlags, prot, tos;
  uint16_t srcAs, dstAs;
  uint8_t srcMask, dstMask;
  uint16_t pad2;
};

// The fields of a 72-byte datagram (header and one record), or nothing
// when the datagram has another size.
std::optional<NetFlowV5> parseNetFlowV5(const std::vector<uint8_t>& d);
