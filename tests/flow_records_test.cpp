// Packet summary records and extended switching/routing records, through
// the program's text dump.
#include "kit/flow_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sflow.h"

namespace {

// Serves both as expected text and, where two datagrams are decoded, as the mark that ends the
// first one's output.
const char* const kEndDatagram = "endDatagram   =================================\n";

// One version 5 record in a default flow sample: its lines after the
// flowBlock_tag line.
void expectRecord(const char* name, const Xdr& record, const std::string& lines) {
  SCOPED_TRACE(name);
  Xdr d = datagram({flowSample({}, {record})});
  RunResult r = decodeDatagrams({d});
  char tag[32];
  // A record starts with its tag as a big-endian word, and the low two bytes are enough for the
  // tags used here: 1002 is stored as 00 00 03 EA, and (3 << 8) | 0xEA gives 1002 again.
  std::snprintf(tag, sizeof tag, "flowBlock_tag 0:%u\n", (record.data()[2] << 8) | record.data()[3]);
  // The complete output is compared, so a missing line, an extra one or a changed order all fail.
  EXPECT_EQ(r.out, oneFlowSampleDump(d, tag + lines));
  EXPECT_EQ(r.err, kPcapBanner);
}

// One record cut off by the end of the datagram: the text printed up to
// the cut, then recovery code 1.
void expectCutRecord(const char* name, const Xdr& record, size_t keptBytes, const std::string& lines) {
  SCOPED_TRACE(name);
  Xdr d = datagram({flowSample({}, {record})});
  // The record is the last thing in the datagram, so it starts at d.size() - record.size().
  // keptBytes counts from its tag, which is why the callers write 8 + n: 8 bytes for the tag and
  // length words, then n bytes of body.
  Xdr cutDatagram = d.truncated(d.size() - record.size() + keptBytes);
  RunResult r = decodeDatagrams({cutDatagram});
  // The expected dump is built from the cut datagram, not from d, because the prologue reports the
  // datagram's size.
  std::string whole = oneFlowSampleDump(cutDatagram, "");
  // A sample that is cut off never prints its closing line, so the expected text stops before it.
  // The closing line of the datagram is still printed.
  std::string head = whole.substr(0, whole.find("endSample"));
  char tag[32];
  std::snprintf(tag, sizeof tag, "flowBlock_tag 0:%u\n", (record.data()[2] << 8) | record.data()[3]);
  EXPECT_EQ(r.out, head + tag + lines + kEndDatagram);
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

TEST(PacketSummary, IPv4AndIPv6Data) {
  // The flags word 0x18 prints in decimal, as 24.
  expectRecord(
      "IPv4 TCP",
      ipv4DataRecord(
          {.length = 1500, .protocol = 6, .srcPort = 1234, .dstPort = 80, .tcpFlags = 0x18, .tos = 0}),
      "flowSampleType IPV4\nsampledPacketSize 1500\nIPSize 1500\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\n"
      "IPProtocol 6\nIPTOS 0\nTCPSrcPort 1234\nTCPDstPort 80\nTCPFlags 24\n");
  // The flags word is set to 7 here but must not be printed, since the protocol is not TCP.
  expectRecord("IPv4 UDP",
               ipv4DataRecord({.length = 80, .protocol = 17, .srcPort = 53, .dstPort = 4000, .tcpFlags = 7}),
               "flowSampleType IPV4\nsampledPacketSize 80\nIPSize 80\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\n"
               "IPProtocol 17\nIPTOS 0\nUDPSrcPort 53\nUDPDstPort 4000\n");
  // The source port word, 5, is not printed for ICMP, and 771 is printed undivided although it
  // exceeds a byte.
  expectRecord("IPv4 ICMP: the destination port word is the type",
               ipv4DataRecord({.length = 84, .protocol = 1, .srcPort = 5, .dstPort = 771}),
               "flowSampleType IPV4\nsampledPacketSize 84\nIPSize 84\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\n"
               "IPProtocol 1\nIPTOS 0\nICMPType 771\n");
  // Protocol 47 gets no port lines. The length 0xFFFFFFFF must print as unsigned, and 256 shows
  // that the type of service is not narrowed to a byte.
  expectRecord("IPv4 whole type-of-service word, other protocol",
               ipv4DataRecord({.length = 0xFFFFFFFF,
                               .protocol = 47,
                               .src = {10, 1, 2, 3},
                               .dst = {255, 255, 255, 255},
                               .tos = 256}),
               "flowSampleType IPV4\nsampledPacketSize 4294967295\nIPSize 4294967295\nsrcIP 10.1.2.3\n"
               "dstIP 255.255.255.255\nIPProtocol 47\nIPTOS 256\n");
  expectRecord(
      "IPv6 TCP",
      ipv6DataRecord(
          {.length = 1280, .protocol = 6, .srcPort = 443, .dstPort = 50000, .tcpFlags = 2, .priority = 5}),
      "flowSampleType IPV6\nsampledPacketSize 1280\nIPSize 1280\n"
      "srcIP6 2001:0db8:0000:0000:0000:0000:0000:0001\ndstIP6 2001:0db8:0000:0000:0000:0000:0000:0002\n"
      "IPProtocol 6\npriority 5\nTCPSrcPort 443\nTCPDstPort 50000\nTCPFlags 2\n");
  // The EtherType 0x0800 prints in decimal as 2048. The MAC addresses print without separators,
  // the source first.
  expectRecord("Ethernet frame data",
               ethernetDataRecord(1518, {0, 0x11, 0x22, 0x33, 0x44, 0x55},
                                  {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 0x0800),
               "flowSampleType ETHERNET\nethernet_type 2048\nethernet_len 1518\n"
               "ethernet_src 001122334455\nethernet_dst aabbccddeeff\n");
}

TEST(PacketSummary, CutRecords) {
  Xdr ethernet = ethernetDataRecord(64, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, 0x86DD);
  // A MAC address takes 8 bytes in the record, 6 of its own and 2 of fill. The cut thus falls
  // after the length word (4) and the source address (8), exactly where the destination address
  // would begin.
  expectCutRecord("Ethernet data cut after its source MAC", ethernet, 8 + 4 + 8, "flowSampleType ETHERNET\n");
  // One byte less leaves the source address complete but its fill short. The fill counts as part
  // of the field, so this read already fails.
  expectCutRecord("Ethernet data cut inside its source MAC fill", ethernet, 8 + 4 + 7,
                  "flowSampleType ETHERNET\n");
  // An IPv4 summary is eight words, 32 bytes, so a single missing byte must suppress all values.
  // Only the type line, printed before the reads, remains.
  expectCutRecord("IPv4 data of 31 bytes", ipv4DataRecord({}), 8 + 31, "flowSampleType IPV4\n");
  // The IPv6 summary has 56 bytes: two words, two addresses of 16 and four more words. At 52 only
  // the priority is missing.
  expectCutRecord("IPv6 data of 52 bytes", ipv6DataRecord({}), 8 + 52, "flowSampleType IPV6\n");
}

TEST(PacketSummary, StoredValues) {
  DecodedDatagram d;
  // Decodes in this process instead of through the text dump, so that the stored fields can be
  // checked, including those the text does not show.
  decodeInProcess(
      datagram({flowSample(
          {},
          {ipv4DataRecord(
              {.length = 99, .protocol = 17, .srcPort = 1, .dstPort = 2, .tcpFlags = 0x18, .tos = 256})})}),
      d);
  const SampleRecord& r = d.record;
  EXPECT_EQ(r.packet.sampledPacketSize, 99u);
  EXPECT_EQ(r.packet.ipProtocol, 17u);
  // Address type 1 is IPv4; the IPv6 record below stores type 2.
  EXPECT_EQ(r.packet.srcIP.type, 1u);
  EXPECT_EQ(r.packet.srcPort, 1u);
  EXPECT_EQ(r.packet.dstPort, 2u);
  EXPECT_EQ(r.packet.tcpFlags, 0u);  // only TCP stores its flags word
  EXPECT_EQ(r.packet.ipTOS, 256u);
  // A summary is no sampled packet: the header fields stay empty.
  EXPECT_EQ(r.packet.headerLength, 0u);
  EXPECT_EQ(r.packet.headerBytes, nullptr);
  EXPECT_EQ(r.packet.hasIPv4Header, 0u);

  // Decodes into the same d, whose type of service was 256 before. The zero expected below
  // therefore also shows that nothing of the first record is carried over.
  decodeInProcess(
      datagram({flowSample({}, {ipv6DataRecord({.protocol = 6, .tcpFlags = 0x12, .priority = 9})})}), d);
  EXPECT_EQ(d.record.packet.srcIP.type, 2u);
  EXPECT_EQ(d.record.packet.tcpFlags, 0x12u);
  EXPECT_EQ(d.record.packet.ipTOS, 0u);  // the priority is printed only
  EXPECT_EQ(d.record.packet.headerLength, 0u);
}

// These lines match the fixed values that gateway() fills in, so the two must be changed together.
const char* const kGatewayHead =
    "extendedType GATEWAY\nbgp_nexthop 192.0.2.254\nmy_as 65000\nsrc_as 65001\nsrc_peer_as 65002\n";

// Only the path and the communities vary between the gateway tests. The next hop, the three AS
// numbers and the local preference of 100 stay the same.
GatewayFields gateway(std::vector<AsPathSegment> path, std::vector<uint32_t> communities = {}) {
  return {.bgpNextHop = addressIPv4({192, 0, 2, 254}),
          .myAs = 65000,
          .srcAs = 65001,
          .srcPeerAs = 65002,
          .path = std::move(path),
          .communities = std::move(communities),
          .localPref = 100};
}

TEST(ExtendedRecords, SwitchRouterMplsNat) {
  expectRecord("switch", extendedSwitchRecord(10, 3, 4095, 7),
               "extendedType SWITCH\nin_vlan 10\nin_priority 3\nout_vlan 4095\nout_priority 7\n");
  expectRecord("router, IPv4 next hop", extendedRouterRecord(addressIPv4({10, 0, 0, 254}), 24, 16),
               "extendedType ROUTER\nnextHop 10.0.0.254\nsrcSubnetMask 24\ndstSubnetMask 16\n");
  expectRecord("router, IPv6 next hop",
               extendedRouterRecord(addressIPv6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}),
                                    64, 48),
               "extendedType ROUTER\nnextHop fe80:0000:0000:0000:0000:0000:0000:abcd\nsrcSubnetMask 64\n"
               "dstSubnetMask 48\n");
  // Each label entry prints as label.priority.bottom.ttl and the entries are joined with "-".
  // 1048575 is the greatest label that fits in its 20 bits, so it shows that no bits leak between
  // neighbouring fields.
  expectRecord("MPLS label stacks",
               extendedMplsRecord(addressIPv4({10, 9, 8, 7}), {mplsLabelEntry(16, 0, true, 64)},
                                  {mplsLabelEntry(1048575, 7, false, 255), mplsLabelEntry(3, 2, true, 1)}),
               "extendedType MPLS\nmpls_nexthop 10.9.8.7\nmpls_input_stack 16.0.1.64\n"
               "mpls_output_stack 1048575.7.0.255-3.2.1.1\n");
  // A stack without entries prints no line, rather than a name with nothing after it.
  expectRecord("MPLS empty stacks", extendedMplsRecord(addressIPv4({10, 9, 8, 7}), {}, {}),
               "extendedType MPLS\nmpls_nexthop 10.9.8.7\n");
  // The two addresses have different types and so different lengths, 4 + 4 and 4 + 16 bytes: the
  // second is found only if the first one's type decides how far to read.
  expectRecord("NAT", extendedNatRecord(addressIPv4({10, 0, 0, 1}), addressIPv6({0x20, 0x01, 0x0d, 0xb8})),
               "extendedType NAT\nnat_src 10.0.0.1\nnat_dst 2001:0db8:0000:0000:0000:0000:0000:0000\n");
}

// Address type 0 (unknown) is the type word alone: the record's next
// fields follow it at once, and the address prints as 0.0.0.0.
TEST(ExtendedRecords, AddressesOfUnknownType) {
  const Xdr unknown = Xdr().u32(0);
  expectRecord("router", extendedRouterRecord(unknown, 24, 16),
               "extendedType ROUTER\nnextHop 0.0.0.0\nsrcSubnetMask 24\ndstSubnetMask 16\n");
  GatewayFields g{.bgpNextHop = unknown, .myAs = 65000, .srcAs = 65001, .srcPeerAs = 65002,
                  .path = {{kAsSequence, {100}}}, .localPref = 100};
  // A path of one AS number makes 100 both the destination AS, which is the last number, and the
  // destination peer, which is the first.
  expectRecord("gateway", extendedGatewayRecord(g),
               "extendedType GATEWAY\nbgp_nexthop 0.0.0.0\nmy_as 65000\nsrc_as 65001\nsrc_peer_as 65002\n"
               "dst_as_path 100\ndst_as 100\ndst_peer_as 100\nBGP_localpref 100\n");
  expectRecord("MPLS", extendedMplsRecord(unknown, {mplsLabelEntry(16, 0, true, 64)}, {}),
               "extendedType MPLS\nmpls_nexthop 0.0.0.0\nmpls_input_stack 16.0.1.64\n");
  // With the unknown address first, the real one behind it shows that the reader moved by exactly
  // one word.
  expectRecord("NAT, unknown source", extendedNatRecord(unknown, addressIPv4({10, 0, 0, 1})),
               "extendedType NAT\nnat_src 0.0.0.0\nnat_dst 10.0.0.1\n");
  expectRecord("NAT, unknown destination", extendedNatRecord(addressIPv4({10, 0, 0, 1}), unknown),
               "extendedType NAT\nnat_src 10.0.0.1\nnat_dst 0.0.0.0\n");
}

// tshark takes an agent and a next hop of type 0 for type words alone,
// and finds the records behind them where the decode does.
TEST(ExtendedRecords, AddressesOfUnknownTypeAsTsharkReadsThem) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  Xdr d;
  // The datagram header is written out by hand to give the agent address type 0: version 5, the
  // agent type with no address after it, sub-agent 0, sequence number 1, uptime 1000 and one
  // sample.
  d.u32(5).u32(0).u32(0).u32(1).u32(1000).u32(1);
  // The IPv4 summary behind the router record is reached correctly only if the next hop was taken
  // for a single word.
  d.append(flowSample({}, {extendedRouterRecord(Xdr().u32(0), 24, 16), ipv4DataRecord({.length = 60})}));
  PcapWriter pcap;
  pcap.datagram(d);
  const std::string file = writeTempFile(pcap.str());

  // The last field asked for is tshark's mark for malformed packets. It has to be empty, which is
  // why the expected line ends with a comma.
  PeerResult t = runPeer({"tshark", "-r", file, "-T", "fields", "-E", "separator=,", "-e", "sflow_245.agenttype",
                          "-e", "sflow_245.nexthop.src_mask", "-e", "sflow_245.nexthop.dst_mask", "-e",
                          "sflow_245.ipv4_src", "-e", "sflow_245.ipv4_dst", "-e", "_ws.malformed"});
  ASSERT_EQ(t.exitCode, 0) << t.err;
  EXPECT_EQ(t.out, "0,24,16,192.0.2.1,192.0.2.2,\n");

  // The same file now goes through the program, which must find the same masks and addresses as
  // tshark did.
  RunResult text = runSflowdump({"-r", file});
  EXPECT_NE(text.out.find("agent 0.0.0.0\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("nextHop 0.0.0.0\nsrcSubnetMask 24\ndstSubnetMask 16\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("srcIP 192.0.2.1\ndstIP 192.0.2.2\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.err.find("caught exception"), std::string::npos) << text.err;
}

// An address of another type has no known length: the datagram is
// abandoned with its hex dump, the reader's place marked behind the type.
TEST(ExtendedRecords, AddressOfAnotherTypeEndsTheDatagram) {
  // Types 0 to 2 are the ones with a known length, so 3 is the first beyond them and 7 is one
  // further on.
  for (uint32_t type : {3u, 7u}) {
    SCOPED_TRACE(type);
    Xdr next;
    next.u32(type).raw({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd});
    Xdr d = datagram({flowSample({}, {extendedRouterRecord(next, 64, 48)})});
    // An empty datagram follows, to show that giving up the first one does not stop the decoding
    // of the next.
    RunResult r = decodeDatagrams({d, datagram({})});
    std::string whole = oneFlowSampleDump(d, "");
    EXPECT_EQ(r.out.substr(0, r.out.find(kEndDatagram) + std::strlen(kEndDatagram)),
              whole.substr(0, whole.find("endSample")) + "flowBlock_tag 0:1002\nextendedType ROUTER\n" +
                  kEndDatagram);
    // The next datagram decodes.
    EXPECT_TRUE(r.out.ends_with("samplesInPacket 0\n" + std::string(kEndDatagram))) << r.out;
    // The hex dump should show the four bytes of the type word, then the marker, then FE, the
    // first byte behind it. Adding the digit to "0" works because both types are below 10.
    const std::string typeBytes = "00-00-00-0" + std::to_string(type) + "-<*>-FE";
    EXPECT_TRUE(r.err.starts_with(std::string(kPcapBanner) + "unknown address type (source IP = 0.0.0.0) "))
        << r.err;
    EXPECT_NE(r.err.find(typeBytes), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("caught exception: 2\n")) << r.err;
  }
}

TEST(ExtendedRecords, GatewayPathsAndCommunities) {
  // The destination AS is the last number of the path, here inside the set, and the peer is the
  // first. The community 0xFDE80001 prints as one decimal number, 4259840001, not as a pair.
  expectRecord(
      "sequence then set",
      extendedGatewayRecord(gateway({{kAsSequence, {100, 200}}, {kAsSet, {300, 400}}}, {0xFDE80001, 7})),
      std::string(kGatewayHead) +
          "dst_as_path 100-200-(300-400)\ndst_as 400\ndst_peer_as 100\n"
          "BGP_communities 4259840001-7\nBGP_localpref 100\n");
  // At the start of the path the bracket has no "-" before it.
  expectRecord(
      "set first", extendedGatewayRecord(gateway({{kAsSet, {100, 200}}})),
      std::string(kGatewayHead) + "dst_as_path (100-200)\ndst_as 200\ndst_peer_as 100\nBGP_localpref 100\n");
  expectRecord(
      "empty set segment", extendedGatewayRecord(gateway({{kAsSequence, {100}}, {kAsSet, {}}})),
      std::string(kGatewayHead) + "dst_as_path 100)\ndst_as 0\ndst_peer_as 100\nBGP_localpref 100\n");
  expectRecord(
      "empty first segment", extendedGatewayRecord(gateway({{kAsSequence, {}}, {kAsSequence, {300, 400}}})),
      std::string(kGatewayHead) + "dst_as_path -300-400\ndst_as 400\ndst_peer_as 0\nBGP_localpref 100\n");
  // Without segments there is no dst_as_path line, but both AS values still print, as 0. The
  // communities line is likewise left out when the list is empty.
  expectRecord("no path, no communities", extendedGatewayRecord(gateway({})),
               std::string(kGatewayHead) + "dst_as 0\ndst_peer_as 0\nBGP_localpref 100\n");
  // Only the set type puts brackets around its numbers. Types 3 and 0 print like a sequence, and
  // their numbers still count for the first and the last AS.
  expectRecord(
      "other segment types print as sequences",
      extendedGatewayRecord(gateway({{3, {1, 2}}, {kAsSet, {3}}, {0, {4}}})),
      std::string(kGatewayHead) + "dst_as_path 1-2-(3)-4\ndst_as 4\ndst_peer_as 1\nBGP_localpref 100\n");
}

// Fields printed as they are read stay so when the words run out among
// them; fields printed after all are read print nothing of a cut record.
TEST(FlowRecordsCut, FieldsBeforeTheCutArePrinted) {
  const Xdr header = sampledHeaderRecord({.frameLength = 64, .stripped = 4, .header = Bytes(20, 0)});
  // The 8 body bytes are the header protocol and the frame length, both of which are printed
  // before the next read fails.
  expectCutRecord("sampled header cut after its packet size", header, 8 + 8,
                  "flowSampleType HEADER\nheaderProtocol 1\nsampledPacketSize 64\n");
  // Three whole words are left, then two bytes of the header length. A partly present word must
  // not be used.
  expectCutRecord("sampled header cut inside its header length", header, 8 + 14,
                  "flowSampleType HEADER\nheaderProtocol 1\nsampledPacketSize 64\nstrippedBytes 4\n");
  // Three of the four words are there, but the switch fields print only after all have been read.
  expectCutRecord("switch cut before its last word", extendedSwitchRecord(10, 1, 20, 2), 8 + 12,
                  "extendedType SWITCH\n");
  // The next hop takes 8 bytes, type and address, and the source mask 4 more. Both could be read,
  // yet neither is printed because the destination mask is missing.
  expectCutRecord("router cut inside its masks", extendedRouterRecord(addressIPv4({10, 0, 0, 254}), 24, 16),
                  8 + 8 + 4, "extendedType ROUTER\n");

  // The flow sample's own fields, cut after its data source.
  Xdr d = datagram({flowSample({}, {})});
  // The empty sample ends with six words after its data source, the first of them the mean skip
  // count, so the cut leaves the sample's text complete up to that line.
  Xdr cut = d.truncated(d.size() - 6 * 4);
  RunResult r = decodeDatagrams({cut});
  std::string whole = oneFlowSampleDump(cut, "");
  EXPECT_EQ(r.out, whole.substr(0, whole.find("meanSkipCount")) + kEndDatagram);
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

TEST(ExtendedRecords, GatewayCutByTheEndOfTheDatagram) {
  // Cut after the first AS number of the set: the "-" and "(" of the
  // missing number are not printed.
  Xdr record = extendedGatewayRecord(gateway({{kAsSequence, {100, 200}}, {kAsSet, {300, 400}}}));
  // Adds up the tag and length words (8), the next hop (8), three AS numbers (12), the segment
  // count (4), the type and length of the sequence (8), its two numbers (8) and the type and
  // length of the set (8): 56 bytes, right before 300.
  size_t beforeSet300 = 8 + 8 + 12 + 4 + 8 + 8 + 8;
  // The path is printed while it is read, so its line has no newline when the data ends, and the
  // closing line of the datagram follows on the same line.
  expectCutRecord("path cut before a set", record, beforeSet300,
                  std::string(kGatewayHead) + "dst_as_path 100-200");
  // With 300 present, the separator and the opening bracket appear along with it, but the closing
  // bracket does not.
  expectCutRecord("path cut inside a set", record, beforeSet300 + 4,
                  std::string(kGatewayHead) + "dst_as_path 100-200-(300");

  GatewayFields tooMany = gateway({});
  Xdr body = extendedGatewayBody(tooMany);
  // The body ends with the community count and the local preference, so the count sits 8 bytes
  // before the end. 0x40000000 entries of 4 bytes make 2^32 bytes, which is 0 in 32-bit
  // arithmetic, so a size check on a 32-bit product would let this count through.
  body.patchU32(body.size() - 8, 0x40000000);  // the community count
  // Here nothing is cut off: body.size() + 8 keeps the whole record, and the count alone must lead
  // to recovery code 1. The AS lines come before the communities and are therefore still printed.
  expectCutRecord("community count beyond the datagram", tagged(kFlowExtendedGateway, body), body.size() + 8,
                  std::string(kGatewayHead) + "dst_as 0\ndst_peer_as 0\n");
}

TEST(ExtendedRecords, UserAndUrl) {
  // Character sets print as signed numbers, so 0xFFFFFFFF becomes -1. An empty name still prints
  // its line, unlike the empty strings of the application records.
  expectRecord(
      "user",
      extendedUserRecord({.srcCharset = 106, .srcUser = "alice", .dstCharset = 0xFFFFFFFF, .dstUser = ""}),
      "extendedType USER\nsrc_user_charset 106\ndst_user_charset -1\nsrc_user alice\ndst_user \n");
  std::string longName(250, 'u');
  // The second name, bob, comes out right only if the reader skips the full first string and its
  // two bytes of padding instead of stopping at the 199 characters it keeps.
  expectRecord("user name cut at 199 characters, reader past all 252 bytes",
               extendedUserRecord({.srcUser = longName, .dstUser = "bob"}),
               "extendedType USER\nsrc_user_charset 0\ndst_user_charset 0\nsrc_user " +
                   std::string(199, 'u') + "\ndst_user bob\n");
  // The lengths 8 and 9 are given explicitly because a plain literal would end at the NUL. Control
  // characters print as \x and two hex digits, so a name cannot break the line or send an escape
  // sequence to a terminal, while the NUL ends the printed text.
  expectRecord("control characters and a NUL in strings",
               extendedUserRecord(
                   {.srcUser = std::string("a\nb\x1b[2J\x7f", 8), .dstUser = std::string("ok\0hidden", 9)}),
               "extendedType USER\nsrc_user_charset 0\ndst_user_charset 0\nsrc_user a\\x0Ab\\x1B[2J\\x7F\n"
               "dst_user ok\n");
  expectRecord("URL with host", extendedUrlRecord(2, "/index.html", "example.com"),
               "extendedType URL\nurl_direction 2\nurl /index.html\nhost example.com\n");
  expectRecord("URL, empty strings", extendedUrlRecord(9, "", ""),
               "extendedType URL\nurl_direction 9\nurl \nhost \n");
}

// ---- version 2 and 4 layouts

std::string v2v4RecordDump(const Xdr& d, uint32_t version, const std::string& recordLines) {
  // In versions 2 and 4 the packet data is a fixed part of the sample, so its lines always come
  // before those of the extended record under test.
  return datagramPrologue(static_cast<uint32_t>(d.size()), version, "10.0.0.1", -1, 1, 1000, 1) +
         "startSample ----------------------\nsampleType_tag 0:1\n" + kDefaultFlowSampleHeadText +
         "flowSampleType IPV4\nsampledPacketSize 0\nIPSize 0\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\nIPProtocol "
         "0\n"
         "IPTOS 0\n" +
         recordLines + "endSample   ----------------------\n" + kEndDatagram;
}

void expectV2V4Record(const char* name, uint32_t version, uint32_t tag, const Xdr& body,
                      const std::string& lines) {
  SCOPED_TRACE(name);
  // Protocol 0 keeps port and flag lines out of the packet summary, so the expected text around
  // the record is the same in every case.
  Xdr d = datagram({.version = version},
                   {flowSampleV2V4({}, kPacketDataIPv4, ipv4DataBody({.protocol = 0}), {{tag, body}})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, v2v4RecordDump(d, version, lines));
  EXPECT_EQ(r.err, kPcapBanner);
}

TEST(ExtendedRecordsV2V4, VersionDependentLayouts) {
  expectV2V4Record(
      "version 4 gateway: no BGP next hop", 4, kExtendedGatewayV2V4,
      extendedGatewayBody(gateway({{kAsSequence, {100, 200}}}, {5}), false),
      "extendedType GATEWAY\nmy_as 65000\nsrc_as 65001\nsrc_peer_as 65002\n"
      "dst_as_path 100-200\ndst_as 200\ndst_peer_as 100\nBGP_communities 5\nBGP_localpref 100\n");
  // Version 2 prints the two AS values before the path, adds a line with the path's length, and
  // has neither communities nor a local preference.
  expectV2V4Record("version 2 gateway: flat path", 2, kExtendedGatewayV2V4,
                   extendedGatewayV2Body(65000, 65001, 65002, {100, 200, 300}),
                   "extendedType GATEWAY\nmy_as 65000\nsrc_as 65001\nsrc_peer_as 65002\ndst_as 300\n"
                   "dst_peer_as 100\ndst_as_path_len 3\ndst_as_path 100-200-300\n");
  // With an empty path the length line still prints, as 0, but the path line is left out.
  expectV2V4Record("version 2 gateway: empty path", 2, kExtendedGatewayV2V4,
                   extendedGatewayV2Body(1, 2, 3, {}),
                   "extendedType GATEWAY\nmy_as 1\nsrc_as 2\nsrc_peer_as 3\ndst_as 0\ndst_peer_as 0\n"
                   "dst_as_path_len 0\n");
  expectV2V4Record("version 4 user: no character sets", 4, kExtendedUserV2V4,
                   extendedUserBody({.srcUser = "alice", .dstUser = "bob"}, false),
                   "extendedType USER\nsrc_user alice\ndst_user bob\n");
  expectV2V4Record("version 4 URL: no host", 4, kExtendedUrlV2V4, extendedUrlBody(1, "/a", "", false),
                   "extendedType URL\nurl_direction 1\nurl /a\n");
  expectV2V4Record("version 2 router", 2, kExtendedRouterV2V4,
                   extendedRouterBody(addressIPv4({1, 2, 3, 4}), 8, 9),
                   "extendedType ROUTER\nnextHop 1.2.3.4\nsrcSubnetMask 8\ndstSubnetMask 9\n");
  // An unknown next hop is a lone type word in this layout too: the masks 8 and 9 follow it
  // directly.
  expectV2V4Record("version 4 router, unknown next hop", 4, kExtendedRouterV2V4,
                   extendedRouterBody(Xdr().u32(0), 8, 9),
                   "extendedType ROUTER\nnextHop 0.0.0.0\nsrcSubnetMask 8\ndstSubnetMask 9\n");
}

TEST(ExtendedRecordsV2V4, GatewayV2PathBeyondTheDatagram) {
  Xdr body = extendedGatewayV2Body(1, 2, 3, {7});
  // The path length is the fourth word, behind the three AS numbers, hence offset 12. The body
  // holds one number while the count claims 4294967295.
  body.patchU32(12, 0xFFFFFFFF);  // the path length
  Xdr d = datagram({.version = 2}, {flowSampleV2V4({}, kPacketDataIPv4, ipv4DataBody({.protocol = 0}),
                                                   {{kExtendedGatewayV2V4, body}})});
  RunResult r = decodeDatagrams({d});
  // The three AS numbers precede the bad count and could be read, but they must not appear: only
  // the type line is printed before the datagram is given up.
  EXPECT_TRUE(r.out.ends_with("IPTOS 0\nextendedType GATEWAY\n" + std::string(kEndDatagram))) << r.out;
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

}  // namespace
