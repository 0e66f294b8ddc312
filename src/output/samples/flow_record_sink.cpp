/*
 * Turns each sample into one record in the format chosen at construction and passes it to the
 * output with the agent's address. The record and the encoding buffer are reused from sample to
 * sample; a record that does not fit is reported to the datagram's diagnostics and skipped.
 */
#include "output/samples/flow_record_sink.h"

#include <string_view>

#include "output/samples/flow_record_json.h"
#include "output/samples/flow_record_protobuf.h"

FlowRecordSink::FlowRecordSink(OutputBuffer& out, FlowRecordFormat format)
    : out_(out),
      format_(format),
      protobuf_(format == FlowRecordFormat::kProtobuf ? new uint8_t[kMaxProtobufRecordSize] : nullptr),
      json_(format == FlowRecordFormat::kJson ? kMaxJsonRecordSize : 1) {}

void FlowRecordSink::write(const SampleRecord& r) {
  fillFlowRecord(r, record_);
  // Names are set after fillFlowRecord, which clears them.
  record_.inIfName = names_.inputName(r);
  if (!r.sample.isDiscard) record_.outIfName = names_.outputName(r);
  if (format_ == FlowRecordFormat::kProtobuf) {
    writeProtobuf(r);
  } else {
    writeJson(r);
  }
}

void FlowRecordSink::writeProtobuf(const SampleRecord& r) {
  const EncodedRecord e = writeProtobufRecord(record_, protobuf_.get(), kMaxProtobufRecordSize);
  // A written record is never empty, as its type is nonzero, so 0 can only mean no room.
  if (e.size == 0) {
    r.datagram.diagnostics->add("sample too large for a flow record of %zu bytes: not written\n",
                                kMaxProtobufRecordSize);
    return;
  }
  out_.putRecord(std::string_view(reinterpret_cast<const char*>(e.data), e.size), r.datagram.agent);
}

void FlowRecordSink::writeJson(const SampleRecord& r) {
  // writeJsonRecord appends, so the previous line has to go first.
  json_.clear();
  writeJsonRecord(record_, json_);
  if (json_.overflowed()) {
    r.datagram.diagnostics->add("sample too large for a flow record of %zu bytes: not written\n", kMaxJsonRecordSize);
    return;
  }
  out_.putLine(json_.view(), r.datagram.agent);
}
