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
void printBssid(Decoder& d, FieldKey key) { d.mac(key, d.reader.takeBytes(6)); }

}  // namespace

void decodeMplsTunnel(Decoder& d) {
  char name[kMplsNameSize];
  decodeString(d, "mpls_tunnel_lsp_name", name, sizeof name);
  d.u32("mpls_tunnel_id", d.reader.u32());
  d.u32("mpls_tunnel_cos", d.reader.u32());
}

void decodeMplsVc(Decoder& d) {
  char name[kMplsNameSize];
  decodeString(d, "mpls_vc_name", name, sizeof name);
  d.u32("mpls_vll_vc_id", d.reader.u32());
  d.u32("mpls_vc_cos", d.reader.u32());
}

void decodeMplsFtn(Decoder& d) {
  char descr[kMplsNameSize];
  decodeString(d, "mpls_ftn_descr", descr, sizeof descr);
  d.u32("mpls_ftn_mask", d.reader.u32());
}

void decodeMplsLdpFec(Decoder& d) { d.u32("mpls_fec_addr_prefix_len", d.reader.u32()); }

// A count of 802.1Q tag words, each printed as TPID.priority.CFI.VLAN and
// joined by "-".
void decodeVlanTunnel(Decoder& d) {
  uint32_t count = d.reader.u32();
  d.reader.requireWords(count);
  FieldSink* f = count != 0 ? d.fields() : nullptr;
  if (f) f->beginList("vlan_tunnel");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = d.reader.u32();
    if (f) f->item(ListItem::vlanTag, tag);
  }
  if (f) f->endList();
}

// The cipher suite, then a sampled header structure, decoded and stored
// exactly as a sampled header record.
void decode80211Payload(Decoder& d) {
  d.u32("cipher_suite", d.reader.u32());
  decodeSampledHeader(d);
}

void decode80211Rx(Decoder& d) {
  char ssid[kSsidSize];
  decodeString(d, "rx_SSID", ssid, sizeof ssid);
  printBssid(d, "rx_BSSID");
  d.u32("rx_version", d.reader.u32());
  d.u32("rx_channel", d.reader.u32());
  d.u64("rx_speed", d.reader.u64());
  d.u32("rx_rsni", d.reader.u32());
  d.u32("rx_rcpi", d.reader.u32());
  d.u32("rx_packet_uS", d.reader.u32());
}

void decode80211Tx(Decoder& d) {
  char ssid[kSsidSize];
  decodeString(d, "tx_SSID", ssid, sizeof ssid);
  printBssid(d, "tx_BSSID");
  d.u32("tx_version", d.reader.u32());
  d.u32("tx_transmissions", d.reader.u32());
  d.u32("tx_packet_uS", d.reader.u32());
  d.u32("tx_retrans_uS", d.reader.u32());
  d.u32("tx_channel", d.reader.u32());
  d.u64("tx_speed", d.reader.u64());
  d.u32("tx_power_mW", d.reader.u32());
}

// One PDU per aggregated MPDU, each an array of ordinary flow records
// walked with the same dispatch and length checks. An aggregation inside
// an aggregation is refused, so that the nesting cannot recurse.
void decode80211Aggregation(Decoder& d) {
  if (d.insideAggregation) decodeError(d, "802.11 aggregation inside an 802.11 aggregation");
  d.insideAggregation = true;
  uint32_t pdus = d.reader.u32();
  d.u32("aggregation_pdus", pdus);
  for (uint32_t i = 0; i < pdus; ++i) {
    uint32_t records = d.reader.u32();
    if (FieldSink* f = d.fields()) {
      ShortText key;
      f->u32(FieldKey(key.add("pdu_").add(i).add("_flow_records").view()), records);
    }
    decodeFlowRecords(d, records);
  }
  d.insideAggregation = false;
}
