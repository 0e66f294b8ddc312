// The flow records this program decodes, one row each: the record's tag,
// the name of its JSON object (after the structure name of the sFlow
// document that defines it), its decoder and the groups of the sample
// record it fills. Flow samples and discarded packet samples dispatch
// through these rows.
#pragma once

#include <cstdint>

#include "decode/decoder.h"
#include "decode/field_key.h"
#include "decode/rows_by_tag.h"
#include "flow/records.h"
#include "header/header.h"

// Ties a tag to all that the dispatch needs. The version 5 walk uses the whole row; version 2/4
// samples look a row up only for its name and groups and call a decoder they choose themselves.
struct FlowRecordType {
  uint32_t tag;  // enterprise << 12 | format, matched on all 32 bits
  FieldKey name;
  // Gets no record length. The walk reads the length word before the call and compares it with the
  // bytes consumed afterwards, so a decoder starts on the record's first field and has to account
  // for the whole body through the reader.
  void (*decode)(Decoder&);
  // The walk passes these bits to the sample record before it calls the decoder. Rows that leave
  // them out keep 0 and so announce no group. The walk skips this step for tags 1, 1001, 1002 and
  // 1003, whose groups must therefore stay within kEverySampleGroups; a static_assert in
  // flow_sample.cpp stops the build otherwise.
  uint32_t groups = 0;  // SampleGroup bits
};

// The format takes the low 12 bits and the enterprise the 20 above: (0, 1001) gives 1001, and
// (4300, 5) gives 4300 * 4096 + 5 = 17612805. A format of 4096 or more would run into the
// enterprise bits and could match another record's tag. Being constexpr, it serves both the table
// and the row lookups made at compile time.
constexpr uint32_t flowRecordTag(uint32_t enterprise, uint32_t format) { return enterprise << 12 | format; }

// A tag without a row, such as 1017, is not an error: the walk skips that record by its length
// under the unknown record name. The rows for tags 1, 3, 4 and 1001 to 1005 have to stay, because
// version 2/4 samples look them up and use the result without a null test; extended record 2
// there, for example, becomes 1002. The direct calls for the commonest records find their rows by
// tag when compiled, so they do not depend on a row's position.
inline constexpr FlowRecordType kFlowRecordTypes[] = {
    {flowRecordTag(0, 1), "sampled_header", decodeSampledHeader, kPacketGroup | kSwitchGroup},
    {flowRecordTag(0, 2), "sampled_ethernet", decodeEthernetData, kPacketGroup},
    {flowRecordTag(0, 3), "sampled_ipv4", decodeIPv4Data, kPacketGroup},
    {flowRecordTag(0, 4), "sampled_ipv6", decodeIPv6Data, kPacketGroup},
    {flowRecordTag(0, 1001), "extended_switch", decodeExtendedSwitch, kSwitchGroup},
    {flowRecordTag(0, 1002), "extended_router", decodeExtendedRouter, kRouterGroup},
    {flowRecordTag(0, 1003), "extended_gateway", decodeExtendedGateway, kGatewayGroup},
    {flowRecordTag(0, 1004), "extended_user", decodeExtendedUser, kUserGroup},
    {flowRecordTag(0, 1005), "extended_url", decodeExtendedUrl, kUrlGroup},
    {flowRecordTag(0, 1006), "extended_mpls", decodeExtendedMpls, kMplsGroup},
    {flowRecordTag(0, 1007), "extended_nat", decodeExtendedNat, kNatGroup},
    {flowRecordTag(0, 1008), "extended_mpls_tunnel", decodeMplsTunnel},
    {flowRecordTag(0, 1009), "extended_mpls_vc", decodeMplsVc},
    {flowRecordTag(0, 1010), "extended_mpls_FTN", decodeMplsFtn},
    {flowRecordTag(0, 1011), "extended_mpls_LDP_FEC", decodeMplsLdpFec},
    {flowRecordTag(0, 1012), "extended_vlantunnel", decodeVlanTunnel},
    {flowRecordTag(0, 1013), "extended_80211_payload", decode80211Payload, kPacketGroup | kSwitchGroup},
    {flowRecordTag(0, 1014), "extended_80211_rx", decode80211Rx},
    {flowRecordTag(0, 1015), "extended_80211_tx", decode80211Tx},
    {flowRecordTag(0, 1016), "extended_80211_aggregation", decode80211Aggregation},
    {flowRecordTag(0, 1020), "extended_nat_port", decodeNatPort},
    {flowRecordTag(0, 1021), "extended_L2_tunnel_egress", decodeL2TunnelEgress},
    {flowRecordTag(0, 1022), "extended_L2_tunnel_ingress", decodeL2TunnelIngress},
    {flowRecordTag(0, 1023), "extended_ipv4_tunnel_egress", decodeIPv4TunnelEgress},
    {flowRecordTag(0, 1024), "extended_ipv4_tunnel_ingress", decodeIPv4TunnelIngress},
    {flowRecordTag(0, 1025), "extended_ipv6_tunnel_egress", decodeIPv6TunnelEgress},
    {flowRecordTag(0, 1026), "extended_ipv6_tunnel_ingress", decodeIPv6TunnelIngress},
    {flowRecordTag(0, 1027), "extended_decapsulate_egress", decodeDecapsulateEgress},
    {flowRecordTag(0, 1028), "extended_decapsulate_ingress", decodeDecapsulateIngress},
    {flowRecordTag(0, 1029), "extended_vni_egress", decodeVniEgress},
    {flowRecordTag(0, 1030), "extended_vni_ingress", decodeVniIngress},
    {flowRecordTag(0, 1036), "extended_egress_queue", decodeEgressQueue},
    {flowRecordTag(0, 1037), "extended_acl", decodeExtendedAcl},
    {flowRecordTag(0, 1038), "extended_function", decodeExtendedFunction},
    {flowRecordTag(0, 1039), "extended_transit", decodeExtendedTransit},
    {flowRecordTag(0, 1040), "extended_queue", decodeExtendedQueue},
    {flowRecordTag(0, 1041), "extended_hw_trap", decodeHwTrap},
    {flowRecordTag(0, 1042), "extended_linux_drop_reason", decodeLinuxDropReason},
    {flowRecordTag(0, 2100), "extended_socket_ipv4", decodeSocketIPv4, kApplicationGroup | kPacketGroup},
    {flowRecordTag(0, 2101), "extended_socket_ipv6", decodeSocketIPv6, kApplicationGroup | kPacketGroup},
    {flowRecordTag(0, 2102), "extended_proxy_socket_ipv4", decodeProxySocketIPv4},
    {flowRecordTag(0, 2103), "extended_proxy_socket_ipv6", decodeProxySocketIPv6},
    {flowRecordTag(0, 2200), "memcache_operation", decodeMemcacheOperation},
    {flowRecordTag(0, 2201), "http_request_deprecated", decodeHttpRequest, kApplicationGroup},
    {flowRecordTag(0, 2202), "app_operation", decodeAppOperation},
    {flowRecordTag(0, 2203), "app_parent_context", decodeAppParentContext},
    {flowRecordTag(0, 2204), "app_initiator", decodeAppInitiator},
    {flowRecordTag(0, 2205), "app_target", decodeAppTarget},
    {flowRecordTag(0, 2206), "http_request", decodeHttpRequestCurrent, kApplicationGroup},
    {flowRecordTag(0, 2207), "extended_proxy_request", decodeProxyRequest},
    {flowRecordTag(0, 2209), "extended_tcp_info", decodeTcpInfo},
    {flowRecordTag(4300, 5), "transaction", decodeAppTransaction},
};

// The row of a flow record tag, or null when no decoder knows it.
constexpr const FlowRecordType* findFlowRecordType(uint32_t tag) { return RowsByTag<kFlowRecordTypes>::find(tag); }
