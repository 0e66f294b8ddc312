// Microbenchmarks of the decoder core: one datagram of each kind through
// the driver, in each output mode, with standard output going to memory.
// Bytes/s counts datagram bytes; items/s counts samples.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "traffic.h"

namespace {

struct Datagram {
  std::vector<uint8_t> bytes;
  uint32_t samples;
};

Datagram generated(DatagramKind kind) {
  TrafficGenerator traffic(7);
  Datagram d;
  d.bytes = traffic.next(kind);
  d.samples = traffic.lastSampleCount();
  return d;
}

// The largest datagram of a real agent capture (classic pcap, Ethernet).
Datagram largestOfCapture(const char* name) {
  std::ifstream in(std::string(SFLOWDUMP_EXAMPLES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string file = s.str();
  Datagram best{{}, 0};
  for (size_t at = 24; at + 16 <= file.size();) {
    uint32_t caplen;
    std::memcpy(&caplen, file.data() + at + 8, 4);
    at += 16;
    if (at + caplen > file.size()) break;
    if (caplen > 42 + 28 && caplen - 42 > best.bytes.size()) {
      best.bytes.assign(file.begin() + static_cast<long>(at + 42), file.begin() + static_cast<long>(at + caplen));
      const uint8_t* count = best.bytes.data() + 24;
      best.samples = loadBigEndian32(count);
    }
    at += caplen;
  }
  return best;
}

const Datagram& datagramOfKind(int kind) {
  static const Datagram kinds[] = {
      generated(DatagramKind::Flows),
      generated(DatagramKind::FlowsAndInterfaces),
      generated(DatagramKind::FlowsAndHost),
      largestOfCapture("ovs_rate1_hdr128.pcap"),
  };
  return kinds[kind];
}

const char* const kKindNames[] = {"flows", "flows+interfaces", "flows+host", "ovs-real"};
const char* const kModeNames[] = {"text", "pcap", "lines", "netflow", "decode-only", "http-log"};

// A NetFlow socket connected to a loopback port that nobody reads: sends
// cost what they cost, and the kernel drops the datagrams.
int netflowSinkSocket() {
  static int fd = [] {
    int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(sink, reinterpret_cast<sockaddr*>(&addr), &len);
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return out;
  }();
  return fd;
}

void decodeDatagramInMode(benchmark::State& state) {
  const Datagram& d = datagramOfKind(static_cast<int>(state.range(0)));
  config = Config{};
  config.outputMode = static_cast<uint32_t>(state.range(1));
  config.netflowSocket = netflowSinkSocket();
  std::string sink;
  sink.reserve(1 << 20);
  stdoutBuffer.setStringSink(&sink);
  Address source{kAddressIPv4, {10, 0, 0, 1}};
  uint64_t outputBytes = 0;
  for (auto _ : state) {
    decodeReceivedDatagram(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), source, 0);
    outputBytes += sink.size();
    sink.clear();
  }
  stdoutBuffer.setFd(1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.samples));
  state.counters["out_bytes/dgram"] =
      benchmark::Counter(static_cast<double>(outputBytes) / static_cast<double>(state.iterations()));
  state.SetLabel(std::string(kKindNames[state.range(0)]) + " " + kModeNames[state.range(1)] + " " +
                 std::to_string(d.bytes.size()) + "B");
}

void allKindsAndModes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 4; ++kind)
    for (int mode = 0; mode < 6; ++mode) b->Args({kind, mode});
}

}  // namespace

BENCHMARK(decodeDatagramInMode)->Apply(allKindsAndModes);

BENCHMARK_MAIN();
