// NAT ports (0:1020), the packet summaries of a tunnel's outer or inner
// header (0:1021 to 0:1026), decapsulation offsets (0:1027, 0:1028) and
// VNIs (0:1029, 0:1030). The tunnel headers have the layouts of the
// Ethernet, IPv4 and IPv6 summary records but describe another header
// than the sampled one: they print only, under their own key prefix, and
// leave the sample record as it is.
#include <cstring>

#include "flow/records.h"

namespace {

// Length word, two MACs padded to 8 bytes each, type word: 4 + 8 + 8 + 4 = 24.
constexpr uint32_t kEthernetSummaryLen = 24;
constexpr uint32_t kIPv4SummaryLen = 32;
constexpr uint32_t kIPv6SummaryLen = 56;

// The output names of one tunnel direction, so that egress and ingress can share one decoder.
struct EthernetKeys {
  FieldKey length;
  FieldKey srcMac;
  FieldKey dstMac;
  FieldKey type;
};

// The IPv4 and IPv6 summaries differ in address size and in the name of
// their last word (tos or priority).
struct IpKeys {
  // The key sets below are filled by position and all members have the same type, so the compiler
  // cannot catch two swapped names. Keep this order and theirs in step.
  FieldKey length;
  FieldKey protocol;
  FieldKey srcIp;
  FieldKey dstIp;
  FieldKey srcPort;
  FieldKey dstPort;
  FieldKey tcpFlags;
  FieldKey last;
};

void decodeEthernetSummary(Decoder& d, const EthernetKeys& keys) {
  // The whole summary is checked before its first line.
  const uint8_t* p = d.reader.takeBytes(kEthernetSummaryLen);
  d.u32(keys.length, loadBigEndian32(p));
  d.mac(keys.srcMac, p + 4);
  // The source MAC ends at byte 10, but 2 bytes of padding follow it, so the destination starts at
  // 12 and, padded likewise, ends where the type begins at 20.
  d.mac(keys.dstMac, p + 12);
  d.u32(keys.type, loadBigEndian32(p + 20));
}

// addressType and addressSize must agree: the type picks how many bytes are taken, the size places
// every field behind the first address. IPv4 goes with 4 and IPv6 with 16; IPv4 with 16 would read
// its ports from byte 40 of a 32-byte block.
void decodeIpSummary(Decoder& d, const IpKeys& keys, uint32_t addressType, uint32_t addressSize) {
  const uint32_t len = addressType == kAddressIPv4 ? kIPv4SummaryLen : kIPv6SummaryLen;
  const uint8_t* p = d.reader.takeBytes(len);
  // Local and zeroed, so the bytes behind a 4-byte IPv4 address are 0, and the addresses stored
  // for the sampled packet are not overwritten.
  Address src{};
  Address dst{};
  src.type = dst.type = addressType;
  std::memcpy(src.bytes, p + 8, addressSize);
  std::memcpy(dst.bytes, p + 8 + addressSize, addressSize);
  // The four words behind both addresses: they start at 8 + 2 * 4 = 16 for IPv4 and at 8 + 2 * 16
  // = 40 for IPv6.
  const uint8_t* words = p + 8 + 2 * addressSize;
  d.u32(keys.length, loadBigEndian32(p));
  d.u32(keys.protocol, loadBigEndian32(p + 4));
  d.address(keys.srcIp, src);
  d.address(keys.dstIp, dst);
  // Ports and flags go out whatever the protocol is, unlike in the summary records, which choose
  // their keys by protocol. For an ICMP header these are still the port and flags keys.
  d.u32(keys.srcPort, loadBigEndian32(words));
  d.u32(keys.dstPort, loadBigEndian32(words + 4));
  d.u32(keys.tcpFlags, loadBigEndian32(words + 8));
  d.u32(keys.last, loadBigEndian32(words + 12));
}

}  // namespace

// Each word is read just before it is handed over, so the source port goes out before the
// destination port is read.
void decodeNatPort(Decoder& d) {
  d.u32("nat_src_port", d.reader.u32());
  d.u32("nat_dst_port", d.reader.u32());
}

void decodeL2TunnelEgress(Decoder& d) {
  // Built at compile time and shared by all calls, so no key set is put together per record.
  static constexpr EthernetKeys keys{"tunnel_l2_egress_length", "tunnel_l2_egress_src_mac",
                                     "tunnel_l2_egress_dst_mac", "tunnel_l2_egress_type"};
  decodeEthernetSummary(d, keys);
}

void decodeL2TunnelIngress(Decoder& d) {
  static constexpr EthernetKeys keys{"tunnel_l2_ingress_length", "tunnel_l2_ingress_src_mac",
                                     "tunnel_l2_ingress_dst_mac", "tunnel_l2_ingress_type"};
  decodeEthernetSummary(d, keys);
}

void decodeIPv4TunnelEgress(Decoder& d) {
  static constexpr IpKeys keys{"tunnel_ipv4_egress_length",   "tunnel_ipv4_egress_protocol",
                               "tunnel_ipv4_egress_src_ip",   "tunnel_ipv4_egress_dst_ip",
                               "tunnel_ipv4_egress_src_port", "tunnel_ipv4_egress_dst_port",
                               "tunnel_ipv4_egress_tcp_flags", "tunnel_ipv4_egress_tos"};
  // Takes 32 bytes; the last word goes out as the TOS.
  decodeIpSummary(d, keys, kAddressIPv4, 4);
}

void decodeIPv4TunnelIngress(Decoder& d) {
  static constexpr IpKeys keys{"tunnel_ipv4_ingress_length",   "tunnel_ipv4_ingress_protocol",
                               "tunnel_ipv4_ingress_src_ip",   "tunnel_ipv4_ingress_dst_ip",
                               "tunnel_ipv4_ingress_src_port", "tunnel_ipv4_ingress_dst_port",
                               "tunnel_ipv4_ingress_tcp_flags", "tunnel_ipv4_ingress_tos"};
  decodeIpSummary(d, keys, kAddressIPv4, 4);
}

void decodeIPv6TunnelEgress(Decoder& d) {
  static constexpr IpKeys keys{"tunnel_ipv6_egress_length",   "tunnel_ipv6_egress_protocol",
                               "tunnel_ipv6_egress_src_ip",   "tunnel_ipv6_egress_dst_ip",
                               "tunnel_ipv6_egress_src_port", "tunnel_ipv6_egress_dst_port",
                               "tunnel_ipv6_egress_tcp_flags", "tunnel_ipv6_egress_priority"};
  // Takes 56 bytes; the last word goes out as the priority.
  decodeIpSummary(d, keys, kAddressIPv6, 16);
}

void decodeIPv6TunnelIngress(Decoder& d) {
  static constexpr IpKeys keys{"tunnel_ipv6_ingress_length",   "tunnel_ipv6_ingress_protocol",
                               "tunnel_ipv6_ingress_src_ip",   "tunnel_ipv6_ingress_dst_ip",
                               "tunnel_ipv6_ingress_src_port", "tunnel_ipv6_ingress_dst_port",
                               "tunnel_ipv6_ingress_tcp_flags", "tunnel_ipv6_ingress_priority"};
  decodeIpSummary(d, keys, kAddressIPv6, 16);
}

// The offset is reported as sent and not applied to any header bytes, so no range check is made on
// it here.
void decodeDecapsulateEgress(Decoder& d) { d.u32("decap_egress_inner_header_offset", d.reader.u32()); }
void decodeDecapsulateIngress(Decoder& d) { d.u32("decap_ingress_inner_header_offset", d.reader.u32()); }
// The full 32-bit word is handed over, with no masking to a narrower VNI.
void decodeVniEgress(Decoder& d) { d.u32("vni_egress", d.reader.u32()); }
void decodeVniIngress(Decoder& d) { d.u32("vni_ingress", d.reader.u32()); }
