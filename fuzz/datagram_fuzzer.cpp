// libFuzzer target: one datagram through the driver in every output mode,
// then once more in the converting modes with the VLAN filter, -x, a pcap
// record pad, -e and -s set. Each mode has its own decoder and outputs,
// built once; their output goes to memory. NetFlow goes to a non-blocking
// socket pair that nobody reads: once its buffer is full, sends fail
// quietly.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "output/netflow.h"
#include "output/output_buffer.h"
#include "output/outputs.h"

namespace {

std::string sink;

// One decoder with the outputs of its settings.
struct ModeDecoder {
  ModeDecoder(const Settings& s, NetflowExporter& exporter, int64_t time)
      : settings(s),
        captureTime(time),
        buffer(&sink),
        outputs(settings, buffer, &exporter),
        decoder(settings.vlanFilter, outputs.fields(), outputs.samples()) {}

  Settings settings;
  int64_t captureTime;
  OutputBuffer buffer;
  Outputs outputs;
  Decoder decoder;
};

std::unique_ptr<NetflowExporter> exporter;
std::vector<std::unique_ptr<ModeDecoder>> decoders;

Settings inMode(Settings s, OutputMode mode) {
  s.outputMode = mode;
  return s;
}

Settings filtered() {
  Settings f;
  f.vlanFilter.active = true;
  for (int vlan = 0; vlan < kVlanFilterEntries; vlan += 2) f.vlanFilter.selected[vlan] = 1;
  f.omitPayload = true;
  f.pcapRecordPad = 4;
  f.netflowUsePeerAs = true;
  f.netflowNoScaling = true;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
  exporter = std::make_unique<NetflowExporter>(pair[0]);

  const Settings defaults;
  for (OutputMode mode : {kOutputText, kOutputPcap, kOutputLines, kOutputNetFlow, kOutputForward, kOutputHttpLog})
    decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, mode), *exporter, 0));
  decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, kOutputText), *exporter, 1700000000));
  for (OutputMode mode : {kOutputPcap, kOutputLines, kOutputNetFlow, kOutputHttpLog})
    decoders.push_back(std::make_unique<ModeDecoder>(inMode(filtered(), mode), *exporter, 0));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // larger than any UDP datagram
  const Address source{kAddressIPv4, {192, 0, 2, 1}};
  for (auto& mode : decoders) {
    decodeDatagram(mode->decoder, Datagram{data, static_cast<uint32_t>(size), source, mode->captureTime, mode->captureTime * 1000000});
    mode->buffer.flush();
  }
  sink.clear();
  return 0;
}
