// Random mutations of flow sample datagrams, decoded in-process (run it
// under the sanitizers): no crash, no read outside the datagram, and every
// datagram either decodes or is abandoned with a recovery code.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "kit/in_process.h"
#include "kit/counter_fuzz.h"
#include "kit/flow_records.h"
#include "kit/sflow.h"

namespace {

// The first byte 2 marks these as locally administered unicast addresses.
const MacAddress kDst{2, 0, 0, 0, 0, 2};
const MacAddress kSrc{2, 0, 0, 0, 0, 1};

// Returns four well-formed datagrams, two of version 5 and one each of versions 2 and 4. Starting
// from valid input lets a small mutation get past the outer layers and reach the record and header
// decoders.
std::vector<Xdr> seedDatagrams() {
  GatewayFields g{.bgpNextHop = addressIPv6({0x20, 0x01}),
                  .myAs = 1,
                  .srcAs = 2,
                  .srcPeerAs = 3,
                  .path = {{kAsSequence, {100, 200}}, {kAsSet, {300, 400}}},
                  .communities = {7, 8},
                  .localPref = 9};
  // A VLAN tag and four bytes of IPv4 options move the TCP header away from its usual offset.
  Bytes tcp4 = packetBytes({ethernetVlanHeader(kDst, kSrc, 1, 7, kEtherTypeIPv4),
                            ipv4Header({.options = {1, 1, 1, 1}}, 20), tcpHeader(1, 2, 0x18)});
  // The next-header chain runs from 0 (hop-by-hop options) through 43 (routing) to UDP, so two
  // extension headers must be walked before the ports are reached.
  Bytes udp6 =
      packetBytes({ethernetHeader(kDst, kSrc, kEtherTypeIPv6), ipv6Header({.nextHeader = 0}),
                   ipv6ExtensionHeader(43, 0), ipv6ExtensionHeader(kIpProtocolUdp, 1), udpHeader(3, 4, 8)});
  // A type field of 40 is too small for an EtherType and is therefore an 802.3 length, which leads
  // to the LLC/SNAP header.
  Bytes snap = packetBytes({ethernetHeader(kDst, kSrc, 40), llcSnapHeader({0, 0, 0}, kEtherTypeIPv4),
                            ipv4Header({.protocol = kIpProtocolIcmp}, 8), icmpHeader(8, 0)});
  Bytes wifi = packetBytes({wifiDataHeader(true, true, kDst, kSrc, kDst, kSrc), Bytes(20, 0)});
  // The raw IPv4 and IPv6 entries reuse the Ethernet packets without their link layer: 18 bytes go
  // from the tagged frame (14 + 4) and 14 from the untagged one.
  std::vector<Xdr> v5Records = {
      sampledHeaderRecord({.header = tcp4}),
      sampledHeaderRecord({.header = udp6}),
      sampledHeaderRecord({.header = snap}),
      sampledHeaderRecord({.protocol = kHeaderProtocol80211, .header = wifi}),
      sampledHeaderRecord({.protocol = kHeaderProtocolIPv4, .header = Bytes(tcp4.begin() + 18, tcp4.end())}),
      sampledHeaderRecord({.protocol = kHeaderProtocolIPv6, .header = Bytes(udp6.begin() + 14, udp6.end())}),
      ethernetDataRecord(64, kSrc, kDst, 0x0800),
      ipv4DataRecord({.protocol = 6, .tcpFlags = 2}),
      ipv6DataRecord({.protocol = 17}),
      extendedSwitchRecord(1, 2, 3, 4),
      extendedRouterRecord(addressIPv4({1, 2, 3, 4}), 8, 9),
      extendedGatewayRecord(g),
      extendedUserRecord({.srcUser = "u", .dstUser = "v"}),
      extendedUrlRecord(1, "/u", "h"),
      extendedMplsRecord(addressIPv4({1, 1, 1, 1}), {1, 2}, {3}),
      extendedNatRecord(addressIPv4({1, 1, 1, 1}), addressIPv6({1})),
      tagged(1008, Xdr().u32(1).u32(2)),
  };
  std::vector<Xdr> seeds;
  seeds.push_back(datagram({flowSample({}, v5Records), counterSample(1, 0, 1, {})}));
  seeds.push_back(datagram({flowSampleExpanded({.inputFormat = 1, .outputFormat = 2}, v5Records)}));
  for (uint32_t version : {2u, 4u}) {
    // The gateway body depends on the version: version 2 has a flat list of AS numbers, version 4
    // has path segments.
    std::vector<ExtendedRecord> extended = {
        {kExtendedSwitchV2V4, extendedSwitchBody(1, 2, 3, 4)},
        {kExtendedRouterV2V4, extendedRouterBody(addressIPv4({1, 2, 3, 4}), 8, 9)},
        {kExtendedGatewayV2V4,
         version == 2 ? extendedGatewayV2Body(1, 2, 3, {4, 5}) : extendedGatewayBody(g, false)},
        {kExtendedUserV2V4, extendedUserBody({.srcUser = "u"}, false)},
        {kExtendedUrlV2V4, extendedUrlBody(1, "/u", "", false)},
    };
    seeds.push_back(
        datagram({.version = version},
                 {flowSampleV2V4({}, kPacketDataHeader, sampledHeaderBody({.header = tcp4}, false), extended),
                  flowSampleV2V4({}, kPacketDataIPv4, ipv4DataBody({}), extended),
                  flowSampleV2V4({}, kPacketDataIPv6, ipv6DataBody({}), {})}));
  }
  return seeds;
}

// Values that steer decoders into their edge cases when put in a word.
const uint32_t kInterestingWords[] = {
    0,  1,  2,  3,  4,  5,     6,    7,    8,    11,   12,         15,         16,         17,        18,
    20, 24, 31, 32, 40, 0x7FF, 1001, 1003, 1006, 1013, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFC, 0xFFFFFFFF};

void mutate(Bytes& b, std::mt19937& rng) {
  // One to four mutations are applied in turn, each to the result of the one before. A cut can
  // leave nothing, and the loop then has to stop because the byte case takes a remainder by the
  // size.
  int mutations = 1 + static_cast<int>(rng() % 4);
  for (int m = 0; m < mutations && !b.empty(); ++m) {
    switch (rng() % 5) {
      case 0:  // one byte
        b[rng() % b.size()] = static_cast<uint8_t>(rng());
        break;
      case 1:
      case 2: {  // one aligned word
        size_t words = b.size() / 4;
        // With fewer than four bytes left there is no whole word. The break leaves the switch
        // only, so this round passes without a change.
        if (words == 0) break;
        size_t at = 4 * (rng() % words);
        uint32_t v = kInterestingWords[rng() % std::size(kInterestingWords)];
        // Words are stored with the high byte first: 0x7FF becomes 00 00 07 FF.
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        break;
      }
      case 3:  // cut
        // The new size runs from 0 to the present size, both included.
        b.resize(rng() % (b.size() + 1));
        break;
      case 4:  // trailing garbage
        for (int i = static_cast<int>(rng() % 12); i > 0; --i) b.push_back(static_cast<uint8_t>(rng()));
        break;
    }
  }
}

TEST(FlowRandomDatagrams, DecodeOrEndWithARecoveryCode) {
  const std::vector<Xdr> seeds = seedDatagrams();
  const OutputMode modes[] = {kOutputText,    kOutputPcap,         kOutputLines,   kOutputNetFlow,
                              kOutputHttpLog, kOutputFlowProtobuf, kOutputFlowJson};
  // The fixed seed and plain remainders give the same datagrams on every run, so the iteration
  // number in a failure message is enough to find the datagram again.
  std::mt19937 rng(20240611);
  Settings filtered;
  filtered.vlanFilter.active = true;
  // Selects about one VLAN in sixteen. These draws come from the same generator, so a change here
  // also changes every datagram that follows.
  for (int vlan = 0; vlan < kVlanFilterEntries; ++vlan) filtered.vlanFilter.selected[vlan] = rng() % 16 == 0;
  // Each mode without and with the VLAN filter.
  std::vector<std::unique_ptr<InProcessDecoder>> decoders;
  // The fourteen decoders live through the whole loop, so whatever state a broken datagram leaves
  // behind meets the later ones.
  for (OutputMode mode : modes) {
    decoders.push_back(std::make_unique<InProcessDecoder>(mode));
    decoders.push_back(std::make_unique<InProcessDecoder>(mode, filtered));
  }
  int outcomes[4] = {};  // decoded, then recovery codes 1 to 3
  {
    SilencedStderr silence;
    for (int i = 0; i < 50000; ++i) {
      Bytes bytes = seeds[rng() % seeds.size()].data();
      mutate(bytes, rng);
      // An exact-size copy, so that any read past the end is caught.
      const size_t n = bytes.size();
      // Cutting a vector shrinks its size but not its storage, so an overlong read from the vector
      // itself could go unnoticed. An empty datagram gets one byte of storage, but decode is still
      // told that its size is 0.
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[n ? n : 1]);
      std::copy(bytes.begin(), bytes.end(), buffer.get());

      InProcessDecoder& in = *decoders[rng() % decoders.size()];
      int recovery = in.decode(buffer.get(), n);
      ASSERT_GE(recovery, 0) << "iteration " << i;
      ASSERT_LE(recovery, 3) << "iteration " << i;
      // The code is used as an index, so the two range checks above must come first and must end
      // the test when they fail.
      ++outcomes[recovery];
      ASSERT_LE(in.reader().offset(), in.reader().size()) << "iteration " << i;
      // The decoders are reused, so the output is dropped after each datagram rather than growing
      // over 50000 rounds.
      in.clearOut();
    }
  }
  // The mutations reach every outcome.
  for (int k = 0; k < 4; ++k) EXPECT_GT(outcomes[k], 0) << "outcome " << k;
}

}  // namespace
