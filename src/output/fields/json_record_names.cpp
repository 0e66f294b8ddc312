/*
 * Turns the numeric tag of a flow record or counter block into the key its JSON object is written
 * under. Two constant tables pair tags with names, one for flow records and one for counter
 * blocks, and the two public functions differ only in the table they pass to a shared linear
 * search. Nothing here changes at run time, so calls may come in any order. The tables stay apart
 * because the same tag number names different structures in each.
 */
#include "output/fields/json_record_names.h"

#include <span>

namespace {

// Rows are constant expressions, so FieldKey has to stay constructible from a string literal at
// compile time.
struct RecordName {
  uint32_t tag;
  FieldKey name;
};

// The shift binds tighter than the OR, so the enterprise sits above the low 12 bits: tagOf(4300,
// 5) is 4300 * 4096 + 5 = 17612805, while enterprise 0 leaves the format as it is. A format of
// 4096 or more would run into the enterprise bits and could match another structure's tag.
constexpr uint32_t tagOf(uint32_t enterprise, uint32_t format) { return enterprise << 12 | format; }

// The names end up as keys in the output, so renaming one changes what readers of the JSON lines
// see.
constexpr RecordName kFlowRecordNames[] = {
    {tagOf(0, 1), "sampled_header"},
    {tagOf(0, 2), "sampled_ethernet"},
    {tagOf(0, 3), "sampled_ipv4"},
    {tagOf(0, 4), "sampled_ipv6"},
    {tagOf(0, 1001), "extended_switch"},
    {tagOf(0, 1002), "extended_router"},
    {tagOf(0, 1003), "extended_gateway"},
    {tagOf(0, 1004), "extended_user"},
    {tagOf(0, 1005), "extended_url"},
    {tagOf(0, 1006), "extended_mpls"},
    {tagOf(0, 1007), "extended_nat"},
    {tagOf(0, 1008), "extended_mpls_tunnel"},
    {tagOf(0, 1009), "extended_mpls_vc"},
    {tagOf(0, 1010), "extended_mpls_FTN"},
    {tagOf(0, 1011), "extended_mpls_LDP_FEC"},
    {tagOf(0, 1012), "extended_vlantunnel"},
    {tagOf(0, 1013), "extended_80211_payload"},
    {tagOf(0, 1014), "extended_80211_rx"},
    {tagOf(0, 1015), "extended_80211_tx"},
    {tagOf(0, 1016), "extended_80211_aggregation"},
    {tagOf(0, 1020), "extended_nat_port"},
    {tagOf(0, 1021), "extended_L2_tunnel_egress"},
    {tagOf(0, 1022), "extended_L2_tunnel_ingress"},
    {tagOf(0, 1023), "extended_ipv4_tunnel_egress"},
    {tagOf(0, 1024), "extended_ipv4_tunnel_ingress"},
    {tagOf(0, 1025), "extended_ipv6_tunnel_egress"},
    {tagOf(0, 1026), "extended_ipv6_tunnel_ingress"},
    {tagOf(0, 1027), "extended_decapsulate_egress"},
    {tagOf(0, 1028), "extended_decapsulate_ingress"},
    {tagOf(0, 1029), "extended_vni_egress"},
    {tagOf(0, 1030), "extended_vni_ingress"},
    {tagOf(0, 1036), "extended_egress_queue"},
    {tagOf(0, 1037), "extended_acl"},
    {tagOf(0, 1038), "extended_function"},
    {tagOf(0, 1039), "extended_transit"},
    {tagOf(0, 1040), "extended_queue"},
    {tagOf(0, 1041), "extended_hw_trap"},
    {tagOf(0, 1042), "extended_linux_drop_reason"},
    {tagOf(0, 2100), "extended_socket_ipv4"},
    {tagOf(0, 2101), "extended_socket_ipv6"},
    {tagOf(0, 2102), "extended_proxy_socket_ipv4"},
    {tagOf(0, 2103), "extended_proxy_socket_ipv6"},
    {tagOf(0, 2200), "memcache_operation"},
    {tagOf(0, 2201), "http_request_deprecated"},
    {tagOf(0, 2202), "app_operation"},
    {tagOf(0, 2203), "app_parent_context"},
    {tagOf(0, 2204), "app_initiator"},
    {tagOf(0, 2205), "app_target"},
    {tagOf(0, 2206), "http_request"},
    {tagOf(0, 2207), "extended_proxy_request"},
    {tagOf(0, 2209), "extended_tcp_info"},
    {tagOf(4300, 5), "transaction"},
};

// Tags overlap with the flow table: 1 is generic_interface here but sampled_header there, and
// enterprise 4300, format 5 appears in both.
constexpr RecordName kCounterBlockNames[] = {
    {tagOf(0, 1), "generic_interface"},
    {tagOf(0, 2), "ethernet_interface"},
    {tagOf(0, 3), "tokenring"},
    {tagOf(0, 4), "vg"},
    {tagOf(0, 5), "vlan"},
    {tagOf(0, 6), "ieee80211"},
    {tagOf(0, 7), "lag_port_stats"},
    {tagOf(0, 10), "sfp"},
    {tagOf(0, 1001), "processor"},
    {tagOf(0, 1002), "radio_utilization"},
    {tagOf(0, 1004), "of_port"},
    {tagOf(0, 1005), "port_name"},
    {tagOf(0, 2000), "host_descr"},
    {tagOf(0, 2001), "host_adapters"},
    {tagOf(0, 2002), "host_parent"},
    {tagOf(0, 2003), "host_cpu"},
    {tagOf(0, 2004), "host_memory"},
    {tagOf(0, 2005), "host_disk_io"},
    {tagOf(0, 2006), "host_net_io"},
    {tagOf(0, 2007), "mib2_ip_group"},
    {tagOf(0, 2008), "mib2_icmp_group"},
    {tagOf(0, 2009), "mib2_tcp_group"},
    {tagOf(0, 2010), "mib2_udp_group"},
    {tagOf(0, 2100), "virt_node"},
    {tagOf(0, 2101), "virt_cpu"},
    {tagOf(0, 2102), "virt_memory"},
    {tagOf(0, 2103), "virt_disk_io"},
    {tagOf(0, 2104), "virt_net_io"},
    {tagOf(0, 2105), "jvm_runtime"},
    {tagOf(0, 2106), "jvm_statistics"},
    {tagOf(0, 2200), "memcache_counters_deprecated"},
    {tagOf(0, 2201), "http_counters"},
    {tagOf(0, 2202), "app_operations"},
    {tagOf(0, 2203), "app_resources"},
    {tagOf(0, 2204), "memcache_counters"},
    {tagOf(0, 2206), "app_workers"},
    {tagOf(0, 2207), "ovs_dp_stats"},
    {tagOf(0, 3000), "energy"},
    {tagOf(0, 3001), "temperature"},
    {tagOf(0, 3002), "humidity"},
    {tagOf(0, 3003), "fans"},
    {tagOf(4300, 5), "transaction_counters"},
    {tagOf(5703, 1), "nvidia_gpu"},
};

// Takes a span so that tables of different lengths share one search. Rows are tried from the top
// and the first match wins, so order does not matter while tags are unique, and a second row with
// the same tag would never be reached.
FieldKey findName(std::span<const RecordName> table, uint32_t tag) {
  for (const RecordName& r : table)
    if (r.tag == tag) return r.name;
  // Reached only after every row has been compared, as for flow tag 2208, which falls between two
  // listed rows.
  return "";
}

}  // namespace

// The caller has to know which kind of structure the tag came from: 2100 gives
// extended_socket_ipv4 here and virt_node from counterBlockName.
FieldKey flowRecordName(uint32_t tag) { return findName(kFlowRecordNames, tag); }
FieldKey counterBlockName(uint32_t tag) { return findName(kCounterBlockNames, tag); }
