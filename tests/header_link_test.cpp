// Sampled header records: the record's own lines, the hex text and the
// link layers (Ethernet, 802.1Q and stacked tags, LLC/SNAP, IPX, 802.11),
// through the program's text dump.
#include <gtest/gtest.h>

#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Builds packets byte by byte, wraps each as a sampled header record in a flow sample of one
// datagram, runs the decoder over it and compares the text that comes out. Most cases go through
// expectHeaderCase; the tests with two records, a shortened hex text or a false length build their
// datagram themselves. Many cases sit at a length limit, one byte short of it or just at it, to
// fix where decoding stops. The expected IPSize is the frame length less the stripped bytes and
// the link layer, not the length in the IP header.
const MacAddress kDst{2, 0, 0, 0, 0, 2};
const MacAddress kSrc{2, 0, 0, 0, 0, 1};
const char* const kMacLines = "dstMAC 020000000002\nsrcMAC 020000000001\n";

// The record's lines up to and including the headerBytes line.
std::string headerRecordLines(const SampledHeaderFields& f, const std::string& hexText) {
  // Without a frameLength the expected frame is the captured bytes plus the stripped ones: 40
  // captured and 4 stripped give 44. headerLen comes from the bytes really present and ignores
  // headerLength, so a record with a false length cannot be checked with this function.
  uint32_t size = static_cast<uint32_t>(f.header.size());
  return "flowBlock_tag 0:1\nflowSampleType HEADER\nheaderProtocol " + std::to_string(f.protocol) +
         "\nsampledPacketSize " + std::to_string(f.frameLength ? *f.frameLength : size + f.stripped) +
         "\nstrippedBytes " + std::to_string(f.stripped) + "\nheaderLen " + std::to_string(size) +
         "\nheaderBytes " + hexText + "\n";
}

// One case: the record decodes to `lines` after its headerBytes line.
void expectHeaderCase(const char* name, const SampledHeaderFields& record, const std::string& lines) {
  // Many cases share one test, so the name tells which of them failed.
  SCOPED_TRACE(name);
  Xdr d = datagram({flowSample({}, {sampledHeaderRecord(record)})});
  RunResult r = decodeDatagrams({d});
  // The whole output is compared, so a line too many fails as surely as a missing one. That is
  // what makes the cases with empty `lines` meaningful: they show that nothing was decoded.
  EXPECT_EQ(r.out, oneFlowSampleDump(d, headerRecordLines(record, hexBytesText(record.header)) + lines));
  EXPECT_EQ(r.err, kPcapBanner);
}

// Zero bytes behind a header get a case past the length checks, so that what it expects is due to
// the header's contents and not to a short capture. A size below the current one would shorten the
// bytes instead.
Bytes padded(Bytes b, size_t size) {
  b.resize(size, 0);
  return b;
}

// The size must not exceed the length of the bytes, or resize would append zeros and the case
// would no longer be a short capture.
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

const IPv4Fields kTcpIp{.protocol = kIpProtocolTcp};

TEST(SampledHeader, EthernetFrames) {
  // 18 bytes of Ethernet and tag, 20 of IPv4 and 20 of TCP make 58. The cuts below count from
  // these: 17 ends inside the inner EtherType, 37 leaves 19 bytes of IPv4 header.
  Bytes tagged = packetBytes({ethernetVlanHeader(kDst, kSrc, 3, 5, kEtherTypeIPv4), ipv4Header(kTcpIp, 20),
                              tcpHeader(1234, 80, 0x18)});
  expectHeaderCase("no header bytes", {.header = {}}, "");
  expectHeaderCase("shorter than an Ethernet header", {.header = cut(tagged, 13)}, "");
  // The EtherType says IPv4, but only 6 bytes follow it, so not even an IPSize line is expected.
  expectHeaderCase("20 bytes: MAC addresses only",
                   {.header = cut(ethernetIPv4Tcp(kDst, kSrc, kTcpIp, 1, 2, 0), 20)}, kMacLines);
  // IPSize is 62 - 4 stripped - 18 of link layer = 40. The TCP flags 0x18 print in decimal as 24.
  expectHeaderCase(
      "802.1Q tag with IPv4 and TCP", {.frameLength = 62, .header = tagged},
      std::string(kMacLines) +
          "decodedVLAN 5\ndecodedPriority 3\nIPSize 40\nip.tot_len 40\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\n"
          "IPProtocol 6\nIPTOS 0\nIPTTL 64\nTCPSrcPort 1234\nTCPDstPort 80\nTCPFlags 24\n");
  // The control word is complete at 16 bytes, yet no VLAN is printed: a tag counts once the two
  // bytes of EtherType behind it are there too.
  expectHeaderCase("802.1Q tag whose EtherType was not captured", {.header = cut(tagged, 17)}, kMacLines);
  expectHeaderCase("802.1Q tag, IPv4 header of 19 bytes", {.header = cut(tagged, 37)},
                   std::string(kMacLines) + "decodedVLAN 5\ndecodedPriority 3\n");
  // The second tag (VLAN 0) leaves 18 bytes behind it: too few to go on.
  expectHeaderCase("a second 802.1Q tag is a tag too",
                   {.header = padded(ethernetVlanHeader(kDst, kSrc, 0, 20, kEtherTypeVlan), 40)},
                   std::string(kMacLines) + "decodedVLAN 20\ndecodedPriority 0\ndecodedVLAN 0\ndecodedPriority 0\n");
  // The type field holds 40, a length and not an EtherType, which leads to the LLC header. A
  // nonzero organisation code is printed and ends the decoding, so the 0x2000 behind it shows up
  // nowhere.
  expectHeaderCase(
      "SNAP with an organisation code",
      {.header =
           padded(packetBytes({ethernetHeader(kDst, kSrc, 40), llcSnapHeader({0, 0, 0x0C}, 0x2000)}), 40)},
      std::string(kMacLines) + "VSNAP_OUI 00-00-0C\n");
  // The length 36 covers 8 bytes of LLC/SNAP and 28 of IP. The link layer is then 14 + 8 = 22
  // bytes, and IPSize 54 - 4 - 22 = 28.
  expectHeaderCase(
      "SNAP carrying IPv4 and UDP",
      {.frameLength = 54,
       .header = packetBytes({ethernetHeader(kDst, kSrc, 36), llcSnapHeader({0, 0, 0}, kEtherTypeIPv4),
                              ipv4Header({.protocol = kIpProtocolUdp}, 8), udpHeader(5000, 53, 8)})},
      std::string(kMacLines) +
          "IPSize 28\nip.tot_len 28\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 17\nIPTOS 0\nIPTTL 64\n"
          "UDPSrcPort 5000\nUDPDstPort 53\nUDPBytes 8\n");
  // This LLC header has 3 bytes and no EtherType, and IPv4 follows directly. The link layer is 17
  // bytes, so IPSize is 49 - 4 - 17 = 28.
  expectHeaderCase(
      "LLC 06 06 03 carrying IPv4 and ICMP",
      {.frameLength = 49,
       .header = packetBytes({ethernetHeader(kDst, kSrc, 31), llcHeader(0x06, 0x06, 0x03),
                              ipv4Header({.protocol = kIpProtocolIcmp}, 8), icmpHeader(8, 0)})},
      std::string(kMacLines) +
          "IPSize 28\nip.tot_len 28\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 1\nIPTOS 0\nIPTTL 64\n"
          "ICMPType 8\nICMPCode 0\n");
  expectHeaderCase(
      "LLC of another protocol",
      {.header = padded(packetBytes({ethernetHeader(kDst, kSrc, 40), llcHeader(0x42, 0x42, 0x03)}), 40)},
      kMacLines);
  // 0x44 is version 4 with a header of 4 words, 16 bytes, below IPv4's minimum of 5 words. The
  // padding to 54 bytes rules out a short capture as the reason for stopping.
  expectHeaderCase(
      "IPv4 header length 4",
      {.header = padded(
           packetBytes({ethernetHeader(kDst, kSrc, kEtherTypeIPv4), ipv4Header({.firstByte = 0x44})}), 54)},
      kMacLines);
  // The header length of 5 words is valid here; the version in the upper four bits contradicts the
  // EtherType, and no IP line may appear.
  expectHeaderCase(
      "IPv4 EtherType with version 6",
      {.header = padded(
           packetBytes({ethernetHeader(kDst, kSrc, kEtherTypeIPv4), ipv4Header({.firstByte = 0x65})}), 54)},
      kMacLines);
  // Unlike the short IPv4 header behind a tag, 30 of the 40 header bytes are enough for an IPSize
  // line: 48 - 4 - 14 = 30. The fields of the header are not printed.
  expectHeaderCase(
      "IPv6 header of 30 bytes",
      {.frameLength = 48,
       .header = cut(packetBytes({ethernetHeader(kDst, kSrc, kEtherTypeIPv6), ipv6Header({})}), 44)},
      std::string(kMacLines) + "IPSize 30\n");
  expectHeaderCase("ARP", {.header = padded(ethernetHeader(kDst, kSrc, kEtherTypeArp), 42)}, kMacLines);
}

// Stacked tags (IEEE 802.1ad): each tag is a tag protocol identifier
// (0x88a8 service, 0x8100 customer, 0x9100 for QinQ before 802.1ad) and a
// control word of priority (3 bits), DEI (1 bit) and VLAN id (12 bits).
// Every tag prints its VLAN and priority, outermost first; the EtherType
// behind the last one says what follows.
TEST(SampledHeader, StackedVlanTags) {
  // The control word is 0xB064. The DEI bit lies between the priority and the VLAN and must reach
  // neither: kept in the VLAN it would give 4196 instead of 100, kept in the priority 11 instead
  // of 5.
  const VlanTag service{.tpid = kEtherTypeServiceVlan, .priority = 5, .vlan = 100, .dropEligible = true};
  const VlanTag customer{.tpid = kEtherTypeVlan, .priority = 3, .vlan = 200};
  // 22 bytes of link layer, 20 of IPv4 and 8 of UDP make 50; the cuts at the end of this test
  // count from these offsets.
  const Bytes qinq = packetBytes({ethernetTaggedHeader(kDst, kSrc, {service, customer}, kEtherTypeIPv4),
                                  ipv4Header({.tos = 0x28, .protocol = kIpProtocolUdp}, 8),
                                  udpHeader(40000, 5555, 8)});
  const std::string qinqTags = std::string(kMacLines) +
                               "decodedVLAN 100\ndecodedPriority 5\ndecodedVLAN 200\ndecodedPriority 3\n";
  // IPSize is left out because it follows the frame length and differs between the cases, while
  // ip.tot_len is read from the header and stays 28 even when the UDP part is not captured.
  const std::string udpIPLines =
      "ip.tot_len 28\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 17\nIPTOS 40\nIPTTL 64\n";

  // 22 bytes of link layer, 28 of IP, 4 stripped.
  expectHeaderCase("802.1ad service tag, 802.1Q customer tag, IPv4 and UDP", {.frameLength = 54, .header = qinq},
                   qinqTags + "IPSize 28\n" + udpIPLines + "UDPSrcPort 40000\nUDPDstPort 5555\nUDPBytes 8\n");
  // VLAN 4095 and priority 7 set every bit of their fields, so a mask too narrow would show.
  // IPSize is 86 - 4 - 22 = 60, the fixed IPv6 header of 40 bytes plus the payload of 20.
  expectHeaderCase(
      "0x9100 service tag, 802.1Q tag, IPv6 and TCP",
      {.frameLength = 86,
       .header = packetBytes({ethernetTaggedHeader(kDst, kSrc,
                                                   {{.tpid = kEtherTypeOldServiceVlan, .priority = 7, .vlan = 4095},
                                                    {.tpid = kEtherTypeVlan, .priority = 0, .vlan = 1}},
                                                   kEtherTypeIPv6),
                              ipv6Header({.payloadLength = 20}), tcpHeader(443, 50000, 0x18)})},
      std::string(kMacLines) +
          "decodedVLAN 4095\ndecodedPriority 7\ndecodedVLAN 1\ndecodedPriority 0\nIPSize 60\n"
          "IPTOS 0\nIP6_label 0x0\nIPV6_payloadLen 20\nIPTTL 64\n"
          "srcIP6 2001:0db8:0000:0000:0000:0000:0000:0001\ndstIP6 2001:0db8:0000:0000:0000:0000:0000:0002\n"
          "IPProtocol 6\nTCPSrcPort 443\nTCPDstPort 50000\nTCPFlags 24\n");
  // Three tags of 4 bytes, the addresses and the last EtherType put IPv4 at byte 26, and its 20
  // bytes put ICMP at 46.
  expectHeaderCase(
      "three tags, ICMP at byte 46",
      {.frameLength = 58,
       .header = packetBytes({ethernetTaggedHeader(kDst, kSrc,
                                                   {{.tpid = kEtherTypeServiceVlan, .priority = 1, .vlan = 10},
                                                    {.tpid = kEtherTypeServiceVlan, .priority = 2, .vlan = 20},
                                                    {.tpid = kEtherTypeVlan, .priority = 6, .vlan = 30}},
                                                   kEtherTypeIPv4),
                              ipv4Header({.protocol = kIpProtocolIcmp}, 8), icmpHeader(8, 0)})},
      std::string(kMacLines) +
          "decodedVLAN 10\ndecodedPriority 1\ndecodedVLAN 20\ndecodedPriority 2\ndecodedVLAN 30\n"
          "decodedPriority 6\nIPSize 28\nip.tot_len 28\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 1\n"
          "IPTOS 0\nIPTTL 64\nICMPType 8\nICMPCode 0\n");
  // The field behind the last tag is the length 36 and not an EtherType, so LLC/SNAP must be
  // recognised behind tags as well. The link layer is 12 + 8 + 2 + 8 = 30 bytes, and IPSize 62 - 4
  // - 30 = 28.
  expectHeaderCase(
      "802.1Q outside 802.1ad, then SNAP carrying IPv4",
      {.frameLength = 62,
       .header = packetBytes({ethernetTaggedHeader(kDst, kSrc,
                                                   {{.tpid = kEtherTypeVlan, .priority = 0, .vlan = 5},
                                                    {.tpid = kEtherTypeServiceVlan, .priority = 4, .vlan = 6}},
                                                   36),
                              llcSnapHeader({0, 0, 0}, kEtherTypeIPv4),
                              ipv4Header({.protocol = kIpProtocolUdp}, 8), udpHeader(5000, 53, 8)})},
      std::string(kMacLines) +
          "decodedVLAN 5\ndecodedPriority 0\ndecodedVLAN 6\ndecodedPriority 4\nIPSize 28\nip.tot_len 28\n"
          "srcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 17\nIPTOS 0\nIPTTL 64\n"
          "UDPSrcPort 5000\nUDPDstPort 53\nUDPBytes 8\n");

  // Cut by the captured bytes: a tag needs its control word and the
  // EtherType behind it, and 20 bytes must follow the last EtherType.
  expectHeaderCase("second tag cut before its EtherType", {.header = cut(qinq, 21)},
                   std::string(kMacLines) + "decodedVLAN 100\ndecodedPriority 5\n");
  expectHeaderCase("both tags, nothing behind them", {.header = cut(qinq, 22)}, qinqTags);
  expectHeaderCase("IPv4 header of 19 bytes behind two tags", {.header = cut(qinq, 41)}, qinqTags);
  // One byte more than the case above completes the IPv4 header. No UDP byte is captured, so the
  // port lines are missing, and IPSize is 46 - 4 - 22 = 20.
  expectHeaderCase("IPv4 header of 20 bytes behind two tags", {.frameLength = 46, .header = cut(qinq, 42)},
                   qinqTags + "IPSize 20\n" + udpIPLines);
  // 12 bytes of addresses, five tags of 4 and a last EtherType of 2 make 34. That EtherType
  // announces a sixth tag with no bytes behind it, so the walk over the tags has to end at the
  // captured length.
  Bytes onlyTags = ethernetTaggedHeader(kDst, kSrc,
                                        {{.vlan = 1}, {.vlan = 2}, {.vlan = 3}, {.vlan = 4}, {.vlan = 5}},
                                        kEtherTypeVlan);
  expectHeaderCase("tags up to the last captured byte", {.header = onlyTags},
                   std::string(kMacLines) +
                       "decodedVLAN 1\ndecodedPriority 0\ndecodedVLAN 2\ndecodedPriority 0\ndecodedVLAN 3\n"
                       "decodedPriority 0\ndecodedVLAN 4\ndecodedPriority 0\ndecodedVLAN 5\ndecodedPriority 0\n");
}

// The header protocol names IP itself, so the packet starts at byte 0: no MAC lines, and nothing
// but the stripped bytes comes off the frame length.
TEST(SampledHeader, RawIPHeaders) {
  Bytes ipTcp = packetBytes({ipv4Header(kTcpIp, 20), tcpHeader(1234, 80, 0x02)});
  expectHeaderCase(
      "IPv4 from the first byte", {.protocol = kHeaderProtocolIPv4, .stripped = 4, .header = ipTcp},
      "IPSize 40\nip.tot_len 40\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 6\nIPTOS 0\nIPTTL 64\n"
      "TCPSrcPort 1234\nTCPDstPort 80\nTCPFlags 2\n");
  // IPSize is printed before the header is found too short, unlike behind an Ethernet header,
  // where 19 bytes give no IPSize line.
  expectHeaderCase("IPv4 header of 19 bytes", {.protocol = kHeaderProtocolIPv4, .header = cut(ipTcp, 19)},
                   "IPSize 19\n");
  expectHeaderCase("IPv4 and no header bytes", {.protocol = kHeaderProtocolIPv4, .header = {}}, "IPSize 0\n");
  // The version in the first byte is checked against the header protocol, and the mismatch is
  // reported in the dump after IPSize.
  expectHeaderCase("IPv6 carrying an IPv4 packet", {.protocol = kHeaderProtocolIPv6, .header = ipTcp},
                   "IPSize 40\nheader decode error: unexpected IP version: 4\n");
  expectHeaderCase("IPv6 header of 39 bytes",
                   {.protocol = kHeaderProtocolIPv6, .header = cut(ipv6Header({}), 39)}, "IPSize 39\n");
  // 10 - 24 gives -14, where an unsigned 32-bit value would print 4294967282. The decoding goes by
  // the captured bytes, so the header and the ports still appear.
  expectHeaderCase(
      "stripped bytes beyond the frame length: IPSize is signed",
      {.protocol = kHeaderProtocolIPv4, .frameLength = 10, .stripped = 24, .header = ipTcp},
      "IPSize -14\nip.tot_len 40\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol 6\nIPTOS 0\nIPTTL 64\n"
      "TCPSrcPort 1234\nTCPDstPort 80\nTCPFlags 2\n");
}

TEST(SampledHeader, OtherLinkLayersAreNotDecoded) {
  Bytes ipTcp = packetBytes({ipv4Header(kTcpIp, 20), tcpHeader(1234, 80, 0x02)});
  // The bytes are a valid IPv4 packet that decodes under kHeaderProtocolIPv4, so the protocol
  // number alone causes the NO_DECODE line.
  for (uint32_t protocol : {2u, 7u, 10u, 13u, 14u, 16u, 17u}) {
    expectHeaderCase("no decode", {.protocol = protocol, .header = ipTcp},
                     "NO_DECODE headerProtocol=" + std::to_string(protocol) + "\n");
  }
}

TEST(SampledHeader, NoDecodeAfterAnIPv4HeaderInTheSameDatagram) {
  // The second record's protocol clears what the first record found.
  Bytes ipTcp = packetBytes({ipv4Header(kTcpIp, 20), tcpHeader(1234, 80, 0x02)});
  SampledHeaderFields ip{.protocol = kHeaderProtocolIPv4, .header = ipTcp};
  // Same bytes as the first record. If the first record's IPv4 result were kept, IP or TCP lines
  // would turn up again under this one.
  SampledHeaderFields other{.protocol = 7, .header = ipTcp};
  Xdr d = datagram({flowSample({}, {sampledHeaderRecord(ip), sampledHeaderRecord(other)})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, oneFlowSampleDump(d, headerRecordLines(ip, hexBytesText(ipTcp)) +
                                            "IPSize 40\nip.tot_len 40\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\n"
                                            "IPProtocol 6\nIPTOS 0\nIPTTL 64\n"
                                            "TCPSrcPort 1234\nTCPDstPort 80\nTCPFlags 2\n" +
                                            headerRecordLines(other, hexBytesText(ipTcp)) +
                                            "NO_DECODE headerProtocol=7\n"));
}

TEST(SampledHeader, HexTextOfALongHeaderIsCut) {
  Bytes header(700);
  // The values wrap at 256, so byte 256 is 0 again.
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i);
  SampledHeaderFields f{.protocol = 7, .header = header};
  Xdr d = datagram({flowSample({}, {sampledHeaderRecord(f)})});
  RunResult r = decodeDatagrams({d});
  // 664 bytes shown, each followed by its separator.
  std::string hex = hexBytesText(Bytes(header.begin(), header.begin() + 664)) + "-";
  // The hex text alone is shortened: headerLen still reads 700. The extra separator at the end is
  // what tells a cut text from that of a header shown whole.
  EXPECT_EQ(r.out, oneFlowSampleDump(d, headerRecordLines(f, hex) + "NO_DECODE headerProtocol=7\n"));
}

TEST(SampledHeader, HeaderLengthBeyondTheDatagram) {
  // The record claims 4000 bytes while 4 follow.
  SampledHeaderFields f{.header = {1, 2, 3, 4}, .headerLength = 4000};
  Xdr d = datagram({flowSample({}, {sampledHeaderRecord(f)})});
  RunResult r = decodeDatagrams({d});
  // No headerBytes line may come between headerLen and the end of the datagram: the length is
  // printed first, then found to run past the data. The closing line still appears, and the
  // failure goes to the error output.
  EXPECT_TRUE(
      r.out.ends_with("strippedBytes 4\nheaderLen 4000\nendDatagram   =================================\n"))
      << r.out;
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

// Each address differs in its last byte, so the output shows which address field of the frame a
// value was taken from.
const MacAddress kA1{0x0a, 0, 0, 0, 0, 1};
const MacAddress kA2{0x0a, 0, 0, 0, 0, 2};
const MacAddress kA3{0x0a, 0, 0, 0, 0, 3};
const MacAddress kA4{0x0a, 0, 0, 0, 0, 4};

// Source and destination vary with the DS bits, but transmitter and receiver are fixed here,
// because 802.11 data frames carry them in addresses 2 and 1 whatever the bits are.
std::string wifiLines(const char* src, const char* dst) {
  return std::string("srcMAC ") + src + "\ndstMAC " + dst + "\ntxMAC 0a0000000002\nrxMAC 0a0000000001\n";
}

// The two flags of wifiDataHeader are to DS and from DS, in that order. The destination is address
// 3 when to DS is set and address 1 otherwise; the source is address 2, address 3 with from DS
// alone, and address 4 with both.
TEST(SampledHeader, Ieee80211Frames) {
  auto wifi = [](Bytes header) {
    return SampledHeaderFields{.protocol = kHeaderProtocol80211, .header = header};
  };
  expectHeaderCase("no DS bits", wifi(wifiDataHeader(false, false, kA1, kA2, kA3)),
                   wifiLines("0a0000000002", "0a0000000001"));
  expectHeaderCase("from DS", wifi(wifiDataHeader(false, true, kA1, kA2, kA3)),
                   wifiLines("0a0000000003", "0a0000000001"));
  expectHeaderCase("to DS", wifi(wifiDataHeader(true, false, kA1, kA2, kA3)),
                   wifiLines("0a0000000002", "0a0000000003"));
  expectHeaderCase("four addresses", wifi(wifiDataHeader(true, true, kA1, kA2, kA3, kA4)),
                   wifiLines("0a0000000004", "0a0000000003"));
  // The fourth address ends at byte 30. One byte less and no address is printed, not even the
  // three that are complete.
  expectHeaderCase("four-address frame of 29 bytes",
                   wifi(cut(wifiDataHeader(true, true, kA1, kA2, kA3, kA4), 29)), "");
  expectHeaderCase("three-address frame with payload",
                   wifi(padded(wifiDataHeader(false, false, kA1, kA2, kA3), 60)),
                   wifiLines("0a0000000002", "0a0000000001"));
  // The three-address header takes 24 bytes, so this is one short.
  expectHeaderCase("data frame of 23 bytes", wifi(cut(wifiDataHeader(false, false, kA1, kA2, kA3), 23)), "");
  // Types 0 and 1 carry the same three addresses as the data frames above, yet no line is
  // expected: addresses are taken from data frames.
  expectHeaderCase("management frame", wifi(wifiHeaderOfType(0, kA1, kA2, kA3)), "");
  expectHeaderCase("control frame", wifi(wifiHeaderOfType(1, kA1, kA2, kA3)), "");
}

}  // namespace
