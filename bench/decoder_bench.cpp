// Microbenchmarks of the decoder core: one datagram of each kind through
// the driver, in each output mode: one decoder with the mode's outputs,
// writing into memory (NetFlow through an exporter on a loopback socket).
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

#include "core/settings.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"
#include "kit/sflow.h"
#include "kit/xdr.h"
#include "traffic.h"

namespace {

struct BenchDatagram {
  std::vector<uint8_t> bytes;
  uint32_t samples;
};

BenchDatagram generated(DatagramKind kind) {
  TrafficGenerator traffic(7);
  BenchDatagram d;
  d.bytes = traffic.next(kind);
  d.samples = traffic.lastSampleCount();
  return d;
}

// The largest datagram of a real agent capture (classic pcap, Ethernet).
BenchDatagram largestOfCapture(const char* name) {
  std::ifstream in(std::string(SFLOWDUMP_EXAMPLES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string file = s.str();
  BenchDatagram best{{}, 0};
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

// A counter sample whose host adapter blocks list thousands of MACs, each
// a key of its own in one object: the JSON writer's worst case for
// finding repeated keys. `blocks` blocks share 4000 MACs.
BenchDatagram wideAdapters(uint32_t blocks) {
  std::vector<Xdr> adapterBlocks;
  const uint32_t macs = 4000 / blocks;
  for (uint32_t b = 0; b < blocks; ++b) {
    Xdr body;
    body.u32(1).u32(b + 1).u32(macs);
    for (uint32_t m = 0; m < macs; ++m) body.raw({0x02, 0, 0, static_cast<uint8_t>(b), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 0, 0});
    adapterBlocks.push_back(tagged(2001, body));
  }
  Xdr d = datagram({counterSample(1, 0, 1, adapterBlocks)});
  return BenchDatagram{d.data(), 1};
}

const BenchDatagram& datagramOfKind(int kind) {
  static const BenchDatagram kinds[] = {
      generated(DatagramKind::Flows),
      generated(DatagramKind::FlowsAndInterfaces),
      generated(DatagramKind::FlowsAndHost),
      largestOfCapture("ovs_rate1_hdr128.pcap"),
      wideAdapters(1),
      wideAdapters(2),
  };
  return kinds[kind];
}

const char* const kKindNames[] = {"flows", "flows+interfaces", "flows+host", "ovs-real", "adapters-4000-macs",
                                  "adapters-2x2000-macs"};
const char* const kModeNames[] = {"text", "pcap", "lines", "netflow", "decode-only", "http-log", "json"};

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
  const BenchDatagram& d = datagramOfKind(static_cast<int>(state.range(0)));
  Settings settings;
  settings.outputMode = static_cast<OutputMode>(state.range(1));
  std::string sink;
  sink.reserve(1 << 20);
  OutputBuffer out(&sink);
  NetflowExporter exporter(netflowSinkSocket());
  Outputs outputs(settings, out, &exporter);
  Decoder decoder(settings.vlanFilter, outputs.fields(), outputs.samples());
  const Datagram datagram{d.bytes.data(), static_cast<uint32_t>(d.bytes.size()),
                          Address{kAddressIPv4, {10, 0, 0, 1}}, 0, 0};
  uint64_t outputBytes = 0;
  for (auto _ : state) {
    decodeDatagram(decoder, datagram);
    out.flush();
    outputBytes += sink.size();
    sink.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.samples));
  state.counters["out_bytes/dgram"] =
      benchmark::Counter(static_cast<double>(outputBytes) / static_cast<double>(state.iterations()));
  state.SetLabel(std::string(kKindNames[state.range(0)]) + " " + kModeNames[state.range(1)] + " " +
                 std::to_string(d.bytes.size()) + "B");
}

void allKindsAndModes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 4; ++kind)
    for (int mode = 0; mode <= int{kOutputJson}; ++mode) b->Args({kind, mode});
  for (int kind = 4; kind < 6; ++kind)
    for (int mode : {int{kOutputText}, int{kOutputJson}}) b->Args({kind, mode});
}

}  // namespace

BENCHMARK(decodeDatagramInMode)->Apply(allKindsAndModes);

BENCHMARK_MAIN();
