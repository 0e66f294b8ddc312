// Flow samples of versions 2, 4 and 5: the sample header, the record walk
// with its length checks, and the hand-over of the finished sample.
#include <span>

#include "flow/flow.h"
#include "flow/flow_record_types.h"
#include "flow/records.h"
#include "header/header.h"

namespace {

using RecordDecoder = void (*)(Decoder&);

struct FlowRecordDecoder {
  uint32_t tag;
  RecordDecoder decode;
};

RecordDecoder findRecordDecoder(std::span<const FlowRecordDecoder> table, uint32_t tag) {
  for (const FlowRecordDecoder& d : table)
    if (d.tag == tag) return d.decode;
  return nullptr;
}

// Version 2 and 4 gateways: the version 2 layout has a flat AS path.
void decodeExtendedGatewayOfVersion(Decoder& d) {
  if (d.record.datagram.version == 2) {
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

// A version 2/4 structure begins: named after the version 5 record it
// matches, and filling that record's groups.
void beginVersion5Record(Decoder& d, uint32_t tag) {
  const FlowRecordType& type = *findFlowRecordType(tag);
  d.beginUntaggedRecord(tag, type.name);
  d.record.fills(type.groups);
}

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

// The place of a tag's row in the table.
constexpr size_t rowOf(uint32_t tag) { return static_cast<size_t>(findFlowRecordType(tag) - kFlowRecordTypes); }

constexpr size_t kSampledHeaderRow = rowOf(flowRecordTag(0, 1));
constexpr size_t kExtendedSwitchRow = rowOf(flowRecordTag(0, 1001));
constexpr size_t kExtendedRouterRow = rowOf(flowRecordTag(0, 1002));
constexpr size_t kExtendedGatewayRow = rowOf(flowRecordTag(0, 1003));
constexpr const FlowRecordType& kSampledHeader = kFlowRecordTypes[kSampledHeaderRow];
constexpr const FlowRecordType& kExtendedSwitch = kFlowRecordTypes[kExtendedSwitchRow];
constexpr const FlowRecordType& kExtendedRouter = kFlowRecordTypes[kExtendedRouterRow];
constexpr const FlowRecordType& kExtendedGateway = kFlowRecordTypes[kExtendedGatewayRow];

// One record: its length read, its decoder called, its length checked.
template <typename Decode>
inline void decodeRecordBody(Decoder& d, uint32_t tag, FieldKey name, Decode decode) {
  d.beginRecord("flowBlock_tag", tag, name);
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  decode(d, length);
  checkConsumedLength(d, "flow_sample_element", length, start);
  d.endRecord();
}

// A record of a row known when compiled, whose decoder is called directly.
template <size_t Row>
inline void decodeRowRecord(Decoder& d) {
  constexpr const FlowRecordType& row = kFlowRecordTypes[Row];
  decodeRecordBody(d, row.tag, row.name, [](Decoder& dd, uint32_t) { row.decode(dd); });
}

// The groups of the records of nearly every sample are zeroed before
// every sample: these need no mark.
static_assert(((kSampledHeader.groups | kExtendedSwitch.groups | kExtendedRouter.groups | kExtendedGateway.groups) &
               ~kEverySampleGroups) == 0);

// The records of nearly every sample are tested for first: a test each
// is foreseen by the processor better than a call through the row.
void decodeFlowRecord(Decoder& d) {
  const uint32_t tag = d.reader.u32();
  if (tag == kSampledHeader.tag) return decodeRowRecord<kSampledHeaderRow>(d);
  if (tag == kExtendedSwitch.tag) return decodeRowRecord<kExtendedSwitchRow>(d);
  if (tag == kExtendedRouter.tag) return decodeRowRecord<kExtendedRouterRow>(d);
  if (tag == kExtendedGateway.tag) return decodeRowRecord<kExtendedGatewayRow>(d);
  if (const FlowRecordType* row = findFlowRecordType(tag)) {
    d.record.fills(row->groups);
    return decodeRecordBody(d, tag, row->name, [row](Decoder& dd, uint32_t) { row->decode(dd); });
  }
  decodeRecordBody(d, tag, kUnknownRecordName,
                   [tag](Decoder& dd, uint32_t length) { skipUnknown(dd, "flow_sample_element", length, tag); });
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
  r.sample.sequenceNo = word();
  d.u32("sampleSequenceNo", r.sample.sequenceNo);
  decodeSourceId(d, expanded, word);

  r.sample.meanSkipCount = word();
  r.sample.samplePool = word();
  r.sample.dropEvents = word();
  d.u32("meanSkipCount", r.sample.meanSkipCount);
  d.u32("samplePool", r.sample.samplePool);
  d.u32("dropEvents", r.sample.dropEvents);

  if (expanded) {
    r.sample.inputPortFormat = word();
    r.sample.inputPort = word();
    r.sample.outputPortFormat = word();
    r.sample.outputPort = word();
  } else {
    uint32_t input = word();
    uint32_t output = word();
    r.sample.inputPortFormat = input >> 30;
    r.sample.inputPort = input & 0x3FFFFFFF;
    r.sample.outputPortFormat = output >> 30;
    r.sample.outputPort = output & 0x3FFFFFFF;
  }
  printPort(d, "inputPort", "inputPortFormat", r.sample.inputPortFormat, r.sample.inputPort);
  printPort(d, "outputPort", "outputPortFormat", r.sample.outputPortFormat, r.sample.outputPort);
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
  r.sample.sequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sample.sequenceNo);
  decodeSourceId(d, false);

  r.sample.meanSkipCount = d.reader.u32();
  r.sample.samplePool = d.reader.u32();
  r.sample.dropEvents = d.reader.u32();
  r.sample.inputPort = d.reader.u32();
  r.sample.outputPort = d.reader.u32();
  d.u32("meanSkipCount", r.sample.meanSkipCount);
  d.u32("samplePool", r.sample.samplePool);
  d.u32("dropEvents", r.sample.dropEvents);
  d.u32("inputPort", r.sample.inputPort);
  printOutputPortV2V4(d, r.sample.outputPort);

  // Every version 2/4 flow sample carries its packet data.
  r.fills(kPacketGroup);
  r.packet.packetDataTag = d.reader.u32();
  switch (r.packet.packetDataTag) {
    case 1:
      beginVersion5Record(d, kSampledHeaderTag);
      decodeSampledHeader(d);
      break;
    case 2:
      beginVersion5Record(d, kSampledIPv4Tag);
      r.packet.hasIPv4Summary = 1;
      decodeIPv4Data(d);
      break;
    case 3:
      beginVersion5Record(d, kSampledIPv6Tag);
      decodeIPv6Data(d);
      break;
    default: decodeError(d, "unexpected packet_data_tag");
  }

  const uint32_t extendedRecords = d.reader.u32();
  for (uint32_t i = 0; i < extendedRecords; ++i) {
    uint32_t tag = d.reader.u32();
    RecordDecoder decode = findRecordDecoder(kExtendedRecordDecoders, tag);
    if (!decode) decodeError(d, "unrecognized extended data tag");
    beginVersion5Record(d, kExtendedTagOffset + tag);
    decode(d);
  }
  d.flowSampleDone();
}
