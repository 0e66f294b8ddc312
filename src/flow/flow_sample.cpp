// Flow samples of versions 2, 4 and 5: the sample header, the record walk
// with its length checks, and the hand-over of the finished sample.
#include <span>

#include "flow/flow.h"
#include "flow/records.h"
#include "header/header.h"

namespace {

using RecordDecoder = void (*)(Decoder&);

struct FlowRecordDecoder {
  uint32_t tag;
  RecordDecoder decode;
};

// Version 5 flow records by tag (enterprise 0 unless written otherwise).
constexpr FlowRecordDecoder kFlowRecordDecoders[] = {
    {1, decodeSampledHeader},                 // sampled packet header
    {2, decodeEthernetData},                  // Ethernet frame data
    {3, decodeIPv4Data},                      // IPv4 data
    {4, decodeIPv6Data},                      // IPv6 data
    {1001, decodeExtendedSwitch},             // extended switch
    {1002, decodeExtendedRouter},             // extended router
    {1003, decodeExtendedGateway},            // extended gateway
    {1004, decodeExtendedUser},               // extended user
    {1005, decodeExtendedUrl},                // extended URL
    {1006, decodeExtendedMpls},               // extended MPLS
    {1007, decodeExtendedNat},                // extended NAT
    {1008, decodeMplsTunnel},                 // MPLS tunnel
    {1009, decodeMplsVc},                     // MPLS virtual circuit
    {1010, decodeMplsFtn},                    // MPLS FTN
    {1011, decodeMplsLdpFec},                 // MPLS LDP FEC
    {1012, decodeVlanTunnel},                 // VLAN tunnel
    {1013, decode80211Payload},               // 802.11 payload
    {1014, decode80211Rx},                    // 802.11 receive
    {1015, decode80211Tx},                    // 802.11 transmit
    {1016, decode80211Aggregation},           // 802.11 aggregation
    {1020, decodeNatPort},                    // extended NAT port
    {1021, decodeL2TunnelEgress},             // extended L2 tunnel egress
    {1022, decodeL2TunnelIngress},            // extended L2 tunnel ingress
    {1023, decodeIPv4TunnelEgress},           // extended IPv4 tunnel egress
    {1024, decodeIPv4TunnelIngress},          // extended IPv4 tunnel ingress
    {1025, decodeIPv6TunnelEgress},           // extended IPv6 tunnel egress
    {1026, decodeIPv6TunnelIngress},          // extended IPv6 tunnel ingress
    {1027, decodeDecapsulateEgress},          // extended decapsulate egress
    {1028, decodeDecapsulateIngress},         // extended decapsulate ingress
    {1029, decodeVniEgress},                  // extended VNI egress
    {1030, decodeVniIngress},                 // extended VNI ingress
    {1036, decodeEgressQueue},                // extended egress queue
    {1037, decodeExtendedAcl},                // extended ACL
    {1038, decodeExtendedFunction},           // extended function
    {1039, decodeExtendedTransit},            // extended transit delay
    {1040, decodeExtendedQueue},              // extended queue depth
    {1041, decodeHwTrap},                     // extended hardware trap
    {1042, decodeLinuxDropReason},            // extended Linux drop reason
    {2100, decodeSocketIPv4},                 // IPv4 socket
    {2101, decodeSocketIPv6},                 // IPv6 socket
    {2102, decodeProxySocketIPv4},            // extended proxy socket IPv4
    {2103, decodeProxySocketIPv6},            // extended proxy socket IPv6
    {2200, decodeMemcacheOperation},          // memcache operation
    {2201, decodeHttpRequest},                // HTTP request
    {2202, decodeAppOperation},               // application operation
    {2203, decodeAppParentContext},           // application parent context
    {2204, decodeAppInitiator},               // application initiator
    {2205, decodeAppTarget},                  // application target
    {2206, decodeHttpRequestCurrent},         // HTTP request (current)
    {2207, decodeProxyRequest},               // extended proxy request
    {2209, decodeTcpInfo},                    // extended TCP info
    {(4300 << 12) | 5, decodeAppTransaction}, // application transaction (4300:5)
};

RecordDecoder findRecordDecoder(std::span<const FlowRecordDecoder> table, uint32_t tag) {
  for (const FlowRecordDecoder& d : table)
    if (d.tag == tag) return d.decode;
  return nullptr;
}

// Version 2 and 4 gateways: the version 2 layout has a flat AS path.
void decodeExtendedGatewayOfVersion(Decoder& d) {
  if (d.record.datagramVersion == 2) {
    decodeExtendedGatewayV2(d);
  } else {
    decodeExtendedGateway(d);
  }
}

// Version 2 and 4 extended records by tag.
constexpr FlowRecordDecoder kExtendedRecordDecoders[] = {
    {1, decodeExtendedSwitch},  // extended switch
    {2, decodeExtendedRouter},  // extended router
    {3, decodeExtendedGatewayOfVersion},  // extended gateway
    {4, decodeExtendedUser},  // extended user
    {5, decodeExtendedUrl},  // extended URL
};

// The version 5 tags of the version 2/4 packet data and extended records:
// extended record N of version 2/4 is record 1000 + N of version 5.
constexpr uint32_t kSampledHeaderTag = 1;
constexpr uint32_t kSampledIPv4Tag = 3;
constexpr uint32_t kSampledIPv6Tag = 4;
constexpr uint32_t kExtendedTagOffset = 1000;

// "KEY VALUE", or with the format's word in front of the value.
void printPort(Decoder& d, const char* key, uint32_t format, uint32_t value) {
  static constexpr const char* kPortFormatWords[] = {nullptr, "dropCode ", "multiple ", "format==3 "};
  if (format == 0) {
    d.u32(key, value);
  } else if (format < 4 && d.fields()) {
    ShortText t;
    d.text(key, t.add(kPortFormatWords[format]).add(value).view());
  }
}

void decodeFlowRecord(Decoder& d) {
  SampleRecord& r = d.record;
  uint32_t tag = readU32(r);
  d.beginRecord("flowBlock_tag", tag);
  uint32_t length = readU32(r);
  const uint8_t* start = r.readPosition;
  if (RecordDecoder decode = findRecordDecoder(kFlowRecordDecoders, tag)) {
    decode(d);
  } else {
    skipUnknown(d, "flow_sample_element", length, tag);
  }
  checkConsumedLength(r, "flow_sample_element", length, start);
  d.endRecord();
}

// "outputPort N", or the number of interfaces of a multi-port sample.
void printOutputPortV2V4(Decoder& d, uint32_t outputPort) {
  uint32_t interfaces = outputPort & 0x7FFFFFFF;
  if (!(outputPort & 0x80000000)) {
    d.u32("outputPort", outputPort);
  } else if (interfaces != 0) {
    if (d.fields()) {
      ShortText t;
      d.text("outputPort", t.add("multiple ").add(interfaces).view());
    }
  } else {
    d.text("outputPort", "multiple >1");
  }
}

}  // namespace

void decodeFlowRecords(Decoder& d, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) decodeFlowRecord(d);
}

void decodeFlowSample(Decoder& d, bool expanded) {
  SampleRecord& r = d.record;
  d.kind("sampleType", "FLOWSAMPLE");
  uint32_t sampleLength = readU32(r);
  const uint8_t* sampleStart = r.readPosition;

  r.sampleSequenceNo = readU32(r);
  d.u32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(d, expanded);

  r.meanSkipCount = readU32(r);
  r.samplePool = readU32(r);
  r.dropEvents = readU32(r);
  d.u32("meanSkipCount", r.meanSkipCount);
  d.u32("samplePool", r.samplePool);
  d.u32("dropEvents", r.dropEvents);

  if (expanded) {
    r.inputPortFormat = readU32(r);
    r.inputPort = readU32(r);
    r.outputPortFormat = readU32(r);
    r.outputPort = readU32(r);
  } else {
    uint32_t input = readU32(r);
    uint32_t output = readU32(r);
    r.inputPortFormat = input >> 30;
    r.inputPort = input & 0x3FFFFFFF;
    r.outputPortFormat = output >> 30;
    r.outputPort = output & 0x3FFFFFFF;
  }
  printPort(d, "inputPort", r.inputPortFormat, r.inputPort);
  printPort(d, "outputPort", r.outputPortFormat, r.outputPort);

  decodeFlowRecords(d, readU32(r));
  checkConsumedLength(r, "flow_sample", sampleLength, sampleStart);
  d.flowSampleDone();
}

void decodeFlowSampleV2V4(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("sampleType", "FLOWSAMPLE");
  r.sampleSequenceNo = readU32(r);
  d.u32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(d, false);

  r.meanSkipCount = readU32(r);
  r.samplePool = readU32(r);
  r.dropEvents = readU32(r);
  r.inputPort = readU32(r);
  r.outputPort = readU32(r);
  d.u32("meanSkipCount", r.meanSkipCount);
  d.u32("samplePool", r.samplePool);
  d.u32("dropEvents", r.dropEvents);
  d.u32("inputPort", r.inputPort);
  printOutputPortV2V4(d, r.outputPort);

  r.packet_data_tag = readU32(r);
  switch (r.packet_data_tag) {
    case 1:
      d.beginUntaggedRecord(kSampledHeaderTag);
      decodeSampledHeader(d);
      break;
    case 2:
      r.hasIPv4Summary = 1;
      d.beginUntaggedRecord(kSampledIPv4Tag);
      decodeIPv4Data(d);
      break;
    case 3:
      d.beginUntaggedRecord(kSampledIPv6Tag);
      decodeIPv6Data(d);
      break;
    default: decodeError(r, "unexpected packet_data_tag");
  }

  r.extendedRecordCount = readU32(r);
  for (uint32_t i = 0; i < r.extendedRecordCount; ++i) {
    uint32_t tag = readU32(r);
    RecordDecoder decode = findRecordDecoder(kExtendedRecordDecoders, tag);
    if (!decode) decodeError(r, "unrecognized extended data tag");
    d.beginUntaggedRecord(kExtendedTagOffset + tag);
    decode(d);
  }
  d.flowSampleDone();
}
