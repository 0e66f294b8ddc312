// Proxy records (0:2207, 0:2102, 0:2103), application operation records
// (0:2202 to 0:2205) and TCP info (0:2209) in the text dump.
#include <gtest/gtest.h>

#include "flow/records.h"
#include "kit/app_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Builds a body of consecutive word values, so each field holds a different number and two swapped
// fields show up in the text. words(1, 12) gives 1 to 12. The largest start used, 4294967284, ends
// at 4294967295, the top of a 32-bit word, without wrapping.
Xdr words(uint32_t first, uint32_t count) {
  Xdr x;
  for (uint32_t i = 0; i < count; ++i) x.u32(first + i);
  return x;
}

TEST(ProxyAppRecords, TextDump) {
  // Both addresses contain long runs of zeros, and the expected text spells out all eight groups
  // with four digits each, with no "::" shortening.
  std::array<uint8_t, 16> local6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::array<uint8_t, 16> remote6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd};
  // 5000000000 does not fit in 32 bits, so the response byte count comes out right only if it is
  // read as a 64-bit value.
  AppOperation checkout{"shop", "checkout", "cart=3&user=7", "ok", 100, 5000000000ull, 350, 0};
  // The empty strings must print no line at all, while zero numbers still print. Status 11 must
  // come out as a plain number.
  AppOperation unknownStatus{"", "", "", "", 0, 0, 0, 11};
  // Two strings are over their limits and two exactly at them: 40 characters print as 32 and 256
  // as 255, while the 32 of the operation and the 64 of the status description print whole.
  AppOperation longest{std::string(40, 'a'), std::string(32, 'o'), std::string(256, 't'), std::string(64, 's'),
                       1, 2, 3, 10};
  // The bodies carry no tag or length word, because the decoders are called directly here. The
  // path through the record walk is covered by DispatchAndLengthChecks.
  const struct {
    const char* name;
    RecordDecoder decoder;
    Xdr body;
    std::string text;
  } cases[] = {
      {"proxy request", decodeProxyRequest, Xdr().str("/internal/x").str("backend:8080"),
       "proxy_http_uri /internal/x\nproxy_http_host backend:8080\n"},
      {"proxy request, empty", decodeProxyRequest, Xdr().str("").str(""), ""},
      {"proxy request at its limits", decodeProxyRequest, Xdr().str(std::string(300, 'u')).str(std::string(65, 'h')),
       "proxy_http_uri " + std::string(255, 'u') + "\nproxy_http_host " + std::string(64, 'h') + "\n"},
      {"proxy socket ipv4", decodeProxySocketIPv4, socket4Body(6, {10, 1, 1, 1}, {10, 2, 2, 2}, 3128, 41000),
       "extendedType proxy_socket4\nproxy_socket4_ip_protocol 6\nproxy_socket4_local_ip 10.1.1.1\n"
       "proxy_socket4_remote_ip 10.2.2.2\nproxy_socket4_local_port 3128\nproxy_socket4_remote_port 41000\n"},
      {"proxy socket ipv6", decodeProxySocketIPv6, socket6Body(17, local6, remote6, 443, 55555),
       "extendedType proxy_socket6\nproxy_socket6_ip_protocol 17\n"
       "proxy_socket6_local_ip 2001:0db8:0000:0000:0000:0000:0000:0001\n"
       "proxy_socket6_remote_ip 2001:0db8:0000:0000:0000:0000:0000:abcd\n"
       "proxy_socket6_local_port 443\nproxy_socket6_remote_port 55555\n"},
      {"tcp info", decodeTcpInfo, words(1, 12),
       "tcpinfo_dir 1\ntcpinfo_snd_mss 2\ntcpinfo_rcv_mss 3\ntcpinfo_unacked 4\ntcpinfo_lost 5\n"
       "tcpinfo_retrans 6\ntcpinfo_pmtu 7\ntcpinfo_rtt 8\ntcpinfo_rttvar 9\ntcpinfo_snd_cwnd 10\n"
       "tcpinfo_reordering 11\ntcpinfo_min_rtt 12\n"},
      {"tcp info, top values", decodeTcpInfo, words(4294967284u, 12),
       "tcpinfo_dir 4294967284\ntcpinfo_snd_mss 4294967285\ntcpinfo_rcv_mss 4294967286\n"
       "tcpinfo_unacked 4294967287\ntcpinfo_lost 4294967288\ntcpinfo_retrans 4294967289\n"
       "tcpinfo_pmtu 4294967290\ntcpinfo_rtt 4294967291\ntcpinfo_rttvar 4294967292\n"
       "tcpinfo_snd_cwnd 4294967293\ntcpinfo_reordering 4294967294\ntcpinfo_min_rtt 4294967295\n"},
      {"app operation", decodeAppOperation, appOperationBody(checkout),
       "app_name shop\napp_operation checkout\napp_attributes cart=3&user=7\napp_status_descr ok\n"
       "app_req_bytes 100\napp_resp_bytes 5000000000\napp_duration_uS 350\napp_status 0\n"},
      {"app operation, empty strings, status above the table", decodeAppOperation, appOperationBody(unknownStatus),
       "app_req_bytes 0\napp_resp_bytes 0\napp_duration_uS 0\napp_status 11\n"},
      {"app operation strings at and beyond their limits", decodeAppOperation, appOperationBody(longest),
       "app_name " + std::string(32, 'a') + "\napp_operation " + std::string(32, 'o') + "\napp_attributes " +
           std::string(255, 't') + "\napp_status_descr " + std::string(64, 's') +
           "\napp_req_bytes 1\napp_resp_bytes 2\napp_duration_uS 3\napp_status 10\n"},
      {"app parent context", decodeAppParentContext, Xdr().str("web").str("GET /cart").str("id=9"),
       "app_parent_name web\napp_parent_operation GET /cart\napp_parent_attributes id=9\n"},
      {"app parent context, name only", decodeAppParentContext, Xdr().str("web").str("").str(""),
       "app_parent_name web\n"},
      {"app initiator", decodeAppInitiator, Xdr().str("customer-42"), "app_initiator customer-42\n"},
      {"app initiator beyond its limit", decodeAppInitiator, Xdr().str(std::string(70, 'c')),
       "app_initiator " + std::string(64, 'c') + "\n"},
      {"app target", decodeAppTarget, Xdr().str("tenant\x01"), "app_target tenant\\x01\n"},
      {"app target, empty", decodeAppTarget, Xdr().str(""), ""},
  };
  for (const auto& c : cases) {
    RecordRun run = runRecordDecoder(c.decoder, c.body);
    EXPECT_EQ(run.abortCode, 0) << c.name;
    // A string cut for printing must still be consumed whole, with its padding, or the next field
    // would start in the wrong place. The 70-character initiator takes 4 + 72 = 76 bytes although
    // 64 characters are printed.
    EXPECT_EQ(run.consumed, c.body.size()) << c.name;
    EXPECT_EQ(run.out, c.text) << c.name;
    // None of them touches the sample's addresses.
    EXPECT_EQ(run.srcIP.type, kAddressUnknown) << c.name;
    EXPECT_EQ(run.dstIP.type, kAddressUnknown) << c.name;
  }
}

TEST(ProxyAppRecords, CutTcpInfoPrintsNothing) {
  // Twelve words are 48 bytes, so 44 leave out only the last one. Eleven fields could be read, yet
  // none is printed: the text must come only after the last read has succeeded.
  RecordRun run = runRecordDecoder(decodeTcpInfo, words(1, 12).truncated(44));
  EXPECT_EQ(run.abortCode, 1);
  EXPECT_EQ(run.out, "");
}

// Each tag reaches its decoder from the record walk; layouts other than
// the expected one fail the record length check.
TEST(ProxyAppRecords, DispatchAndLengthChecks) {
  std::array<uint8_t, 16> zero6{};
  // The attributes and the status description are empty, so the expected lines go straight from
  // app_operation to app_req_bytes.
  AppOperation op{"a", "b", "", "", 1, 2, 3, 4};
  // This body has 44 bytes: 8 + 8 + 4 for the strings, 16 for the two counts and 8 for the last
  // two words. The decoder takes the high word of the first count, 0, for an empty status
  // description, and everything after it shifts by a word. The final status read then takes the
  // tag of the following record, which makes 48 bytes consumed against 44 declared.
  Xdr opWithoutStatusDescr = Xdr().str("a").str("b").str("").u64(1).u64(2).u32(3).u32(4);
  // This record follows each tested one. In the good cases its lines prove that the reader stopped
  // exactly at the end of the record before. In the short cases it supplies the word that is read
  // too far, so that the length check fails rather than the datagram running out.
  const Xdr vni = tagged(1029, Xdr().u32(7));
  const std::string next = "flowBlock_tag 0:1029\nvni_egress 7\n";
  // The expected number is the length the record declares and the found number is what its decoder
  // consumed. Exception 3 is thus the outcome of a length mismatch, as distinct from code 1 for
  // data that runs out.
  auto lengthError = [](uint32_t expected, uint32_t found) {
    return "flow_sample_element length error (expected " + std::to_string(expected) + ", found " +
           std::to_string(found) + ")\ncaught exception: 3\n";
  };
  const struct {
    const char* name;
    Xdr record;
    std::string lines;  // checked when err is empty
    std::string err;
  } cases[] = {
      {"proxy request", tagged(kTagProxyRequest, Xdr().str("/").str("h")),
       "flowBlock_tag 0:2207\nproxy_http_uri /\nproxy_http_host h\n", ""},
      {"proxy socket ipv4", tagged(kTagProxySocketIPv4, socket4Body(6, {1, 2, 3, 4}, {5, 6, 7, 8}, 9, 10)),
       "flowBlock_tag 0:2102\nextendedType proxy_socket4\nproxy_socket4_ip_protocol 6\n"
       "proxy_socket4_local_ip 1.2.3.4\nproxy_socket4_remote_ip 5.6.7.8\nproxy_socket4_local_port 9\n"
       "proxy_socket4_remote_port 10\n",
       ""},
      {"proxy socket ipv6", tagged(kTagProxySocketIPv6, socket6Body(6, zero6, zero6, 1, 2)),
       "flowBlock_tag 0:2103\nextendedType proxy_socket6\nproxy_socket6_ip_protocol 6\n"
       "proxy_socket6_local_ip 0000:0000:0000:0000:0000:0000:0000:0000\n"
       "proxy_socket6_remote_ip 0000:0000:0000:0000:0000:0000:0000:0000\nproxy_socket6_local_port 1\n"
       "proxy_socket6_remote_port 2\n",
       ""},
      {"tcp info", tagged(kTagTcpInfo, words(0, 12)),
       "flowBlock_tag 0:2209\ntcpinfo_dir 0\ntcpinfo_snd_mss 1\ntcpinfo_rcv_mss 2\ntcpinfo_unacked 3\n"
       "tcpinfo_lost 4\ntcpinfo_retrans 5\ntcpinfo_pmtu 6\ntcpinfo_rtt 7\ntcpinfo_rttvar 8\n"
       "tcpinfo_snd_cwnd 9\ntcpinfo_reordering 10\ntcpinfo_min_rtt 11\n",
       ""},
      {"app operation", tagged(kTagAppOperation, appOperationBody(op)),
       "flowBlock_tag 0:2202\napp_name a\napp_operation b\napp_req_bytes 1\napp_resp_bytes 2\n"
       "app_duration_uS 3\napp_status 4\n",
       ""},
      {"app parent context", tagged(kTagAppParentContext, Xdr().str("p").str("").str("")),
       "flowBlock_tag 0:2203\napp_parent_name p\n", ""},
      {"app initiator", tagged(kTagAppInitiator, Xdr().str("i")), "flowBlock_tag 0:2204\napp_initiator i\n", ""},
      {"app target", tagged(kTagAppTarget, Xdr().str("t")), "flowBlock_tag 0:2205\napp_target t\n", ""},
      // A tcp_info of 11 words (no min_rtt): the last read takes the next tag.
      {"tcp info of 44 bytes", tagged(kTagTcpInfo, words(0, 11)), "", lengthError(44, 48)},
      {"tcp info declared 52", taggedWithLength(kTagTcpInfo, 52, words(0, 13)), "", lengthError(52, 48)},
      // Without its status_descr string every later field moves by a word.
      {"app operation without status_descr", tagged(kTagAppOperation, opWithoutStatusDescr), "",
       lengthError(static_cast<uint32_t>(opWithoutStatusDescr.size()),
                   static_cast<uint32_t>(opWithoutStatusDescr.size()) + 4)},
  };
  for (const auto& c : cases) {
    // Each case gets a datagram of its own with a single sample, so a failing record cannot affect
    // the next case.
    RunResult r = decodeDatagrams({datagram({flowSample(FlowSampleFields{}, {c.record, vni})})});
    // The whole of stderr is compared, so a good record must add nothing after the banner.
    EXPECT_EQ(r.err, kPcapBanner + c.err) << c.name;
    if (c.err.empty()) {
      // The three parts are searched for as one string. An extra line after the record, or between
      // its neighbour and the end of the sample, fails the case, while the sample's own header
      // lines are left out of the comparison.
      EXPECT_NE(r.out.find(c.lines + next + "endSample"), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

}  // namespace
