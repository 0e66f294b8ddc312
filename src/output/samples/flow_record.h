// The flat flow record that flow pipelines read (goflow2's FlowMessage,
// see docs/flow.proto): one per flow sample and per discarded packet
// sample, filled from the finished sample record. Lists point into the
// datagram and its sampled header, which outlive the record: it is
// written out before the next sample is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/decode.h"

// FlowMessage.FlowType.
constexpr uint32_t kFlowTypeSflow5 = 1;

// FlowMessage.LayerStack: the headers found in the sampled packet.
enum class Layer : uint8_t {
  kEthernet = 0,
  kIPv4 = 1,
  kIPv6 = 2,
  kTcp = 3,
  kUdp = 4,
  kMpls = 5,
  kDot1Q = 6,
  kIcmp = 7,
  kIcmpV6 = 8,
  kGre = 9,
  kIPv6Routing = 10,
  kIPv6Fragment = 11,
};

// Big-endian 32-bit words in the datagram.
struct WordList {
  const uint8_t* words = nullptr;
  uint32_t count = 0;
  uint32_t operator[](uint32_t i) const { return loadBigEndian32(words + 4 * i); }
};

// The AS path of an extended gateway record, flattened: the segments of
// version 4/5 (type, count, numbers) in order, or version 2's flat path.
// The decoder has checked every word of it.
class AsPath {
 public:
  static AsPath segments(const uint8_t* at, uint32_t count) { return AsPath(at, count, false); }
  static AsPath flat(const uint8_t* at, uint32_t count) { return AsPath(at, count, true); }
  AsPath() = default;

  template <typename Visit>
  void forEach(Visit visit) const {
    if (flat_) {
      for (uint32_t i = 0; i < count_; ++i) visit(loadBigEndian32(at_ + 4 * i));
      return;
    }
    const uint8_t* p = at_;
    for (uint32_t s = 0; s < count_; ++s) {
      uint32_t numbers = loadBigEndian32(p + 4);
      p += 8;
      for (uint32_t i = 0; i < numbers; ++i, p += 4) visit(loadBigEndian32(p));
    }
  }
  bool empty() const {
    bool any = false;
    forEach([&any](uint32_t) { any = true; });
    return !any;
  }

 private:
  AsPath(const uint8_t* at, uint32_t count, bool flat) : at_(at), count_(count), flat_(flat) {}
  const uint8_t* at_ = nullptr;
  uint32_t count_ = 0;  // segments, or numbers of a flat path
  bool flat_ = true;
};

struct FlowRecord {
  static constexpr size_t kMaxLayers = 32;

  uint32_t type = kFlowTypeSflow5;
  uint64_t timeReceivedNs = 0;  // also the flow's start and end
  uint32_t sequenceNum = 0;
  uint64_t samplingRate = 0;
  Address samplerAddress{};
  uint64_t bytes = 0;
  uint64_t packets = 0;
  Address srcAddr{};
  Address dstAddr{};
  uint32_t etype = 0;
  uint32_t proto = 0;
  uint32_t srcPort = 0;
  uint32_t dstPort = 0;
  uint32_t inIf = 0;
  uint32_t outIf = 0;
  uint64_t srcMac = 0;
  uint64_t dstMac = 0;
  uint32_t srcVlan = 0;
  uint32_t dstVlan = 0;
  uint32_t vlanId = 0;
  uint32_t ipTos = 0;
  uint32_t forwardingStatus = 0;
  uint32_t ipTtl = 0;
  uint32_t ipFlags = 0;
  uint32_t tcpFlags = 0;
  uint32_t icmpType = 0;
  uint32_t icmpCode = 0;
  uint32_t ipv6FlowLabel = 0;
  uint32_t fragmentId = 0;
  uint32_t fragmentOffset = 0;
  uint32_t srcAs = 0;
  uint32_t dstAs = 0;
  Address nextHop{};
  uint32_t nextHopAs = 0;
  uint32_t srcNet = 0;
  uint32_t dstNet = 0;
  Address bgpNextHop{};
  WordList bgpCommunities;
  AsPath asPath;
  // MPLS label stack entries (label, traffic class, bottom bit, TTL).
  WordList mplsEntries;
  uint32_t observationDomainId = 0;
  uint32_t observationPointId = 0;
  Layer layers[kMaxLayers] = {};
  uint32_t layerCount = 0;
  // SRv6 segment list: 16 bytes each.
  const uint8_t* srv6Segments = nullptr;
  uint32_t srv6SegmentCount = 0;
  uint32_t srv6SegmentsLeft = 0;
  // Names of the interfaces, when the agent has sent them.
  std::string_view inIfName;
  std::string_view outIfName;
};

// The record of a flow sample or discarded packet sample.
void fillFlowRecord(const SampleRecord& sample, FlowRecord& record);
