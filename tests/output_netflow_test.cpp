// NetFlow version 5 export: the 72 bytes sent for records built by hand,
// received on a loopback socket and taken apart field by field.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "kit/harness.h"
#include "kit/netflow.h"
#include "kit/sample_records.h"
#include "output/export/netflow.h"

namespace {

using namespace std::chrono_literals;

// Received at 2023-11-14 22:13:20.250 UTC: the header's seconds and
// nanoseconds; the exporter's uptime then, the milliseconds since the UTC
// midnight before (2023-11-13 00:00, 1699833600 s), is the header's uptime
// and the flow's first and last.
constexpr uint32_t kReceivedSeconds = 1700000000;
constexpr uint32_t kExportUptime = 166400000;

SampleRecord tcpSample() {
  SampleRecord r{};
  r.datagram.timeMicros = int64_t{kReceivedSeconds} * 1000000 + 250000;
  r.packet.hasIPv4Header = 1;
  r.packet.srcIP = ipv4Address(192, 168, 1, 1);
  r.packet.dstIP = ipv4Address(192, 168, 1, 2);
  r.router.nextHop = ipv4Address(10, 0, 0, 254);
  r.sample.inputPort = 3;
  r.sample.outputPort = 5;
  r.packet.sampledPacketSize = 1518;
  r.packet.ipv4HeaderOffset = 14;
  r.packet.strippedBytes = 4;
  r.sample.meanSkipCount = 512;
  r.packet.srcPort = 1234;
  r.packet.dstPort = 80;
  r.packet.tcpFlags = 0x18;
  r.packet.ipProtocol = 6;
  r.packet.ipTOS = 0x10;
  r.gateway.srcAS = 65001;
  r.gateway.dstAS = 64512;
  r.gateway.srcPeerAS = 65002;
  r.gateway.dstPeerAS = 64513;
  r.router.srcSubnetMask = 24;
  r.router.dstSubnetMask = 16;
  return r;
}

class NetFlowExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(exporter.open(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(collector.port())),
              NetflowExporter::OpenResult::opened);
  }

  void send(const SampleRecord& r) { NetflowSink(exporter, settings).flowSample(r); }

  // Sends the record and returns the datagram the collector received.
  NetFlowV5 exchange(const SampleRecord& r) {
    send(r);
    std::optional<NetFlowV5> n = parseNetFlowV5(collector.receive(5s));
    EXPECT_TRUE(n.has_value()) << "no 72-byte datagram received";
    return n.value_or(NetFlowV5{});
  }

  Settings settings;
  NetflowExporter exporter;
  UdpReceiver collector;
};

TEST_F(NetFlowExport, EveryFieldOfATcpSample) {
  NetFlowV5 n = exchange(tcpSample());
  EXPECT_EQ(n.version, 5);
  EXPECT_EQ(n.count, 1);
  EXPECT_EQ(n.unixSecs, kReceivedSeconds);
  EXPECT_EQ(n.sysUptime, kExportUptime);
  EXPECT_EQ(n.first, kExportUptime);
  EXPECT_EQ(n.last, kExportUptime);
  EXPECT_EQ(n.unixNsecs, 250000000u);
  EXPECT_EQ(n.flowSequence, 0u);
  EXPECT_EQ(n.engineType, 0);
  EXPECT_EQ(n.engineId, 0);
  EXPECT_EQ(n.samplingInterval, 0);
  EXPECT_EQ(std::vector<uint8_t>(n.srcaddr, n.srcaddr + 4), (std::vector<uint8_t>{192, 168, 1, 1}));
  EXPECT_EQ(std::vector<uint8_t>(n.dstaddr, n.dstaddr + 4), (std::vector<uint8_t>{192, 168, 1, 2}));
  EXPECT_EQ(std::vector<uint8_t>(n.nexthop, n.nexthop + 4), (std::vector<uint8_t>{10, 0, 0, 254}));
  EXPECT_EQ(n.input, 3);
  EXPECT_EQ(n.output, 5);
  EXPECT_EQ(n.dPkts, 512u);
  EXPECT_EQ(n.dOctets, 768000u);
  EXPECT_EQ(n.srcport, 1234);
  EXPECT_EQ(n.dstport, 80);
  EXPECT_EQ(n.pad1, 0);
  EXPECT_EQ(n.tcpFlags, 0x18);
  EXPECT_EQ(n.prot, 6);
  EXPECT_EQ(n.tos, 0x10);
  EXPECT_EQ(n.srcAs, 65001);
  EXPECT_EQ(n.dstAs, 64512);
  EXPECT_EQ(n.srcMask, 24);
  EXPECT_EQ(n.dstMask, 16);
  EXPECT_EQ(n.pad2, 0);
}

// dOctets counts the IP packet: the frame length less the bytes in front
// of the IP header and those the agent stripped (the summary record gives
// the IP length itself), times the rate unless -s; 32 bits wide, so a
// larger product is written as 4294967295.
struct ScalingCase {
  const char* name;
  bool noScaling;
  bool summary;  // an IPv4 summary record instead of a sampled header
  uint32_t frameLength, ipOffset, stripped, udpBytes, rate;
  uint32_t dPkts, dOctets;
  uint16_t samplingInterval;
};

TEST_F(NetFlowExport, PacketAndOctetCountsScaledOrNot) {
  const ScalingCase cases[] = {
      {"tcp scaled", false, false, 1518, 14, 4, 0, 512, 512, 768000, 0},
      {"tcp unscaled", true, false, 1518, 14, 4, 0, 512, 1, 1500, 0x4000 | 512},
      // 14 + 20 + 8 + 30 bytes of DNS query + 4 FCS: IP 58 bytes, UDP 38.
      {"udp counts its IP header", false, false, 76, 14, 4, 38, 100, 100, 5800, 0},
      {"udp unscaled", true, false, 76, 14, 4, 38, 100, 1, 58, 0x4000 | 100},
      {"802.1Q tag in front of the IP header", false, false, 250, 18, 4, 208, 2, 2, 456, 0},
      {"bare IPv4 header, nothing stripped", false, false, 1500, 0, 0, 0, 3, 3, 4500, 0},
      {"version 4 header: no stripped bytes", false, false, 1518, 14, 0, 0, 1, 1, 1504, 0},
      {"IPv4 summary record: its length is the IP length", false, true, 1000, 0, 0, 0, 7, 7, 7000, 0},
      {"rate above 14 bits is capped", true, false, 1518, 14, 4, 0, 100000, 1, 1500, 0x7FFF},
      // 1285 * 3342387 = 4294967295; one byte more per packet is above it.
      {"product of 2^32-1 exactly", false, false, 1303, 14, 4, 0, 3342387, 3342387, 4294967295u, 0},
      {"product above 32 bits saturates", false, false, 1304, 14, 4, 0, 3342387, 3342387, 4294967295u, 0},
      {"9000-byte packet at rate 1000000 saturates", false, false, 9018, 14, 4, 0, 1000000, 1000000, 4294967295u, 0},
      {"rate 2^32-1", false, false, 1518, 14, 4, 0, 4294967295u, 4294967295u, 4294967295u, 0},
      {"frame shorter than the bytes in front of its IP header", false, false, 10, 14, 4, 0, 5, 5, 0, 0},
  };
  for (const ScalingCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings.netflowNoScaling = c.noScaling;
    SampleRecord r = tcpSample();
    r.packet.hasIPv4Header = !c.summary;
    r.packet.hasIPv4Summary = c.summary;
    r.packet.sampledPacketSize = c.frameLength;
    r.packet.ipv4HeaderOffset = c.ipOffset;
    r.packet.strippedBytes = c.stripped;
    r.packet.udpBytes = c.udpBytes;
    if (c.udpBytes != 0) r.packet.ipProtocol = 17;
    r.sample.meanSkipCount = c.rate;
    NetFlowV5 n = exchange(r);
    EXPECT_EQ(n.dPkts, c.dPkts);
    EXPECT_EQ(n.dOctets, c.dOctets);
    EXPECT_EQ(n.samplingInterval, c.samplingInterval);
  }
}

TEST_F(NetFlowExport, LaterFragmentsAreNotExportedAndKeepTheSequence) {
  SampleRecord later = tcpSample();
  later.packet.ipFragmentOffset = 185;
  send(later);
  EXPECT_TRUE(collector.receive(200ms).empty());
  for (uint32_t expected = 0; expected < 3; ++expected) EXPECT_EQ(exchange(tcpSample()).flowSequence, expected);
}

TEST_F(NetFlowExport, FieldsCutToTheirWidth) {
  SampleRecord r = tcpSample();
  r.gateway.srcAS = 65546;   // 0x1000A
  r.gateway.dstAS = 131071;  // 0x1FFFF
  r.sample.inputPort = 0x12345;
  r.sample.outputPort = 0x80000003;
  r.packet.tcpFlags = 0x1C2;
  r.packet.ipTOS = 0x2B8;
  r.router.srcSubnetMask = 0x118;
  NetFlowV5 n = exchange(r);
  EXPECT_EQ(n.srcAs, 10);
  EXPECT_EQ(n.dstAs, 65535);
  EXPECT_EQ(n.input, 0x2345);
  EXPECT_EQ(n.output, 3);
  EXPECT_EQ(n.tcpFlags, 0xC2);
  EXPECT_EQ(n.tos, 0xB8);
  EXPECT_EQ(n.srcMask, 0x18);
}

TEST_F(NetFlowExport, PeerAsNumbersUnderPeerAsOption) {
  settings.netflowUsePeerAs = true;
  NetFlowV5 n = exchange(tcpSample());
  EXPECT_EQ(n.srcAs, 65002);
  EXPECT_EQ(n.dstAs, 64513);
}

TEST_F(NetFlowExport, IcmpTypeAndCodeInThePorts) {
  SampleRecord r = tcpSample();
  r.packet.ipProtocol = 1;
  r.packet.srcPort = 8;
  r.packet.dstPort = 0;
  r.packet.tcpFlags = 0;
  NetFlowV5 n = exchange(r);
  EXPECT_EQ(n.prot, 1);
  EXPECT_EQ(n.srcport, 8);
  EXPECT_EQ(n.dstport, 0);
}

}  // namespace
