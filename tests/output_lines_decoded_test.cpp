// -l end to end: the FLOW and CNTR lines of decoded datagrams, one per
// sample in datagram order, each with its own sample's values only.
#include <gtest/gtest.h>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/sampled_packets.h"
#include "kit/sflow.h"

using namespace sampled;

namespace {

const Mac kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kMacB = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
// No IP layer: the zeroed addresses of type 0 (unknown).
const std::string kNoAddress = "0.0.0.0";

Xdr tcpSample() {
  Bytes frame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                              ipv4Packet({{192, 168, 1, 1}, {192, 168, 1, 2}, 6, 0x10, 64},
                                         tcpSegment(1234, 80, 0x18, filler(1460))));
  FlowSampleFields f{.rate = 1000, .input = 3, .output = 5};
  return flowSample(f, {sampledHeaderRecord(firstBytes(frame, 128), 1518), extendedSwitchRecord(10, 20)});
}

Xdr sampleWithoutPacketRecord() {
  FlowSampleFields f{.rate = 500, .input = 7, .output = 8};
  return flowSample(f, {extendedRouterRecord({10, 0, 0, 254}, 24, 16)});
}

Xdr ipv6Sample() {
  const IPv6 a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  const IPv6 b = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  Bytes frame = ethernetFrame(kMacA, kMacB, kEtherTypeIPv6, ipv6Packet(a, b, 17, udpDatagram(40001, 9999, filler(1452))));
  FlowSampleFields f{.rate = 10, .input = 1, .output = 2};
  return flowSample(f, {sampledHeaderRecord(firstBytes(frame, 128), 1518)});
}

// An ARP request (28 bytes) in a 64-byte frame: no IP layer.
Xdr arpSample() {
  Bytes frame = ethernetFrame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kMacA, 0x0806, filler(28));
  FlowSampleFields f{.rate = 2, .input = 4, .output = 0x3FFFFFFF};
  return flowSample(f, {sampledHeaderRecord(firstBytes(frame, 42), 64)});
}

Xdr counterSampleWithGenericBlock() {
  return counterSample(1, 0, 4,
                       {fixedCounterBlock(kGenericInterfaceLayout,
                                          {4, 6, 10000000000ULL, 1, 3, 5000000000ULL, 11, 12, 13, 14, 15, 16,
                                           18446744073709551615ULL, 21, 22, 23, 24, 25, 4294967295ULL})});
}

Xdr counterSampleWithoutGenericBlock() { return counterSample(2, 0, 4, {fixedCounterBlock(kEthernetLayout)}); }

// Version 4: an IPv4 data record, and an output word with its top bit set.
Xdr v4DatagramWithNegativeOutput() {
  Xdr ipv4Data;
  ipv4Data.u32(1000).u32(6).raw({192, 0, 2, 1}).raw({192, 0, 2, 2}).u32(1234).u32(80).u32(0x12).u32(0x20);
  FlowSampleFields f{.rate = 64, .input = 0xFFFFFFFE, .output = 0x80000003};
  return datagram(DatagramHeader{.version = 4, .agent = {10, 0, 0, 2}}, {flowSampleV2V4(f, 2, ipv4Data, {})});
}

TEST(LinesDecoded, OneLinePerSampleWithItsOwnValues) {
  Xdr v5 = datagram({tcpSample(), sampleWithoutPacketRecord(), counterSampleWithGenericBlock(),
                     counterSampleWithoutGenericBlock(), ipv6Sample(), arpSample()});
  RunResult r = decodeDatagrams({v5, v4DatagramWithNegativeOutput()}, {"-l"});
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "FLOW,10.0.0.1,3,5,001122334455,66778899aabb,0x0800,10,20,192.168.1.1,192.168.1.2,6,0x10,64,1234,80,"
            "0x18,1518,1500,1000\n"
            "FLOW,10.0.0.1,7,8,000000000000,000000000000,0x0000,0,0," + kNoAddress + "," + kNoAddress +
            ",0,0x00,0,0,0,0x00,0,0,500\n"
            "CNTR,10.0.0.1,4,6,10000000000,1,3,5000000000,11,12,13,14,15,16,18446744073709551615,21,22,23,24,25,"
            "4294967295\n"
            "CNTR,10.0.0.1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
            "FLOW,10.0.0.1,1,2,66778899aabb,001122334455,0x86dd,0,0,2001:0db8:0000:0000:0000:0000:0000:0001,"
            "2001:0db8:0000:0000:0000:0000:0000:0002,17,0x00,64,40001,9999,0x00,1518,1500,10\n"
            "FLOW,10.0.0.1,4,1073741823,001122334455,ffffffffffff,0x0806,0,0," + kNoAddress + "," + kNoAddress +
            ",0,0x00,0,0,0,0x00,64,60,2\n"
            "FLOW,10.0.0.2,-2,-2147483645,000000000000,000000000000,0x0000,0,0,192.0.2.1,192.0.2.2,6,0x20,0,1234,"
            "80,0x12,1000,1000,64\n");
}

// An IPv4 data record (0:3) of a TCP packet of `length` bytes from
// 192.0.2.1 to 192.0.2.2.
Xdr ipv4DataRecord(uint32_t length) {
  return tagged(3, Xdr().u32(length).u32(6).raw({192, 0, 2, 1}).raw({192, 0, 2, 2}).u32(1).u32(2).u32(0x10).u32(0));
}

// The packet and IP size columns (17 and 18) of the one FLOW line.
std::pair<std::string, std::string> sizeColumns(const std::string& out) {
  std::vector<std::string> columns;
  size_t start = 0;
  for (size_t comma; (comma = out.find(',', start)) != std::string::npos; start = comma + 1)
    columns.push_back(out.substr(start, comma - start));
  if (columns.size() < 19) return {};
  return {columns[17], columns[18]};
}

// The IP size counts as the text dump's IPSize does: from the IPv6 header
// even when too few of its bytes were captured to decode it (1514 - 14 =
// 1500), and, when an IPv4 data record (0:3) follows the sampled header,
// as the record's IP length (1500), not that less the link header and the
// stripped bytes of the frame.
TEST(LinesDecoded, IPSizeCountsFromTheIPHeaderOrTheDataRecord) {
  const IPv6 a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  const IPv6 b = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  const Bytes v6 = ethernetFrame(kMacA, kMacB, kEtherTypeIPv6, ipv6Packet(a, b, 6, filler(1460)));
  const Bytes v4 = ethernetFrame(kMacA, kMacB, kEtherTypeIPv4,
                                 ipv4Packet({{192, 0, 2, 1}, {192, 0, 2, 2}, 6}, tcpSegment(1, 2, 0x10, filler(1460))));
  const struct {
    const char* name;
    Xdr sample;
    std::string packetSize, ipSize;
  } cases[] = {
      {"IPv6 header cut short after 20 of its 40 bytes",
       flowSample({}, {sampledHeaderRecord(firstBytes(v6, 34), 1514, 0)}), "1514", "1500"},
      {"IPv6 header whole", flowSample({}, {sampledHeaderRecord(firstBytes(v6, 128), 1518)}), "1518", "1500"},
      {"IPv6 header cut short after 36 bytes, 4 stripped",
       flowSample({}, {sampledHeaderRecord(firstBytes(v6, 50), 1518)}), "1518", "1500"},
      {"sampled header, then the IPv4 data record of the packet",
       flowSample({}, {sampledHeaderRecord(firstBytes(v4, 128), 1518), ipv4DataRecord(1500)}), "1500", "1500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = decodeDatagrams({datagram({c.sample})}, {"-l"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(sizeColumns(r.out), std::make_pair(c.packetSize, c.ipSize)) << r.out;
    RunResult text = decodeDatagrams({datagram({c.sample})});
    EXPECT_NE(text.out.find("IPSize " + c.ipSize + "\n"), std::string::npos) << text.out;
  }
}

}  // namespace
