/*
 * Encodes flow records as XDR words for decoder tests and supplies the text expected back. A body
 * function appends the fields in wire order, and the matching record function hands that body to
 * tagged(). Field values are written without validation. decodeInProcess runs a finished datagram
 * through the decoder inside the test process, and the text helpers at the end give the dump to
 * compare with.
 */
#include "kit/flow_records.h"

#include "kit/harness.h"
#include "kit/in_process.h"

Xdr addressIPv4(const IPv4Address& a) { return Xdr().addr4(a[0], a[1], a[2], a[3]); }

Xdr addressIPv6(const IPv6Address& a) {
  Xdr x;
  // The type word 2 goes before the 16 address bytes, 20 bytes in all.
  x.u32(2).raw(a.data(), a.size());
  return x;
}

Xdr sampledHeaderBody(const SampledHeaderFields& f, bool version5) {
  const uint32_t size = static_cast<uint32_t>(f.header.size());
  Xdr x;
  // A 60-byte header with 4 stripped bytes gives frame length 64 and header length 60. An override
  // of either length changes only the number written, not the header bytes, so a record can claim
  // more or less than it holds.
  x.u32(f.protocol).u32(f.frameLength ? *f.frameLength : size + f.stripped);
  if (version5) x.u32(f.stripped);
  x.u32(f.headerLength ? *f.headerLength : size).bytes(f.header);
  return x;
}

Xdr sampledHeaderRecord(const SampledHeaderFields& f) {
  return tagged(kFlowSampledHeader, sampledHeaderBody(f, true));
}

Xdr ethernetDataBody(uint32_t frameLength, const MacAddress& src, const MacAddress& dst, uint32_t etherType) {
  Xdr x;
  x.u32(frameLength).bytes(src.data(), src.size()).bytes(dst.data(), dst.size()).u32(etherType);
  return x;
}

Xdr ethernetDataRecord(uint32_t frameLength, const MacAddress& src, const MacAddress& dst,
                       uint32_t etherType) {
  return tagged(kFlowEthernetData, ethernetDataBody(frameLength, src, dst, etherType));
}

Xdr ipv4DataBody(const IPv4DataFields& f) {
  Xdr x;
  // The addresses are bare bytes, without the type word that addressIPv6 writes.
  x.u32(f.length).u32(f.protocol).raw(f.src.data(), 4).raw(f.dst.data(), 4);
  x.u32(f.srcPort).u32(f.dstPort).u32(f.tcpFlags).u32(f.tos);
  return x;
}

Xdr ipv4DataRecord(const IPv4DataFields& f) { return tagged(kFlowIPv4Data, ipv4DataBody(f)); }

Xdr ipv6DataBody(const IPv6DataFields& f) {
  Xdr x;
  x.u32(f.length).u32(f.protocol).raw(f.src.data(), 16).raw(f.dst.data(), 16);
  x.u32(f.srcPort).u32(f.dstPort).u32(f.tcpFlags).u32(f.priority);
  return x;
}

Xdr ipv6DataRecord(const IPv6DataFields& f) { return tagged(kFlowIPv6Data, ipv6DataBody(f)); }

Xdr extendedSwitchBody(uint32_t inVlan, uint32_t inPriority, uint32_t outVlan, uint32_t outPriority) {
  Xdr x;
  x.u32(inVlan).u32(inPriority).u32(outVlan).u32(outPriority);
  return x;
}

Xdr extendedSwitchRecord(uint32_t inVlan, uint32_t inPriority, uint32_t outVlan, uint32_t outPriority) {
  return tagged(kFlowExtendedSwitch, extendedSwitchBody(inVlan, inPriority, outVlan, outPriority));
}

Xdr extendedRouterBody(const Xdr& nextHop, uint32_t srcMask, uint32_t dstMask) {
  Xdr x;
  // nextHop is an address that is already encoded and goes in untouched, so the caller picks its
  // family.
  x.append(nextHop).u32(srcMask).u32(dstMask);
  return x;
}

Xdr extendedRouterRecord(const Xdr& nextHop, uint32_t srcMask, uint32_t dstMask) {
  return tagged(kFlowExtendedRouter, extendedRouterBody(nextHop, srcMask, dstMask));
}

Xdr extendedGatewayBody(const GatewayFields& f, bool version5) {
  Xdr x;
  if (version5) x.append(f.bgpNextHop);
  x.u32(f.myAs).u32(f.srcAs).u32(f.srcPeerAs);
  // The segment count comes first, then each segment's type and length: one kAsSequence segment of
  // 65001 and 65002 gives the words 1, 2, 2, 65001, 65002. An empty path is a single 0.
  x.u32(static_cast<uint32_t>(f.path.size()));
  for (const AsPathSegment& s : f.path) {
    x.u32(s.type).u32(static_cast<uint32_t>(s.asNumbers.size()));
    for (uint32_t as : s.asNumbers) x.u32(as);
  }
  x.u32(static_cast<uint32_t>(f.communities.size()));
  for (uint32_t c : f.communities) x.u32(c);
  x.u32(f.localPref);
  return x;
}

Xdr extendedGatewayRecord(const GatewayFields& f) {
  return tagged(kFlowExtendedGateway, extendedGatewayBody(f, true));
}

Xdr extendedGatewayV2Body(uint32_t myAs, uint32_t srcAs, uint32_t srcPeerAs,
                          const std::vector<uint32_t>& path) {
  Xdr x;
  // The count here is of AS numbers, not segments: 65001 and 65002 give 2, 65001, 65002.
  x.u32(myAs).u32(srcAs).u32(srcPeerAs).u32(static_cast<uint32_t>(path.size()));
  for (uint32_t as : path) x.u32(as);
  return x;
}

Xdr extendedUserBody(const UserFields& f, bool version5) {
  Xdr x;
  if (version5) x.u32(f.srcCharset);
  x.str(f.srcUser);
  if (version5) x.u32(f.dstCharset);
  x.str(f.dstUser);
  return x;
}

Xdr extendedUserRecord(const UserFields& f) { return tagged(kFlowExtendedUser, extendedUserBody(f, true)); }

Xdr extendedUrlBody(uint32_t direction, const std::string& url, const std::string& host, bool version5) {
  Xdr x;
  x.u32(direction).str(url);
  if (version5) x.str(host);
  return x;
}

Xdr extendedUrlRecord(uint32_t direction, const std::string& url, const std::string& host) {
  return tagged(kFlowExtendedUrl, extendedUrlBody(direction, url, host, true));
}

uint32_t mplsLabelEntry(uint32_t label, uint32_t experimental, bool bottomOfStack, uint32_t ttl) {
  // Label 100, experimental 5, bottom of stack and TTL 64 give 0x64000 | 0xA00 | 0x100 | 0x40 =
  // 0x64B40. The label is shifted but not masked, so it must fit in 20 bits.
  return (label << 12) | ((experimental & 7) << 9) | (bottomOfStack ? 0x100 : 0) | (ttl & 0xFF);
}

Xdr extendedMplsBody(const Xdr& nextHop, const std::vector<uint32_t>& inputStack,
                     const std::vector<uint32_t>& outputStack) {
  Xdr x;
  x.append(nextHop);
  // Each stack has its own count in front, so an empty one still takes a zero word.
  x.u32(static_cast<uint32_t>(inputStack.size()));
  for (uint32_t e : inputStack) x.u32(e);
  x.u32(static_cast<uint32_t>(outputStack.size()));
  for (uint32_t e : outputStack) x.u32(e);
  return x;
}

Xdr extendedMplsRecord(const Xdr& nextHop, const std::vector<uint32_t>& inputStack,
                       const std::vector<uint32_t>& outputStack) {
  return tagged(kFlowExtendedMpls, extendedMplsBody(nextHop, inputStack, outputStack));
}

Xdr extendedNatBody(const Xdr& src, const Xdr& dst) {
  Xdr x;
  x.append(src).append(dst);
  return x;
}

Xdr extendedNatRecord(const Xdr& src, const Xdr& dst) {
  return tagged(kFlowExtendedNat, extendedNatBody(src, dst));
}

void decodeInProcess(const Xdr& datagram, DecodedDatagram& result, OutputMode outputMode, const Settings& settings) {
  // The bytes live in result because the record's views point into them. Decoding into the same
  // result again invalidates the views of the earlier record.
  result.bytes.assign(datagram.data().begin(), datagram.data().end());
  // Asks the vector to drop spare capacity, so that a read past the datagram's end leaves the
  // allocation and a memory checker can notice it.
  result.bytes.shrink_to_fit();
  InProcessDecoder decoder(outputMode, settings);
  decoder.decode(result.bytes.data(), result.bytes.size());
  result.record = decoder.record();
  result.out = decoder.out();
}

Xdr extendedAclBody(uint32_t number, const std::string& name, uint32_t direction) {
  Xdr x;
  x.u32(number).str(name).u32(direction);
  return x;
}

Xdr hwTrapBody(const std::string& group, const std::string& trap) {
  Xdr x;
  x.str(group).str(trap);
  return x;
}

Xdr wordRecord(uint32_t tag, uint32_t value) { return tagged(tag, Xdr().u32(value)); }

Xdr stringRecord(uint32_t tag, const std::string& value) { return tagged(tag, Xdr().str(value)); }

const char* const kDefaultFlowSampleHeadText =
    "sampleType FLOWSAMPLE\n"
    "sampleSequenceNo 1\n"
    "sourceId 0:1\n"
    "meanSkipCount 1\n"
    "samplePool 0\n"
    "dropEvents 0\n"
    "inputPort 0\n"
    "outputPort 0\n";

std::string oneFlowSampleDump(const Xdr& datagram, const std::string& recordLines) {
  return datagramPrologue(static_cast<uint32_t>(datagram.size()), 5, "10.0.0.1", 0, 1, 1000, 1) +
         "startSample ----------------------\n"
         "sampleType_tag 0:1\n" +
         kDefaultFlowSampleHeadText + recordLines +
         "endSample   ----------------------\n"
         "endDatagram   =================================\n";
}

std::string hexBytesText(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // The separator goes before every byte but the first: 0x0A, 0xFF gives "0A-FF", and no bytes
  // give an empty string.
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += '-';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 0xF];
  }
  return s;
}
