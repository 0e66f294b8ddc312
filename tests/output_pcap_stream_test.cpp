// The -t stream end to end: sFlow datagrams in, a pcap stream out, read
// back by tcpdump and tshark and taken apart byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sampled_packets.h"
#include "kit/sflow.h"

using namespace sampled;

namespace {

// Builds sFlow datagrams in memory, writes them to temporary capture files, runs sflowdump -t on
// those and checks the pcap stream that comes back on standard output. Frames are wrapped as
// sampled headers by sampleOf or sampleWith, and captureAt gives a datagram one fixed capture time
// that the expected output repeats. The reader tests pipe the stream into tcpdump or tshark and
// compare the printed text; the record test splits the bytes itself with streamRecords. The
// addresses, ports and payload sizes here appear again in the expected strings, so a change to a
// fixture has to be carried into them.
const Mac kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kMacB = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
const IPv6 kHostV6A = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const IPv6 kHostV6B = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};

// A TCP segment of a 1518-byte frame, of which the agent sampled 128 bytes.
Bytes tcpFrame() {
  // 14 + 20 + 20 + 1460 = 1514 bytes are built here; sampleOf adds the 4 stripped bytes that make
  // 1518.
  return ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                       ipv4Packet({{192, 0, 2, 10}, {198, 51, 100, 20}, 6},
                                  tcpSegment(40000, 443, 0x18, filler(1460))));
}
// 14 + 40 + 8 + 100 = 162 bytes, announced as 166. The UDP length field is 108, which tshark
// prints, while tcpdump prints the 100 bytes of payload. The addresses are swapped against the
// IPv4 frames: kMacB is the source.
Bytes udpV6Frame() {
  return ethernetFrame(kMacA, kMacB, kEtherTypeIPv6, ipv6Packet(kHostV6A, kHostV6B, 17, udpDatagram(40001, 9999, filler(100))));
}
// The last argument is the VLAN number, which adds a 4-byte tag: 18 + 20 + 8 + 200 = 246 bytes,
// announced as 250.
Bytes taggedUdpFrame() {
  return ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                       ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(200))), 100);
}

// The announced frame length comes from the whole frame plus 4 stripped bytes, not from the number
// of bytes sampled. So a cut sample still reports its full size: 128 bytes of tcpFrame() are
// announced as 1518.
Xdr sampleOf(const Bytes& frame, size_t sampled) {
  FlowSampleFields f;
  f.rate = 100;
  return flowSample(f, {sampledHeaderRecord(firstBytes(frame, sampled), static_cast<uint32_t>(frame.size() + 4))});
}

// The capture time of the datagrams below: 1700000000 s and 250001 us.
constexpr uint32_t kCaptureSec = 1700000000;
// Not a whole number of milliseconds: a stream that kept time to the millisecond would show
// .250000 and fail.
constexpr uint32_t kCaptureUsec = 250001;

// The datagram in a capture record of that time.
std::string captureAt(const Xdr& d, uint32_t pad = 0) {
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType, .pad = static_cast<int>(pad)});
  pcap.record(d.data(), kCaptureSec, {}, kCaptureUsec);
  // The result is the path of the file, ready to follow -r, not its contents.
  return writeTempFile(pcap.str());
}

// One datagram with the three samples: IPv4 TCP, IPv6 UDP, 802.1Q IPv4 UDP.
std::string threeSampleCapture() {
  // The first sample alone is cut, 128 of 1514 bytes; 162 and 246 are the full sizes of the other
  // two frames.
  return captureAt(
      datagram({sampleOf(tcpFrame(), 128), sampleOf(udpV6Frame(), 162), sampleOf(taggedUdpFrame(), 246)}));
}

// Hands back the run unchecked, so each caller asserts the exit code before it gives the stream to
// a reader.
RunResult pcapStream(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"-t", "-r", threeSampleCapture()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return runSflowdump(args);
}

// Splits at newlines and drops what follows the last one: "a\nb\nc" gives a and b, and empty text
// gives no lines. Output that stops in the middle of a line therefore comes out one line short.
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
  // The stream goes in on standard input. -nn keeps addresses and ports numeric, -e prints the
  // link-level header and -tt prints the time as seconds since the epoch, so the text depends on
  // neither name lookup nor time zone.
  PeerResult t = runPeer({"tcpdump", "-r", "-", "-nn", "-e", "-tt"}, s.out);
  ASSERT_EQ(t.exitCode, 0) << t.err;
  // Each record carries the time of the capture record of its datagram.
  const std::vector<std::string> expected = {
      "1700000000.250001 00:11:22:33:44:55 > 66:77:88:99:aa:bb, ethertype IPv4 (0x0800), length 1518: "
      "192.0.2.10.40000 > 198.51.100.20.443: Flags [P.], seq 4096:5556, ack 0, win 64240, length 1460",
      "1700000000.250001 66:77:88:99:aa:bb > 00:11:22:33:44:55, ethertype IPv6 (0x86dd), length 166: "
      "2001:db8::1.40001 > 2001:db8::2.9999: UDP, length 100",
      "1700000000.250001 00:11:22:33:44:55 > 66:77:88:99:aa:bb, ethertype 802.1Q (0x8100), length 250: vlan 100, "
      "p 0, ethertype IPv4 (0x0800), 10.1.1.1.5000 > 10.1.1.2.6000: UDP, length 200",
  };
  // The lengths come from the headers, not from the bytes present: the TCP packet shows 1518 and
  // sequence 4096:5556, that is 4096 + 1460, though the stream holds 128 bytes of it.
  EXPECT_EQ(lines(t.out), expected);
}

// The order of the -e options is the order of the columns in the expected strings. A field the
// packet lacks prints as nothing between its commas, hence the runs of commas for the IPv6 columns
// of an IPv4 packet.
std::vector<std::string> tsharkFields(const std::string& stream) {
  PeerResult t = runPeer({"tshark", "-r", "-", "-T", "fields", "-E", "separator=,", "-e", "frame.len", "-e",
                          "frame.cap_len", "-e", "eth.src", "-e", "vlan.id", "-e", "ip.src", "-e", "ip.dst", "-e",
                          "ipv6.src", "-e", "ipv6.dst", "-e", "tcp.srcport", "-e", "tcp.dstport", "-e",
                          "udp.srcport", "-e", "udp.dstport", "-e", "udp.length"},
                         stream);
  // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns one.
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
  // The second column is the captured length. With -x it ends where the transport header does: 14
  // + 20 + 20 = 54, 14 + 40 + 8 = 62 and, with the tag, 18 + 20 + 8 = 46. The frame length and the
  // UDP length stay those of the whole packet.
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

// One record of the stream. The four words stand in the order of the 16-byte pcap record header,
// and streamRecords fills them by position, so they must not be reordered.
struct StreamRecord {
  uint32_t tsSec, tsUsec, inclLen, origLen;
  std::string pad;
  Bytes packet;
};

// Copies the bytes because the offset need not be aligned for a 32-bit read, and takes them in
// this machine's byte order. There is no bounds check: the caller must know that offset + 4 lies
// within the string.
uint32_t hostU32(const std::string& s, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + offset, 4);
  return v;
}

// The records after the 24-byte file header, each with `pad` bytes after
// its record header.
std::vector<StreamRecord> streamRecords(const std::string& s, size_t pad) {
  std::vector<StreamRecord> records;
  // The file header is skipped unread. A stream shorter than 24 bytes gives no records and fails
  // the size comparison at the end.
  size_t at = 24;
  // Goes on while a complete record header and its pad remain, which keeps the four reads below in
  // bounds. Fewer bytes than that end the loop and are reported after it.
  while (at + 16 + pad <= s.size()) {
    StreamRecord r{hostU32(s, at), hostU32(s, at + 4), hostU32(s, at + 8), hostU32(s, at + 12), s.substr(at + 16, pad), {}};
    at += 16 + pad;
    // Must come before the copy, since an inclLen beyond the end of the stream would take the
    // iterators past it.
    if (at + r.inclLen > s.size()) {
      ADD_FAILURE() << "record cut short";
      break;
    }
    r.packet.assign(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + r.inclLen));
    at += r.inclLen;
    records.push_back(r);
  }
  // Holds for a stream without records too, which must be exactly the 24-byte file header.
  EXPECT_EQ(at, s.size()) << "bytes after the last record";
  return records;
}

// Changes just the datagram header, so the samples must already have the version 4 layout, as
// flowSampleV2V4 builds them.
Xdr v4Datagram(const std::vector<Xdr>& samples) { return datagram(DatagramHeader{.version = 4}, samples); }

// The 32 bytes of an IPv4 data summary (version 4 packet data 2, version 5
// record 0:3): length, protocol, addresses, ports, TCP flags, TOS.
Xdr ipv4DataRecordBody() {
  Xdr d;
  d.u32(1000).u32(6).raw({192, 0, 2, 1}).raw({192, 0, 2, 2}).u32(1234).u32(80).u32(0x18).u32(0);
  return d;
}
// The 56 bytes of an IPv6 data summary: length, protocol, addresses, ports,
// TCP flags, priority.
Xdr ipv6DataRecordBody() {
  // 4 + 4 + 16 + 16 + 4 * 4 = 56 bytes. Like the IPv4 summary it describes a packet without
  // holding any of its bytes, so the stream has nothing to write for it.
  Xdr d;
  d.u32(1280).u32(17).raw(std::vector<uint8_t>(kHostV6A.begin(), kHostV6A.end()));
  d.raw(std::vector<uint8_t>(kHostV6B.begin(), kHostV6B.end())).u32(1).u32(2).u32(0).u32(0);
  return d;
}

// A bare IPv4 UDP packet of 20 + 8 + 20 = 48 bytes and a bare IPv6 one of
// 40 + 8 + 100 = 148 bytes (header protocols 11 and 12).
Bytes bareUdpV4() { return ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(20))); }
Bytes bareUdpV6() { return ipv6Packet(kHostV6A, kHostV6B, 17, udpDatagram(40001, 9999, filler(100))); }

// The Ethernet header the stream puts in front of a bare IP packet: zero
// addresses, then the EtherType.
Bytes behindEthernet(uint16_t etherType, const Bytes& packet) {
  // Twelve zeros stand for both addresses. The EtherType follows high byte first, 0x86DD as 86
  // then DD, which makes 14 bytes in all: a 48-byte packet becomes a 62-byte record.
  Bytes b(12, 0);
  b.push_back(static_cast<uint8_t>(etherType >> 8));
  b.push_back(static_cast<uint8_t>(etherType));
  b.insert(b.end(), packet.begin(), packet.end());
  return b;
}

// Takes a record of any kind, and unlike sampleOf leaves the announced frame length to the caller,
// so it can be set below the number of sampled bytes.
Xdr sampleWith(const Xdr& record) { return flowSample(FlowSampleFields{}, {record}); }

struct RecordCase {
  const char* name;
  Xdr datagram;
  std::vector<std::string> args;
  // Has to equal the number after -z in args, or 0 without it: it sizes the pad in the input
  // capture as well as the one expected in the output.
  size_t pad;
  bool written;  // false: the sample writes no record
  // This and packet are not looked at when written is false.
  uint32_t origLen;
  Bytes packet;
};

TEST(PcapStreamRecords, LengthsPadAndPayloadCut) {
  Bytes udpFrame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                 ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(200))));
  // The last argument is the TCP header length in 32-bit words: 8 words are 32 bytes, so the frame
  // has 14 + 20 + 32 + 40 = 106 bytes and -x cuts it at 66.
  Bytes tcpWithOptions = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                       ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 6}, tcpSegment(1, 2, 0x02, filler(40), 8)));
  // 15 words are 60 bytes, so the TCP header ends at byte 94. Sampled at 60 bytes, the packet has
  // no payload to cut and -x leaves it at 60.
  Bytes tcpLongHeader = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                      ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 6}, tcpSegment(1, 2, 0x02, filler(40), 15)));
  Bytes arpFrame = ethernetFrame(kMacB, kMacA, 0x0806, filler(46));
  // 14 + 20 + 8 + 8958 = 9000 bytes, announced as 9004.
  Bytes jumboFrame = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                   ipv4Packet({{10, 1, 1, 1}, {10, 1, 1, 2}, 17}, udpDatagram(5000, 6000, filler(8958))));
  Xdr ipv4Data = ipv4DataRecordBody();
  Xdr v4Header = Xdr().u32(1).u32(250).u32(128).raw(firstBytes(udpFrame, 128));  // no stripped-bytes word
  FlowSampleFields plain;
  // The original length is the announced one unless more bytes were sampled: 20 announced with 60
  // sampled gives 60. It is settled before the -x cut, so the same sample cut to 42 bytes still
  // says 60. For bare IP packets the 14 added bytes count in both lengths.
  const RecordCase cases[] = {
      {"128 bytes of a 1518-byte frame", datagram({sampleOf(tcpFrame(), 128)}), {}, 0, true, 1518,
       firstBytes(tcpFrame(), 128)},
      {"-z 8 puts 8 zero bytes after the record header", datagram({sampleOf(tcpFrame(), 128)}), {"-z", "8"}, 8, true,
       1518, firstBytes(tcpFrame(), 128)},
      {"-z 100", datagram({sampleOf(udpFrame, 60)}), {"-z", "100"}, 100, true, 246, firstBytes(udpFrame, 60)},
      {"-x: ipv4 tcp", datagram({sampleOf(tcpFrame(), 128)}), {"-x"}, 0, true, 1518, firstBytes(tcpFrame(), 54)},
      {"-x: ipv4 udp", datagram({sampleOf(udpFrame, 128)}), {"-x"}, 0, true, 246, firstBytes(udpFrame, 42)},
      {"-x: ipv6 udp", datagram({sampleOf(udpV6Frame(), 128)}), {"-x"}, 0, true, 166, firstBytes(udpV6Frame(), 62)},
      {"-x: 802.1Q udp", datagram({sampleOf(taggedUdpFrame(), 128)}), {"-x"}, 0, true, 250,
       firstBytes(taggedUdpFrame(), 46)},
      {"-x: tcp options", datagram({sampleOf(tcpWithOptions, 128)}), {"-x"}, 0, true, 110,
       firstBytes(tcpWithOptions, 66)},
      {"-x: tcp header longer than the sampled bytes", datagram({sampleOf(tcpLongHeader, 60)}), {"-x"}, 0, true, 138,
       firstBytes(tcpLongHeader, 60)},
      {"-x: non-ip frame is written whole", datagram({sampleOf(arpFrame, 60)}), {"-x"}, 0, true, 64,
       firstBytes(arpFrame, 60)},
      {"a sampled header above 2048 bytes is written whole", datagram({sampleOf(jumboFrame, 9000)}), {}, 0, true, 9004,
       jumboFrame},
      {"frame length below the sampled bytes: orig_len is theirs",
       datagram({sampleWith(sampledHeaderRecord(firstBytes(udpFrame, 60), 20))}), {}, 0, true, 60,
       firstBytes(udpFrame, 60)},
      {"-x with the frame length below the sampled bytes",
       datagram({sampleWith(sampledHeaderRecord(firstBytes(udpFrame, 60), 20))}), {"-x"}, 0, true, 60,
       firstBytes(udpFrame, 42)},
      {"version 4 sampled header", v4Datagram({flowSampleV2V4(plain, 1, v4Header, {})}), {}, 0, true, 250,
       firstBytes(udpFrame, 128)},
      {"bare IPv4 packet behind 14 Ethernet bytes", datagram({sampleWith(sampledHeaderRecord(bareUdpV4(), 48, 0, 11))}),
       {}, 0, true, 62, behindEthernet(0x0800, bareUdpV4())},
      {"bare IPv6 packet behind 14 Ethernet bytes, -z 4",
       datagram({sampleWith(sampledHeaderRecord(bareUdpV6(), 148, 0, 12))}), {"-z", "4"}, 4, true, 162,
       behindEthernet(0x86DD, bareUdpV6())},
      {"-x: bare IPv4 udp", datagram({sampleWith(sampledHeaderRecord(bareUdpV4(), 48, 0, 11))}), {"-x"}, 0, true, 62,
       behindEthernet(0x0800, firstBytes(bareUdpV4(), 28))},
      {"802.11 header: no record", datagram({sampleWith(sampledHeaderRecord(filler(60), 64, 4, 15))}), {}, 0, false,
       0, {}},
      {"token ring header: no record", datagram({sampleWith(sampledHeaderRecord(filler(60), 64, 4, 3))}), {}, 0, false,
       0, {}},
      {"sampled header of no bytes: no record", datagram({sampleWith(sampledHeaderRecord({}, 64))}), {}, 0, false, 0,
       {}},
      {"version 4 ipv4 data: no record", v4Datagram({flowSampleV2V4(plain, 2, ipv4Data, {})}), {}, 0, false, 0, {}},
      {"version 4 ipv6 data: no record", v4Datagram({flowSampleV2V4(plain, 3, ipv6DataRecordBody(), {})}), {}, 0,
       false, 0, {}},
      {"version 5 ipv4 data: no record", datagram({sampleWith(tagged(3, ipv4Data))}), {}, 0, false, 0, {}},
      {"only an extended switch record: no record", datagram({flowSample(plain, {extendedSwitchRecord(5, 6)})}), {},
       0, false, 0, {}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // -z also sets the pad the capture-file reader skips.
    std::vector<std::string> args = {"-t", "-r", captureAt(c.datagram, static_cast<uint32_t>(c.pad))};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runSflowdump(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<StreamRecord> records = streamRecords(r.out, c.pad);
    // Guards records[0] below. A case that writes nothing has by now been checked in full, as
    // streamRecords compared the stream with a bare file header.
    ASSERT_EQ(records.size(), c.written ? 1u : 0u);
    if (!c.written) continue;
    const StreamRecord& rec = records[0];
    EXPECT_EQ(rec.tsSec, kCaptureSec);
    EXPECT_EQ(rec.tsUsec, kCaptureUsec);
    // Counts the packet without the pad: with -z 8, 8 zero bytes and then 128 packet bytes follow
    // a header that says 128.
    EXPECT_EQ(rec.inclLen, c.packet.size());
    EXPECT_EQ(rec.origLen, c.origLen);
    EXPECT_EQ(rec.pad, std::string(c.pad, '\0'));
    EXPECT_EQ(rec.packet, c.packet);
  }
}

// What tcpdump writes to standard error for a stream it reads whole.
constexpr const char* kTcpdumpBanner = "reading from file -, link-type EN10MB (Ethernet), snapshot length 65535\n";

// tcpdump's complaints about a record it cannot take as it is.
void expectNoComplaint(const PeerResult& t) {
  // Matches plain substrings, case included, in the packet lines as well as in the messages, so a
  // fixture must not make tcpdump print one of these words for other reasons.
  for (const char* word : {"Invalid", "truncated", "caplen", "bogus"}) {
    EXPECT_EQ(t.out.find(word), std::string::npos) << word;
    EXPECT_EQ(t.err.find(word), std::string::npos) << word;
  }
}

// The bundled captures: one packet per sampled Ethernet header (tshark
// counts 145 and 92 records of header protocol 1 in them), the first at the
// capture time of the first datagram.
TEST(PcapStreamReaders, TcpdumpReadsTheStreamOfEveryBundledCapture) {
  if (!havePeer("tcpdump")) GTEST_SKIP() << "tcpdump not installed";
  const struct {
    const char* file;
    size_t packets;
    // The trailing space makes the comparison cover the whole timestamp, to its last digit.
    const char* firstTime;
  } cases[] = {
      {"ovs_rate1_hdr128.pcap", 145, "1797899556.484260 "},
      {"pmacct_veth_vlan_rate2.pcap", 92, "1797897603.389424 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The literals are joined at compile time, so SFLOWDUMP_EXAMPLES must expand to a string
    // literal.
    RunResult s = runSflowdump({"-t", "-r", std::string(SFLOWDUMP_EXAMPLES "/") + c.file});
    ASSERT_EQ(s.exitCode, 0);
    PeerResult t = runPeer({"tcpdump", "-r", "-", "-nn", "-tt"}, s.out);
    EXPECT_EQ(t.exitCode, 0);
    // An exact match: one further line on standard error fails the test, even if it has none of
    // the words looked for below.
    EXPECT_EQ(t.err, kTcpdumpBanner);
    expectNoComplaint(t);
    std::vector<std::string> packets = lines(t.out);
    // Without -e or -v tcpdump prints one line for each of these packets, so the line count is the
    // packet count. It also has to hold before packets[0] is read.
    ASSERT_EQ(packets.size(), c.packets);
    EXPECT_TRUE(packets[0].starts_with(c.firstTime)) << packets[0];
  }
}

// Samples without a sampled header, or with one that is not Ethernet, IPv4
// or IPv6, among those with one: tcpdump reads every record of the stream.
TEST(PcapStreamReaders, TcpdumpReadsAStreamOfSamplesLackingHeaders) {
  if (!havePeer("tcpdump")) GTEST_SKIP() << "tcpdump not installed";
  // 14 + 20 + 8 + 18 = 60 bytes, announced below as 20, so the record's original length has to be
  // raised to 60 for tcpdump to accept it.
  Bytes shortUdp = ethernetFrame(kMacB, kMacA, kEtherTypeIPv4,
                                 ipv4Packet({{10, 1, 1, 3}, {10, 1, 1, 4}, 17}, udpDatagram(5000, 6000, filler(18))));
  FlowSampleFields plain;
  Xdr ethernetData = Xdr().u32(64).mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}).mac({0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb});
  ethernetData.u32(0x0800);
  // Samples that write nothing stand before, between and after those that do, so stray bytes left
  // by one of them would misplace the records that follow.
  Xdr first = datagram({
      sampleWith(tagged(3, ipv4DataRecordBody())),                  // none: IPv4 data only
      sampleWith(extendedSwitchRecord(5, 6)),                        // none: extended switch only
      sampleOf(tcpFrame(), 128),                                     // Ethernet: packet 1
      sampleWith(tagged(4, ipv6DataRecordBody())),                   // none: IPv6 data only
      sampleWith(tagged(2, ethernetData)),                           // none: Ethernet frame data only
      sampleWith(sampledHeaderRecord(bareUdpV4(), 48, 0, 11)),       // IPv4: packet 2
      sampleWith(sampledHeaderRecord(filler(60), 64, 4, 15)),        // none: 802.11
      sampleWith(sampledHeaderRecord(bareUdpV6(), 148, 0, 12)),      // IPv6: packet 3
      sampleWith(sampledHeaderRecord({}, 64)),                       // none: no header bytes
      sampleWith(sampledHeaderRecord(shortUdp, 20)),                 // Ethernet, length 20 < 60 bytes: packet 4
      sampleWith(sampledHeaderRecord(filler(60), 64, 4, 2)),         // none: token bus
  });
  Xdr v4Header = Xdr().u32(1).u32(166).u32(162).bytes(udpV6Frame());  // no stripped-bytes word
  Xdr second = v4Datagram({flowSampleV2V4(plain, 2, ipv4DataRecordBody(), {}),  // none: IPv4 summary
                           flowSampleV2V4(plain, 3, ipv6DataRecordBody(), {}),  // none: IPv6 summary
                           flowSampleV2V4(plain, 1, v4Header, {})});            // Ethernet: packet 5
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  pcap.record(first.data(), kCaptureSec, {}, kCaptureUsec);
  // A second later and at 999 microseconds: packet 5 must show 1700000001.000999, the time of its
  // own datagram, with the microseconds padded to six digits.
  pcap.record(second.data(), kCaptureSec + 1, {}, 999);
  RunResult s = runSflowdump({"-t", "-r", writeTempFile(pcap.str())});
  ASSERT_EQ(s.exitCode, 0);
  PeerResult t = runPeer({"tcpdump", "-r", "-", "-nn", "-e", "-tt"}, s.out);
  EXPECT_EQ(t.exitCode, 0);
  EXPECT_EQ(t.err, kTcpdumpBanner);
  expectNoComplaint(t);
  const std::vector<std::string> expected = {
      "1700000000.250001 00:11:22:33:44:55 > 66:77:88:99:aa:bb, ethertype IPv4 (0x0800), length 1518: "
      "192.0.2.10.40000 > 198.51.100.20.443: Flags [P.], seq 4096:5556, ack 0, win 64240, length 1460",
      "1700000000.250001 00:00:00:00:00:00 > 00:00:00:00:00:00, ethertype IPv4 (0x0800), length 62: "
      "10.1.1.1.5000 > 10.1.1.2.6000: UDP, length 20",
      "1700000000.250001 00:00:00:00:00:00 > 00:00:00:00:00:00, ethertype IPv6 (0x86dd), length 162: "
      "2001:db8::1.40001 > 2001:db8::2.9999: UDP, length 100",
      "1700000000.250001 00:11:22:33:44:55 > 66:77:88:99:aa:bb, ethertype IPv4 (0x0800), length 60: "
      "10.1.1.3.5000 > 10.1.1.4.6000: UDP, length 18",
      "1700000001.000999 66:77:88:99:aa:bb > 00:11:22:33:44:55, ethertype IPv6 (0x86dd), length 166: "
      "2001:db8::1.40001 > 2001:db8::2.9999: UDP, length 100",
  };
  // Compares the order too: five packets from fourteen samples, in the order the samples were
  // sent, with zero addresses on the two that came as bare IP.
  EXPECT_EQ(lines(t.out), expected);
}

}  // namespace
