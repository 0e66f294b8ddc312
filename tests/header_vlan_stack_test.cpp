// Stacked VLAN tags (802.1ad, 802.1Q) in sampled headers: what the outputs
// take from them (-l, NetFlow), and the samples of the bundled Open vSwitch
// capture, QinQ frames among them, as tshark reads the same bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "input/capture_file.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/netflow.h"
#include "kit/peers.h"
#include "kit/sflow.h"

namespace {

const MacAddress kDst{2, 0, 0, 0, 0, 2};
const MacAddress kSrc{2, 0, 0, 0, 0, 1};
const VlanTag kService{.tpid = kEtherTypeServiceVlan, .priority = 5, .vlan = 100, .dropEligible = true};
const VlanTag kCustomer{.tpid = kEtherTypeVlan, .priority = 3, .vlan = 200};

// 802.1ad service tag 100, 802.1Q customer tag 200, IPv4 (TOS 0x28), UDP.
Bytes qinqUdp() {
  return packetBytes({ethernetTaggedHeader(kDst, kSrc, {kService, kCustomer}, kEtherTypeIPv4),
                      ipv4Header({.tos = 0x28, .protocol = kIpProtocolUdp}, 8), udpHeader(40000, 5555, 8)});
}

Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

TEST(VlanStack, ValuesStoredForTheOutputs) {
  struct Case {
    const char* name;
    Bytes header;
    uint32_t inVlan, etherType, hasIPv4Header, ipv4HeaderOffset, hasIPv6Header, ipv6HeaderOffset;
  };
  const Case cases[] = {
      {"802.1ad then 802.1Q: the outer VLAN", qinqUdp(), 100, 0x0800, 1, 22, 0, 0},
      {"one 802.1ad tag",
       packetBytes({ethernetTaggedHeader(kDst, kSrc, {{.tpid = kEtherTypeServiceVlan, .vlan = 7}}, kEtherTypeIPv4),
                    ipv4Header({}, 20), tcpHeader(1, 2, 0x02)}),
       7, 0x0800, 1, 18, 0, 0},
      {"0x9100 then 802.1Q, IPv6",
       packetBytes({ethernetTaggedHeader(kDst, kSrc,
                                         {{.tpid = kEtherTypeOldServiceVlan, .vlan = 4095}, {.vlan = 1}},
                                         kEtherTypeIPv6),
                    ipv6Header({}), tcpHeader(1, 2, 0x02)}),
       4095, 0x86DD, 0, 0, 1, 22},
      {"three tags",
       packetBytes({ethernetTaggedHeader(kDst, kSrc, {{.vlan = 10}, {.vlan = 20}, {.vlan = 30}}, kEtherTypeIPv4),
                    ipv4Header({.protocol = 47}, 8), Bytes(8, 0)}),
       10, 0x0800, 1, 26, 0, 0},
      {"second tag cut: the first one still counts", cut(qinqUdp(), 21), 100, 0, 0, 0, 0, 0},
      {"IPv4 header of 19 bytes behind the tags", cut(qinqUdp(), 41), 100, 0x0800, 0, 0, 0, 0},
      // 34 bytes in all and 16 behind the last EtherType, however many tags
      // precede it, before the EtherType is taken.
      {"one 802.1Q tag, 19 bytes behind it",
       cut(packetBytes({ethernetTaggedHeader(kDst, kSrc, {{.vlan = 9}}, kEtherTypeIPv4), ipv4Header({}, 20)}), 37),
       9, 0x0800, 0, 0, 0, 0},
      {"one 802.1Q tag, 15 bytes behind it",
       cut(packetBytes({ethernetTaggedHeader(kDst, kSrc, {{.vlan = 9}}, kEtherTypeIPv4), ipv4Header({}, 20)}), 33),
       9, 0, 0, 0, 0, 0},
      {"two tags, 15 bytes behind them",
       cut(qinqUdp(), 37), 100, 0, 0, 0, 0, 0},
      {"five tags filling 34 bytes",
       ethernetTaggedHeader(kDst, kSrc, {{.vlan = 1}, {.vlan = 2}, {.vlan = 3}, {.vlan = 4}, {.vlan = 5}},
                            kEtherTypeVlan),
       1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedDatagram d;
    decodeInProcess(datagram({flowSample({}, {sampledHeaderRecord({.header = c.header})})}), d);
    const SampleRecord& r = d.record;
    EXPECT_EQ(r.switching.inVlan, c.inVlan);
    EXPECT_EQ(r.packet.ethernetType, c.etherType);
    EXPECT_EQ(r.packet.hasIPv4Header, c.hasIPv4Header);
    EXPECT_EQ(r.packet.ipv4HeaderOffset, c.ipv4HeaderOffset);
    EXPECT_EQ(r.packet.hasIPv6Header, c.hasIPv6Header);
    EXPECT_EQ(r.packet.ipv6HeaderOffset, c.ipv6HeaderOffset);
  }
}

// A 108-byte frame: 22 bytes of link layer, 82 of IP, 4 stripped.
Xdr qinqDatagram(uint32_t rate) {
  return datagram({flowSample({.rate = rate, .input = 64, .output = 256},
                              {sampledHeaderRecord({.frameLength = 108, .header = qinqUdp()})})});
}

TEST(VlanStack, LinesShowTheInnerPacket) {
  RunResult r = decodeDatagrams({qinqDatagram(1)}, {"-l"});
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.out,
            "FLOW,10.0.0.1,64,256,020000000001,020000000002,0x0800,100,0,192.0.2.1,192.0.2.2,17,0x28,64,40000,5555,"
            "0x00,108,82,1\n");
}

// A datagram socket pair for the in-process NetFlow sink; the sending end
// does not block.
struct NetflowPair {
  int fds[2] = {-1, -1};
  NetflowPair() {
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) == 0) fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~NetflowPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Every NetFlow datagram waiting (at most 1000).
  std::vector<NetFlowV5> drain() {
    std::vector<NetFlowV5> records;
    uint8_t buf[512];
    for (int i = 0; i < 1000; ++i) {
      ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      std::optional<NetFlowV5> v5 = parseNetFlowV5(std::vector<uint8_t>(buf, buf + n));
      EXPECT_TRUE(v5.has_value()) << "a datagram of " << n << " bytes";
      if (v5) records.push_back(*v5);
    }
    return records;
  }
};

std::string dotted(const uint8_t* a) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, a, text, sizeof text);
  return text;
}

TEST(VlanStack, NetFlowExportsTheInnerPacket) {
  NetflowPair pair;
  ASSERT_GE(pair.fds[0], 0);
  InProcessDecoder in(kOutputNetFlow, {}, pair.fds[0]);
  Xdr d = qinqDatagram(10);
  ASSERT_EQ(in.decode(d.data().data(), d.size()), 0);
  std::vector<NetFlowV5> records = pair.drain();
  ASSERT_EQ(records.size(), 1u);
  const NetFlowV5& n = records[0];
  EXPECT_EQ(dotted(n.srcaddr), "192.0.2.1");
  EXPECT_EQ(dotted(n.dstaddr), "192.0.2.2");
  EXPECT_EQ(n.input, 64);
  EXPECT_EQ(n.output, 256);
  EXPECT_EQ(n.srcport, 40000);
  EXPECT_EQ(n.dstport, 5555);
  EXPECT_EQ(n.prot, 17);
  EXPECT_EQ(n.tos, 0x28);
  EXPECT_EQ(n.dPkts, 10u);
}

// ---- the bundled Open vSwitch capture

const std::string kOvsCapture = std::string(SFLOWDUMP_EXAMPLES) + "/ovs_rate1_hdr128.pcap";

std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  if (!s.empty() && s.back() == separator) parts.push_back("");
  return parts;
}

// One sampled packet as tshark decodes it.
struct TsharkPacket {
  std::string network;  // the first protocol behind the link layer: ip, ipv6, arp, ...
  bool serviceTagged = false;
  std::string ipSrc, ipDst, ipProto, ipTos, ipFragment;
  std::string ip6Src, ip6Dst, ip6Class, ip6PayloadLength;
  std::string srcPort, dstPort;
};

// The sampled headers of the capture, one per flow sample, as tshark reads
// them from the -t stream (the headers' bytes as they came).
std::vector<TsharkPacket> tsharkPackets() {
  RunResult stream = runSflowdump({"-r", kOvsCapture, "-t"});
  EXPECT_EQ(stream.exitCode, 0);
  PeerResult t = runPeer({"tshark", "-r", "-", "-T", "fields", "-E", "separator=,", "-E", "occurrence=f", "-e",
                          "frame.protocols", "-e", "ieee8021ad.id", "-e", "ip.src", "-e", "ip.dst", "-e", "ip.proto",
                          "-e", "ip.dsfield", "-e", "ip.frag_offset", "-e", "ipv6.src", "-e", "ipv6.dst", "-e",
                          "ipv6.tclass", "-e", "ipv6.plen", "-e", "udp.srcport", "-e", "udp.dstport", "-e",
                          "tcp.srcport", "-e", "tcp.dstport"},
                         stream.out);
  EXPECT_EQ(t.exitCode, 0) << t.err;
  std::vector<TsharkPacket> packets;
  for (const std::string& line : split(t.out, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> f = split(line, ',');
    EXPECT_EQ(f.size(), 15u) << line;
    if (f.size() != 15) continue;
    TsharkPacket p;
    for (const std::string& protocol : split(f[0], ':')) {
      if (protocol == "eth" || protocol == "ethertype" || protocol == "vlan" || protocol == "ieee8021ad" ||
          protocol == "llc")
        continue;
      p.network = protocol;
      break;
    }
    p.serviceTagged = !f[1].empty();
    p.ipSrc = f[2], p.ipDst = f[3], p.ipProto = f[4], p.ipTos = f[5], p.ipFragment = f[6];
    p.ip6Src = f[7], p.ip6Dst = f[8], p.ip6Class = f[9], p.ip6PayloadLength = f[10];
    bool udp = p.ipProto == "17", tcp = p.ipProto == "6";
    p.srcPort = udp ? f[11] : tcp ? f[13] : "";
    p.dstPort = udp ? f[12] : tcp ? f[14] : "";
    packets.push_back(p);
  }
  return packets;
}

std::string ipv6Binary(const std::string& text) {
  in6_addr a{};
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a), 1) << text;
  return std::string(reinterpret_cast<const char*>(&a), sizeof a);
}

unsigned long number(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 0); }

// Every -l FLOW line of the capture shows what tshark finds in its sampled
// header: the IPv4 packets behind two tags as well.
TEST(VlanStack, OpenVSwitchCaptureLinesAgreeWithTshark) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  std::vector<TsharkPacket> packets = tsharkPackets();
  RunResult lines = runSflowdump({"-r", kOvsCapture, "-l"});
  ASSERT_EQ(lines.exitCode, 0);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split(lines.out, '\n'))
    if (line.starts_with("FLOW,")) rows.push_back(split(line, ','));
  ASSERT_EQ(rows.size(), packets.size());
  ASSERT_EQ(rows.size(), 145u);

  size_t qinq = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TsharkPacket& p = packets[i];
    const std::vector<std::string>& row = rows[i];
    SCOPED_TRACE("flow sample " + std::to_string(i) + " (" + p.network + ")");
    ASSERT_EQ(row.size(), 20u);
    // After "FLOW": 6 EtherType, 9 and 10 addresses, 11 protocol, 12 TOS,
    // 14 and 15 ports, 17 frame length, 18 IP size.
    if (p.network == "ip") {
      EXPECT_EQ(row[6], "0x0800");
      EXPECT_EQ(row[9], p.ipSrc);
      EXPECT_EQ(row[10], p.ipDst);
      EXPECT_EQ(row[11], p.ipProto);
      EXPECT_EQ(number(row[12]), number(p.ipTos));
      if (!p.srcPort.empty()) {
        EXPECT_EQ(row[14], p.srcPort);
        EXPECT_EQ(row[15], p.dstPort);
      }
      if (p.serviceTagged) ++qinq;
    } else if (p.network == "ipv6") {
      EXPECT_EQ(row[6], "0x86dd");
      EXPECT_EQ(ipv6Binary(row[9]), ipv6Binary(p.ip6Src));
      EXPECT_EQ(ipv6Binary(row[10]), ipv6Binary(p.ip6Dst));
      EXPECT_EQ(number(row[12]), number(p.ip6Class));
      // The whole IPv6 packet: the fixed header and its payload.
      EXPECT_EQ(number(row[18]), 40 + number(p.ip6PayloadLength));
    } else {
      EXPECT_EQ(p.network, "arp");
      EXPECT_EQ(row[6], "0x0806");
      EXPECT_EQ(row[9], "0.0.0.0");
      EXPECT_EQ(row[10], "0.0.0.0");
    }
  }
  EXPECT_EQ(qinq, 2u);  // the capture's two 802.1ad frames
}

// Every sampled IPv4 packet that tshark finds (no later fragment among
// them) becomes one NetFlow record, in order, the two QinQ frames included.
TEST(VlanStack, OpenVSwitchCaptureNetFlowAgreesWithTshark) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  std::vector<TsharkPacket> ipv4;
  for (const TsharkPacket& p : tsharkPackets()) {
    if (p.network != "ip") continue;
    EXPECT_EQ(p.ipFragment, "0");
    ipv4.push_back(p);
  }

  NetflowPair pair;
  ASSERT_GE(pair.fds[0], 0);
  std::vector<NetFlowV5> records;
  {
    InProcessDecoder in(kOutputNetFlow, {}, pair.fds[0]);
    FILE* file = std::fopen(kOvsCapture.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    CaptureReader reader(file, kOvsCapture, 0);  // closes the file
    try {
      reader.readFileHeader();
      Datagram d{};
      // At most eight samples a datagram: drained before the queue of ten fills.
      while (reader.next(d)) {
        EXPECT_EQ(in.decode(d.bytes, d.size), 0);
        for (const NetFlowV5& n : pair.drain()) records.push_back(n);
      }
    } catch (const CaptureReader::Error& e) {
      FAIL() << "capture reader failure " << static_cast<int>(e.failure);
    }
  }
  ASSERT_EQ(records.size(), ipv4.size());
  size_t qinq = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("IPv4 sample " + std::to_string(i));
    const NetFlowV5& n = records[i];
    const TsharkPacket& p = ipv4[i];
    EXPECT_EQ(dotted(n.srcaddr), p.ipSrc);
    EXPECT_EQ(dotted(n.dstaddr), p.ipDst);
    EXPECT_EQ(n.prot, number(p.ipProto));
    EXPECT_EQ(n.tos, number(p.ipTos));
    if (!p.srcPort.empty()) {
      EXPECT_EQ(n.srcport, number(p.srcPort));
      EXPECT_EQ(n.dstport, number(p.dstPort));
    }
    if (p.serviceTagged) ++qinq;
  }
  EXPECT_EQ(qinq, 2u);
}

}  // namespace
