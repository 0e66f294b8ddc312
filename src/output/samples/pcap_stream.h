// -t: a pcap stream of link type Ethernet; the file header once, then one
// record per flow sample holding the sampled header bytes of an Ethernet
// frame, or of a bare IPv4 or IPv6 packet behind a made-up Ethernet header.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "decode/sample_sink.h"
#include "output/transport/output_buffer.h"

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
