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

uint64_t macValue(const uint8_t* mac) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = (v << 8) | mac[i];
  return v;
}

uint32_t etherTypeOf(const SampleRecord& r) {
  if (r.ethernet_type != 0) return r.ethernet_type;
  if (r.srcIP.type == kAddressIPv4) return kEtherTypeIPv4;
  if (r.srcIP.type == kAddressIPv6) return kEtherTypeIPv6;
  return 0;
}

bool isIcmp(uint32_t protocol) { return protocol == kProtocolIcmp || protocol == kProtocolIcmpV6; }

// A v5 port of format 0 is one interface; a v2/v4 output port with the
// top bit set counts several.
uint32_t singleInterface(uint32_t format, uint32_t port) {
  if (format != kPortFormatSingle || (port & kV2V4MultiplePorts)) return 0;
  return port;
}

void addLayer(FlowRecord& f, Layer layer) {
  if (f.layerCount < FlowRecord::kMaxLayers) f.layers[f.layerCount++] = layer;
}

// The transport header, when the header decoder reached it (it sets the
// payload offset there).
void addTransportLayer(const SampleRecord& r, FlowRecord& f) {
  if (r.payloadOffset == 0) return;
  switch (r.IPProtocol) {
    case kProtocolTcp: addLayer(f, Layer::kTcp); break;
    case kProtocolUdp: addLayer(f, Layer::kUdp); break;
    case kProtocolIcmp: addLayer(f, Layer::kIcmp); break;
    case kProtocolIcmpV6: addLayer(f, Layer::kIcmpV6); break;
    case kProtocolGre: addLayer(f, Layer::kGre); break;
  }
}

// The IPv6 extension headers that the record names, in packet order.
void addIPv6ExtensionLayers(const SampleRecord& r, FlowRecord& f) {
  const bool routing = r.ipv6RoutingHeaderOffset != 0;
  const bool fragment = r.hasIPv6FragmentHeader != 0;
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
  if (r.headerBytes == nullptr) return;
  if (r.headerProtocol == kHeaderEthernet && r.headerLen >= kEthernetHeaderLen) addLayer(f, Layer::kEthernet);
  for (uint32_t i = 0; i < r.vlanTagCount; ++i) addLayer(f, Layer::kDot1Q);
  if (r.mplsLabelCount > 0) addLayer(f, Layer::kMpls);
  if (r.hasIPv4Header) {
    addLayer(f, Layer::kIPv4);
    addTransportLayer(r, f);
  } else if (r.hasIPv6Header) {
    addLayer(f, Layer::kIPv6);
    addIPv6ExtensionLayers(r, f);
    addTransportLayer(r, f);
  }
}

// The segment routing header (routing type 4): its segments left, and
// the whole segments of its list that were captured.
void fillSrv6(const SampleRecord& r, FlowRecord& f) {
  const uint32_t at = r.ipv6RoutingHeaderOffset;
  if (at == 0 || at > r.headerLen || r.headerLen - at < kRoutingHeaderFixedLen) return;
  const uint8_t* h = r.headerBytes + at;
  if (h[2] != kSrv6RoutingType) return;
  f.srv6SegmentsLeft = h[3];
  const uint32_t listed = h[1] / 2;  // the header's length is in units of 8 bytes
  const uint32_t captured = (r.headerLen - at - kRoutingHeaderFixedLen) / kSrv6SegmentLen;
  f.srv6Segments = h + kRoutingHeaderFixedLen;
  f.srv6SegmentCount = listed < captured ? listed : captured;
}

void fillHeaderFields(const SampleRecord& r, FlowRecord& f) {
  f.bytes = r.sampledPacketSize;
  f.packets = 1;
  f.srcAddr = r.srcIP;
  f.dstAddr = r.dstIP;
  f.etype = etherTypeOf(r);
  f.proto = r.IPProtocol;
  if (isIcmp(r.IPProtocol)) {
    f.icmpType = r.icmpType;
    f.icmpCode = r.icmpCode;
  } else {
    f.srcPort = r.srcPort;
    f.dstPort = r.dstPort;
  }
  f.srcMac = macValue(r.srcMAC);
  f.dstMac = macValue(r.dstMAC);
  f.vlanId = r.headerVlan;
  f.ipTos = r.IPTOS;
  f.ipTtl = r.IPTTL;
  f.ipFlags = r.ipFlags;
  f.tcpFlags = r.TCPFlags;
  f.ipv6FlowLabel = r.ipv6FlowLabel;
  f.fragmentId = r.fragmentId;
  f.fragmentOffset = r.hasIPv6FragmentHeader ? r.ipv6FragmentOffset : r.IPFragmentOffset;
  if (r.mplsLabelCount > 0) f.mplsEntries = WordList{r.headerBytes + r.mplsOffset, r.mplsLabelCount};
  fillLayerStack(r, f);
  fillSrv6(r, f);
}

void fillExtendedFields(const SampleRecord& r, FlowRecord& f) {
  if (r.hasExtendedSwitch) {
    f.srcVlan = r.in_vlan;
    f.dstVlan = r.out_vlan;
  }
  f.nextHop = r.nextHop;
  f.srcNet = r.srcSubnetMask;
  f.dstNet = r.dstSubnetMask;
  f.bgpNextHop = r.bgp_nexthop;
  f.srcAs = r.src_as;
  f.dstAs = r.dst_as;
  f.nextHopAs = r.dst_peer_as;
  f.bgpCommunities = WordList{r.BGP_communities, r.communityCount};
  if (r.asPathSegments != nullptr) {
    f.asPath = AsPath::segments(r.asPathSegments, r.asPathSegmentCount);
  } else if (r.dst_as_path != nullptr) {
    f.asPath = AsPath::flat(r.dst_as_path, r.dst_as_path_len);
  }
}

}  // namespace

void fillFlowRecord(const SampleRecord& r, FlowRecord& f) {
  f = FlowRecord{};
  f.timeReceivedNs = static_cast<uint64_t>(r.timeMicros) * 1000;
  f.sequenceNum = r.packetSequenceNo;
  f.samplerAddress = r.agent;
  f.observationDomainId = r.agentSubId;
  f.observationPointId = r.sourceIdIndex;
  if (r.isDiscard) {
    f.forwardingStatus = droppedForwardingStatus(r.discardReason);
    f.inIf = singleInterface(r.inputPort >> 30, r.inputPort);
  } else {
    f.samplingRate = r.meanSkipCount;
    f.inIf = singleInterface(r.inputPortFormat, r.inputPort);
    f.outIf = singleInterface(r.outputPortFormat, r.outputPort);
  }
  fillHeaderFields(r, f);
  fillExtendedFields(r, f);
}
