/*
 * Turns a sampled packet into the bytes of a NetFlow version 9 or IPFIX record, driven by constant
 * tables of fields. The caller asks sampledAddressFamily which family the sample is of, takes the
 * table for that family from netflow9Template or ipfixTemplate, and hands it to
 * writeTemplateRecord and writeDataRecord. Both walk the same rows in the same order, so a
 * collector reads each value where the template says it is. Nothing here checks room: the caller
 * sets aside templateRecordLength() or recordLength() bytes first.
 */
#include "output/export_template.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/big_endian.h"
#include "output/packet_size.h"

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
  // The end has the lower number, 21 against the start's 22, while the tables send the start
  // first.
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
  kSystemInitTimeMilliseconds = 160,
};

// ICMP over IPv4 only; ICMPv6 has a protocol number of its own, and icmpTypeCode is used in the
// IPv4 table alone.
constexpr uint32_t kProtocolIcmp = 1;
// samplingAlgorithm: sFlow agents sample 1 in N at random.
constexpr uint8_t kRandomSampling = 2;

// The address writers do not look at the address type, so the template has to be of the family
// sampledAddressFamily gave for this sample.
void sourceIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.srcIP.bytes, 4); }
void destinationIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.dstIP.bytes, 4); }
void sourceIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.srcIP.bytes, 16); }
void destinationIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.dstIP.bytes, 16); }

// The router record's next hop when it is an IPv4 address, else 0.
void nextHopIPv4(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  // Cleared first because the sink reuses its message buffer: without this, a sample with no IPv4
  // next hop would send bytes of an earlier message.
  std::memset(at, 0, 4);
  if (r.nextHop.type == kAddressIPv4) std::memcpy(at, r.nextHop.bytes, 4);
}

// The router record's next hop; an IPv4 one as its IPv4-mapped address.
void nextHopIPv6(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  std::memset(at, 0, 16);
  if (r.nextHop.type == kAddressIPv6) {
    std::memcpy(at, r.nextHop.bytes, 16);
  } else if (r.nextHop.type == kAddressIPv4) {
    // Bytes 0 to 9 stay zero from the memset, 10 and 11 become ff, and the IPv4 address fills 12
    // to 15.
    at[10] = at[11] = 0xff;
    std::memcpy(at + 12, r.nextHop.bytes, 4);
  }
}

// Serves both families: the longest prefix length, 128, still fits the single byte.
void sourcePrefixLength(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.srcSubnetMask);
}
void destinationPrefixLength(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  at[0] = static_cast<uint8_t>(r.dstSubnetMask);
}
void protocol(uint8_t* at, const SampleRecord& r, const RecordOptions&) { at[0] = static_cast<uint8_t>(r.IPProtocol); }
void classOfService(uint8_t* at, const SampleRecord& r, const RecordOptions&) { at[0] = static_cast<uint8_t>(r.IPTOS); }
// IPFIX defines this element with 16 bits; the table gives it one byte, so only the low eight
// flags go out.
void tcpFlags(uint8_t* at, const SampleRecord& r, const RecordOptions&) { at[0] = static_cast<uint8_t>(r.TCPFlags); }
void sourcePort(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.srcPort); }
void destinationPort(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.dstPort); }

// Type in the high byte, code in the low; 0 for anything but ICMP (whose
// type and code the decoder keeps in the port fields).
void icmpTypeCode(uint8_t* at, const SampleRecord& r, const RecordOptions&) {
  // Type 3 with code 1 gives 3 * 256 + 1 = 769. The masks keep a larger port value from spilling
  // into the other byte.
  store16(at, r.IPProtocol == kProtocolIcmp ? ((r.srcPort & 0xff) << 8) | (r.dstPort & 0xff) : 0);
}

void ingressInterface(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store32(at, r.inputPort); }
void egressInterface(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store32(at, r.outputPort); }
void sourceMac(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.srcMAC, 6); }
void destinationMac(uint8_t* at, const SampleRecord& r, const RecordOptions&) { std::memcpy(at, r.dstMAC, 6); }
void vlanIn(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.in_vlan); }
void vlanOut(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store16(at, r.out_vlan); }

// Scaled, the counts estimate every packet the sample stands for.
void octets(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  // Widened before the multiplication, since 1500 bytes at 1 in 4,000,000 make 6,000,000,000, more
  // than 32 bits hold. A meanSkipCount of 0 makes the scaled count 0.
  store64(at, uint64_t{sampledIPSize(r)} * (o.noScaling ? 1 : r.meanSkipCount));
}
void packets(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  store64(at, o.noScaling ? 1 : r.meanSkipCount);
}

// Scaled counts leave nothing for the collector to scale: interval 1.
void samplingInterval(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  // Must test noScaling the same way as octets and packets do: either they multiply by the rate or
  // the collector does, and a mismatch would scale twice or not at all.
  store32(at, o.noScaling ? r.meanSkipCount : 1);
}
void samplingAlgorithm(uint8_t* at, const SampleRecord&, const RecordOptions&) { at[0] = kRandomSampling; }

// Four bytes wide, so AS numbers above 65535 go out whole.
void sourceAs(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  store32(at, o.usePeerAs ? r.src_peer_as : r.src_as);
}
void destinationAs(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  store32(at, o.usePeerAs ? r.dst_peer_as : r.dst_as);
}

// A sampled packet is a flow of one instant: the agent's uptime when it
// sent the datagram.
void agentUptime(uint8_t* at, const SampleRecord& r, const RecordOptions&) { store32(at, r.sysUpTime); }

// IPFIX flow times in uptime are relative to this: when the agent started,
// by the wall clock now less its uptime.
void agentStartMillis(uint8_t* at, const SampleRecord& r, const RecordOptions& o) {
  // With nowMillis 1,700,000,000,000 and an uptime of 60,000 this is 1,699,999,940,000, and adding
  // the record's flow time gives nowMillis back. An uptime beyond the clock would wrap the
  // unsigned subtraction, hence the 0.
  store64(at, o.nowMillis > r.sysUpTime ? o.nowMillis - r.sysUpTime : 0);
}

// The fields of every record, behind the addresses.
constexpr std::array<TemplateField, 19> kCommonFields{{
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
    {kFlowStartSysUpTime, 4, agentUptime},
    {kFlowEndSysUpTime, 4, agentUptime},
}};

// The array size must match the rows: with a row removed and the size kept, the last field would
// be zeros, and writeDataRecord would call its null writer.
constexpr std::array<TemplateField, 6> kIPv4Fields{{
    {kSourceIPv4Address, 4, sourceIPv4},
    {kDestinationIPv4Address, 4, destinationIPv4},
    {kIpNextHopIPv4Address, 4, nextHopIPv4},
    {kSourceIPv4PrefixLength, 1, sourcePrefixLength},
    {kDestinationIPv4PrefixLength, 1, destinationPrefixLength},
    {kIcmpTypeCodeIPv4, 2, icmpTypeCode},
}};

// Three addresses and two prefix lengths, 50 bytes, with no ICMP type and code.
constexpr std::array<TemplateField, 5> kIPv6Fields{{
    {kSourceIPv6Address, 16, sourceIPv6},
    {kDestinationIPv6Address, 16, destinationIPv6},
    {kIpNextHopIPv6Address, 16, nextHopIPv6},
    {kSourceIPv6PrefixLength, 1, sourcePrefixLength},
    {kDestinationIPv6PrefixLength, 1, destinationPrefixLength},
}};

// IPFIX flow times in uptime need the moment the uptime counts from.
constexpr std::array<TemplateField, 1> kIpfixFields{{
    {kSystemInitTimeMilliseconds, 8, agentStartMillis},
}};

// Joins the tables end to end. The comma fold runs from left to right, so i is where the next part
// starts: 6 IPv4 fields go to 0, the 19 common ones to 6, and the IPFIX one to 25.
template <size_t... N>
constexpr auto joinFields(const std::array<TemplateField, N>&... parts) {
  std::array<TemplateField, (N + ...)> all{};
  size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + i), i += N), ...);
  return all;
}

// Kept as named constants because a RecordTemplate holds only a span of its fields, which must
// outlive it.
constexpr auto kNetflow9IPv4Fields = joinFields(kIPv4Fields, kCommonFields);
constexpr auto kNetflow9IPv6Fields = joinFields(kIPv6Fields, kCommonFields);
constexpr auto kIpfixIPv4Fields = joinFields(kIPv4Fields, kCommonFields, kIpfixFields);
constexpr auto kIpfixIPv6Fields = joinFields(kIPv6Fields, kCommonFields, kIpfixFields);

// Both formats use the same two ids for different field lists. That works because a
// TemplateExportSink keeps one format for its whole life.
const RecordTemplate kNetflow9IPv4{kIPv4TemplateId, kNetflow9IPv4Fields};
const RecordTemplate kNetflow9IPv6{kIPv6TemplateId, kNetflow9IPv6Fields};
const RecordTemplate kIpfixIPv4{kIPv4TemplateId, kIpfixIPv4Fields};
const RecordTemplate kIpfixIPv6{kIPv6TemplateId, kIpfixIPv6Fields};

}  // namespace

// For NetFlow version 9 over IPv4, 16 bytes of IPv4 fields and 68 of common ones make 84. IPFIX
// adds 8.
size_t RecordTemplate::recordLength() const {
  size_t length = 0;
  for (const TemplateField& f : fields) length += f.length;
  return length;
}

const RecordTemplate& netflow9Template(AddressFamily family) {
  return family == AddressFamily::ipv4 ? kNetflow9IPv4 : kNetflow9IPv6;
}

const RecordTemplate& ipfixTemplate(AddressFamily family) {
  return family == AddressFamily::ipv4 ? kIpfixIPv4 : kIpfixIPv6;
}

// Leaves *family as it was when it returns false, so the result has to be tested before the family
// is used.
bool sampledAddressFamily(const SampleRecord& r, AddressFamily* family) {
  if (r.hasIPv4Header || r.hasIPv4Summary) {
    *family = AddressFamily::ipv4;
    return true;
  }
  if (r.hasIPv6Header) {
    *family = AddressFamily::ipv6;
    return true;
  }
  return false;
}

// Writes no set header; the sink puts that in front. The version 9 IPv4 template has 25 fields, so
// it takes 4 + 4 * 25 = 104 bytes.
void writeTemplateRecord(uint8_t* at, const RecordTemplate& t) {
  store16(at, t.id);
  store16(at + 2, static_cast<uint32_t>(t.fields.size()));
  at += 4;
  for (const TemplateField& f : t.fields) {
    store16(at, f.elementId);
    store16(at + 2, f.length);
    at += 4;
  }
}

void writeDataRecord(uint8_t* at, const RecordTemplate& t, const SampleRecord& r, const RecordOptions& o) {
  for (const TemplateField& f : t.fields) {
    f.write(at, r, o);
    // Moves on by the length the template declares, not by what the writer wrote: a writer that
    // disagrees with its row would overwrite the next field or leave old bytes in the record.
    at += f.length;
  }
}
