// The outputs of one decoder, chosen once from the settings: the text dump
// as the field-level output, or one sample-level output (CSV lines, HTTP
// log, pcap stream, NetFlow v5, v9 or IPFIX, flow records), or the JSON
// lines (both levels in one object), or none (-q, and forwarding alone).
#pragma once

#include <memory>

#include "core/settings.h"
#include "decode/field_sink.h"
#include "decode/sample_sink.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/samples/pcap_stream.h"

class Outputs {
 public:
  // NetFlow is exported only through an open exporter.
  Outputs(const Settings& settings, OutputBuffer& out, NetflowExporter* exporter);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  FieldSink* fields() const { return fields_.get(); }
  SampleSink* samples() const { return samples_ ? samples_.get() : jsonSamples_; }
  // The pcap stream, whose file header goes out before any record; null in
  // the other modes.
  PcapSink* pcapStream() const { return pcap_; }
  // The end of a batch of input: the sample output sends what it holds
  // (the NetFlow version 9 and IPFIX messages being filled).
  void flush();

 private:
  std::unique_ptr<FieldSink> fields_;
  std::unique_ptr<SampleSink> samples_;
  PcapSink* pcap_ = nullptr;
  // The JSON lines' sample-level side; owned through fields_.
  SampleSink* jsonSamples_ = nullptr;
};
