// Capture input puts IP fragments back together before decoding the sFlow
// datagram they carry (RFC 791 for IPv4; RFC 8200 section 4.5 for IPv6):
// any order, repeated and overlapping pieces, missing ones, and the bounds
// on what is held (pending datagrams, pending bytes, capture time).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/pcapng.h"
#include "kit/peers.h"
#include "kit/sflow.h"

using namespace frames;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kBanner = "pcap version=2.4 snaplen=65535 linktype=1 \n";
const char* const kIPv4Source = "192.0.2.1";
const char* const kIPv6Source = "2001:0db8:0000:0000:0000:0000:0000:0001";

// A datagram of `samples` compact counter samples, each with one radio
// block (8 + 12 + 8 + 12 = 40 bytes a sample); with the 28-byte header,
// 100 samples make 4028 bytes, 4036 in UDP: three 1500-byte Ethernet frames.
Bytes bigDatagram(uint32_t sequence, uint32_t samples = 100) {
  std::vector<Xdr> list;
  for (uint32_t i = 0; i < samples; ++i)
    list.push_back(counterSample(i, 0, 1, {fixedCounterBlock(kRadioLayout, {i, 2 * i, 3 * i})}));
  return datagram(DatagramHeader{.sequence = sequence}, list).data();
}

// Its text dump: the datagram header, then each sample and its block.
std::string bigDump(uint32_t sequence, const std::string& source, uint32_t samples = 100,
                    const std::string& captureTime = "") {
  std::ostringstream s;
  s << "startDatagram =================================\n"
    << "datagramSourceIP " << source << "\n"
    << "datagramSize " << 28 + 40 * samples << "\n"
    << "unixSecondsUTC <clock>\n";
  if (!captureTime.empty()) s << "pcapTimestamp " << captureTime << "\n\n";
  s << "datagramVersion 5\nagentSubId 0\nagent 10.0.0.1\n"
    << "packetSequenceNo " << sequence << "\nsysUpTime 1000\nsamplesInPacket " << samples << "\n";
  for (uint32_t i = 0; i < samples; ++i)
    s << "startSample ----------------------\n"
      << "sampleType_tag 0:2\nsampleType COUNTERSSAMPLE\nsampleSequenceNo " << i << "\nsourceId 0:1\n"
      << "counterBlock_tag 0:1002\nradio_elapsed_time " << i << "\nradio_on_channel_time " << 2 * i
      << "\nradio_on_channel_busy_time " << 3 * i << "\n"
      << "endSample   ----------------------\n";
  s << "endDatagram   =================================\n";
  return s.str();
}

std::string incomplete(uint32_t record, const std::string& reason) {
  return "incomplete IP datagram begun in capture record " + std::to_string(record) + " (" + reason +
         "): skipped\n";
}

Bytes slice(const Bytes& b, uint32_t from, uint32_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// The bytes [from, to) of an IP payload as one fragment in an Ethernet
// frame: the offset in 8-byte units and the more-fragments flag.
struct Fragmenter {
  Bytes payload;
  bool ipv6 = false;
  uint32_t identification = 0x1234;
  std::array<uint8_t, 4> source = {192, 0, 2, 1};
  uint8_t ipv6NextHeader = 17;

  Bytes piece(uint32_t from, bool more, const Bytes& data) const {
    if (ipv6) {
      IPv6Fields f{.protocol = ipv6NextHeader,
                   .extensions = {ipv6FragmentHeader(static_cast<uint16_t>(from / 8), more, identification)}};
      return ethernetFrame(0x86DD, ipv6Packet(f, data));
    }
    IPv4Fields f{.src = source,
                 .fragmentWord = static_cast<uint16_t>((more ? 0x2000 : 0) | from / 8),
                 .identification = static_cast<uint16_t>(identification)};
    return ethernetFrame(0x0800, ipv4Packet(f, data));
  }
  // More fragments follow unless the piece reaches the payload's end.
  Bytes operator()(uint32_t from, uint32_t to) const {
    return piece(from, to < payload.size(), slice(payload, from, to));
  }
};

RunResult decodeFrames(const std::vector<Bytes>& frames, std::string* path = nullptr) {
  PcapWriter pcap;
  for (const Bytes& f : frames) pcap.record(f);
  std::string file = writeTempFile(pcap.str());
  if (path) *path = file;
  RunResult r = runSflowdump({"-r", file});
  r.out = maskClock(r.out);
  return r;
}

struct ReassemblyCase {
  const char* name;
  std::vector<Bytes> frames;
  std::string out;
  std::string err;  // after the banner
};

void PrintTo(const ReassemblyCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReassemblyCase> reassemblyCases() {
  const Bytes udp = udpSegment(bigDatagram(1));  // 4036 bytes
  const Fragmenter v4{udp};
  const Fragmenter v6{udp, true};
  const std::string dump4 = bigDump(1, kIPv4Source);
  const std::string dump6 = bigDump(1, kIPv6Source);

  // The middle piece of three, with one byte of its first 480 changed:
  // they overlap the first piece.
  Bytes changed = slice(udp, 1000, 2960);
  changed[100] ^= 0xFF;

  // UDP says 4100 bytes, the fragments hold 4036.
  Bytes longUdp = udpSegment(bigDatagram(1), 50000, 6343, 4100);
  // UDP says 4036 bytes, the fragments hold 8 more: the datagram ends where
  // UDP says, as in a frame that is not fragmented.
  Bytes shortUdp = concat(udp, Bytes(8, 0xEE));

  // An IPv6 destination options header (8 bytes: next header 17, length
  // 0, a PadN option of 4 bytes) in front of UDP, inside the fragmentable
  // part; the fragment header names it as the next header.
  Bytes options = {17, 0, 1, 4, 0, 0, 0, 0};
  Fragmenter v6Options{concat(options, udp), true};
  v6Options.ipv6NextHeader = 60;
  Bytes tcpOptions = options;
  tcpOptions[0] = 6;
  Fragmenter v6Tcp{concat(tcpOptions, Bytes(3000, 0)), true};
  v6Tcp.ipv6NextHeader = 60;

  // Two datagrams at once: their own identification, or their own source.
  Fragmenter second{udpSegment(bigDatagram(2))};
  second.identification = 0x4321;
  Fragmenter otherSource{udpSegment(bigDatagram(2))};
  otherSource.source = {192, 0, 2, 9};
  // A new datagram that reuses the identification of one completed before.
  Fragmenter reused{udpSegment(bigDatagram(2))};

  // The last piece is 4 bytes: 24 in IP, 38 in Ethernet, padded to 60.
  Bytes tinyLast = v4(4032, 4036);
  tinyLast.resize(60, 0);

  return {
      {"IPv4TwoInOrder", {v4(0, 2024), v4(2024, 4036)}, dump4, ""},
      {"IPv4ThreeInOrder", {v4(0, 1480), v4(1480, 2960), v4(2960, 4036)}, dump4, ""},
      {"IPv4ThreeReversed", {v4(2960, 4036), v4(1480, 2960), v4(0, 1480)}, dump4, ""},
      {"IPv4ThreeMiddleFirst", {v4(1480, 2960), v4(2960, 4036), v4(0, 1480)}, dump4, ""},
      {"IPv4MiddleDuplicated", {v4(0, 1480), v4(1480, 2960), v4(1480, 2960), v4(2960, 4036)}, dump4, ""},
      {"IPv4EveryFragmentTwice",
       {v4(0, 1480), v4(0, 1480), v4(1480, 2960), v4(1480, 2960), v4(2960, 4036), v4(2960, 4036)}, dump4, ""},
      {"IPv4OverlapWithTheSameBytes", {v4(0, 1480), v4(1000, 2960), v4(2960, 4036)}, dump4, ""},
      {"IPv4PieceCoveringTwoOthers", {v4(1480, 2960), v4(1000, 1480), v4(0, 2960), v4(2960, 4036)}, dump4, ""},
      {"IPv4OverlapWithOtherBytes", {v4(0, 1480), v4.piece(1000, true, changed), v4(2960, 4036)}, "",
       incomplete(1, "overlapping fragments differ")},
      {"IPv4MiddleMissing", {v4(0, 1480), v4(2960, 4036)}, "", incomplete(1, "the capture ended")},
      {"IPv4FirstMissing", {v4(1480, 2960), v4(2960, 4036)}, "", incomplete(1, "the capture ended")},
      {"IPv4LastMissing", {v4(0, 1480), v4(1480, 2960)}, "", incomplete(1, "the capture ended")},
      {"IPv4TwoLastFragmentsDisagree", {v4(0, 1480), v4(2960, 4036), v4.piece(1480, false, slice(udp, 1480, 2960))},
       "", incomplete(1, "its fragments disagree on its length")},
      {"IPv4FragmentBeyondTheLast", {v4(2960, 4036), v4.piece(4032, true, Bytes(8, 0)), v4(0, 2960)}, "",
       incomplete(1, "its fragments disagree on its length")},
      {"IPv4LastFragmentPaddedToTheEthernetMinimum", {v4(0, 4032), tinyLast}, dump4, ""},
      {"IPv4TwoDatagramsInterleaved", {v4(0, 2024), second(0, 2024), second(2024, 4036), v4(2024, 4036)},
       bigDump(2, kIPv4Source) + dump4, ""},
      {"IPv4SameIdentificationFromAnotherSource",
       {v4(0, 2024), otherSource(0, 2024), v4(2024, 4036), otherSource(2024, 4036)},
       dump4 + bigDump(2, "192.0.2.9"), ""},
      {"IPv4IdentificationReusedAfterCompletion",
       {v4(0, 2024), v4(2024, 4036), v4(2024, 4036), reused(0, 2024), reused(2024, 4036)},
       dump4 + bigDump(2, kIPv4Source), ""},
      {"UdpLengthBeyondTheReassembledBytes", {Fragmenter{longUdp}(0, 2024), Fragmenter{longUdp}(2024, 4036)}, "",
       "reassembled IP datagram begun in capture record 1 has 4036 UDP bytes, but its UDP length is 4100: "
       "skipped\n"},
      {"UdpLengthShorterThanTheReassembledBytes",
       {Fragmenter{shortUdp}(0, 2024), Fragmenter{shortUdp}(2024, 4044)}, dump4, ""},

      {"IPv6TwoInOrder", {v6(0, 2024), v6(2024, 4036)}, dump6, ""},
      {"IPv6ThreeReversed", {v6(2960, 4036), v6(1480, 2960), v6(0, 1480)}, dump6, ""},
      {"IPv6RepeatedAndOverlapping", {v6(0, 1480), v6(1000, 2960), v6(0, 1480), v6(2960, 4036), v6(2960, 4036)},
       dump6, ""},
      {"IPv6OverlapWithOtherBytes", {v6(0, 1480), v6.piece(1000, true, changed), v6(2960, 4036)}, "",
       incomplete(1, "overlapping fragments differ")},
      {"IPv6OneMissing", {v6(2960, 4036), v6(0, 1480)}, "", incomplete(1, "the capture ended")},
      {"IPv6DestinationOptionsBeforeUdp", {v6Options(2968, 4044), v6Options(0, 1480), v6Options(1480, 2968)},
       dump6, ""},
      {"IPv6ReassembledTcp", {v6Tcp(0, 1480), v6Tcp(1480, 3008)}, "",
       "capture record 1 is not UDP (IP protocol 6): skipped\n"},
      {"IPv4AndIPv6Interleaved", {v6(0, 1480), v4(2960, 4036), v6(1480, 4036), v4(0, 2960)}, dump6 + dump4, ""},
  };
}

class Reassembly : public testing::TestWithParam<ReassemblyCase> {};

TEST_P(Reassembly, DecodesTheWholeDatagramOnceOrReportsItOnce) {
  const ReassemblyCase& c = GetParam();
  RunResult r = decodeFrames(c.frames);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, kBanner + c.err);
  EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Capture, Reassembly, testing::ValuesIn(reassemblyCases()),
                         [](const testing::TestParamInfo<ReassemblyCase>& info) { return info.param.name; });

// The largest datagrams: 1636 samples (65468 bytes, 65476 in UDP) in 45
// fragments of 1480 bytes and a last of 356, IPv4 in order, IPv6 shuffled.
TEST(ReassemblyBounds, LargestDatagramInFortyFiveFragments) {
  const Bytes udp = udpSegment(bigDatagram(1, 1636));
  ASSERT_EQ(udp.size(), 65476u);
  for (bool ipv6 : {false, true}) {
    Fragmenter cut{udp, ipv6};
    std::vector<Bytes> frames;
    for (uint32_t from = 0; from < udp.size(); from += 1480)
      frames.push_back(cut(from, std::min<uint32_t>(from + 1480, static_cast<uint32_t>(udp.size()))));
    ASSERT_EQ(frames.size(), 45u);
    if (ipv6) {
      std::vector<Bytes> shuffled;
      for (size_t i = 0; i < frames.size(); ++i) shuffled.push_back(frames[(i * 7) % frames.size()]);
      frames = shuffled;
    }
    RunResult r = decodeFrames(frames);
    EXPECT_EQ(r.out, bigDump(1, ipv6 ? kIPv6Source : kIPv4Source, 1636)) << ipv6;
    EXPECT_EQ(r.err, kBanner) << ipv6;
  }
}

// A datagram not completed within 30 s of capture time after its first
// fragment is given up then, not at the end; one completed at 30 s is not.
// A completed datagram is remembered for a second, to drop repeats of its
// fragments; after that a repeat begins a datagram of its own.
TEST(ReassemblyBounds, DatagramsTimeOutInCaptureTime) {
  const Bytes udp = udpSegment(bigDatagram(1));
  std::vector<Fragmenter> d(4, Fragmenter{udp});
  for (uint32_t i = 0; i < 4; ++i) d[i].identification = i + 1;
  PcapWriter pcap;
  pcap.record(d[0](0, 2024), 1000)                                                         // 1
      .record(ethernetFrame(0x0800, ipv4Packet({}, udpSegment(bigDatagram(7, 1)))), 1031)  // 2: 31 s later
      .record(d[0](2024, 4036), 1031)                                                      // 3: too late
      .record(d[1](0, 2024), 2000)                                                         // 4
      .record(d[1](2024, 4036), 2030)                                                      // 5: 30 s, in time
      .record(d[2](0, 2024), 3000, {}, 0)                                                  // 6
      .record(d[2](2024, 4036), 3030, {}, 1)                                               // 7: 1 µs too late
      .record(d[3](0, 2024), 4000)                                                         // 8
      .record(d[3](2024, 4036), 4000)                                                      // 9: complete
      .record(d[3](2024, 4036), 4000, {}, 999999)                                          // 10: a repeat
      .record(d[3](2024, 4036), 4001, {}, 1);                                              // 11: a new one
  RunResult r = runSflowdump({"-r", writeTempFile(pcap.str())});
  EXPECT_EQ(maskClock(r.out), bigDump(7, kIPv4Source, 1, "Thu Jan 01 00:17:11 1970") +
                                  bigDump(1, kIPv4Source, 100, "Thu Jan 01 00:33:50 1970") +
                                  bigDump(1, kIPv4Source, 100, "Thu Jan 01 01:06:40 1970"));
  EXPECT_EQ(r.err, kBanner + incomplete(1, "timed out after 30 s") + incomplete(3, "timed out after 30 s") +
                       incomplete(6, "timed out after 30 s") + incomplete(7, "timed out after 30 s") +
                       incomplete(11, "the capture ended"));
  EXPECT_EQ(r.exitCode, 0);
}

// At most 64 datagrams are pending: a 65th pushes out the oldest.
TEST(ReassemblyBounds, AtMost64DatagramsPending) {
  std::vector<Fragmenter> datagrams;
  for (uint32_t id = 1; id <= 65; ++id) {
    datagrams.push_back(Fragmenter{udpSegment(bigDatagram(id))});
    datagrams.back().identification = id;
  }
  std::vector<Bytes> frames;
  for (const Fragmenter& d : datagrams) frames.push_back(d(0, 2024));  // records 1 to 65
  frames.push_back(datagrams[0](2024, 4036));                          // 66: datagram 1 was pushed out
  frames.push_back(datagrams[64](2024, 4036));                         // 67: completes datagram 65
  frames.push_back(datagrams[63](2024, 4036));                         // 68: completes datagram 64
  RunResult r = decodeFrames(frames);
  EXPECT_EQ(r.out, bigDump(65, kIPv4Source) + bigDump(64, kIPv4Source));
  std::string err = kBanner + incomplete(1, "too many datagrams pending") + incomplete(2, "too many datagrams pending");
  for (uint32_t record = 3; record <= 63; ++record) err += incomplete(record, "the capture ended");
  err += incomplete(66, "the capture ended");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.exitCode, 0);
}

// At most 2 MiB of fragment data is held: 32 first fragments of 65512
// bytes take it all (64 KiB each), and a 33rd pushes out the oldest.
TEST(ReassemblyBounds, AtMostTwoMebibytesPending) {
  std::vector<Bytes> frames;
  for (uint32_t id = 1; id <= 33; ++id) {
    Fragmenter f{Bytes(65535, static_cast<uint8_t>(id))};
    f.identification = id;
    frames.push_back(f(0, 65512));
  }
  Fragmenter small{udpSegment(bigDatagram(9))};
  small.identification = 99;
  frames.push_back(small(0, 2024));  // room is made from the oldest again
  frames.push_back(small(2024, 4036));
  RunResult r = decodeFrames(frames);
  EXPECT_EQ(r.out, bigDump(9, kIPv4Source));
  std::string err = kBanner + incomplete(1, "too many bytes pending") + incomplete(2, "too many bytes pending");
  for (uint32_t record = 3; record <= 33; ++record) err += incomplete(record, "the capture ended");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.exitCode, 0);
}

// A file cut short ends the reading; what was pending is reported too.
TEST(ReassemblyBounds, FileCutShortReportsWhatWasPending) {
  const Bytes udp = udpSegment(bigDatagram(1));
  Fragmenter a{udp};
  PcapWriter pcap;
  pcap.record(a(0, 2024)).rawBytes({0, 0, 0, 0, 0});
  std::string path = writeTempFile(pcap.str());
  RunResult r = runSflowdump({"-r", path});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kBanner + "unable to read pcap packet from " + path + " : unexpected end of file\n" +
                       incomplete(1, "the capture ended"));
  EXPECT_EQ(r.exitCode, exitCode(-34));
}

// tshark, which reassembles IPv4 and IPv6 by default, decodes the same
// captures (classic pcap and pcapng) to the same samples.
TEST(ReassemblyPeers, TsharkCountsTheSameSamples) {
  const Bytes one = udpSegment(bigDatagram(1));
  const Bytes two = udpSegment(bigDatagram(2));
  Fragmenter a{one};
  Fragmenter b{two, true};
  Fragmenter c{two};
  c.identification = 7;
  Fragmenter d{one, true};
  d.identification = 8;
  const std::vector<Bytes> frames = {a(0, 1480),    a(1480, 2960), a(2960, 4036), b(2024, 4036), b(0, 2024),
                                     c(2960, 4036), c(0, 1480),    d(0, 2024),    c(1480, 2960), d(0, 2024),
                                     d(2024, 4036)};
  PcapWriter pcap;
  PcapngWriter ng;
  ng.interface({.linkType = 1});
  for (const Bytes& f : frames) {
    pcap.record(f);
    ng.enhancedPacket(0, f);
  }
  const std::string expected = bigDump(1, kIPv4Source) + bigDump(2, kIPv6Source) + bigDump(2, kIPv4Source) +
                               bigDump(1, kIPv6Source);
  for (const std::string* file : {&pcap.str(), &ng.str()}) {
    std::string path = writeTempFile(*file);
    RunResult r = runSflowdump({"-r", path});
    EXPECT_EQ(maskClock(r.out), expected);
    EXPECT_EQ(r.exitCode, 0);
    if (!havePeer("tshark")) GTEST_SKIP() << "tshark is not installed";
    PeerResult t = runPeer({"tshark", "-r", path, "-Y", "sflow", "-T", "fields", "-e", "sflow_245.sampletype"});
    ASSERT_EQ(t.exitCode, 0) << t.err;
    size_t datagrams = 0, samples = 0;
    std::istringstream lines(t.out);
    for (std::string line; std::getline(lines, line);) {
      ++datagrams;
      samples += 1 + std::count(line.begin(), line.end(), ',');
    }
    EXPECT_EQ(datagrams, 4u) << t.out;
    EXPECT_EQ(samples, 400u) << t.out;
  }
}

}  // namespace
