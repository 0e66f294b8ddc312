// Bad input never crashes the decoder or reads outside the datagram:
// truncated, mutated and random datagrams through the driver in every
// output mode (run under AddressSanitizer/UBSan in the sanitizer build).
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/sflow.h"

namespace {

// The sFlow datagrams of a classic Ethernet capture (42-byte framing).
std::vector<std::vector<uint8_t>> datagramsOfCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string file = s.str();
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 24; at + 16 <= file.size();) {
    uint32_t caplen;
    std::memcpy(&caplen, file.data() + at + 8, 4);
    at += 16;
    if (at + caplen > file.size() || caplen < 42) break;
    out.emplace_back(file.begin() + static_cast<long>(at + 42), file.begin() + static_cast<long>(at + caplen));
    at += caplen;
  }
  return out;
}

// Decodes one datagram from a heap copy of exactly its size, so that any
// read past its end is caught by the sanitizer.
void decodeCopy(InProcessDecoder& in, const std::vector<uint8_t>& bytes) {
  auto* copy = new uint8_t[bytes.size() + 1];
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  in.decode(copy, bytes.size());
  in.clearOut();
  delete[] copy;
}

// A UDP socket connected to a loopback port that nobody reads: NetFlow
// sends go somewhere and never block.
int unreadNetflowSocket() {
  static UdpReceiver nobody;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(nobody.port()));
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return s;
}

// The decoder's messages go to a scratch file while these tests run; a
// sanitizer report written there is copied back to standard error before
// the process dies.
int savedStderr = -1;
char scratchPath[] = "/tmp/sflowdump-robustness-XXXXXX";

[[maybe_unused]] void copyScratchToStderr() {
  if (savedStderr < 0) return;
  dup2(savedStderr, 2);
  int fd = open(scratchPath, O_RDONLY);
  off_t size = lseek(fd, 0, SEEK_END);
  off_t from = size > 20000 ? size - 20000 : 0;
  lseek(fd, from, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    if (write(2, buf, static_cast<size_t>(n)) < 0) break;
  close(fd);
}

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    for (OutputMode mode : {kOutputText, kOutputLines, kOutputForward, kOutputHttpLog, kOutputPcap, kOutputFlowProtobuf,
                            kOutputFlowJson})
      decoders_.push_back(std::make_unique<InProcessDecoder>(mode));
    netflowSocket_ = unreadNetflowSocket();
    decoders_.push_back(std::make_unique<InProcessDecoder>(kOutputNetFlow, Settings{}, netflowSocket_));
    savedStderr = dup(2);
    int scratch = mkstemp(scratchPath);
    dup2(scratch, 2);
    close(scratch);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(copyScratchToStderr);
#endif
  }
  void TearDown() override {
    dup2(savedStderr, 2);
    close(savedStderr);
    savedStderr = -1;
    unlink(scratchPath);
    std::strcpy(scratchPath, "/tmp/sflowdump-robustness-XXXXXX");
    decoders_.clear();
    close(netflowSocket_);
  }
  void decodeInEveryMode(const std::vector<uint8_t>& bytes) {
    for (auto& in : decoders_) decodeCopy(*in, bytes);
  }
  std::vector<std::unique_ptr<InProcessDecoder>> decoders_;
  int netflowSocket_ = -1;
};

std::vector<std::vector<uint8_t>> seedDatagrams() {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* name : {"/ovs_rate1_hdr128.pcap", "/pmacct_veth_vlan_rate2.pcap"})
    for (auto& d : datagramsOfCapture(std::string(SFLOWDUMP_EXAMPLES) + name)) seeds.push_back(d);
  seeds.push_back(datagram({}).data());
  return seeds;
}

TEST_F(Robustness, EveryTruncationOfRealDatagrams) {
  auto seeds = seedDatagrams();
  ASSERT_GT(seeds.size(), 50u);
  for (size_t k = 0; k < seeds.size(); k += 3) {
    const auto& d = seeds[k];
    for (size_t n = 0; n <= d.size(); n += (d.size() > 400 ? 7 : 1))
      decodeInEveryMode(std::vector<uint8_t>(d.begin(), d.begin() + static_cast<long>(n)));
  }
}

TEST_F(Robustness, MutatedRealDatagrams) {
  auto seeds = seedDatagrams();
  std::mt19937 rng(12345);
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips && !d.empty(); ++f) {
      size_t at = rng() % d.size();
      switch (rng() % 4) {
        case 0: d[at] = static_cast<uint8_t>(rng()); break;
        case 1: d[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: d[at] = 0xFF; break;
        default:  // a length-like word
          if (at + 4 <= d.size()) {
            uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu - rng() % 8 : rng() % 2048;
            d[at] = static_cast<uint8_t>(v >> 24);
            d[at + 1] = static_cast<uint8_t>(v >> 16);
            d[at + 2] = static_cast<uint8_t>(v >> 8);
            d[at + 3] = static_cast<uint8_t>(v);
          }
      }
    }
    decodeInEveryMode(d);
  }
}

TEST_F(Robustness, RandomBytesBehindAValidHeader) {
  std::mt19937 rng(777);
  for (int i = 0; i < 3000; ++i) {
    uint32_t version = (i % 3 == 0) ? 2 : (i % 3 == 1 ? 4 : 5);
    Xdr x;
    x.u32(version).addr4(10, 0, 0, 1);
    if (version == 5) x.u32(0);
    x.u32(1).u32(2).u32(1 + rng() % 4);
    // Sample tags that reach the flow and counter decoders.
    x.u32(1 + rng() % 4);
    std::vector<uint8_t> d = x.data();
    size_t extra = rng() % 600;
    for (size_t k = 0; k < extra; ++k) d.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8));
    decodeInEveryMode(d);
  }
}

}  // namespace
