// Link layers, IPv4 with options, IPv6 with extension headers and UDP, as
// far as needed to find a UDP payload and its sender in a captured frame.
#include "input/frame_parser.h"

#include <cstring>

namespace {

enum class Network { kNone, kIPv4, kIPv6 };

// A read position inside the captured bytes; `offset` never passes `length`.
struct Cursor {
  const uint8_t* frame;
  uint32_t length;
  uint32_t offset;

  bool has(uint32_t n) const { return n <= length - offset; }
  const uint8_t* here() const { return frame + offset; }
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// ---- link layers ----

constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeIPv6 = 0x86DD;

bool isVlanTagType(uint16_t etherType) {
  return etherType == 0x8100 || etherType == 0x88A8 || etherType == 0x9100;
}

// Skips any number of 802.1Q / 802.1ad tags and maps the EtherType.
Network etherTypePayload(Cursor& c, uint16_t etherType) {
  while (isVlanTagType(etherType)) {
    if (!c.has(4)) return Network::kNone;
    etherType = be16(c.here() + 2);
    c.offset += 4;
  }
  if (etherType == kEtherTypeIPv4) return Network::kIPv4;
  if (etherType == kEtherTypeIPv6) return Network::kIPv6;
  return Network::kNone;
}

Network ethernetPayload(Cursor& c) {
  if (!c.has(14)) return Network::kNone;
  uint16_t etherType = be16(c.here() + 12);
  c.offset += 14;
  return etherTypePayload(c, etherType);
}

// Linux cooked v1: packet type, ARPHRD type, address length, 8 address
// bytes, protocol.
Network linuxCookedV1Payload(Cursor& c) {
  if (!c.has(16)) return Network::kNone;
  uint16_t protocol = be16(c.here() + 14);
  c.offset += 16;
  return etherTypePayload(c, protocol);
}

// Linux cooked v2: protocol first, then reserved, interface index, ARPHRD
// type, packet type, address length and 8 address bytes.
Network linuxCookedV2Payload(Cursor& c) {
  if (!c.has(20)) return Network::kNone;
  uint16_t protocol = be16(c.here());
  c.offset += 20;
  return etherTypePayload(c, protocol);
}

Network rawIPPayload(Cursor& c) {
  if (!c.has(1)) return Network::kNone;
  switch (c.here()[0] >> 4) {
    case 4: return Network::kIPv4;
    case 6: return Network::kIPv6;
    default: return Network::kNone;
  }
}

Network rawIPv4Payload(Cursor&) { return Network::kIPv4; }
Network rawIPv6Payload(Cursor&) { return Network::kIPv6; }

// BSD loopback: a 4-byte address family in the capturing host's byte
// order. IPv6 is 24, 28 or 30 depending on the BSD flavour.
Network bsdLoopbackPayload(Cursor& c) {
  if (!c.has(4)) return Network::kNone;
  const uint8_t* p = c.here();
  uint32_t family = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (family > 0xFFFF) family = __builtin_bswap32(family);
  c.offset += 4;
  if (family == 2) return Network::kIPv4;
  if (family == 24 || family == 28 || family == 30) return Network::kIPv6;
  return Network::kNone;
}

struct LinkLayer {
  uint32_t linkType;
  Network (*payload)(Cursor&);
};

constexpr LinkLayer kLinkLayers[] = {
    {0, bsdLoopbackPayload},     // BSD loopback
    {1, ethernetPayload},        // Ethernet
    {101, rawIPPayload},         // raw IP
    {113, linuxCookedV1Payload}, // Linux cooked v1
    {228, rawIPv4Payload},       // raw IPv4
    {229, rawIPv6Payload},       // raw IPv6
    {276, linuxCookedV2Payload}, // Linux cooked v2
};

// ---- IP ----

constexpr uint8_t kProtocolUdp = 17;

// What the IP header tells; a fragment is described in the frame's
// contents (its fragment and fragmentProblem), which start out empty.
struct IPHeader {
  bool parsed = false;
  bool fragment = false;  // a fragment other than a whole (atomic) one
  uint8_t protocol = 0;
  Address source{};
};

// The checks every fragment must pass on its own: it lies within the
// captured bytes and the largest payload, and only the last one may end
// off an 8-byte boundary (RFC 791, RFC 8200).
void describeFragment(FrameContents& contents, uint32_t ipEnd, uint32_t capturedLength) {
  IPFragment& f = contents.fragment;
  if (ipEnd < f.dataOffset) {
    contents.fragmentProblem = "its IP length is shorter than its headers";
  } else if (ipEnd > capturedLength) {
    contents.fragmentProblem = "its IP length exceeds the captured bytes";
  } else {
    f.dataLength = ipEnd - f.dataOffset;
    if (f.more && f.dataLength % 8 != 0) {
      contents.fragmentProblem = "more fragments follow but its length is not a multiple of 8";
    } else if (f.offset + f.dataLength > kMaxReassembledPayload) {
      contents.fragmentProblem = "it ends beyond 65535 bytes";
    }
  }
}

IPHeader ipv4Header(Cursor& c, FrameContents& contents) {
  IPHeader ip;
  if (!c.has(20)) return ip;
  const uint8_t* p = c.here();
  uint32_t headerLength = (p[0] & 0x0F) * 4u;
  if ((p[0] >> 4) != 4 || headerLength < 20 || !c.has(headerLength)) return ip;
  ip.protocol = p[9];
  ip.source.type = kAddressIPv4;
  std::memcpy(ip.source.bytes, p + 12, 4);
  uint16_t fragmentWord = be16(p + 6);
  uint32_t ipStart = c.offset;
  c.offset += headerLength;
  ip.parsed = true;
  uint32_t offset = (fragmentWord & 0x1FFFu) * 8;
  bool more = (fragmentWord & 0x2000) != 0;
  if (offset == 0 && !more) return ip;

  ip.fragment = true;
  IPFragment& f = contents.fragment;
  f.ipVersion = 4;
  f.protocol = ip.protocol;
  f.identification = be16(p + 4);
  f.source = ip.source;
  f.destination.type = kAddressIPv4;
  std::memcpy(f.destination.bytes, p + 16, 4);
  f.offset = offset;
  f.more = more;
  f.dataOffset = c.offset;
  describeFragment(contents, ipStart + be16(p + 2), c.length);
  return ip;
}

// Extension headers with the common layout: next header, then the length
// in 8-byte units not counting the first 8 bytes.
bool isGenericExtension(uint8_t nextHeader) {
  switch (nextHeader) {
    case 0:    // hop-by-hop options
    case 43:   // routing
    case 60:   // destination options
    case 135:  // mobility
    case 139:  // host identity protocol
    case 140:  // shim6
      return true;
    default:
      return false;
  }
}

constexpr uint8_t kIPv6Fragment = 44;
constexpr uint8_t kIPv6AuthenticationHeader = 51;

bool isIPv6Extension(uint8_t nextHeader) {
  return isGenericExtension(nextHeader) || nextHeader == kIPv6Fragment || nextHeader == kIPv6AuthenticationHeader;
}

// Length of the extension header at the cursor, 0 when it is cut short.
uint32_t ipv6ExtensionLength(const Cursor& c, uint8_t type) {
  if (!c.has(8)) return 0;
  uint32_t length = 8;
  if (isGenericExtension(type)) length = (c.here()[1] + 1u) * 8;
  if (type == kIPv6AuthenticationHeader) length = (c.here()[1] + 2u) * 4;
  return c.has(length) ? length : 0;
}

// Walks the extension headers from `next` on (the sampled-header decoder's
// walk in header/ip_header.cpp is another on purpose; it says why), up to
// the transport or to a
// fragment header that starts a real fragment (left at the cursor); false
// when a header is cut short. A fragment header of offset 0 without more
// fragments holds the whole packet and is stepped over.
bool walkIPv6Extensions(Cursor& c, uint8_t& next, bool* atFragment) {
  *atFragment = false;
  while (isIPv6Extension(next)) {
    uint32_t length = ipv6ExtensionLength(c, next);
    if (length == 0) return false;
    if (next == kIPv6Fragment && (be16(c.here() + 2) & 0xFFF9) != 0) {
      *atFragment = true;
      return true;
    }
    next = c.here()[0];
    c.offset += length;
  }
  return true;
}

IPHeader ipv6Header(Cursor& c, FrameContents& contents) {
  IPHeader ip;
  if (!c.has(40)) return ip;
  const uint8_t* p = c.here();
  if ((p[0] >> 4) != 6) return ip;
  uint8_t next = p[6];
  ip.source.type = kAddressIPv6;
  std::memcpy(ip.source.bytes, p + 8, 16);
  uint32_t ipStart = c.offset;
  c.offset += 40;
  bool atFragment;
  if (!walkIPv6Extensions(c, next, &atFragment)) return ip;
  ip.parsed = true;
  if (!atFragment) {
    ip.protocol = next;
    return ip;
  }

  const uint8_t* h = c.here();
  ip.fragment = true;
  ip.protocol = h[0];
  IPFragment& f = contents.fragment;
  f.ipVersion = 6;
  f.protocol = h[0];
  f.identification = (static_cast<uint32_t>(be16(h + 4)) << 16) | be16(h + 6);
  f.source = ip.source;
  f.destination.type = kAddressIPv6;
  std::memcpy(f.destination.bytes, p + 24, 16);
  f.offset = be16(h + 2) & 0xFFF8u;
  f.more = (h[3] & 1) != 0;
  c.offset += 8;
  f.dataOffset = c.offset;
  uint32_t payloadLength = be16(p + 4);
  if (payloadLength == 0) {
    contents.fragmentProblem = "a jumbo payload cannot be fragmented";
    return ip;
  }
  describeFragment(contents, ipStart + 40 + payloadLength, c.length);
  return ip;
}

// The UDP header at the cursor, into empty contents; the payload ends
// where UDP says, and never past the given bytes.
void udpPayload(Cursor& c, const Address& source, FrameContents& contents) {
  if (!c.has(8)) return;
  const uint16_t sourcePort = be16(c.here());
  uint32_t udpLength = be16(c.here() + 4);
  if (udpLength < 8) return;
  c.offset += 8;
  uint32_t captured = c.length - c.offset;
  contents.kind = FrameKind::kUdp;
  contents.payloadOffset = c.offset;
  contents.payloadLength = udpLength - 8 < captured ? udpLength - 8 : captured;
  contents.udpLength = udpLength;
  contents.source = source;
  contents.sourcePort = sourcePort;
}

FrameContents notUdp(uint8_t protocol) {
  FrameContents contents;
  contents.kind = FrameKind::kNotUdp;
  contents.ipProtocol = protocol;
  return contents;
}

}  // namespace

FrameContents parseCapturedFrame(uint32_t linkType, const uint8_t* frame, uint32_t length) {
  FrameContents contents;
  Cursor c{frame, length, 0};
  Network network = Network::kNone;
  for (const LinkLayer& link : kLinkLayers)
    if (link.linkType == linkType) network = link.payload(c);

  // The one contents, filled where it lies (the common frame is a whole
  // UDP datagram, and the contents are large).
  IPHeader ip;
  if (network == Network::kIPv4) ip = ipv4Header(c, contents);
  if (network == Network::kIPv6) ip = ipv6Header(c, contents);
  if (!ip.parsed) return contents;
  // Fragments of other protocols are not worth holding; an IPv6 fragment
  // may still have extension headers in front of UDP.
  if (ip.protocol != kProtocolUdp && !(ip.fragment && contents.fragment.ipVersion == 6 && isIPv6Extension(ip.protocol))) {
    contents = notUdp(ip.protocol);
    return contents;
  }
  if (ip.fragment) {
    contents.kind = contents.fragmentProblem ? FrameKind::kBadFragment : FrameKind::kFragment;
    return contents;
  }
  udpPayload(c, ip.source, contents);
  return contents;
}

FrameContents parseReassembledPayload(uint8_t ipVersion, uint8_t protocol, const uint8_t* payload,
                                      uint32_t length) {
  Cursor c{payload, length, 0};
  uint8_t next = protocol;
  if (ipVersion == 6) {
    bool atFragment;
    if (!walkIPv6Extensions(c, next, &atFragment) || atFragment) return {};
  }
  if (next != kProtocolUdp) return notUdp(next);
  FrameContents contents;
  udpPayload(c, Address{}, contents);
  return contents;
}
