// NAT ports, tunnel header summaries, decapsulation offsets and VNIs
// (0:1020 to 0:1030): printed under their own keys, the sample record
// left as it is.
#include <gtest/gtest.h>

#include "flow/records.h"
#include "kit/app_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Checks the decoders of the tunnel, NAT port, decapsulation and VNI records in two ways. The
// first two tests call each decoder directly through runRecordDecoder and look at the text, the
// bytes consumed and the abort code. The last one sends the same bodies through decodeDatagrams,
// so that tag dispatch and the length check take part. The summary builders supply the input, and
// prefixed turns one shared block of lines into the expected text for each direction.
Xdr ethernetSummary() {
  // Each MAC takes 8 bytes, 6 of address and 2 of fill, so the body is 4 + 8 + 8 + 4 = 24 bytes.
  return Xdr().u32(1514).bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).bytes({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff})
      .u32(0x0800);
}
Xdr ipv4Summary() {
  // Eight words, 32 bytes. The last one, 0xb8, is printed in decimal as tos 184.
  return Xdr().u32(1500).u32(17).raw({192, 0, 2, 1}).raw({198, 51, 100, 2}).u32(49152).u32(4789).u32(0).u32(0xb8);
}
Xdr ipv6Summary() {
  const std::array<uint8_t, 16> src{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<uint8_t, 16> dst{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  // Two words, two 16-byte addresses and four words make 56 bytes. The TCP flags 0x12 are printed
  // as 18.
  return Xdr().u32(1280).u32(6).raw(src.data(), 16).raw(dst.data(), 16).u32(443).u32(50000).u32(0x12).u32(5);
}

const char* const kEthernetLines =
    "length 1514\n|src_mac 001122334455\n|dst_mac aabbccddeeff\n|type 2048\n";

// Each line of `lines` ("|" before every key but the first) under `prefix`.
std::string prefixed(const std::string& prefix, const std::string& lines) {
  // The first key has no bar, so its prefix is put in here, and each bar is then replaced by the
  // prefix. With "tunnel_l2_egress_" the text starts "tunnel_l2_egress_length 1514" and goes on
  // with "tunnel_l2_egress_src_mac" on the next line.
  std::string out = prefix;
  for (char c : lines) {
    if (c == '|') {
      out += prefix;
    } else {
      out += c;
    }
  }
  return out;
}

const std::string kIPv4Lines =
    "length 1500\n|protocol 17\n|src_ip 192.0.2.1\n|dst_ip 198.51.100.2\n|src_port 49152\n|dst_port 4789\n"
    "|tcp_flags 0\n|tos 184\n";
// IPv6 addresses are expected with all their groups and leading zeros, not in the shortened form
// with "::".
const std::string kIPv6Lines =
    "length 1280\n|protocol 6\n|src_ip 2001:0db8:0000:0000:0000:0000:0000:0001\n"
    "|dst_ip fe80:0000:0000:0000:0000:0000:0000:0002\n|src_port 443\n|dst_port 50000\n|tcp_flags 18\n"
    "|priority 5\n";

TEST(TunnelHeaderRecords, TextDump) {
  const struct {
    const char* name;
    RecordDecoder decoder;
    Xdr body;
    std::string text;
  } cases[] = {
      {"nat port", decodeNatPort, Xdr().u32(40000).u32(443), "nat_src_port 40000\nnat_dst_port 443\n"},
      {"nat port, top values", decodeNatPort, Xdr().u32(0).u32(4294967295u), "nat_src_port 0\nnat_dst_port 4294967295\n"},
      {"l2 egress", decodeL2TunnelEgress, ethernetSummary(), prefixed("tunnel_l2_egress_", kEthernetLines)},
      {"l2 ingress", decodeL2TunnelIngress, ethernetSummary(), prefixed("tunnel_l2_ingress_", kEthernetLines)},
      {"ipv4 egress", decodeIPv4TunnelEgress, ipv4Summary(), prefixed("tunnel_ipv4_egress_", kIPv4Lines)},
      {"ipv4 ingress", decodeIPv4TunnelIngress, ipv4Summary(), prefixed("tunnel_ipv4_ingress_", kIPv4Lines)},
      {"ipv6 egress", decodeIPv6TunnelEgress, ipv6Summary(), prefixed("tunnel_ipv6_egress_", kIPv6Lines)},
      {"ipv6 ingress", decodeIPv6TunnelIngress, ipv6Summary(), prefixed("tunnel_ipv6_ingress_", kIPv6Lines)},
      {"decapsulate egress", decodeDecapsulateEgress, Xdr().u32(50), "decap_egress_inner_header_offset 50\n"},
      {"decapsulate ingress", decodeDecapsulateIngress, Xdr().u32(0), "decap_ingress_inner_header_offset 0\n"},
      {"vni egress", decodeVniEgress, Xdr().u32(16777215), "vni_egress 16777215\n"},
      {"vni ingress", decodeVniIngress, Xdr().u32(4294967295u), "vni_ingress 4294967295\n"},
  };
  for (const auto& c : cases) {
    RecordRun run = runRecordDecoder(c.decoder, c.body);
    EXPECT_EQ(run.abortCode, 0) << c.name;
    // The record walk compares this count with the declared length, so a decoder that printed the
    // right text but read too little or too much would fail there.
    EXPECT_EQ(run.consumed, c.body.size()) << c.name;
    EXPECT_EQ(run.out, c.text) << c.name;
    // The summaries do contain addresses, but they belong to the tunnel header, so the sample's
    // own source and destination must stay unset.
    EXPECT_EQ(run.srcIP.type, kAddressUnknown) << c.name;
    EXPECT_EQ(run.dstIP.type, kAddressUnknown) << c.name;
  }
}

// The bodies end inside or before their last field: 20 of 24 bytes, 31 of 32 and 52 of 56. Empty
// output means that a decoder reads all its fields before it prints the first one.
TEST(TunnelHeaderRecords, CutSummaryPrintsNothing) {
  const struct {
    RecordDecoder decoder;
    Xdr body;
  } cases[] = {{decodeL2TunnelEgress, ethernetSummary().truncated(20)},
               {decodeIPv4TunnelIngress, ipv4Summary().truncated(31)},
               {decodeIPv6TunnelEgress, ipv6Summary().truncated(52)}};
  for (const auto& c : cases) {
    RecordRun run = runRecordDecoder(c.decoder, c.body);
    EXPECT_EQ(run.abortCode, 1);
    EXPECT_EQ(run.out, "");
  }
}

// Through the record walk: the tunnel's outer header does not replace the
// sample's own summary (the -l line keeps the inner addresses and ports),
// and a summary of another layout fails the record length check.
TEST(TunnelHeaderRecords, DispatchKeepsTheSampleAndChecksLengths) {
  // Has the same layout as ipv4Summary but goes under tag 3, as the sample's own packet. It stands
  // before the tunnel records so that one which wrote to the same fields would overwrite it and
  // show up in the -l output.
  Xdr inner = Xdr().u32(100).u32(6).raw({10, 0, 0, 1}).raw({10, 0, 0, 2}).u32(1111).u32(2222).u32(2).u32(0);
  const FlowSampleFields f;
  Xdr d = datagram({flowSample(f, {tagged(3, inner), tagged(1023, ipv4Summary()), tagged(1024, ipv4Summary()),
                                   tagged(1025, ipv6Summary()), tagged(1021, ethernetSummary()),
                                   tagged(1020, Xdr().u32(5).u32(6)), tagged(1027, Xdr().u32(8)),
                                   tagged(1028, Xdr().u32(9)), tagged(1030, Xdr().u32(10))})});
  RunResult text = decodeDatagrams({d});
  EXPECT_EQ(text.err, kPcapBanner);
  // The expected text is one unbroken run up to endSample, so a stray or missing line between
  // these records fails the search as well.
  EXPECT_NE(text.out.find("flowBlock_tag 0:1023\n" + prefixed("tunnel_ipv4_egress_", kIPv4Lines) +
                          "flowBlock_tag 0:1024\n" + prefixed("tunnel_ipv4_ingress_", kIPv4Lines) +
                          "flowBlock_tag 0:1025\n" + prefixed("tunnel_ipv6_egress_", kIPv6Lines) +
                          "flowBlock_tag 0:1021\n" + prefixed("tunnel_l2_egress_", kEthernetLines) +
                          "flowBlock_tag 0:1020\nnat_src_port 5\nnat_dst_port 6\n"
                          "flowBlock_tag 0:1027\ndecap_egress_inner_header_offset 8\n"
                          "flowBlock_tag 0:1028\ndecap_ingress_inner_header_offset 9\n"
                          "flowBlock_tag 0:1030\nvni_ingress 10\nendSample"),
            std::string::npos)
      << text.out;
  RunResult lines = decodeDatagrams({d}, {"-l"});
  EXPECT_EQ(lines.err, kPcapBanner);
  EXPECT_NE(lines.out.find(",10.0.0.1,10.0.0.2,"), std::string::npos) << lines.out;
  EXPECT_EQ(lines.out.find("192.0.2.1"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find(",1111,2222,"), std::string::npos) << lines.out;

  // The first number is the length the record declares, the second what its decoder read.
  auto lengthError = [](uint32_t expected, uint32_t found) {
    return std::string(kPcapBanner) + "flow_sample_element length error (expected " + std::to_string(expected) +
           ", found " + std::to_string(found) + ")\ncaught exception: 3\n";
  };
  // Two of these follow each bad record. Their 24 bytes give a decoder that reads past its own
  // record something to read, 4 bytes too many for the MAC case and 8 for the IPv4 summary under
  // the IPv6 tag, so the length check reports the error and not the end of the data.
  const Xdr vni = tagged(1029, Xdr().u32(7));
  // MACs of 6 bytes with no fill: a 20-byte body.
  Xdr unpaddedMacs = Xdr().u32(60).raw({1, 2, 3, 4, 5, 6}).raw({7, 8, 9, 10, 11, 12}).u32(0x86dd);
  // The IPv4 summary is filled up with four words to 48 bytes, still short of the 56 the IPv6
  // decoder reads. The reverse case declares 56 and only 32 are read.
  const struct {
    const char* name;
    Xdr record;
    std::string err;
  } cases[] = {
      {"l2 with unpadded MACs", tagged(1022, unpaddedMacs), lengthError(20, 24)},
      {"ipv4 summary under the ipv6 tag", tagged(1026, Xdr(ipv4Summary()).u32(0).u32(0).u32(0).u32(0)),
       lengthError(48, 56)},
      {"ipv6 summary under the ipv4 tag", tagged(1024, ipv6Summary()), lengthError(56, 32)},
      {"nat port declared 4", taggedWithLength(1020, 4, Xdr().u32(1).u32(2)), lengthError(4, 8)},
      {"vni declared 8", taggedWithLength(1029, 8, Xdr().u32(1).u32(2)), lengthError(8, 4)},
  };
  for (const auto& c : cases) {
    RunResult r = decodeDatagrams({datagram({flowSample(f, {c.record, vni, vni})})});
    // The whole error text is compared, so the datagram has to stop at the first mismatch with no
    // second message.
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
