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

// The name of the version 5 record that a version 2/4 structure matches.
constexpr FieldKey flowRecordName(uint32_t tag) {
  const FlowRecordType* type = findFlowRecordType(tag);
  return type ? type->name : kUnknownRecordName;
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

constexpr const FlowRecordType& kSampledHeader = *findFlowRecordType(flowRecordTag(0, 1));
constexpr const FlowRecordType& kExtendedSwitch = *findFlowRecordType(flowRecordTag(0, 1001));
constexpr const FlowRecordType& kExtendedRouter = *findFlowRecordType(flowRecordTag(0, 1002));
constexpr const FlowRecordType& kExtendedGateway = *findFlowRecordType(flowRecordTag(0, 1003));

void decodeFlowRecord(Decoder& d) {
  SampleRecord& r = d.record;
  uint32_t tag = d.reader.u32();
  // The row's name is looked up only for a field-level output.
  if (d.fields()) d.beginRecord("flowBlock_tag", tag, flowRecordName(tag));
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  if (!fillsCommonFieldsOnly(tag)) r.markFilled(kRareRecordsPart);
  // The records of nearly every sample are tested for first: a test each
  // is foreseen by the processor better than a call through the row.
  if (tag == kSampledHeader.tag) {
    kSampledHeader.decode(d);
  } else if (tag == kExtendedSwitch.tag) {
    kExtendedSwitch.decode(d);
  } else if (tag == kExtendedRouter.tag) {
    kExtendedRouter.decode(d);
  } else if (tag == kExtendedGateway.tag) {
    kExtendedGateway.decode(d);
  } else if (const FlowRecordType* type = findFlowRecordType(tag)) {
    type->decode(d);
  } else {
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
      d.beginUntaggedRecord(kSampledHeaderTag, flowRecordName(kSampledHeaderTag));
      decodeSampledHeader(d);
      break;
    case 2:
      r.hasIPv4Summary = 1;
      d.beginUntaggedRecord(kSampledIPv4Tag, flowRecordName(kSampledIPv4Tag));
      decodeIPv4Data(d);
      break;
    case 3:
      d.beginUntaggedRecord(kSampledIPv6Tag, flowRecordName(kSampledIPv6Tag));
      decodeIPv6Data(d);
      break;
    default: decodeError(d, "unexpected packet_data_tag");
  }

  r.extendedRecordCount = d.reader.u32();
  for (uint32_t i = 0; i < r.extendedRecordCount; ++i) {
    uint32_t tag = d.reader.u32();
    RecordDecoder decode = findRecordDecoder(kExtendedRecordDecoders, tag);
    if (!decode) decodeError(d, "unrecognized extended data tag");
    d.beginUntaggedRecord(kExtendedTagOffset + tag, flowRecordName(kExtendedTagOffset + tag));
    decode(d);
  }
  d.flowSampleDone();
}
