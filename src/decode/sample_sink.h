// A sample-level output (CSV lines, HTTP log, pcap stream, NetFlow): it
// receives each sample once it has been decoded whole and has passed the
// VLAN filter.
#pragma once

#include "decode/decode.h"

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void flowSample(const SampleRecord&) {}
  virtual void counterSample(const SampleRecord&) {}
  // A discarded packet sample; most outputs have nothing to write for it.
  virtual void discardSample(const SampleRecord&) {}
  // The end of a batch of input: an output that collects samples into
  // larger messages sends what it holds.
  virtual void flush() {}
};
