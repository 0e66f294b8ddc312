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

// Version 5 flow records by tag (enterprise 0 unless written otherwise),
// through a switch: its jump tables find a tag in a few instructions.
RecordDecoder flowRecordDecoder(uint32_t tag) {
  switch (tag) {
    case 1: return decodeSampledHeader;  // sampled packet header
    case 2: return decodeEthernetData;  // Ethernet frame data
    case 3: return decodeIPv4Data;  // IPv4 data
    case 4: return decodeIPv6Data;  // IPv6 data
    case 1001: return decodeExtendedSwitch;  // extended switch
    case 1002: return decodeExtendedRouter;  // extended router
    case 1003: return decodeExtendedGateway;  // extended gateway
    case 1004: return decodeExtendedUser;  // extended user
    case 1005: return decodeExtendedUrl;  // extended URL
    case 1006: return decodeExtendedMpls;  // extended MPLS
    case 1007: return decodeExtendedNat;  // extended NAT
    case 1008: return decodeMplsTunnel;  // MPLS tunnel
    case 1009: return decodeMplsVc;  // MPLS virtual circuit
    case 1010: return decodeMplsFtn;  // MPLS FTN
    case 1011: return decodeMplsLdpFec;  // MPLS LDP FEC
    case 1012: return decodeVlanTunnel;  // VLAN tunnel
    case 1013: return decode80211Payload;  // 802.11 payload
    case 1014: return decode80211Rx;  // 802.11 receive
    case 1015: return decode80211Tx;  // 802.11 transmit
    case 1016: return decode80211Aggregation;  // 802.11 aggregation
    case 1020: return decodeNatPort;  // extended NAT port
    case 1021: return decodeL2TunnelEgress;  // extended L2 tunnel egress
    case 1022: return decodeL2TunnelIngress;  // extended L2 tunnel ingress
    case 1023: return decodeIPv4TunnelEgress;  // extended IPv4 tunnel egress
    case 1024: return decodeIPv4TunnelIngress;  // extended IPv4 tunnel ingress
    case 1025: return decodeIPv6TunnelEgress;  // extended IPv6 tunnel egress
    case 1026: return decodeIPv6TunnelIngress;  // extended IPv6 tunnel ingress
    case 1027: return decodeDecapsulateEgress;  // extended decapsulate egress
    case 1028: return decodeDecapsulateIngress;  // extended decapsulate ingress
    case 1029: return decodeVniEgress;  // extended VNI egress
    case 1030: return decodeVniIngress;  // extended VNI ingress
    case 1036: return decodeEgressQueue;  // extended egress queue
    case 1037: return decodeExtendedAcl;  // extended ACL
    case 1038: return decodeExtendedFunction;  // extended function
    case 1039: return decodeExtendedTransit;  // extended transit delay
    case 1040: return decodeExtendedQueue;  // extended queue depth
    case 1041: return decodeHwTrap;  // extended hardware trap
    case 1042: return decodeLinuxDropReason;  // extended Linux drop reason
    case 2100: return decodeSocketIPv4;  // IPv4 socket
    case 2101: return decodeSocketIPv6;  // IPv6 socket
    case 2102: return decodeProxySocketIPv4;  // extended proxy socket IPv4
    case 2103: return decodeProxySocketIPv6;  // extended proxy socket IPv6
    case 2200: return decodeMemcacheOperation;  // memcache operation
    case 2201: return decodeHttpRequest;  // HTTP request
    case 2202: return decodeAppOperation;  // application operation
    case 2203: return decodeAppParentContext;  // application parent context
    case 2204: return decodeAppInitiator;  // application initiator
    case 2205: return decodeAppTarget;  // application target
    case 2206: return decodeHttpRequestCurrent;  // HTTP request (current)
    case 2207: return decodeProxyRequest;  // extended proxy request
    case 2209: return decodeTcpInfo;  // extended TCP info
    case (4300 << 12) | 5: return decodeAppTransaction;  // application transaction (4300:5)
  }
  return nullptr;
}

// The packet records and the switch, router and gateway records, which
// fill none of the parts that most samples leave alone.
bool fillsCommonFieldsOnly(uint32_t tag) { return tag <= 4 || (tag >= 1001 && tag <= 1003); }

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
  if (!fillsCommonFieldsOnly(tag)) r.markFilled(kRareRecordsPart);
  if (RecordDecoder decode = flowRecordDecoder(tag)) {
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
  r.markFilled(kRareRecordsPart);  // the user and URL records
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
