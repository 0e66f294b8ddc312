// MPLS tunnel, VC, FTN and LDP FEC, VLAN tunnel and 802.11 receive and
// transmit records, decoded one body at a time.
#include <gtest/gtest.h>

#include "flow/records.h"
#include "kit/app_records.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

struct RecordCase {
  const char* name;
  RecordDecoder decoder;
  Xdr body;
  std::string expected;
};

void expectDecodesWhole(const RecordCase& c) {
  SCOPED_TRACE(c.name);
  RecordRun run = runRecordDecoder(c.decoder, c.body);
  EXPECT_EQ(run.abortCode, 0);
  EXPECT_EQ(run.out, c.expected);
  EXPECT_EQ(run.consumed, c.body.size());
}

TEST(MplsRecords, PrintNamesAndWords) {
  const std::string long120(120, 'n');
  const std::string shown99(99, 'n');
  const RecordCase cases[] = {
      {"tunnel", decodeMplsTunnel, mplsNamedBody("lsp-east", 7, 3),
       "mpls_tunnel_lsp_name lsp-east\nmpls_tunnel_id 7\nmpls_tunnel_cos 3\n"},
      {"tunnel, empty name", decodeMplsTunnel, mplsNamedBody("", 7, 3), "mpls_tunnel_id 7\nmpls_tunnel_cos 3\n"},
      {"tunnel, 120-byte name", decodeMplsTunnel, mplsNamedBody(long120, 1, 2),
       "mpls_tunnel_lsp_name " + shown99 + "\nmpls_tunnel_id 1\nmpls_tunnel_cos 2\n"},
      {"vc", decodeMplsVc, mplsNamedBody("vc1", 4000000000u, 5),
       "mpls_vc_name vc1\nmpls_vll_vc_id 4000000000\nmpls_vc_cos 5\n"},
      {"vc, 120-byte name", decodeMplsVc, mplsNamedBody(long120, 1, 2),
       "mpls_vc_name " + shown99 + "\nmpls_vll_vc_id 1\nmpls_vc_cos 2\n"},
      {"ftn", decodeMplsFtn, mplsNamedBody("to core", 24), "mpls_ftn_descr to core\nmpls_ftn_mask 24\n"},
      {"ftn, empty", decodeMplsFtn, mplsNamedBody("", 0), "mpls_ftn_mask 0\n"},
      {"ftn, 120-byte description", decodeMplsFtn, mplsNamedBody(long120, 16),
       "mpls_ftn_descr " + shown99 + "\nmpls_ftn_mask 16\n"},
      {"ftn, control bytes escaped", decodeMplsFtn, mplsNamedBody("a\tb\x7f", 8),
       "mpls_ftn_descr a\\x09b\\x7F\nmpls_ftn_mask 8\n"},
      {"ldp fec", decodeMplsLdpFec, Xdr().u32(32), "mpls_fec_addr_prefix_len 32\n"},
  };
  for (const RecordCase& c : cases) expectDecodesWhole(c);
}

TEST(MplsRecords, RecordRunningPastTheDatagramAbandonsIt) {
  Xdr body = mplsNamedBody("lsp-east", 7, 3);  // 12 bytes of name, then two words
  const struct {
    size_t cut;
    const char* expected;
  } cases[] = {
      {2, ""},
      {8, ""},
      {14, "mpls_tunnel_lsp_name lsp-east\n"},
      {16, "mpls_tunnel_lsp_name lsp-east\nmpls_tunnel_id 7\n"},
  };
  for (const auto& c : cases) {
    RecordRun run = runRecordDecoder(decodeMplsTunnel, body.truncated(c.cut));
    EXPECT_EQ(run.abortCode, 1) << c.cut;
    EXPECT_EQ(run.out, c.expected) << c.cut;
  }
}

TEST(VlanTunnel, PrintsTagStack) {
  const RecordCase cases[] = {
      {"two tags", decodeVlanTunnel, vlanTunnelBody({0x81000064, 0x8100A00A}),
       "vlan_tunnel 0x8100.0.0.100-0x8100.5.0.10\n"},
      {"one tag, CFI set, QinQ TPID", decodeVlanTunnel, vlanTunnelBody({0x88A8FFFF}),
       "vlan_tunnel 0x88a8.7.1.4095\n"},
      {"small TPID zero-padded", decodeVlanTunnel, vlanTunnelBody({0x00010001}), "vlan_tunnel 0x0001.0.0.1\n"},
      {"no tags", decodeVlanTunnel, vlanTunnelBody({}), ""},
  };
  for (const RecordCase& c : cases) expectDecodesWhole(c);
}

TEST(VlanTunnel, CountBeyondTheDatagramAbandonsBeforePrinting) {
  const Xdr bodies[] = {
      Xdr().u32(0x40000000).u32(0x81000064),  // byte size far beyond the datagram
      Xdr().u32(0xFFFFFFFF),                  // byte size overflows 32 bits
      Xdr().u32(3).u32(0x81000064).u32(0x81000065),  // one word short
  };
  for (const Xdr& body : bodies) {
    RecordRun run = runRecordDecoder(decodeVlanTunnel, body);
    EXPECT_EQ(run.abortCode, 1);
    EXPECT_EQ(run.out, "");
  }
}

Radio80211Rx sampleRx() {
  Radio80211Rx rx;
  rx.ssid = "campus";
  rx.bssid = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  rx.version = 4;
  rx.channel = 36;
  rx.speed = 6000000000ull;
  rx.rsni = 40;
  rx.rcpi = 120;
  rx.packetMicros = 250;
  return rx;
}

Radio80211Tx sampleTx() {
  Radio80211Tx tx;
  tx.ssid = "campus";
  tx.bssid = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  tx.version = 4;
  tx.transmissions = 2;
  tx.packetMicros = 300;
  tx.retransMicros = 150;
  tx.channel = 11;
  tx.speed = 54000000;
  tx.powerMilliwatts = 100;
  return tx;
}

const char* const kRxLines =
    "rx_BSSID 001122aabbcc\nrx_version 4\nrx_channel 36\nrx_speed 6000000000\n"
    "rx_rsni 40\nrx_rcpi 120\nrx_packet_uS 250\n";
const char* const kTxLines =
    "tx_BSSID 001122aabbcc\ntx_version 4\ntx_transmissions 2\ntx_packet_uS 300\n"
    "tx_retrans_uS 150\ntx_channel 11\ntx_speed 54000000\ntx_power_mW 100\n";

TEST(Radio80211, ReceiveAndTransmitRecords) {
  Radio80211Rx noSsidRx = sampleRx();
  noSsidRx.ssid = "";
  Radio80211Rx longSsidRx = sampleRx();
  longSsidRx.ssid = std::string(300, 's');
  Radio80211Tx noSsidTx = sampleTx();
  noSsidTx.ssid = "";
  Radio80211Tx longSsidTx = sampleTx();
  longSsidTx.ssid = std::string(300, 't');
  const RecordCase cases[] = {
      {"rx", decode80211Rx, radio80211RxBody(sampleRx()), std::string("rx_SSID campus\n") + kRxLines},
      {"rx, empty SSID", decode80211Rx, radio80211RxBody(noSsidRx), kRxLines},
      {"rx, 300-byte SSID", decode80211Rx, radio80211RxBody(longSsidRx),
       "rx_SSID " + std::string(255, 's') + "\n" + kRxLines},
      {"tx", decode80211Tx, radio80211TxBody(sampleTx()), std::string("tx_SSID campus\n") + kTxLines},
      {"tx, empty SSID", decode80211Tx, radio80211TxBody(noSsidTx), kTxLines},
      {"tx, 300-byte SSID", decode80211Tx, radio80211TxBody(longSsidTx),
       "tx_SSID " + std::string(255, 't') + "\n" + kTxLines},
  };
  for (const RecordCase& c : cases) expectDecodesWhole(c);
}

TEST(Radio80211, BssidWithoutItsPaddingPrintsNothingOfIt) {
  // SSID "campus" takes 12 bytes; the BSSID needs 8 more, only 6 are there.
  for (RecordDecoder decoder : {decode80211Rx, decode80211Tx}) {
    RecordRun run = runRecordDecoder(decoder, radio80211RxBody(sampleRx()).truncated(18));
    EXPECT_EQ(run.abortCode, 1);
    EXPECT_EQ(run.out, decoder == decode80211Rx ? "rx_SSID campus\n" : "tx_SSID campus\n");
  }
}

TEST(Radio80211, TruncatedSpeedKeepsEarlierLines) {
  RecordRun run = runRecordDecoder(decode80211Rx, radio80211RxBody(sampleRx()).truncated(32));
  EXPECT_EQ(run.abortCode, 1);
  EXPECT_EQ(run.out, "rx_SSID campus\nrx_BSSID 001122aabbcc\nrx_version 4\nrx_channel 36\n");
}

TEST(TunnelRecords, PrintNothingOutsideTextMode) {
  for (OutputMode mode : {kOutputPcap, kOutputLines, kOutputHttpLog}) {
    EXPECT_EQ(runRecordDecoder(decodeVlanTunnel, vlanTunnelBody({0x81000064}), mode).out, "");
    EXPECT_EQ(runRecordDecoder(decode80211Rx, radio80211RxBody(sampleRx()), mode).out, "");
  }
}

}  // namespace

namespace {

// 802.11 aggregation: each PDU's records go through the ordinary record
// walk; an aggregation inside one is refused.
TEST(Aggregation80211, PdusOfOrdinaryRecords) {
  Xdr body;
  body.u32(2).u32(1).append(extendedSwitchRecord(10, 1, 20, 2)).u32(0);
  Xdr d = datagram({flowSample({}, {tagged(1016, body)})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(maskClock(r.out), oneFlowSampleDump(d,
                                                "flowBlock_tag 0:1016\n"
                                                "aggregation_pdus 2\n"
                                                "pdu_0_flow_records 1\n"
                                                "flowBlock_tag 0:1001\n"
                                                "extendedType SWITCH\n"
                                                "in_vlan 10\n"
                                                "in_priority 1\n"
                                                "out_vlan 20\n"
                                                "out_priority 2\n"
                                                "pdu_1_flow_records 0\n"));

  Xdr inner;
  inner.u32(1).u32(1).append(tagged(1016, Xdr().u32(0)));
  RunResult nested = decodeDatagrams({datagram({flowSample({}, {tagged(1016, inner)})})});
  EXPECT_EQ(nested.err.rfind(std::string(kPcapBanner) + "802.11 aggregation inside an 802.11 aggregation (source IP = 0.0.0.0) ", 0),
            0u)
      << nested.err;
  EXPECT_NE(nested.err.find("\ncaught exception: 2\n"), std::string::npos);
}

}  // namespace
