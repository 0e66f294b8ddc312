// -b and -J: one flow record per flow sample and per discarded packet
// sample, as length-delimited protobuf or as a JSON line; counter samples
// write nothing, but teach the interface names their port name blocks
// carry. A record goes to the output in one piece: to the buffer, or as
// one message to a message target (Kafka).
#pragma once

#include <cstdint>
#include <memory>

#include "decode/sample_sink.h"
#include "output/samples/flow_record.h"
#include "output/enrich/interface_names.h"
#include "output/fields/json_text.h"
#include "output/transport/output_buffer.h"

enum class FlowRecordFormat { kProtobuf, kJson };

class FlowRecordSink final : public SampleSink {
 public:
  FlowRecordSink(OutputBuffer& out, FlowRecordFormat format);

  void flowSample(const SampleRecord& r) override { write(r); }
  void discardSample(const SampleRecord& r) override { write(r); }
  void counterSample(const SampleRecord& r) override { names_.learnPortName(r); }

 private:
  void write(const SampleRecord& r);
  void writeProtobuf(const SampleRecord& r);
  void writeJson(const SampleRecord& r);

  OutputBuffer& out_;
  const FlowRecordFormat format_;
  FlowRecord record_;
  InterfaceNames names_;
  std::unique_ptr<uint8_t[]> protobuf_;  // -b: the record being written
  JsonText json_;                        // -J: the line being written
};
