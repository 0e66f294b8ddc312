// Extended records on how a sampled packet was switched and routed:
// VLANs, next hop and masks, BGP data, users, URL, MPLS label stacks, NAT.
#include "flow/records.h"

namespace {

constexpr uint32_t kAsSet = 1;  // AS path segment type of an unordered set

bool isVersion5(const SampleRecord& r) { return r.datagram.version == 5; }

// A list of words from the datagram, already checked to be there; nothing
// is handed over for an empty list.
void printWordList(Decoder& d, FieldKey key, ListItem kind, const uint8_t* words, uint32_t count) {
  FieldSink* f = d.fields();
  if (!f || count == 0) return;
  f->beginList(key);
  for (uint32_t i = 0; i < count; ++i) f->item(kind, loadBigEndian32(words + 4 * i));
  f->endList();
}

// The version 2 path, its AS numbers in order, handed over as one
// sequence: as a version 4/5 path of one segment, which the text dump
// writes alike.
void printAsSequence(Decoder& d, const uint8_t* words, uint32_t count) {
  FieldSink* f = d.fields();
  if (!f || count == 0) return;
  f->beginList("dst_as_path");
  f->beginSegment(false);
  for (uint32_t i = 0; i < count; ++i) f->item(ListItem::number, loadBigEndian32(words + 4 * i));
  f->endSegment();
  f->endList();
}

// The AS numbers of one segment of the path, each printed as it is read.
template <typename Words>
void decodeAsSegment(Decoder& d, bool first, bool last, uint32_t count, Words& word) {
  SampleRecord& r = d.record;
  FieldSink* f = d.fields();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t asNumber = word();
    if (f) f->item(ListItem::number, asNumber);
    if (first && i == 0) r.gateway.dstPeerAS = asNumber;
    if (last) r.gateway.dstAS = asNumber;
  }
}

// The AS path of the version 4/5 gateway: segments of sequences and sets,
// printed as they are read. Each number is read before anything of it is
// printed, so a path cut by the end of the datagram stops cleanly.
void decodeAsPath(Decoder& d) {
  SampleRecord& r = d.record;
  FieldSink* f = d.fields();
  r.gateway.dstPeerAS = 0;
  r.gateway.dstAS = 0;
  uint32_t segments = d.reader.u32();
  r.gateway.asPathSegments = d.reader.position();
  r.gateway.asPathSegmentCount = segments;
  if (f && segments > 0) f->beginList("dst_as_path");
  for (uint32_t seg = 0; seg < segments; ++seg) {
    uint32_t type = d.reader.u32();
    uint32_t count = d.reader.u32();
    if (f) f->beginSegment(type == kAsSet);
    if (d.reader.wordsLeft(count)) {
      TakenWords word(d.reader, count);
      decodeAsSegment(d, seg == 0, seg == segments - 1, count, word);
    } else {
      CheckedWords word(d.reader);
      decodeAsSegment(d, seg == 0, seg == segments - 1, count, word);
    }
    if (f) f->endSegment();
  }
  if (f && segments > 0) f->endList();
  d.u32("dst_as", r.gateway.dstAS);
  d.u32("dst_peer_as", r.gateway.dstPeerAS);
}

void decodeCommunities(Decoder& d) {
  SampleRecord& r = d.record;
  r.gateway.communityCount = d.reader.u32();
  r.gateway.communities = d.reader.takeWords(r.gateway.communityCount);
  printWordList(d, "BGP_communities", ListItem::number, r.gateway.communities, r.gateway.communityCount);
}

}  // namespace

void decodeExtendedSwitch(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "SWITCH");
  TakenWords word(d.reader, 4);
  r.switching.inVlan = word();
  r.switching.inPriority = word();
  r.switching.outVlan = word();
  r.switching.outPriority = word();
  r.switching.present = 1;
  d.u32("in_vlan", r.switching.inVlan);
  d.u32("in_priority", r.switching.inPriority);
  d.u32("out_vlan", r.switching.outVlan);
  d.u32("out_priority", r.switching.outPriority);
}

void decodeExtendedRouter(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "ROUTER");
  readAddress(d, r.router.nextHop);
  TakenWords word(d.reader, 2);
  r.router.srcSubnetMask = word();
  r.router.dstSubnetMask = word();
  d.address("nextHop", r.router.nextHop);
  d.u32("srcSubnetMask", r.router.srcSubnetMask);
  d.u32("dstSubnetMask", r.router.dstSubnetMask);
}

void decodeExtendedGateway(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "GATEWAY");
  if (isVersion5(r)) {
    readAddress(d, r.gateway.bgpNextHop);
    d.address("bgp_nexthop", r.gateway.bgpNextHop);
  }
  TakenWords word(d.reader, 3);
  r.gateway.myAS = word();
  r.gateway.srcAS = word();
  r.gateway.srcPeerAS = word();
  d.u32("my_as", r.gateway.myAS);
  d.u32("src_as", r.gateway.srcAS);
  d.u32("src_peer_as", r.gateway.srcPeerAS);
  decodeAsPath(d);
  decodeCommunities(d);
  r.gateway.localPref = d.reader.u32();
  d.u32("BGP_localpref", r.gateway.localPref);
}

void decodeExtendedGatewayV2(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "GATEWAY");
  r.gateway.myAS = d.reader.u32();
  r.gateway.srcAS = d.reader.u32();
  r.gateway.srcPeerAS = d.reader.u32();
  r.gateway.dstASPathLength = d.reader.u32();
  r.gateway.dstASPath = d.reader.takeWords(r.gateway.dstASPathLength);
  uint32_t n = r.gateway.dstASPathLength;
  r.gateway.dstPeerAS = n > 0 ? loadBigEndian32(r.gateway.dstASPath) : 0;
  r.gateway.dstAS = n > 0 ? loadBigEndian32(r.gateway.dstASPath + 4 * (n - 1)) : 0;
  d.u32("my_as", r.gateway.myAS);
  d.u32("src_as", r.gateway.srcAS);
  d.u32("src_peer_as", r.gateway.srcPeerAS);
  d.u32("dst_as", r.gateway.dstAS);
  d.u32("dst_peer_as", r.gateway.dstPeerAS);
  d.u32("dst_as_path_len", r.gateway.dstASPathLength);
  printAsSequence(d, r.gateway.dstASPath, n);
}

void decodeExtendedUser(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "USER");
  if (isVersion5(r)) {
    r.user.srcCharset = d.reader.u32();
    d.i32("src_user_charset", static_cast<int32_t>(r.user.srcCharset));
  }
  d.reader.readString(r.user.srcUser, sizeof r.user.srcUser);
  if (isVersion5(r)) {
    r.user.dstCharset = d.reader.u32();
    d.i32("dst_user_charset", static_cast<int32_t>(r.user.dstCharset));
  }
  d.reader.readString(r.user.dstUser, sizeof r.user.dstUser);
  d.str("src_user", r.user.srcUser);
  d.str("dst_user", r.user.dstUser);
}

void decodeExtendedUrl(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "URL");
  r.url.direction = d.reader.u32();
  d.u32("url_direction", r.url.direction);
  d.reader.readString(r.url.url, sizeof r.url.url);
  d.str("url", r.url.url);
  if (isVersion5(r)) {
    d.reader.readString(r.url.host, sizeof r.url.host);
    d.str("host", r.url.host);
  }
}

namespace {

// A label stack: a count, then that many entries of label, experimental
// bits, bottom-of-stack bit and TTL.
void printMplsLabelStack(Decoder& d, FieldKey key) {
  uint32_t count = d.reader.u32();
  const uint8_t* entries = d.reader.takeWords(count);
  printWordList(d, key, ListItem::mplsLabel, entries, count);
}

}  // namespace

void decodeExtendedMpls(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "MPLS");
  readAddress(d, r.mpls.nextHop);
  d.address("mpls_nexthop", r.mpls.nextHop);
  printMplsLabelStack(d, "mpls_input_stack");
  printMplsLabelStack(d, "mpls_output_stack");
}

void decodeExtendedNat(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "NAT");
  readAddress(d, r.nat.src);
  d.address("nat_src", r.nat.src);
  readAddress(d, r.nat.dst);
  d.address("nat_dst", r.nat.dst);
}
