// Discarded packet samples (0:5): the text dump, the DROP line of -l, the
// other outputs, the VLAN filter and the length checks.
#include <gtest/gtest.h>

#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/packets.h"
#include "kit/sflow.h"

namespace {

// Sends discarded packet samples through the decoder in each output mode and checks what is
// written, or that nothing is. Tests of a whole run use decodeDatagrams and look at stdout, stderr
// and the exit code; tests that need Settings or the decoded record use decodeInProcess, which
// fills a DecodedDatagram. The drop reason is followed from its code to a name in the text dump
// and to the last column of the DROP line. Mismatched lengths must end the datagram before the
// sample's closing line, which is why kSampleEnd matters as a marker of a sample read to its end.
const char* const kSampleEnd = "endSample   ----------------------\nendDatagram   =================================\n";

// Reason 258 gives two lines, the number and its name. The records follow in the order they were
// sent, each under its tag, and the output port, which is not set here, still prints as 0.
TEST(DiscardSample, TextDumpWithAclAndHwTrapRecords) {
  Xdr d = datagram({discardSample({.sequence = 7, .sourceIndex = 12, .drops = 3, .input = 12, .reason = 258},
                                  {tagged(kFlowExtendedAcl, extendedAclBody(101, "deny-ssh", 1)),
                                   tagged(kFlowHwTrap, hwTrapBody("acl_drops", "ingress_flow_action_drop"))})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 1) +
                       "startSample ----------------------\n"
                       "sampleType_tag 0:5\n"
                       "sampleType DISCARD\n"
                       "sampleSequenceNo 7\n"
                       "sourceId 0:12\n"
                       "dropEvents 3\n"
                       "inputPort 12\n"
                       "outputPort 0\n"
                       "drop_reason 258\n"
                       "drop_reason_name acl\n"
                       "flowBlock_tag 0:1037\n"
                       "acl_number 101\n"
                       "acl_name deny-ssh\n"
                       "acl_direction 1\n"
                       "flowBlock_tag 0:1041\n"
                       "hw_trap_group acl_drops\n"
                       "hw_trap_name ingress_flow_action_drop\n" +
                       kSampleEnd);
}

TEST(DiscardSample, ReasonPrintsItsNameWhenItHasOne) {
  // The codes sit on the edges of the named ranges: 0 to 15 and 256 to 303 have names, while 16,
  // 255 and 304 just outside them don't.
  const struct {
    uint32_t code;
    const char* name;  // nullptr: no name line
  } cases[] = {
      {0, "net_unreachable"},       {12, "dst_host_tos_unreacheable"}, {15, "precedence_cutoff"},
      {16, nullptr},                {255, nullptr},                    {256, "unknown"},
      {262, "pkt_too_big"},         {263, "src_mac_is_multicast"},     {288, "unknown_tunnel"},
      {289, "unknown_l4"},          {303, "split_horizon"},            {304, nullptr},
      {4294967295u, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    DecodedDatagram result;
    decodeInProcess(datagram({discardSample({.reason = c.code}, {})}), result);
    // The match runs from the outputPort line to the end of the sample, so a name line that is
    // missing, wrong or unexpected makes it fail.
    std::string expected = "\noutputPort 0\ndrop_reason " + std::to_string(c.code) + "\n" +
                           (c.name ? std::string("drop_reason_name ") + c.name + "\n" : "") + kSampleEnd;
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
    // The numeric code is stored in the record even when it has no name.
    EXPECT_EQ(result.record.sample.discardReason, c.code);
  }
}

// A UDP packet from 192.0.2.1:40000 to 192.0.2.2:53, 42 bytes of header,
// 46 on the wire.
Xdr udpHeaderRecord() {
  // 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP make the 42. The UDP header carries no payload,
  // so the IP length is 20 + 8 = 28, which shows up in the DROP line.
  Bytes frame = packetBytes({ethernetHeader({2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1}, kEtherTypeIPv4),
                             ipv4Header({.tos = 0x20, .ttl = 9, .protocol = kIpProtocolUdp}, 8),
                             udpHeader(40000, 53, 8)});
  return sampledHeaderRecord({.header = frame});
}

// The discard fills addresses, ports and VLANs; the flow sample behind it has no records at all.
// Any value left over from the first would therefore appear in the second's line.
Xdr discardDatagram() {
  return datagram({discardSample({.drops = 4, .input = 5, .output = 6, .reason = 259},
                                 {udpHeaderRecord(), extendedSwitchRecord(100, 0, 200, 0),
                                  wordRecord(kFlowEgressQueue, 3)}),
                   flowSample({.rate = 10, .input = 1, .output = 2}, {})});
}

// A DROP line has the columns of a FLOW line and then one more for the reason. The FLOW line ends
// with its sampling rate, 10; the DROP line has 0 in that column and 259 after it. The drop count
// and the egress queue don't appear.
TEST(DiscardSample, LinesWriteADropLineAndTheNextSampleStartsClean) {
  RunResult r = decodeDatagrams({discardDatagram()}, {"-l"});
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "DROP,10.0.0.1,5,6,020000000001,020000000002,0x0800,100,200,192.0.2.1,192.0.2.2,17,0x20,9,40000,53,"
            "0x00,46,28,0,259\n"
            "FLOW,10.0.0.1,1,2,000000000000,000000000000,0x0000,0,0,0.0.0.0,0.0.0.0,0,0x00,0,0,0,0x00,0,0,10\n");
}

// One match is enough: the incoming VLAN 100 or the outgoing VLAN 200 selects the line, and 300
// matches neither. Both numbers come from the switch record, as the sample has no packet header.
TEST(DiscardSample, VlanFilterSelectsDropLinesAsFlowLines) {
  const struct {
    uint32_t vlan;
    bool shown;
  } cases[] = {{100, true}, {200, true}, {300, false}};
  Xdr d = datagram({discardSample({.reason = 259}, {extendedSwitchRecord(100, 0, 200, 0)})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vlan);
    Settings s;
    s.vlanFilter.active = true;
    s.vlanFilter.selected[c.vlan] = 1;
    DecodedDatagram result;
    decodeInProcess(d, result, kOutputLines, s);
    EXPECT_EQ(result.out, c.shown ? "DROP,10.0.0.1,0,0,000000000000,000000000000,0x0000,100,200,0.0.0.0,0.0.0.0,"
                                    "0,0x00,0,0,0,0x00,0,0,0,259\n"
                                  : "");
  }
}

TEST(DiscardSample, OtherOutputsWriteNothingForIt) {
  // An HTTP request record too, which the HTTP log would take from a flow sample.
  Xdr request = tagged(2201, Xdr()
                                 .u32(2)
                                 .u32(1001)
                                 .str("/")
                                 .str("h")
                                 .str("")
                                 .str("")
                                 .str("")
                                 .str("")
                                 .u64(10)
                                 .u32(5)
                                 .u32(200));
  Xdr withDiscard = datagram({discardSample({.reason = 258}, {udpHeaderRecord(), request})});
  // A datagram without samples is the yardstick, so whatever a mode writes regardless of samples
  // is not counted against the discard.
  Xdr empty = datagram({});
  for (OutputMode mode : {kOutputPcap, kOutputHttpLog, kOutputNetFlow}) {
    SCOPED_TRACE(mode);
    DecodedDatagram a, b;
    decodeInProcess(withDiscard, a, mode);
    decodeInProcess(empty, b, mode);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.record.application.hasHttpRequest, 1u);  // the records were decoded all the same
  }
}

TEST(DiscardSample, LengthsMustMatchWhatWasRead) {
  struct Case {
    const char* name;
    Xdr sample;
    std::string err;  // empty: the sample passes
  };
  // Eight words: sequence, source type, source index, drops, input, output, reason and record
  // count.
  Xdr body = discardSampleBody({}, {});  // 32 bytes
  // The record claims two words but its decoder reads one. The sample around it has a matching
  // length, so the error comes from the record check, not the sample check.
  Xdr queueOf8 = taggedWithLength(kFlowEgressQueue, 8, Xdr().u32(1).u32(2));
  // Declared lengths are rounded up to a multiple of four before the comparison, so 30 passes as
  // 32. In the compact case seven words are sent but eight are read: the 258 meant as the reason
  // lands in the output port, the reason becomes 0, and the record count is taken from the word
  // after the sample.
  const Case cases[] = {
      {"declared 32", taggedWithLength(5, 32, body), ""},
      {"declared 30, rounded up to 32", taggedWithLength(5, 30, body), ""},
      {"declared 36", taggedWithLength(5, 36, body), "discarded_packet length error (expected 36, found 32)\n"},
      {"declared 28", taggedWithLength(5, 28, body), "discarded_packet length error (expected 28, found 32)\n"},
      {"a one-word record declared 8", discardSample({}, {queueOf8}),
       "flow_sample_element length error (expected 8, found 4)\n"},
      {"a compact source id: the sample is read 4 bytes past its end",
       tagged(5, Xdr().u32(1).u32(1).u32(0).u32(0).u32(0).u32(258).u32(0)),
       "discarded_packet length error (expected 28, found 32)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xdr d = datagram({c.sample});
    // Without these words the compact sample would run out of data at its eighth word, before its
    // length could be compared.
    d.u32(0).u32(0);  // room for a longer sample than sent
    RunResult r = decodeDatagrams({d});
    // An empty err doubles as the mark of a passing case. A failing one must lose its endSample
    // line and report the exception after the length error.
    bool passes = c.err.empty();
    EXPECT_EQ(r.out.find("endSample") != std::string::npos, passes) << r.out;
    EXPECT_EQ(r.err, std::string(kPcapBanner) + (passes ? "" : c.err + "caught exception: 3\n"));
  }
}

}  // namespace
