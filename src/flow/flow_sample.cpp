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

// Decodes a version 5 flow record by its tag (enterprise 0 unless written
// otherwise); false for a tag it does not know. A switch of direct calls:
// one jump through its table finds the decoder.
bool decodeKnownFlowRecord(Decoder& d, uint32_t tag) {
  switch (tag) {
    case 1: decodeSampledHeader(d); return true;  // sampled packet header
    case 2: decodeEthernetData(d); return true;  // Ethernet frame data
    case 3: decodeIPv4Data(d); return true;  // IPv4 data
    case 4: decodeIPv6Data(d); return true;  // IPv6 data
    case 1001: decodeExtendedSwitch(d); return true;  // extended switch
    case 1002: decodeExtendedRouter(d); return true;  // extended router
    case 1003: decodeExtendedGateway(d); return true;  // extended gateway
    case 1004: decodeExtendedUser(d); return true;  // extended user
    case 1005: decodeExtendedUrl(d); return true;  // extended URL
    case 1006: decodeExtendedMpls(d); return true;  // extended MPLS
    case 1007: decodeExtendedNat(d); return true;  // extended NAT
    case 1008: decodeMplsTunnel(d); return true;  // MPLS tunnel
    case 1009: decodeMplsVc(d); return true;  // MPLS virtual circuit
    case 1010: decodeMplsFtn(d); return true;  // MPLS FTN
    case 1011: decodeMplsLdpFec(d); return true;  // MPLS LDP FEC
    case 1012: decodeVlanTunnel(d); return true;  // VLAN tunnel
    case 1013: decode80211Payload(d); return true;  // 802.11 payload
    case 1014: decode80211Rx(d); return true;  // 802.11 receive
    case 1015: decode80211Tx(d); return true;  // 802.11 transmit
    case 1016: decode80211Aggregation(d); return true;  // 802.11 aggregation
    case 1020: decodeNatPort(d); return true;  // extended NAT port
    case 1021: decodeL2TunnelEgress(d); return true;  // extended L2 tunnel egress
    case 1022: decodeL2TunnelIngress(d); return true;  // extended L2 tunnel ingress
    case 1023: decodeIPv4TunnelEgress(d); return true;  // extended IPv4 tunnel egress
    case 1024: decodeIPv4TunnelIngress(d); return true;  // extended IPv4 tunnel ingress
    case 1025: decodeIPv6TunnelEgress(d); return true;  // extended IPv6 tunnel egress
    case 1026: decodeIPv6TunnelIngress(d); return true;  // extended IPv6 tunnel ingress
    case 1027: decodeDecapsulateEgress(d); return true;  // extended decapsulate egress
    case 1028: decodeDecapsulateIngress(d); return true;  // extended decapsulate ingress
    case 1029: decodeVniEgress(d); return true;  // extended VNI egress
    case 1030: decodeVniIngress(d); return true;  // extended VNI ingress
    case 1036: decodeEgressQueue(d); return true;  // extended egress queue
    case 1037: decodeExtendedAcl(d); return true;  // extended ACL
    case 1038: decodeExtendedFunction(d); return true;  // extended function
    case 1039: decodeExtendedTransit(d); return true;  // extended transit delay
    case 1040: decodeExtendedQueue(d); return true;  // extended queue depth
    case 1041: decodeHwTrap(d); return true;  // extended hardware trap
    case 1042: decodeLinuxDropReason(d); return true;  // extended Linux drop reason
    case 2100: decodeSocketIPv4(d); return true;  // IPv4 socket
    case 2101: decodeSocketIPv6(d); return true;  // IPv6 socket
    case 2102: decodeProxySocketIPv4(d); return true;  // extended proxy socket IPv4
    case 2103: decodeProxySocketIPv6(d); return true;  // extended proxy socket IPv6
    case 2200: decodeMemcacheOperation(d); return true;  // memcache operation
    case 2201: decodeHttpRequest(d); return true;  // HTTP request
    case 2202: decodeAppOperation(d); return true;  // application operation
    case 2203: decodeAppParentContext(d); return true;  // application parent context
    case 2204: decodeAppInitiator(d); return true;  // application initiator
    case 2205: decodeAppTarget(d); return true;  // application target
    case 2206: decodeHttpRequestCurrent(d); return true;  // HTTP request (current)
    case 2207: decodeProxyRequest(d); return true;  // extended proxy request
    case 2209: decodeTcpInfo(d); return true;  // extended TCP info
    case (4300 << 12) | 5: decodeAppTransaction(d); return true;  // application transaction (4300:5)
  }
  return false;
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

// "KEY VALUE" with the format's word in front of the value.
[[gnu::noinline]] void printPortWithFormat(Decoder& d, FieldKey key, FieldKey formatKey, uint32_t format,
                                           uint32_t value) {
  static constexpr const char* kPortFormatWords[] = {nullptr, "dropCode", "multiple", "format==3"};
  FieldSink* f = d.fields();
  if (format < 4 && f) {
    ShortText t;
    f->formattedPort(key, formatKey, kPortFormatWords[format], value,
                     t.add(kPortFormatWords[format]).add(" ").add(value).view());
  }
}

// "KEY VALUE", or with the format's word in front of the value. The
// plain interface number, nearly every port, is written without the
// other's text built on the stack.
inline void printPort(Decoder& d, FieldKey key, FieldKey formatKey, uint32_t format, uint32_t value) {
  if (format == 0) {
    d.u32(key, value);
  } else {
    printPortWithFormat(d, key, formatKey, format, value);
  }
}

void decodeFlowRecord(Decoder& d) {
  SampleRecord& r = d.record;
  uint32_t tag = d.reader.u32();
  d.beginRecord("flowBlock_tag", tag);
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  if (!fillsCommonFieldsOnly(tag)) r.markFilled(kRareRecordsPart);
  // The records of nearly every sample are tested for first: a test
  // each is foreseen by the processor better than a jump through a table.
  if (tag == 1) {
    decodeSampledHeader(d);
  } else if (tag == 1001) {
    decodeExtendedSwitch(d);
  } else if (tag == 1002) {
    decodeExtendedRouter(d);
  } else if (tag == 1003) {
    decodeExtendedGateway(d);
  } else if (!decodeKnownFlowRecord(d, tag)) {
    skipUnknown(d, "flow_sample_element", length, tag);
  }
  checkConsumedLength(d, "flow_sample_element", length, start);
  d.endRecord();
}

// "outputPort N", or the number of interfaces of a multi-port sample (0:
// more than one).
void printOutputPortV2V4(Decoder& d, uint32_t outputPort) {
  uint32_t interfaces = outputPort & 0x7FFFFFFF;
  if (!(outputPort & 0x80000000)) {
    d.u32("outputPort", outputPort);
    return;
  }
  FieldSink* f = d.fields();
  if (!f) return;
  ShortText t;
  std::string_view shown = interfaces != 0 ? t.add("multiple ").add(interfaces).view() : "multiple >1";
  f->formattedPort("outputPort", "outputPortFormat", "multiple", interfaces, shown);
}

// The fixed fields of a version 5 flow sample, up to and including the
// record count, which it returns.
template <typename Words>
uint32_t decodeFlowSampleFields(Decoder& d, bool expanded, Words& word) {
  SampleRecord& r = d.record;
  r.sampleSequenceNo = word();
  d.u32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(d, expanded, word);

  r.meanSkipCount = word();
  r.samplePool = word();
  r.dropEvents = word();
  d.u32("meanSkipCount", r.meanSkipCount);
  d.u32("samplePool", r.samplePool);
  d.u32("dropEvents", r.dropEvents);

  if (expanded) {
    r.inputPortFormat = word();
    r.inputPort = word();
    r.outputPortFormat = word();
    r.outputPort = word();
  } else {
    uint32_t input = word();
    uint32_t output = word();
    r.inputPortFormat = input >> 30;
    r.inputPort = input & 0x3FFFFFFF;
    r.outputPortFormat = output >> 30;
    r.outputPort = output & 0x3FFFFFFF;
  }
  printPort(d, "inputPort", "inputPortFormat", r.inputPortFormat, r.inputPort);
  printPort(d, "outputPort", "outputPortFormat", r.outputPortFormat, r.outputPort);
  return word();
}

}  // namespace

void decodeFlowRecords(Decoder& d, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) decodeFlowRecord(d);
}

void decodeFlowSample(Decoder& d, bool expanded) {
  d.kind("sampleType", "FLOWSAMPLE");
  uint32_t sampleLength = d.reader.u32();
  const uint8_t* sampleStart = d.reader.position();

  const uint32_t fixedWords = expanded ? 11 : 8;
  uint32_t records;
  if (d.reader.wordsLeft(fixedWords)) {
    TakenWords word(d.reader, fixedWords);
    records = decodeFlowSampleFields(d, expanded, word);
  } else {
    CheckedWords word(d.reader);
    records = decodeFlowSampleFields(d, expanded, word);
  }
  decodeFlowRecords(d, records);
  checkConsumedLength(d, "flow_sample", sampleLength, sampleStart);
  d.flowSampleDone();
}

void decodeFlowSampleV2V4(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("sampleType", "FLOWSAMPLE");
  r.markFilled(kRareRecordsPart);  // the user and URL records
  r.sampleSequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(d, false);

  r.meanSkipCount = d.reader.u32();
  r.samplePool = d.reader.u32();
  r.dropEvents = d.reader.u32();
  r.inputPort = d.reader.u32();
  r.outputPort = d.reader.u32();
  d.u32("meanSkipCount", r.meanSkipCount);
  d.u32("samplePool", r.samplePool);
  d.u32("dropEvents", r.dropEvents);
  d.u32("inputPort", r.inputPort);
  printOutputPortV2V4(d, r.outputPort);

  r.packet_data_tag = d.reader.u32();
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
    default: decodeError(d, "unexpected packet_data_tag");
  }

  r.extendedRecordCount = d.reader.u32();
  for (uint32_t i = 0; i < r.extendedRecordCount; ++i) {
    uint32_t tag = d.reader.u32();
    RecordDecoder decode = findRecordDecoder(kExtendedRecordDecoders, tag);
    if (!decode) decodeError(d, "unrecognized extended data tag");
    d.beginUntaggedRecord(kExtendedTagOffset + tag);
    decode(d);
  }
  d.flowSampleDone();
}
