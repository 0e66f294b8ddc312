/*
 * Turns a decoded sample into the bytes of a NetFlow version 9 or IPFIX data record, and describes
 * the same layout to the collector. Small field tables are joined at compile time into one layout
 * for each mix of protocol, packet family and agent family. A caller finds the two families with
 * sampledAddressFamily() and agentAddressFamily(), picks the layout with netflow9Template() or
 * ipfixTemplate(), and passes it to writeTemplateRecord() and writeDataRecord(). Both walk the
 * same span of fields, so what is announced and what is written agree as long as each writer fills
 * its stated length. The tables are constant, so nothing here changes at run time.
 */
#include "output/export/export_template.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/big_endian.h"
#include "output/export/netflow.h"
#include "output/export/packet_size.h"

namespace {

// IANA IPFIX information element identifiers; NetFlow version 9 gives the
// same numbers to the same fields (RFC 3954 section 8).
enum Element : uint16_t {
  kOctetDeltaCount = 1,
  kPacketDeltaCount = 2,
  kProtocolIdentifier = 4,
  kIpClassOfService = 5,
  kTcpControlBits = 6,
  kSourceTransportPort = 7,
  kSourceIPv4Address = 8,
  kSourceIPv4PrefixLength = 9,
  kIngressInterface = 10,
  kDestinationTransportPort = 11,
  kDestinationIPv4Address = 12,
  kDestinationIPv4PrefixLength = 13,
  kEgressInterface = 14,
  kIpNextHopIPv4Address = 15,
  kBgpSourceAsNumber = 16,
  kBgpDestinationAsNumber = 17,
  kFlowEndSysUpTime = 21,
  kFlowStartSysUpTime = 22,
  kSourceIPv6Address = 27,
  kDestinationIPv6Address = 28,
  kSourceIPv6PrefixLength = 29,
  kDestinationIPv6PrefixLength = 30,
  kIcmpTypeCodeIPv4 = 32,
  kSamplingInterval = 34,
  kSamplingAlgorithm = 35,
  kSourceMacAddress = 56,
  kVlanId = 58,
  kPostVlanId = 59,
  kIpNextHopIPv6Address = 62,
  kDestinationMacAddress = 80,
  kForwardingStatus = 89,
  kFlowStartMilliseconds = 152,
  kFlowEndMilliseconds = 153,
  kOriginalExporterIPv4Address = 403,
  kOriginalExporterIPv6Address = 404,
};

// The IPv4 protocol number of ICMP. ICMPv6 has another, so it never matches, and only the IPv4
// layouts hold the field that tests this.
constexpr uint32_t kProtocolIcmp = 1;
// samplingAlgorithm: sFlow agents sample 1 in N at random.
constexpr uint8_t kRandomSampling = 2;

// The bytes are already in network order and are copied unchanged. The packet's own type is not
// looked at: the layout must have been chosen by the packet's family.
void sourceIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.packet.srcIP.bytes, 4); }
void destinationIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  std::memcpy(at, r.packet.dstIP.bytes, 4);
}
void sourceIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.packet.srcIP.bytes, 16); }
void destinationIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  std::memcpy(at, r.packet.dstIP.bytes, 16);
}

// The router record's next hop when it is an IPv4 address, else 0.
void nextHopIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  // Cleared first because the buffer may hold anything: without an IPv4 next hop the field must
  // still read 0.
  std::memset(at, 0, 4);
  if (r.router.nextHop.type == kAddressIPv4) std::memcpy(at, r.router.nextHop.bytes, 4);
}

// The router record's next hop; an IPv4 one as its IPv4-mapped address.
void nextHopIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  std::memset(at, 0, 16);
  if (r.router.nextHop.type == kAddressIPv6) {
    std::memcpy(at, r.router.nextHop.bytes, 16);
  } else if (r.router.nextHop.type == kAddressIPv4) {
    // The mapped form is ten zero bytes, two of 0xff, then the four IPv4 bytes at offset 12. The
    // zeros come from the memset above.
    at[10] = at[11] = 0xff;
    std::memcpy(at + 12, r.router.nextHop.bytes, 4);
  }
}

// Serves the IPv4 and the IPv6 table under different element ids. One byte is enough, as a prefix
// is at most 128 bits long.
void sourcePrefixLength(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.router.srcSubnetMask);
}
void destinationPrefixLength(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.router.dstSubnetMask);
}
void protocol(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.packet.ipProtocol);
}
void classOfService(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.packet.ipTOS);
}
void tcpFlags(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.packet.tcpFlags);
}
void sourcePort(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.packet.srcPort); }
void destinationPort(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.packet.dstPort); }

// Type in the high byte, code in the low; 0 for anything but ICMP (whose
// type and code the decoder keeps in the port fields).
void icmpTypeCode(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  // The masks keep each value in its own byte. Type 3 with code 1 gives 0x0301 (769), type 8 with
  // code 0 gives 0x0800 (2048).
  store16(at, r.packet.ipProtocol == kProtocolIcmp ? ((r.packet.srcPort & 0xff) << 8) | (r.packet.dstPort & 0xff) : 0);
}

void ingressInterface(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store32(at, r.sample.inputPort); }
void egressInterface(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  store32(at, exportedOutputInterface(r));
}
void forwarding(uint8_t* at, const SampleRecord& r, const RecordOptions&) { at[0] = forwardingStatus(r); }
void sourceMac(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.packet.srcMAC, 6); }
void destinationMac(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.packet.dstMAC, 6); }
void vlanIn(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.switching.inVlan); }
void vlanOut(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.switching.outVlan); }

// Scaled, the counts estimate every packet the sample stands for.
void octets(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  // One factor is widened before the multiplication, so the product is formed in 64 bits: 1500
  // bytes at 1 in 4,000,000 is 6,000,000,000, which 32 bits would not hold.
  store64(at, uint64_t{sampledIPSize(r)} * (o.noScaling ? 1 : r.sample.meanSkipCount));
}
void packets(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  store64(at, o.noScaling ? 1 : r.sample.meanSkipCount);
}

// Scaled counts leave nothing for the collector to scale: interval 1.
void samplingInterval(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  // Goes together with octets() and packets(): either they multiply by the rate and this says 1,
  // or they count one packet and this gives the rate. Change them together, or the collector
  // scales twice or not at all.
  store32(at, o.noScaling ? r.sample.meanSkipCount : 1);
}
void samplingAlgorithm(uint8_t* at, const SampleRecord&, const RecordOptions&) { at[0] = kRandomSampling; }

// All four bytes of the AS number are sent, where a version 5 record has room for two. The same
// option selects the peer AS for source and destination.
void sourceAs(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  store32(at, o.usePeerAs ? r.gateway.srcPeerAS : r.gateway.srcAS);
}
void destinationAs(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  store32(at, o.usePeerAs ? r.gateway.dstPeerAS : r.gateway.dstAS);
}

// A sampled packet is a flow of one instant: when its datagram was
// captured (or received). Version 9 gives it in the exporter's uptime,
// IPFIX in milliseconds since 1970.
uint64_t sampleMillis(const SampleRecord& r) {
  // A time of zero or below becomes 0; a negative one cast to unsigned would land far in the
  // future. The division drops the part below a millisecond, so 1999 microseconds give 1.
  return r.datagram.timeMicros > 0 ? static_cast<uint64_t>(r.datagram.timeMicros) / 1000 : 0;
}
void sampleUptime(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  // The result depends on exportSeconds, so the options must hold the export time that the
  // message's header carries. With another value the collector would work out a wrong flow time.
  store32(at, exporterUptimeMillis(sampleMillis(r), o.exportSeconds));
}
void sampleTime(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store64(at, sampleMillis(r)); }

// The agent's address (RFC 7119), whatever the exporter's is.
void agentIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  // The type is checked here because agentAddressFamily() also sends agents of unknown type to the
  // IPv4 layouts; those must come out as zeros.
  std::memset(at, 0, 4);
  if (r.datagram.agent.type == kAddressIPv4) std::memcpy(at, r.datagram.agent.bytes, 4);
}
// Needs no type check when the layout was chosen with agentAddressFamily(), which answers ipv6 for
// an IPv6 agent alone.
void agentIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  std::memcpy(at, r.datagram.agent.bytes, 16);
}

// The fields of every record, behind the addresses.
constexpr std::array<TemplateField, 18> kCommonFields{{
    {kProtocolIdentifier, 1, protocol},
    {kIpClassOfService, 1, classOfService},
    {kTcpControlBits, 1, tcpFlags},
    {kSourceTransportPort, 2, sourcePort},
    {kDestinationTransportPort, 2, destinationPort},
    {kIngressInterface, 4, ingressInterface},
    {kEgressInterface, 4, egressInterface},
    {kSourceMacAddress, 6, sourceMac},
    {kDestinationMacAddress, 6, destinationMac},
    {kVlanId, 2, vlanIn},
    {kPostVlanId, 2, vlanOut},
    {kOctetDeltaCount, 8, octets},
    {kPacketDeltaCount, 8, packets},
    {kSamplingInterval, 4, samplingInterval},
    {kSamplingAlgorithm, 1, samplingAlgorithm},
    {kBgpSourceAsNumber, 4, sourceAs},
    {kBgpDestinationAsNumber, 4, destinationAs},
    {kForwardingStatus, 1, forwarding},
}};

// These come first in a record and take 16 bytes. The order of the entries is the order on the
// wire, and the number in the array type must match the entries: a larger one would leave empty
// fields with a null writer.
constexpr std::array<TemplateField, 6> kIPv4Fields{{
    {kSourceIPv4Address, 4, sourceIPv4},
    {kDestinationIPv4Address, 4, destinationIPv4},
    {kIpNextHopIPv4Address, 4, nextHopIPv4},
    {kSourceIPv4PrefixLength, 1, sourcePrefixLength},
    {kDestinationIPv4PrefixLength, 1, destinationPrefixLength},
    {kIcmpTypeCodeIPv4, 2, icmpTypeCode},
}};

// The counterpart of the IPv4 table, 50 bytes long. It has no ICMP entry, since that element is
// defined for IPv4, so these layouts have one field fewer.
constexpr std::array<TemplateField, 5> kIPv6Fields{{
    {kSourceIPv6Address, 16, sourceIPv6},
    {kDestinationIPv6Address, 16, destinationIPv6},
    {kIpNextHopIPv6Address, 16, nextHopIPv6},
    {kSourceIPv6PrefixLength, 1, sourcePrefixLength},
    {kDestinationIPv6PrefixLength, 1, destinationPrefixLength},
}};

// Start and end share one writer, so the flow lasts no time at all. The IPFIX pair below does the
// same with 8-byte values.
constexpr std::array<TemplateField, 2> kNetflow9Times{{
    {kFlowStartSysUpTime, 4, sampleUptime},
    {kFlowEndSysUpTime, 4, sampleUptime},
}};

constexpr std::array<TemplateField, 2> kIpfixTimes{{
    {kFlowStartMilliseconds, 8, sampleTime},
    {kFlowEndMilliseconds, 8, sampleTime},
}};

// The braces are, from outside in, the std::array, the plain array inside it, and the one field.
constexpr std::array<TemplateField, 1> kIPv4Agent{{{kOriginalExporterIPv4Address, 4, agentIPv4}}};
constexpr std::array<TemplateField, 1> kIPv6Agent{{{kOriginalExporterIPv6Address, 16, agentIPv6}}};

// Appends the tables in the order given. The fold over the comma operator runs from left to right,
// and i moves on by each table's size: for the first layout below the parts start at 0, 6, 24 and
// 26, and 27 fields result.
template <size_t... N>
constexpr auto joinFields(const std::array<TemplateField, N>&... parts) {
  std::array<TemplateField, (N + ...)> all{};
  size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + i), i += N), ...);
  return all;
}

// The templates below keep spans into these arrays, not copies, so the arrays must live as long as
// the program. A field added to a shared table appears in every layout that joins it. This layout
// is 16 + 61 + 8 + 4 = 89 bytes a record.
constexpr auto kNetflow9IPv4Fields = joinFields(kIPv4Fields, kCommonFields, kNetflow9Times, kIPv4Agent);
constexpr auto kNetflow9IPv6Fields = joinFields(kIPv6Fields, kCommonFields, kNetflow9Times, kIPv4Agent);
constexpr auto kNetflow9IPv4FromIPv6AgentFields = joinFields(kIPv4Fields, kCommonFields, kNetflow9Times, kIPv6Agent);
constexpr auto kNetflow9IPv6FromIPv6AgentFields = joinFields(kIPv6Fields, kCommonFields, kNetflow9Times, kIPv6Agent);
constexpr auto kIpfixIPv4Fields = joinFields(kIPv4Fields, kCommonFields, kIpfixTimes, kIPv4Agent);
constexpr auto kIpfixIPv6Fields = joinFields(kIPv6Fields, kCommonFields, kIpfixTimes, kIPv4Agent);
constexpr auto kIpfixIPv4FromIPv6AgentFields = joinFields(kIPv4Fields, kCommonFields, kIpfixTimes, kIPv6Agent);
constexpr auto kIpfixIPv6FromIPv6AgentFields = joinFields(kIPv6Fields, kCommonFields, kIpfixTimes, kIPv6Agent);

// By packet family, then agent family.
const RecordTemplate kNetflow9Templates[2][2] = {
    {{kIPv4TemplateId, kNetflow9IPv4Fields}, {kIPv4FromIPv6AgentTemplateId, kNetflow9IPv4FromIPv6AgentFields}},
    {{kIPv6TemplateId, kNetflow9IPv6Fields}, {kIPv6FromIPv6AgentTemplateId, kNetflow9IPv6FromIPv6AgentFields}},
};
// The ids are the same as in the version 9 table although the time fields differ, so an id alone
// does not tell a layout: the protocol must be known too.
const RecordTemplate kIpfixTemplates[2][2] = {
    {{kIPv4TemplateId, kIpfixIPv4Fields}, {kIPv4FromIPv6AgentTemplateId, kIpfixIPv4FromIPv6AgentFields}},
    {{kIPv6TemplateId, kIpfixIPv6Fields}, {kIPv6FromIPv6AgentTemplateId, kIpfixIPv6FromIPv6AgentFields}},
};

// The result indexes both dimensions of the template tables, so their rows and columns must stay
// in the order IPv4, IPv6.
size_t familyIndex(AddressFamily f) { return f == AddressFamily::ipv4 ? 0 : 1; }

// sFlow's output interface formats.
constexpr uint32_t kOutputSingle = 0;
constexpr uint32_t kOutputDiscarded = 1;
constexpr uint32_t kOutputMultiple = 2;
// Versions 2 and 4 mark a multiple output by the top bit.
constexpr uint32_t kOutputMultipleV2V4 = 0x80000000;

// RFC 7270 forwardingStatus: the status in the top two bits, the reason
// code below.
constexpr uint8_t kStatusUnknown = 0;
constexpr uint8_t kForwarded = 64;
// The top bits are 10 for dropped, so each value here is 128 plus a reason: 131 is reason 3, 138
// is reason 10.
constexpr uint8_t kDroppedUnknown = 128;
constexpr uint8_t kDroppedAclDeny = 129;
constexpr uint8_t kDroppedUnroutable = 131;
constexpr uint8_t kDroppedFragmentationAndDF = 133;
constexpr uint8_t kDroppedBadTtl = 137;
constexpr uint8_t kDroppedPolicer = 138;
constexpr uint8_t kDroppedWred = 139;

struct DropStatus {
  uint32_t dropCode;  // sFlow: 0-255 ICMP unreachable codes, then 256 on
  uint8_t status;
};

// The sFlow drop codes that have an RFC 7270 reason; any other is
// "dropped, unknown".
constexpr DropStatus kDropStatuses[] = {
    {0, kDroppedUnroutable},            // net unreachable
    {1, kDroppedUnroutable},            // host unreachable
    {4, kDroppedFragmentationAndDF},    // fragmentation needed and DF set
    {9, kDroppedAclDeny},               // destination network administratively prohibited
    {10, kDroppedAclDeny},              // destination host administratively prohibited
    {13, kDroppedAclDeny},              // communication administratively prohibited
    {257, kDroppedBadTtl},              // TTL exceeded
    {258, kDroppedAclDeny},             // ACL
    {260, kDroppedWred},                // RED
    {261, kDroppedPolicer},             // traffic shaping / policing
    {262, kDroppedFragmentationAndDF},  // packet too big
};

// The first match in the table wins, so a code should be listed once. Code 258 gives 129; code 2,
// which is not listed, gives 128.
uint8_t droppedStatus(uint32_t dropCode) {
  for (const DropStatus& d : kDropStatuses)
    if (d.dropCode == dropCode) return d.status;
  return kDroppedUnknown;
}

// Brings the two encodings to one set of formats. In versions 2 and 4 the port 0x80000003 is a
// multiple output and 3 is interface 3; a discard cannot come out of that branch. Other versions
// carry the format in a field of its own.
uint32_t outputFormat(const SampleRecord& r) {
  if (r.datagram.version == 2 || r.datagram.version == 4)
    return (r.sample.outputPort & kOutputMultipleV2V4) ? kOutputMultiple : kOutputSingle;
  return r.sample.outputPortFormat;
}

}  // namespace

// The fields lie back to back without padding, so the sum is the exact record size: 89 bytes for
// version 9 with IPv4 packet and agent, 143 for IPFIX with both IPv6.
size_t RecordTemplate::recordLength() const {
  size_t length = 0;
  for (const TemplateField& f : fields) length += f.length;
  return length;
}

const RecordTemplate& netflow9Template(AddressFamily packet, AddressFamily agent) {
  return kNetflow9Templates[familyIndex(packet)][familyIndex(agent)];
}

const RecordTemplate& ipfixTemplate(AddressFamily packet, AddressFamily agent) {
  return kIpfixTemplates[familyIndex(packet)][familyIndex(agent)];
}

AddressFamily agentAddressFamily(const Address& agent) {
  return agent.type == kAddressIPv6 ? AddressFamily::ipv6 : AddressFamily::ipv4;
}

uint8_t forwardingStatus(const SampleRecord& r) {
  switch (outputFormat(r)) {
    case kOutputSingle:
    case kOutputMultiple: return kForwarded;
    case kOutputDiscarded:
      // In the discard format the port value is no interface but the drop code.
      return droppedStatus(r.sample.outputPort);
  }
  // Reached for a format that is none of the three sFlow ones named above.
  return kStatusUnknown;
}

uint8_t droppedForwardingStatus(uint32_t dropCode) { return droppedStatus(dropCode); }

// The port value is an interface number in the single format alone. In the others it would show up
// at the collector as an interface that does not exist.
uint32_t exportedOutputInterface(const SampleRecord& r) {
  return outputFormat(r) == kOutputSingle ? r.sample.outputPort : 0;
}

// The IPv4 test comes first, so a packet with both headers marked counts as IPv4. On false *family
// is left as it was: check the result before using it.
bool sampledAddressFamily(const SampleRecord& r, AddressFamily* family) {
  if (r.packet.hasIPv4Header || r.packet.hasIPv4Summary) {
    *family = AddressFamily::ipv4;
    return true;
  }
  if (r.packet.hasIPv6Header) {
    *family = AddressFamily::ipv6;
    return true;
  }
  return false;
}

void writeTemplateRecord(uint8_t* at, const RecordTemplate& t) {
  store16(at, t.id);
  // The collector reads this many pairs, so the count comes from the same span as the loop. With
  // 27 fields the whole record takes 4 + 27 * 4 = 112 bytes.
  store16(at + 2, static_cast<uint32_t>(t.fields.size()));
  at += 4;
  for (const TemplateField& f : t.fields) {
    // IPFIX reads the top bit of this number as a mark for an enterprise field, followed by four
    // more bytes. The ids used here, 404 at most, leave it clear.
    store16(at, f.elementId);
    store16(at + 2, f.length);
    at += 4;
  }
}

void writeDataRecord(uint8_t* at, const RecordTemplate& t, const SampleRecord& r, const RecordOptions& o) {
  for (const TemplateField& f : t.fields) {
    // Nothing checks how much a writer wrote. One that fills less leaves old buffer bytes in the
    // record, and one that fills more runs into the next field or past the end.
    f.write(at, r, o);
    at += f.length;
  }
}
