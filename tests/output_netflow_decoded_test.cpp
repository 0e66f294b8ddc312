// NetFlow export end to end: sFlow datagrams decoded by sflowdump and sent
// to a loopback collector, taken apart by hand, by nfcapd/nfdump and by tshark.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ctime>

#include "kit/harness.h"
#include "kit/netflow.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sampled_packets.h"
#include "kit/sflow.h"

using namespace sampled;

namespace {

using namespace std::chrono_literals;

const Mac kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kMacB = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};

Xdr headerSample(const Bytes& frame, uint32_t frameLength, FlowSampleFields f, std::vector<Xdr> extra = {}) {
  extra.insert(extra.begin(), sampledHeaderRecord(firstBytes(frame, 128), frameLength));
  return flowSample(f, extra);
}

// TCP with router and gateway records: AS path 64513 65546, so that the
// destination AS (65546) is above 16 bits.
Xdr routedTcpSample() {
  Bytes frame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                              ipv4Packet({{192, 168, 1, 1}, {192, 168, 1, 2}, 6, 0x10},
                                         tcpSegment(1234, 80, 0x18, filler(1460))));
  return headerSample(frame, 1518, {.rate = 512, .input = 3, .output = 5},
                      {extendedRouterRecord({10, 0, 0, 254}, 24, 16), extendedGatewayRecord(65001, 65002, {64513, 65546})});
}

// A UDP packet with UDP length 1472 in a 9000-byte frame (IP size 9000 - 14
// - 4 stripped = 8982 bytes); `fragment` is its flags and offset word.
Xdr udpSample(uint16_t fragment) {
  Bytes frame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                              ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17, 0, 64, fragment},
                                         udpDatagram(5000, 6000, filler(1464))));
  return headerSample(frame, 9000, {.rate = 10, .input = 1, .output = 2});
}

Xdr icmpEchoSample() {
  Bytes frame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                              ipv4Packet({{10, 2, 2, 1}, {10, 2, 2, 2}, 1}, icmpMessage(8, 0, filler(56))));
  return headerSample(frame, 102, {.rate = 1, .input = 6, .output = 7});
}

Xdr ipv6Sample() {
  const IPv6 a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  const IPv6 b = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  return headerSample(ethernetFrame(kMacA, kMacB, kEtherTypeIPv6, ipv6Packet(a, b, 17, udpDatagram(1, 2, filler(50)))),
                      118, {.rate = 2});
}

// The capture record's time, 2023-11-14 22:13:20.250 UTC, is each
// record's: the header's seconds and nanoseconds, and the exporter's
// uptime then (the milliseconds since the UTC midnight before, 2023-11-13
// 00:00 = 1699833600 s) as the header's uptime and the flow's first and
// last.
constexpr uint32_t kCaptureSeconds = 1700000000;
constexpr uint32_t kCaptureMicros = 250000;
constexpr uint32_t kExportUptime = 166400000;

// Five samples, of which three are exported: the routed TCP sample, the
// first fragment and the ICMP echo; not the later fragment nor the IPv6 packet.
std::string exportCapture() {
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  const Xdr d =
      datagram({routedTcpSample(), udpSample(0x2000 | 185), udpSample(0x2000), ipv6Sample(), icmpEchoSample()});
  pcap.record(d.data(), kCaptureSeconds, {}, kCaptureMicros);
  return writeTempFile(pcap.str());
}

RunResult exportTo(int port, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"-r", exportCapture(), "-c", "127.0.0.1", "-d", std::to_string(port)};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return runSflowdump(args);
}

struct Expected {
  uint32_t dPkts, dOctets;
  uint16_t samplingInterval, srcAs, dstAs;
};

struct ExportCase {
  const char* name;
  std::vector<std::string> args;
  Expected tcp, firstFragment, icmp;
};

std::string dotted(const uint8_t* a) {
  char text[16];
  inet_ntop(AF_INET, a, text, sizeof text);
  return text;
}

TEST(NetFlowDecoded, OneRecordPerQualifyingSample) {
  const ExportCase cases[] = {
      {"scaled", {}, {512, 768000, 0, 65001, 10}, {10, 89820, 0, 0, 0}, {1, 84, 0, 0, 0}},
      {"-s: unscaled, the rate in the header", {"-s"}, {1, 1500, 0x4200, 65001, 10}, {1, 8982, 0x400A, 0, 0},
       {1, 84, 0x4001, 0, 0}},
      {"-e: peer AS numbers", {"-e"}, {512, 768000, 0, 65002, 64513}, {10, 89820, 0, 0, 0}, {1, 84, 0, 0, 0}},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    UdpReceiver collector;
    RunResult r = exportTo(collector.port(), c.args);
    EXPECT_EQ(r.err, kPcapBanner);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    std::vector<NetFlowV5> got;
    for (int i = 0; i < 3; ++i) {
      std::optional<NetFlowV5> n = parseNetFlowV5(collector.receive(5s));
      ASSERT_TRUE(n.has_value()) << "datagram " << i;
      got.push_back(*n);
    }
    EXPECT_TRUE(collector.receive(200ms).empty()) << "more than three datagrams";

    for (uint32_t i = 0; i < 3; ++i) {
      const NetFlowV5& n = got[i];
      EXPECT_EQ(n.version, 5);
      EXPECT_EQ(n.count, 1);
      EXPECT_EQ(n.flowSequence, i);
      EXPECT_EQ(n.unixSecs, kCaptureSeconds);
      EXPECT_EQ(n.unixNsecs, kCaptureMicros * 1000);
      EXPECT_EQ(n.sysUptime, kExportUptime);
      EXPECT_EQ(n.first, kExportUptime);
      EXPECT_EQ(n.last, kExportUptime);
    }
    const NetFlowV5& tcp = got[0];
    EXPECT_EQ(dotted(tcp.srcaddr), "192.168.1.1");
    EXPECT_EQ(dotted(tcp.dstaddr), "192.168.1.2");
    EXPECT_EQ(dotted(tcp.nexthop), "10.0.0.254");
    EXPECT_EQ(tcp.input, 3);
    EXPECT_EQ(tcp.output, 5);
    EXPECT_EQ(tcp.srcport, 1234);
    EXPECT_EQ(tcp.dstport, 80);
    EXPECT_EQ(tcp.tcpFlags, 0x18);
    EXPECT_EQ(tcp.prot, 6);
    EXPECT_EQ(tcp.tos, 0x10);
    EXPECT_EQ(tcp.srcMask, 24);
    EXPECT_EQ(tcp.dstMask, 16);

    // Later samples carry no router or gateway record: nothing of the first.
    const NetFlowV5& udp = got[1];
    EXPECT_EQ(dotted(udp.srcaddr), "10.1.1.1");
    EXPECT_EQ(dotted(udp.dstaddr), "10.1.1.2");
    EXPECT_EQ(dotted(udp.nexthop), "0.0.0.0");
    EXPECT_EQ(udp.srcport, 5000);
    EXPECT_EQ(udp.dstport, 6000);
    EXPECT_EQ(udp.prot, 17);
    EXPECT_EQ(udp.srcMask, 0);
    EXPECT_EQ(udp.dstMask, 0);

    const NetFlowV5& icmp = got[2];
    EXPECT_EQ(dotted(icmp.srcaddr), "10.2.2.1");
    EXPECT_EQ(icmp.srcport, 8);
    EXPECT_EQ(icmp.dstport, 0);
    EXPECT_EQ(icmp.prot, 1);
    EXPECT_EQ(icmp.input, 6);
    EXPECT_EQ(icmp.output, 7);

    const std::pair<const NetFlowV5*, const Expected*> checks[] = {
        {&tcp, &c.tcp}, {&udp, &c.firstFragment}, {&icmp, &c.icmp}};
    for (auto [n, e] : checks) {
      SCOPED_TRACE(n->flowSequence);
      EXPECT_EQ(n->dPkts, e->dPkts);
      EXPECT_EQ(n->dOctets, e->dOctets);
      EXPECT_EQ(n->samplingInterval, e->samplingInterval);
      EXPECT_EQ(n->srcAs, e->srcAs);
      EXPECT_EQ(n->dstAs, e->dstAs);
    }
  }
}

TEST(NetFlowDecoded, CollectorAddressOrPortAloneIsRefused) {
  UdpReceiver collector;
  const std::vector<std::string> halves[] = {{"-c", "127.0.0.1"}, {"-d", std::to_string(collector.port())}};
  for (const std::vector<std::string>& half : halves) {
    SCOPED_TRACE(half[0]);
    std::vector<std::string> args = {"-r", exportCapture()};
    args.insert(args.end(), half.begin(), half.end());
    RunResult r = runSflowdump(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "netflow output needs both -c host (not 0.0.0.0) and -d port\n");
    EXPECT_EQ(r.exitCode, 1);
  }
  EXPECT_TRUE(collector.receive(200ms).empty());
}

TEST(NetFlowCollectors, NfcapdStoresWhatNfdumpPrints) {
  if (!havePeer("nfcapd") || !havePeer("nfdump")) GTEST_SKIP() << "nfdump not installed";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // Unscaled records carry the rate in the header and nfcapd scales them
  // by it. It keeps the first rate an exporter announces for all its later
  // records, so only the first record is compared there.
  const Case cases[] = {
      {"scaled", {},
       {"192.168.1.1|192.168.1.2|1234|80|6|512|768000|65001|10|10.0.0.254|3|5|...AP...|16",
        "10.1.1.1|10.1.1.2|5000|6000|17|10|89820|0|0|0.0.0.0|1|2|........|0",
        "10.2.2.1|10.2.2.2|0|8.0|1|1|84|0|0|0.0.0.0|6|7|........|0"}},
      {"-s", {"-s"}, {"192.168.1.1|192.168.1.2|1234|80|6|512|768000|65001|10|10.0.0.254|3|5|...AP...|16"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Nfcapd nfcapd;
    ASSERT_TRUE(nfcapd.listening());
    RunResult r = exportTo(nfcapd.port(), c.args);
    ASSERT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = nfcapd.read("%sa|%da|%sp|%dp|%pr|%pkt|%byt|%sas|%das|%nh|%in|%out|%flg|%tos");
    ASSERT_EQ(lines.size(), 3u);
    lines.resize(c.lines.size());
    EXPECT_EQ(lines, c.lines);
  }
}

// Every kind of record that carries an IPv4 packet, as nfdump reads the
// packets and octets back from nfcapd's file: the IP size of the packet
// times the rate, at most 4294967295 (dOctets is 32 bits wide).
TEST(NetFlowCollectors, NfdumpCountsTheIPPacketOfEveryRecordKind) {
  if (!havePeer("nfcapd") || !havePeer("nfdump")) GTEST_SKIP() << "nfdump not installed";
  // 14 + 20 + 8 + 30 bytes of query + 4 stripped = 76: IP 58 bytes, UDP length 38.
  Bytes dns = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                            ipv4Packet({{10, 3, 0, 1}, {10, 3, 0, 53}, 17}, udpDatagram(40000, 53, filler(30))));
  // 18 + 20 + 8 + 200 + 4 = 250: IP 228 bytes.
  Bytes tagged = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                               ipv4Packet({{10, 3, 0, 2}, {10, 3, 0, 3}, 17}, udpDatagram(5000, 6000, filler(200))),
                               100);
  // A bare IPv4 packet of 1500 bytes, nothing stripped.
  Bytes bare = ipv4Packet({{10, 3, 0, 4}, {10, 3, 0, 5}, 6}, tcpSegment(1000, 2000, 0x10, filler(1460)));
  // 14 + 20 + 8 + 8972 + 4 = 9018: IP 9000 bytes; 9000 * 1000000 is above 2^32 - 1.
  Bytes jumbo = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                              ipv4Packet({{10, 3, 0, 6}, {10, 3, 0, 7}, 17}, udpDatagram(7000, 8000, filler(8972))));
  // A sampled header followed by the IPv4 data record (0:3) of the same
  // packet: the record's IP length, 1500, counts, not 1500 - 14 - 4.
  Bytes summarised = ethernetFrame(
      kMacB, kMacA, kEtherTypeIPv4,
      ipv4Packet({{10, 3, 0, 12}, {10, 3, 0, 13}, 6}, tcpSegment(3000, 4000, 0x10, filler(1460))));
  Xdr ipv4Data = ::tagged(
      3, Xdr().u32(1500).u32(6).raw({10, 3, 0, 12}).raw({10, 3, 0, 13}).u32(3000).u32(4000).u32(0x10).u32(0));
  // Version 4: no stripped-bytes word, so IP 1518 - 14 = 1504 bytes.
  Bytes v4Frame =
      ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                    ipv4Packet({{10, 3, 0, 8}, {10, 3, 0, 9}, 6}, tcpSegment(3000, 4000, 0x10, filler(1460))));
  Xdr v4Header = Xdr().u32(1).u32(1518).u32(128).raw(firstBytes(v4Frame, 128));
  // The version 4 IPv4 summary: length 1000, TCP, addresses, ports, flags, TOS.
  Xdr v4Summary = Xdr().u32(1000).u32(6).raw({10, 3, 0, 10}).raw({10, 3, 0, 11}).u32(5000).u32(6000).u32(0).u32(0);

  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  pcap.datagram(datagram({headerSample(dns, 76, {.rate = 100}), headerSample(tagged, 250, {.rate = 2}),
                          flowSample({.rate = 3}, {sampledHeaderRecord(firstBytes(bare, 128), 1500, 0, 11)}),
                          headerSample(jumbo, 9018, {.rate = 1000000}),
                          flowSample({.rate = 5},
                                     {sampledHeaderRecord(firstBytes(summarised, 128), 1518), ipv4Data})}));
  pcap.datagram(datagram(DatagramHeader{.version = 4},
                         {flowSampleV2V4({.rate = 1}, 1, v4Header, {}),
                          flowSampleV2V4({.rate = 7}, 2, v4Summary, {})}));

  Nfcapd nfcapd;
  ASSERT_TRUE(nfcapd.listening());
  RunResult r = runSflowdump({"-r", writeTempFile(pcap.str()), "-c", "127.0.0.1", "-d", std::to_string(nfcapd.port())});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nfcapd.read("%sa|%da|%sp|%dp|%pr|%pkt|%byt"),
            (std::vector<std::string>{"10.3.0.1|10.3.0.53|40000|53|17|100|5800",
                                      "10.3.0.2|10.3.0.3|5000|6000|17|2|456",
                                      "10.3.0.4|10.3.0.5|1000|2000|6|3|4500",
                                      "10.3.0.6|10.3.0.7|7000|8000|17|1000000|4294967295",
                                      "10.3.0.12|10.3.0.13|3000|4000|6|5|7500",
                                      "10.3.0.8|10.3.0.9|3000|4000|6|1|1504",
                                      "10.3.0.10|10.3.0.11|5000|6000|6|7|7000"}));
}

// The received datagrams in a capture file, as sent to port 2055.
std::string captureOfNetFlow(const std::vector<std::vector<uint8_t>>& datagrams) {
  PcapWriter pcap;
  for (const std::vector<uint8_t>& d : datagrams) pcap.record(ethernetIPv4Udp(d, {127, 0, 0, 1}, {127, 0, 0, 1}, 40000, 2055));
  return writeTempFile(pcap.str());
}

TEST(NetFlowCollectors, TsharkDecodesEveryField) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // version, count, sequence, sampling mode and rate, addresses, next hop,
  // interfaces, packets, octets, ports, flags, protocol, TOS, AS numbers, masks.
  const Case cases[] = {
      {"scaled", {},
       {"5,1,0,0,0,192.168.1.1,192.168.1.2,10.0.0.254,3,5,512,768000,1234,80,0x18,6,0x10,65001,10,24,16",
        "5,1,1,0,0,10.1.1.1,10.1.1.2,0.0.0.0,1,2,10,89820,5000,6000,0x00,17,0x00,0,0,0,0",
        "5,1,2,0,0,10.2.2.1,10.2.2.2,0.0.0.0,6,7,1,84,8,0,0x00,1,0x00,0,0,0,0"}},
      {"-s", {"-s"},
       {"5,1,0,1,512,192.168.1.1,192.168.1.2,10.0.0.254,3,5,1,1500,1234,80,0x18,6,0x10,65001,10,24,16",
        "5,1,1,1,10,10.1.1.1,10.1.1.2,0.0.0.0,1,2,1,8982,5000,6000,0x00,17,0x00,0,0,0,0",
        "5,1,2,1,1,10.2.2.1,10.2.2.2,0.0.0.0,6,7,1,84,8,0,0x00,1,0x00,0,0,0,0"}},
  };
  const char* const fields[] = {"cflow.version", "cflow.count", "cflow.sequence", "cflow.samplingmode",
                                "cflow.samplerate", "cflow.srcaddr", "cflow.dstaddr", "cflow.nexthop",
                                "cflow.inputint", "cflow.outputint", "cflow.packets", "cflow.octets",
                                "cflow.srcport", "cflow.dstport", "cflow.tcpflags", "cflow.protocol",
                                "cflow.tos", "cflow.srcas", "cflow.dstas", "cflow.srcmask", "cflow.dstmask"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpReceiver collector;
    ASSERT_EQ(exportTo(collector.port(), c.args).exitCode, 0);
    std::vector<std::vector<uint8_t>> received;
    for (int i = 0; i < 3; ++i) received.push_back(collector.receive(5s));
    std::vector<std::string> argv = {"tshark", "-r", captureOfNetFlow(received), "-d", "udp.port==2055,cflow",
                                     "-T", "fields", "-E", "separator=,"};
    for (const char* f : fields) {
      argv.push_back("-e");
      argv.push_back(f);
    }
    PeerResult t = runPeer(argv);
    ASSERT_EQ(t.exitCode, 0) << t.err;
    EXPECT_EQ(splitLines(t.out), c.lines);
  }
}

}  // namespace
