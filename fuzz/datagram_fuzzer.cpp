// libFuzzer target: one datagram through the driver in every output mode,
// then once more in the converting modes with the VLAN filter, -x and a
// pcap record pad set. Standard output goes to memory; the NetFlow socket
// is closed (-1), so sends fail quietly.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/app.h"

namespace {

std::string sink;

const Config& defaults() {
  static const Config base = [] {
    Config c{};
    c.netflowSocket = -1;
    return c;
  }();
  return base;
}

const Config& filtered() {
  static const Config c = [] {
    Config f = defaults();
    f.vlanFilterActive = 1;
    for (int vlan = 0; vlan < kVlanFilterEntries; vlan += 2) f.vlanFilterTable[vlan] = 1;
    f.omitPayload = 1;
    f.pcapRecordPad = 4;
    f.netflowUsePeerAs = 1;
    f.netflowNoScaling = 1;
    return f;
  }();
  return c;
}

void decodeInMode(const Config& base, uint32_t mode, const uint8_t* data, uint32_t size, int64_t timestamp) {
  config = base;
  config.outputMode = mode;
  Address source{kAddressIPv4, {192, 0, 2, 1}};
  decodeReceivedDatagram(data, size, source, timestamp);
  sink.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stdoutBuffer.setStringSink(&sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // larger than any UDP datagram
  const uint32_t n = static_cast<uint32_t>(size);
  for (uint32_t mode : {kOutputText, kOutputPcap, kOutputLines, kOutputNetFlow, kOutputForward, kOutputHttpLog})
    decodeInMode(defaults(), mode, data, n, 0);
  decodeInMode(defaults(), kOutputText, data, n, 1700000000);
  for (uint32_t mode : {kOutputPcap, kOutputLines, kOutputNetFlow, kOutputHttpLog})
    decodeInMode(filtered(), mode, data, n, 0);
  return 0;
}
