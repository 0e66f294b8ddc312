// -b and -J, the flow records: the protobuf bytes of a small record worked
// out by hand from the wire format; protoc and a python3-protobuf reader
// over every record of the real captures, each field beside tshark's
// decode of the same capture; crafted samples for the fields tshark does
// not show; the JSON lines against docs/flow-record.schema.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/counter_blocks.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/json.h"
#include "kit/packets.h"
#include "kit/peers.h"
#include "kit/seeds.h"
#include "kit/sflow.h"

namespace {

// Turns real captures and hand-built sFlow datagrams into flow records and holds them against
// independent readings of the same input. Binary output is either cut by splitRecords and given
// message by message to protocDecode, or handed whole to a Python reader whose rows are compared
// with those of tsharkRows or with the JSON lines. JSON output is compared as text, parsed, and
// checked against the schema. Tests that need protoc, tshark or a Python module skip, or leave out
// that part, where it is not installed. A capture named here needs its count in kFlowSamples too,
// since at() throws on a missing key.
const char* const kCaptures[] = {"ovs_rate1_hdr128.pcap", "pmacct_veth_vlan_rate2.pcap"};

std::string capturePath(const char* name) { return std::string(SFLOWDUMP_EXAMPLES) + "/" + name; }

std::string protoDirectory() {
  std::string proto = SFLOWDUMP_FLOW_PROTO;
  // Cuts off the file name and the slash before it. The path has to contain a slash: without one
  // rfind gives npos and substr returns the whole string, which is no directory to pass to
  // protoc's -I.
  return proto.substr(0, proto.rfind('/'));
}

// The messages of a length-delimited stream; a cut or overlong one fails.
std::vector<std::string> splitRecords(const std::string& stream) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < stream.size()) {
    uint64_t size = 0;
    // Each prefix byte carries seven bits, lowest group first, and its top bit says that another
    // byte follows. The bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
    int shift = 0;
    uint8_t byte = 0;
    do {
      // Shifts 0, 7, 14, 21 and 28 are accepted, so a prefix has at most five bytes; a sixth is
      // reported in the same way as a stream that ends inside the prefix. The records split so far
      // are still returned, and the failure is recorded with ADD_FAILURE because ASSERT macros
      // cannot be used in a function that returns a value.
      if (at >= stream.size() || shift > 28) {
        ADD_FAILURE() << "length prefix cut at byte " << at;
        return records;
      }
      byte = static_cast<uint8_t>(stream[at++]);
      // Widening to 64 bits comes before the shift: a fifth byte moved by 28 can reach bit 34,
      // which a 32-bit value would lose.
      size |= uint64_t{byte & 0x7Fu} << shift;
      shift += 7;
    } while (byte & 0x80);
    // Compared with the bytes that remain, not as at + size, so a huge length cannot wrap round.
    // The subtraction is sound because at never exceeds stream.size() here. A size of 0 passes and
    // yields an empty record.
    if (size > stream.size() - at) {
      ADD_FAILURE() << "record of " << size << " bytes cut at byte " << at;
      return records;
    }
    records.push_back(stream.substr(at, size));
    at += size;
  }
  return records;
}

bool haveProtoc() { return havePeer("protoc"); }

// Counts newline characters, so a last line without one is not counted.
size_t countLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// protoc's text of one message.
std::string protocDecode(const std::string& message) {
  // protoc --decode takes its whole standard input as one message. The message must therefore come
  // without its length prefix, as splitRecords returns it.
  PeerResult p = runPeer({"protoc", "--decode=flowpb.FlowMessage", "-I", protoDirectory(), "flow.proto"}, message);
  EXPECT_EQ(p.exitCode, 0) << p.err;
  // Anything on standard error fails the test as well, even when protoc exits with 0.
  EXPECT_EQ(p.err, "");
  return p.out;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: with a signed char a byte such as 0xC0 would be negative, and c >>
  // 4 would index before the start of digits.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
    hex += ' ';
  }
  return hex;
}

// ---- one record's bytes, by hand

// Agent 10.0.0.1, datagram sequence 1, source 0:1, rate 1, an IPv4 data
// record: 100 bytes, TCP 192.0.2.1:1234 -> 192.0.2.2:80, flags 0x18.
Xdr ipv4DataDatagram() {
  IPv4DataFields ip;
  ip.length = 100;
  ip.srcPort = 1234;
  ip.dstPort = 80;
  ip.tcpFlags = 0x18;
  // Sequence, source and rate come from the defaults of the kit's structs, as do the two
  // addresses. A change to those defaults changes the expected bytes and the expected JSON line in
  // the two tests below.
  return datagram({flowSample(FlowSampleFields{}, {ipv4DataRecord(ip)})});
}

// Fields whose value is zero, such as the interfaces and VLANs, are absent from the bytes, and the
// others come in ascending field number. A key above 15 takes two bytes: field 20 gives 20 << 3 =
// 160, written A0 01. Values split the same way: port 1234 is 9 * 128 + 82, written D2 09. The
// explicit length of 49, one prefix byte plus 48, is needed because the addresses contain zero
// bytes, at which a plain C string would end.
TEST(FlowRecords, ProtobufBytesFollowTheWireFormat) {
  RunResult r = decodeDatagrams({ipv4DataDatagram()}, {"-b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each field: key (number << 3 | wire type) as a varint, then the value.
  const std::string expected = std::string(
      "\x30"                      // 48 bytes follow
      "\x08\x01"                  // 1 type: SFLOW_5
      "\x18\x01"                  // 3 sampling_rate: 1
      "\x20\x01"                  // 4 sequence_num: 1
      "\x32\x04\xc0\x00\x02\x01"  // 6 src_addr: 192.0.2.1
      "\x3a\x04\xc0\x00\x02\x02"  // 7 dst_addr: 192.0.2.2
      "\x48\x64"                  // 9 bytes: 100
      "\x50\x01"                  // 10 packets: 1
      "\x5a\x04\x0a\x00\x00\x01"  // 11 sampler_address: 10.0.0.1
      "\xa0\x01\x06"              // 20 proto: 6
      "\xa8\x01\xd2\x09"          // 21 src_port: 1234
      "\xb0\x01\x50"              // 22 dst_port: 80
      "\xd0\x01\x18"              // 26 tcp_flags: 0x18
      "\xf0\x01\x80\x10"          // 30 etype: 0x0800
      "\xb8\x04\x01",             // 71 observation_point_id: 1
      49);
  // Compared as hex, so a failure prints readable bytes instead of control characters.
  EXPECT_EQ(hexOf(r.out), hexOf(expected));
}

TEST(FlowRecords, JsonLineRendersTheRecordAsTheTableSays) {
  // The same datagram as in the protobuf test, but here the zero fields are written out too, with
  // \"\" for an unset next hop and [] for an empty list. Flags stay a number, 0x18 being 24, while
  // etype and proto are given by name. The comparison covers the whole line, so the order of the
  // keys is checked as well.
  RunResult r = decodeDatagrams({ipv4DataDatagram()}, {"-J"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"type\":\"SFLOW_5\",\"time_received_ns\":0,\"sequence_num\":1,\"sampling_rate\":1,"
            "\"sampler_address\":\"10.0.0.1\",\"time_flow_start_ns\":0,\"time_flow_end_ns\":0,\"bytes\":100,"
            "\"packets\":1,\"src_addr\":\"192.0.2.1\",\"dst_addr\":\"192.0.2.2\",\"etype\":\"IPv4\",\"proto\":\"TCP\","
            "\"src_port\":1234,\"dst_port\":80,\"in_if\":0,\"out_if\":0,\"src_mac\":\"00:00:00:00:00:00\","
            "\"dst_mac\":\"00:00:00:00:00:00\",\"src_vlan\":0,\"dst_vlan\":0,\"vlan_id\":0,\"ip_tos\":0,"
            "\"forwarding_status\":0,\"ip_ttl\":0,\"ip_flags\":0,\"tcp_flags\":24,\"icmp_type\":0,\"icmp_code\":0,"
            "\"ipv6_flow_label\":0,\"fragment_id\":0,\"fragment_offset\":0,\"src_as\":0,\"dst_as\":0,"
            "\"next_hop\":\"\",\"next_hop_as\":0,\"src_net\":\"0.0.0.0/0\",\"dst_net\":\"0.0.0.0/0\","
            "\"bgp_next_hop\":\"\",\"bgp_communities\":[],\"as_path\":[],\"mpls_ttl\":[],\"mpls_label\":[],"
            "\"mpls_ip\":[],\"observation_domain_id\":0,\"observation_point_id\":1,\"layer_stack\":[],"
            "\"ipv6_routing_header_addresses\":[],\"ipv6_routing_header_seg_left\":0}\n");
}

// ---- the real captures: protoc, python3-protobuf and tshark

// Flow samples in each capture (examples/README and its own tshark count).
const std::map<std::string, size_t> kFlowSamples = {{"ovs_rate1_hdr128.pcap", 145},
                                                     {"pmacct_veth_vlan_rate2.pcap", 92}};

TEST(FlowRecords, ProtocDecodesEveryRecordOfTheCaptures) {
  if (!haveProtoc()) GTEST_SKIP() << "protoc (protobuf-compiler) is not installed";
  for (const char* capture : kCaptures) {
    SCOPED_TRACE(capture);
    RunResult r = runSflowdump({"-r", capturePath(capture), "-b"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> records = splitRecords(r.out);
    // A wrong count does not stop the test, so the records that were found are still decoded and
    // checked.
    EXPECT_EQ(records.size(), kFlowSamples.at(capture));
    for (const std::string& record : records) {
      std::string text = protocDecode(record);
      // rfind with start position 0 can match only at the very beginning, so this asks whether the
      // text starts with the type.
      EXPECT_EQ(text.rfind("type: SFLOW_5\n", 0), 0u) << text;
      // The newlines on both sides pin the whole line: a value of 10, or a longer key ending in
      // \"packets\", would not match.
      EXPECT_NE(text.find("\npackets: 1\n"), std::string::npos) << text;
    }
  }
}

// Reads the stream with python3-protobuf (module made by protoc) and
// prints the compared fields of each record, ';' between them.
const char* const kPythonReader = R"(
import ipaddress, os, subprocess, sys, tempfile
out = tempfile.mkdtemp()
subprocess.run(['protoc', '-I', os.path.dirname(sys.argv[1]), '--python_out=' + out, os.path.basename(sys.argv[1])],
               check=True)
sys.path.insert(0, out)
import flow_pb2
data = open(sys.argv[2], 'rb').read()
def address(b):
    return str(ipaddress.ip_address(b)) if b else ''
def mac(v):
    return ':'.join('%02x' % ((v >> s) & 0xff) for s in range(40, -8, -8))
at = 0
while at < len(data):
    size, shift = 0, 0
    while True:
        byte = data[at]; at += 1
        size |= (byte & 0x7f) << shift; shift += 7
        if byte < 0x80: break
    m = flow_pb2.FlowMessage()
    m.ParseFromString(data[at:at + size])
    at += size
    print(';'.join(str(v) for v in [m.bytes, mac(m.src_mac), mac(m.dst_mac), m.vlan_id, address(m.src_addr),
                                    address(m.dst_addr), m.src_port, m.dst_port, m.proto, m.sampling_rate,
                                    m.in_if, m.out_if, m.src_vlan, m.dst_vlan, m.src_as, m.dst_as]))
)";

std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields no last part after a closing separator, so \"a;\" would give one part instead
  // of two. Adding it keeps the column count right when the last column is empty, which the size
  // checks and fixed indexes of the callers depend on. An empty string still gives no parts.
  if (!s.empty() && s.back() == separator) parts.push_back("");
  return parts;
}

// The n-th value of a tshark list, or `otherwise` when it has none.
std::string nth(const std::string& list, size_t n, const std::string& otherwise) {
  // An empty value counts as missing: for the list \"5||7\", n = 1 gives `otherwise`, just as n =
  // 3 does.
  std::vector<std::string> values = split(list, '|');
  return n < values.size() && !values[n].empty() ? values[n] : otherwise;
}

// The IP protocol that tshark's protocol chain names first.
std::string protocolOf(const std::string& chain) {
  const std::pair<const char*, const char*> names[] = {{":tcp", "6"}, {":udp", "17"}, {":icmpv6", "58"}, {":icmp", "1"}};
  // Starting at npos makes any match smaller, while a name that is not found, also npos, never
  // wins. With no match at all the result stays \"0\".
  size_t best = std::string::npos;
  std::string protocol = "0";
  for (const auto& [name, number] : names) {
    size_t at = chain.find(name);
    // ":icmp" is also the start of ":icmpv6".
    while (at != std::string::npos && std::string(name) == ":icmp" && chain.compare(at, 7, ":icmpv6") == 0)
      at = chain.find(name, at + 1);
    // The smallest position is the outermost protocol. In a chain ending in \":icmp:ip:udp\", an
    // ICMP error quoting a UDP packet, ICMP comes first and the result is \"1\".
    if (at < best) {
      best = at;
      protocol = number;
    }
  }
  return protocol;
}

// What the records should say, from tshark: the sFlow fields of each flow
// sample from the capture, the packet fields from its sampled header
// (the -t stream of the same capture, one frame per flow sample).
std::vector<std::string> tsharkRows(const std::string& capture) {
  // A datagram may hold several flow samples, so one output row describes several: ';' separates
  // the columns and '|' the values inside a column. The columns are read below as f[0] to f[8] in
  // the order of these -e options.
  PeerResult s = runPeer({"tshark", "-r", capture, "-T", "fields", "-E", "separator=;", "-E", "aggregator=|",
                          "-e", "sflow.flow_sample.sampling_rate", "-e", "sflow_245.header.frame_length", "-e",
                          "sflow.flow_sample.input_interface", "-e", "sflow.flow_sample.output_interface_value",
                          "-e", "sflow.flow_sample.output_interface_format", "-e", "sflow_245.vlan.in", "-e",
                          "sflow_245.vlan.out", "-e", "sflow_245.srcAS", "-e", "sflow_245.dstAS"});
  EXPECT_EQ(s.exitCode, 0) << s.err;
  RunResult stream = runSflowdump({"-r", capture, "-t"});
  // occurrence=f keeps the first value of a field, which is the outer one when headers are nested.
  // The 13 columns become h[0] to h[12], so adding or moving an option means changing the indexes
  // below.
  PeerResult p = runPeer({"tshark", "-r", "-", "-T", "fields", "-E", "separator=;", "-E", "occurrence=f", "-e",
                          "eth.src", "-e", "eth.dst", "-e", "ieee8021ad.id", "-e", "vlan.id", "-e", "ip.src", "-e",
                          "ipv6.src", "-e", "ip.dst", "-e", "ipv6.dst", "-e", "tcp.srcport", "-e", "udp.srcport",
                          "-e", "tcp.dstport", "-e", "udp.dstport", "-e", "frame.protocols"},
                         stream.out);
  EXPECT_EQ(p.exitCode, 0) << p.err;
  std::vector<std::string> packets = splitLines(p.out);
  std::vector<std::string> rows;
  // Counts on across all capture frames, because the packet stream has one frame per flow sample
  // and knows nothing of the datagrams they came from.
  size_t packet = 0;
  for (const std::string& frame : splitLines(s.out)) {
    std::vector<std::string> f = split(frame, ';');
    if (f.size() < 9 || f[0].empty()) continue;  // counter samples only
    const size_t samples = split(f[0], '|').size();
    // Both counters advance together, also after the continue below, so one malformed row does not
    // shift the pairing of the rest. If the stream has too few packets the loop ends early, and
    // the caller notices the missing rows by their number. Taking value i for sample i relies on a
    // column having a value for each sample of the frame or for none.
    for (size_t i = 0; i < samples && packet < packets.size(); ++i, ++packet) {
      std::vector<std::string> h = split(packets[packet], ';');
      if (h.size() < 13) {
        ADD_FAILURE() << packets[packet];
        continue;
      }
      const std::string protocol = protocolOf(h[12]);
      // An ICMP error quotes the start of another packet, and tshark reports the ports of that
      // inner packet. The record describes the outer one, so its ports are expected to be 0.
      const bool icmp = protocol == "1" || protocol == "58";
      auto either = [](const std::string& a, const std::string& b, const std::string& none) {
        return !a.empty() ? a : !b.empty() ? b : none;
      };
      // The service tag is preferred to the customer tag, which gives the outer VLAN of a doubly
      // tagged frame; untagged frames give 0.
      const std::string vlan = either(h[2], h[3], "0");
      // The value is an interface index only when the format is 0. Under the other formats it is
      // something else, such as a count of interfaces, and the record is expected to say 0.
      const std::string outIf = nth(f[4], i, "0") == "0" ? nth(f[3], i, "0") : "0";
      // These 16 columns stand in the order in which kPythonReader prints its fields. The rows are
      // compared as whole strings, so a change in one place has to be made in the other.
      std::vector<std::string> row = {nth(f[1], i, ""),
                                      h[0],
                                      h[1],
                                      vlan,
                                      either(h[4], h[5], ""),
                                      either(h[6], h[7], ""),
                                      icmp ? "0" : either(h[8], h[9], "0"),
                                      icmp ? "0" : either(h[10], h[11], "0"),
                                      protocol,
                                      nth(f[0], i, ""),
                                      nth(f[2], i, "0"),
                                      outIf,
                                      nth(f[5], i, "0"),
                                      nth(f[6], i, "0"),
                                      nth(f[7], i, "0"),
                                      nth(f[8], i, "0")};
      std::string joined;
      for (size_t c = 0; c < row.size(); ++c) joined += (c ? ";" : "") + row[c];
      rows.push_back(joined);
    }
  }
  return rows;
}

TEST(FlowRecords, PythonReaderSeesWhatTsharkDecodes) {
  if (!haveProtoc() || !havePeer("tshark")) GTEST_SKIP() << "protoc or tshark is not installed";
  // Only the import is tried, to tell a missing module, which skips the test, from a reader that
  // fails, which has to count as an error.
  if (runPeer({"/usr/bin/python3", "-c", "import google.protobuf"}).exitCode != 0)
    GTEST_SKIP() << "python3-protobuf is not installed";
  for (const char* capture : kCaptures) {
    SCOPED_TRACE(capture);
    RunResult r = runSflowdump({"-r", capturePath(capture), "-b"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string file = writeTempFile(r.out, "records.bin");
    PeerResult py = runPeer({"/usr/bin/python3", "-c", kPythonReader, SFLOWDUMP_FLOW_PROTO, file});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::vector<std::string> read = splitLines(py.out);
    std::vector<std::string> expected = tsharkRows(capturePath(capture));
    ASSERT_EQ(read.size(), kFlowSamples.at(capture));
    // Equal sizes are asserted first, because the loop indexes both vectors with the same i.
    ASSERT_EQ(expected.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], expected[i]) << "record " << i;
  }
}

// ---- crafted samples: the fields that tshark does not show

struct CraftedCase {
  const char* name;
  Xdr datagram;
  // An entry may span several lines: \"mpls_ttl: 64\\nmpls_ttl: 63\\n\" also fixes the order of
  // the repeated values and that nothing stands between them.
  std::vector<std::string> lines;  // in protoc's text, each expected in the record
  // Bare field names, without colon or value. A field that is zero is not written, so this is how
  // a case demands that a value stay unset.
  std::vector<std::string> absent = {};
};

Xdr gatewayDatagram() {
  GatewayFields g;
  g.bgpNextHop = addressIPv4({198, 51, 100, 1});
  g.srcAs = 64500;
  // The expected record flattens both segments into one as_path. Its first AS, 64510, is expected
  // as next_hop_as and its last, 64512, as dst_as.
  g.path = {{kAsSequence, {64510, 64511}}, {kAsSet, {64512}}};
  // The first community is 65000:1 packed into 32 bits: 65000 * 65536 + 1 = 4259840001, the number
  // looked for in the text.
  g.communities = {0xFDE80001, 100};
  return datagram({flowSample(FlowSampleFields{}, {ipv4DataRecord(IPv4DataFields{}),
                                                   extendedRouterRecord(addressIPv4({192, 0, 2, 254}), 24, 16),
                                                   extendedGatewayRecord(g)})});
}

Xdr discardDatagram(uint32_t reason) {
  DiscardSampleFields d;
  d.input = 3;
  // Deliberately not zero: the ACL case expects no out_if, which would prove nothing if the sample
  // named no output.
  d.output = 9;
  d.reason = reason;
  return datagram({discardSample(d, {ipv4DataRecord(IPv4DataFields{})})});
}

Xdr samplerDatagram() {
  DatagramHeader h;
  // Domain, sequence and source all differ from one another, so a mix-up shows: 7 is expected as
  // observation_domain_id, 300 as sequence_num and 1234 as observation_point_id.
  h.subId = 7;
  h.sequence = 300;
  FlowSampleFields f;
  f.sourceIndex = 1234;
  f.rate = 4096;
  f.input = 3;
  f.outputFormat = 2;  // several interfaces
  // With format 2 this is a number of interfaces, not interface 2, so the case expects out_if to
  // be absent.
  f.output = 2;
  return datagram(h, {flowSampleExpanded(f, {ipv4DataRecord(IPv4DataFields{})})});
}

// Two MPLS label stack entries behind two VLAN tags.
Xdr mplsDatagram() {
  Bytes frame = ethernetTaggedHeader({2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1},
                                     {{kEtherTypeServiceVlan, 0, 100}, {kEtherTypeVlan, 0, 200}}, 0x8847);
  Xdr labels;
  // The third argument marks the bottom of the stack, set on the second entry alone; a reader that
  // ignored it would take the padding that follows for more labels.
  labels.u32(mplsLabelEntry(1000, 0, false, 64)).u32(mplsLabelEntry(2000, 0, true, 63));
  frame.insert(frame.end(), labels.data().begin(), labels.data().end());
  // Two tags make the Ethernet header 22 bytes and the labels add 8, so 34 zero bytes follow. The
  // first of them has the version nibble 0, which is neither IPv4 nor IPv6.
  frame.resize(64, 0);
  return datagram({flowSample(FlowSampleFields{}, {sampledHeaderRecord(SampledHeaderFields{.header = frame})})});
}

// IPv6 with a segment routing header of two segments, then a fragment
// header, then UDP.
Xdr srv6Datagram() {
  IPv6Fields ip;
  // The headers are chained by hand: 43 announces the routing header, whose first byte 44
  // announces the fragment header, which in turn names UDP. Changing one header means correcting
  // the number in the one before it.
  ip.nextHeader = 43;
  ip.flowLabel = 0xABCDE;
  // The length byte leaves out the first 8 bytes, so 4 units of 8 are the 32 bytes of the two
  // 16-byte segments appended below. Another number of segments needs another length and last
  // entry.
  Bytes routing = {44, 4, 4, 1, 1, 0, 0, 0};  // next, 4 x 8 bytes, type 4, 1 left, last entry 1
  for (uint8_t s = 1; s <= 2; ++s) {
    Bytes segment = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s};
    routing.insert(routing.end(), segment.begin(), segment.end());
  }
  // Offset and flags share 16 bits: 0x0019 is 25 = (3 << 3) | 1, an offset of 3 units with the M
  // bit set. The identification 0x12345678 appears as 305419896.
  Bytes fragment = {kIpProtocolUdp, 0, 0x00, 0x19, 0x12, 0x34, 0x56, 0x78};  // offset 3, M
  Bytes frame = packetBytes({ethernetHeader({2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1}, 0x86DD), ipv6Header(ip), routing,
                             fragment, udpHeader(5000, 53, 8)});
  return datagram({flowSample(FlowSampleFields{}, {sampledHeaderRecord(SampledHeaderFields{.header = frame})})});
}

// An IPv4 fragment with DF clear and MF set, ICMP inside.
Xdr ipv4FlagsDatagram() {
  IPv4Fields ip;
  ip.identification = 0x4321;
  // MF is the lowest of the three flag bits, so ip_flags is expected to be 1. The offset stays 0,
  // and fragment_offset is therefore among the absent fields.
  ip.moreFragments = true;
  ip.protocol = kIpProtocolIcmp;
  ip.tos = 0xB8;
  Bytes frame = packetBytes({ethernetHeader({2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1}, 0x0800), ipv4Header(ip, 8),
                             icmpHeader(3, 1), Bytes(4, 0)});
  return datagram({flowSample(FlowSampleFields{}, {sampledHeaderRecord(SampledHeaderFields{.header = frame})})});
}

// Version 2: the flat AS path, and an output word counting several
// interfaces.
Xdr version2Datagram() {
  DatagramHeader h;
  h.version = 2;
  FlowSampleFields f;
  f.rate = 512;
  f.input = 4;
  // The top bit marks the low bits as a count, here three interfaces, so no out_if is expected.
  f.output = 0x80000003;
  return datagram(h, {flowSampleV2V4(f, kPacketDataIPv4, ipv4DataBody(IPv4DataFields{}),
                                     {{kExtendedGatewayV2V4, extendedGatewayV2Body(64496, 64497, 64498,
                                                                                   {100, 200, 300})}})});
}

TEST(FlowRecords, CraftedSamplesGiveTheFieldsByHand) {
  if (!haveProtoc()) GTEST_SKIP() << "protoc (protobuf-compiler) is not installed";
  const std::vector<CraftedCase> cases = {
      {"gateway and router",
       gatewayDatagram(),
       {"next_hop: \"\\300\\000\\002\\376\"", "next_hop_as: 64510", "src_as: 64500", "dst_as: 64512",
        "src_net: 24", "dst_net: 16", "bgp_next_hop: \"\\3063d\\001\"", "bgp_communities: 4259840001",
        "bgp_communities: 100", "as_path: 64510\nas_path: 64511\nas_path: 64512\n"},
       {"forwarding_status"}},
      {"discard for an ACL", discardDatagram(258), {"forwarding_status: 129", "in_if: 3"},
       {"out_if", "sampling_rate"}},
      {"discard with TTL exceeded", discardDatagram(257), {"forwarding_status: 137"}},
      {"discard by RED", discardDatagram(260), {"forwarding_status: 139"}},
      {"discard by a policer", discardDatagram(261), {"forwarding_status: 138"}},
      {"discard of a packet too big", discardDatagram(262), {"forwarding_status: 133"}},
      {"discard, host unreachable", discardDatagram(1), {"forwarding_status: 131"}},
      {"discard, fragmentation needed", discardDatagram(4), {"forwarding_status: 133"}},
      {"discard, administratively prohibited", discardDatagram(13), {"forwarding_status: 129"}},
      {"discard for a reason without counterpart", discardDatagram(300), {"forwarding_status: 128"}},
      {"sampler", samplerDatagram(),
       {"sampling_rate: 4096", "sequence_num: 300", "in_if: 3", "observation_domain_id: 7",
        "observation_point_id: 1234"},
       {"out_if"}},
      {"MPLS behind two VLAN tags",
       mplsDatagram(),
       {"vlan_id: 100", "etype: 34887", "mpls_ttl: 64\nmpls_ttl: 63\n", "mpls_label: 1000\nmpls_label: 2000\n",
        "layer_stack: Ethernet\nlayer_stack: Dot1Q\nlayer_stack: Dot1Q\nlayer_stack: MPLS\n",
        "src_mac: 2199023255553", "dst_mac: 2199023255554"},
       {"src_vlan"}},
      {"SRv6 and an IPv6 fragment",
       srv6Datagram(),
       {"ipv6_flow_label: 703710", "fragment_id: 305419896", "fragment_offset: 3", "proto: 17", "src_port: 5000",
        "dst_port: 53",
        "ipv6_routing_header_addresses: \" \\001\\r\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\001\"\n"
        "ipv6_routing_header_addresses: \" \\001\\r\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\002\"\n",
        "ipv6_routing_header_seg_left: 1",
        "layer_stack: Ethernet\nlayer_stack: IPv6\nlayer_stack: IPv6HeaderRouting\nlayer_stack: IPv6HeaderFragment\n"
        "layer_stack: UDP\n"}},
      {"version 2",
       version2Datagram(),
       {"sampling_rate: 512", "in_if: 4", "src_as: 64497", "next_hop_as: 100", "dst_as: 300",
        "as_path: 100\nas_path: 200\nas_path: 300\n"},
       {"out_if", "bgp_communities"}},
      {"IPv4 flags and ICMP",
       ipv4FlagsDatagram(),
       {"ip_flags: 1", "fragment_id: 17185", "ip_tos: 184", "icmp_type: 3", "icmp_code: 1",
        "layer_stack: Ethernet\nlayer_stack: IPv4\nlayer_stack: ICMP\n"},
       {"src_port", "dst_port", "fragment_offset"}},
  };
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = decodeDatagrams({c.datagram}, {"-b"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> records = splitRecords(r.out);
    // Has to stop the test on a mismatch, since records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    std::string text = protocDecode(records[0]);
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The newline in front ties the key to the start of a line, and the colon behind keeps out_if
    // from matching out_if_name.
    for (const std::string& key : c.absent)
      EXPECT_EQ(text.find("\n" + key + ":"), std::string::npos) << key << "\n" << text;
  }
}

// Interface 5 named beside a generic interface block, interface 7 by the
// sample's source id; then a flow sample from 5 to 7.
std::vector<Xdr> namingDatagrams() {
  FlowSampleFields f;
  f.input = 5;
  f.output = 7;
  std::vector<uint64_t> ifIndex5 = {5};
  // The counter samples come first, so both names are known when the flow sample is written. The
  // first sample has source index 99, which shows that \"eth5\" is tied to the interface block's
  // index 5 and not to the source. The second has no such block and leaves only source index 7.
  // The quotes in its name have to be escaped in JSON.
  return {
      datagram({counterSample(1, 0, 99, {fixedCounterBlock(kGenericInterfaceLayout, ifIndex5),
                                         tagged(counterTag::kPortName, Xdr().str("eth5"))}),
                counterSample(2, 0, 7, {tagged(counterTag::kPortName, Xdr().str("uplink \"7\""))})}),
      datagram({flowSample(f, {ipv4DataRecord(IPv4DataFields{})})}),
  };
}

TEST(FlowRecords, CounterSamplesWriteNothingButNameTheInterfaces) {
  const std::vector<Xdr> datagrams = namingDatagrams();
  RunResult json = decodeDatagrams(datagrams, {"-J"});
  std::vector<Json> lines = parseJsonLines(json.out);
  // Two counter samples and one flow sample go in, and a single line may come out.
  ASSERT_EQ(lines.size(), 1u) << json.out;
  EXPECT_EQ(lines[0]["in_if_name"].str(), "eth5");
  EXPECT_EQ(lines[0]["out_if_name"].str(), "uplink \"7\"");
  RunResult proto = decodeDatagrams(datagrams, {"-b"});
  EXPECT_EQ(splitRecords(proto.out).size(), 1u);
}

// ---- the JSON lines and their schema

const char* const kPythonSchemaCheck = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
n = 0
for line in open(sys.argv[2], encoding='ascii'):
    for error in validator.iter_errors(json.loads(line)):
        print('line', n + 1, error.message[:300], list(error.path), file=sys.stderr)
        sys.exit(1)
    n += 1
print(n)
)";

// The fuzz seeds: every kind of sample and record this program decodes,
// and malformed ones. Each flow and discard sample gives one record,
// alike in both encodings, and python3-protobuf reads every one.
TEST(FlowRecords, FuzzSeedsGiveTheSameRecordsInBothEncodings) {
  if (!haveProtoc() || runPeer({"/usr/bin/python3", "-c", "import google.protobuf"}).exitCode != 0)
    GTEST_SKIP() << "protoc or python3-protobuf is not installed";
  const std::string seeds = seedCapture();
  RunResult json = runSflowdump({"-r", seeds, "-J"});
  RunResult proto = runSflowdump({"-r", seeds, "-b"});
  // The seeds include malformed input, so the exit code need not be 0; it only has to be the same
  // for both encodings.
  ASSERT_EQ(json.exitCode, proto.exitCode);
  std::vector<Json> lines = parseJsonLines(json.out);
  // Guards against passing on next to nothing: two empty outputs would otherwise agree.
  ASSERT_GT(lines.size(), 50u);
  std::string file = writeTempFile(proto.out, "seeds.bin");
  PeerResult py = runPeer({"/usr/bin/python3", "-c", kPythonReader, SFLOWDUMP_FLOW_PROTO, file});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  std::vector<std::string> read = splitLines(py.out);
  ASSERT_EQ(read.size(), lines.size());
  for (size_t i = 0; i < read.size(); ++i) {
    // Record i of one encoding is compared with line i of the other, which relies on both runs
    // writing in the same order. The indexes follow the column order of kPythonReader, and an
    // unset address is the empty string on both sides.
    const Json& l = lines[i];
    std::vector<std::string> fields = split(read[i], ';');
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[0], l["bytes"].str()) << i;
    EXPECT_EQ(fields[1], l["src_mac"].str()) << i;
    EXPECT_EQ(fields[4], l["src_addr"].str()) << i;
    EXPECT_EQ(fields[5], l["dst_addr"].str()) << i;
    EXPECT_EQ(fields[6], l["src_port"].str()) << i;
    EXPECT_EQ(fields[9], l["sampling_rate"].str()) << i;
    EXPECT_EQ(fields[15], l["dst_as"].str()) << i;
  }
  std::string jsonFile = writeTempFile(json.out, "seeds.json");
  // A plain return, not a skip: the two encodings have been compared by now, and that result
  // should stand even where jsonschema is missing.
  if (runPeer({"/usr/bin/python3", "-c", "import jsonschema"}).exitCode != 0) return;
  PeerResult schema = runPeer({"/usr/bin/python3", "-c", kPythonSchemaCheck, SFLOWDUMP_FLOW_SCHEMA, jsonFile});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;
}

TEST(FlowRecords, JsonLinesOfCapturesAndCraftedSamplesMatchTheSchema) {
  if (runPeer({"/usr/bin/python3", "-c", "import jsonschema"}).exitCode != 0)
    GTEST_SKIP() << "python3-jsonschema is not installed";
  // Gathers the lines from all sources so that one run of the schema checker covers them.
  std::string all;
  for (const char* capture : kCaptures) {
    RunResult r = runSflowdump({"-r", capturePath(capture), "-J"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseJsonLines(r.out).size(), kFlowSamples.at(capture));
    all += r.out;
  }
  // The checks below address these lines by position: 0 is the gateway sample, 2 MPLS, 3 SRv6 and
  // 4 the IPv4 fragment.
  RunResult crafted = decodeDatagrams({gatewayDatagram(), discardDatagram(258), mplsDatagram(), srv6Datagram(),
                                       ipv4FlagsDatagram(), samplerDatagram()},
                                      {"-J"});
  std::vector<Json> lines = parseJsonLines(crafted.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["as_path"].items.size(), 3u);
  EXPECT_EQ(lines[0]["src_net"].str(), "192.0.2.0/24");
  EXPECT_EQ(lines[0]["dst_net"].str(), "192.0.0.0/16");
  EXPECT_EQ(lines[0]["bgp_next_hop"].str(), "198.51.100.1");
  // 0x8847 is expected as its decimal number, unlike 0x0800, which is written as \"IPv4\".
  EXPECT_EQ(lines[2]["etype"].str(), "34887");
  EXPECT_EQ(lines[3]["ipv6_routing_header_addresses"][1].str(), "2001:db8::2");
  EXPECT_EQ(lines[4]["proto"].str(), "ICMP");
  all += crafted.out;
  RunResult named = decodeDatagrams(namingDatagrams(), {"-J"});
  // The interface name keys are missing from the plain record's line, so this makes sure that a
  // line with them reaches the schema check.
  ASSERT_NE(named.out.find("\"in_if_name\":\"eth5\""), std::string::npos) << named.out;
  all += named.out;
  std::string file = writeTempFile(all, "records.json");
  PeerResult py = runPeer({"/usr/bin/python3", "-c", kPythonSchemaCheck, SFLOWDUMP_FLOW_SCHEMA, file});
  EXPECT_EQ(py.exitCode, 0) << py.err;
  // The checker stops with status 1 at the first invalid line and otherwise prints how many it
  // read. Comparing that number with the newlines written shows that no line was left unchecked.
  EXPECT_EQ(py.out, std::to_string(countLines(all)) + "\n");
}

}  // namespace
