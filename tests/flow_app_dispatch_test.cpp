// Every tunnel, wireless and application record reaches its decoder from
// the version 5 record walk, and each consumes exactly its record.
#include <gtest/gtest.h>

#include "kit/app_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Packs one record of each kind into a single flow sample and compares the complete output with
// the joined lines expected of each record. Because the records follow one another, a decoder that
// is not reached, or that leaves the read position wrong, disturbs the text from that point on.
// The record bodies come from the kit's builders, and most of their fields keep default values, so
// only a few distinctive numbers need checking.
TEST(RecordDispatch, EachTagReachesItsDecoder) {
  Radio80211Rx rx;
  rx.ssid = "lab";
  rx.bssid = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  rx.channel = 6;
  Radio80211Tx tx;
  tx.bssid = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0f};
  tx.powerMilliwatts = 20;
  HttpRequest h;
  h.uri = "/";
  h.status = 304;
  // Pairs a record with the text it must print. In the VLAN case 0x81002007 splits into 0x8100,
  // the top three bits 1, the next bit 0 and the low twelve bits 7, printed as 0x8100.1.0.7. The
  // memcache key "k.1" prints as k%2E1, since the dot is escaped by its hex code.
  const struct {
    uint32_t tag;
    Xdr body;
    // Empty strings in the HTTP and transaction records have no line here: of the transaction's
    // strings only "pay" is expected.
    const char* lines;
  } records[] = {
      {kTagMplsTunnel, mplsNamedBody("t", 1, 2),
       "flowBlock_tag 0:1008\nmpls_tunnel_lsp_name t\nmpls_tunnel_id 1\nmpls_tunnel_cos 2\n"},
      {kTagMplsVc, mplsNamedBody("v", 3, 4), "flowBlock_tag 0:1009\nmpls_vc_name v\nmpls_vll_vc_id 3\nmpls_vc_cos 4\n"},
      {kTagMplsFtn, mplsNamedBody("f", 5), "flowBlock_tag 0:1010\nmpls_ftn_descr f\nmpls_ftn_mask 5\n"},
      {kTagMplsLdpFec, Xdr().u32(6), "flowBlock_tag 0:1011\nmpls_fec_addr_prefix_len 6\n"},
      {kTagVlanTunnel, vlanTunnelBody({0x81002007}), "flowBlock_tag 0:1012\nvlan_tunnel 0x8100.1.0.7\n"},
      {kTag80211Rx, radio80211RxBody(rx),
       "flowBlock_tag 0:1014\nrx_SSID lab\nrx_BSSID deadbeef0001\nrx_version 0\nrx_channel 6\nrx_speed 0\n"
       "rx_rsni 0\nrx_rcpi 0\nrx_packet_uS 0\n"},
      {kTag80211Tx, radio80211TxBody(tx),
       "flowBlock_tag 0:1015\ntx_BSSID 02000000000f\ntx_version 0\ntx_transmissions 0\ntx_packet_uS 0\n"
       "tx_retrans_uS 0\ntx_channel 0\ntx_speed 0\ntx_power_mW 20\n"},
      {kTagSocketIPv4, socket4Body(6, {1, 2, 3, 4}, {5, 6, 7, 8}, 9, 10),
       "flowBlock_tag 0:2100\nextendedType socket4\nsocket4_ip_protocol 6\nsocket4_local_ip 1.2.3.4\n"
       "socket4_remote_ip 5.6.7.8\nsocket4_local_port 9\nsocket4_remote_port 10\n"},
      {kTagSocketIPv6, socket6Body(17, {}, {0xff, 0x02}, 1, 2),
       "flowBlock_tag 0:2101\nextendedType socket6\nsocket6_ip_protocol 17\n"
       "socket6_local_ip 0000:0000:0000:0000:0000:0000:0000:0000\n"
       "socket6_remote_ip ff02:0000:0000:0000:0000:0000:0000:0000\nsocket6_local_port 1\nsocket6_remote_port 2\n"},
      {kTagMemcache, memcacheBody(MemcacheOp{1, 3, "k.1", 1, 0, 0, 1}),
       "flowBlock_tag 0:2200\nflowSampleType memcache\nmemcache_op_protocol 1\nmemcache_op_cmd 3\n"
       "memcache_op_key k%2E1\nmemcache_op_nkeys 1\nmemcache_op_value_bytes 0\nmemcache_op_duration_uS 0\n"
       "memcache_op_status 1\n"},
      {kTagHttpRequest, httpRequestBody(h),
       "flowBlock_tag 0:2201\nflowSampleType http\nhttp_method 2\nhttp_protocol 1001\nhttp_uri /\n"
       "http_bytes 0\nhttp_duration_uS 0\nhttp_status 304\n"},
      {kTagAppTransaction, appTransactionBody(AppTransaction{4, 1, "", "pay", "", "", 7}),
       "flowBlock_tag 4300:5\nflowSampleType CAL\ntransaction_type EVENT\ndepth 1\ntransaction pay\n"
       "duration_uS 7\n"},
  };
  // The trailing underscore keeps this name from hiding the function tagged(), which the loop
  // calls.
  std::vector<Xdr> tagged_;
  std::string lines;
  for (const auto& rec : records) {
    tagged_.push_back(tagged(rec.tag, rec.body));
    // Records and lines are appended in the same pass, so their order agrees and a new table entry
    // needs no other change.
    lines += rec.lines;
  }
  Xdr d = datagram({flowSample(FlowSampleFields{}, tagged_)});
  RunResult r = decodeDatagrams({d});
  // The sample header uses the defaults of FlowSampleFields. The closing endSample line shows that
  // the walk came through the last record without a failure.
  EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 1) +
                       "startSample ----------------------\nsampleType_tag 0:1\nsampleType FLOWSAMPLE\n"
                       "sampleSequenceNo 1\nsourceId 0:1\nmeanSkipCount 1\nsamplePool 0\ndropEvents 0\n"
                       "inputPort 0\noutputPort 0\n" +
                       lines + "endSample   ----------------------\nendDatagram   =================================\n");
  EXPECT_EQ(r.err, kPcapBanner);
}

}  // namespace
