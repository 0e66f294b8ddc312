// Extended records on how a sampled packet was switched and routed:
// VLANs, next hop and masks, BGP data, users, URL, MPLS label stacks, NAT.
#include "flow/records.h"

namespace {

constexpr uint32_t kAsSet = 1;  // AS path segment type of an unordered set

bool isVersion5(const SampleRecord& r) { return r.datagramVersion == 5; }

void printAddress(const char* key, const Address& a) {
  char text[48];
  textOut("%s %s\n", key, addressToText(a, text));
}

// Takes `count` words that follow in the datagram and returns where they
// start; the whole array is checked before anything is read.
const uint8_t* takeWords(SampleRecord& r, uint32_t count) {
  requireWords(r, count);
  const uint8_t* words = r.readPosition;
  r.readPosition += uint64_t{count} * 4;
  return words;
}

// "%u" words joined by "-", then a newline.
void printWordList(const uint8_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    textOut(i == 0 ? "%u" : "-%u", loadBigEndian32(words + 4 * i));
  }
  textOut("\n");
}

// The AS path of the version 4/5 gateway: segments of sequences and sets,
// printed as they are read. Each number is read before anything of it is
// printed, so a path cut by the end of the datagram stops cleanly.
void decodeAsPath(SampleRecord& r) {
  r.dst_peer_as = 0;
  r.dst_as = 0;
  uint32_t segments = readU32(r);
  if (segments > 0) textOut("dst_as_path ");
  for (uint32_t seg = 0; seg < segments; ++seg) {
    uint32_t type = readU32(r);
    uint32_t count = readU32(r);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t asNumber = readU32(r);
      if (seg != 0 || i != 0) textOut("-");
      if (i == 0 && type == kAsSet) textOut("(");
      textOut("%u", asNumber);
      if (seg == 0 && i == 0) r.dst_peer_as = asNumber;
      if (seg == segments - 1) r.dst_as = asNumber;
    }
    if (type == kAsSet) textOut(")");
  }
  if (segments > 0) textOut("\n");
  textU32("dst_as", r.dst_as);
  textU32("dst_peer_as", r.dst_peer_as);
}

void decodeCommunities(SampleRecord& r) {
  r.communityCount = readU32(r);
  r.BGP_communities = takeWords(r, r.communityCount);
  if (r.communityCount > 0) {
    textOut("BGP_communities ");
    printWordList(r.BGP_communities, r.communityCount);
  }
}

}  // namespace

void decodeExtendedSwitch(SampleRecord& r) {
  textOut("extendedType SWITCH\n");
  r.in_vlan = readU32(r);
  r.in_priority = readU32(r);
  r.out_vlan = readU32(r);
  r.out_priority = readU32(r);
  textU32("in_vlan", r.in_vlan);
  textU32("in_priority", r.in_priority);
  textU32("out_vlan", r.out_vlan);
  textU32("out_priority", r.out_priority);
}

void decodeExtendedRouter(SampleRecord& r) {
  textOut("extendedType ROUTER\n");
  readAddress(r, r.nextHop);
  r.srcSubnetMask = readU32(r);
  r.dstSubnetMask = readU32(r);
  printAddress("nextHop", r.nextHop);
  textU32("srcSubnetMask", r.srcSubnetMask);
  textU32("dstSubnetMask", r.dstSubnetMask);
}

void decodeExtendedGateway(SampleRecord& r) {
  textOut("extendedType GATEWAY\n");
  if (isVersion5(r)) {
    readAddress(r, r.bgp_nexthop);
    printAddress("bgp_nexthop", r.bgp_nexthop);
  }
  r.my_as = readU32(r);
  r.src_as = readU32(r);
  r.src_peer_as = readU32(r);
  textU32("my_as", r.my_as);
  textU32("src_as", r.src_as);
  textU32("src_peer_as", r.src_peer_as);
  decodeAsPath(r);
  decodeCommunities(r);
  r.BGP_localpref = readU32(r);
  textU32("BGP_localpref", r.BGP_localpref);
}

void decodeExtendedGatewayV2(SampleRecord& r) {
  textOut("extendedType GATEWAY\n");
  r.my_as = readU32(r);
  r.src_as = readU32(r);
  r.src_peer_as = readU32(r);
  r.dst_as_path_len = readU32(r);
  r.dst_as_path = takeWords(r, r.dst_as_path_len);
  uint32_t n = r.dst_as_path_len;
  r.dst_peer_as = n > 0 ? loadBigEndian32(r.dst_as_path) : 0;
  r.dst_as = n > 0 ? loadBigEndian32(r.dst_as_path + 4 * (n - 1)) : 0;
  textU32("my_as", r.my_as);
  textU32("src_as", r.src_as);
  textU32("src_peer_as", r.src_peer_as);
  textU32("dst_as", r.dst_as);
  textU32("dst_peer_as", r.dst_peer_as);
  textU32("dst_as_path_len", r.dst_as_path_len);
  if (n > 0) {
    textOut("dst_as_path ");
    printWordList(r.dst_as_path, n);
  }
}

void decodeExtendedUser(SampleRecord& r) {
  textOut("extendedType USER\n");
  if (isVersion5(r)) {
    r.src_user_charset = readU32(r);
    textOut("src_user_charset %d\n", r.src_user_charset);
  }
  readString(r, r.src_user, sizeof r.src_user);
  if (isVersion5(r)) {
    r.dst_user_charset = readU32(r);
    textOut("dst_user_charset %d\n", r.dst_user_charset);
  }
  readString(r, r.dst_user, sizeof r.dst_user);
  textStr("src_user", r.src_user);
  textStr("dst_user", r.dst_user);
}

void decodeExtendedUrl(SampleRecord& r) {
  textOut("extendedType URL\n");
  r.url_direction = readU32(r);
  textU32("url_direction", r.url_direction);
  readString(r, r.url, sizeof r.url);
  textStr("url", r.url);
  if (isVersion5(r)) {
    readString(r, r.host, sizeof r.host);
    textStr("host", r.host);
  }
}

namespace {

// A label stack: a count, then that many entries of label, experimental
// bits, bottom-of-stack bit and TTL.
void printMplsLabelStack(SampleRecord& r, const char* key) {
  uint32_t count = readU32(r);
  const uint8_t* entries = takeWords(r, count);
  if (count == 0) return;
  textOut("%s ", key);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t e = loadBigEndian32(entries + 4 * i);
    textOut(i == 0 ? "%u.%u.%u.%u" : "-%u.%u.%u.%u", e >> 12, (e >> 9) & 7, (e >> 8) & 1, e & 0xFF);
  }
  textOut("\n");
}

}  // namespace

void decodeExtendedMpls(SampleRecord& r) {
  textOut("extendedType MPLS\n");
  readAddress(r, r.mpls_nexthop);
  printAddress("mpls_nexthop", r.mpls_nexthop);
  printMplsLabelStack(r, "mpls_input_stack");
  printMplsLabelStack(r, "mpls_output_stack");
}

void decodeExtendedNat(SampleRecord& r) {
  textOut("extendedType NAT\n");
  readAddress(r, r.nat_src);
  printAddress("nat_src", r.nat_src);
  readAddress(r, r.nat_dst);
  printAddress("nat_dst", r.nat_dst);
}
