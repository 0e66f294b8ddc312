/*
 * Renders a flow record as one JSON object on a line of its own. writeJsonRecord makes one
 * RecordLine call per key, so the order of the calls is the order of the keys. RecordLine opens
 * the object when constructed, puts the comma and key in front of each value, and closes the
 * object in end. Values built by hand reserve their greatest size in the JsonText, write through
 * the pointer and commit where they stopped. When no room is given they write nothing, and the
 * caller learns of it from the JsonText afterwards.
 */
#include "output/samples/flow_record_json.h"

#include <cstring>

#include "decode/address_text.h"

namespace {

struct NamedValue {
  uint32_t value;
  std::string_view name;
};

// Values missing from these tables are printed as numbers in quotes.
constexpr NamedValue kEtherTypeNames[] = {{0x0800, "IPv4"}, {0x86DD, "IPv6"}, {0x0806, "ARP"}};
constexpr NamedValue kProtocolNames[] = {
    {1, "ICMP"}, {6, "TCP"}, {17, "UDP"}, {58, "ICMPv6"}, {132, "SCTP"},
};
// By Layer's value.
constexpr std::string_view kLayerNames[] = {
    "Ethernet", "IPv4", "IPv6", "TCP", "UDP", "MPLS", "Dot1Q", "ICMP", "ICMPv6", "GRE", "IPv6HeaderRouting",
    "IPv6HeaderFragment",
};

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes one line; each member after the first starts with a comma.
class RecordLine {
 public:
  // The brace is written at once, so end has to follow the last member to complete the line.
  explicit RecordLine(JsonText& out) : out_(out) { out_.ch('{'); }
  void end() { out_.raw("}\n"); }

  void number(std::string_view key, uint64_t v) {
    member(key);
    out_.u64(v);
  }
  void string(std::string_view key, std::string_view s) {
    member(key);
    out_.plain(s);
  }
  // For text that comes from the agent, such as interface names; string is used here for fixed
  // names.
  void escapedString(std::string_view key, std::string_view s) {
    member(key);
    out_.quoted(s);
  }
  // Text of a 4- or 16-byte address; "" for none.
  void address(std::string_view key, const Address& a) {
    member(key);
    addressValue(a);
  }
  // Writes no key, so that it also serves for the elements of an array.
  void addressValue(const Address& a) {
    if (a.type != kAddressIPv4 && a.type != kAddressIPv6) {
      out_.raw("\"\"");
      return;
    }
    // The 2 extra bytes are the quotes.
    char* p = out_.reserve(kIPv6TextRoom + 2);
    if (!p) return;
    *p++ = '"';
    p = writeShortAddressText(a, p);
    *p++ = '"';
    out_.commit(p);
  }
  void mac(std::string_view key, uint64_t v) {
    member(key);
    // Twelve digits, five colons and two quotes.
    char* p = out_.reserve(19);
    if (!p) return;
    *p++ = '"';
    // Shift 40 picks the first byte of the address; the round at shift 0 puts the closing quote
    // where the others put a colon.
    for (int shift = 40; shift >= 0; shift -= 8) {
      const unsigned byte = static_cast<unsigned>(v >> shift) & 0xFF;
      *p++ = kHexDigits[byte >> 4];
      *p++ = kHexDigits[byte & 0xF];
      *p++ = shift > 0 ? ':' : '"';
    }
    out_.commit(p);
  }
  // The name of a known value, else its number as a decimal string.
  template <size_t N>
  void named(std::string_view key, uint32_t v, const NamedValue (&names)[N]) {
    // Protocol 17 gives "UDP" and 47 gives "47": a string in both cases, so readers see one type
    // for the key.
    for (const NamedValue& n : names) {
      if (n.value == v) return string(key, n.name);
    }
    member(key);
    out_.ch('"');
    out_.u32(v);
    out_.ch('"');
  }
  // "address/length" with the address's bits beyond the length cleared;
  // "" without an address.
  void prefix(std::string_view key, const Address& a, uint32_t length) {
    member(key);
    if (a.type != kAddressIPv4 && a.type != kAddressIPv6) {
      out_.raw("\"\"");
      return;
    }
    const uint32_t bits = a.type == kAddressIPv4 ? 32 : 128;
    // A length beyond the address is cut to its full size: 40 on an IPv4 address prints as /32.
    if (length > bits) length = bits;
    // The mask is applied to a copy, as the record's own address must stay whole.
    Address net = a;
    for (uint32_t i = 0; i < bits / 8; ++i) {
      const uint32_t kept = length > 8 * i ? length - 8 * i : 0;
      if (kept < 8) net.bytes[i] &= static_cast<uint8_t>(0xFF00u >> kept);
    }
    // The 6 extra bytes are two quotes, the slash and up to three digits.
    char* p = out_.reserve(kIPv6TextRoom + 6);
    if (!p) return;
    *p++ = '"';
    p = writeShortAddressText(net, p);
    *p++ = '/';
    p = writeDecimal(p, length);
    *p++ = '"';
    out_.commit(p);
  }
  // The caller's forEach is handed a visitor and calls it once per value, so lists of different
  // layouts share this code; no calls give an empty array.
  template <typename ForEach>
  void numbers(std::string_view key, ForEach forEach) {
    member(key);
    out_.ch('[');
    bool first = true;
    forEach([this, &first](uint64_t v) {
      if (!first) out_.ch(',');
      first = false;
      out_.u64(v);
    });
    out_.ch(']');
  }
  void layers(std::string_view key, const FlowRecord& f) {
    member(key);
    out_.ch('[');
    for (uint32_t i = 0; i < f.layerCount; ++i) {
      if (i > 0) out_.ch(',');
      // The enum value is the index, so a new Layer needs its name at the same place in
      // kLayerNames.
      out_.plain(kLayerNames[static_cast<size_t>(f.layers[i])]);
    }
    out_.ch(']');
  }
  void srv6Addresses(std::string_view key, const FlowRecord& f) {
    member(key);
    out_.ch('[');
    for (uint32_t i = 0; i < f.srv6SegmentCount; ++i) {
      if (i > 0) out_.ch(',');
      Address a{kAddressIPv6, {}};
      std::memcpy(a.bytes, f.srv6Segments + 16 * i, 16);
      addressValue(a);
    }
    out_.ch(']');
  }

 private:
  // Inline at each member, where the key's length is known when compiled
  // and its copy is a few moves instead of a call.
  [[gnu::always_inline]] void member(std::string_view key) {
    // The 4 extra bytes are the comma, two quotes and the colon.
    char* p = out_.reserve(key.size() + 4);
    if (!p) return;
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    out_.commit(p);
  }

  JsonText& out_;
  // Covers the members of the object; arrays track their own commas.
  bool first_ = true;
};

}  // namespace

void writeJsonRecord(const FlowRecord& f, JsonText& out) {
  RecordLine l(out);
  l.string("type", "SFLOW_5");
  l.number("time_received_ns", f.timeReceivedNs);
  l.number("sequence_num", f.sequenceNum);
  l.number("sampling_rate", f.samplingRate);
  l.address("sampler_address", f.samplerAddress);
  l.number("time_flow_start_ns", f.timeReceivedNs);
  l.number("time_flow_end_ns", f.timeReceivedNs);
  l.number("bytes", f.bytes);
  l.number("packets", f.packets);
  l.address("src_addr", f.srcAddr);
  l.address("dst_addr", f.dstAddr);
  l.named("etype", f.etype, kEtherTypeNames);
  l.named("proto", f.proto, kProtocolNames);
  l.number("src_port", f.srcPort);
  l.number("dst_port", f.dstPort);
  l.number("in_if", f.inIf);
  l.number("out_if", f.outIf);
  l.mac("src_mac", f.srcMac);
  l.mac("dst_mac", f.dstMac);
  l.number("src_vlan", f.srcVlan);
  l.number("dst_vlan", f.dstVlan);
  l.number("vlan_id", f.vlanId);
  l.number("ip_tos", f.ipTos);
  l.number("forwarding_status", f.forwardingStatus);
  l.number("ip_ttl", f.ipTtl);
  l.number("ip_flags", f.ipFlags);
  l.number("tcp_flags", f.tcpFlags);
  l.number("icmp_type", f.icmpType);
  l.number("icmp_code", f.icmpCode);
  l.number("ipv6_flow_label", f.ipv6FlowLabel);
  l.number("fragment_id", f.fragmentId);
  l.number("fragment_offset", f.fragmentOffset);
  l.number("src_as", f.srcAs);
  l.number("dst_as", f.dstAs);
  l.address("next_hop", f.nextHop);
  l.number("next_hop_as", f.nextHopAs);
  // The record keeps just the prefix length; the network comes from masking the source address.
  l.prefix("src_net", f.srcAddr, f.srcNet);
  l.prefix("dst_net", f.dstAddr, f.dstNet);
  l.address("bgp_next_hop", f.bgpNextHop);
  const WordList& communities = f.bgpCommunities;
  // Communities go out as plain 32-bit numbers: 65000:100 is 4259840100.
  l.numbers("bgp_communities", [&communities](auto visit) {
    for (uint32_t i = 0; i < communities.count; ++i) visit(communities[i]);
  });
  l.numbers("as_path", [&f](auto visit) { f.asPath.forEach(visit); });
  const WordList& mpls = f.mplsEntries;
  // The TTL is the low 8 bits of an entry and the label the top 20: 0x00064140 has TTL 64 and
  // label 100.
  l.numbers("mpls_ttl", [&mpls](auto visit) {
    for (uint32_t i = 0; i < mpls.count; ++i) visit(mpls[i] & 0xFF);
  });
  l.numbers("mpls_label", [&mpls](auto visit) {
    for (uint32_t i = 0; i < mpls.count; ++i) visit(mpls[i] >> 12);
  });
  // The visitor is never called, so this key is present with an empty array.
  l.numbers("mpls_ip", [](auto) {});
  l.number("observation_domain_id", f.observationDomainId);
  l.number("observation_point_id", f.observationPointId);
  l.layers("layer_stack", f);
  l.srv6Addresses("ipv6_routing_header_addresses", f);
  l.number("ipv6_routing_header_seg_left", f.srv6SegmentsLeft);
  // Unlike the keys above, the two names are left out when empty.
  if (!f.inIfName.empty()) l.escapedString("in_if_name", f.inIfName);
  if (!f.outIfName.empty()) l.escapedString("out_if_name", f.outIfName);
  l.end();
}
