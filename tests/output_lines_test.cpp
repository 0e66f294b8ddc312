// The FLOW and CNTR lines of -l, column by column, from records built by hand.
#include <gtest/gtest.h>

#include "kit/sample_records.h"
#include "output/samples/lines.h"

namespace {

// A sample without an IP layer keeps its addresses zero: type 0, unknown.
const char* const kNoAddress = "0.0.0.0";

// A complete IPv4/TCP record. The VLANs stay at zero and so print as 0,0. The IP size column comes
// from the three size fields below: 1518 - 14 - 4 = 1500.
SampleRecord tcpSample() {
  SampleRecord r{};
  r.datagram.agent = ipv4Address(10, 0, 0, 1);
  r.sample.inputPort = 3;
  r.sample.outputPort = 5;
  setMac(r.packet.srcMAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  setMac(r.packet.dstMAC, {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb});
  r.packet.ethernetType = 0x0800;
  r.packet.srcIP = ipv4Address(192, 168, 1, 1);
  r.packet.dstIP = ipv4Address(192, 168, 1, 2);
  r.packet.ipProtocol = 6;
  r.packet.ipTOS = 0x10;
  r.packet.ipTTL = 64;
  r.packet.srcPort = 1234;
  r.packet.dstPort = 80;
  r.packet.tcpFlags = 0x18;
  r.packet.sampledPacketSize = 1518;
  // The offset counts here although hasIPv4Header stays zero: the expected IP size is 1500, not
  // 1514.
  r.packet.ipv4HeaderOffset = 14;
  r.packet.strippedBytes = 4;
  r.sample.meanSkipCount = 1000;
  return r;
}

// Only the agent, ports and sampling rate are set, so the packet columns must print as zeros, with
// both sizes 0. The IP size test also starts from this record and fills in the size fields, so a
// change here alters its expected lines too.
SampleRecord emptySample() {
  SampleRecord r{};
  r.datagram.agent = ipv4Address(10, 0, 0, 1);
  r.sample.inputPort = 3;
  r.sample.outputPort = 5;
  r.sample.meanSkipCount = 1000;
  return r;
}

// Covers the columns printed as signed 32-bit numbers and the hex columns that outgrow their
// padding.
SampleRecord ipv6SampleWithSignedColumns() {
  SampleRecord r{};
  r.datagram.agent = ipv6Address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
  // The largest value that stays positive when read as signed: it prints as 2147483647.
  r.sample.inputPort = 0x7FFFFFFF;
  // The top bit makes this negative: 0x80000003 is 2147483651, less 2^32 gives -2147483645.
  r.sample.outputPort = 0x80000003;
  setMac(r.packet.srcMAC, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01});
  setMac(r.packet.dstMAC, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f});
  r.packet.ethernetType = 0x86dd;
  r.switching.inVlan = 10;
  r.switching.outVlan = 4095;
  r.packet.srcIP = ipv6Address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
  r.packet.dstIP = ipv6Address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd});
  r.packet.ipProtocol = 17;
  r.packet.ipTOS = 0x1ab;  // wider than two digits
  r.packet.ipTTL = 255;
  r.packet.srcPort = 53;
  r.packet.dstPort = 40000;
  r.packet.sampledPacketSize = 1518;
  r.packet.strippedBytes = 4;  // no IP header located: 1518 - 0 - 4
  // All bits set prints as -1, since the rate column is signed as well.
  r.sample.meanSkipCount = 0xFFFFFFFF;
  return r;
}

// The offset and the stripped bytes together exceed the frame: 10 - 14 - 4 = -8. The column must
// show that negative number, neither clamped to 0 nor wrapped to a large unsigned one.
SampleRecord shortFrameSample() {
  SampleRecord r{};
  r.datagram.agent = ipv4Address(192, 0, 2, 9);
  // Five hex digits: the four-digit padding is a minimum width, so nothing is cut off. The three
  // digits of tcpFlags below test the same for the two-digit column.
  r.packet.ethernetType = 0x12345;
  r.packet.tcpFlags = 0x1ff;
  r.packet.sampledPacketSize = 10;
  r.packet.ipv4HeaderOffset = 14;
  r.packet.strippedBytes = 4;
  r.sample.meanSkipCount = 1;
  return r;
}

// One expected line per record builder. The line includes its trailing newline, because the whole
// captured output is compared.
struct FlowLineCase {
  const char* name;
  SampleRecord (*build)();
  std::string line;
};

TEST(FlowLine, ColumnsAsTheSampleLeftThem) {
  const FlowLineCase cases[] = {
      {"tcp", tcpSample,
       "FLOW,10.0.0.1,3,5,001122334455,66778899aabb,0x0800,0,0,192.168.1.1,192.168.1.2,6,0x10,64,1234,80,"
       "0x18,1518,1500,1000\n"},
      {"no packet record", emptySample,
       std::string("FLOW,10.0.0.1,3,5,000000000000,000000000000,0x0000,0,0,") + kNoAddress + "," + kNoAddress +
           ",0,0x00,0,0,0,0x00,0,0,1000\n"},
      {"ipv6, signed columns", ipv6SampleWithSignedColumns,
       "FLOW,fe80:0000:0000:0000:0000:0000:0000:0001,2147483647,-2147483645,deadbeef0001,0a0b0c0d0e0f,0x86dd,"
       "10,4095,2001:0db8:0000:0000:0000:0000:0000:0001,2001:0db8:0000:0000:0000:0000:0000:abcd,17,0x1ab,"
       "255,53,40000,0x00,1518,1514,-1\n"},
      {"frame shorter than its offsets", shortFrameSample,
       std::string("FLOW,192.0.2.9,0,0,000000000000,000000000000,0x12345,0,0,") + kNoAddress + "," + kNoAddress +
           ",0,0x00,0,0,0,0x1ff,10,-8,1\n"},
  };
  for (const FlowLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so that out() holds one line and nothing from the case
    // before.
    OutputCapture capture;
    LinesSink(capture.buffer).flowSample(c.build());
    EXPECT_EQ(capture.out(), c.line);
  }
}

// The 18th column after "FLOW": the frame length less the bytes in front
// of the IP header and the stripped bytes.
TEST(FlowLine, IPSizeCountsFromTheIPHeaderOfEitherVersion) {
  struct Case {
    const char* name;
    uint32_t hasIPv4Header, ipv4HeaderOffset, hasIPv6Header, ipv6HeaderOffset;
    uint32_t frameLength, stripped;
    // Signed, because an offset past the end of the frame gives a size below zero.
    int32_t ipSize;
  };
  // A set hasIPv6Header selects the IPv6 offset even if an IPv4 offset is left over: 100 - 18 - 4
  // = 78, where the stale 14 would give 82. Two VLAN tags add 4 bytes each to the 14 of Ethernet,
  // hence offset 22 and 1522 - 22 - 4 = 1496. With no header the offset is 0 and only the stripped
  // bytes come off.
  const Case cases[] = {
      {"IPv4 behind Ethernet", 1, 14, 0, 0, 1518, 4, 1500},
      {"IPv6 behind Ethernet", 0, 0, 1, 14, 74, 4, 56},
      {"IPv6 behind two VLAN tags", 0, 0, 1, 22, 1522, 4, 1496},
      {"IPv6 from the first byte", 0, 0, 1, 0, 1280, 0, 1280},
      {"IPv4 dropped by a later IPv6 record of the sample", 0, 14, 1, 18, 100, 4, 78},
      {"no IP header", 0, 0, 0, 0, 60, 4, 56},
      {"IPv6 header past the frame length", 0, 0, 1, 14, 10, 4, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleRecord r = emptySample();
    r.packet.hasIPv4Header = c.hasIPv4Header;
    r.packet.ipv4HeaderOffset = c.ipv4HeaderOffset;
    r.packet.hasIPv6Header = c.hasIPv6Header;
    r.packet.ipv6HeaderOffset = c.ipv6HeaderOffset;
    r.packet.sampledPacketSize = c.frameLength;
    r.packet.strippedBytes = c.stripped;
    OutputCapture capture;
    LinesSink(capture.buffer).flowSample(r);
    EXPECT_EQ(capture.out(), "FLOW,10.0.0.1,3,5,000000000000,000000000000,0x0000,0,0,0.0.0.0,0.0.0.0,0,0x00,0,0,0,"
                             "0x00," + std::to_string(c.frameLength) + "," + std::to_string(c.ipSize) + ",1000\n");
  }
}

// Nearly all values differ, so two swapped columns would show up in the comparison; only
// ifDirection and ifPromiscuousMode share the value 1.
TEST(CounterLine, AgentAndNineteenGenericCounters) {
  SampleRecord r{};
  r.datagram.agent = ipv4Address(10, 0, 0, 1);
  r.interfaceCounters.ifIndex = 7;
  r.interfaceCounters.networkType = 6;
  r.interfaceCounters.ifSpeed = 10000000000ULL;
  r.interfaceCounters.ifDirection = 1;
  r.interfaceCounters.ifStatus = 3;
  r.interfaceCounters.ifInOctets = 5000000000ULL;
  // The largest 32-bit value must print unsigned here, whereas the same bits in the rate column of
  // a FLOW line print as -1.
  r.interfaceCounters.ifInUcastPkts = 4294967295U;
  r.interfaceCounters.ifInMulticastPkts = 11;
  r.interfaceCounters.ifInBroadcastPkts = 12;
  r.interfaceCounters.ifInDiscards = 13;
  r.interfaceCounters.ifInErrors = 14;
  r.interfaceCounters.ifInUnknownProtos = 15;
  // The largest 64-bit value: a signed or 32-bit conversion on the way to the line would change
  // it.
  r.interfaceCounters.ifOutOctets = 18446744073709551615ULL;
  r.interfaceCounters.ifOutUcastPkts = 16;
  r.interfaceCounters.ifOutMulticastPkts = 17;
  r.interfaceCounters.ifOutBroadcastPkts = 18;
  r.interfaceCounters.ifOutDiscards = 19;
  r.interfaceCounters.ifOutErrors = 20;
  r.interfaceCounters.ifPromiscuousMode = 1;
  OutputCapture capture;
  LinesSink(capture.buffer).counterSample(r);
  EXPECT_EQ(capture.out(),
            "CNTR,10.0.0.1,7,6,10000000000,1,3,5000000000,4294967295,11,12,13,14,15,"
            "18446744073709551615,16,17,18,19,20,1\n");
}

// A fully zeroed record still gives the tag, the agent and 19 zeros, so the column positions hold
// for whoever parses the line. The agent has address type 0 and prints as 0.0.0.0.
TEST(CounterLine, WithoutGenericCountersStillTwentyOneColumns) {
  SampleRecord r{};
  OutputCapture capture;
  LinesSink(capture.buffer).counterSample(r);
  EXPECT_EQ(capture.out(), std::string("CNTR,") + kNoAddress + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n");
}

}  // namespace
