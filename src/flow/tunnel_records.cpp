// Extended tunnel and wireless records (0:1008 to 0:1015): MPLS tunnels,
// virtual circuits and forwarding classes, stacked 802.1Q tags and IEEE
// 802.11 transmission. They only print; the 802.11 payload hands its
// sampled header on to the header decoder, which stores what it finds.
#include "flow/records.h"
#include "header/header.h"

namespace {

constexpr size_t kMplsNameSize = 100;
constexpr size_t kSsidSize = 256;

// Reads a string of at most size - 1 kept characters and prints its line
// unless the string is empty on the wire.
void printString(SampleRecord& r, const char* key, char* buf, size_t size) {
  if (readString(r, buf, size) != 0) textStr(key, buf);
}

// "KEY " and the 6 bytes of a BSSID as lowercase hex; the 8 bytes with
// their padding are checked before anything of the line is printed.
void printBssid(SampleRecord& r, const char* key) {
  const uint8_t* mac = takeBytes(r, 6);
  textOut("%s ", key);
  for (int i = 0; i < 6; ++i) textOut("%02x", mac[i]);
  textOut("\n");
}

}  // namespace

void decodeMplsTunnel(SampleRecord& r) {
  char name[kMplsNameSize];
  printString(r, "mpls_tunnel_lsp_name", name, sizeof name);
  textU32("mpls_tunnel_id", readU32(r));
  textU32("mpls_tunnel_cos", readU32(r));
}

void decodeMplsVc(SampleRecord& r) {
  char name[kMplsNameSize];
  printString(r, "mpls_vc_name", name, sizeof name);
  textU32("mpls_vll_vc_id", readU32(r));
  textU32("mpls_vc_cos", readU32(r));
}

void decodeMplsFtn(SampleRecord& r) {
  char descr[kMplsNameSize];
  printString(r, "mpls_ftn_descr", descr, sizeof descr);
  textU32("mpls_ftn_mask", readU32(r));
}

void decodeMplsLdpFec(SampleRecord& r) { textU32("mpls_fec_addr_prefix_len", readU32(r)); }

// A count of 802.1Q tag words, each printed as TPID.priority.CFI.VLAN and
// joined by "-".
void decodeVlanTunnel(SampleRecord& r) {
  uint32_t count = readU32(r);
  requireWords(r, count);
  if (count == 0) return;
  textOut("vlan_tunnel ");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = readU32(r);
    textOut("%s0x%04x.%u.%u.%u", i ? "-" : "", tag >> 16, (tag >> 13) & 7, (tag >> 12) & 1,
            tag & 0xFFF);
  }
  textOut("\n");
}

// The cipher suite, then a sampled header structure, decoded and stored
// exactly as a sampled header record.
void decode80211Payload(SampleRecord& r) {
  textU32("cipher_suite", readU32(r));
  decodeSampledHeader(r);
}

void decode80211Rx(SampleRecord& r) {
  char ssid[kSsidSize];
  printString(r, "rx_SSID", ssid, sizeof ssid);
  printBssid(r, "rx_BSSID");
  textU32("rx_version", readU32(r));
  textU32("rx_channel", readU32(r));
  textU64("rx_speed", readU64(r));
  textU32("rx_rsni", readU32(r));
  textU32("rx_rcpi", readU32(r));
  textU32("rx_packet_uS", readU32(r));
}

void decode80211Tx(SampleRecord& r) {
  char ssid[kSsidSize];
  printString(r, "tx_SSID", ssid, sizeof ssid);
  printBssid(r, "tx_BSSID");
  textU32("tx_version", readU32(r));
  textU32("tx_transmissions", readU32(r));
  textU32("tx_packet_uS", readU32(r));
  textU32("tx_retrans_uS", readU32(r));
  textU32("tx_channel", readU32(r));
  textU64("tx_speed", readU64(r));
  textU32("tx_power_mW", readU32(r));
}
