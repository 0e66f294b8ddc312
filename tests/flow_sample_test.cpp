// Flow sample framing: both version 5 forms, port formats, the record walk
// with its length checks, and the version 2/4 samples.
#include <gtest/gtest.h>

#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Builds sFlow datagrams from kit helpers, runs them through decodeDatagrams and compares standard
// output and standard error with expected text. Version 5 samples are checked against v5Dump or
// oneFlowSampleDump, version 2 and 4 samples against v2v4Dump. In both local dump helpers, the
// complete flag tells a sample that decoded to its end from one that was abandoned. An abandoned
// sample has no endSample line, but its datagram still gets endDatagram, and standard error names
// the cause and the exception number.
const char* const kStartSample = "startSample ----------------------\n";
const char* const kEndSample = "endSample   ----------------------\n";
const char* const kEndDatagram = "endDatagram   =================================\n";

// A version 5 datagram of one sample (default header).
std::string v5Dump(const Xdr& d, const std::string& sampleLines, bool complete = true) {
  // The size in the prologue comes from the datagram itself, so a change to a test's records needs
  // no change here. With complete false only endSample is dropped, because an error leaves the
  // sample early while the datagram's closing line is still printed.
  return datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 1) + kStartSample +
         sampleLines + (complete ? kEndSample : "") + kEndDatagram;
}

// With no records the body is only its eight fixed words, 32 bytes, and the declared length has to
// match that. Nothing but the banner on standard error shows that the check passed.
TEST(FlowSample, CompactWithoutRecordsPassesTheLengthCheck) {
  Xdr d = datagram({flowSample({}, {})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, oneFlowSampleDump(d, ""));
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(FlowSample, ExpandedFormReadsWholeWordsForSourceAndPorts) {
  // The values are too large for the compact form, which packs the source class into 8 bits, the
  // source index into 24 and a port value into 30. Here 300, 0x1000001 (16777217) and 0x40000005
  // (1073741829) must come out unmasked, each from a word of its own.
  FlowSampleFields f{.sequence = 77,
                     .sourceClass = 300,
                     .sourceIndex = 0x1000001,
                     .rate = 512,
                     .pool = 9000,
                     .drops = 3,
                     .inputFormat = 0,
                     .input = 0x40000005,
                     .outputFormat = 2,
                     .output = 4};
  Xdr d = datagram({flowSampleExpanded(f, {})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, v5Dump(d,
                          "sampleType_tag 0:3\n"
                          "sampleType FLOWSAMPLE\n"
                          "sampleSequenceNo 77\n"
                          "sourceId 300:16777217\n"
                          "meanSkipCount 512\n"
                          "samplePool 9000\n"
                          "dropEvents 3\n"
                          "inputPort 1073741829\n"
                          "outputPort multiple 4\n"));
  EXPECT_EQ(r.err, kPcapBanner);
}

struct PortCase {
  const char* name;
  bool expanded;
  uint32_t inputFormat, input, outputFormat, output;
  // Holds just the port lines, since the test puts the sample head in front of them. It is empty
  // when neither port prints a line.
  const char* lines;
};

TEST(FlowSample, PortLinesFollowTheirFormat) {
  // Formats 0 to 3 each have their own wording, and the compact form can hold no others because
  // the format has only two bits. 0x3FFFFFFF is the largest value that fits beside them. The
  // expanded form has a whole word for the format, so values above 3 are possible; such a port
  // prints no line, while the other port still prints its own.
  const PortCase cases[] = {
      {"compact interface", false, 0, 12, 0, 13, "inputPort 12\noutputPort 13\n"},
      {"compact drop code", false, 1, 5, 1, 258, "inputPort dropCode 5\noutputPort dropCode 258\n"},
      {"compact multiple", false, 2, 3, 2, 0x3FFFFFFF,
       "inputPort multiple 3\noutputPort multiple 1073741823\n"},
      {"compact format 3", false, 3, 1, 3, 2, "inputPort format==3 1\noutputPort format==3 2\n"},
      {"expanded format 7 prints no line", true, 7, 5, 0, 2, "outputPort 2\n"},
      {"expanded formats above 3 on both", true, 4, 5, 0xFFFFFFFF, 2, ""},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlowSampleFields f{
        .inputFormat = c.inputFormat, .input = c.input, .outputFormat = c.outputFormat, .output = c.output};
    Xdr sample = c.expanded ? flowSampleExpanded(f, {}) : flowSample(f, {});
    Xdr d = datagram({sample});
    RunResult r = decodeDatagrams({d});
    // The two forms differ in this head only by the tag, 0:3 for expanded and 0:1 for compact. The
    // remaining lines are what the fields left unset in FlowSampleFields decode to.
    std::string head = std::string("sampleType_tag ") + (c.expanded ? "0:3" : "0:1") +
                       "\nsampleType FLOWSAMPLE\nsampleSequenceNo 1\nsourceId 0:1\n"
                       "meanSkipCount 1\nsamplePool 0\ndropEvents 0\n";
    EXPECT_EQ(r.out, v5Dump(d, head + c.lines));
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

struct SkipCase {
  const char* name;
  Xdr record;
  const char* lines;
};

TEST(FlowSample, RecordsWithoutDecoderAreSkippedByTheirLength) {
  Xdr six;
  // Six bytes of data and two of fill. The record declares length 6, so the walk has to round up
  // to 8 to land on the next tag, while the skip message still shows the declared 6.
  six.raw({1, 2, 3, 4, 5, 6, 0, 0});
  Xdr eight;
  eight.u32(1).u32(2);
  const SkipCase cases[] = {
      {"unknown tag, length 6 moves 8 bytes", taggedWithLength(7, 6, six),
       "flowBlock_tag 0:7\nskipping unknown flow_sample_element: 0:7 len=6\n"},
      {"other enterprise", tagged(sflowTag(1, 1), eight),
       "flowBlock_tag 1:1\nskipping unknown flow_sample_element: 1:1 len=8\n"},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch record behind the skipped one is decoded at the right place.
    Xdr d = datagram({flowSample({}, {c.record, extendedSwitchRecord(10, 1, 20, 2)})});
    RunResult r = decodeDatagrams({d});
    EXPECT_EQ(r.out, oneFlowSampleDump(d, std::string(c.lines) +
                                              "flowBlock_tag 0:1001\nextendedType SWITCH\n"
                                              "in_vlan 10\nin_priority 1\nout_vlan 20\nout_priority 2\n"));
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

// Matches a switch record built from 1, 2, 3, 4, the values the tests below use.
const char* const kSwitchLines =
    "flowBlock_tag 0:1001\nextendedType SWITCH\nin_vlan 1\nin_priority 2\nout_vlan 3\nout_priority 4\n";

struct LengthCase {
  const char* name;
  Xdr sample;
  const char* messages;  // on standard error after the banner; "" when the datagram decodes
};

// The switch body is four words, 16 bytes, which is what its decoder reads. The zero tail lets a
// record really contain more bytes than that, so a mismatch comes from the length and not from
// missing data.
Xdr switchBodyWithTail(size_t tailBytes) {
  Xdr body = extendedSwitchBody(1, 2, 3, 4);
  for (size_t i = 0; i < tailBytes; ++i) body.u8(0);
  return body;
}

TEST(FlowSample, LengthChecksOfRecordsAndSamples) {
  // This body is 56 bytes: 32 of fixed words, then a record of 8 bytes of tag and length plus 16
  // of switch data. The sample cases below declare 60 with an extra word appended, or 52 with the
  // body unchanged.
  Xdr oneSwitch = flowSampleBody({}, false, {extendedSwitchRecord(1, 2, 3, 4)});
  Xdr withTail = oneSwitch;
  withTail.u32(0);
  // A record's length is rounded up to a multiple of 4 before it is compared with the bytes read,
  // so 14 becomes 16 and passes, while 12 and 20 fail. The message prints the declared length as a
  // signed number, which is why 0xFFFFFFFF appears as -1.
  const LengthCase cases[] = {
      {"record longer than its decoder reads",
       flowSample({}, {taggedWithLength(1001, 20, switchBodyWithTail(4))}),
       "flow_sample_element length error (expected 20, found 16)\ncaught exception: 3\n"},
      {"record shorter than its decoder reads",
       flowSample({}, {taggedWithLength(1001, 12, switchBodyWithTail(0))}),
       "flow_sample_element length error (expected 12, found 16)\ncaught exception: 3\n"},
      {"record length is rounded up to 4",
       flowSample({}, {taggedWithLength(1001, 14, switchBodyWithTail(0))}), ""},
      {"record length beyond 32 bits of rounding",
       flowSample({}, {taggedWithLength(1001, 0xFFFFFFFF, switchBodyWithTail(0))}),
       "flow_sample_element length error (expected -1, found 16)\ncaught exception: 3\n"},
      {"sample with bytes its records do not account for",
       taggedWithLength(1, static_cast<uint32_t>(withTail.size()), withTail),
       "flow_sample length error (expected 60, found 56)\ncaught exception: 3\n"},
      {"sample length shorter than its records",
       taggedWithLength(1, static_cast<uint32_t>(oneSwitch.size() - 4), oneSwitch),
       "flow_sample length error (expected 52, found 56)\ncaught exception: 3\n"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    Xdr d = datagram({c.sample});
    RunResult r = decodeDatagrams({d});
    bool decodes = std::string(c.messages).empty();
    // The lengths are compared after the contents are decoded, so the switch lines are printed
    // even in the failing cases. Only the endSample line is lost.
    std::string expected =
        decodes ? oneFlowSampleDump(d, kSwitchLines)
                : v5Dump(d, std::string("sampleType_tag 0:1\n") + kDefaultFlowSampleHeadText + kSwitchLines,
                         false);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, std::string(kPcapBanner) + c.messages);
    EXPECT_EQ(r.exitCode, 0);
  }
}

TEST(FlowSample, UndefinedHeaderProtocolAbandonsOnlyItsDatagram) {
  // The last value shows a difference between the two streams: the dump prints the protocol
  // unsigned, as 4294967295, and the error message prints it signed, as -1.
  for (uint32_t protocol : {0u, 18u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(protocol);
    // The switch record after the bad header must leave no lines in the output, which shows that
    // the rest of the sample is given up and not just the one record.
    Xdr bad = datagram({flowSample({}, {sampledHeaderRecord({.protocol = protocol, .header = {0xAB, 0xCD}}),
                                        extendedSwitchRecord(1, 2, 3, 4)})});
    // Sent in the same run after the bad datagram, it must decode in full, so no state of the
    // failure carries over.
    Xdr good = datagram({flowSample({}, {extendedSwitchRecord(1, 2, 3, 4)})});
    RunResult r = decodeDatagrams({bad, good});
    std::string protocolText = std::to_string(protocol);
    EXPECT_EQ(r.out, v5Dump(bad,
                            std::string("sampleType_tag 0:1\n") + kDefaultFlowSampleHeadText +
                                "flowBlock_tag 0:1\nflowSampleType HEADER\nheaderProtocol " + protocolText +
                                "\nsampledPacketSize 6\nstrippedBytes 4\nheaderLen 2\nheaderBytes AB-CD\n",
                            false) +
                         oneFlowSampleDump(good, kSwitchLines));
    EXPECT_EQ(r.err, std::string(kPcapBanner) + "undefined headerProtocol = " +
                         std::to_string(static_cast<int>(protocol)) + "\ncaught exception: 2\n");
    EXPECT_EQ(r.exitCode, 0);
  }
}

// ---- versions 2 and 4

std::string v2v4Dump(const Xdr& d, uint32_t version, const std::string& sampleLines, bool complete = true) {
  // Unlike v5Dump, this adds the sampleType_tag line itself, so callers pass the text from
  // sampleType onwards.
  return datagramPrologue(static_cast<uint32_t>(d.size()), version, "10.0.0.1", -1, 1, 1000, 1) +
         kStartSample + "sampleType_tag 0:1\n" + sampleLines + (complete ? kEndSample : "") + kEndDatagram;
}

// Protocol 17 makes the dump label the ports as UDP. The one length value is printed twice, as
// sampledPacketSize and as IPSize.
const IPv4DataFields kUdpSummary{.length = 100, .protocol = 17, .srcPort = 53, .dstPort = 5353};
const char* const kUdpSummaryLines =
    "flowSampleType IPV4\nsampledPacketSize 100\nIPSize 100\nsrcIP 192.0.2.1\ndstIP 192.0.2.2\n"
    "IPProtocol 17\nIPTOS 0\nUDPSrcPort 53\nUDPDstPort 5353\n";

struct OutputWordCase {
  uint32_t word;
  const char* line;
};

TEST(FlowSampleV2V4, OutputPortWordAndPacketData) {
  // In these versions the top bit of the output word marks several output ports and the lower 31
  // bits give their number. 0x80000003 therefore means 3 ports, and 0x80000000, with a count of
  // zero, means more than one but not how many.
  const OutputWordCase cases[] = {
      {7, "outputPort 7\n"},
      {0x80000000, "outputPort multiple >1\n"},
      {0x80000003, "outputPort multiple 3\n"},
  };
  for (uint32_t version : {2u, 4u}) {
    for (const OutputWordCase& c : cases) {
      SCOPED_TRACE(std::to_string(version) + " " + c.line);
      FlowSampleFields f{.sequence = 9,
                         .sourceClass = 0,
                         .sourceIndex = 4,
                         .rate = 100,
                         .pool = 5000,
                         .drops = 2,
                         .input = 3,
                         .output = c.word};
      // The packet data comes first and the extended data after it, and the dump keeps that order.
      // No flowBlock_tag lines appear, unlike in version 5.
      Xdr d = datagram({.version = version},
                       {flowSampleV2V4(f, kPacketDataIPv4, ipv4DataBody(kUdpSummary),
                                       {{kExtendedSwitchV2V4, extendedSwitchBody(5, 0, 6, 0)}})});
      RunResult r = decodeDatagrams({d});
      EXPECT_EQ(r.out,
                v2v4Dump(d, version,
                         std::string("sampleType FLOWSAMPLE\nsampleSequenceNo 9\nsourceId 0:4\n"
                                     "meanSkipCount 100\nsamplePool 5000\ndropEvents 2\ninputPort 3\n") +
                             c.line + kUdpSummaryLines +
                             "extendedType SWITCH\nin_vlan 5\nin_priority 0\nout_vlan 6\nout_priority 0\n"));
      EXPECT_EQ(r.err, kPcapBanner);
    }
  }
}

TEST(FlowSampleV2V4, SampledHeaderHasNoStrippedWord) {
  Bytes frame = ethernetHeader({2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1}, kEtherTypeArp);
  // The false argument builds the header body without the stripped word, so the dump has no
  // strippedBytes line. A decoder that expected that word would take the header length, 14, for it
  // and go wrong from there.
  Xdr d = datagram({.version = 4},
                   {flowSampleV2V4({}, kPacketDataHeader,
                                   sampledHeaderBody({.frameLength = 60, .header = frame}, false), {})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out,
            v2v4Dump(d, 4,
                     std::string(kDefaultFlowSampleHeadText) +
                         "flowSampleType HEADER\nheaderProtocol 1\nsampledPacketSize 60\nheaderLen 14\n"
                         "headerBytes 02-00-00-00-00-02-02-00-00-00-00-01-08-06\n"
                         "dstMAC 020000000002\nsrcMAC 020000000001\n"));
  EXPECT_EQ(r.err, kPcapBanner);
}

struct BadTagCase {
  const char* name;
  Xdr sample;
  const char* message;
};

// Extended data in these versions carries no length, so an unknown tag cannot be stepped over as
// in version 5 and has to end the datagram.
TEST(FlowSampleV2V4, UnknownTagsAreDecodeErrors) {
  const BadTagCase cases[] = {
      {"packet data tag 4", flowSampleV2V4({}, 4, Xdr().u32(0), {}), "unexpected packet_data_tag"},
      {"extended tag 6", flowSampleV2V4({}, kPacketDataIPv4, ipv4DataBody(kUdpSummary), {{6, Xdr().u32(0)}}),
       "unrecognized extended data tag"},
  };
  for (const BadTagCase& c : cases) {
    SCOPED_TRACE(c.name);
    Xdr d = datagram({.version = 4}, {c.sample});
    RunResult r = decodeDatagrams({d});
    // The message continues after the source address with text this test does not pin down, so
    // only its start and its closing exception line are compared.
    std::string prefix = std::string(kPcapBanner) + c.message + " (source IP = 0.0.0.0) ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(r.err.ends_with("\ncaught exception: 2\n")) << r.err;
    EXPECT_TRUE(r.out.ends_with(kEndDatagram));
    EXPECT_EQ(r.out.find(kEndSample), std::string::npos);
  }
}

}  // namespace
