// -l: one FLOW line per flow sample, one CNTR line per counter sample,
// one DROP line per discarded packet sample, comma-separated, built from the sample record.
#pragma once

#include "decode/sample_sink.h"
#include "output/transport/output_buffer.h"

class LinesSink final : public SampleSink {
 public:
  explicit LinesSink(OutputBuffer& out) : out_(out) {}
  void flowSample(const SampleRecord& r) override;
  void counterSample(const SampleRecord& r) override;
  void discardSample(const SampleRecord& r) override;

 private:
  OutputBuffer& out_;
};
