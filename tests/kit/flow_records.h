// Test kit: builders of flow records. Every record has a body builder
// (what follows the tag and length in version 5, or the extended tag in
// versions 2 and 4) and, for version 5, a ...Record() that adds tag and
// length. Bodies that differ between versions take a `version5` flag: when
// false the fields that only version 5 carries are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "decode/decode.h"
#include "kit/packets.h"
#include "kit/xdr.h"

// Version 5 flow record tags (enterprise 0).
constexpr uint32_t kFlowSampledHeader = 1;
constexpr uint32_t kFlowEthernetData = 2;
constexpr uint32_t kFlowIPv4Data = 3;
constexpr uint32_t kFlowIPv6Data = 4;
constexpr uint32_t kFlowExtendedSwitch = 1001;
constexpr uint32_t kFlowExtendedRouter = 1002;
constexpr uint32_t kFlowExtendedGateway = 1003;
constexpr uint32_t kFlowExtendedUser = 1004;
constexpr uint32_t kFlowExtendedUrl = 1005;
constexpr uint32_t kFlowExtendedMpls = 1006;
constexpr uint32_t kFlowExtendedNat = 1007;

// Version 2 and 4 packet data tags and extended record tags.
constexpr uint32_t kPacketDataHeader = 1;
constexpr uint32_t kPacketDataIPv4 = 2;
constexpr uint32_t kPacketDataIPv6 = 3;
constexpr uint32_t kExtendedSwitchV2V4 = 1;
constexpr uint32_t kExtendedRouterV2V4 = 2;
constexpr uint32_t kExtendedGatewayV2V4 = 3;
constexpr uint32_t kExtendedUserV2V4 = 4;
constexpr uint32_t kExtendedUrlV2V4 = 5;

// Header protocols of the sampled header record.
constexpr uint32_t kHeaderProtocolEthernet = 1;
constexpr uint32_t kHeaderProtocolIPv4 = 11;
constexpr uint32_t kHeaderProtocolIPv6 = 12;
constexpr uint32_t kHeaderProtocol80211 = 15;

// Addresses as readAddress reads them.
Xdr addressIPv4(const IPv4Address& a);
Xdr addressIPv6(const IPv6Address& a);

struct SampledHeaderFields {
  uint32_t protocol = kHeaderProtocolEthernet;
  std::optional<uint32_t> frameLength = std::nullopt;  // header size + stripped unless given
  uint32_t stripped = 4;  // version 5 only
  Bytes header = {};
  std::optional<uint32_t> headerLength = std::nullopt;  // the header's size unless given
};
Xdr sampledHeaderBody(const SampledHeaderFields& f, bool version5 = true);
Xdr sampledHeaderRecord(const SampledHeaderFields& f);

Xdr ethernetDataBody(uint32_t frameLength, const MacAddress& src, const MacAddress& dst, uint32_t etherType);
Xdr ethernetDataRecord(uint32_t frameLength, const MacAddress& src, const MacAddress& dst,
                       uint32_t etherType);

struct IPv4DataFields {
  uint32_t length = 0;
  uint32_t protocol = kIpProtocolTcp;
  IPv4Address src{192, 0, 2, 1};
  IPv4Address dst{192, 0, 2, 2};
  uint32_t srcPort = 0;
  uint32_t dstPort = 0;
  uint32_t tcpFlags = 0;
  uint32_t tos = 0;
};
Xdr ipv4DataBody(const IPv4DataFields& f);
Xdr ipv4DataRecord(const IPv4DataFields& f);

struct IPv6DataFields {
  uint32_t length = 0;
  uint32_t protocol = kIpProtocolTcp;
  IPv6Address src{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  IPv6Address dst{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  uint32_t srcPort = 0;
  uint32_t dstPort = 0;
  uint32_t tcpFlags = 0;
  uint32_t priority = 0;
};
Xdr ipv6DataBody(const IPv6DataFields& f);
Xdr ipv6DataRecord(const IPv6DataFields& f);

Xdr extendedSwitchBody(uint32_t inVlan, uint32_t inPriority, uint32_t outVlan, uint32_t outPriority);
Xdr extendedSwitchRecord(uint32_t inVlan, uint32_t inPriority, uint32_t outVlan, uint32_t outPriority);

Xdr extendedRouterBody(const Xdr& nextHop, uint32_t srcMask, uint32_t dstMask);
Xdr extendedRouterRecord(const Xdr& nextHop, uint32_t srcMask, uint32_t dstMask);

constexpr uint32_t kAsSet = 1;
constexpr uint32_t kAsSequence = 2;
struct AsPathSegment {
  uint32_t type = kAsSequence;
  std::vector<uint32_t> asNumbers = {};
};
struct GatewayFields {
  Xdr bgpNextHop = addressIPv4({0, 0, 0, 0});  // version 5 only
  uint32_t myAs = 0;
  uint32_t srcAs = 0;
  uint32_t srcPeerAs = 0;
  std::vector<AsPathSegment> path = {};
  std::vector<uint32_t> communities = {};
  uint32_t localPref = 0;
};
Xdr extendedGatewayBody(const GatewayFields& f, bool version5 = true);
Xdr extendedGatewayRecord(const GatewayFields& f);
// The version 2 layout: a flat AS path, no communities, no local preference.
Xdr extendedGatewayV2Body(uint32_t myAs, uint32_t srcAs, uint32_t srcPeerAs,
                          const std::vector<uint32_t>& path);

struct UserFields {
  uint32_t srcCharset = 0;  // version 5 only
  std::string srcUser = {};
  uint32_t dstCharset = 0;  // version 5 only
  std::string dstUser = {};
};
Xdr extendedUserBody(const UserFields& f, bool version5 = true);
Xdr extendedUserRecord(const UserFields& f);

// The host is written only in version 5.
Xdr extendedUrlBody(uint32_t direction, const std::string& url, const std::string& host,
                    bool version5 = true);
Xdr extendedUrlRecord(uint32_t direction, const std::string& url, const std::string& host);

// One label stack entry: label (20 bits), experimental bits, bottom of
// stack, TTL.
uint32_t mplsLabelEntry(uint32_t label, uint32_t experimental, bool bottomOfStack, uint32_t ttl);
Xdr extendedMplsBody(const Xdr& nextHop, const std::vector<uint32_t>& inputStack,
                     const std::vector<uint32_t>& outputStack);
Xdr extendedMplsRecord(const Xdr& nextHop, const std::vector<uint32_t>& inputStack,
                       const std::vector<uint32_t>& outputStack);

Xdr extendedNatBody(const Xdr& src, const Xdr& dst);
Xdr extendedNatRecord(const Xdr& src, const Xdr& dst);

// Records that come with drops and transit delays (0:1036 to 0:1042).
constexpr uint32_t kFlowEgressQueue = 1036;
constexpr uint32_t kFlowExtendedAcl = 1037;
constexpr uint32_t kFlowExtendedFunction = 1038;
constexpr uint32_t kFlowExtendedTransit = 1039;
constexpr uint32_t kFlowExtendedQueue = 1040;
constexpr uint32_t kFlowHwTrap = 1041;
constexpr uint32_t kFlowLinuxDropReason = 1042;
Xdr extendedAclBody(uint32_t number, const std::string& name, uint32_t direction);
Xdr hwTrapBody(const std::string& group, const std::string& trap);
// A record of one word (0:1036, 0:1039, 0:1040) or one string (0:1038, 0:1042).
Xdr wordRecord(uint32_t tag, uint32_t value);
Xdr stringRecord(uint32_t tag, const std::string& value);

// ---- Decoding in-process, for tests that read the sample record back.

struct DecodedDatagram {
  Bytes bytes = {};  // the datagram; the record's views point into it
  SampleRecord record;  // after the decode: the values of the last sample
  std::string out = {};  // what the decode wrote to standard output
};
// Decodes the datagram with the outputs of the given mode (and the filters
// of `settings`), their output captured into `result.out`.
void decodeInProcess(const Xdr& datagram, DecodedDatagram& result, OutputMode outputMode = kOutputText,
                     const Settings& settings = {});

// ---- Expected text of the framing around flow records.

// The lines of a compact flow sample built from default FlowSampleFields,
// from "sampleType FLOWSAMPLE" to the output port.
extern const char* const kDefaultFlowSampleHeadText;
// The whole text dump of a version 5 datagram with the default header
// holding one default compact flow sample whose records print `recordLines`.
std::string oneFlowSampleDump(const Xdr& datagram, const std::string& recordLines);
// The headerBytes text: bytes as two uppercase hex digits joined by "-".
std::string hexBytesText(const Bytes& b);
