// Test kit: one decoder with the outputs of an output mode, writing into
// memory, for tests that decode in-process and read the sample record or
// the output back.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"

class InProcessDecoder {
 public:
  // `settings` gives the filters and the options of the converted outputs;
  // its output mode is replaced by `mode`. NetFlow goes to `netflowSocket`,
  // a connected datagram socket (none when -1), exporting by `clock`.
  explicit InProcessDecoder(OutputMode mode = kOutputText, Settings settings = {}, int netflowSocket = -1,
                            const Clock& clock = systemClock());

  // Decodes a datagram held by the caller and flushes the outputs, as the
  // program does after each datagram of a capture file; returns 0 or the
  // recovery code that ended it.
  int decode(const uint8_t* bytes, size_t size, int64_t captureTime = 0);
  // What the outputs wrote so far.
  const std::string& out();
  void clearOut();

  Decoder& decoder() { return decoder_; }
  SampleRecord& record() { return decoder_.record; }
  XdrReader& reader() { return decoder_.reader; }
  OutputBuffer& buffer() { return buffer_; }
  SampleSink* samples() { return outputs_.samples(); }

 private:
  Settings settings_;
  std::string text_;
  OutputBuffer buffer_;
  NetflowExporter exporter_;
  Outputs outputs_;
  Decoder decoder_;
};

// An IPv4 address 0.0.0.0: the sender the kit's capture files show.
inline Address unknownSender() {
  Address a{};
  a.type = kAddressIPv4;
  return a;
}
