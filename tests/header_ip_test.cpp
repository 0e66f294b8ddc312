// IPv4, IPv6 and transport decoding of sampled headers: the text dump
// through the program, and the stored values read back in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/peers.h"
#include "kit/sflow.h"

namespace {

// Shortens a packet to its first size bytes, as a sampler that captured less would. It works on
// its own copy, so one packet can be cut to several lengths. The length fields inside the headers
// keep the values of the full packet.
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// A raw IP header record (protocol 11 or 12, stripped 4): the lines that
// follow its IPSize line.
void expectIPCase(const char* name, uint32_t protocol, const Bytes& header, const std::string& lines) {
  // Tags each failure below with the case name, since every case reaches the same two
  // expectations.
  SCOPED_TRACE(name);
  // The frame length of 1004 less the 4 stripped bytes gives the IPSize of 1000 expected below. It
  // is independent of the size of header, so a cut header changes only headerLen and headerBytes.
  SampledHeaderFields f{.protocol = protocol, .frameLength = 1004, .header = header};
  Xdr d = datagram({flowSample({}, {sampledHeaderRecord(f)})});
  RunResult r = decodeDatagrams({d});
  // The whole dump is compared, not searched: a line too many, such as a port read from bytes that
  // hold no transport header, fails the case just as a missing line does.
  EXPECT_EQ(r.out, oneFlowSampleDump(d, "flowBlock_tag 0:1\nflowSampleType HEADER\nheaderProtocol " +
                                            std::to_string(protocol) +
                                            "\nsampledPacketSize 1004\nstrippedBytes 4\nheaderLen " +
                                            std::to_string(header.size()) + "\nheaderBytes " +
                                            hexBytesText(header) + "\nIPSize 1000\n" + lines));
  // Nothing beyond the banner may reach the error stream, so headers that are cut short or
  // malformed must be decoded without a complaint.
  EXPECT_EQ(r.err, kPcapBanner);
}

// The addresses that ipv4Header() gives when a case does not set any. The dump prints them right
// after ip.tot_len, which is why each case joins them between that line and IPProtocol.
const char* const kIPv4Lines = "srcIP 192.0.2.1\ndstIP 192.0.2.2\n";

TEST(IPv4Header, FieldsFragmentsAndOptions) {
  // The TOS byte is printed whole and in decimal, 0xB8 as 184, and ip.tot_len counts the IP header
  // too: 20 + 8 = 28.
  expectIPCase("TOS and TTL", kHeaderProtocolIPv4,
               packetBytes({ipv4Header({.tos = 0xB8, .ttl = 5, .protocol = kIpProtocolUdp}, 8),
                            udpHeader(1000, 2000, 8)}),
               std::string("ip.tot_len 28\n") + kIPv4Lines +
                   "IPProtocol 17\nIPTOS 184\nIPTTL 5\nUDPSrcPort 1000\nUDPDstPort 2000\nUDPBytes 8\n");
  // The offset is printed as the header holds it, in units of 8 bytes: 185 stands for byte 1480.
  // The 8 bytes behind the IP header would pass for a UDP header, but in a later fragment they are
  // payload, so no port line may appear.
  expectIPCase(
      "later fragment: no transport", kHeaderProtocolIPv4,
      packetBytes({ipv4Header({.moreFragments = true, .fragmentOffset = 185, .protocol = kIpProtocolUdp}, 8),
                   udpHeader(1000, 2000, 8)}),
      std::string("ip.tot_len 28\n") + kIPv4Lines +
          "IPProtocol 17\nIPTOS 0\nIPTTL 64\nIPFragmentOffset 185\n");
  // More fragments follow, but the offset is 0, so this piece does start with the UDP header. The
  // offset decides, not the flag, and an offset of 0 prints no IPFragmentOffset line.
  expectIPCase(
      "first fragment: transport decoded", kHeaderProtocolIPv4,
      packetBytes({ipv4Header({.moreFragments = true, .protocol = kIpProtocolUdp}, 8), udpHeader(1, 2, 8)}),
      std::string("ip.tot_len 28\n") + kIPv4Lines +
          "IPProtocol 17\nIPTOS 0\nIPTTL 64\nUDPSrcPort 1\nUDPDstPort 2\nUDPBytes 8\n");
  // The flag shares a 16-bit word with the fragment offset. If it were not masked out, this whole
  // packet would look like a later fragment and lose its ports.
  expectIPCase(
      "don't-fragment bit alone", kHeaderProtocolIPv4,
      packetBytes({ipv4Header({.dontFragment = true, .protocol = kIpProtocolUdp}, 8), udpHeader(1, 2, 8)}),
      std::string("ip.tot_len 28\n") + kIPv4Lines +
          "IPProtocol 17\nIPTOS 0\nIPTTL 64\nUDPSrcPort 1\nUDPDstPort 2\nUDPBytes 8\n");
  // Four bytes of options make the IP header 24 bytes long, so the TCP ports start at byte 24 and
  // the total length is 24 + 20 = 44. Reading at a fixed 20 would take the options for ports.
  expectIPCase("options: transport behind the header length", kHeaderProtocolIPv4,
               packetBytes({ipv4Header({.options = {1, 1, 1, 0}}, 20), tcpHeader(443, 50000, 0x10)}),
               std::string("ip.tot_len 44\n") + kIPv4Lines +
                   "IPProtocol 6\nIPTOS 0\nIPTTL 64\nTCPSrcPort 443\nTCPDstPort 50000\nTCPFlags 16\n");
  // The low four bits of 0x4F claim 15 words, 60 bytes, while 20 are there. The fixed fields are
  // still printed; the transport header would lie outside the sample and is left out.
  expectIPCase("header length points past the bytes", kHeaderProtocolIPv4, ipv4Header({.firstByte = 0x4F}),
               std::string("ip.tot_len 20\n") + kIPv4Lines + "IPProtocol 6\nIPTOS 0\nIPTTL 64\n");
}

// The same packets are cut at the byte where decoding becomes possible: UDP needs its full 8
// bytes, TCP the 14 bytes up to and including the flags, not the full 20.
TEST(TransportHeader, CapturedBytesDecideWhatIsDecoded) {
  Bytes tcp = packetBytes({ipv4Header({}, 20), tcpHeader(443, 50000, 0x12)});
  Bytes udp = packetBytes({ipv4Header({.protocol = kIpProtocolUdp}, 8), udpHeader(53, 3333, 120)});
  const std::string tcpHead =
      std::string("ip.tot_len 40\n") + kIPv4Lines + "IPProtocol 6\nIPTOS 0\nIPTTL 64\n";
  const std::string udpHead =
      std::string("ip.tot_len 28\n") + kIPv4Lines + "IPProtocol 17\nIPTOS 0\nIPTTL 64\n";
  // UDPBytes is the length field of the UDP header, 120 here, and not the number of bytes
  // captured.
  expectIPCase("UDP", kHeaderProtocolIPv4, udp, udpHead + "UDPSrcPort 53\nUDPDstPort 3333\nUDPBytes 120\n");
  // 20 bytes of IP header and 7 of UDP. Both ports are complete, yet none of the UDP lines is
  // printed: the header is decoded as a whole or not at all.
  expectIPCase("UDP header of 7 bytes", kHeaderProtocolIPv4, cut(udp, 27), udpHead);
  // 33 - 20 leaves 13 bytes of TCP, one short of the flags byte at index 13. The next case adds
  // that byte, and the ports and flags appear together.
  expectIPCase("TCP header of 13 bytes", kHeaderProtocolIPv4, cut(tcp, 33), tcpHead);
  expectIPCase("TCP header of 14 bytes", kHeaderProtocolIPv4, cut(tcp, 34),
               tcpHead + "TCPSrcPort 443\nTCPDstPort 50000\nTCPFlags 18\n");
  expectIPCase("ICMP echo request", kHeaderProtocolIPv4,
               packetBytes({ipv4Header({.protocol = kIpProtocolIcmp}, 8), icmpHeader(8, 0)}),
               std::string("ip.tot_len 28\n") + kIPv4Lines +
                   "IPProtocol 1\nIPTOS 0\nIPTTL 64\nICMPType 8\nICMPCode 0\n");
  // A protocol without a decoder of its own still gets its number printed; the 8 zero bytes behind
  // the IP header must not show up as ports.
  expectIPCase("another protocol", kHeaderProtocolIPv4,
               packetBytes({ipv4Header({.protocol = 47}, 8), Bytes(8, 0)}),
               std::string("ip.tot_len 28\n") + kIPv4Lines + "IPProtocol 47\nIPTOS 0\nIPTTL 64\n");
}

// Addresses are printed in full, with every leading zero and without the :: short form, so the
// text must match digit for digit.
const char* const kIPv6Addresses =
    "srcIP6 2001:0db8:0000:0000:0000:0000:0000:0001\n"
    "dstIP6 2001:0db8:0000:0000:0000:0000:0000:0002\n";

// The lines for a header with traffic class 0, flow label 0 and hop limit 64. IPProtocol is left
// to the caller because the lines for extension headers are printed before it.
std::string ipv6Head(uint32_t payloadLength) {
  return "IPTOS 0\nIP6_label 0x0\nIPV6_payloadLen " + std::to_string(payloadLength) + "\nIPTTL 64\n" +
         kIPv6Addresses;
}

TEST(IPv6Header, FieldsAndExtensionHeaders) {
  const Bytes tcp = tcpHeader(443, 50000, 0x18);
  expectIPCase("TCP directly", kHeaderProtocolIPv6, packetBytes({ipv6Header({.payloadLength = 20}), tcp}),
               ipv6Head(20) + "IPProtocol 6\nTCPSrcPort 443\nTCPDstPort 50000\nTCPFlags 24\n");
  // A payload length of 0 is printed as <jumbo> instead of a number. Next header 59 means that
  // nothing follows, so the walk ends there and the 8 bytes behind it are not decoded.
  expectIPCase("jumbo payload length", kHeaderProtocolIPv6,
               packetBytes({ipv6Header({.payloadLength = 0, .nextHeader = 59}), Bytes(8, 0)}),
               std::string("IPTOS 0\nIP6_label 0x0\nIPV6_payloadLen <jumbo>\nIPTTL 64\n") + kIPv6Addresses +
                   "IPProtocol 59\n");
  // IP6HeaderExtension shows the number of the extension header itself, IPProtocol the one found
  // at the end of the chain. A length byte of 0 still means 8 bytes, hence the payload of 8 + 20 =
  // 28.
  expectIPCase(
      "hop-by-hop, then TCP", kHeaderProtocolIPv6,
      packetBytes({ipv6Header({.payloadLength = 28, .nextHeader = 0}), ipv6ExtensionHeader(6, 0), tcp}),
      ipv6Head(28) + "IP6HeaderExtension: 0\nIPProtocol 6\nTCPSrcPort 443\nTCPDstPort 50000\nTCPFlags 24\n");
  // The length byte does not count the first 8 bytes: (2 + 1) * 8 = 24, and with 8 bytes of UDP
  // the payload is 32. Any other step would read the ports from the wrong place.
  expectIPCase(
      "routing header of length 2 moves 24 bytes", kHeaderProtocolIPv6,
      packetBytes({ipv6Header({.payloadLength = 32, .nextHeader = 43}),
                   ipv6ExtensionHeader(kIpProtocolUdp, 2), udpHeader(7, 9, 8)}),
      ipv6Head(32) + "IP6HeaderExtension: 43\nIPProtocol 17\nUDPSrcPort 7\nUDPDstPort 9\nUDPBytes 8\n");
  // Each header's first byte names the one after it: 60 comes from the fixed header, then 44, 51
  // and finally 1, which is no extension header and so becomes IPProtocol.
  expectIPCase(
      "chain of destination options, fragment, authentication", kHeaderProtocolIPv6,
      packetBytes({ipv6Header({.payloadLength = 60, .nextHeader = 60}), ipv6ExtensionHeader(44, 0),
                   ipv6ExtensionHeader(51, 0), ipv6ExtensionHeader(kIpProtocolIcmp, 1), icmpHeader(3, 1)}),
      ipv6Head(60) +
          "IP6HeaderExtension: 60\nIP6HeaderExtension: 44\nIP6HeaderExtension: 51\n"
          "IPProtocol 1\nICMPType 3\nICMPCode 1\n");
  // What follows this header is encrypted, so 50 is reported as the protocol itself, without an
  // IP6HeaderExtension line.
  expectIPCase("encapsulating security payload ends the walk", kHeaderProtocolIPv6,
               packetBytes({ipv6Header({.payloadLength = 16, .nextHeader = 50}), Bytes(16, 0)}),
               ipv6Head(16) + "IPProtocol 50\n");
  expectIPCase(
      "ICMP for IPv6 has no decoded fields", kHeaderProtocolIPv6,
      packetBytes({ipv6Header({.payloadLength = 8, .nextHeader = kIpProtocolIcmpV6}), icmpHeader(128, 0)}),
      ipv6Head(8) + "IPProtocol 58\n");
  // A length byte of 10 means 88 bytes, of which 16 are captured. Although the next header value 6
  // is among them, the walk stops without an IPProtocol line, as the TCP header cannot be reached.
  expectIPCase(
      "extension header past the captured bytes", kHeaderProtocolIPv6,
      packetBytes({ipv6Header({.payloadLength = 88, .nextHeader = 0}), cut(ipv6ExtensionHeader(6, 10), 16)}),
      ipv6Head(88) + "IP6HeaderExtension: 0\n");
  // The number of the extension header comes from the fixed header, so its line is printed before
  // any of its own bytes are needed.
  expectIPCase("extension header not captured at all", kHeaderProtocolIPv6,
               ipv6Header({.payloadLength = 8, .nextHeader = 0}), ipv6Head(8) + "IP6HeaderExtension: 0\n");
  // The one byte names TCP as the next header, but the length byte is missing, so there is no
  // telling where TCP would start.
  expectIPCase("extension header of one captured byte", kHeaderProtocolIPv6,
               packetBytes({ipv6Header({.payloadLength = 8, .nextHeader = 0}), Bytes{6}}),
               ipv6Head(8) + "IP6HeaderExtension: 0\n");
}

// The first word of the IPv6 header: version (4 bits), traffic class
// (8 bits), flow label (20 bits). Each case gives the four bytes as sent
// and the two values they hold.
struct FirstWordCase {
  const char* name;
  // Replaces the first four bytes of a header, version included, so the upper half of the first
  // byte has to stay 6.
  std::array<uint8_t, 4> word;
  uint32_t trafficClass;
  const char* label;  // as the text dump prints it
};

// The class straddles the first two bytes. In 6B 8A BC DE the 6 is the version, B and 8 form the
// class 0xB8, and A BC DE the label 0xabcde. The cases put bits on either side of each border, so
// a wrong shift or mask shows up.
const FirstWordCase kFirstWordCases[] = {
    {"all zero", {0x60, 0x00, 0x00, 0x00}, 0, "0x0"},
    {"expedited forwarding, label 0xabcde", {0x6B, 0x8A, 0xBC, 0xDE}, 0xB8, "0xabcde"},
    {"class 1: its low bits open the second byte", {0x60, 0x10, 0x00, 0x01}, 0x01, "0x1"},
    {"class 0x10: its high bits close the first byte", {0x61, 0x08, 0x00, 0x00}, 0x10, "0x80000"},
    {"class 0xff, no label", {0x6F, 0xF0, 0x00, 0x00}, 0xFF, "0x0"},
    {"largest label, class 0", {0x60, 0x0F, 0xFF, 0xFF}, 0x00, "0xfffff"},
};

// Overwrites the start of a copy of the header. The IPv6 header must be at offset 0, with no link
// layer before it, and hold at least 4 bytes.
Bytes withFirstWord(Bytes header, const std::array<uint8_t, 4>& word) {
  std::copy(word.begin(), word.end(), header.begin());
  return header;
}

TEST(IPv6Header, TrafficClassAndFlowLabel) {
  const Bytes udp = packetBytes(
      {ipv6Header({.payloadLength = 8, .nextHeader = kIpProtocolUdp, .hopLimit = 1}), udpHeader(546, 547, 8)});
  for (const FirstWordCase& c : kFirstWordCases) {
    expectIPCase(c.name, kHeaderProtocolIPv6, withFirstWord(udp, c.word),
                 "IPTOS " + std::to_string(c.trafficClass) + "\nIP6_label " + c.label +
                     "\nIPV6_payloadLen 8\nIPTTL 1\n" + kIPv6Addresses +
                     "IPProtocol 17\nUDPSrcPort 546\nUDPDstPort 547\nUDPBytes 8\n");
    // Decodes the same bytes once more in-process: the text dump above shows only what is printed,
    // this the value kept in the record for other outputs.
    DecodedDatagram d;
    decodeInProcess(
        datagram({flowSample({}, {sampledHeaderRecord({.protocol = kHeaderProtocolIPv6,
                                                       .header = withFirstWord(udp, c.word)})})}),
        d);
    EXPECT_EQ(d.record.packet.ipTOS, c.trafficClass) << c.name;
  }
}

// tshark reads the same IPv6 headers out of the -t stream; its traffic
// class and flow label are those of the text dump and of the -l TOS column.
TEST(IPv6Header, TrafficClassAndFlowLabelAsTsharkReadsThem) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  const MacAddress dst{2, 0, 0, 0, 0, 2}, src{2, 0, 0, 0, 0, 1};
  const Bytes frame =
      packetBytes({ethernetHeader(dst, src, kEtherTypeIPv6),
                   ipv6Header({.payloadLength = 8, .nextHeader = kIpProtocolUdp}), udpHeader(546, 547, 8)});
  // One sample for each case, all in a single datagram. Each output then lists the cases in table
  // order, which the loop below relies on to match its lines to the cases.
  std::vector<Xdr> samples;
  for (const FirstWordCase& c : kFirstWordCases) {
    Bytes header = frame;
    // The Ethernet header takes 14 bytes, so the first word of the IPv6 header starts there.
    std::copy(c.word.begin(), c.word.end(), header.begin() + 14);
    samples.push_back(flowSample({}, {sampledHeaderRecord({.header = header})}));
  }
  Xdr d = datagram(samples);

  RunResult stream = decodeDatagrams({d}, {"-t"});
  ASSERT_EQ(stream.exitCode, 0);
  // Reads the capture from standard input and prints one line per packet, with the class first and
  // the label second.
  PeerResult t = runPeer({"tshark", "-r", "-", "-T", "fields", "-e", "ipv6.tclass", "-e", "ipv6.flow"}, stream.out);
  ASSERT_EQ(t.exitCode, 0) << t.err;
  RunResult csv = decodeDatagrams({d}, {"-l"});
  RunResult text = decodeDatagrams({d});

  std::istringstream tsharkLines(t.out), csvLines(csv.out);
  // Where the search for the next label starts. It moves on with each case; starting from 0 again
  // would find the first sample's label every time.
  size_t labelAt = 0;
  for (const FirstWordCase& c : kFirstWordCases) {
    SCOPED_TRACE(c.name);
    std::string tsharkLine, csvLine;
    ASSERT_TRUE(std::getline(tsharkLines, tsharkLine));
    ASSERT_TRUE(std::getline(csvLines, csvLine));
    unsigned long tsharkClass = 0, tsharkLabel = 0;
    // Both fields must be there: a packet that tshark did not take for IPv6 would leave them empty
    // and fail here. %lx accepts a 0x prefix.
    ASSERT_EQ(std::sscanf(tsharkLine.c_str(), "%lx %lx", &tsharkClass, &tsharkLabel), 2) << tsharkLine;
    EXPECT_EQ(tsharkClass, c.trafficClass);
    EXPECT_EQ(tsharkLabel, std::strtoul(c.label, nullptr, 16));

    // After "FLOW", the 12th column of -l is the TOS.
    std::vector<std::string> columns;
    std::istringstream row(csvLine);
    for (std::string column; std::getline(row, column, ',');) columns.push_back(column);
    // Checked before indexing, so that a short row ends the test instead of reading past the
    // columns, and a row with shifted columns is noticed.
    ASSERT_EQ(columns.size(), 20u) << csvLine;
    // The TOS column is hexadecimal, unlike the decimal IPTOS of the text dump.
    EXPECT_EQ(std::strtoul(columns[12].c_str(), nullptr, 16), tsharkClass);

    labelAt = text.out.find("IP6_label ", labelAt);
    ASSERT_NE(labelAt, std::string::npos);
    // Steps over the 10 characters of "IP6_label ", to the number itself; this also keeps the next
    // search from finding the same line again.
    labelAt += 10;
    EXPECT_EQ(std::strtoul(text.out.c_str() + labelAt, nullptr, 16), tsharkLabel);
  }
}

// ---- stored values

struct StoredFields {
  // Everything defaults to 0, and expectStored() compares every member. A case therefore names
  // only what it expects to be set, and whatever it leaves out is checked to be 0.
  uint32_t hasIPv4Header = 0, ipv4HeaderOffset = 0, hasIPv6Header = 0, ipv6HeaderOffset = 0;
  uint32_t ethernet_type = 0, in_vlan = 0;
  uint32_t IPProtocol = 0, IPTOS = 0, IPTTL = 0, IPFragmentOffset = 0;
  // For ICMP the two ports hold the type and the code. payloadOffset counts from the start of the
  // sampled header and stays 0 where no payload was located.
  uint32_t srcPort = 0, dstPort = 0, TCPFlags = 0, UDPBytes = 0, payloadOffset = 0;
};

// Decodes one sample in-process and compares the record field by field. None of the checks stops
// the others, so a failing case shows all the fields that differ.
void expectStored(const char* name, const SampledHeaderFields& f, const StoredFields& e) {
  SCOPED_TRACE(name);
  DecodedDatagram d;
  decodeInProcess(datagram({flowSample({}, {sampledHeaderRecord(f)})}), d);
  const SampleRecord& r = d.record;
  EXPECT_EQ(r.packet.hasIPv4Header, e.hasIPv4Header);
  EXPECT_EQ(r.packet.ipv4HeaderOffset, e.ipv4HeaderOffset);
  EXPECT_EQ(r.packet.hasIPv6Header, e.hasIPv6Header);
  EXPECT_EQ(r.packet.ipv6HeaderOffset, e.ipv6HeaderOffset);
  EXPECT_EQ(r.packet.ethernetType, e.ethernet_type);
  EXPECT_EQ(r.switching.inVlan, e.in_vlan);
  EXPECT_EQ(r.packet.ipProtocol, e.IPProtocol);
  EXPECT_EQ(r.packet.ipTOS, e.IPTOS);
  EXPECT_EQ(r.packet.ipTTL, e.IPTTL);
  EXPECT_EQ(r.packet.ipFragmentOffset, e.IPFragmentOffset);
  EXPECT_EQ(r.packet.srcPort, e.srcPort);
  EXPECT_EQ(r.packet.dstPort, e.dstPort);
  EXPECT_EQ(r.packet.tcpFlags, e.TCPFlags);
  EXPECT_EQ(r.packet.udpBytes, e.UDPBytes);
  EXPECT_EQ(r.packet.payloadOffset, e.payloadOffset);
}

// The two addresses differ in their last byte, so a swap of source and destination is noticed.
const MacAddress kDst{2, 0, 0, 0, 0, 2};
const MacAddress kSrc{2, 0, 0, 0, 0, 1};

// Fills a packet up with zeros to the given size, so that a case is decided by the fields it sets
// and not by a lack of captured bytes. A size below the current one would cut the packet instead.
Bytes padded(Bytes b, size_t size) {
  b.resize(size, 0);
  return b;
}

TEST(SampledHeaderValues, StoredForTheOutputs) {
  const Bytes eth4 = ethernetHeader(kDst, kSrc, kEtherTypeIPv4);
  // The IP header starts at 14, TCP at 14 + 20 = 34, and the data offset of 5 words puts the
  // payload at 34 + 20 = 54.
  expectStored("TCP at 34 with data offset 5",
               {.header = ethernetIPv4Tcp(kDst, kSrc, {.tos = 4, .ttl = 9}, 1234, 80, 0x18)},
               {.hasIPv4Header = 1,
                .ipv4HeaderOffset = 14,
                .ethernet_type = 0x0800,
                .IPProtocol = 6,
                .IPTOS = 4,
                .IPTTL = 9,
                .srcPort = 1234,
                .dstPort = 80,
                .TCPFlags = 0x18,
                .payloadOffset = 54});
  // A data offset of 15 words gives 34 + 60 = 94, although the capture ends before that. The
  // offset is stored as computed, so whoever uses it has to compare it with the captured length
  // first.
  expectStored("TCP data offset past the captured bytes",
               {.header = packetBytes({eth4, ipv4Header({}, 60), tcpHeader(1, 2, 0x02, 15)})},
               {.hasIPv4Header = 1,
                .ipv4HeaderOffset = 14,
                .ethernet_type = 0x0800,
                .IPProtocol = 6,
                .IPTTL = 64,
                .srcPort = 1,
                .dstPort = 2,
                .TCPFlags = 2,
                .payloadOffset = 94});
  // 34 + 8 bytes of UDP header = 42.
  expectStored(
      "UDP",
      {.header = packetBytes({eth4, ipv4Header({.protocol = kIpProtocolUdp}, 8), udpHeader(53, 99, 8)})},
      {.hasIPv4Header = 1,
       .ipv4HeaderOffset = 14,
       .ethernet_type = 0x0800,
       .IPProtocol = 17,
       .IPTTL = 64,
       .srcPort = 53,
       .dstPort = 99,
       .UDPBytes = 8,
       .payloadOffset = 42});
  // The type 8 goes into srcPort and the code 0 into dstPort. The payload offset lies just behind
  // these two bytes, 34 + 2 = 36, and not behind the whole ICMP header.
  expectStored(
      "ICMP echo request",
      {.header = packetBytes({eth4, ipv4Header({.protocol = kIpProtocolIcmp}, 8), icmpHeader(8, 0)})},
      {.hasIPv4Header = 1,
       .ipv4HeaderOffset = 14,
       .ethernet_type = 0x0800,
       .IPProtocol = 1,
       .IPTTL = 64,
       .srcPort = 8,
       .dstPort = 0,
       .payloadOffset = 36});
  // The protocol is known from the IP header, but ports, UDP length and payload offset stay 0,
  // because the bytes that follow are not a transport header.
  expectStored(
      "later fragment",
      {.header = packetBytes(
           {eth4, ipv4Header({.fragmentOffset = 185, .protocol = kIpProtocolUdp}, 8), udpHeader(53, 99, 8)})},
      {.hasIPv4Header = 1,
       .ipv4HeaderOffset = 14,
       .ethernet_type = 0x0800,
       .IPProtocol = 17,
       .IPTTL = 64,
       .IPFragmentOffset = 185});
  // 41 - 34 = 7 bytes of UDP, one too few: the IP fields are stored, while the ports and the
  // payload offset remain 0.
  expectStored(
      "transport header of 7 bytes",
      {.header =
           cut(packetBytes({eth4, ipv4Header({.protocol = kIpProtocolUdp}, 8), udpHeader(5, 6, 8)}), 41)},
      {.hasIPv4Header = 1, .ipv4HeaderOffset = 14, .ethernet_type = 0x0800, .IPProtocol = 17, .IPTTL = 64});
  // With no transport header to skip, the payload starts right behind the IP header, at 34.
  expectStored("other transport protocol",
               {.header = packetBytes({eth4, ipv4Header({.protocol = 47}, 8), Bytes(8, 0)})},
               {.hasIPv4Header = 1,
                .ipv4HeaderOffset = 14,
                .ethernet_type = 0x0800,
                .IPProtocol = 47,
                .IPTTL = 64,
                .payloadOffset = 34});
  // The tag adds 4 bytes, which moves the IP header to 18 and the payload to 38. The stored
  // EtherType is the one behind the tag, and in_vlan takes the 5, not the 3 given beside it.
  expectStored("802.1Q tag",
               {.header = packetBytes({ethernetVlanHeader(kDst, kSrc, 3, 5, kEtherTypeIPv4),
                                       ipv4Header({.protocol = 47}, 8), Bytes(8, 0)})},
               {.hasIPv4Header = 1,
                .ipv4HeaderOffset = 18,
                .ethernet_type = 0x0800,
                .in_vlan = 5,
                .IPProtocol = 47,
                .IPTTL = 64,
                .payloadOffset = 38});
  // 17 of the 18 bytes are there. The VLAN number is among them, yet it is not stored either: an
  // incomplete tag leaves the record untouched.
  expectStored("802.1Q tag cut before its EtherType",
               {.header = cut(ethernetVlanHeader(kDst, kSrc, 3, 5, kEtherTypeIPv4), 17)}, {});
  // The fixed header ends at 14 + 40 = 54, the extension header at 62 and TCP at 82. IPProtocol is
  // the 6 at the end of the chain, not the 0 in the fixed header.
  expectStored("IPv6 with hop-by-hop and TCP",
               {.header = packetBytes({ethernetHeader(kDst, kSrc, kEtherTypeIPv6),
                                       ipv6Header({.trafficClass = 3, .nextHeader = 0, .hopLimit = 7}),
                                       ipv6ExtensionHeader(6, 0), tcpHeader(22, 2222, 0x11)})},
               {.hasIPv6Header = 1,
                .ipv6HeaderOffset = 14,
                .ethernet_type = 0x86DD,
                .IPProtocol = 6,
                .IPTOS = 3,
                .IPTTL = 7,
                .srcPort = 22,
                .dstPort = 2222,
                .TCPFlags = 0x11,
                .payloadOffset = 82});
  // 36 in the type field is a length, 8 + 20 + 8 bytes, so the EtherType comes from the SNAP
  // header. Its 8 bytes put IPv4 at 14 + 8 = 22.
  expectStored("SNAP with IPv4",
               {.header = packetBytes({ethernetHeader(kDst, kSrc, 36), llcSnapHeader({0, 0, 0}, 0x0800),
                                       ipv4Header({.protocol = 47}, 8), Bytes(8, 0)})},
               {.hasIPv4Header = 1,
                .ipv4HeaderOffset = 22,
                .ethernet_type = 0x0800,
                .IPProtocol = 47,
                .IPTTL = 64,
                .payloadOffset = 42});
  // No EtherType is on the wire here: 31 is the length, 3 + 20 + 8. The LLC bytes 06 06 03 alone
  // mark IPv4, which is stored as 0x0800 and starts at 14 + 3 = 17.
  expectStored("LLC 06 06 03 with IPv4",
               {.header = packetBytes({ethernetHeader(kDst, kSrc, 31), llcHeader(6, 6, 3),
                                       ipv4Header({.protocol = 47}, 8), Bytes(8, 0)})},
               {.hasIPv4Header = 1,
                .ipv4HeaderOffset = 17,
                .ethernet_type = 0x0800,
                .IPProtocol = 47,
                .IPTTL = 64,
                .payloadOffset = 37});
  // A header length of 4 words is 16 bytes, less than the smallest IPv4 header of 20. The padding
  // leaves enough bytes behind it, so it is the length field that rules the header out; only the
  // EtherType is kept.
  expectStored("IPv4 header length 4",
               {.header = padded(packetBytes({eth4, ipv4Header({.firstByte = 0x44})}), 54)},
               {.ethernet_type = 0x0800});
  // 0x0600 followed by FF FF and a length of 0x0064 = 100 is recognised as IPX, and then not even
  // the EtherType is stored.
  expectStored("IPX is not decoded",
               {.header = padded(
                    packetBytes({ethernetHeader(kDst, kSrc, 0x0600), Bytes{0xFF, 0xFF, 0x00, 0x64}}), 40)},
               {});
  // 29 is one less than the 30 bytes of an IPX header, so these bytes cannot be IPX and 0x0600 is
  // kept as an ordinary EtherType.
  expectStored(
      "IPX length too short: taken as EtherType 0x0600",
      {.header = padded(packetBytes({ethernetHeader(kDst, kSrc, 0x0600), Bytes{0xFF, 0xFF, 0x00, 29}}), 40)},
      {.ethernet_type = 0x0600});
  // The 20 + 20 bytes are enough for a fixed IPv6 header, but the version in them is 4. The sample
  // still counts as IPv6, at offset 0, with none of its fields read.
  expectStored(
      "IPv6 header protocol carrying IPv4",
      {.protocol = kHeaderProtocolIPv6, .header = packetBytes({ipv4Header({}, 20), tcpHeader(1, 2, 0)})},
      {.hasIPv6Header = 1});
  // Too few bytes for the fixed header: nothing of it is decoded, and the
  // sample is not taken for an IP packet (no NetFlow record).
  expectStored("IPv4 header protocol with 19 bytes",
               {.protocol = kHeaderProtocolIPv4, .header = cut(ipv4Header({}, 20), 19)}, {});
  // One byte short of the fixed 40, so unlike the case of 40 bytes with the wrong version,
  // hasIPv6Header stays 0 as well.
  expectStored("IPv6 header protocol with 39 bytes",
               {.protocol = kHeaderProtocolIPv6, .header = cut(ipv6Header({}), 39)}, {});
}

TEST(SampledHeaderValues, MacAddressesOfEthernetAnd80211) {
  // Used for both decodes on purpose of the last check: the first frame has EtherType 0x0806, so
  // the 0 expected at the end also shows that nothing of it is left over.
  DecodedDatagram d;
  decodeInProcess(
      datagram({flowSample(
          {}, {sampledHeaderRecord({.header = padded(ethernetHeader(kDst, kSrc, 0x0806), 42)})})}),
      d);
  EXPECT_EQ(MacAddress(std::to_array(d.record.packet.dstMAC)), kDst);
  EXPECT_EQ(MacAddress(std::to_array(d.record.packet.srcMAC)), kSrc);

  // Four different addresses, so that the checks tell which position each stored address was taken
  // from.
  const MacAddress a1{0x0a, 0, 0, 0, 0, 1}, a2{0x0a, 0, 0, 0, 0, 2}, a3{0x0a, 0, 0, 0, 0, 3},
      a4{0x0a, 0, 0, 0, 0, 4};
  decodeInProcess(datagram({flowSample(
                      {}, {sampledHeaderRecord({.protocol = kHeaderProtocol80211,
                                                .header = wifiDataHeader(true, true, a1, a2, a3, a4)})})}),
                  d);
  // With both direction flags set, the frame travels between two access points: the first two
  // addresses are those of the radio link, the third is the final destination and the fourth the
  // original source.
  EXPECT_EQ(MacAddress(std::to_array(d.record.packet.srcMAC)), a4);
  EXPECT_EQ(MacAddress(std::to_array(d.record.packet.dstMAC)), a3);
  EXPECT_EQ(d.record.packet.hasIPv4Header, 0u);
  EXPECT_EQ(d.record.packet.ethernetType, 0u);
}

}  // namespace
