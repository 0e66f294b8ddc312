// -t: a pcap stream; the file header once, then one record per flow sample
// holding its sampled header bytes.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "decode/sample_sink.h"
#include "output/output_buffer.h"

class PcapSink final : public SampleSink {
 public:
  PcapSink(OutputBuffer& out, const Settings& settings);
  // Writes the file header straight to the descriptor; false with errno
  // set when it cannot be written.
  bool writeFileHeader(int fd);
  void flowSample(const SampleRecord& r) override;

 private:
  OutputBuffer& out_;
  bool omitPayload_;
  uint32_t recordPad_;
};
