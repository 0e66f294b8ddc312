// libFuzzer target: one datagram through the driver in every output mode,
// then once more in the converting modes with the VLAN filter, -x, a pcap
// record pad, -e and -s set. Each mode has its own decoder and outputs,
// built once; their output goes to memory. Every line of the JSON lines
// modes must be one JSON object (checked by a small strict reader below);
// anything else aborts. NetFlow goes to a non-blocking
// socket pair that nobody reads: once its buffer is full, sends fail
// quietly.
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "kit/json.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"

namespace {

std::string sink;
std::string jsonSink;

void checkJsonLines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      std::fprintf(stderr, "JSON line without its newline\n");
      std::abort();
    }
    std::string_view line(text.data() + start, end - start);
    // One JSON object, whose strings hold no raw DEL either (the lines
    // escape it with the other control characters).
    std::optional<Json> value = parseJson(line);
    if (!value || !value->isObject() || line.find('\x7f') != std::string_view::npos) {
      std::fprintf(stderr, "not a JSON object: %.*s\n", static_cast<int>(line.size()), line.data());
      std::abort();
    }
    start = end + 1;
  }
}

// One decoder with the outputs of its settings.
struct ModeDecoder {
  ModeDecoder(const Settings& s, NetflowExporter& exporter, int64_t time)
      : settings(s),
        captureTime(time),
        buffer(s.outputMode == kOutputJson ? &jsonSink : &sink),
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
  for (OutputMode mode :
       {kOutputText, kOutputPcap, kOutputLines, kOutputNetFlow, kOutputForward, kOutputHttpLog, kOutputJson,
        kOutputFlowProtobuf, kOutputFlowJson})
    decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, mode), *exporter, 0));
  decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, kOutputText), *exporter, 1700000000));
  decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, kOutputJson), *exporter, 1700000000));
  for (OutputMode mode : {kOutputPcap, kOutputLines, kOutputNetFlow, kOutputHttpLog, kOutputJson})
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
  checkJsonLines(jsonSink);
  jsonSink.clear();
  sink.clear();
  return 0;
}
