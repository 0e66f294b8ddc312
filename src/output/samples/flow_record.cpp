/*
 * Flattens one decoded sample into a FlowRecord that the JSON and protobuf writers can read field
 * by field. fillFlowRecord resets the record, sets the datagram and sample values, then has one
 * helper take what the packet header shows and another what the switch, router and gateway data
 * add. Lists are stored as pointers into the sample's bytes, so the record is usable while those
 * bytes live. Layers are appended as they are found, which makes the order of the addLayer calls
 * the order in the output.
 */
#include "output/samples/flow_record.h"

#include "output/export/export_template.h"

namespace {

constexpr uint32_t kEtherTypeIPv4 = 0x0800;
constexpr uint32_t kEtherTypeIPv6 = 0x86DD;
constexpr uint32_t kHeaderEthernet = 1;  // header protocol of the sampled header record
constexpr uint32_t kEthernetHeaderLen = 14;

constexpr uint32_t kProtocolIcmp = 1;
constexpr uint32_t kProtocolTcp = 6;
constexpr uint32_t kProtocolUdp = 17;
constexpr uint32_t kProtocolGre = 47;
constexpr uint32_t kProtocolIcmpV6 = 58;

constexpr uint32_t kPortFormatSingle = 0;
constexpr uint32_t kV2V4MultiplePorts = 0x80000000;

constexpr uint32_t kSrv6RoutingType = 4;
constexpr uint32_t kRoutingHeaderFixedLen = 8;
constexpr uint32_t kSrv6SegmentLen = 16;

// The first byte ends up highest of the 48 bits: 00:1b:21:00:00:01 becomes 0x001B21000001. The
// JSON writer relies on this when it prints from bit 40 down.
uint64_t macValue(const uint8_t* mac) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = (v << 8) | mac[i];
  return v;
}

// Without a decoded EtherType the family of the source address stands in for it; 0 when that is
// unknown too.
uint32_t etherTypeOf(const SampleRecord& r) {
  if (r.packet.ethernetType != 0) return r.packet.ethernetType;
  if (r.packet.srcIP.type == kAddressIPv4) return kEtherTypeIPv4;
  if (r.packet.srcIP.type == kAddressIPv6) return kEtherTypeIPv6;
  return 0;
}

bool isIcmp(uint32_t protocol) { return protocol == kProtocolIcmp || protocol == kProtocolIcmpV6; }

// A v5 port of format 0 is one interface; a v2/v4 output port with the
// top bit set counts several.
uint32_t singleInterface(uint32_t format, uint32_t port) {
  // Port 7 of format 0 gives 7; 0x80000003 gives 0, as does another format.
  if (format != kPortFormatSingle || (port & kV2V4MultiplePorts)) return 0;
  return port;
}

void addLayer(FlowRecord& f, Layer layer) {
  // Layers past the 32nd are dropped, which keeps a long run of VLAN tags inside the array.
  if (f.layerCount < FlowRecord::kMaxLayers) f.layers[f.layerCount++] = layer;
}

// The transport header, when the header decoder reached it (it sets the
// payload offset there).
void addTransportLayer(const SampleRecord& r, FlowRecord& f) {
  if (r.packet.payloadOffset == 0) return;
  switch (r.packet.ipProtocol) {
    case kProtocolTcp: addLayer(f, Layer::kTcp); break;
    case kProtocolUdp: addLayer(f, Layer::kUdp); break;
    case kProtocolIcmp: addLayer(f, Layer::kIcmp); break;
    case kProtocolIcmpV6: addLayer(f, Layer::kIcmpV6); break;
    case kProtocolGre: addLayer(f, Layer::kGre); break;
  }
}

// The IPv6 extension headers that the record names, in packet order.
void addIPv6ExtensionLayers(const SampleRecord& r, FlowRecord& f) {
  const bool routing = r.packet.ipv6RoutingHeaderOffset != 0;
  const bool fragment = r.packet.hasIPv6FragmentHeader != 0;
  if (routing && fragment) {
    // Which came first is not kept; routing headers come before fragment
    // headers in the order RFC 8200 recommends.
    addLayer(f, Layer::kIPv6Routing);
    addLayer(f, Layer::kIPv6Fragment);
  } else if (routing) {
    addLayer(f, Layer::kIPv6Routing);
  } else if (fragment) {
    addLayer(f, Layer::kIPv6Fragment);
  }
}

void fillLayerStack(const SampleRecord& r, FlowRecord& f) {
  // The stack names headers seen in the captured bytes, so without them it stays empty.
  if (r.packet.headerBytes == nullptr) return;
  if (r.packet.headerProtocol == kHeaderEthernet && r.packet.headerLength >= kEthernetHeaderLen)
    addLayer(f, Layer::kEthernet);
  // One layer for each tag, but a single MPLS layer for the whole label stack.
  for (uint32_t i = 0; i < r.packet.vlanTagCount; ++i) addLayer(f, Layer::kDot1Q);
  if (r.packet.mplsLabelCount > 0) addLayer(f, Layer::kMpls);
  if (r.packet.hasIPv4Header) {
    addLayer(f, Layer::kIPv4);
    addTransportLayer(r, f);
  } else if (r.packet.hasIPv6Header) {
    addLayer(f, Layer::kIPv6);
    addIPv6ExtensionLayers(r, f);
    addTransportLayer(r, f);
  }
}

// The segment routing header (routing type 4): its segments left, and
// the whole segments of its list that were captured.
void fillSrv6(const SampleRecord& r, FlowRecord& f) {
  const uint32_t at = r.packet.ipv6RoutingHeaderOffset;
  // The offset is compared with the length before the subtraction, which is unsigned and would
  // wrap. With an offset of 54 and 60 bytes captured, 6 are left, too few for the fixed part.
  if (at == 0 || at > r.packet.headerLength || r.packet.headerLength - at < kRoutingHeaderFixedLen) return;
  const uint8_t* h = r.packet.headerBytes + at;
  if (h[2] != kSrv6RoutingType) return;
  f.srv6SegmentsLeft = h[3];
  // A segment takes two such units, so a length of 10 lists 5 segments.
  const uint32_t listed = h[1] / 2;  // the header's length is in units of 8 bytes
  // With 128 bytes captured and the header at 54, 66 bytes follow the fixed part and hold 4 whole
  // segments; of 5 listed, 4 are kept.
  const uint32_t captured = (r.packet.headerLength - at - kRoutingHeaderFixedLen) / kSrv6SegmentLen;
  f.srv6Segments = h + kRoutingHeaderFixedLen;
  f.srv6SegmentCount = listed < captured ? listed : captured;
}

void fillHeaderFields(const SampleRecord& r, FlowRecord& f) {
  // Size and count are those of the one sampled packet, not scaled by the sampling rate.
  f.bytes = r.packet.sampledPacketSize;
  f.packets = 1;
  f.srcAddr = r.packet.srcIP;
  f.dstAddr = r.packet.dstIP;
  f.etype = etherTypeOf(r);
  f.proto = r.packet.ipProtocol;
  // Ports stay 0 for ICMP, and the ICMP type and code stay 0 for all other protocols.
  if (isIcmp(r.packet.ipProtocol)) {
    f.icmpType = r.packet.icmpType;
    f.icmpCode = r.packet.icmpCode;
  } else {
    f.srcPort = r.packet.srcPort;
    f.dstPort = r.packet.dstPort;
  }
  f.srcMac = macValue(r.packet.srcMAC);
  f.dstMac = macValue(r.packet.dstMAC);
  f.vlanId = r.packet.headerVlan;
  f.ipTos = r.packet.ipTOS;
  f.ipTtl = r.packet.ipTTL;
  f.ipFlags = r.packet.ipFlags;
  f.tcpFlags = r.packet.tcpFlags;
  f.ipv6FlowLabel = r.packet.ipv6FlowLabel;
  f.fragmentId = r.packet.fragmentId;
  f.fragmentOffset = r.packet.hasIPv6FragmentHeader ? r.packet.ipv6FragmentOffset : r.packet.ipFragmentOffset;
  // Without labels the list keeps its null pointer and count 0, and no offset is added to
  // headerBytes, which can be null.
  if (r.packet.mplsLabelCount > 0)
    f.mplsEntries = WordList{r.packet.headerBytes + r.packet.mplsOffset, r.packet.mplsLabelCount};
  fillLayerStack(r, f);
  fillSrv6(r, f);
}

void fillExtendedFields(const SampleRecord& r, FlowRecord& f) {
  // These VLANs come from the switch data, unlike vlanId, which is the tag in the packet itself.
  if (r.switching.present) {
    f.srcVlan = r.switching.inVlan;
    f.dstVlan = r.switching.outVlan;
  }
  f.nextHop = r.router.nextHop;
  // These are prefix lengths, not addresses; the JSON writer joins them with srcAddr and dstAddr.
  f.srcNet = r.router.srcSubnetMask;
  f.dstNet = r.router.dstSubnetMask;
  f.bgpNextHop = r.gateway.bgpNextHop;
  f.srcAs = r.gateway.srcAS;
  f.dstAs = r.gateway.dstAS;
  f.nextHopAs = r.gateway.dstPeerAS;
  f.bgpCommunities = WordList{r.gateway.communities, r.gateway.communityCount};
  // The segmented form wins when both are set; with neither, the path stays empty.
  if (r.gateway.asPathSegments != nullptr) {
    f.asPath = AsPath::segments(r.gateway.asPathSegments, r.gateway.asPathSegmentCount);
  } else if (r.gateway.dstASPath != nullptr) {
    f.asPath = AsPath::flat(r.gateway.dstASPath, r.gateway.dstASPathLength);
  }
}

}  // namespace

void fillFlowRecord(const SampleRecord& r, FlowRecord& f) {
  // The sink passes the same record for every sample. The helpers skip fields that do not apply
  // and append layers at layerCount, so without this reset values of the previous sample would
  // show through.
  f = FlowRecord{};
  f.timeReceivedNs = static_cast<uint64_t>(r.datagram.timeMicros) * 1000;
  f.sequenceNum = r.datagram.sequenceNo;
  f.samplerAddress = r.datagram.agent;
  f.observationDomainId = r.datagram.agentSubId;
  f.observationPointId = r.sample.sourceIdIndex;
  // A discard sample leaves samplingRate and outIf at 0. Its input port has the format in the top
  // two bits: 0x40000001 has format 1 and gives interface 0.
  if (r.sample.isDiscard) {
    f.forwardingStatus = droppedForwardingStatus(r.sample.discardReason);
    f.inIf = singleInterface(r.sample.inputPort >> 30, r.sample.inputPort);
  } else {
    f.samplingRate = r.sample.meanSkipCount;
    f.inIf = singleInterface(r.sample.inputPortFormat, r.sample.inputPort);
    f.outIf = singleInterface(r.sample.outputPortFormat, r.sample.outputPort);
  }
  fillHeaderFields(r, f);
  fillExtendedFields(r, f);
}
