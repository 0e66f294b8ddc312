// Packet summaries sent by agents that decode the packet themselves:
// Ethernet frame data, IPv4 data and IPv6 data. They fill the same fields
// as the sampled header decoder, so the outputs read both alike.
#include <cstring>

#include "flow/records.h"

namespace {

constexpr uint32_t kIPv4DataLen = 32;
constexpr uint32_t kIPv6DataLen = 56;

constexpr uint32_t kProtocolIcmp = 1;
constexpr uint32_t kProtocolTcp = 6;
constexpr uint32_t kProtocolUdp = 17;

// The ports words of a summary record; ICMP has its type in the
// destination port word.
void printSummaryTransport(Decoder& d, uint32_t tcpFlags) {
  SampleRecord& r = d.record;
  switch (r.IPProtocol) {
    case kProtocolIcmp:
      r.icmpType = r.dstPort;
      d.u32("ICMPType", r.dstPort);
      break;
    case kProtocolTcp:
      d.u32("TCPSrcPort", r.srcPort);
      d.u32("TCPDstPort", r.dstPort);
      r.TCPFlags = tcpFlags;
      d.u32("TCPFlags", r.TCPFlags);
      break;
    case kProtocolUdp:
      d.u32("UDPSrcPort", r.srcPort);
      d.u32("UDPDstPort", r.dstPort);
      break;
  }
}

}  // namespace

void decodeEthernetData(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "ETHERNET");
  r.ethernet_len = d.reader.u32();
  std::memcpy(r.srcMAC, d.reader.takeBytes(6), 6);
  std::memcpy(r.dstMAC, d.reader.takeBytes(6), 6);
  r.ethernet_type = d.reader.u32();
  d.u32("ethernet_type", r.ethernet_type);
  d.u32("ethernet_len", r.ethernet_len);
  d.mac("ethernet_src", r.srcMAC);
  d.mac("ethernet_dst", r.dstMAC);
}

void decodeIPv4Data(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "IPV4");
  const uint8_t* p = d.reader.takeBytes(kIPv4DataLen);
  r.sampledPacketSize = loadBigEndian32(p);
  r.sizeIsIPLength = 1;
  r.IPProtocol = loadBigEndian32(p + 4);
  storeAddress(r.srcIP, kAddressIPv4, p + 8, 4);
  storeAddress(r.dstIP, kAddressIPv4, p + 12, 4);
  r.srcPort = loadBigEndian32(p + 16);
  r.dstPort = loadBigEndian32(p + 20);
  uint32_t tcpFlags = loadBigEndian32(p + 24);
  r.IPTOS = loadBigEndian32(p + 28);

  d.u32("sampledPacketSize", r.sampledPacketSize);
  d.u32("IPSize", r.sampledPacketSize);
  d.address("srcIP", r.srcIP);
  d.address("dstIP", r.dstIP);
  d.u32("IPProtocol", r.IPProtocol);
  d.u32("IPTOS", r.IPTOS);
  printSummaryTransport(d, tcpFlags);
}

void decodeIPv6Data(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "IPV6");
  const uint8_t* p = d.reader.takeBytes(kIPv6DataLen);
  r.sampledPacketSize = loadBigEndian32(p);
  r.sizeIsIPLength = 1;
  r.IPProtocol = loadBigEndian32(p + 4);
  storeAddress(r.srcIP, kAddressIPv6, p + 8, 16);
  storeAddress(r.dstIP, kAddressIPv6, p + 24, 16);
  r.srcPort = loadBigEndian32(p + 40);
  r.dstPort = loadBigEndian32(p + 44);
  uint32_t tcpFlags = loadBigEndian32(p + 48);
  uint32_t priority = loadBigEndian32(p + 52);

  d.u32("sampledPacketSize", r.sampledPacketSize);
  d.u32("IPSize", r.sampledPacketSize);
  d.address("srcIP6", r.srcIP);
  d.address("dstIP6", r.dstIP);
  d.u32("IPProtocol", r.IPProtocol);
  d.u32("priority", priority);
  printSummaryTransport(d, tcpFlags);
}
