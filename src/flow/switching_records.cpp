// Extended records on how a sampled packet was switched and routed:
// VLANs, next hop and masks, BGP data, users, URL, MPLS label stacks, NAT.
#include "flow/records.h"

namespace {

constexpr uint32_t kAsSet = 1;  // AS path segment type of an unordered set

bool isVersion5(const SampleRecord& r) { return r.datagramVersion == 5; }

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
    if (first && i == 0) r.dst_peer_as = asNumber;
    if (last) r.dst_as = asNumber;
  }
}

// The AS path of the version 4/5 gateway: segments of sequences and sets,
// printed as they are read. Each number is read before anything of it is
// printed, so a path cut by the end of the datagram stops cleanly.
void decodeAsPath(Decoder& d) {
  SampleRecord& r = d.record;
  FieldSink* f = d.fields();
  r.dst_peer_as = 0;
  r.dst_as = 0;
  uint32_t segments = d.reader.u32();
  r.asPathSegments = d.reader.position();
  r.asPathSegmentCount = segments;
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
  d.u32("dst_as", r.dst_as);
  d.u32("dst_peer_as", r.dst_peer_as);
}

void decodeCommunities(Decoder& d) {
  SampleRecord& r = d.record;
  r.communityCount = d.reader.u32();
  r.BGP_communities = d.reader.takeWords(r.communityCount);
  printWordList(d, "BGP_communities", ListItem::number, r.BGP_communities, r.communityCount);
}

}  // namespace

void decodeExtendedSwitch(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "SWITCH");
  TakenWords word(d.reader, 4);
  r.in_vlan = word();
  r.in_priority = word();
  r.out_vlan = word();
  r.out_priority = word();
  r.hasExtendedSwitch = 1;
  d.u32("in_vlan", r.in_vlan);
  d.u32("in_priority", r.in_priority);
  d.u32("out_vlan", r.out_vlan);
  d.u32("out_priority", r.out_priority);
}

void decodeExtendedRouter(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "ROUTER");
  readAddress(d, r.nextHop);
  TakenWords word(d.reader, 2);
  r.srcSubnetMask = word();
  r.dstSubnetMask = word();
  d.address("nextHop", r.nextHop);
  d.u32("srcSubnetMask", r.srcSubnetMask);
  d.u32("dstSubnetMask", r.dstSubnetMask);
}

void decodeExtendedGateway(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "GATEWAY");
  if (isVersion5(r)) {
    readAddress(d, r.bgp_nexthop);
    d.address("bgp_nexthop", r.bgp_nexthop);
  }
  TakenWords word(d.reader, 3);
  r.my_as = word();
  r.src_as = word();
  r.src_peer_as = word();
  d.u32("my_as", r.my_as);
  d.u32("src_as", r.src_as);
  d.u32("src_peer_as", r.src_peer_as);
  decodeAsPath(d);
  decodeCommunities(d);
  r.BGP_localpref = d.reader.u32();
  d.u32("BGP_localpref", r.BGP_localpref);
}

void decodeExtendedGatewayV2(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "GATEWAY");
  r.my_as = d.reader.u32();
  r.src_as = d.reader.u32();
  r.src_peer_as = d.reader.u32();
  r.dst_as_path_len = d.reader.u32();
  r.dst_as_path = d.reader.takeWords(r.dst_as_path_len);
  uint32_t n = r.dst_as_path_len;
  r.dst_peer_as = n > 0 ? loadBigEndian32(r.dst_as_path) : 0;
  r.dst_as = n > 0 ? loadBigEndian32(r.dst_as_path + 4 * (n - 1)) : 0;
  d.u32("my_as", r.my_as);
  d.u32("src_as", r.src_as);
  d.u32("src_peer_as", r.src_peer_as);
  d.u32("dst_as", r.dst_as);
  d.u32("dst_peer_as", r.dst_peer_as);
  d.u32("dst_as_path_len", r.dst_as_path_len);
  printAsSequence(d, r.dst_as_path, n);
}

void decodeExtendedUser(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "USER");
  if (isVersion5(r)) {
    r.src_user_charset = d.reader.u32();
    d.i32("src_user_charset", static_cast<int32_t>(r.src_user_charset));
  }
  d.reader.readString(r.src_user, sizeof r.src_user);
  if (isVersion5(r)) {
    r.dst_user_charset = d.reader.u32();
    d.i32("dst_user_charset", static_cast<int32_t>(r.dst_user_charset));
  }
  d.reader.readString(r.dst_user, sizeof r.dst_user);
  d.str("src_user", r.src_user);
  d.str("dst_user", r.dst_user);
}

void decodeExtendedUrl(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "URL");
  r.url_direction = d.reader.u32();
  d.u32("url_direction", r.url_direction);
  d.reader.readString(r.url, sizeof r.url);
  d.str("url", r.url);
  if (isVersion5(r)) {
    d.reader.readString(r.host, sizeof r.host);
    d.str("host", r.host);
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
  readAddress(d, r.mpls_nexthop);
  d.address("mpls_nexthop", r.mpls_nexthop);
  printMplsLabelStack(d, "mpls_input_stack");
  printMplsLabelStack(d, "mpls_output_stack");
}

void decodeExtendedNat(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("extendedType", "NAT");
  readAddress(d, r.nat_src);
  d.address("nat_src", r.nat_src);
  readAddress(d, r.nat_dst);
  d.address("nat_dst", r.nat_dst);
}
