// Flow samples of versions 2, 4 and 5: the sample header, the record walk
// with its length checks, the VLAN filter and the hand-over of the
// finished sample to the output of the current mode.
#include <cstdio>
#include <span>

#include "flow/flow.h"
#include "flow/records.h"
#include "header/header.h"
#include "output/output.h"

namespace {

using RecordDecoder = void (*)(SampleRecord&);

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
    {2100, decodeSocketIPv4},                 // IPv4 socket
    {2101, decodeSocketIPv6},                 // IPv6 socket
    {2200, decodeMemcacheOperation},          // memcache operation
    {2201, decodeHttpRequest},                // HTTP request
    {(4300 << 12) | 5, decodeAppTransaction}, // application transaction (4300:5)
};

RecordDecoder findRecordDecoder(std::span<const FlowRecordDecoder> table, uint32_t tag) {
  for (const FlowRecordDecoder& d : table)
    if (d.tag == tag) return d.decode;
  return nullptr;
}

// Version 2 and 4 gateways: the version 2 layout has a flat AS path.
void decodeExtendedGatewayOfVersion(SampleRecord& r) {
  if (r.datagramVersion == 2) {
    decodeExtendedGatewayV2(r);
  } else {
    decodeExtendedGateway(r);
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

void printPort(const char* key, uint32_t format, uint32_t value) {
  static const char* const kPortFormats[] = {"%s %u\n", "%s dropCode %u\n", "%s multiple %u\n",
                                             "%s format==3 %u\n"};
  if (format < 4) textOut(kPortFormats[format], key, value);
}

void decodeFlowRecord(SampleRecord& r) {
  char tagText[24];
  uint32_t tag = readU32(r);
  textOut("flowBlock_tag %s\n", tagToText(tag, tagText));
  uint32_t length = readU32(r);
  const uint8_t* start = r.readPosition;
  if (RecordDecoder decode = findRecordDecoder(kFlowRecordDecoders, tag)) {
    decode(r);
  } else {
    skipUnknown(r, "flow_sample_element", length, tag);
  }
  checkConsumedLength(r, "flow_sample_element", length, start);
}

bool vlanPasses(uint32_t vlan) { return vlan < kVlanFilterEntries && config.vlanFilterTable[vlan]; }

void emitFlowSampleV5(const SampleRecord& r) {
  switch (config.outputMode) {
    case kOutputPcap: writePcapPacket(r); break;
    case kOutputLines: writeFlowLine(r); break;
    case kOutputNetFlow:
      if (config.netflowSocket >= 0 && r.hasIPv4Header) sendNetFlowRecord(r);
      break;
    case kOutputHttpLog: writeHttpLogLine(); break;
  }
}

void emitFlowSampleV2V4(const SampleRecord& r) {
  switch (config.outputMode) {
    case kOutputPcap: writePcapPacket(r); break;
    case kOutputLines: writeFlowLine(r); break;
    case kOutputNetFlow:
      if (config.netflowSocket >= 0 && (r.hasIPv4Header || r.hasIPv4Summary)) sendNetFlowRecord(r);
      break;
  }
}

}  // namespace

// With a filter set, a sample goes on to the outputs only when its input
// or output VLAN is selected; VLAN numbers beyond the table select nothing.
bool vlanFilterPasses(const SampleRecord& r) {
  if (!config.vlanFilterActive) return true;
  return vlanPasses(r.in_vlan) || vlanPasses(r.out_vlan);
}

void decodeFlowSample(SampleRecord& r, bool expanded) {
  textOut("sampleType FLOWSAMPLE\n");
  uint32_t sampleLength = readU32(r);
  const uint8_t* sampleStart = r.readPosition;

  r.sampleSequenceNo = readU32(r);
  textU32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(r, expanded);

  r.meanSkipCount = readU32(r);
  r.samplePool = readU32(r);
  r.dropEvents = readU32(r);
  textU32("meanSkipCount", r.meanSkipCount);
  textU32("samplePool", r.samplePool);
  textU32("dropEvents", r.dropEvents);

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
  printPort("inputPort", r.inputPortFormat, r.inputPort);
  printPort("outputPort", r.outputPortFormat, r.outputPort);

  resetHttpLogState();
  uint32_t records = readU32(r);
  for (uint32_t i = 0; i < records; ++i) decodeFlowRecord(r);
  checkConsumedLength(r, "flow_sample", sampleLength, sampleStart);

  if (vlanFilterPasses(r)) emitFlowSampleV5(r);
}

void decodeFlowSampleV2V4(SampleRecord& r) {
  textOut("sampleType FLOWSAMPLE\n");
  r.sampleSequenceNo = readU32(r);
  textU32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(r, false);

  r.meanSkipCount = readU32(r);
  r.samplePool = readU32(r);
  r.dropEvents = readU32(r);
  r.inputPort = readU32(r);
  r.outputPort = readU32(r);
  textU32("meanSkipCount", r.meanSkipCount);
  textU32("samplePool", r.samplePool);
  textU32("dropEvents", r.dropEvents);
  textU32("inputPort", r.inputPort);
  uint32_t interfaces = r.outputPort & 0x7FFFFFFF;
  if (!(r.outputPort & 0x80000000)) {
    textU32("outputPort", r.outputPort);
  } else if (interfaces != 0) {
    textOut("outputPort multiple %d\n", interfaces);
  } else {
    textOut("outputPort multiple >1\n");
  }

  r.packet_data_tag = readU32(r);
  switch (r.packet_data_tag) {
    case 1: decodeSampledHeader(r); break;
    case 2:
      r.hasIPv4Summary = 1;
      decodeIPv4Data(r);
      break;
    case 3: decodeIPv6Data(r); break;
    default: decodeError(r, "unexpected packet_data_tag");
  }

  r.extendedRecordCount = readU32(r);
  for (uint32_t i = 0; i < r.extendedRecordCount; ++i) {
    uint32_t tag = readU32(r);
    RecordDecoder decode = findRecordDecoder(kExtendedRecordDecoders, tag);
    if (!decode) decodeError(r, "unrecognized extended data tag");
    decode(r);
  }

  if (vlanFilterPasses(r)) emitFlowSampleV2V4(r);
}
