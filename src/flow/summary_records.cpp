// Packet summaries sent by agents that decode the packet themselves:
// Ethernet frame data, IPv4 data and IPv6 data. They fill the same fields
// as the sampled header decoder, so the outputs read both alike.
#include <cstring>

#include "flow/records.h"

namespace {

// Two words, two 4-byte addresses and four more words: 8 + 8 + 16 = 32 bytes.
constexpr uint32_t kIPv4DataLen = 32;
// The same layout with 16-byte addresses: 8 + 32 + 16 = 56 bytes.
constexpr uint32_t kIPv6DataLen = 56;

constexpr uint32_t kProtocolIcmp = 1;
constexpr uint32_t kProtocolTcp = 6;
constexpr uint32_t kProtocolUdp = 17;

// The ports words of a summary record; ICMP has its type in the
// destination port word.
void printSummaryTransport(Decoder& d, uint32_t tcpFlags) {
  SampleRecord& r = d.record;
  // Callers must store ipProtocol and both ports first, as they are read back from the record.
  // Other protocols hand over no transport field, though their ports stay stored.
  switch (r.packet.ipProtocol) {
    case kProtocolIcmp:
      r.packet.icmpType = r.packet.dstPort;
      d.u32("ICMPType", r.packet.dstPort);
      break;
    case kProtocolTcp:
      d.u32("TCPSrcPort", r.packet.srcPort);
      d.u32("TCPDstPort", r.packet.dstPort);
      // The flags word is stored only for TCP; otherwise it is dropped.
      r.packet.tcpFlags = tcpFlags;
      d.u32("TCPFlags", r.packet.tcpFlags);
      break;
    case kProtocolUdp:
      d.u32("UDPSrcPort", r.packet.srcPort);
      d.u32("UDPDstPort", r.packet.dstPort);
      break;
  }
}

}  // namespace

void decodeEthernetData(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "ETHERNET");
  r.packet.ethernetLength = d.reader.u32();
  // Each MAC is 6 bytes padded to 8, and takeBytes steps over the padding, so the type word starts
  // at byte 4 + 8 + 8 = 20.
  std::memcpy(r.packet.srcMAC, d.reader.takeBytes(6), 6);
  std::memcpy(r.packet.dstMAC, d.reader.takeBytes(6), 6);
  r.packet.ethernetType = d.reader.u32();
  // The type is last in the body but handed over first, which works because the whole body has
  // been read by now.
  d.u32("ethernet_type", r.packet.ethernetType);
  d.u32("ethernet_len", r.packet.ethernetLength);
  d.mac("ethernet_src", r.packet.srcMAC);
  d.mac("ethernet_dst", r.packet.dstMAC);
}

void decodeIPv4Data(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "IPV4");
  const uint8_t* p = d.reader.takeBytes(kIPv4DataLen);
  r.packet.sampledPacketSize = loadBigEndian32(p);
  // The size word is taken as the IP length, so it also goes out as IPSize. A sampled header sets
  // 0 here and has the IP offset and stripped bytes subtracted instead.
  r.packet.sizeIsIPLength = 1;
  r.packet.ipProtocol = loadBigEndian32(p + 4);
  storeAddress(r.packet.srcIP, kAddressIPv4, p + 8, 4);
  storeAddress(r.packet.dstIP, kAddressIPv4, p + 12, 4);
  r.packet.srcPort = loadBigEndian32(p + 16);
  r.packet.dstPort = loadBigEndian32(p + 20);
  uint32_t tcpFlags = loadBigEndian32(p + 24);
  r.packet.ipTOS = loadBigEndian32(p + 28);

  d.u32("sampledPacketSize", r.packet.sampledPacketSize);
  d.u32("IPSize", r.packet.sampledPacketSize);
  d.address("srcIP", r.packet.srcIP);
  d.address("dstIP", r.packet.dstIP);
  d.u32("IPProtocol", r.packet.ipProtocol);
  d.u32("IPTOS", r.packet.ipTOS);
  printSummaryTransport(d, tcpFlags);
}

void decodeIPv6Data(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "IPV6");
  const uint8_t* p = d.reader.takeBytes(kIPv6DataLen);
  r.packet.sampledPacketSize = loadBigEndian32(p);
  r.packet.sizeIsIPLength = 1;
  r.packet.ipProtocol = loadBigEndian32(p + 4);
  // The addresses fill bytes 8 to 23 and 24 to 39, so the ports follow at 40 and 44.
  storeAddress(r.packet.srcIP, kAddressIPv6, p + 8, 16);
  storeAddress(r.packet.dstIP, kAddressIPv6, p + 24, 16);
  r.packet.srcPort = loadBigEndian32(p + 40);
  r.packet.dstPort = loadBigEndian32(p + 44);
  uint32_t tcpFlags = loadBigEndian32(p + 48);
  // Only handed over, not stored, unlike the TOS word of the IPv4 record.
  uint32_t priority = loadBigEndian32(p + 52);

  d.u32("sampledPacketSize", r.packet.sampledPacketSize);
  d.u32("IPSize", r.packet.sampledPacketSize);
  d.address("srcIP6", r.packet.srcIP);
  d.address("dstIP6", r.packet.dstIP);
  d.u32("IPProtocol", r.packet.ipProtocol);
  d.u32("priority", priority);
  printSummaryTransport(d, tcpFlags);
}
