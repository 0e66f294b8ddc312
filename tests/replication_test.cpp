// Replication end to end: the accept list on a capture and on live
// sockets (SIGHUP included), forwarding with and without decoding, a
// capture replayed to a target at its pace or at once, and -q.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/harness.h"
#include "kit/flow_records.h"
#include "kit/packets.h"
#include "kit/pcap.h"
#include "kit/sflow.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kOvsCapture = std::string(SFLOWDUMP_EXAMPLES) + "/ovs_rate1_hdr128.pcap";

// A datagram without samples, told apart by its sequence number.
Bytes emptyDatagramOf(uint32_t sequence) { return datagram(DatagramHeader{.sequence = sequence}, {}).data(); }

// A datagram with one flow sample, told apart by its agent (10.0.0.N,
// the second column of its FLOW line) and its sequence number.
Xdr taggedDatagram(uint8_t agent, uint32_t sequence) {
  return datagram(DatagramHeader{5, {10, 0, 0, agent}, 0, sequence, 1000},
                  {flowSample({.sequence = sequence}, {sampledHeaderRecord({.header = Bytes(60, 0)})})});
}

std::string flowLineOf(uint8_t agent) { return "FLOW,10.0.0." + std::to_string(agent) + ","; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void overwrite(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::trunc);
  f << content;
}

// An Ethernet + IPv6 + UDP frame carrying the datagram.
Bytes ethernetIPv6Udp(const Bytes& payload, const IPv6Address& src) {
  const uint16_t udpLength = static_cast<uint16_t>(8 + payload.size());
  IPv6Fields ip{.payloadLength = udpLength, .nextHeader = kIpProtocolUdp, .src = src};
  return packetBytes({ethernetHeader({2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1}, kEtherTypeIPv6), ipv6Header(ip),
                      udpHeader(50000, 6343, udpLength), payload});
}

// Six datagrams from five senders (192.0.2.8 sends two); datagram N has
// sequence number N, so that the text dump shows which were taken.
std::string capturedSenders() {
  PcapWriter pcap;
  pcap.record(ethernetIPv4Udp(emptyDatagramOf(1), {192, 0, 2, 7}));
  pcap.record(ethernetIPv4Udp(emptyDatagramOf(2), {192, 0, 2, 8}));
  pcap.record(ethernetIPv4Udp(emptyDatagramOf(3), {198, 51, 100, 77}));
  pcap.record(ethernetIPv6Udp(emptyDatagramOf(4), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  pcap.record(ethernetIPv6Udp(emptyDatagramOf(5), {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  pcap.record(ethernetIPv4Udp(emptyDatagramOf(6), {192, 0, 2, 8}));
  return pcap.str();
}

// The sequence numbers of the datagrams in a text dump.
std::set<uint32_t> sequencesShown(const std::string& out) {
  std::set<uint32_t> shown;
  const std::string key = "packetSequenceNo ";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    shown.insert(static_cast<uint32_t>(std::stoul(out.substr(at + key.size()))));
  return shown;
}

TEST(AcceptSenders, CaptureSendersTakenByTheList) {
  const std::string capture = writeTempFile(capturedSenders(), "senders.pcap");
  const std::string file = writeTempFile(
      "# the lab's agents\n"
      "192.0.2.8   # rack 2\n"
      "\n"
      "2001:db8:1::/48\n",
      "agents.txt");
  struct Case {
    std::string list;
    std::set<uint32_t> taken;
  };
  for (const Case& c : {Case{"192.0.2.7", {1}}, Case{"192.0.2.0/24", {1, 2, 6}}, Case{"2001:db8::/48", {4}},
                        Case{"2001:db8::1", {4}}, Case{"198.51.100.77, 2001:db8::/32", {3, 4, 5}},
                        Case{"@" + file, {2, 5, 6}}}) {
    RunResult r = runSflowdump({"-r", capture, "-A", c.list});
    EXPECT_EQ(r.exitCode, 0) << c.list;
    EXPECT_EQ(sequencesShown(r.out), c.taken) << c.list;
  }
}

TEST(AcceptSenders, RefusalsAreCountedPerSender) {
  const std::string capture = writeTempFile(capturedSenders(), "senders.pcap");
  RunResult r = runSflowdump({"-r", capture, "-A", "192.0.2.7,198.51.100.0/24", "-q", "-S"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  const std::string expected =
      "stats datagrams=6 kernel_drops=0 ring_drops=0 forwarded=0 send_errors=0 undecodable=0 "
      "untracked_datagrams=0 rejected=4\n"
      "stats rejected_sender=192.0.2.8 datagrams=2\n"
      "stats rejected_sender=2001:0db8:0000:0000:0000:0000:0000:0001 datagrams=1\n"
      "stats rejected_sender=2001:0db8:0001:0000:0000:0000:0000:0001 datagrams=1\n"
      "stats agent=";
  EXPECT_TRUE(contains(r.err, expected)) << r.err;

  // Without -A there is no rejected key and no sender line.
  r = runSflowdump({"-r", capture, "-q", "-S"});
  EXPECT_TRUE(contains(r.err, " untracked_datagrams=0\nstats agent=")) << r.err;
}

TEST(AcceptSenders, MalformedListIsAUsageError) {
  const std::string capture = writeTempFile(capturedSenders(), "senders.pcap");
  const std::string file = writeTempFile("192.0.2.7\n# next\n2001:db8::/129\n", "agents.txt");
  const std::pair<std::string, std::string> cases[] = {
      {"192.0.2.7,192.0.2.300", "-A: malformed entry \"192.0.2.300\"\n"},
      {"192.0.2.7,", "-A: malformed entry \"\"\n"},
      {"@" + file, "-A " + file + " line 3: malformed entry \"2001:db8::/129\"\n"},
  };
  for (const auto& [list, message] : cases) {
    RunResult r = runSflowdump({"-r", capture, "-A", list});
    EXPECT_EQ(r.exitCode, 1) << list;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
}

// Live: the list from a file, then a broken file on SIGHUP (reported, the
// old list kept), then a good one (in force). A refused datagram is sent
// once before an accepted probe from the same socket family: loopback
// keeps their order, so once the probe shows, the refused one was seen.
TEST(AcceptSenders, LiveListReadAgainOnSighup) {
  const std::string file = writeTempFile("127.0.0.2\n::1  # the IPv6 agent\n", "agents.txt");
  const int port = freeUdpPort();
  BackgroundRun run({"+4", "-p", std::to_string(port), "-A", "@" + file, "-S"});
  auto sendUntilShown = [&](const std::string& from, uint32_t sequence) {
    const std::vector<uint8_t> d = emptyDatagramOf(sequence);
    return eventually([&] {
      if (sequencesShown(run.currentOutput()).count(sequence)) return true;
      sendUdpFrom(from, port, d);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sequencesShown(run.currentOutput()).count(sequence) > 0;
    });
  };
  ASSERT_TRUE(sendUntilShown("127.0.0.2", 1));
  ASSERT_TRUE(sendUntilShown("::1", 2));
  sendUdpFrom("127.0.0.3", port, emptyDatagramOf(3));
  ASSERT_TRUE(sendUntilShown("127.0.0.2", 4));
  // The refusal shows in the statistics while the worker runs.
  run.signal(SIGUSR1);
  EXPECT_TRUE(eventually([&] {
    return contains(run.currentErrors(), " rejected=1\nstats rejected_sender=127.0.0.3 datagrams=1\n");
  })) << run.currentErrors();

  overwrite(file, "127.0.0.3\nnot-an-address\n");
  run.signal(SIGHUP);
  const std::string report =
      "-A " + file + " line 2: malformed entry \"not-an-address\"; the previous accept list stays in force\n";
  ASSERT_TRUE(eventually([&] { return contains(run.currentErrors(), report); })) << run.currentErrors();
  sendUdpFrom("127.0.0.3", port, emptyDatagramOf(5));
  ASSERT_TRUE(sendUntilShown("127.0.0.2", 6));

  overwrite(file, "127.0.0.3\n");
  run.signal(SIGHUP);
  ASSERT_TRUE(sendUntilShown("127.0.0.3", 7));
  sendUdpFrom("127.0.0.2", port, emptyDatagramOf(8));
  ASSERT_TRUE(sendUntilShown("127.0.0.3", 9));

  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0);
  const std::set<uint32_t> shown = sequencesShown(r.out);
  EXPECT_EQ(shown, (std::set<uint32_t>{1, 2, 4, 6, 7, 9}));
  // The statistics at the exit: 127.0.0.3 was refused for 3 and 5, and
  // for the tries of 7 sent before the new list was read; 127.0.0.2 once,
  // for 8.
  const size_t last = r.err.rfind("stats datagrams=");
  ASSERT_NE(last, std::string::npos) << r.err;
  const std::string atExit = r.err.substr(last);
  const std::string key = "stats rejected_sender=127.0.0.3 datagrams=";
  const size_t at = atExit.find(key);
  ASSERT_NE(at, std::string::npos) << atExit;
  const unsigned long refused = std::stoul(atExit.substr(at + key.size()));
  EXPECT_GE(refused, 2u);
  EXPECT_TRUE(contains(atExit, " rejected=" + std::to_string(refused + 1) + "\n" + key + std::to_string(refused) +
                                   "\nstats rejected_sender=127.0.0.2 datagrams=1\n"))
      << atExit;
}

// An output option after -f decodes what is forwarded; -f alone or last
// only forwards. A refused sender is neither forwarded nor decoded.
TEST(ForwardAndDecode, OutputOptionAfterTheTargetDecodesToo) {
  struct Case {
    std::vector<std::string> options;  // "T" is the target
    bool decodes;
  };
  for (const Case& c : {Case{{"-f", "T", "-l"}, true}, Case{{"-f", "T"}, false}, Case{{"-l", "-f", "T"}, false},
                        Case{{"-A", "127.0.0.2", "-f", "T", "-l"}, true}}) {
    const std::string trace = std::accumulate(c.options.begin(), c.options.end(), std::string(),
                                              [](std::string a, const std::string& b) { return a + b + " "; });
    SCOPED_TRACE(trace);
    UdpReceiver target;
    const int port = freeUdpPort();
    std::vector<std::string> args = {"-p", std::to_string(port)};
    for (const std::string& o : c.options) args.push_back(o == "T" ? "127.0.0.1/" + std::to_string(target.port()) : o);
    BackgroundRun run(args);
    const Xdr first = taggedDatagram(1, 1);
    ASSERT_TRUE(eventually([&] {
      sendUdpFrom("127.0.0.2", port, first.data());
      return target.receive(std::chrono::milliseconds(100)) == first.data();
    }));
    const Xdr refused = taggedDatagram(3, 3), last = taggedDatagram(8, 8);
    const bool refuses = c.options[0] == "-A";
    if (refuses) sendUdpFrom("127.0.0.3", port, refused.data());
    sendUdpFrom("127.0.0.2", port, last.data());
    // Copies of the first may still be on their way; then the last.
    std::vector<uint8_t> got;
    while (!(got = target.receive()).empty() && got != last.data()) ASSERT_EQ(got, first.data());
    EXPECT_EQ(got, last.data());
    if (c.decodes) {
      EXPECT_TRUE(eventually([&] { return contains(run.currentOutput(), flowLineOf(8)); }));
    }
    RunResult r = run.stop();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    if (c.decodes) {
      EXPECT_TRUE(contains(r.out, flowLineOf(1)));
      EXPECT_FALSE(contains(r.out, flowLineOf(3)));
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The UDP payloads of a classic pcap file of Ethernet + IPv4 + UDP frames
// (host byte order, as the bundled captures are), in file order.
std::vector<std::vector<uint8_t>> udpPayloads(const std::string& file) {
  std::vector<std::vector<uint8_t>> payloads;
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  auto be16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(file[at]) << 8 | static_cast<uint8_t>(file[at + 1]));
  };
  EXPECT_EQ(u32(0), 0xA1B2C3D4u);
  EXPECT_EQ(u32(20), 1u);  // Ethernet
  for (size_t at = 24; at + 16 <= file.size();) {
    const uint32_t captured = u32(at + 8);
    const size_t frame = at + 16;
    EXPECT_EQ(be16(frame + 12), 0x0800);
    const size_t ip = frame + 14;
    const size_t udp = ip + (static_cast<uint8_t>(file[ip]) & 0x0F) * 4u;
    const size_t length = be16(udp + 4) - 8u;
    payloads.emplace_back(file.begin() + static_cast<long>(udp + 8), file.begin() + static_cast<long>(udp + 8 + length));
    at = frame + captured;
  }
  return payloads;
}

// Receives until `count` datagrams have come or none comes for 5 s; with
// the time each arrived.
std::vector<std::pair<std::vector<uint8_t>, Clock::time_point>> receiveAll(UdpReceiver& target, size_t count) {
  std::vector<std::pair<std::vector<uint8_t>, Clock::time_point>> got;
  while (got.size() < count) {
    std::vector<uint8_t> d = target.receive();
    if (d.empty()) break;
    got.emplace_back(std::move(d), Clock::now());
  }
  return got;
}

TEST(Replay, CaptureAtOnceArrivesWholeAndInOrder) {
  const std::vector<std::vector<uint8_t>> expected = udpPayloads(readFile(kOvsCapture));
  ASSERT_EQ(expected.size(), 37u);
  const RunResult decoded = runSflowdump({"-r", kOvsCapture, "-l"});
  for (bool decodes : {false, true}) {
    SCOPED_TRACE(decodes ? "-l after -f" : "-f last");
    UdpReceiver target;
    std::vector<std::string> args = {"-r", kOvsCapture, "-f", "127.0.0.1/" + std::to_string(target.port()), "-F", "0"};
    if (decodes) args.push_back("-l");
    BackgroundRun run(args);
    auto got = receiveAll(target, expected.size());
    RunResult r = run.wait();
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(target.receive(std::chrono::milliseconds(200)).empty());  // and nothing more
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, expected[i]) << "datagram " << i;
    // Decoded as the capture read alone is; forwarded alone, not at all.
    EXPECT_EQ(r.out, decodes ? decoded.out : "");
  }
}

// Five datagrams captured 0.25 s apart: replayed at the capture's pace
// they span about a second, four times as fast about a quarter of it.
TEST(Replay, PaceFollowsTheCaptureTimes) {
  PcapWriter pcap;
  for (uint32_t i = 0; i < 5; ++i)
    pcap.record(ethernetIPv4Udp(emptyDatagramOf(i + 1)), 1700000000 + i / 4, {}, (i % 4) * 250000);
  const std::string capture = writeTempFile(pcap.str(), "paced.pcap");
  // When each datagram arrived, in seconds after the first.
  auto arrivals = [&](std::vector<std::string> extra) {
    UdpReceiver target;
    std::vector<std::string> args = {"-r", capture, "-f", "127.0.0.1/" + std::to_string(target.port())};
    args.insert(args.end(), extra.begin(), extra.end());
    BackgroundRun run(args);
    auto got = receiveAll(target, 5);
    EXPECT_EQ(run.wait().exitCode, 0);
    EXPECT_EQ(got.size(), 5u);
    std::vector<double> offsets;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, emptyDatagramOf(static_cast<uint32_t>(i + 1)));
      offsets.push_back(std::chrono::duration<double>(got[i].second - got.front().second).count());
    }
    return offsets;
  };
  // Captured 0.25 s apart: each sent no earlier than its time in the
  // capture (less a little for the first send's own delay), and not long
  // after it.
  const std::vector<double> paced = arrivals({});
  for (size_t i = 0; i < paced.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i + 1));
    EXPECT_GE(paced[i], 0.25 * static_cast<double>(i) - 0.1);
    EXPECT_LE(paced[i], 0.25 * static_cast<double>(i) + 1.5);
  }
  const std::vector<double> faster = arrivals({"-F", "4"});
  ASSERT_EQ(faster.size(), 5u);
  ASSERT_EQ(paced.size(), 5u);
  EXPECT_GE(faster.back(), 0.2);
  EXPECT_LT(faster.back(), paced.back() / 2);
}

// -q writes nothing to standard output, and its errors and exit codes are
// those of the text dump.
TEST(Quiet, SameErrorsAndExitCodesAsTheTextDump) {
  const std::string ovs = readFile(kOvsCapture);
  // The first record cut inside its frame.
  const std::string truncated = writeTempFile(ovs.substr(0, 24 + 16 + 20), "truncated.pcap");
  const std::string badMagic = writeTempFile(PcapWriter(PcapOptions{.magic = 0x12345678}).str(), "magic.pcap");
  struct Case {
    std::string file;
    int exitCode;
  };
  for (const Case& c : {Case{kOvsCapture, 0}, Case{truncated, exitCode(-34)}, Case{badMagic, exitCode(-31)},
                        Case{"/nonexistent/capture.pcap", exitCode(-1)}}) {
    RunResult text = runSflowdump({"-r", c.file});
    RunResult quiet = runSflowdump({"-r", c.file, "-q"});
    EXPECT_EQ(text.exitCode, c.exitCode) << c.file;
    EXPECT_EQ(quiet.exitCode, c.exitCode) << c.file;
    EXPECT_EQ(quiet.out, "") << c.file;
    EXPECT_EQ(quiet.err, text.err) << c.file;
  }
  // With -S the statistics still come: the capture's 37 datagrams.
  RunResult stats = runSflowdump({"-r", kOvsCapture, "-q", "-S"});
  EXPECT_EQ(stats.out, "");
  EXPECT_TRUE(contains(stats.err, "stats datagrams=37 ")) << stats.err;
}

}  // namespace
