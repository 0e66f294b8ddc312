// The sampled header record and its link layers: Ethernet (any number of
// 802.1Q/802.1ad tags, 802.3 with LLC/SNAP) and IEEE 802.11 data frames.
// The link-layer decoders only locate the IP header; the IP decoders take
// it from there.
#include <cstdio>
#include <cstring>

#include "header/header.h"

namespace {

constexpr uint32_t kEtherTypeIPv4 = 0x0800;
constexpr uint32_t kEtherTypeIPv6 = 0x86DD;
constexpr uint32_t kEtherTypeVlan = 0x8100;  // 802.1Q customer tag
constexpr uint32_t kEtherTypeServiceVlan = 0x88A8;  // 802.1ad service tag
constexpr uint32_t kEtherTypeOldServiceVlan = 0x9100;  // service tag before 802.1ad
constexpr uint32_t kEtherTypeMpls = 0x8847;
constexpr uint32_t kEtherTypeMplsMulticast = 0x8848;
constexpr uint32_t kMplsEntryLen = 4;
constexpr uint32_t kMaxEthernetLength = 1500;  // at most this: an 802.3 length, not a type

constexpr uint32_t kEthernetHeaderLen = 14;
constexpr uint32_t kVlanTagLen = 4;  // tag control word and the EtherType behind it
// Before the rest is decoded: 34 bytes from the frame start, and at least
// 16 behind the last EtherType (what one 802.1Q tag leaves of 34).
constexpr uint32_t kMinEthernetDecodeLen = 34;
constexpr uint32_t kMinEthernetPayloadLen = 16;
constexpr uint32_t kIPv4MinHeaderLen = 20;

constexpr uint32_t k80211HeaderLen = 24;
constexpr uint32_t k80211FourAddressHeaderLen = 30;
constexpr uint32_t k80211DataFrame = 2;

// Header protocol numbers of the sampled header record.
enum HeaderProtocol : uint32_t {
  kHeaderEthernet = 1,
  kHeaderIPv4 = 11,
  kHeaderIPv6 = 12,
  kHeader80211 = 15,
};

// An IPX packet behind an Ethernet II or 802.3 frame: checksum 0xFFFF and
// a plausible IPX length.
bool looksLikeIpx(uint32_t type, const uint8_t* p) {
  if (type != 0x0200 && type != 0x0201 && type != 0x0600) return false;
  if (p[0] != 0xFF || p[1] != 0xFF) return false;
  uint32_t ipxLength = loadBigEndian16(p + 2);
  return ipxLength >= 30 && ipxLength <= 576;
}

// Takes the LLC (or SNAP) header of an 802.3 frame at `pos`. Returns false
// when the frame carries nothing decodable; otherwise `type` and `pos` name
// the encapsulated protocol and where it starts.
bool takeLlcHeader(Decoder& d, const uint8_t* b, uint32_t& type, uint32_t& pos) {
  const uint8_t* llc = b + pos;
  if (llc[0] == 0xAA && llc[1] == 0xAA && llc[2] == 0x03) {
    const uint8_t* oui = llc + 3;
    if (oui[0] != 0 || oui[1] != 0 || oui[2] != 0) {
      if (FieldSink* f = d.fields()) {
        ShortText line;
        line.add("VSNAP_OUI ").addHexByte(oui[0], true).add("-").addHexByte(oui[1], true);
        f->note(line.add("-").addHexByte(oui[2], true).view());
      }
      return false;
    }
    type = loadBigEndian16(llc + 6);
    pos += 8;
    return true;
  }
  if (llc[0] == 0x06 && llc[1] == 0x06 && (llc[2] & 0x01)) {
    type = kEtherTypeIPv4;
    pos += 3;
    return true;
  }
  return false;
}

void locateIPHeader(SampleRecord& r, uint32_t type, uint32_t pos) {
  const uint8_t* ip = r.packet.headerBytes + pos;
  if (type == kEtherTypeIPv4) {
    if (r.packet.headerLength - pos < kIPv4MinHeaderLen) return;
    if ((ip[0] >> 4) != 4 || (ip[0] & 0x0F) < 5) return;
    r.packet.hasIPv4Header = 1;
    r.packet.ipv4HeaderOffset = pos;
  } else if (type == kEtherTypeIPv6) {
    if ((ip[0] >> 4) != 6) return;
    r.packet.hasIPv6Header = 1;
    r.packet.ipv6HeaderOffset = pos;
  }
}

bool isVlanTag(uint32_t type) {
  return type == kEtherTypeVlan || type == kEtherTypeServiceVlan || type == kEtherTypeOldServiceVlan;
}

// The MPLS label stack at `pos`: its entries up to the one with the
// bottom-of-stack bit, or up to the end of the captured bytes.
void locateMplsStack(SampleRecord& r, uint32_t type, uint32_t pos) {
  if (type != kEtherTypeMpls && type != kEtherTypeMplsMulticast) return;
  r.packet.mplsOffset = pos;
  uint32_t count = 0;
  for (uint32_t at = pos; r.packet.headerLength - at >= kMplsEntryLen; at += kMplsEntryLen) {
    ++count;
    if (r.packet.headerBytes[at + 2] & 0x01) break;
  }
  r.packet.mplsLabelCount = count;
}

// What a sampled header before this one (a second header record in one
// sample) left of the layers that only the flow records take.
void forgetHeaderLayers(SampleRecord& r) {
  r.packet.vlanTagCount = 0;
  r.packet.headerVlan = 0;
  r.packet.mplsLabelCount = 0;
  r.packet.ipFlags = 0;
  r.packet.fragmentId = 0;
  r.packet.ipv6FragmentOffset = 0;
  r.packet.hasIPv6FragmentHeader = 0;
  r.packet.ipv6RoutingHeaderOffset = 0;
  r.packet.ipv6FlowLabel = 0;
  r.packet.icmpType = 0;
  r.packet.icmpCode = 0;
}

bool isNoDecodeProtocol(uint32_t protocol) {
  return (protocol >= 2 && protocol <= 10) || protocol == 13 || protocol == 14 || protocol == 16 ||
         protocol == 17;
}

void dispatchHeaderProtocol(Decoder& d) {
  SampleRecord& r = d.record;
  switch (r.packet.headerProtocol) {
    case kHeaderEthernet: decodeEthernetHeader(d); return;
    case kHeaderIPv4:
      r.packet.hasIPv4Header = 1;
      r.packet.ipv4HeaderOffset = 0;
      return;
    case kHeaderIPv6:
      r.packet.hasIPv6Header = 1;
      r.packet.ipv6HeaderOffset = 0;
      return;
    case kHeader80211: decode80211Header(d); return;
  }
  if (isNoDecodeProtocol(r.packet.headerProtocol)) {
    if (FieldSink* f = d.fields()) {
      ShortText line;
      f->note(line.add("NO_DECODE headerProtocol=").addSigned(static_cast<int32_t>(r.packet.headerProtocol)).view());
    }
    return;
  }
  // Undefined protocols come from the network: abandon this datagram only.
  r.datagram.diagnostics->add("undefined headerProtocol = %d\n", static_cast<int>(r.packet.headerProtocol));
  abandonDatagram(kRecoveryUnrecognised);
}

int32_t ipSize(const SampleRecord& r, uint32_t ipOffset) {
  return static_cast<int32_t>(r.packet.sampledPacketSize - ipOffset - r.packet.strippedBytes);
}

// The words in front of the header bytes: protocol, packet size, the
// bytes stripped (version 5 only) and the header length.
template <typename Words>
void decodeHeaderFields(Decoder& d, bool hasStripped, Words& word) {
  SampleRecord& r = d.record;
  r.packet.headerProtocol = word();
  d.u32("headerProtocol", r.packet.headerProtocol);
  r.packet.sampledPacketSize = word();
  r.packet.sizeIsIPLength = 0;
  d.u32("sampledPacketSize", r.packet.sampledPacketSize);
  if (hasStripped) {
    r.packet.strippedBytes = word();
    d.u32("strippedBytes", r.packet.strippedBytes);
  }
  r.packet.headerLength = word();
  d.u32("headerLen", r.packet.headerLength);
}

}  // namespace

void decodeSampledHeader(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "HEADER");
  const bool hasStripped = r.datagram.version > 4;
  const uint32_t fixedWords = hasStripped ? 4 : 3;
  if (d.reader.wordsLeft(fixedWords)) {
    TakenWords word(d.reader, fixedWords);
    decodeHeaderFields(d, hasStripped, word);
  } else {
    CheckedWords word(d.reader);
    decodeHeaderFields(d, hasStripped, word);
  }
  r.packet.headerBytes = d.reader.takeBytes(r.packet.headerLength);
  if (FieldSink* f = d.fields()) f->bytes("headerBytes", r.packet.headerBytes, r.packet.headerLength);

  r.packet.hasIPv4Header = 0;
  r.packet.hasIPv6Header = 0;
  forgetHeaderLayers(r);
  dispatchHeaderProtocol(d);

  if (r.packet.hasIPv4Header) {
    d.i32("IPSize", ipSize(r, r.packet.ipv4HeaderOffset));
    decodeIPv4Header(d);
  } else if (r.packet.hasIPv6Header) {
    d.i32("IPSize", ipSize(r, r.packet.ipv6HeaderOffset));
    decodeIPv6Header(d);
  }
}

void decodeEthernetHeader(Decoder& d) {
  SampleRecord& r = d.record;
  const uint8_t* b = r.packet.headerBytes;
  const uint32_t n = r.packet.headerLength;
  if (n < kEthernetHeaderLen) return;

  std::memcpy(r.packet.dstMAC, b, 6);
  std::memcpy(r.packet.srcMAC, b + 6, 6);
  d.mac("dstMAC", r.packet.dstMAC);
  d.mac("srcMAC", r.packet.srcMAC);

  uint32_t type = loadBigEndian16(b + 12);
  uint32_t pos = kEthernetHeaderLen;
  // Stacked tags, outermost first; the outermost gives the input VLAN.
  for (bool outermost = true; isVlanTag(type); outermost = false) {
    // The tag and the EtherType behind it must both have been captured.
    if (n - pos < kVlanTagLen) return;
    uint32_t tci = loadBigEndian16(b + pos);
    d.u32("decodedVLAN", tci & 0x0FFF);
    d.u32("decodedPriority", tci >> 13);
    if (outermost) r.switching.inVlan = r.packet.headerVlan = tci & 0x0FFF;
    ++r.packet.vlanTagCount;
    type = loadBigEndian16(b + pos + 2);
    pos += kVlanTagLen;
  }

  if (n < kMinEthernetDecodeLen || n - pos < kMinEthernetPayloadLen) return;
  if (looksLikeIpx(type, b + pos)) return;
  if (type <= kMaxEthernetLength && !takeLlcHeader(d, b, type, pos)) return;

  r.packet.ethernetType = type;
  locateIPHeader(r, type, pos);
  locateMplsStack(r, type, pos);
}

void decode80211Header(Decoder& d) {
  SampleRecord& r = d.record;
  const uint8_t* b = r.packet.headerBytes;
  const uint32_t n = r.packet.headerLength;
  if (n < k80211HeaderLen) return;
  if (((b[0] >> 2) & 0x03) != k80211DataFrame) return;

  const bool toDS = b[1] & 0x01;
  const bool fromDS = b[1] & 0x02;
  const uint8_t* address1 = b + 4;
  const uint8_t* address2 = b + 10;
  const uint8_t* address3 = b + 16;
  const uint8_t* address4 = b + 24;
  // Four-address frames carry the source behind the sequence control.
  if (toDS && fromDS && n < k80211FourAddressHeaderLen) return;

  const uint8_t* source = fromDS ? (toDS ? address4 : address3) : address2;
  const uint8_t* destination = toDS ? address3 : address1;
  std::memcpy(r.packet.srcMAC, source, 6);
  std::memcpy(r.packet.dstMAC, destination, 6);
  d.mac("srcMAC", r.packet.srcMAC);
  d.mac("dstMAC", r.packet.dstMAC);
  d.mac("txMAC", address2);
  d.mac("rxMAC", address1);
}
