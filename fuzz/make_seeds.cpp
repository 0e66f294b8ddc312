// Writes the seed corpora of the two fuzz targets:
//
//   make_seeds DATAGRAM_DIR CAPTURE_DIR EXAMPLES_DIR
//
// Datagram seeds: every datagram of the real agent captures, the
// benchmark's realistic datagrams, and datagrams built with the test kit
// that carry every flow record and counter block the decoders know, in
// versions 2, 4 and 5. Capture seeds: the real captures cut to a few
// records, and small files in the other byte order, with nanosecond
// magic and with bare datagrams (link type 147).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/app_records.h"
#include "kit/counter_blocks.h"
#include "kit/pcap.h"
#include "kit/sflow.h"
#include "traffic.h"

namespace {

// 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header. This fits only frames without a VLAN tag
// and without IPv4 options; in other frames the cut would fall at the wrong byte.
constexpr size_t kEthernetIPv4UdpLength = 42;

// A file that cannot be opened comes back as an empty string, not as an error: framesOf then finds
// no frames in it and firstRecords returns an empty seed.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // A failed open leaves the stream in its failed state, so this test also catches a directory
  // that does not exist; none is created here.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string asString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The Ethernet frames of a classic little-endian pcap file.
std::vector<std::string> framesOf(const std::string& file) {
  std::vector<std::string> frames;
  // Skips the 24-byte file header, then goes on only while a whole 16-byte record header is left.
  for (size_t at = 24; at + 16 <= file.size();) {
    // The captured length sits after the two 4-byte timestamp fields. Each char goes through
    // uint8_t because a signed char of 0x80 or more would spread its sign bit over the higher
    // bytes, and the top byte is widened to uint32_t before it is shifted into bit 31.
    uint32_t caplen = static_cast<uint8_t>(file[at + 8]) | static_cast<uint8_t>(file[at + 9]) << 8 |
                      static_cast<uint8_t>(file[at + 10]) << 16 |
                      static_cast<uint32_t>(static_cast<uint8_t>(file[at + 11])) << 24;
    at += 16;
    // A record cut off by the end of the file is dropped; substr alone would return it shortened
    // without a sign.
    if (at + caplen > file.size()) break;
    frames.push_back(file.substr(at, caplen));
    at += caplen;
  }
  return frames;
}

// 58 bytes: 12 of MAC addresses, a tag for VLAN 10 and the EtherType (18 in all), then 20 of IPv4
// and 20 of TCP, a SYN from port 12345 to 80. wirelessPayload cuts at offset 18, so a change to
// the link layer part must be carried over there.
std::vector<uint8_t> ethernetIPv4TcpHeader() {
  std::vector<uint8_t> h = {0x00, 0x1b, 0x21, 0x3c, 0x00, 0x01, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56,
                            0x81, 0x00, 0x00, 0x0a, 0x08, 0x00,
                            0x45, 0x00, 0x00, 0x3c, 0x12, 0x34, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00,
                            10, 0, 0, 1, 10, 0, 0, 2,
                            0x30, 0x39, 0x00, 0x50, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02, 0xff, 0xff,
                            0, 0, 0, 0};
  return h;
}

// 40 bytes of IPv6 header and 8 of UDP, port 1234 to 53. Both length fields say 16, so the header
// describes 8 payload bytes that are not included, as in a sampled packet cut short.
std::vector<uint8_t> ipv6UdpHeader() {
  std::vector<uint8_t> h = {0x60, 0, 0, 0, 0, 16, 17, 64};
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < 16; ++i) h.push_back(i == 0 ? 0x20 : (i == 15 ? side + 1 : 0));
  for (uint8_t b : {0x04, 0xd2, 0x00, 0x35, 0x00, 0x10, 0x00, 0x00}) h.push_back(b);
  return h;
}

Xdr sampledHeader(uint32_t protocol, const std::vector<uint8_t>& bytes) {
  Xdr body;
  // Protocol, original frame length, bytes stripped, header length. The 58-byte TCP header gives
  // 62, 4 and 58: the frame counts the 4 stripped bytes, the header does not.
  body.u32(protocol).u32(static_cast<uint32_t>(bytes.size() + 4)).u32(4).u32(static_cast<uint32_t>(bytes.size()));
  body.bytes(bytes);
  return tagged(sflowTag(0, 1), body);
}

// Flow records of every kind the decoders know, in version 5 form.
std::vector<Xdr> everyFlowRecord() {
  std::vector<Xdr> r;
  r.push_back(sampledHeader(1, ethernetIPv4TcpHeader()));
  // Protocol 12 is IPv6 with no Ethernet header in front, so decoding starts directly at the IP
  // layer.
  r.push_back(sampledHeader(12, ipv6UdpHeader()));
  Xdr ethernet;
  ethernet.u32(64).mac({0x52, 0x54, 0, 1, 2, 3}).mac({0, 0x1b, 0x21, 4, 5, 6}).u32(0x0800);
  r.push_back(tagged(sflowTag(0, 2), ethernet));
  Xdr ipv4;
  ipv4.u32(60).u32(6).raw({10, 0, 0, 1}).raw({10, 0, 0, 2}).u32(12345).u32(80).u32(0x12).u32(0);
  r.push_back(tagged(sflowTag(0, 3), ipv4));
  Xdr ipv6;
  ipv6.u32(80).u32(17);
  // One run of 32 bytes fills both addresses: 0 to 15 is the source, 16 to 31 the destination.
  for (int i = 0; i < 32; ++i) ipv6.u8(static_cast<uint8_t>(i));
  ipv6.u32(53).u32(4000).u32(0).u32(0);
  r.push_back(tagged(sflowTag(0, 4), ipv6));
  r.push_back(tagged(sflowTag(0, 1001), Xdr().u32(10).u32(1).u32(20).u32(2)));
  r.push_back(tagged(sflowTag(0, 1002), Xdr().addr6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).u32(64).u32(48)));
  Xdr gateway;
  gateway.addr4(192, 0, 2, 1).u32(65000).u32(64500).u32(64501);
  // An AS path of two segments, each as type, count and members: a sequence (2) of 64510 and
  // 64511, then a set (1) of 64512 and 64513.
  gateway.u32(2).u32(2).u32(2).u32(64510).u32(64511).u32(1).u32(2).u32(64512).u32(64513);
  // One community, 65000:100 (0xFDE8 is 65000, 0x64 is 100), then the local preference.
  gateway.u32(1).u32(0xFDE80064).u32(100);
  r.push_back(tagged(sflowTag(0, 1003), gateway));
  r.push_back(tagged(sflowTag(0, 1004), Xdr().u32(106).str("alice").u32(106).str("bob")));
  r.push_back(tagged(sflowTag(0, 1005), Xdr().u32(1).str("/index.html").str("www.example.com")));
  Xdr mpls;
  // After the next hop come two label stacks, each led by its count: 1000 and 2000 incoming, 3000
  // outgoing.
  mpls.addr4(10, 9, 9, 9).u32(2).u32(1000).u32(2000).u32(1).u32(3000);
  r.push_back(tagged(sflowTag(0, 1006), mpls));
  r.push_back(tagged(sflowTag(0, 1007), Xdr().addr4(203, 0, 113, 1).addr4(198, 51, 100, 2)));
  r.push_back(tagged(sflowTag(0, 1008), mplsNamedBody("tunnel-a", 7, 8)));
  r.push_back(tagged(sflowTag(0, 1009), mplsNamedBody("vc-b", 9, 10)));
  r.push_back(tagged(sflowTag(0, 1010), mplsNamedBody("ftn-c", 11)));
  r.push_back(tagged(sflowTag(0, 1011), Xdr().u32(24)));
  // Each entry is a whole tag, TPID 0x8100 above the VLAN number: VLANs 100 and 200.
  r.push_back(tagged(sflowTag(0, 1012), vlanTunnelBody({0x81000064, 0x810000c8})));
  Radio80211Rx rx;
  rx.ssid = "lab";
  rx.channel = 6;
  rx.speed = 54000000;
  r.push_back(tagged(sflowTag(0, 1014), radio80211RxBody(rx)));
  Radio80211Tx tx;
  tx.ssid = "lab";
  tx.transmissions = 2;
  r.push_back(tagged(sflowTag(0, 1015), radio80211TxBody(tx)));
  r.push_back(tagged(sflowTag(0, 2100), socket4Body(6, {10, 0, 0, 1}, {10, 0, 0, 2}, 80, 40000)));
  r.push_back(tagged(sflowTag(0, 2101), socket6Body(17, {0x20, 1}, {0x20, 2}, 53, 40001)));
  MemcacheOp op;
  op.key = "user:42";
  op.command = 1;
  r.push_back(tagged(sflowTag(0, 2200), memcacheBody(op)));
  HttpRequest http;
  http.uri = "/a?b=c";
  http.host = "example.com";
  http.userAgent = "curl/8";
  http.mimeType = "text/html";
  http.bytes = 1234;
  r.push_back(tagged(sflowTag(0, 2201), httpRequestBody(http)));
  AppTransaction t;
  t.pool = "pool";
  t.transaction = "checkout";
  t.operation = "pay";
  t.status = "ok";
  r.push_back(tagged(kTagAppTransaction, appTransactionBody(t)));
  return r;
}

// An 802.11 data frame as the payload record 0:1013 carries it (cipher
// suite 0, then a sampled header of protocol 15).
Xdr wirelessPayload() {
  std::vector<uint8_t> frame = {0x08, 0x02, 0, 0};
  for (int i = 0; i < 24; ++i) frame.push_back(static_cast<uint8_t>(i));
  for (uint8_t b : {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}) frame.push_back(b);
  std::vector<uint8_t> ip = ethernetIPv4TcpHeader();
  // The SNAP header above already ends in EtherType 0x0800, so the 18 link layer bytes are left
  // out and the IPv4 header follows at once.
  frame.insert(frame.end(), ip.begin() + 18, ip.end());
  Xdr body;
  // sampledHeader does not fit here: it writes no cipher suite, claims 4 stripped bytes and tags
  // the record 0:1.
  body.u32(0).u32(15).u32(static_cast<uint32_t>(frame.size())).u32(0).u32(static_cast<uint32_t>(frame.size())).bytes(frame);
  return tagged(sflowTag(0, 1013), body);
}

std::vector<Xdr> everyCounterBlock() {
  std::vector<Xdr> b;
  // The list is kept by hand: a layout added to the kit gets no seed until it is named here. The
  // two blocks after the loop are built by functions of their own, as their length varies with
  // their content.
  for (const FixedCounterLayout* layout :
       {&kGenericInterfaceLayout, &kEthernetLayout, &kTokenRingLayout, &kVgLayout, &kVlanLayout, &k80211Layout,
        &kProcessorLayout, &kRadioLayout, &kHostParentLayout, &kHostCpuLayout, &kHostMemoryLayout,
        &kHostDiskIoLayout, &kHostNetIoLayout, &kVirtNodeLayout, &kVirtCpuLayout, &kVirtMemoryLayout,
        &kVirtDiskIoLayout, &kVirtNetIoLayout, &kMemcacheLayout, &kHttpLayout, &kAppTransactionsLayout})
    b.push_back(fixedCounterBlock(*layout));
  b.push_back(tagged(counterTag::kHostDescription,
                     hostDescriptionBody("host-1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 3, 2, "6.1")));
  b.push_back(tagged(counterTag::kHostAdapters, hostAdaptersBody({{2, {{0x52, 0x54, 0, 0, 0, 1}}}})));
  return b;
}

// Returns four datagrams, two for version 2 and then two for version 4. Within a version, the
// first has two flow samples and a counter sample, the second a lone counter sample.
std::vector<Xdr> version2And4Datagrams() {
  std::vector<Xdr> out;
  FlowSampleFields f;
  f.rate = 100;
  f.input = 3;
  f.output = 4;
  std::vector<uint8_t> header = ethernetIPv4TcpHeader();
  Xdr headerData;
  // Unlike version 5, these versions have no field for stripped bytes, so only protocol, frame
  // length and header length come before the bytes.
  headerData.u32(1).u32(static_cast<uint32_t>(header.size())).u32(static_cast<uint32_t>(header.size())).bytes(header);
  Xdr ipv4Data;
  ipv4Data.u32(60).u32(17).raw({10, 0, 0, 1}).raw({10, 0, 0, 2}).u32(53).u32(4000).u32(0).u32(0);
  // The user record has no character set numbers and the URL record no host, both of which the
  // version 5 forms in everyFlowRecord carry.
  std::vector<ExtendedRecord> extended = {
      {1, Xdr().u32(10).u32(1).u32(20).u32(2)},
      {2, Xdr().addr4(10, 0, 0, 254).u32(24).u32(16)},
      {4, Xdr().str("alice").str("bob")},
      {5, Xdr().u32(1).str("/x")},
  };
  Xdr gateway4;
  // Version 4 splits the AS path into typed segments and adds communities and local preference;
  // the version 2 body below is a plain counted list of AS numbers.
  gateway4.u32(65000).u32(64500).u32(64501).u32(1).u32(2).u32(1).u32(64510).u32(1).u32(7).u32(100);
  Xdr gateway2;
  gateway2.u32(65000).u32(64500).u32(64501).u32(2).u32(64510).u32(64511);
  Xdr counters;
  // The Ethernet counters follow the interface counters with no tag between them; only the block
  // type passed to counterSampleV2V4 (2 here, 1 for interface counters alone) tells how far the
  // body reaches.
  counters.append(fixedCounterBody(kGenericInterfaceLayout)).append(fixedCounterBody(kEthernetLayout));
  for (uint32_t version : {2u, 4u}) {
    DatagramHeader h;
    h.version = version;
    std::vector<ExtendedRecord> all = extended;
    // Both versions use record type 3 for the gateway, so its form depends on the datagram version
    // alone. The copy keeps one version's gateway out of the other's list.
    all.push_back({3, version == 2 ? gateway2 : gateway4});
    out.push_back(datagram(h, {flowSampleV2V4(f, 1, headerData, all), flowSampleV2V4(f, 2, ipv4Data, {}),
                               counterSampleV2V4(1, 5, 30, 2, counters)}));
    out.push_back(datagram(h, {counterSampleV2V4(2, 5, 30, 1, fixedCounterBody(kGenericInterfaceLayout))}));
  }
  return out;
}

// The order of the result matters: captureSeeds takes its datagrams from the end, and writeAll
// names files by position.
std::vector<std::string> datagramSeeds(const std::string& examples) {
  std::vector<std::string> seeds;
  // Frames of 42 bytes or fewer carry no UDP payload and give no seed.
  for (const char* name : {"ovs_rate1_hdr128.pcap", "pmacct_veth_vlan_rate2.pcap"})
    for (const std::string& frame : framesOf(readFile(examples + "/" + name)))
      if (frame.size() > kEthernetIPv4UdpLength) seeds.push_back(frame.substr(kEthernetIPv4UdpLength));

  TrafficGenerator traffic(3);
  for (DatagramKind kind : {DatagramKind::Flows, DatagramKind::FlowsAndInterfaces, DatagramKind::FlowsAndHost})
    seeds.push_back(asString(traffic.next(kind)));

  FlowSampleFields f;
  f.rate = 10;
  std::vector<Xdr> records = everyFlowRecord();
  seeds.push_back(datagram({flowSample(f, records)}).str());
  seeds.push_back(datagram({flowSampleExpanded(f, records), flowSample(f, {wirelessPayload()})}).str());
  // Each record once more alone, so that the fuzzer also has a short input for each kind, not only
  // the long ones holding them all.
  for (const Xdr& record : records) seeds.push_back(datagram({flowSample(f, {record})}).str());
  std::vector<Xdr> blocks = everyCounterBlock();
  seeds.push_back(datagram({counterSample(1, 0, 1, blocks), counterSampleExpanded(2, 0, 2, blocks)}).str());
  for (const Xdr& d : version2And4Datagrams()) seeds.push_back(d.str());
  return seeds;
}

// Copies the file header and whole records byte for byte. Three records of 60 captured bytes end
// at 24 + 3 * 76 = 252.
std::string firstRecords(const std::string& file, size_t records) {
  size_t at = 24;
  for (size_t i = 0; i < records && at + 16 <= file.size(); ++i) {
    // Reads only the low two length bytes, which is enough for records under 65536 bytes.
    uint32_t caplen = static_cast<uint8_t>(file[at + 8]) | static_cast<uint8_t>(file[at + 9]) << 8;
    at += 16 + caplen;
  }
  // When the last record claims more than the file holds, `at` lies past the end and the whole
  // file is returned.
  return file.substr(0, at < file.size() ? at : file.size());
}

std::vector<std::string> captureSeeds(const std::string& examples, const std::vector<std::string>& datagrams) {
  std::vector<std::string> seeds;
  for (const char* name : {"ovs_rate1_hdr128.pcap", "pmacct_veth_vlan_rate2.pcap"})
    seeds.push_back(firstRecords(readFile(examples + "/" + name), 3));

  PcapOptions swapped;
  swapped.swapped = true;
  PcapOptions nanosecond;
  nanosecond.magic = 0xA1B23C4D;
  PcapOptions bare;
  bare.linktype = 147;
  PcapOptions padded;
  padded.pad = 4;
  // Each variant changes one option from the defaults, so each seed shows one format difference.
  for (const PcapOptions& o : {swapped, nanosecond, bare, padded}) {
    PcapWriter w(o);
    for (size_t i = 0; i < 3 && i < datagrams.size(); ++i) {
      // Counts back from the end; the loop bound keeps the index from wrapping when there are
      // fewer than three. With the present order these are the second version 4 datagram, the
      // first one, and the second version 2 datagram.
      const std::string& d = datagrams[datagrams.size() - 1 - i];
      Xdr x;
      x.raw(d.data(), d.size());
      w.datagram(x, 1700000000 + static_cast<uint32_t>(i));
    }
    seeds.push_back(w.str());
  }
  return seeds;
}

void writeAll(const std::string& dir, const char* prefix, const std::vector<std::string>& seeds) {
  // A rerun overwrites files of the same number but removes none, so a shorter list leaves older
  // seeds behind.
  for (size_t i = 0; i < seeds.size(); ++i) writeFile(dir + "/" + prefix + std::to_string(i), seeds[i]);
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds DATAGRAM_DIR CAPTURE_DIR EXAMPLES_DIR\n");
    return 2;
  }
  std::vector<std::string> datagrams = datagramSeeds(argv[3]);
  writeAll(argv[1], "datagram-", datagrams);
  writeAll(argv[2], "capture-", captureSeeds(argv[3], datagrams));
  return 0;
}
