// The -t stream end to end: sFlow datagrams in, a pcap stream out, read
// back by tcpdump and tshark and taken apart byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sampled_packets.h"
#include "kit/sflow.h"

namespace {

const Mac kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kMacB = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
const IPv6 kHostV6A = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const IPv6 kHostV6B = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};

// A TCP segment of a 1518-byte frame, of which the agent sampled 128 bytes.
Bytes tcpFrame() {
  return ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                       ipv4Packet({{192, 0, 2, 10}, {198, 51, 100, 20}, 6},
                                  tcpSegment(40000, 443, 0x18, filler(1460))));
}
Bytes udpV6Frame() {
  return ethernetFrame(kMacA, kMacB, kEtherTypeIPv6, ipv6Packet(kHostV6A, kHostV6B, 17, udpDatagram(40001, 9999, filler(100))));
}
Bytes taggedUdpFrame() {
  return ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                       ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(200))), 100);
}

Xdr sampleOf(const Bytes& frame, size_t sampled) {
  FlowSampleFields f;
  f.rate = 100;
  return flowSample(f, {sampledHeaderRecord(firstBytes(frame, sampled), static_cast<uint32_t>(frame.size() + 4))});
}

// One datagram with the three samples: IPv4 TCP, IPv6 UDP, 802.1Q IPv4 UDP.
std::string threeSampleCapture() {
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  pcap.datagram(datagram({sampleOf(tcpFrame(), 128), sampleOf(udpV6Frame(), 162), sampleOf(taggedUdpFrame(), 246)}));
  return writeTempFile(pcap.str());
}

RunResult pcapStream(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"-t", "-r", threeSampleCapture()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return runSflowdump(args);
}

// Without its time stamp (the current time, to the second: ".000000").
std::vector<std::string> linesWithoutTime(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    size_t space = line.find(' ');
    EXPECT_EQ(line.substr(space - 7, 8), ".000000 ") << line;
    lines.push_back(line.substr(space + 1));
  }
  return lines;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST(PcapStreamReaders, TcpdumpShowsTheSampledPackets) {
  if (!havePeer("tcpdump")) GTEST_SKIP() << "tcpdump not installed";
  RunResult s = pcapStream({});
  ASSERT_EQ(s.exitCode, 0);
  PeerResult t = runPeer({"tcpdump", "-r", "-", "-nn", "-e"}, s.out);
  ASSERT_EQ(t.exitCode, 0) << t.err;
  const std::vector<std::string> expected = {
      "00:11:22:33:44:55 > 66:77:88:99:aa:bb, ethertype IPv4 (0x0800), length 1518: "
      "192.0.2.10.40000 > 198.51.100.20.443: Flags [P.], seq 4096:5556, ack 0, win 64240, length 1460",
      "66:77:88:99:aa:bb > 00:11:22:33:44:55, ethertype IPv6 (0x86dd), length 166: "
      "2001:db8::1.40001 > 2001:db8::2.9999: UDP, length 100",
      "00:11:22:33:44:55 > 66:77:88:99:aa:bb, ethertype 802.1Q (0x8100), length 250: vlan 100, p 0, "
      "ethertype IPv4 (0x0800), 10.1.1.1.5000 > 10.1.1.2.6000: UDP, length 200",
  };
  EXPECT_EQ(linesWithoutTime(t.out), expected);
}

std::vector<std::string> tsharkFields(const std::string& stream) {
  PeerResult t = runPeer({"tshark", "-r", "-", "-T", "fields", "-E", "separator=,", "-e", "frame.len", "-e",
                          "frame.cap_len", "-e", "eth.src", "-e", "vlan.id", "-e", "ip.src", "-e", "ip.dst", "-e",
                          "ipv6.src", "-e", "ipv6.dst", "-e", "tcp.srcport", "-e", "tcp.dstport", "-e",
                          "udp.srcport", "-e", "udp.dstport", "-e", "udp.length"},
                         stream);
  EXPECT_EQ(t.exitCode, 0) << t.err;
  return lines(t.out);
}

TEST(PcapStreamReaders, TsharkShowsTheSampledPacketsWholeAndCut) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"whole sampled headers", {},
       {"1518,128,00:11:22:33:44:55,,192.0.2.10,198.51.100.20,,,40000,443,,,",
        "166,162,66:77:88:99:aa:bb,,,,2001:db8::1,2001:db8::2,,,40001,9999,108",
        "250,246,00:11:22:33:44:55,100,10.1.1.1,10.1.1.2,,,,,5000,6000,208"}},
      {"-x cuts each at its transport payload", {"-x"},
       {"1518,54,00:11:22:33:44:55,,192.0.2.10,198.51.100.20,,,40000,443,,,",
        "166,62,66:77:88:99:aa:bb,,,,2001:db8::1,2001:db8::2,,,40001,9999,108",
        "250,46,00:11:22:33:44:55,100,10.1.1.1,10.1.1.2,,,,,5000,6000,208"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult s = pcapStream(c.args);
    ASSERT_EQ(s.exitCode, 0);
    EXPECT_EQ(tsharkFields(s.out), c.fields);
  }
}

struct StreamRecord {
  uint32_t tsSec, tsUsec, inclLen, origLen;
  std::string pad;
  Bytes packet;
};

uint32_t hostU32(const std::string& s, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + offset, 4);
  return v;
}

// The records after the 24-byte file header, each with `pad` bytes after
// its record header.
std::vector<StreamRecord> streamRecords(const std::string& s, size_t pad) {
  std::vector<StreamRecord> records;
  size_t at = 24;
  while (at + 16 + pad <= s.size()) {
    StreamRecord r{hostU32(s, at), hostU32(s, at + 4), hostU32(s, at + 8), hostU32(s, at + 12), s.substr(at + 16, pad), {}};
    at += 16 + pad;
    if (at + r.inclLen > s.size()) {
      ADD_FAILURE() << "record cut short";
      break;
    }
    r.packet.assign(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + r.inclLen));
    at += r.inclLen;
    records.push_back(r);
  }
  EXPECT_EQ(at, s.size()) << "bytes after the last record";
  return records;
}

Xdr v4Datagram(const std::vector<Xdr>& samples) { return datagram(DatagramHeader{.version = 4}, samples); }

// A version 4 flow sample carrying IPv4 data (tag 2): its 32 bytes.
Xdr ipv4DataRecordBody() {
  Xdr d;
  d.u32(1000).u32(6).raw({192, 0, 2, 1}).raw({192, 0, 2, 2}).u32(1234).u32(80).u32(0x18).u32(0);
  return d;
}

struct RecordCase {
  const char* name;
  Xdr datagram;
  std::vector<std::string> args;
  size_t pad;
  uint32_t origLen;
  Bytes packet;
};

TEST(PcapStreamRecords, LengthsPadAndPayloadCut) {
  Bytes udpFrame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                 ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(200))));
  Bytes tcpWithOptions = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                       ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 6}, tcpSegment(1, 2, 0x02, filler(40), 8)));
  Bytes tcpLongHeader = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                      ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 6}, tcpSegment(1, 2, 0x02, filler(40), 15)));
  Bytes arpFrame = ethernetFrame(kMacB, kMacA, 0x0806, filler(46));
  Bytes jumboFrame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                   ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(8958))));
  Xdr ipv4Data = ipv4DataRecordBody();
  FlowSampleFields plain;
  const RecordCase cases[] = {
      {"128 bytes of a 1518-byte frame", datagram({sampleOf(tcpFrame(), 128)}), {}, 0, 1518, firstBytes(tcpFrame(), 128)},
      {"-z 8 puts 8 zero bytes after the record header", datagram({sampleOf(tcpFrame(), 128)}), {"-z", "8"}, 8, 1518,
       firstBytes(tcpFrame(), 128)},
      {"-z 100", datagram({sampleOf(udpFrame, 60)}), {"-z", "100"}, 100, 246, firstBytes(udpFrame, 60)},
      {"-x: ipv4 tcp", datagram({sampleOf(tcpFrame(), 128)}), {"-x"}, 0, 1518, firstBytes(tcpFrame(), 54)},
      {"-x: ipv4 udp", datagram({sampleOf(udpFrame, 128)}), {"-x"}, 0, 246, firstBytes(udpFrame, 42)},
      {"-x: ipv6 udp", datagram({sampleOf(udpV6Frame(), 128)}), {"-x"}, 0, 166, firstBytes(udpV6Frame(), 62)},
      {"-x: 802.1Q udp", datagram({sampleOf(taggedUdpFrame(), 128)}), {"-x"}, 0, 250, firstBytes(taggedUdpFrame(), 46)},
      {"-x: tcp options", datagram({sampleOf(tcpWithOptions, 128)}), {"-x"}, 0, 110, firstBytes(tcpWithOptions, 66)},
      {"-x: tcp header longer than the sampled bytes", datagram({sampleOf(tcpLongHeader, 60)}), {"-x"}, 0, 138,
       firstBytes(tcpLongHeader, 60)},
      {"-x: non-ip frame is written whole", datagram({sampleOf(arpFrame, 60)}), {"-x"}, 0, 64, firstBytes(arpFrame, 60)},
      {"a sampled header above 2048 bytes is written whole", datagram({sampleOf(jumboFrame, 9000)}), {}, 0, 9004,
       jumboFrame},
      {"version 4 ipv4 data: the record's own bytes", v4Datagram({flowSampleV2V4(plain, 2, ipv4Data, {})}), {}, 0, 1000,
       ipv4Data.data()},
      {"no packet record", datagram({flowSample(plain, {extendedSwitchRecord(5, 6)})}), {}, 0, 0, {}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // -z also sets the pad the capture-file reader skips.
    PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType, .pad = static_cast<int>(c.pad)});
    pcap.datagram(c.datagram);
    std::vector<std::string> args = {"-t", "-r", writeTempFile(pcap.str())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    RunResult r = runSflowdump(args);
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<StreamRecord> records = streamRecords(r.out, c.pad);
    ASSERT_EQ(records.size(), 1u);
    const StreamRecord& rec = records[0];
    EXPECT_GE(rec.tsSec, before);
    EXPECT_LE(rec.tsSec, after);
    EXPECT_EQ(rec.tsUsec, 0u);
    EXPECT_EQ(rec.inclLen, c.packet.size());
    EXPECT_EQ(rec.origLen, c.origLen);
    EXPECT_EQ(rec.pad, std::string(c.pad, '\0'));
    EXPECT_EQ(rec.packet, c.packet);
  }
}

}  // namespace
