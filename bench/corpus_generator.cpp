// Writes a large classic pcap file (link type 1) of sFlow datagrams to
// UDP port 6343, for the whole-process benchmarks and the load test:
//
//   sflow_corpus OUT.pcap DATAGRAMS [SEED]
//       realistic version 5 datagrams from the traffic generator
//   sflow_corpus OUT.pcap DATAGRAMS --replicate IN.pcap...
//       the datagrams of real agent captures, repeated in turn
//
// Prints the datagram, sample and byte counts of what it wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/pcap.h"
#include "traffic.h"

namespace {

constexpr uint32_t kEthernetIPv4UdpLength = 42;

struct Totals {
  uint64_t datagrams = 0;
  uint64_t samples = 0;
  uint64_t datagramBytes = 0;
};

class PcapFileWriter {
 public:
  explicit PcapFileWriter(const char* path) : file_(std::fopen(path, "wb")) {
    if (!file_) {
      std::perror(path);
      std::exit(1);
    }
    static char buffer[1 << 20];
    setvbuf(file_, buffer, _IOFBF, sizeof buffer);
    const uint32_t header[] = {0xA1B2C3D4, 2 | (4u << 16), 0, 0, 65535, 1};
    write(header, sizeof header);
  }
  ~PcapFileWriter() {
    if (std::fclose(file_) != 0) {
      std::perror("close");
      std::exit(1);
    }
  }

  // One record holding the frame; the time advances by 10 microseconds.
  void frame(const std::vector<uint8_t>& bytes) {
    ++tick_;
    uint32_t length = static_cast<uint32_t>(bytes.size());
    const uint32_t header[] = {static_cast<uint32_t>(1700000000 + tick_ / 100000),
                               static_cast<uint32_t>(tick_ % 100000 * 10), length, length};
    write(header, sizeof header);
    write(bytes.data(), bytes.size());
  }

 private:
  void write(const void* p, size_t n) {
    if (std::fwrite(p, 1, n, file_) != n) {
      std::perror("write");
      std::exit(1);
    }
  }
  FILE* file_;
  uint64_t tick_ = 0;
};

// The samplesInPacket word of a version 5 datagram.
uint32_t sampleCountOf(const std::vector<uint8_t>& d) {
  if (d.size() < 28) return 0;
  size_t at = d[7] == 2 ? 36 : 24;  // IPv6 or IPv4 agent
  if (d.size() < at + 4) return 0;
  return static_cast<uint32_t>(d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
}

// The Ethernet frames of a classic pcap file written in this host's byte order.
std::vector<std::vector<uint8_t>> framesOf(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  std::vector<std::vector<uint8_t>> frames;
  uint32_t header[6];
  if (std::fread(header, sizeof header, 1, f) != 1 || header[0] != 0xA1B2C3D4 || header[5] != 1) {
    std::fprintf(stderr, "%s: not a classic Ethernet pcap file in host byte order\n", path);
    std::exit(1);
  }
  uint32_t record[4];
  while (std::fread(record, sizeof record, 1, f) == 1) {
    std::vector<uint8_t> frame(record[2]);
    if (std::fread(frame.data(), 1, frame.size(), f) != frame.size()) break;
    if (frame.size() > kEthernetIPv4UdpLength) frames.push_back(std::move(frame));
  }
  std::fclose(f);
  return frames;
}

void count(Totals& t, const std::vector<uint8_t>& datagram) {
  ++t.datagrams;
  t.samples += sampleCountOf(datagram);
  t.datagramBytes += datagram.size();
}

Totals writeGenerated(const char* out, uint64_t datagrams, uint32_t seed) {
  PcapFileWriter writer(out);
  TrafficGenerator traffic(seed);
  Totals t;
  for (uint64_t i = 0; i < datagrams; ++i) {
    std::vector<uint8_t> d = traffic.next();
    count(t, d);
    writer.frame(ethernetIPv4Udp(d, traffic.lastAgent(), {192, 0, 2, 100}, 50000, 6343));
  }
  return t;
}

Totals writeReplicated(const char* out, uint64_t datagrams, const std::vector<const char*>& inputs) {
  std::vector<std::vector<uint8_t>> frames;
  for (const char* in : inputs)
    for (auto& f : framesOf(in)) frames.push_back(std::move(f));
  if (frames.empty()) {
    std::fprintf(stderr, "no frames in the input captures\n");
    std::exit(1);
  }
  PcapFileWriter writer(out);
  Totals t;
  for (uint64_t i = 0; i < datagrams; ++i) {
    const std::vector<uint8_t>& f = frames[i % frames.size()];
    count(t, std::vector<uint8_t>(f.begin() + kEthernetIPv4UdpLength, f.end()));
    writer.frame(f);
  }
  return t;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: sflow_corpus OUT.pcap DATAGRAMS [SEED]\n"
               "       sflow_corpus OUT.pcap DATAGRAMS --replicate IN.pcap...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage();
  const char* out = argv[1];
  uint64_t datagrams = std::strtoull(argv[2], nullptr, 10);
  Totals t;
  if (argc > 3 && std::strcmp(argv[3], "--replicate") == 0) {
    if (argc < 5) usage();
    t = writeReplicated(out, datagrams, std::vector<const char*>(argv + 4, argv + argc));
  } else {
    uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    t = writeGenerated(out, datagrams, seed);
  }
  std::printf("datagrams=%llu samples=%llu datagram_bytes=%llu\n", static_cast<unsigned long long>(t.datagrams),
              static_cast<unsigned long long>(t.samples), static_cast<unsigned long long>(t.datagramBytes));
  return 0;
}
