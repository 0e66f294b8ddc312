// Capture file formats: nanosecond pcap, pcapng (byte orders, sections,
// interfaces, packet and other blocks, timestamps) and malformed pcapng.
#include <gtest/gtest.h>

#include <regex>

#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/pcapng.h"
#include "kit/sflow.h"

using namespace frames;

namespace {

using Bytes = std::vector<uint8_t>;

// Follows the prologue directly in dumpOf, because the datagrams of these tests contain no
// samples.
const char* const kEnd = "endDatagram   =================================\n";
// The sender addresses the kit's packet builders use by default, in the form the dump prints them:
// the IPv6 address with all its digits, not shortened.
const char* const kIPv4Source = "192.0.2.1";
const char* const kIPv6Source = "2001:0db8:0000:0000:0000:0000:0000:0001";
// An exit status keeps only the low 8 bits, so -36 is seen as 256 - 36 = 220.
constexpr int kMalformedPcapng = 220;  // exit(-36)
// Types of blocks that hold no packets. The reader has to step over them by their length, and the
// malformed cases show that this length is checked for them too.
constexpr uint32_t kCustomBlock = 0x00000BAD;
constexpr uint32_t kNameResolutionBlock = 4;
constexpr uint32_t kInterfaceStatisticsBlock = 5;

// No samples, so the payload is just the 28-byte header that dumpOf expects. The sequence number
// is what tells the frames of a file apart in the output.
Bytes sflow(uint32_t sequence) { return datagram(DatagramHeader{.sequence = sequence}, {}).data(); }

Bytes ethernetIPv4(uint32_t sequence) { return ethernetFrame(0x0800, ipv4Packet({}, udpSegment(sflow(sequence)))); }
Bytes rawIPv6(uint32_t sequence) { return ipv6Packet({}, udpSegment(sflow(sequence))); }

// The dump of sflow(sequence) sent by `source`; `captureTime` is the
// 24-character time text of the capture, or empty for none.
std::string dumpOf(uint32_t sequence, const std::string& source, const std::string& captureTime = "") {
  std::string s = datagramPrologue(28, 5, "10.0.0.1", 0, sequence, 1000, 0) + kEnd;
  s = std::regex_replace(s, std::regex("datagramSourceIP 0.0.0.0\n"), "datagramSourceIP " + source + "\n");
  // A capture time adds a pcapTimestamp line and an empty line behind the clock line.
  if (!captureTime.empty())
    s = std::regex_replace(s, std::regex("unixSecondsUTC <clock>\n"),
                           "unixSecondsUTC <clock>\npcapTimestamp " + captureTime + "\n\n");
  return s;
}

// Runs the program on a temporary file with the given content. The path is handed out on request
// because the error messages contain it, and the clock text is masked so that the output can be
// compared with dumpOf.
RunResult decodeFile(const std::string& content, std::string* path = nullptr) {
  std::string file = writeTempFile(content);
  if (path) *path = file;
  RunResult r = runSflowdump({"-r", file});
  r.out = maskClock(r.out);
  return r;
}

// The space before the line end belongs to the program's output. In pcapng a snapshot length of 0
// means no limit, and it is printed as 0.
std::string interfaceLine(uint32_t id, uint32_t linkType, uint32_t snaplen = 0) {
  return "pcapng interface=" + std::to_string(id) + " snaplen=" + std::to_string(snaplen) +
         " linktype=" + std::to_string(linkType) + " \n";
}
// Expected once for each section header that is accepted, so a file with two sections has it
// twice.
const char* const kSectionLine = "pcapng version=1.0 \n";

// ---- classic pcap with nanosecond timestamps ----

TEST(CaptureFormats, NanosecondAndMicrosecondPcapInBothByteOrders) {
  // The two magic numbers tell microsecond from nanosecond files. As the time text ends at whole
  // seconds, all four combinations must give the same output.
  for (uint32_t magic : {0xA1B2C3D4u, 0xA1B23C4Du}) {
    for (bool swapped : {false, true}) {
      PcapWriter pcap(PcapOptions{.linktype = 1, .swapped = swapped, .magic = magic});
      pcap.record(ethernetIPv4(1), 86400, {}, 999999999);  // 1970-01-02, fraction unused
      // Two days, one hour, one minute and one second after the epoch: 3661 = 3600 + 60 + 1.
      pcap.record(ethernetIPv4(2), 2 * 86400 + 3661);
      RunResult r = decodeFile(pcap.str());
      EXPECT_EQ(r.out, dumpOf(1, kIPv4Source, "Fri Jan 02 00:00:00 1970") +
                           dumpOf(2, kIPv4Source, "Sat Jan 03 01:01:01 1970"))
          << std::hex << magic << " swapped " << swapped;
      EXPECT_EQ(r.err, "pcap version=2.4 snaplen=65535 linktype=1 \n");
      EXPECT_EQ(r.exitCode, 0);
    }
  }
}

TEST(CaptureFormats, OtherMagicNumbersAreStillRefused) {
  // Two of these are close to numbers that mean something in pcapng: 0x0A0D0D0B is one more than
  // the section header's block type, and 0x4D3C2B1A is the byte-order magic with its bytes
  // reversed. Neither may open a file as pcap or pcapng.
  for (uint32_t magic : {0x12345678u, 0x0A0D0D0Bu, 0x4D3C2B1Au}) {
    std::string path;
    RunResult r = decodeFile(PcapWriter(PcapOptions{.magic = magic}).str(), &path);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "%s not recognized as a tcpdump file\n(magic number = %08x instead of a1b2c3d4)\n", path.c_str(),
                  magic);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.exitCode, exitCode(-31));
  }
}

// ---- pcapng ----

class Pcapng : public testing::TestWithParam<bool> {};  // the file's byte order is swapped

// Packets must be decoded by the link type of their own interface. A simple packet block names no
// interface and belongs to the first of its section, so frame 3 is read as Ethernet although
// interface 1 was described last.
TEST_P(Pcapng, InterfacesOfDifferentLinkTypesAndOtherBlocksSkipped) {
  PcapngWriter ng(GetParam());
  // The bodies of 6 and 7 bytes are not multiples of 4, so skipping these blocks has to take their
  // padding into account.
  ng.interface({.linkType = 1})
      .block(kCustomBlock, {0, 0, 0x7F, 0xFF, 'x', 'y'})  // private enterprise number, then data
      .interface({.linkType = 229, .snaplen = 262144})
      .enhancedPacket(0, ethernetIPv4(1))
      .block(kNameResolutionBlock, {0, 0, 0, 0})
      .enhancedPacket(1, rawIPv6(2))
      .simplePacket(ethernetIPv4(3))
      .block(kInterfaceStatisticsBlock, Bytes(12, 0))
      .block(0x40000BAD, Bytes(7, 1));
  RunResult r = decodeFile(ng.str());
  EXPECT_EQ(r.out, dumpOf(1, kIPv4Source) + dumpOf(2, kIPv6Source) + dumpOf(3, kIPv4Source));
  EXPECT_EQ(r.err, kSectionLine + interfaceLine(0, 1) + interfaceLine(1, 229, 262144));
  EXPECT_EQ(r.exitCode, 0);
}

TEST_P(Pcapng, EverySectionHasItsOwnByteOrderAndInterfaces) {
  PcapngWriter ng(GetParam());
  ng.interface({.linkType = 229}).enhancedPacket(0, rawIPv6(1));
  // The new section flips the byte order and describes its own interface 0 as Ethernet. If the
  // first section's table were kept, frame 2 would be read as raw IP and the interface line would
  // show number 1.
  ng.section(!GetParam()).interface({.linkType = 1}).enhancedPacket(0, ethernetIPv4(2)).simplePacket(ethernetIPv4(3));
  RunResult r = decodeFile(ng.str());
  EXPECT_EQ(r.out, dumpOf(1, kIPv6Source) + dumpOf(2, kIPv4Source) + dumpOf(3, kIPv4Source));
  EXPECT_EQ(r.err, kSectionLine + interfaceLine(0, 229) + kSectionLine + interfaceLine(0, 1));
  EXPECT_EQ(r.exitCode, 0);
}

// The resolution byte is a power of ten, or of two when its top bit is set: 0x80 | 10 means units
// of 1/1024 second, which is why the third value is three days shifted left by 10.
TEST_P(Pcapng, TimestampsFollowEachInterfacesResolutionAndOffset) {
  PcapngWriter ng(GetParam());
  // All four counts need more than 32 bits except where the unit is coarse, so both halves of the
  // timestamp matter; the fraction of a second is dropped.
  ng.interface({})                                          // microseconds
      .interface({.tsResolution = 9})                       // nanoseconds
      .interface({.tsResolution = 0x80 | 10})               // 1/1024 s
      .interface({.tsResolution = 3, .tsOffset = 86400})    // milliseconds, a day later
      .enhancedPacket(0, ethernetIPv4(1), 86400ull * 1000000 + 999999)
      .enhancedPacket(1, ethernetIPv4(2), 2 * 86400ull * 1000000000 + 3661ull * 1000000000)
      .enhancedPacket(2, ethernetIPv4(3), (3 * 86400ull) << 10)
      .enhancedPacket(3, ethernetIPv4(4), 86400ull * 1000 + 59999);
  RunResult r = decodeFile(ng.str());
  // The fourth time is 86400 seconds and 59999 ms, cut to 59 seconds, plus the interface's offset
  // of 86400: two days and 59 seconds after the epoch.
  EXPECT_EQ(r.out, dumpOf(1, kIPv4Source, "Fri Jan 02 00:00:00 1970") +
                       dumpOf(2, kIPv4Source, "Sat Jan 03 01:01:01 1970") +
                       dumpOf(3, kIPv4Source, "Sun Jan 04 00:00:00 1970") +
                       dumpOf(4, kIPv4Source, "Sat Jan 03 00:00:59 1970"));
  EXPECT_EQ(r.exitCode, 0);
}

TEST_P(Pcapng, FramesCutByTheSnapshotLengthAreSkipped) {
  Bytes frame = ethernetIPv4(1);
  PcapngWriter ng(GetParam());
  // A simple packet block stores only the original length, and its captured length is the smaller
  // of that and the interface's snapshot length. The interface must therefore say 60 for the
  // second frame to be read as cut.
  ng.interface({.linkType = 1, .snaplen = 60})
      .enhancedPacket(0, Bytes(frame.begin(), frame.begin() + 60), 0, static_cast<uint32_t>(frame.size()))
      .simplePacket(Bytes(frame.begin(), frame.begin() + 60), static_cast<uint32_t>(frame.size()))
      .enhancedPacket(0, ethernetIPv4(2));
  RunResult r = decodeFile(ng.str());
  // The last frame is longer than the interface's 60 bytes but complete, and it is decoded: what
  // counts for it is the captured length against the original one.
  EXPECT_EQ(r.out, dumpOf(2, kIPv4Source));
  EXPECT_EQ(r.err, kSectionLine + interfaceLine(0, 1, 60) + "incomplete datagram (pcap snaplen too short)\n" +
                       "incomplete datagram (pcap snaplen too short)\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST_P(Pcapng, FramesLargerThanThePacketBufferAreSkipped) {
  PcapngWriter ng(GetParam());
  // The length 70001 leaves 3 bytes of padding, which must be skipped with the frame for the next
  // block to be found.
  ng.interface({.linkType = 1}).enhancedPacket(0, Bytes(70001, 0)).enhancedPacket(0, ethernetIPv4(2));
  RunResult r = decodeFile(ng.str());
  EXPECT_EQ(r.out, dumpOf(2, kIPv4Source));
  EXPECT_EQ(r.err, kSectionLine + interfaceLine(0, 1) +
                       "pcap record of 70001 bytes is larger than the 65577-byte packet buffer: skipped\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST_P(Pcapng, OnlyASectionHeaderDecodesNothing) {
  RunResult r = decodeFile(PcapngWriter(GetParam()).str());
  EXPECT_EQ(r.out, "");
  // The end of the file between two blocks is a normal end, even with no interface or packet read.
  EXPECT_EQ(r.err, kSectionLine);
  EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Capture, Pcapng, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "SwappedByteOrder" : "HostByteOrder";
                         });

// ---- malformed pcapng ----

struct MalformedCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  // Appends the bad part to a good file (one section, one Ethernet
  // interface, one packet) in the given byte order.
  void (*appendBad)(PcapngWriter&, bool swapped);
  // The message text after the file's path, without the line end.
  std::string reason;
  // Set for truncated blocks: bytes appended after one would be read as its missing part and hide
  // the early end.
  bool endsFile = false;         // nothing can follow the bad part
  // Not 0 when the bad part opens with valid blocks, such as a 28-byte section header before the
  // block that fails.
  uint32_t badBlockOffset = 0;   // from the bad part to the malformed block
  std::string extraErr = "";     // standard error lines of the bad part before the failure
};

// The least lengths in the reasons follow from the layout: type, leading length and trailing
// length take 12 bytes, and the fixed fields of an enhanced packet block another 20, which makes
// 32.
std::vector<MalformedCase> malformedCases() {
  return {
      {"TruncatedPacketBlock",
       [](PcapngWriter& ng, bool swapped) {
         // A new writer starts with its 28-byte section header; cutting that off leaves the packet
         // block alone, in the wanted byte order.
         std::string block = PcapngWriter(swapped).enhancedPacket(0, ethernetIPv4(2)).str().substr(28);
         ng.rawBytes(Bytes(block.begin(), block.end() - 10));
       },
       "the block ends early: unexpected end of file", true},
      {"TruncatedBlockHeader", [](PcapngWriter& ng, bool) { ng.rawBytes({6, 0, 0, 0, 0}); },
       "the block header ends early: unexpected end of file", true},
      {"TrailingLengthDiffers", [](PcapngWriter& ng, bool) { ng.rawBlock(kCustomBlock, 20, Bytes(8, 0), 24); },
       "trailing block length 24 differs from the leading 20"},
      {"LengthNotMultipleOfFour", [](PcapngWriter& ng, bool) { ng.rawBlock(kCustomBlock, 30, Bytes(18, 0), 30); },
       "block type 0x00000bad has length 30 (needs a multiple of 4, at least 12)"},
      {"PacketBlockTooShort", [](PcapngWriter& ng, bool) { ng.rawBlock(6, 28, Bytes(16, 0), 28); },
       "block type 0x00000006 has length 28 (needs a multiple of 4, at least 32)"},
      {"PacketOnUndescribedInterface", [](PcapngWriter& ng, bool) { ng.enhancedPacket(1, ethernetIPv4(2)); },
       "packet on interface 1, but the section describes 1"},
      {"CapturedLengthBeyondBlock",
       [](PcapngWriter& ng, bool swapped) {
         std::string block = PcapngWriter(swapped).enhancedPacket(0, ethernetIPv4(2)).str().substr(28);
         // Swapped along with the file, so that the reader sees 1000 in both byte orders.
         uint32_t huge = swapped ? __builtin_bswap32(1000u) : 1000u;
         // The field starts at byte 20, after type (4), length (4), interface (4) and timestamp
         // (8).
         block.replace(20, 4, reinterpret_cast<const char*>(&huge), 4);  // captured length
         ng.rawBytes(Bytes(block.begin(), block.end()));
       },
       "captured length 1000 exceeds the block's 84 data bytes"},
      {"NewSectionForgetsInterfaces", [](PcapngWriter& ng, bool swapped) { ng.section(swapped).simplePacket(ethernetIPv4(2)); },
       "simple packet block before any interface description", false, 28, kSectionLine},
      {"UnknownByteOrderMagic",
       [](PcapngWriter& ng, bool) { ng.rawBlock(0x0A0D0D0A, 28, {0x11, 0x22, 0x33, 0x44, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 28); },
       "byte-order magic 44332211 is not 1a2b3c4d in either byte order"},
      {"UnsupportedVersion", [](PcapngWriter& ng, bool swapped) { ng.section(swapped, 2); },
       "unsupported pcapng version 2.0"},
  };
}

// Found by GoogleTest when it prints a parameter, so messages show the case's name.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedPcapng : public testing::TestWithParam<std::tuple<MalformedCase, bool>> {};

TEST_P(MalformedPcapng, EndsTheFileWithTheBlockPositionAndReason) {
  const auto& [c, swapped] = GetParam();
  PcapngWriter ng(swapped);
  ng.interface({.linkType = 1}).enhancedPacket(0, ethernetIPv4(1));
  // Taken before the bad part is added, as the message must give the byte where the failing block
  // starts.
  size_t badBlockAt = ng.size() + c.badBlockOffset;
  c.appendBad(ng, swapped);
  if (!c.endsFile) ng.enhancedPacket(0, ethernetIPv4(3));  // never reached
  std::string path;
  RunResult r = decodeFile(ng.str(), &path);
  // The packet before the bad block is still printed, while the one after it must not appear.
  EXPECT_EQ(r.out, dumpOf(1, kIPv4Source));
  EXPECT_EQ(r.err, kSectionLine + interfaceLine(0, 1) + c.extraErr + "malformed pcapng block at byte " +
                       std::to_string(badBlockAt) + " of " + path + ": " + c.reason + "\n");
  EXPECT_EQ(r.exitCode, kMalformedPcapng);
}

INSTANTIATE_TEST_SUITE_P(Capture, MalformedPcapng, testing::Combine(testing::ValuesIn(malformedCases()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<MalformedCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Swapped" : "HostOrder");
                         });

// A pcapng block starts with its type and length (8 bytes); a section
// header block holds 16 more bytes (byte-order magic, version, section
// length) before its options, and every block ends with its length again.
// A file that stops inside any of them is malformed; one that stops
// between blocks has simply ended.
TEST(CaptureFormats, PcapngEndingInsideABlockIsMalformed) {
  for (bool swapped : {false, true}) {
    PcapngWriter good(swapped);
    good.interface({.linkType = 1}).enhancedPacket(0, ethernetIPv4(1));
    const std::string packetBlock = PcapngWriter(swapped).enhancedPacket(0, ethernetIPv4(2)).str().substr(28);
    const std::string sectionBlock = PcapngWriter(swapped).str();
    // Backs up both uses of 28 here: the prefix cut from the packet block and the upper bound of
    // the cuts.
    ASSERT_EQ(sectionBlock.size(), 28u);
    for (const std::string* block : {&packetBlock, &sectionBlock}) {
      // A cut of 0 would be a normal end, and one of 28 would leave the section header whole. Cuts
      // of 1 to 7 end inside type and length, those from 8 on inside the rest of the block.
      for (size_t cut = 1; cut < 28; ++cut) {
        std::string path;
        RunResult r = decodeFile(good.str() + block->substr(0, cut), &path);
        std::string reason = cut < 8 ? "the block header ends early: unexpected end of file"
                                     : "the block ends early: unexpected end of file";
        EXPECT_EQ(r.out, dumpOf(1, kIPv4Source)) << cut;
        EXPECT_EQ(r.err, kSectionLine + interfaceLine(0, 1) + "malformed pcapng block at byte " +
                             std::to_string(good.size()) + " of " + path + ": " + reason + "\n")
            << "swapped " << swapped << " cut " << cut << " of " << block->size();
        EXPECT_EQ(r.exitCode, kMalformedPcapng);
      }
      // The counter-check: the same block uncut is accepted, so the failures above come from the
      // cut alone.
      RunResult whole = decodeFile(good.str() + *block);
      EXPECT_EQ(whole.exitCode, 0);
    }
  }
}

// The interface table has no fixed size: a packet may name any interface
// its section describes.
TEST(CaptureFormats, PcapngWithThousandsOfInterfaces) {
  PcapngWriter ng;
  std::string expectedErr = kSectionLine;
  for (uint32_t i = 0; i < 5000; ++i) {
    // Only the last interface is raw IP. The IPv6 packet on 4999 decodes only if its number finds
    // exactly that entry.
    ng.interface({.linkType = static_cast<uint16_t>(i == 4999 ? 229 : 1)});
    expectedErr += interfaceLine(i, i == 4999 ? 229 : 1);
  }
  ng.enhancedPacket(4999, rawIPv6(1)).enhancedPacket(0, ethernetIPv4(2)).enhancedPacket(4321, ethernetIPv4(3));
  std::string path;
  RunResult r = decodeFile(ng.str(), &path);
  EXPECT_EQ(r.out, dumpOf(1, kIPv6Source) + dumpOf(2, kIPv4Source) + dumpOf(3, kIPv4Source));
  EXPECT_EQ(r.err, expectedErr);
  EXPECT_EQ(r.exitCode, 0);

  // The program's own output has been checked by now; without tshark only the comparison of the
  // interface numbers is left out.
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark is not installed";
  PeerResult t = runPeer({"tshark", "-r", path, "-T", "fields", "-e", "frame.interface_id"});
  EXPECT_EQ(t.out, "4999\n0\n4321\n");
  EXPECT_EQ(t.exitCode, 0) << t.err;
}

// A hostile file cannot grow the table without end: past 2^20 interfaces
// in one section the block is malformed.
TEST(CaptureFormats, PcapngInterfaceTableIsBounded) {
  constexpr uint32_t kLimit = 1u << 20;
  PcapngWriter ng;
  // The smallest interface block: 8 bytes of type and length, 8 of link type, reserved field and
  // snapshot length, and 4 of trailing length, with no options.
  const std::string bareInterface = PcapngWriter().block(1, {1, 0, 0, 0, 0, 0, 0, 0}).str().substr(28);
  ASSERT_EQ(bareInterface.size(), 20u);
  std::string file = ng.str();
  file.reserve(file.size() + (kLimit + 1) * bareInterface.size());
  std::string expectedErr = kSectionLine;
  // One block more than the limit, while the loop below expects only kLimit lines: the block too
  // many is refused before its interface is reported.
  for (uint32_t i = 0; i <= kLimit; ++i) file += bareInterface;
  for (uint32_t i = 0; i < kLimit; ++i) expectedErr += interfaceLine(i, 1);
  std::string path;
  RunResult r = decodeFile(file, &path);
  EXPECT_EQ(r.out, "");
  // Compared as a plain condition, because the text has over a million lines and a failed
  // EXPECT_EQ would print it; the last 300 characters are shown instead. The block that fails
  // starts after the 28-byte section header and 2^20 blocks of 20 bytes, at byte 20971548.
  EXPECT_TRUE(r.err == expectedErr + "malformed pcapng block at byte " + std::to_string(28 + 20ull * kLimit) +
                           " of " + path + ": the section describes more than 1048576 interfaces\n")
      << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
  EXPECT_EQ(r.exitCode, kMalformedPcapng);
}

TEST(CaptureFormats, MalformedFirstSectionHeader) {
  PcapngWriter ng;
  std::string file = ng.str();
  // Byte 8 follows the block's type and length. On a little-endian host it is the low byte of the
  // magic, so 1a2b3c4d turns into 1a2b3c55.
  file[8] = 0x55;  // byte-order magic
  std::string path;
  RunResult r = decodeFile(file, &path);
  EXPECT_EQ(r.err, "malformed pcapng block at byte 0 of " + path +
                       ": byte-order magic 1a2b3c55 is not 1a2b3c4d in either byte order\n");
  EXPECT_EQ(r.exitCode, kMalformedPcapng);

  // The wrong magic is still within these 20 bytes, yet the short read is what gets reported, with
  // its own message and exit code.
  r = decodeFile(file.substr(0, 20), &path);
  EXPECT_EQ(r.err, "unable to read pcap header from " + path + " : unexpected end of file\n");
  EXPECT_EQ(r.exitCode, exitCode(-30));
}

}  // namespace
