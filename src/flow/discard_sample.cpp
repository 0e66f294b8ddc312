// Discarded packet samples (tag 0:5): the sample header, the drop reason
// and the walk over their flow records.
#include "flow/flow.h"

namespace {

// One row of the table below. The codes jump from 15 to 256, so rows are searched by code and not
// indexed by it.
struct DropReasonName {
  uint32_t code;
  const char* name;
};

// The names of the drop reasons; any other code is accepted and printed
// by number only.
constexpr DropReasonName kDropReasonNames[] = {
    {0, "net_unreachable"},
    {1, "host_unreachable"},
    {2, "protocol_unreachable"},
    {3, "port_unreachable"},
    {4, "frag_needed"},
    {5, "src_route_failed"},
    {6, "dst_net_unknown"},
    {7, "dst_host_unknown"},
    {8, "src_host_isolated"},
    {9, "dst_net_prohibited"},
    {10, "dst_host_prohibited"},
    {11, "dst_net_tos_unreachable"},
    {12, "dst_host_tos_unreacheable"},
    {13, "comm_admin_prohibited"},
    {14, "host_precedence_violation"},
    {15, "precedence_cutoff"},
    {256, "unknown"},
    {257, "ttl_exceeded"},
    {258, "acl"},
    {259, "no_buffer_space"},
    {260, "red"},
    {261, "traffic_shaping"},
    {262, "pkt_too_big"},
    {263, "src_mac_is_multicast"},
    {264, "vlan_tag_mismatch"},
    {265, "ingress_vlan_filter"},
    {266, "ingress_spanning_tree_filter"},
    {267, "port_list_is_empty"},
    {268, "port_loopback_filter"},
    {269, "blackhole_route"},
    {270, "non_ip"},
    {271, "uc_dip_over_mc_dmac"},
    {272, "dip_is_loopback_address"},
    {273, "sip_is_mc"},
    {274, "sip_is_loopback_address"},
    {275, "ip_header_corrupted"},
    {276, "ipv4_sip_is_limited_bc"},
    {277, "ipv6_mc_dip_reserved_scope"},
    {278, "ipv6_mc_dip_interface_local_scope"},
    {279, "unresolved_neigh"},
    {280, "mc_reverse_path_forwarding"},
    {281, "non_routable_packet"},
    {282, "decap_error"},
    {283, "overlay_smac_is_mc"},
    {284, "unknown_l2"},
    {285, "unknown_l3"},
    {286, "unknown_l3_exception"},
    {287, "unknown_buffer"},
    {288, "unknown_tunnel"},
    {289, "unknown_l4"},
    {290, "sip_is_unspecified"},
    {291, "mlag_port_isolation"},
    {292, "blackhole_arp_neigh"},
    {293, "src_mac_is_dmac"},
    {294, "dmac_is_reserved"},
    {295, "sip_is_class_e"},
    {296, "mc_dmac_mismatch"},
    {297, "sip_is_dip"},
    {298, "dip_is_local_network"},
    {299, "dip_is_link_local"},
    {300, "overlay_smac_is_dmac"},
    {301, "egress_vlan_filter"},
    {302, "uc_reverse_path_forwarding"},
    {303, "split_horizon"},
};

// Searches the table from the top, so the first row with the code wins and a second row for it
// would never be seen. A code without a row, such as 16 or 304, gives null, which the caller takes
// as "no name to print".
const char* dropReasonName(uint32_t code) {
  for (const DropReasonName& n : kDropReasonNames)
    if (n.code == code) return n.name;
  return nullptr;
}

}  // namespace

// Reads the words strictly in wire order, since each read moves the reader on. The ports are
// stored and printed as plain 32-bit numbers, without the format part that version 5 flow samples
// split off.
void decodeDiscardSample(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("sampleType", "DISCARD");
  uint32_t sampleLength = d.reader.u32();
  // Taken after the length word is read, so that word is not counted in the length checked at the
  // end.
  const uint8_t* sampleStart = d.reader.position();
  // Set before the records are walked, so the mark is already there when their decoders and the
  // final hand-over run.
  r.sample.isDiscard = 1;

  r.sample.sequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sample.sequenceNo);
  decodeSourceId(d, true);

  r.sample.dropEvents = d.reader.u32();
  r.sample.inputPort = d.reader.u32();
  r.sample.outputPort = d.reader.u32();
  r.sample.discardReason = d.reader.u32();
  d.u32("dropEvents", r.sample.dropEvents);
  d.u32("inputPort", r.sample.inputPort);
  d.u32("outputPort", r.sample.outputPort);
  d.u32("drop_reason", r.sample.discardReason);
  // The number is printed for every code and the name only adds to it: 258 gives drop_reason 258
  // and drop_reason_name acl, while 400 gives the number alone.
  if (const char* name = dropReasonName(r.sample.discardReason)) d.kind("drop_reason_name", name);

  // The record count is read as the argument, so the reader stands on the first record's tag when
  // the walk begins.
  decodeFlowRecords(d, d.reader.u32());
  checkConsumedLength(d, "discarded_packet", sampleLength, sampleStart);
  d.discardSampleDone();
}
