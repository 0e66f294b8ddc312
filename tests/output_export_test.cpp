// NetFlow version 9 and IPFIX export: crafted samples decoded in-process
// or by the program, sent to a loopback socket and read back by the kit's
// collector (kit/ipfix), which checks the framing and learns the templates.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <thread>
#include <cstdlib>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/ipfix.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sampled_packets.h"
#include "kit/sflow.h"
#include "output/export/export_domains.h"

using namespace sampled;
using namespace std::chrono_literals;

namespace {

// IANA information elements the tests read.
enum : uint16_t {
  kOctets = 1,
  kPackets = 2,
  kProtocol = 4,
  kTos = 5,
  kTcpFlags = 6,
  kSrcPort = 7,
  kSrcIPv4 = 8,
  kSrcMask = 9,
  kInput = 10,
  kDstPort = 11,
  kDstIPv4 = 12,
  kDstMask = 13,
  kOutput = 14,
  kNextHopIPv4 = 15,
  kSrcAs = 16,
  kDstAs = 17,
  kFlowEnd = 21,
  kFlowStart = 22,
  kSrcIPv6 = 27,
  kDstIPv6 = 28,
  kSrcMaskIPv6 = 29,
  kDstMaskIPv6 = 30,
  kIcmpTypeCode = 32,
  kSamplingInterval = 34,
  kSamplingAlgorithm = 35,
  kSrcMac = 56,
  kVlan = 58,
  kPostVlan = 59,
  kNextHopIPv6 = 62,
  kDstMac = 80,
  kForwardingStatus = 89,
  kFlowStartMillis = 152,
  kFlowEndMillis = 153,
  kAgentIPv4 = 403,
  kAgentIPv6 = 404,
};

// The capture records' time: 2023-11-14 22:13:20.250 UTC. NetFlow
// version 9 gives flow times in the exporter's uptime, the milliseconds
// since the UTC midnight before the export time's day (2023-11-13 00:00,
// 1699833600 s): 166400000 at the header's second, 166400250 at the
// record's time. IPFIX gives them in milliseconds since 1970.
constexpr uint32_t kCaptureSeconds = 1700000000;
constexpr uint32_t kCaptureMicros = 250000;
constexpr uint32_t kExportUptime = 166400000;
constexpr uint32_t kRecordUptime = 166400250;
constexpr uint64_t kRecordMillis = 1700000000250;

const Mac kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kMacB = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
const IPv6 kV6a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const IPv6 kV6b = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};

Xdr headerSample(const Bytes& frame, uint32_t frameLength, FlowSampleFields f, std::vector<Xdr> extra = {}) {
  extra.insert(extra.begin(), sampledHeaderRecord(firstBytes(frame, 128), frameLength));
  return flowSample(f, extra);
}

// TCP from MAC B to MAC A, 1518-byte frame (IP 1518 - 14 - 4 stripped =
// 1500 bytes), rate 512, VLAN 10 in and 20 out, next hop 10.0.0.254 with
// masks 24 and 16, source AS 65001 (peer 65002), AS path 64513 65546.
Xdr routedTcpSample() {
  Bytes frame = ethernetFrame(
      kMacA, kMacB, kEtherTypeIPv4,
      ipv4Packet({{192, 168, 1, 1}, {192, 168, 1, 2}, 6, 0x10}, tcpSegment(1234, 80, 0x18, filler(1460))));
  return headerSample(frame, 1518, {.rate = 512, .input = 3, .output = 5},
                      {extendedSwitchRecord(10, 20), extendedRouterRecord({10, 0, 0, 254}, 24, 16),
                       extendedGatewayRecord(65001, 65002, {64513, 65546})});
}

// UDP over IPv6 in a frame tagged with VLAN 30: 18 + 40 + 8 + 50 = 116
// bytes, 120 on the wire with the 4 stripped, so IP 98 bytes; rate 2.
Xdr udpIPv6Sample() {
  Bytes frame =
      ethernetFrame(kMacB, kMacA, kEtherTypeIPv6, ipv6Packet(kV6a, kV6b, 17, udpDatagram(5353, 53, filler(50))), 30);
  return headerSample(frame, 120, {.rate = 2, .input = 7, .output = 8});
}

// ICMP echo request, 14 + 20 + 8 + 56 + 4 = 102 bytes: IP 84 bytes, rate 1.
Xdr icmpEchoSample() {
  Bytes frame = ethernetFrame(kMacA, kMacB, kEtherTypeIPv4,
                              ipv4Packet({{10, 2, 2, 1}, {10, 2, 2, 2}, 1}, icmpMessage(8, 0, filler(56))));
  return headerSample(frame, 102, {.rate = 1, .input = 6, .output = 7});
}

// No IP header: an ARP frame, and a sample with only a switch record.
Xdr arpSample() {
  Bytes frame = ethernetFrame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kMacA, 0x0806, filler(28));
  return headerSample(frame, 64, {.rate = 1});
}
Xdr switchOnlySample() { return flowSample({.rate = 1}, {extendedSwitchRecord(5, 6)}); }

std::string captureOf(const std::vector<Xdr>& datagrams) {
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  for (const Xdr& d : datagrams) pcap.record(d.data(), kCaptureSeconds, {}, kCaptureMicros);
  return writeTempFile(pcap.str());
}

// Three agents' datagrams, one sample each: 192.0.2.1 up for 0 ms,
// 192.0.2.2 whose sample was dropped by ACL (dropCode 258), and the IPv6
// agent 2001:db8::9.
std::string threeAgentsCapture() {
  const Bytes icmp = ethernetFrame(kMacA, kMacB, kEtherTypeIPv4,
                                   ipv4Packet({{10, 2, 2, 1}, {10, 2, 2, 2}, 1}, icmpMessage(8, 0, filler(56))));
  const Xdr forwarded = headerSample(icmp, 102, {.rate = 1, .input = 6, .output = 7});
  const Xdr dropped = headerSample(icmp, 102, {.rate = 1, .input = 6, .outputFormat = 1, .output = 258});
  const Xdr ipv6Agent = Xdr()
                            .u32(5)
                            .u32(2)
                            .raw({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09})
                            .u32(0)
                            .u32(1)
                            .u32(0)
                            .u32(1)
                            .append(forwarded);
  return captureOf({datagram(DatagramHeader{.agent = {192, 0, 2, 1}, .uptime = 0}, {forwarded}),
                    datagram(DatagramHeader{.agent = {192, 0, 2, 2}, .uptime = 5000}, {dropped}), ipv6Agent});
}

// Everything that arrives until the collector has been quiet for `quiet`.
std::vector<std::vector<uint8_t>> drain(UdpReceiver& collector, std::chrono::milliseconds first = 5s,
                                        std::chrono::milliseconds quiet = 300ms) {
  std::vector<std::vector<uint8_t>> all;
  for (std::vector<uint8_t> d = collector.receive(first); !d.empty(); d = collector.receive(quiet))
    all.push_back(std::move(d));
  return all;
}

std::vector<ExportMessage> readAll(const std::vector<std::vector<uint8_t>>& datagrams) {
  ExportReader reader;
  std::vector<ExportMessage> messages;
  for (const auto& d : datagrams) messages.push_back(reader.read(d));
  return messages;
}

std::vector<ExportedRecord> recordsOf(const std::vector<ExportMessage>& messages) {
  std::vector<ExportedRecord> all;
  for (const ExportMessage& m : messages) {
    EXPECT_EQ(m.error, "") << "message of " << m.size << " bytes";
    all.insert(all.end(), m.records.begin(), m.records.end());
  }
  return all;
}

struct Counts {
  uint64_t octets, packets, samplingInterval, srcAs, dstAs;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  Counts tcp, ipv6, icmp;
};

// The three exported samples of one datagram (uptime 123456) and the two
// without an IP header between them, as each version and option writes them.
TEST(TemplateExport, RecordsCarryTheSampledPackets) {
  const Case cases[] = {
      {"scaled", {}, {768000, 512, 1, 65001, 65546}, {196, 2, 1, 0, 0}, {84, 1, 1, 0, 0}},
      {"-s: the sampled packet and the rate", {"-s"}, {1500, 1, 512, 65001, 65546}, {98, 1, 2, 0, 0}, {84, 1, 1, 0, 0}},
      {"-e: peer AS numbers", {"-e"}, {768000, 512, 1, 65002, 64513}, {196, 2, 1, 0, 0}, {84, 1, 1, 0, 0}},
  };
  const std::string capture =
      captureOf({datagram(DatagramHeader{.agent = {192, 0, 2, 9}, .subId = 3, .uptime = 123456},
                          {routedTcpSample(), arpSample(), udpIPv6Sample(), switchOnlySample(), icmpEchoSample()})});
  for (const char* version : {"9", "10"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("-N ") + version + ", " + c.name);
      const bool ipfix = std::string(version) == "10";
      UdpReceiver collector;
      std::vector<std::string> args = {"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(collector.port()),
                                       "-N", version};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = runSflowdump(args);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, kPcapBanner);
      EXPECT_EQ(r.out, "");

      std::vector<ExportMessage> messages = readAll(drain(collector));
      ASSERT_EQ(messages.size(), 1u) << "one datagram, one message";
      const ExportMessage& m = messages[0];
      EXPECT_EQ(m.version, ipfix ? 10 : 9);
      EXPECT_EQ(m.sequence, 0u);
      EXPECT_NE(m.domain, 0u);
      EXPECT_EQ(m.exportSeconds, kCaptureSeconds);
      if (ipfix) {
        EXPECT_EQ(m.countOrLength, m.size);
      } else {
        EXPECT_EQ(m.countOrLength, 2 + 3) << "two templates and three data records";
        EXPECT_EQ(m.sysUptime, kExportUptime);
      }
      ASSERT_EQ(m.templates.size(), 2u);
      EXPECT_EQ(m.templates[0].first, 256);
      EXPECT_EQ(m.templates[1].first, 257);

      std::vector<ExportedRecord> records = recordsOf(messages);
      ASSERT_EQ(records.size(), 3u);
      const ExportedRecord& tcp = records[0];
      const ExportedRecord& v6 = records[1];
      const ExportedRecord& icmp = records[2];
      EXPECT_EQ(tcp.templateId, 256);
      EXPECT_EQ(v6.templateId, 257);
      EXPECT_EQ(icmp.templateId, 256);

      EXPECT_EQ(tcp.address(kSrcIPv4), "192.168.1.1");
      EXPECT_EQ(tcp.address(kDstIPv4), "192.168.1.2");
      EXPECT_EQ(tcp.address(kNextHopIPv4), "10.0.0.254");
      EXPECT_EQ(tcp.number(kSrcMask), 24u);
      EXPECT_EQ(tcp.number(kDstMask), 16u);
      EXPECT_EQ(tcp.number(kProtocol), 6u);
      EXPECT_EQ(tcp.number(kTos), 0x10u);
      EXPECT_EQ(tcp.number(kTcpFlags), 0x18u);
      EXPECT_EQ(tcp.number(kSrcPort), 1234u);
      EXPECT_EQ(tcp.number(kDstPort), 80u);
      EXPECT_EQ(tcp.number(kIcmpTypeCode), 0u);
      EXPECT_EQ(tcp.number(kInput), 3u);
      EXPECT_EQ(tcp.number(kOutput), 5u);
      EXPECT_EQ(tcp.mac(kSrcMac), "66:77:88:99:aa:bb");
      EXPECT_EQ(tcp.mac(kDstMac), "00:11:22:33:44:55");
      EXPECT_EQ(tcp.number(kVlan), 10u);
      EXPECT_EQ(tcp.number(kPostVlan), 20u);

      EXPECT_EQ(v6.address(kSrcIPv6), "2001:db8::1");
      EXPECT_EQ(v6.address(kDstIPv6), "2001:db8::2");
      EXPECT_EQ(v6.address(kNextHopIPv6), "::");
      EXPECT_EQ(v6.number(kSrcMaskIPv6), 0u);
      EXPECT_EQ(v6.number(kProtocol), 17u);
      EXPECT_EQ(v6.number(kSrcPort), 5353u);
      EXPECT_EQ(v6.number(kDstPort), 53u);
      EXPECT_EQ(v6.number(kInput), 7u);
      EXPECT_EQ(v6.number(kOutput), 8u);
      EXPECT_EQ(v6.mac(kSrcMac), "00:11:22:33:44:55");
      EXPECT_EQ(v6.mac(kDstMac), "66:77:88:99:aa:bb");
      EXPECT_EQ(v6.number(kVlan), 30u);
      EXPECT_FALSE(v6.has(kSrcIPv4));

      // ICMP type 8, code 0; the router record of the first sample is gone.
      EXPECT_EQ(icmp.address(kSrcIPv4), "10.2.2.1");
      EXPECT_EQ(icmp.number(kIcmpTypeCode), 0x0800u);
      EXPECT_EQ(icmp.address(kNextHopIPv4), "0.0.0.0");
      EXPECT_EQ(icmp.number(kVlan), 0u);

      const std::pair<const ExportedRecord*, const Counts*> checks[] = {
          {&tcp, &c.tcp}, {&v6, &c.ipv6}, {&icmp, &c.icmp}};
      for (auto [rec, want] : checks) {
        SCOPED_TRACE(rec->templateId);
        EXPECT_EQ(rec->number(kOctets), want->octets);
        EXPECT_EQ(rec->number(kPackets), want->packets);
        EXPECT_EQ(rec->number(kSamplingInterval), want->samplingInterval);
        EXPECT_EQ(rec->number(kSamplingAlgorithm), 2u);
        EXPECT_EQ(rec->number(kSrcAs), want->srcAs);
        EXPECT_EQ(rec->number(kDstAs), want->dstAs);
        if (ipfix) {
          EXPECT_EQ(rec->number(kFlowStartMillis), kRecordMillis);
          EXPECT_EQ(rec->number(kFlowEndMillis), kRecordMillis);
          EXPECT_FALSE(rec->has(kFlowStart));
        } else {
          EXPECT_EQ(rec->number(kFlowStart), kRecordUptime);
          EXPECT_EQ(rec->number(kFlowEnd), kRecordUptime);
          EXPECT_FALSE(rec->has(kFlowStartMillis));
        }
        EXPECT_EQ(rec->number(kForwardingStatus), 64u) << "forwarded";
        EXPECT_EQ(rec->address(kAgentIPv4), "192.0.2.9");
        EXPECT_FALSE(rec->has(kAgentIPv6));
      }
    }
  }
}

// Samples without an IP header send nothing at all, not even templates.
TEST(TemplateExport, SamplesWithoutAnIPHeaderSendNothing) {
  const std::string capture = captureOf({datagram({arpSample(), switchOnlySample()})});
  for (const char* version : {"9", "10"}) {
    SCOPED_TRACE(version);
    UdpReceiver collector;
    RunResult r =
        runSflowdump({"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(collector.port()), "-N", version});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(collector.receive(300ms).empty());
  }
}

// A UDP socket connected to the collector, for the in-process exporter.
int connectedSocket(const UdpReceiver& collector) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(collector.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return s;
}

// Decodes in-process, one datagram at a time, and reads each datagram's
// messages before the next: no message is lost to a full socket buffer.
class InProcessExport {
 public:
  explicit InProcessExport(uint32_t version, const Clock& clock = systemClock())
      : socket_(connectedSocket(collector_)), decoder_(kOutputNetFlow, settings(version), socket_, clock) {}
  ~InProcessExport() { close(socket_); }
  std::vector<ExportMessage> decode(const Xdr& d) {
    EXPECT_EQ(decoder_.decode(d.data().data(), d.size()), 0);
    std::vector<ExportMessage> got;
    // Loopback delivers a datagram before send() returns.
    for (std::vector<uint8_t> m = collector_.receive(1s); !m.empty(); m = collector_.receive(0ms)) {
      got.push_back(reader_.read(m));
      EXPECT_EQ(got.back().error, "");
    }
    return got;
  }

 private:
  static Settings settings(uint32_t version) {
    Settings s;
    s.netflowVersion = version;
    return s;
  }
  UdpReceiver collector_;
  int socket_;
  InProcessDecoder decoder_;
  ExportReader reader_;
};

// 42 IPv4 samples in one datagram fill several messages of at most
// 1400 - 20 - 8 = 1372 bytes. Version 9: a record is 89 bytes; the first
// two messages carry the templates (20 + 4 + 112 + 108 = 244 bytes), then
// a set header: 12 records make 1316 bytes, a 13th 1405. The third takes
// 15 (24 + 15 * 89 = 1359, padded 1360), the fourth the last 3 (291, padded
// 292). IPFIX: 97-byte records, templates 16 + 4 + 112 + 108 = 240: 11
// records (1311, padded 1312) in each of the first two, then 13 (20 + 13 *
// 97 = 1281, padded 1284) and 7 (699, padded 700). Version 9 numbers the
// messages, IPFIX the records before.
TEST(TemplateExport, RecordsFillMessagesUpToThePathMtu) {
  std::vector<Xdr> samples(42, icmpEchoSample());
  const struct {
    uint32_t version;
    std::vector<size_t> records, sizes;
    std::vector<uint32_t> sequences;
  } cases[] = {
      {9, {12, 12, 15, 3}, {1316, 1316, 1360, 292}, {0, 1, 2, 3}},
      {10, {11, 11, 13, 7}, {1312, 1312, 1284, 700}, {0, 11, 22, 35}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    InProcessExport e(c.version);
    std::vector<ExportMessage> got = e.decode(datagram(samples));
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].records.size(), c.records[i]);
      EXPECT_EQ(got[i].size, c.sizes[i]);
      EXPECT_EQ(got[i].sequence, c.sequences[i]);
      EXPECT_EQ(got[i].templates.size(), i < 2 ? 2u : 0u);
    }
  }
}

// IPv4 and IPv6 records of one message go in a data set of each template,
// one after the other as they come.
TEST(TemplateExport, AddressFamiliesAlternateInOneMessage) {
  for (uint32_t version : {9u, 10u}) {
    SCOPED_TRACE(version);
    InProcessExport e(version);
    std::vector<ExportMessage> got =
        e.decode(datagram({icmpEchoSample(), udpIPv6Sample(), udpIPv6Sample(), routedTcpSample()}));
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint16_t> ids;
    for (const ExportedRecord& r : got[0].records) ids.push_back(r.templateId);
    EXPECT_EQ(ids, (std::vector<uint16_t>{256, 257, 257, 256}));
  }
}

// Templates go with a domain's first two messages and then again after
// 1000 messages: with one message a datagram, in messages 0, 1 and 1001.
TEST(TemplateExport, TemplatesAreRefreshedAfterAThousandMessages) {
  for (uint32_t version : {9u, 10u}) {
    SCOPED_TRACE(version);
    InProcessExport e(version);
    std::vector<size_t> withTemplates;
    const Xdr d = datagram({icmpEchoSample()});
    for (size_t i = 0; i < 1003; ++i) {
      std::vector<ExportMessage> got = e.decode(d);
      ASSERT_EQ(got.size(), 1u) << "datagram " << i;
      EXPECT_EQ(got[0].sequence, i) << "one message and one record a datagram";
      if (!got[0].templates.empty()) withTemplates.push_back(i);
    }
    EXPECT_EQ(withTemplates, (std::vector<size_t>{0, 1, 1001}));
  }
}

// A clock that stands still until the test moves it.
class FakeClock final : public Clock {
 public:
  int64_t monotonicMicros() const override { return now_; }
  int64_t wallMicros() const override { return now_; }
  void advance(int64_t micros) { now_ += micros; }

 private:
  int64_t now_ = 1'000'000'000;
};

// Templates go again 20 seconds after they last went, whatever the count
// of messages: not at 19.999999 s, at 20 s, and 20 s after that. The time
// is measured from the message that carried them, not from the first.
TEST(TemplateExport, TemplatesAreRefreshedAfterTwentySeconds) {
  for (uint32_t version : {9u, 10u}) {
    SCOPED_TRACE(version);
    FakeClock clock;
    InProcessExport e(version, clock);
    const Xdr d = datagram({icmpEchoSample()});
    // The clock's advance before each datagram, and whether its message
    // carries the templates.
    const struct {
      int64_t advance;
      bool templates;
    } steps[] = {{0, true},          {0, true},         {19'999'999, false}, {1, true}, {10'000'000, false},
                 {9'999'999, false}, {1, true},         {0, false},          {25'000'000, true}};
    for (size_t i = 0; i < std::size(steps); ++i) {
      clock.advance(steps[i].advance);
      std::vector<ExportMessage> got = e.decode(d);
      ASSERT_EQ(got.size(), 1u) << "datagram " << i;
      EXPECT_EQ(!got[0].templates.empty(), steps[i].templates) << "datagram " << i;
    }
  }
}

// Each agent and sub-agent is an observation domain of its own, with its
// own sequence numbers and templates; the ids are the same in every run.
TEST(TemplateExport, AgentsAreObservationDomains) {
  const DatagramHeader a{.agent = {192, 0, 2, 1}, .subId = 0};
  const DatagramHeader b{.agent = {192, 0, 2, 2}, .subId = 0};
  const DatagramHeader a1{.agent = {192, 0, 2, 1}, .subId = 1};
  const std::vector<Xdr> input = {datagram(a, {icmpEchoSample(), icmpEchoSample()}),
                                  datagram(b, {icmpEchoSample()}),
                                  datagram(a, {icmpEchoSample()}),
                                  datagram(a1, {icmpEchoSample()}),
                                  datagram(a, {icmpEchoSample()}),
                                  datagram(b, {icmpEchoSample()})};
  std::vector<uint32_t> firstRunDomains;
  for (uint32_t version : {9u, 10u, 9u}) {
    SCOPED_TRACE(version);
    InProcessExport e(version);
    std::vector<ExportMessage> got;
    for (const Xdr& d : input) {
      std::vector<ExportMessage> m = e.decode(d);
      ASSERT_EQ(m.size(), 1u);
      got.push_back(m[0]);
    }
    const uint32_t idA = got[0].domain, idB = got[1].domain, idA1 = got[3].domain;
    EXPECT_EQ(std::set<uint32_t>({idA, idB, idA1}).size(), 3u);
    std::vector<uint32_t> domains, sequences;
    std::vector<size_t> templates;
    for (const ExportMessage& m : got) {
      domains.push_back(m.domain);
      sequences.push_back(m.sequence);
      templates.push_back(m.templates.size());
    }
    EXPECT_EQ(domains, (std::vector<uint32_t>{idA, idB, idA, idA1, idA, idB}));
    if (version == 9) {
      EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 0, 1, 0, 2, 1}));
    } else {
      EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 0, 2, 0, 3, 1}));
    }
    EXPECT_EQ(templates, (std::vector<size_t>{2, 2, 2, 2, 0, 2}));
    if (firstRunDomains.empty()) {
      firstRunDomains = domains;
    } else {
      EXPECT_EQ(domains, firstRunDomains);
    }
  }
}

// The output interface of each sFlow format and the RFC 7270 forwarding
// status sent with it: a single interface is forwarded (64) through it;
// "multiple N" (version 5 format 2, or the top bit in version 4) is
// forwarded through interface 0; a discard (format 1) leaves through 0,
// dropped (128) with the reason its drop code maps to.
TEST(TemplateExport, OutputInterfaceAndForwardingStatusOfEachFormat) {
  const struct {
    const char* name;
    uint32_t format, value;
    uint32_t outputInterface, status;
  } cases[] = {
      {"interface 5", 0, 5, 5, 64},
      {"multiple 7", 2, 7, 0, 64},
      {"dropCode 0 net unreachable: unroutable", 1, 0, 0, 131},
      {"dropCode 1 host unreachable: unroutable", 1, 1, 0, 131},
      {"dropCode 3 port unreachable: unknown", 1, 3, 0, 128},
      {"dropCode 4 fragmentation needed: fragmentation and DF", 1, 4, 0, 133},
      {"dropCode 9 net prohibited: ACL deny", 1, 9, 0, 129},
      {"dropCode 10 host prohibited: ACL deny", 1, 10, 0, 129},
      {"dropCode 13 communication prohibited: ACL deny", 1, 13, 0, 129},
      {"dropCode 256 unknown", 1, 256, 0, 128},
      {"dropCode 257 TTL exceeded: bad TTL", 1, 257, 0, 137},
      {"dropCode 258 ACL: ACL deny", 1, 258, 0, 129},
      {"dropCode 259 no buffer space: unknown", 1, 259, 0, 128},
      {"dropCode 260 RED: WRED", 1, 260, 0, 139},
      {"dropCode 261 policing: policer", 1, 261, 0, 138},
      {"dropCode 262 packet too big: fragmentation and DF", 1, 262, 0, 133},
  };
  const Bytes icmp = ethernetFrame(kMacA, kMacB, kEtherTypeIPv4,
                                  ipv4Packet({{10, 2, 2, 1}, {10, 2, 2, 2}, 1}, icmpMessage(8, 0, filler(56))));
  std::vector<Xdr> samples;
  for (const auto& c : cases)
    samples.push_back(headerSample(icmp, 102, {.rate = 1, .input = 6, .outputFormat = c.format, .output = c.value}));
  const Xdr v4Sample = Xdr().u32(1).u32(102).u32(static_cast<uint32_t>(icmp.size())).bytes(icmp);
  for (uint32_t version : {9u, 10u}) {
    SCOPED_TRACE(version);
    InProcessExport e(version);
    std::vector<ExportedRecord> records = recordsOf(e.decode(datagram(samples)));
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(records[i].number(kOutput), cases[i].outputInterface);
      EXPECT_EQ(records[i].number(kForwardingStatus), cases[i].status);
    }
    // Version 4: the top bit of the output word marks "multiple 3".
    std::vector<ExportedRecord> v4 = recordsOf(e.decode(datagram(
        DatagramHeader{.version = 4}, {flowSampleV2V4({.rate = 1, .output = 0x80000003}, 1, v4Sample, {})})));
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].number(kOutput), 0u);
    EXPECT_EQ(v4[0].number(kForwardingStatus), 64u);
  }
}

// The observation domain id is the 32-bit FNV-1a hash (offset basis
// 2166136261, prime 16777619) of the agent's address type (1 byte: 1 or
// 2), its 4 or 16 address bytes and the sub-agent id (4 bytes, big-endian).
TEST(TemplateExport, ObservationDomainIdIsTheHashOfAgentAndSubAgent) {
  Address v4{kAddressIPv4, {192, 0, 2, 9}};
  Address v6{kAddressIPv6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}};
  // FNV-1a of 01 c0 00 02 09 00 00 00 00, of 01 c0 00 02 09 00 00 00 03,
  // and of 02 20 01 0d b8 00 .. 00 09 00 00 00 00.
  EXPECT_EQ(observationDomainId(v4, 0), 1499329129u);
  EXPECT_EQ(observationDomainId(v4, 3), 1448996272u);
  EXPECT_EQ(observationDomainId(v6, 0), 381583260u);
}

// -c ::1: the export leaves over IPv6, in messages of at most 1400 - 40 -
// 8 = 1352 bytes, so the third version 9 message holds 14 records of 89
// bytes (24 + 14 * 89 = 1270, padded 1272), not 15 as over IPv4; version 5
// goes there too.
TEST(TemplateExport, IPv6Collector) {
  std::vector<Xdr> samples(42, icmpEchoSample());
  const std::string capture = captureOf({datagram(samples)});
  const struct {
    const char* version;
    std::vector<size_t> records;
  } cases[] = {{"5", std::vector<size_t>(42, 1)}, {"9", {12, 12, 14, 4}}, {"10", {11, 11, 13, 7}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    UdpReceiver collector(true);
    RunResult r = runSflowdump({"-r", capture, "-c", "::1", "-d", std::to_string(collector.port()), "-N", c.version});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<uint8_t>> got = drain(collector);
    ASSERT_EQ(got.size(), c.records.size());
    if (std::string(c.version) == "5") {
      for (const auto& d : got) EXPECT_EQ(d.size(), 72u);
      continue;
    }
    std::vector<size_t> records;
    for (const ExportMessage& m : readAll(got)) {
      EXPECT_EQ(m.error, "");
      EXPECT_LE(m.size, 1352u);
      records.push_back(m.records.size());
    }
    EXPECT_EQ(records, c.records);
  }
}

// Received datagrams go out as soon as the receiver is idle, not only at
// its end, here over IPv6.
TEST(TemplateExport, ReceivedSamplesAreExportedWhileRunning) {
  UdpReceiver collector(true);
  const int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-c", "::1", "-d", std::to_string(collector.port()), "-N", "10"});
  const Xdr d = datagram({udpIPv6Sample()});
  std::vector<uint8_t> message;
  for (int i = 0; i < 50 && message.empty(); ++i) {
    sendUdp(port, d.data());
    message = collector.receive(100ms);
  }
  ASSERT_FALSE(message.empty()) << "nothing exported while running";
  ExportMessage m = ExportReader().read(message);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.version, 10);
  ASSERT_FALSE(m.records.empty());
  EXPECT_EQ(m.records[0].address(kSrcIPv6), "2001:db8::1");
  RunResult r = run.stop();
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

const char* const kNfdumpFormat =
    "%sa|%da|%sp|%dp|%pr|%pkt|%byt|%in|%out|%svln|%dvln|%ismc|%idmc|%sas|%das|%nh|%flg|%tos";

// nfcapd stores the records of both versions and nfdump prints them back.
// nfdump shows an ICMP packet's type and code as its destination port.
TEST(TemplateExportCollectors, NfcapdStoresTheCraftedRecords) {
  if (!havePeer("nfcapd") || !havePeer("nfdump")) GTEST_SKIP() << "nfdump not installed";
  const std::string capture =
      captureOf({datagram(DatagramHeader{.agent = {192, 0, 2, 9}, .subId = 3, .uptime = 123456},
                          {routedTcpSample(), arpSample(), udpIPv6Sample(), switchOnlySample(), icmpEchoSample()})});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"scaled",
       {},
       {"192.168.1.1|192.168.1.2|1234|80|6|512|768000|3|5|10|20|66:77:88:99:aa:bb|00:11:22:33:44:55|65001|65546|10.0.0."
        "254|...AP...|16",
        "2001:db8::1|2001:db8::2|5353|53|17|2|196|7|8|30|0|00:11:22:33:44:55|66:77:88:99:aa:bb|0|0|::|........|0",
        "10.2.2.1|10.2.2.2|0|8.0|1|1|84|6|7|0|0|66:77:88:99:aa:bb|00:11:22:33:44:55|0|0|0.0.0.0|........|0"}},
      {"-s -e",
       {"-s", "-e"},
       {"192.168.1.1|192.168.1.2|1234|80|6|1|1500|3|5|10|20|66:77:88:99:aa:bb|00:11:22:33:44:55|65002|64513|10.0.0.254|"
        "...AP...|16",
        "2001:db8::1|2001:db8::2|5353|53|17|1|98|7|8|30|0|00:11:22:33:44:55|66:77:88:99:aa:bb|0|0|::|........|0",
        "10.2.2.1|10.2.2.2|0|8.0|1|1|84|6|7|0|0|66:77:88:99:aa:bb|00:11:22:33:44:55|0|0|0.0.0.0|........|0"}},
  };
  for (const char* version : {"9", "10"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("-N ") + version + " " + c.name);
      Nfcapd nfcapd;
      ASSERT_TRUE(nfcapd.listening());
      std::vector<std::string> args = {"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(nfcapd.port()),
                                       "-N", version};
      args.insert(args.end(), c.args.begin(), c.args.end());
      ASSERT_EQ(runSflowdump(args).exitCode, 0);
      EXPECT_EQ(nfcapd.read(kNfdumpFormat), c.lines);
    }
  }
}

// nfcapd stores the three agents' records at the capture record's time,
// the agent up for 0 ms too (nfdump reads a flow time of 0 as none, and
// shows 1970), in all three versions; the output interface of the one
// dropped by ACL is 0, and version 9 carries its forwarding status
// (nfdump 1.7 reads it from version 9 only).
TEST(TemplateExportCollectors, NfcapdStoresTheCaptureTimeOfEveryAgent) {
  if (!havePeer("nfcapd") || !havePeer("nfdump")) GTEST_SKIP() << "nfdump not installed";
  const char* const zone = std::getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  setenv("TZ", "UTC", 1);  // nfdump prints local time
  const std::string capture = threeAgentsCapture();
  const struct {
    const char* version;
    std::vector<std::string> lines;
  } versions[] = {
      {"5",
       {"2023-11-1422:13:20.250|2023-11-1422:13:20.250|7|0", "2023-11-1422:13:20.250|2023-11-1422:13:20.250|0|0",
        "2023-11-1422:13:20.250|2023-11-1422:13:20.250|7|0"}},
      {"9",
       {"2023-11-1422:13:20.250|2023-11-1422:13:20.250|7|64", "2023-11-1422:13:20.250|2023-11-1422:13:20.250|0|129",
        "2023-11-1422:13:20.250|2023-11-1422:13:20.250|7|64"}},
      {"10",
       {"2023-11-1422:13:20.250|2023-11-1422:13:20.250|7|0", "2023-11-1422:13:20.250|2023-11-1422:13:20.250|0|0",
        "2023-11-1422:13:20.250|2023-11-1422:13:20.250|7|0"}},
  };
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    Nfcapd nfcapd;
    ASSERT_TRUE(nfcapd.listening());
    ASSERT_EQ(runSflowdump({"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(nfcapd.port()), "-N", v.version})
                  .exitCode,
              0);
    EXPECT_EQ(nfcapd.read("%ts|%te|%out|%fwd"), v.lines);
  }
  if (zone) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// Lines that are the same but for the last `summed` numbers, as one line
// with the number of lines and the sums, in sorted order.
std::vector<std::string> aggregated(const std::vector<std::string>& lines, size_t summed) {
  std::map<std::string, std::vector<uint64_t>> groups;
  for (const std::string& line : lines) {
    std::string key = line;
    std::vector<uint64_t> numbers(summed);
    for (size_t i = summed; i-- > 0;) {
      size_t bar = key.rfind('|');
      numbers[i] = std::stoull(key.substr(bar + 1));
      key.resize(bar);
    }
    std::vector<uint64_t>& g = groups[key];
    if (g.empty()) g.assign(summed + 1, 0);
    ++g[0];
    for (size_t i = 0; i < summed; ++i) g[i + 1] += numbers[i];
  }
  std::vector<std::string> out;
  for (const auto& [key, g] : groups) {
    std::string line = key;
    for (uint64_t n : g) line.append("|").append(std::to_string(n));
    out.push_back(line);
  }
  return out;
}

// The bundled captures of two real agents, every IPv4 and IPv6 sample, as
// nfcapd stores them: one line per address pair, protocol, interfaces and
// VLANs with its flows, packets and bytes (the IP size times the rate,
// counted from the frames of the datagrams). The Open vSwitch capture has
// 145 samples of which two ARP frames are not exported; its double-tagged
// frame (802.1ad 100, then 802.1Q 200) has the outer VLAN and 108 - 14 - 8 -
// 4 = 82 IP bytes, as does its LLC/SNAP frame. Its samples that left
// through "multiple 2" interfaces and the two of "dropCode 256" have output
// interface 0. nfcapd counts no sequence error.
TEST(TemplateExportCollectors, NfcapdStoresTheBundledCaptures) {
  if (!havePeer("nfcapd") || !havePeer("nfdump")) GTEST_SKIP() << "nfdump not installed";
  const struct {
    const char* capture;
    size_t flows;
    std::vector<std::string> lines;
  } captures[] = {
      {"pmacct_veth_vlan_rate2.pcap",
       92,
       {"192.0.2.1|192.0.2.2|1|3|1073741823|0|0|3|6|504", "192.0.2.1|192.0.2.2|6|3|1073741823|0|0|12|24|1376",
        "192.0.2.2|192.0.2.1|1|3|1073741823|0|0|1|2|168", "192.0.2.2|192.0.2.1|17|3|1073741823|0|0|14|28|5508",
        "192.0.2.2|192.0.2.1|17|3|1073741823|10|0|7|14|1148", "192.0.2.2|192.0.2.1|17|3|1073741823|20|0|9|18|1476",
        "192.0.2.2|192.0.2.1|6|3|1073741823|0|0|19|38|34024", "2001:db8::1|2001:db8::2|58|3|1073741823|0|0|2|4|352",
        "2001:db8::1|2001:db8::2|6|3|1073741823|0|0|8|16|1248", "2001:db8::2|2001:db8::1|58|3|1073741823|0|0|2|4|416",
        "2001:db8::2|2001:db8::1|6|3|1073741823|0|0|8|16|7168",
        "2001:db8::2|ff02::1:ff00:1|58|3|1073741823|0|0|1|2|144",
        "fe80::ff:fe00:a01|ff02::2|58|3|1073741823|0|0|3|6|336",
        "fe80::ff:fe00:b01|ff02::16|58|3|1073741823|0|0|1|2|192",
        "fe80::ff:fe00:b01|ff02::2|58|3|1073741823|0|0|2|4|224"}},
      {"ovs_rate1_hdr128.pcap",
       143,
       {"192.0.2.1|192.0.2.2|1|64|66|0|0|7|7|3276",       "192.0.2.1|192.0.2.2|17|64|66|0|0|12|12|3416",
        "192.0.2.1|192.0.2.2|6|64|66|0|0|27|27|16428",    "192.0.2.1|192.0.2.3|17|64|0|0|10|4|4|328",
        "192.0.2.1|192.0.2.3|17|64|0|10|10|6|6|492",      "192.0.2.1|192.0.2.3|17|64|0|100|100|2|2|164",
        "192.0.2.1|192.0.2.3|17|64|68|20|0|6|6|492",      "192.0.2.2|192.0.2.1|1|66|64|0|0|9|9|3468",
        "192.0.2.2|192.0.2.1|6|66|64|0|0|21|21|1140",     "2001:db8::1|2001:db8::2|58|64|66|0|0|4|4|416",
        "2001:db8::1|2001:db8::2|6|64|66|0|0|14|14|4024", "2001:db8::1|ff02::1:ff00:2|58|64|0|0|10|1|1|72",
        "2001:db8::2|2001:db8::1|58|66|64|0|0|5|5|488",   "2001:db8::2|2001:db8::1|6|66|64|0|0|10|10|752",
        "fe80::ff:fe00:1|ff02::16|58|64|0|0|10|2|2|152",  "fe80::ff:fe00:1|ff02::2|58|64|0|0|10|3|3|168",
        "fe80::ff:fe00:2|ff02::16|58|66|0|0|0|2|2|152",   "fe80::ff:fe00:2|ff02::2|58|66|0|0|0|3|3|168",
        "fe80::ff:fe00:3|ff02::16|58|68|0|0|20|2|2|152",  "fe80::ff:fe00:3|ff02::2|58|68|0|0|20|3|3|168"}},
  };
  for (const auto& c : captures) {
    for (const char* version : {"9", "10"}) {
      SCOPED_TRACE(std::string(c.capture) + " -N " + version);
      Nfcapd nfcapd;
      ASSERT_TRUE(nfcapd.listening());
      RunResult r = runSflowdump({"-r", std::string(SFLOWDUMP_EXAMPLES) + "/" + c.capture, "-c", "127.0.0.1", "-d",
                                  std::to_string(nfcapd.port()), "-N", version});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::vector<std::string> lines = nfcapd.read("%sa|%da|%pr|%in|%out|%svln|%dvln|%pkt|%byt", {"-6"});
      EXPECT_EQ(lines.size(), c.flows);
      std::vector<std::string> want = c.lines;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(aggregated(lines, 2), want);
      EXPECT_NE(nfcapd.said().find("Flows: " + std::to_string(c.flows) + ","), std::string::npos) << nfcapd.said();
      EXPECT_NE(nfcapd.said().find("Sequence Errors: 0, Bad Packets: 0"), std::string::npos) << nfcapd.said();
    }
  }
}

}  // namespace

namespace {

// The messages as a capture of UDP datagrams to `port`, for tshark.
std::string captureOfMessages(const std::vector<std::vector<uint8_t>>& messages, uint16_t port) {
  PcapWriter pcap;
  for (const std::vector<uint8_t>& m : messages)
    pcap.record(ethernetIPv4Udp(m, {127, 0, 0, 1}, {127, 0, 0, 1}, 40000, port));
  return writeTempFile(pcap.str());
}

PeerResult tsharkFields(const std::string& file, uint16_t port, const std::vector<std::string>& fields) {
  std::vector<std::string> argv = {
      "tshark", "-r", file, "-d", "udp.port==" + std::to_string(port) + ",cflow", "-T", "fields", "-E", "separator=;"};
  for (const std::string& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  return runPeer(argv);
}

// Three agents in one capture, each an observation domain: two IPv4
// agents (one up for 0 ms, one dropping its packet by ACL) and an IPv6
// agent. tshark shows every record's agent (RFC 7119), its forwarding
// status (RFC 7270: status 1 forwarded; 2 dropped, reason 1 ACL deny) and
// its time,
// the capture record's: IPFIX in milliseconds since 1970, version 9 in
// the exporter's uptime (166400.250 s). The template ids are those of
// the template records: 256/257 for IPv4 agents, 258/259 for IPv6 ones.
// The domain ids are the FNV-1a hashes of 01 c0 00 02 01 00 00 00 00, of
// 01 c0 00 02 02 00 00 00 00 and of 02 20 01 0d b8 00 .. 00 09 00 00 00 00.

TEST(TemplateExportCollectors, TsharkShowsTheAgentStatusAndTimeOfEveryRecord) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  const struct {
    const char* version;
    uint16_t port;
    const char* time;
    std::vector<std::string> lines;
  } versions[] = {
      {"9", 2055, "cflow.timestart",
       {"2392338561;256,257;192.0.2.1;;1;;166400.250000000",
        "3131201848;256,257;192.0.2.2;;2;1;166400.250000000",
        "381583260;258,259;;2001:db8::9;1;;166400.250000000"}},
      {"10", 4739, "cflow.abstimestart",
       {"2392338561;256,257;192.0.2.1;;1;;Nov 14, 2023 22:13:20.250000000 UTC",
        "3131201848;256,257;192.0.2.2;;2;1;Nov 14, 2023 22:13:20.250000000 UTC",
        "381583260;258,259;;2001:db8::9;1;;Nov 14, 2023 22:13:20.250000000 UTC"}},
  };
  const std::string capture = threeAgentsCapture();
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    UdpReceiver collector;
    ASSERT_EQ(runSflowdump({"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(collector.port()), "-N", v.version})
                  .exitCode,
              0);
    PeerResult t = tsharkFields(captureOfMessages(drain(collector), v.port), v.port,
                                {v.version == std::string("9") ? "cflow.source_id" : "cflow.od_id", "cflow.template_id",
                                 "cflow.original_exporter_ipv4_address", "cflow.original_exporter_ipv6_address",
                                 "cflow.forwarding_status", "cflow.forwarding_status_drop_code", v.time});
    ASSERT_EQ(t.exitCode, 0) << t.err;
    EXPECT_EQ(splitLines(t.out), v.lines);
  }
}

// tshark learns the templates and decodes every field of every record:
// the crafted records field by field (a list per message, in record
// order), the bundled captures without a malformed message or a data set
// it has no template for.
TEST(TemplateExportCollectors, TsharkDecodesTheExport) {
  if (!havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  const std::string crafted =
      captureOf({datagram(DatagramHeader{.agent = {192, 0, 2, 9}, .subId = 3, .uptime = 123456},
                          {routedTcpSample(), arpSample(), udpIPv6Sample(), switchOnlySample(), icmpEchoSample()})});
  const std::vector<std::string> fields = {"cflow.version",
                                           "cflow.count",
                                           "cflow.len",
                                           "cflow.sequence",
                                           "cflow.template_id",
                                           "cflow.srcaddr",
                                           "cflow.dstaddr",
                                           "cflow.srcaddrv6",
                                           "cflow.dstaddrv6",
                                           "cflow.nexthop",
                                           "cflow.nexthopv6",
                                           "cflow.srcport",
                                           "cflow.dstport",
                                           "cflow.protocol",
                                           "cflow.tos",
                                           "cflow.tcpflags",
                                           "cflow.inputint",
                                           "cflow.outputint",
                                           "cflow.srcmac",
                                           "cflow.dstmac",
                                           "cflow.vlanid",
                                           "cflow.post_vlanid",
                                           "cflow.octets",
                                           "cflow.packets",
                                           "cflow.sampling_interval",
                                           "cflow.sampling_algorithm",
                                           "cflow.srcas",
                                           "cflow.dstas",
                                           "cflow.icmp_type_code_ipv4",
                                           "_ws.expert.message",
                                           "_ws.malformed"};
  // The records as every case above has them; the version 9 count is of
  // two templates and three records, the IPFIX length 16 + (4 + 112 + 108)
  // + (4 + 97 + 3 padding) + (4 + 131 + 1 padding) + (4 + 97 + 3 padding) =
  // 584.
  const std::string records =
      "256,257;192.168.1.1,10.2.2.1;192.168.1.2,10.2.2.2;2001:db8::1;2001:db8::2;10.0.0.254,0.0.0.0;::;"
      "1234,5353,8;80,53,0;6,17,1;0x10,0x00,0x00;0x18,0x00,0x00;3,7,6;5,8,7;"
      "66:77:88:99:aa:bb,00:11:22:33:44:55,66:77:88:99:aa:bb;00:11:22:33:44:55,66:77:88:99:aa:bb,00:11:22:33:44:55;"
      "10,30,0;20,0,0;768000,196,84;512,2,1;1,1,1;2,2,2;65001,0,0;65546,0,0;0x0000,0x0800;;";
  const struct {
    const char* version;
    uint16_t port;
    std::string header;
  } versions[] = {{"9", 2055, "9;5;;0;"}, {"10", 4739, "10;;584;0;"}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    UdpReceiver collector;
    ASSERT_EQ(runSflowdump({"-r", crafted, "-c", "127.0.0.1", "-d", std::to_string(collector.port()), "-N", v.version})
                  .exitCode,
              0);
    PeerResult t = tsharkFields(captureOfMessages(drain(collector), v.port), v.port, fields);
    ASSERT_EQ(t.exitCode, 0) << t.err;
    EXPECT_EQ(splitLines(t.out), std::vector<std::string>{v.header + records});

    for (const auto& [capture, flows] : {std::pair<const char*, size_t>{"pmacct_veth_vlan_rate2.pcap", 92},
                                         std::pair<const char*, size_t>{"ovs_rate1_hdr128.pcap", 143}}) {
      SCOPED_TRACE(capture);
      UdpReceiver bundled;
      RunResult r = runSflowdump({"-r", std::string(SFLOWDUMP_EXAMPLES) + "/" + capture, "-c", "127.0.0.1", "-d",
                                  std::to_string(bundled.port()), "-N", v.version});
      ASSERT_EQ(r.exitCode, 0);
      PeerResult b = tsharkFields(captureOfMessages(drain(bundled), v.port), v.port,
                                  {"cflow.protocol", "_ws.expert.message", "_ws.malformed"});
      ASSERT_EQ(b.exitCode, 0) << b.err;
      size_t records = 0;
      for (const std::string& line : splitLines(b.out)) {
        EXPECT_TRUE(line.ends_with(";;")) << line;
        records += std::count(line.begin(), line.end(), ',') + 1;
      }
      EXPECT_EQ(records, flows);
    }
  }
}

}  // namespace

namespace {

// Ten datagrams of one agent, one ICMP echo sample each: ten messages of
// one record in every version (a message goes out after each datagram).
std::string tenDatagramsCapture() {
  std::vector<Xdr> datagrams;
  for (uint32_t i = 1; i <= 10; ++i) datagrams.push_back(datagram(DatagramHeader{.sequence = i}, {icmpEchoSample()}));
  return captureOf(datagrams);
}

// The numbers of "stats netflow ..." in `err`: messages, records, send errors.
std::optional<std::array<uint64_t, 3>> netflowStats(const std::string& err, const std::string& collector,
                                                    const std::string& version) {
  const std::string head = "stats netflow collector=" + collector + " version=" + version + " messages=";
  size_t at = err.find(head);
  if (at == std::string::npos) return std::nullopt;
  std::array<uint64_t, 3> n{};
  if (std::sscanf(err.c_str() + at + head.size(), "%" SCNu64 " records=%" SCNu64 " send_errors=%" SCNu64, &n[0],
                  &n[1], &n[2]) != 3)
    return std::nullopt;
  return n;
}

// To a port where nothing listens, the kernel refuses every other send
// (ECONNREFUSED from the ICMP port unreachable of the send before): each
// failure is counted and reported, the first of a second by itself and
// naming the collector, the rest of that second in one line naming it.
TEST(NetFlowSendErrors, RefusedSendsAreCountedAndReported) {
  const std::string capture = tenDatagramsCapture();
  for (const char* version : {"5", "9", "10"}) {
    SCOPED_TRACE(version);
    const int port = freeUdpPort();
    const std::string collector = "127.0.0.1/" + std::to_string(port);
    RunResult r = runSflowdump({"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(port), "-N", version, "-S"});
    EXPECT_EQ(r.exitCode, 0);
    std::optional<std::array<uint64_t, 3>> stats = netflowStats(r.err, collector, version);
    ASSERT_TRUE(stats.has_value()) << r.err;
    const auto [messages, records, errors] = *stats;
    EXPECT_EQ(messages + errors, 10u);
    EXPECT_EQ(records, messages);
    EXPECT_GE(errors, 4u) << r.err;
    uint64_t reported = 0;
    for (const std::string& line : splitLines(r.err)) {
      // A version 5 message is 72 bytes; the others vary.
      const std::string first = "netflow collector " + collector + ": sendto returned -1 (expected ";
      if (line.starts_with(first)) {
        ++reported;
        EXPECT_TRUE(line.ends_with("): Connection refused")) << line;
        EXPECT_TRUE(std::string(version) != "5" || line.starts_with(first + "72): ")) << line;
      }
      unsigned long long more = 0;
      if (std::sscanf(line.c_str(), "%llu more send errors for ", &more) == 1) {
        EXPECT_EQ(line, std::to_string(more) + " more send errors for " + collector + " in the last second");
        reported += more;
      }
    }
    EXPECT_EQ(reported, errors) << r.err;
  }
}

// A collector that takes everything: nfcapd counts every record sent, and
// the statistics no send error. Three agents: three messages in each
// version (one datagram each).
TEST(NetFlowSendErrors, EverySendToARealCollectorIsCounted) {
  if (!havePeer("nfcapd") || !havePeer("nfdump")) GTEST_SKIP() << "nfdump not installed";
  const std::string capture = threeAgentsCapture();
  for (const char* version : {"5", "9", "10"}) {
    SCOPED_TRACE(version);
    Nfcapd nfcapd;
    ASSERT_TRUE(nfcapd.listening());
    RunResult r =
        runSflowdump({"-r", capture, "-c", "127.0.0.1", "-d", std::to_string(nfcapd.port()), "-N", version, "-S"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(netflowStats(r.err, "127.0.0.1/" + std::to_string(nfcapd.port()), version),
              (std::array<uint64_t, 3>{3, 3, 0}))
        << r.err;
    EXPECT_EQ(r.err.find("sendto"), std::string::npos) << r.err;
    EXPECT_EQ(nfcapd.read("%sa").size(), 3u);
    EXPECT_NE(nfcapd.said().find("Flows: 3,"), std::string::npos) << nfcapd.said();
  }
}

// Live, the line comes with SIGUSR1 and at the end of the run with -S.
TEST(NetFlowSendErrors, LiveRunsWriteTheLine) {
  const int port = freeUdpPort();
  const int refused = freeUdpPort();
  const std::string collector = "127.0.0.1/" + std::to_string(refused);
  BackgroundRun run({"-p", std::to_string(port), "-c", "127.0.0.1", "-d", std::to_string(refused), "-N", "9", "-S"});
  const Xdr d = datagram({icmpEchoSample()});
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    sendUdp(port, d.data());
    std::this_thread::sleep_for(20ms);
    run.signal(SIGUSR1);
    std::this_thread::sleep_for(20ms);
    const std::string err = run.currentErrors();
    const size_t last = err.rfind("stats netflow");
    std::optional<std::array<uint64_t, 3>> n =
        last == std::string::npos ? std::nullopt : netflowStats(err.substr(last), collector, "9");
    seen = n && (*n)[0] + (*n)[2] > 0;
  }
  EXPECT_TRUE(seen) << run.currentErrors();
  RunResult r = run.stop();
  std::optional<std::array<uint64_t, 3>> last;
  for (size_t at = 0; (at = r.err.find("stats netflow", at)) != std::string::npos; ++at)
    last = netflowStats(r.err.substr(at), collector, "9");
  ASSERT_TRUE(last.has_value()) << r.err;
  EXPECT_GT((*last)[0] + (*last)[2], 0u);
}

}  // namespace
