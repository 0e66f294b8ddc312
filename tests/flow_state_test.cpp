// What one flow sample leaves in the sample record: its own values only
// (each group of the record is cleared per sample), and the VLAN filter
// judged by them.
#include <gtest/gtest.h>

#include <cstring>

#include "flow/flow.h"
#include "kit/counter_blocks.h"
#include "kit/flow_records.h"
#include "kit/in_process.h"
#include "kit/sflow.h"

namespace {

const MacAddress kDst{2, 0, 0, 0, 0, 2};
const MacAddress kSrc{2, 0, 0, 0, 0, 1};

// A sample that fills nearly every field a flow sample can fill.
Xdr fullFlowSample() {
  GatewayFields g{.bgpNextHop = addressIPv4({192, 0, 2, 254}),
                  .myAs = 65000,
                  .srcAs = 65001,
                  .srcPeerAs = 65002,
                  .path = {{kAsSequence, {100, 200}}},
                  .communities = {1, 2},
                  .localPref = 100};
  return flowSample(
      {.sequence = 5, .rate = 10, .pool = 50, .input = 3, .output = 4},
      {extendedSwitchRecord(10, 1, 20, 2), extendedRouterRecord(addressIPv4({10, 0, 0, 254}), 24, 16),
       extendedGatewayRecord(g), extendedUserRecord({.srcUser = "alice", .dstUser = "bob"}),
       extendedUrlRecord(1, "/x", "host"),
       extendedMplsRecord(addressIPv4({10, 9, 8, 7}), {mplsLabelEntry(16, 0, true, 64)}, {}),
       extendedNatRecord(addressIPv4({1, 1, 1, 1}), addressIPv4({2, 2, 2, 2})),
       sampledHeaderRecord({.header = ethernetIPv4Tcp(kDst, kSrc, {}, 1234, 80, 0x18)})});
}

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Every group that the records of a sample fill is empty: every byte
// zero, the strings' too.
void expectNoRecordValues(const SampleRecord& r) {
  EXPECT_TRUE(allZero(&r.packet, sizeof r.packet));
  EXPECT_TRUE(allZero(&r.switching, sizeof r.switching));
  EXPECT_TRUE(allZero(&r.router, sizeof r.router));
  EXPECT_TRUE(allZero(&r.gateway, sizeof r.gateway));
  EXPECT_TRUE(allZero(&r.user, sizeof r.user));
  EXPECT_TRUE(allZero(&r.url, sizeof r.url));
  EXPECT_TRUE(allZero(&r.mpls, sizeof r.mpls));
  EXPECT_TRUE(allZero(&r.nat, sizeof r.nat));
  EXPECT_TRUE(allZero(&r.application, sizeof r.application));
  EXPECT_TRUE(allZero(&r.interfaceCounters, sizeof r.interfaceCounters));
  EXPECT_TRUE(allZero(&r.portName, sizeof r.portName));
}

TEST(FlowSampleState, EachSampleKeepsOnlyItsOwnValues) {
  const Xdr full = fullFlowSample();
  const Xdr counters = counterSample(1, 0, 1, {});
  const Xdr bare = flowSample({.sequence = 7, .sourceIndex = 9}, {});
  const Xdr summary =
      flowSample({.sequence = 8}, {ipv4DataRecord({.length = 60, .protocol = 17, .srcPort = 53})});

  DecodedDatagram d;
  // The full sample alone: its values are there.
  decodeInProcess(datagram({full}), d);
  const SampleRecord& r = d.record;
  EXPECT_EQ(r.switching.inVlan, 10u);
  EXPECT_EQ(r.switching.outVlan, 20u);
  EXPECT_EQ(r.router.nextHop.type, 1u);
  EXPECT_EQ(r.router.srcSubnetMask, 24u);
  EXPECT_EQ(r.gateway.dstAS, 200u);
  EXPECT_EQ(r.gateway.dstPeerAS, 100u);
  EXPECT_EQ(r.gateway.srcAS, 65001u);
  EXPECT_STREQ(r.user.srcUser, "alice");
  EXPECT_EQ(r.packet.hasIPv4Header, 1u);
  EXPECT_EQ(r.packet.srcPort, 1234u);
  EXPECT_EQ(r.packet.dstMAC[5], 2u);

  // Followed by a counter sample: nothing of the flow sample is left.
  decodeInProcess(datagram({full, counters}), d);
  EXPECT_EQ(r.sample.tag, 2u);
  expectNoRecordValues(r);

  // Then a flow sample without records: only its header fields.
  decodeInProcess(datagram({full, counters, bare}), d);
  EXPECT_EQ(r.sample.tag, 1u);
  EXPECT_EQ(r.sample.sequenceNo, 7u);
  EXPECT_EQ(r.sample.sourceIdIndex, 9u);
  EXPECT_EQ(r.sample.meanSkipCount, 1u);
  EXPECT_EQ(r.sample.inputPort, 0u);
  EXPECT_EQ(r.sample.outputPort, 0u);
  expectNoRecordValues(r);

  // Right after the full sample, a sample with a packet summary only.
  decodeInProcess(datagram({full, summary}), d);
  EXPECT_EQ(r.packet.sampledPacketSize, 60u);
  EXPECT_EQ(r.packet.srcPort, 53u);
  EXPECT_EQ(r.switching.inVlan, 0u);
  EXPECT_EQ(r.router.nextHop.type, 0u);
  EXPECT_EQ(r.gateway.dstAS, 0u);
  EXPECT_EQ(r.packet.hasIPv4Header, 0u);
  EXPECT_EQ(r.packet.tcpFlags, 0u);
  EXPECT_TRUE(allZero(r.packet.srcMAC, 6));
}

// One decoder over several datagrams, as a capture run has it, with no
// output (-q) and with the text dump: what a counter sample or a rarer
// record filled is gone from the next sample, in the same datagram or the
// next one.
TEST(FlowSampleState, CountersAndRarerRecordsDoNotOutliveTheirSample) {
  const Xdr counters = switchPortCounterSample(1, 7);
  const Xdr bare = flowSample({.sequence = 7}, {});
  const Xdr rare = flowSample({.sequence = 8}, {extendedUserRecord({.srcCharset = 3, .srcUser = "alice"}),
                                                extendedNatRecord(addressIPv4({1, 1, 1, 1}), addressIPv4({2, 2, 2, 2}))});
  for (OutputMode mode : {kOutputQuiet, kOutputText}) {
    InProcessDecoder in(mode);
    const SampleRecord& r = in.record();
    auto decode = [&](const Xdr& d) {
      const std::vector<uint8_t>& bytes = d.data();
      ASSERT_EQ(in.decode(bytes.data(), bytes.size()), 0);
    };
    decode(datagram({counters}));
    EXPECT_EQ(r.interfaceCounters.ifIndex, 7u);
    EXPECT_EQ(r.interfaceCounters.ifSpeed, 10000000000ull);
    decode(datagram({counters, bare}));
    EXPECT_EQ(r.interfaceCounters.ifIndex, 0u);
    EXPECT_EQ(r.interfaceCounters.ifSpeed, 0u);
    EXPECT_EQ(r.interfaceCounters.ifInOctets, 0u);
    EXPECT_EQ(r.interfaceCounters.ifStatus, 0u);
    decode(datagram({counters}));
    decode(datagram({bare}));
    EXPECT_EQ(r.interfaceCounters.ifIndex, 0u);
    EXPECT_EQ(r.interfaceCounters.ifOutOctets, 0u);

    decode(datagram({rare}));
    EXPECT_EQ(r.user.srcCharset, 3u);
    EXPECT_EQ(r.nat.dst.type, 1u);
    decode(datagram({bare}));
    EXPECT_EQ(r.user.srcCharset, 0u);
    EXPECT_EQ(r.nat.src.type, 0u);
    EXPECT_EQ(r.nat.dst.type, 0u);
    EXPECT_TRUE(allZero(r.nat.dst.bytes, 16));
    EXPECT_STREQ(r.user.srcUser, "");
  }
}

TEST(FlowSampleState, VersionFourSamplesAreClearedToo) {
  Xdr first = flowSampleV2V4({}, kPacketDataIPv4, ipv4DataBody({.protocol = 6, .tcpFlags = 2}),
                             {{kExtendedSwitchV2V4, extendedSwitchBody(10, 0, 20, 0)},
                              {kExtendedRouterV2V4, extendedRouterBody(addressIPv4({1, 2, 3, 4}), 8, 8)}});
  Xdr second = flowSampleV2V4({}, kPacketDataHeader, sampledHeaderBody({.header = Bytes(20, 0)}, false), {});
  DecodedDatagram d;
  decodeInProcess(datagram({.version = 4}, {first}), d);
  EXPECT_EQ(d.record.packet.hasIPv4Summary, 1u);
  EXPECT_EQ(d.record.switching.inVlan, 10u);
  decodeInProcess(datagram({.version = 4}, {first, second}), d);
  EXPECT_EQ(d.record.packet.hasIPv4Summary, 0u);
  EXPECT_EQ(d.record.switching.inVlan, 0u);
  EXPECT_EQ(d.record.switching.outVlan, 0u);
  EXPECT_EQ(d.record.router.nextHop.type, 0u);
  EXPECT_EQ(d.record.packet.tcpFlags, 0u);
  EXPECT_EQ(d.record.packet.headerLength, 20u);
}

// Settings whose VLAN filter selects the given VLANs.
Settings filterSelecting(std::initializer_list<uint32_t> vlans) {
  Settings s;
  s.vlanFilter.active = true;
  for (uint32_t v : vlans) s.vlanFilter.selected[v] = 1;
  return s;
}

// Whether the filter of `settings` passes the last sample of the datagram.
bool lastSamplePasses(const Xdr& datagram, const Settings& settings) {
  std::vector<uint8_t> bytes = datagram.data();
  InProcessDecoder in(kOutputText, settings);
  in.decode(bytes.data(), bytes.size());
  return in.decoder().vlanFilterPasses();
}

struct FilterCase {
  const char* name;
  uint32_t inVlan, outVlan;
  bool passes;
};

TEST(VlanFilter, JudgesTheSampleByItsOwnVlans) {
  const Settings filter = filterSelecting({10, 4096});
  const FilterCase cases[] = {
      {"input VLAN selected", 10, 20, true},
      {"output VLAN selected", 11, 10, true},
      {"neither selected", 11, 20, false},
      {"highest table entry", 0, 4096, true},
      {"above the table", 4097, 0xFFFFFFFF, false},
      {"above the table, the other one selected", 0x8000000A, 10, true},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lastSamplePasses(datagram({flowSample({}, {extendedSwitchRecord(c.inVlan, 0, c.outVlan, 0)})}), filter),
              c.passes);
  }

  // A sample without a switch record is not judged by an earlier one.
  Xdr selected = flowSample({}, {extendedSwitchRecord(10, 0, 20, 0)});
  Xdr withoutSwitch = flowSample({}, {});
  EXPECT_TRUE(lastSamplePasses(datagram({selected}), filter));
  EXPECT_FALSE(lastSamplePasses(datagram({selected, withoutSwitch}), filter));
}

TEST(VlanFilter, AnInactiveFilterPassesEverything) {
  EXPECT_TRUE(lastSamplePasses(datagram({flowSample({}, {extendedSwitchRecord(5000, 0, 6000, 0)})}), Settings{}));
}

TEST(VlanFilter, TheTagOfTheSampledHeaderCounts) {
  Bytes tagged = packetBytes({ethernetVlanHeader(kDst, kSrc, 0, 5, kEtherTypeArp), Bytes(28, 0)});
  EXPECT_TRUE(lastSamplePasses(datagram({flowSample({}, {sampledHeaderRecord({.header = tagged})})}),
                               filterSelecting({5})));
}

}  // namespace
