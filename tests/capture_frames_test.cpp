// Capture files: locating the sFlow datagram inside each frame (link
// layers, VLAN tags, IPv4 options, IPv6 extension headers, UDP) and the
// sender taken from the frame's IP header.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>

#include "input/frame_parser.h"

#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/pcapng.h"
#include "kit/sflow.h"

using namespace frames;

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kEnd = "endDatagram   =================================\n";
// The sender printed for a packet built without its own .src. A dump writes an IPv6 address as
// eight full groups, without shortening runs of zeros, so kIPv6Source has to be spelled out that
// way to match.
const char* const kIPv4Source = "192.0.2.1";
const char* const kIPv6Source = "2001:0db8:0000:0000:0000:0000:0000:0001";

// A version 5 datagram without samples: 28 bytes, fully determined.
const Bytes kDatagram = datagram({}).data();

// What the program writes to standard error on opening a classic pcap file. Standard error is
// compared for equality, so the space before the newline is part of the expected text.
std::string banner(uint32_t linkType) {
  return "pcap version=2.4 snaplen=65535 linktype=" + std::to_string(linkType) + " \n";
}

// The dump of kDatagram as decoded from a frame sent by `source`.
std::string dumpFrom(const std::string& source, uint32_t size = 28) {
  std::string s = datagramPrologue(size, 5, "10.0.0.1", 0, 1, 1000, 0) + kEnd;
  return std::regex_replace(s, std::regex("datagramSourceIP 0.0.0.0\n"), "datagramSourceIP " + source + "\n");
}

// The 28-byte datagram behind an 8-byte UDP header, 36 bytes in all. With a 20-byte IPv4 header
// and a 14-byte Ethernet header in front, the datagram starts at byte 14 + 20 + 8 = 42.
Bytes udp() { return udpSegment(kDatagram); }
Bytes v4(const IPv4Fields& f = {}) { return ipv4Packet(f, udp()); }
Bytes v6(const IPv6Fields& f = {}) { return ipv6Packet(f, udp()); }
// Filler of the size of a TCP header without options. What marks the packet as TCP is the protocol
// number given to the IP header, not these bytes.
Bytes tcpSegment() { return Bytes(20, 0x11); }

// Writes each frame as one record of a temporary pcap file and runs the program on it. Messages
// number the records from 1, so frames[0] is "capture record 1".
RunResult decodeFrames(uint32_t linkType, const std::vector<Bytes>& frames) {
  PcapWriter pcap(PcapOptions{.linktype = linkType});
  for (const Bytes& f : frames) pcap.record(f);
  RunResult r = runSflowdump({"-r", writeTempFile(pcap.str())});
  // The dump holds the time of decoding, which differs from run to run; masked, it can be compared
  // with fixed text. Standard error is left as it is.
  r.out = maskClock(r.out);
  return r;
}

// One frame, stored alone in a capture file, and everything the program should print for it. An
// empty `out` means that no datagram may be decoded.
struct FrameCase {
  const char* name;
  uint32_t linkType;
  Bytes frame;
  std::string out;  // expected standard output
  std::string err;  // expected standard error after the banner
};

std::vector<FrameCase> frameCases() {
  // Zeros put after the end of the IP packet. The expected size stays 28, so a datagram that ran
  // on to the end of the frame would fail the case.
  const Bytes padding(16, 0);
  return {
      // Link layers, each with the IP versions it carries.
      {"EthernetIPv4", 1, ethernetFrame(0x0800, v4()), dumpFrom(kIPv4Source), ""},
      {"EthernetIPv6", 1, ethernetFrame(0x86DD, v6()), dumpFrom(kIPv6Source), ""},
      {"Ethernet8021Q", 1, ethernetFrame(0x0800, v4(), {{0x8100, 10}}), dumpFrom(kIPv4Source), ""},
      {"EthernetStackedTags", 1, ethernetFrame(0x86DD, v6(), {{0x88A8, 100}, {0x8100, 10}, {0x9100, 7}}),
       dumpFrom(kIPv6Source), ""},
      {"LinuxCookedV1", 113, linuxCookedV1(0x0800, v4()), dumpFrom(kIPv4Source), ""},
      {"LinuxCookedV1WithVlanTag", 113, linuxCookedV1(0x8100, concat({0x00, 0x0A, 0x86, 0xDD}, v6())),
       dumpFrom(kIPv6Source), ""},
      {"LinuxCookedV2", 276, linuxCookedV2(0x86DD, v6()), dumpFrom(kIPv6Source), ""},
      {"LinuxCookedV2IPv4", 276, linuxCookedV2(0x0800, v4()), dumpFrom(kIPv4Source), ""},
      {"RawIPCarryingIPv4", 101, v4(), dumpFrom(kIPv4Source), ""},
      {"RawIPCarryingIPv6", 101, v6(), dumpFrom(kIPv6Source), ""},
      {"RawIPv4", 228, v4(), dumpFrom(kIPv4Source), ""},
      {"RawIPv6", 229, v6(), dumpFrom(kIPv6Source), ""},
      {"BsdLoopbackIPv4", 0, bsdLoopback(2, v4()), dumpFrom(kIPv4Source), ""},
      {"BsdLoopbackIPv4BigEndian", 0, bsdLoopback(2, v4(), true), dumpFrom(kIPv4Source), ""},
      {"BsdLoopbackIPv6Family24", 0, bsdLoopback(24, v6()), dumpFrom(kIPv6Source), ""},
      {"BsdLoopbackIPv6Family28", 0, bsdLoopback(28, v6(), true), dumpFrom(kIPv6Source), ""},
      {"BsdLoopbackIPv6Family30", 0, bsdLoopback(30, v6()), dumpFrom(kIPv6Source), ""},

      // IP header variants.
      {"IPv4Options", 1,
       ethernetFrame(0x0800, v4({.options = {0x94, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}})),
       dumpFrom(kIPv4Source), ""},
      // A fragment header of offset 0 without more fragments holds the
      // whole packet (RFC 8200 4.5), and so does IPv4 with DF.
      {"IPv6ExtensionHeaders", 1,
       ethernetFrame(0x86DD, v6({.extensions = {ipv6OptionsHeader(0, 8), ipv6OptionsHeader(60, 24),
                                                ipv6OptionsHeader(43, 16), ipv6FragmentHeader(0, false),
                                                ipv6AuthenticationHeader(16)}})),
       dumpFrom(kIPv6Source), ""},
      {"IPv4DontFragment", 228, v4({.fragmentWord = 0x4000}), dumpFrom(kIPv4Source), ""},
      {"IPv4MappedIPv6SourceShowsDotted", 229,
       v6({.src = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 51, 100, 7}}), dumpFrom("198.51.100.7"), ""},

      // The datagram ends where UDP says, and never past the captured bytes.
      {"EthernetPaddingAfterUdpIsNotDatagram", 1, concat(ethernetFrame(0x0800, v4()), padding),
       dumpFrom(kIPv4Source), ""},
      {"UdpLengthBeyondCapturedBytes", 228, ipv4Packet({}, udpSegment(kDatagram, 50000, 6343, 200)),
       dumpFrom(kIPv4Source), ""},

      // IP packets that carry no datagram are skipped.
      {"TcpOverIPv4", 1, ethernetFrame(0x0800, ipv4Packet({.protocol = 6}, tcpSegment())), "",
       "capture record 1 is not UDP (IP protocol 6): skipped\n"},
      {"Icmpv6AfterExtensionHeader", 229,
       ipv6Packet({.protocol = 58, .extensions = {ipv6OptionsHeader(0, 8)}}, Bytes(8, 0)), "",
       "capture record 1 is not UDP (IP protocol 58): skipped\n"},
      {"TcpFragmentOverIPv4", 1, ethernetFrame(0x0800, ipv4Packet({.protocol = 6, .fragmentWord = 185}, kDatagram)),
       "", "capture record 1 is not UDP (IP protocol 6): skipped\n"},
      {"TcpFragmentOverIPv6", 229,
       ipv6Packet({.protocol = 6, .extensions = {ipv6FragmentHeader(0, true)}}, Bytes(64, 0)), "",
       "capture record 1 is not UDP (IP protocol 6): skipped\n"},

      // A lone fragment waits for the rest, which never comes. Fragments
      // other than the last hold a multiple of 8 bytes.
      {"IPv4FirstFragmentAlone", 228, ipv4Packet({.fragmentWord = 0x2000}, Bytes(32, 0x11)), "",
       "incomplete IP datagram begun in capture record 1 (the capture ended): skipped\n"},
      {"IPv4LaterFragmentAlone", 1, ethernetFrame(0x0800, ipv4Packet({.fragmentWord = 185}, kDatagram)), "",
       "incomplete IP datagram begun in capture record 1 (the capture ended): skipped\n"},
      {"IPv6FirstFragmentAlone", 229, ipv6Packet({.extensions = {ipv6FragmentHeader(0, true)}}, Bytes(32, 0x11)), "",
       "incomplete IP datagram begun in capture record 1 (the capture ended): skipped\n"},
      {"IPv6LaterFragmentAlone", 276,
       linuxCookedV2(0x86DD, ipv6Packet({.extensions = {ipv6FragmentHeader(185, false)}}, kDatagram)), "",
       "incomplete IP datagram begun in capture record 1 (the capture ended): skipped\n"},

      // Fragments that no reassembly may take (RFC 791, RFC 8200 4.5).
      {"FragmentNotAMultipleOf8WithMoreToCome", 228, ipv4Packet({.fragmentWord = 0x2000 | 3}, kDatagram), "",
       "capture record 1 is an IP fragment that cannot be reassembled (more fragments follow but its length is "
       "not a multiple of 8): skipped\n"},
      {"FragmentEndingBeyond65535Bytes", 228, ipv4Packet({.fragmentWord = 8191}, Bytes(8, 0)), "",
       "capture record 1 is an IP fragment that cannot be reassembled (it ends beyond 65535 bytes): skipped\n"},
      {"IPv6FragmentEndingBeyond65535Bytes", 229,
       ipv6Packet({.extensions = {ipv6FragmentHeader(8191, false)}}, Bytes(8, 0)), "",
       "capture record 1 is an IP fragment that cannot be reassembled (it ends beyond 65535 bytes): skipped\n"},
      {"FragmentLongerThanCaptured", 228,
       [] {
         // The flag 0x2000 (more fragments, offset 0) makes this a first fragment of 20 + 64 = 84
         // bytes. Cutting 8 leaves 76 while the header still says 84. The 56 data bytes left are
         // still a multiple of 8, so the length rule cannot be what rejects it.
         Bytes p = ipv4Packet({.fragmentWord = 0x2000}, Bytes(64, 0));
         p.resize(p.size() - 8);
         return p;
       }(),
       "",
       "capture record 1 is an IP fragment that cannot be reassembled (its IP length exceeds the captured "
       "bytes): skipped\n"},
      {"IPv6JumboFragment", 229,
       [] {
         // All 64 data bytes are present and they are a multiple of 8, so only the payload length,
         // cleared below, stands in the way of reassembly.
         Bytes p = ipv6Packet({.extensions = {ipv6FragmentHeader(0, true)}}, Bytes(64, 0));
         p[4] = p[5] = 0;  // payload length 0: a jumbo payload
         return p;
       }(),
       "",
       "capture record 1 is an IP fragment that cannot be reassembled (a jumbo payload cannot be fragmented): "
       "skipped\n"},

      // Frames without link/IP/UDP structure keep the fixed offset and the
      // unknown sender: 42 bytes for Ethernet, 0 for other link types.
      {"EthernetUnknownEtherType", 1, concat(ethernetFrame(0x88B5, Bytes(28, 0)), kDatagram), dumpFrom("0.0.0.0"),
       ""},
      {"EthernetBrokenIPv4Header", 1, concat(ethernetFrame(0x0800, Bytes(28, 0)), kDatagram), dumpFrom("0.0.0.0"),
       ""},
      {"RawIPHoldingBareDatagram", 101, kDatagram, dumpFrom("0.0.0.0"), ""},
      {"UserLinkTypeIsAlwaysBare", 147, kDatagram, dumpFrom("0.0.0.0"), ""},
      {"EthernetShorterThanFixedHeader", 1, ethernetFrame(0x88B5, Bytes(6, 0)), "",
       "pcap record of 20 bytes is shorter than its 42-byte Ethernet/IPv4/UDP header: skipped\n"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class CapturedFrame : public testing::TestWithParam<FrameCase> {};

// Both streams are compared whole, so an extra message fails a case just as a missing one does.
// The exit code is 0 for skipped frames too: a skip is reported but is not an error.
TEST_P(CapturedFrame, LocatesDatagramAndSender) {
  const FrameCase& c = GetParam();
  RunResult r = decodeFrames(c.linkType, {c.frame});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, banner(c.linkType) + c.err);
  EXPECT_EQ(r.exitCode, 0);
}

// The case name becomes the end of the test name, as in
// Capture/CapturedFrame.LocatesDatagramAndSender/EthernetIPv4. Names must therefore be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Capture, CapturedFrame, testing::ValuesIn(frameCases()),
                         [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// Records 1, 3 and 6 decode, with a different kind of skip at 2, 4 and 5. Record 4 has more
// fragments to come but 28 bytes of data, and 28 is not a multiple of 8. Record 5 has the same
// length and is accepted as a last fragment, at offset 185 * 8 = 1480.
TEST(CaptureFrames, SkipMessagesNameTheRecordAndDecodingGoesOn) {
  RunResult r = decodeFrames(1, {ethernetFrame(0x0800, v4()),
                                 ethernetFrame(0x0800, ipv4Packet({.protocol = 6}, tcpSegment())),
                                 ethernetFrame(0x86DD, v6()),
                                 ethernetFrame(0x0800, ipv4Packet({.fragmentWord = 0x2000 | 3}, kDatagram)),
                                 ethernetFrame(0x0800, ipv4Packet({.fragmentWord = 185}, kDatagram)),
                                 ethernetFrame(0x0800, v4())});
  EXPECT_EQ(r.out, dumpFrom(kIPv4Source) + dumpFrom(kIPv6Source) + dumpFrom(kIPv4Source));
  // Records 2 and 4 are reported when they are read. Record 5 could still be completed by a later
  // record, so its message comes only at the end of the capture, after record 6 has been decoded.
  EXPECT_EQ(r.err, banner(1) + "capture record 2 is not UDP (IP protocol 6): skipped\n" +
                       "capture record 4 is an IP fragment that cannot be reassembled (more fragments follow but "
                       "its length is not a multiple of 8): skipped\n" +
                       "incomplete IP datagram begun in capture record 5 (the capture ended): skipped\n");
  EXPECT_EQ(r.exitCode, 0);
}

// Frames cut anywhere inside their headers are read only within their
// captured bytes (each cut lives in a buffer of exactly its size) and fall
// back to the fixed offset; with every header present the payload is empty.
TEST(CaptureFrames, TruncatedHeadersAreReadWithinTheCapturedBytes) {
  // Each frame must end with the last byte of kDatagram, because the loop finds the end of the
  // headers by counting back from the end of the frame. Padding added to an entry would break
  // that.
  const std::vector<std::pair<uint32_t, Bytes>> frames = {
      {1, ethernetFrame(0x86DD, v6({.extensions = {ipv6OptionsHeader(0, 8), ipv6FragmentHeader(0, false),
                                                   ipv6AuthenticationHeader(16)}}),
                        {{0x88A8, 1}, {0x8100, 2}})},
      {1, ethernetFrame(0x0800, v4({.options = {1, 1, 1, 0}}))},
      {113, linuxCookedV1(0x0800, v4())},
      {276, linuxCookedV2(0x86DD, v6())},
      {0, bsdLoopback(30, v6())},
      {101, v4()},
  };
  for (const auto& [linkType, frame] : frames) {
    // For the raw IPv4 frame this is 56 - 28 = 28: 20 bytes of IP header and 8 of UDP.
    size_t headerEnd = frame.size() - kDatagram.size();
    for (size_t n = 0; n <= headerEnd; ++n) {
      // A cut taken inside the whole frame would hide a read past its end, whereas here a memory
      // checker such as AddressSanitizer can report it. The cut of 0 bytes gets one byte of
      // storage, but the length passed on is still 0.
      auto cut = std::make_unique<uint8_t[]>(n == 0 ? 1 : n);
      std::memcpy(cut.get(), frame.data(), n);
      // Calls the parser directly, since the kind, offset and length it finds do not show in the
      // program's output.
      FrameContents contents = parseCapturedFrame(linkType, cut.get(), static_cast<uint32_t>(n));
      if (n < headerEnd) {
        EXPECT_EQ(contents.kind, FrameKind::kUnrecognised) << "link type " << linkType << " cut at " << n;
      } else {
        EXPECT_EQ(contents.kind, FrameKind::kUdp) << "link type " << linkType;
        EXPECT_EQ(contents.payloadOffset, headerEnd);
        // The UDP header still announces 28 bytes of payload, but none were captured, and the
        // captured bytes set the limit.
        EXPECT_EQ(contents.payloadLength, 0u);
      }
    }
  }
}


// The agents' captures (Ethernet, IPv4, UDP) decode as they did with the
// datagram at byte 42, now with the sender from the IP header.
TEST(CaptureFrames, RealAgentCapturesDecodeAsBeforeWithTheirSender) {
  for (const char* name : {"ovs_rate1_hdr128.pcap", "pmacct_veth_vlan_rate2.pcap"}) {
    std::string file = readFile(std::string(SFLOWDUMP_EXAMPLES) + "/" + name);
    // A classic pcap file starts with a 24-byte file header, and the records follow it.
    ASSERT_GT(file.size(), 24u) << name;
    // The same records with the 42 header bytes cut off, as bare datagrams.
    PcapWriter bare(PcapOptions{.linktype = kBareDatagramLinkType});
    size_t records = 0;
    // Each record is a 16-byte header followed by its captured bytes. With 100 bytes captured, the
    // next record starts 16 + 100 = 116 bytes further on.
    for (size_t at = 24; at + 16 <= file.size(); ++records) {
      // Seconds, microseconds, captured length and original length, read in the byte order of the
      // host, so the example files must have been written in that order. Copying them out avoids a
      // misaligned read.
      uint32_t header[4];
      std::memcpy(header, file.data() + at, 16);
      const auto* frame = reinterpret_cast<const uint8_t*>(file.data() + at + 16);
      // The capture time is carried over so that the time lines in both dumps agree. Each frame
      // needs at least 42 captured bytes, or the range would end before it begins.
      bare.record(Bytes(frame + 42, frame + header[2]), header[0], {}, header[1]);
      at += 16 + header[2];
    }
    // Keeps the comparison from passing on empty or nearly empty output, should the walk above
    // find few records.
    ASSERT_GT(records, 10u) << name;
    RunResult framed = runSflowdump({"-r", std::string(SFLOWDUMP_EXAMPLES) + "/" + name});
    RunResult fixed = runSflowdump({"-r", writeTempFile(bare.str())});
    std::string expected = std::regex_replace(maskClock(fixed.out), std::regex("datagramSourceIP 0.0.0.0\n"),
                                              "datagramSourceIP 127.0.0.1\n");
    EXPECT_EQ(maskClock(framed.out), expected) << name;
    EXPECT_EQ(framed.exitCode, 0) << name;
    // Standard error is searched for this one text and not compared as a whole.
    EXPECT_EQ(framed.err.find("caught exception"), std::string::npos) << name;
  }
}

}  // namespace
