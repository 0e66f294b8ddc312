// -c/-d: every qualifying flow sample goes to the NetFlow collector as a
// NetFlow version 5 datagram of its own (24-byte header, one 48-byte record).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "output/output.h"

namespace {

constexpr size_t kNetFlowDatagramSize = 72;
constexpr uint16_t kSamplingModePacketInterval = 0x4000;
constexpr uint32_t kSamplingIntervalMax = 0x3FFF;

void store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The first four address bytes, already in network order.
void storeAddress(uint8_t* p, const Address& a) { std::memcpy(p, a.bytes, 4); }

// The UDP length stands for a UDP packet; otherwise the IP size of the frame.
uint32_t packetOctets(const SampleRecord& r) {
  if (r.UDPBytes != 0) return r.UDPBytes;
  return r.sampledPacketSize - r.ipv4HeaderOffset - r.strippedBytes;
}

// Unscaled records tell the collector the rate here: mode 01 (packet
// interval) in the top two bits, the interval, capped, in the low 14.
uint32_t samplingInterval(const SampleRecord& r) {
  if (!config.netflowNoScaling) return 0;
  return kSamplingModePacketInterval | std::min(r.meanSkipCount, kSamplingIntervalMax);
}

void buildHeader(uint8_t* d, const SampleRecord& r, uint32_t now, uint32_t uptime) {
  store16(d + 0, 5);  // version
  store16(d + 2, 1);  // count
  store32(d + 4, uptime);
  store32(d + 8, now);
  store32(d + 16, config.netflowSequence);
  store16(d + 22, samplingInterval(r));
}

void buildRecord(uint8_t* d, const SampleRecord& r, uint32_t uptime) {
  uint32_t octets = packetOctets(r);
  bool scaled = !config.netflowNoScaling;
  storeAddress(d + 24, r.srcIP);
  storeAddress(d + 28, r.dstIP);
  storeAddress(d + 32, r.nextHop);
  store16(d + 36, r.inputPort);
  store16(d + 38, r.outputPort);
  store32(d + 40, scaled ? r.meanSkipCount : 1);
  store32(d + 44, scaled ? octets * r.meanSkipCount : octets);
  store32(d + 48, uptime);  // First
  store32(d + 52, uptime);  // Last
  store16(d + 56, r.srcPort);
  store16(d + 58, r.dstPort);
  d[61] = static_cast<uint8_t>(r.TCPFlags);
  d[62] = static_cast<uint8_t>(r.IPProtocol);
  d[63] = static_cast<uint8_t>(r.IPTOS);
  store16(d + 64, config.netflowUsePeerAs ? r.src_peer_as : r.src_as);
  store16(d + 66, config.netflowUsePeerAs ? r.dst_peer_as : r.dst_as);
  d[68] = static_cast<uint8_t>(r.srcSubnetMask);
  d[69] = static_cast<uint8_t>(r.dstSubnetMask);
}

}  // namespace

void openNetFlowSocket() {
  sockaddr_in collector{};
  collector.sin_family = AF_INET;
  collector.sin_port = htons(config.netflowCollectorPort);
  collector.sin_addr.s_addr = config.netflowCollectorAddress;

  config.netflowSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (config.netflowSocket < 0) {
    std::fprintf(stderr, "netflow output socket open failed\n");
    std::exit(-4);
  }
  if (connect(config.netflowSocket, reinterpret_cast<sockaddr*>(&collector), sizeof collector) < 0) {
    std::fprintf(stderr, "connect() to netflow output socket failed\n");
    std::exit(-5);
  }
}

void sendNetFlowRecord(const SampleRecord& r) {
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  if (r.IPFragmentOffset > 0) return;  // later fragments are not exported

  uint32_t uptime = (now % 86400) * 1000;
  uint8_t datagram[kNetFlowDatagramSize] = {};
  buildHeader(datagram, r, now, uptime);
  buildRecord(datagram, r, uptime);
  ++config.netflowSequence;

  // A failed send is neither reported nor retried.
  (void)send(config.netflowSocket, datagram, sizeof datagram, 0);
}
