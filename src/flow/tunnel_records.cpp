// Extended tunnel and wireless records (0:1008 to 0:1015): MPLS tunnels,
// virtual circuits and forwarding classes, stacked 802.1Q tags and IEEE
// 802.11 transmission. They only hand over their fields; the 802.11 payload hands its
// sampled header on to the header decoder, which stores what it finds.
#include "flow/flow.h"
#include "flow/records.h"
#include "header/header.h"

namespace {

constexpr size_t kMplsNameSize = 100;
constexpr size_t kSsidSize = 256;

// The 6 bytes of a BSSID; the 8 bytes with their padding are checked
// before anything of the field is handed over.
void printBssid(Decoder& d, FieldKey key) { d.mac(key, takeBytes(d.record, 6)); }

}  // namespace

void decodeMplsTunnel(Decoder& d) {
  SampleRecord& r = d.record;
  char name[kMplsNameSize];
  decodeString(d, "mpls_tunnel_lsp_name", name, sizeof name);
  d.u32("mpls_tunnel_id", readU32(r));
  d.u32("mpls_tunnel_cos", readU32(r));
}

void decodeMplsVc(Decoder& d) {
  SampleRecord& r = d.record;
  char name[kMplsNameSize];
  decodeString(d, "mpls_vc_name", name, sizeof name);
  d.u32("mpls_vll_vc_id", readU32(r));
  d.u32("mpls_vc_cos", readU32(r));
}

void decodeMplsFtn(Decoder& d) {
  SampleRecord& r = d.record;
  char descr[kMplsNameSize];
  decodeString(d, "mpls_ftn_descr", descr, sizeof descr);
  d.u32("mpls_ftn_mask", readU32(r));
}

void decodeMplsLdpFec(Decoder& d) { d.u32("mpls_fec_addr_prefix_len", readU32(d.record)); }

// A count of 802.1Q tag words, each printed as TPID.priority.CFI.VLAN and
// joined by "-".
void decodeVlanTunnel(Decoder& d) {
  SampleRecord& r = d.record;
  uint32_t count = readU32(r);
  requireWords(r, count);
  FieldSink* f = count != 0 ? d.fields() : nullptr;
  if (f) f->beginList("vlan_tunnel");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = readU32(r);
    if (f) f->item(ListItem::vlanTag, tag);
  }
  if (f) f->endList();
}

// The cipher suite, then a sampled header structure, decoded and stored
// exactly as a sampled header record.
void decode80211Payload(Decoder& d) {
  d.u32("cipher_suite", readU32(d.record));
  decodeSampledHeader(d);
}

void decode80211Rx(Decoder& d) {
  SampleRecord& r = d.record;
  char ssid[kSsidSize];
  decodeString(d, "rx_SSID", ssid, sizeof ssid);
  printBssid(d, "rx_BSSID");
  d.u32("rx_version", readU32(r));
  d.u32("rx_channel", readU32(r));
  d.u64("rx_speed", readU64(r));
  d.u32("rx_rsni", readU32(r));
  d.u32("rx_rcpi", readU32(r));
  d.u32("rx_packet_uS", readU32(r));
}

void decode80211Tx(Decoder& d) {
  SampleRecord& r = d.record;
  char ssid[kSsidSize];
  decodeString(d, "tx_SSID", ssid, sizeof ssid);
  printBssid(d, "tx_BSSID");
  d.u32("tx_version", readU32(r));
  d.u32("tx_transmissions", readU32(r));
  d.u32("tx_packet_uS", readU32(r));
  d.u32("tx_retrans_uS", readU32(r));
  d.u32("tx_channel", readU32(r));
  d.u64("tx_speed", readU64(r));
  d.u32("tx_power_mW", readU32(r));
}

// One PDU per aggregated MPDU, each an array of ordinary flow records
// walked with the same dispatch and length checks. An aggregation inside
// an aggregation is refused, so that the nesting cannot recurse.
void decode80211Aggregation(Decoder& d) {
  SampleRecord& r = d.record;
  if (r.inAggregation) decodeError(r, "802.11 aggregation inside an 802.11 aggregation");
  r.inAggregation = 1;
  uint32_t pdus = readU32(r);
  d.u32("aggregation_pdus", pdus);
  for (uint32_t i = 0; i < pdus; ++i) {
    uint32_t records = readU32(r);
    if (FieldSink* f = d.fields()) {
      ShortText key;
      f->u32(FieldKey(key.add("pdu_").add(i).add("_flow_records").view()), records);
    }
    decodeFlowRecords(d, records);
  }
  r.inAggregation = 0;
}
