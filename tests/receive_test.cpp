// The receive loop on loopback sockets: IPv4, IPv6, both, bind failures,
// empty datagrams and forwarding to several targets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>
#include <string>

#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

const std::string kEnd = "endDatagram   =================================\n";

Xdr emptyDatagram(uint32_t sequence) { return datagram(DatagramHeader{.sequence = sequence}, {}); }

// The dump of emptyDatagram() as received from `source`.
std::string receivedText(const std::string& source, uint32_t sequence) {
  std::string s = datagramPrologue(28, 5, "10.0.0.1", 0, sequence, 1000, 0) + kEnd;
  s.replace(s.find("0.0.0.0"), 7, source);
  return s;
}

// Sends datagrams until the running collector has printed `lines` of them.
bool sendUntilSeen(BackgroundRun& run, int port, const Xdr& d, const std::string& expected, bool ipv6 = false) {
  return eventually([&] {
    if (maskClock(run.currentOutput()).find(expected) != std::string::npos) return true;
    sendUdp(port, d.data(), ipv6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return maskClock(run.currentOutput()).find(expected) != std::string::npos;
  });
}

// Sends the datagram to the collector until the target has received its
// forwarded copy (the collector may still be starting); returns that copy.
std::vector<uint8_t> sendUntilForwarded(int port, const Xdr& d, UdpReceiver& target) {
  std::vector<uint8_t> got;
  eventually([&] {
    sendUdp(port, d.data());
    got = target.receive(std::chrono::milliseconds(100));
    return !got.empty();
  });
  return got;
}

// A socket that occupies a UDP port, so that sflowdump cannot bind it.
struct PortBlocker {
  int fd;
  int port;
  explicit PortBlocker(bool ipv6) { fd = bindUdpSocket(ipv6, true, &port); }
  ~PortBlocker() { close(fd); }
};

TEST(Receive, IPv4DatagramIsDecodedWithItsSender) {
  int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port)});
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(7), receivedText("127.0.0.1", 7)));
  RunResult r = run.stop();
  EXPECT_EQ(r.err, "");
}

// -6 listens on an IPv6-only socket: a datagram to 127.0.0.1 is not
// received. It is sent between two IPv6 datagrams, once the first has been
// seen; loopback delivers in order, so had the socket taken it, it would
// show before the second.
TEST(Receive, IPv6OnlyShowsTheEightGroupSenderAndTakesNoIPv4) {
  int port = freeUdpPort(true);
  BackgroundRun run({"-6", "-p", std::to_string(port)});
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(8),
                            receivedText("0000:0000:0000:0000:0000:0000:0000:0001", 8), true));
  sendUdp(port, emptyDatagram(9).data());
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(10),
                            receivedText("0000:0000:0000:0000:0000:0000:0000:0001", 10), true));
  RunResult r = run.stop();
  EXPECT_EQ(maskClock(r.out).find("packetSequenceNo 9\n"), std::string::npos);
  EXPECT_EQ(maskClock(r.out).find("datagramSourceIP 127.0.0.1\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// +4 opens an IPv4 socket and an IPv6-only one on the same port: both
// bind, nothing is reported, and each receives its own family.
TEST(Receive, BothSocketsBindAndReceive) {
  int port = freeUdpPort();
  BackgroundRun run({"+4", "-p", std::to_string(port)});
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(1), receivedText("127.0.0.1", 1)));
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(2),
                            receivedText("0000:0000:0000:0000:0000:0000:0000:0001", 2), true));
  RunResult r = run.stop();
  EXPECT_EQ(r.err, "");
}

TEST(Receive, NoSocketMeansExitSeven) {
  PortBlocker v6(true);
  RunResult r = runSflowdump({"-6", "-p", std::to_string(v6.port)});
  EXPECT_EQ(r.err, "v6 bind() failed, port = " + std::to_string(v6.port) +
                       " : Address already in use\nunable to open UDP read socket\n");
  EXPECT_EQ(r.exitCode, exitCode(-7));

  PortBlocker v4(false);
  r = runSflowdump({"-p", std::to_string(v4.port)});
  EXPECT_EQ(r.err, "v4 bind() failed, port = " + std::to_string(v4.port) +
                       " : Address already in use\nunable to open UDP read socket\n");
  EXPECT_EQ(r.exitCode, exitCode(-7));
}

// An IPv6-only socket on a port the system picks: the IPv4 port of the
// same number stays free.
struct IPv6OnlyBlocker {
  int fd;
  int port;
  IPv6OnlyBlocker() {
    fd = socket(AF_INET6, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin6_port);
  }
  ~IPv6OnlyBlocker() { close(fd); }
};

// +4 runs with both sockets or not at all: either port taken is refused
// as the one socket of -4 or -6 is, with one worker or several.
TEST(Receive, BothSocketsOrNone) {
  for (const char* workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    IPv6OnlyBlocker v6;
    RunResult r = runSflowdump({"+4", "-w", workers, "-p", std::to_string(v6.port)}, "", std::chrono::seconds(5));
    EXPECT_EQ(r.err, "v6 bind() failed, port = " + std::to_string(v6.port) +
                         " : Address already in use\nunable to open UDP read socket\n");
    EXPECT_EQ(r.exitCode, exitCode(-7));

    PortBlocker v4(false);
    r = runSflowdump({"+4", "-w", workers, "-p", std::to_string(v4.port)}, "", std::chrono::seconds(5));
    EXPECT_EQ(r.err, "v4 bind() failed, port = " + std::to_string(v4.port) +
                         " : Address already in use\nunable to open UDP read socket\n");
    EXPECT_EQ(r.exitCode, exitCode(-7));
  }
}

TEST(Receive, EmptyDatagramIsReportedAndTheLoopGoesOn) {
  int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port)});
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(1), receivedText("127.0.0.1", 1)));
  sendUdp(port, {});
  ASSERT_TRUE(sendUntilSeen(run, port, emptyDatagram(2), receivedText("127.0.0.1", 2)));
  RunResult r = run.stop();
  EXPECT_NE(r.err.find("recvfrom() failed, empty datagram\n"), std::string::npos);
  EXPECT_EQ(maskClock(r.out).find("datagramSize 0"), std::string::npos);
}

// Receives on all local addresses and tells which address each datagram
// was sent to.
struct AnyAddressReceiver {
  int fd;
  int port;
  AnyAddressReceiver() {
    fd = bindUdpSocket(false, true, &port);
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    timeval timeout{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~AnyAddressReceiver() { close(fd); }
  // The bytes and the destination address, or empty after the timeout.
  std::pair<std::vector<uint8_t>, std::string> receive() {
    std::vector<uint8_t> buf(65536);
    char control[256];
    iovec iov{buf.data(), buf.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, 0);
    if (n < 0) return {};
    buf.resize(static_cast<size_t>(n));
    std::string destination;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
        destination = text;
      }
    }
    return {buf, destination};
  }
};

TEST(Receive, ForwardsToEveryTargetWithoutDecoding) {
  AnyAddressReceiver targets;
  int port = freeUdpPort();
  std::string p = std::to_string(targets.port);
  BackgroundRun run({"-p", std::to_string(port), "-f", "127.0.0.2/" + p, "-t", "-f", "127.0.0.1/" + p});
  Xdr d = emptyDatagram(5);
  d.u32(0xABCDEF01);  // any bytes: forwarding never looks at them
  std::pair<std::vector<uint8_t>, std::string> first;
  ASSERT_TRUE(eventually([&] {
    sendUdp(port, d.data());
    first = targets.receive();
    return !first.first.empty();
  }));
  auto second = targets.receive();
  EXPECT_EQ(first.first, d.data());
  EXPECT_EQ(second.first, d.data());
  // Each target has a sender of its own: either may be served first.
  std::set<std::string> destinations = {first.second, second.second};
  EXPECT_EQ(destinations, (std::set<std::string>{"127.0.0.1", "127.0.0.2"}));
  RunResult r = run.stop();
  EXPECT_EQ(r.out, "");  // -t before the last -f: forwarding mode, no pcap header
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

TEST(Receive, ForwardingThenTcpdumpModeWritesOnlyThePcapHeader) {
  UdpReceiver target;
  int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-f", "127.0.0.1/" + std::to_string(target.port()), "-t"});
  Xdr d = emptyDatagram(3);
  EXPECT_EQ(sendUntilForwarded(port, d, target), d.data());
  RunResult r = run.stop();
  const uint8_t header[] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0xff, 0xff, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(r.out, std::string(reinterpret_cast<const char*>(header), sizeof header));
}

}  // namespace

namespace {

// sflowdump started with at most 4 open files (one is left for the
// program loader): after the first file or socket it opens, no other can
// be created. (The leak checker of a sanitizer build needs descriptors of
// its own at exit, so it is off there.)
RunResult runWithoutFreeDescriptors(const std::vector<std::string>& args, const std::string& stdinData = "") {
  std::vector<std::string> shell = {"/bin/sh", "-c", "ulimit -n 4; export ASAN_OPTIONS=detect_leaks=0; exec \"$0\" \"$@\"", SFLOWDUMP_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  std::string in = stdinData.empty() ? "" : writeTempFile(stdinData, "stdin");
  std::string out = writeTempFile("", "out"), err = writeTempFile("", "err");
  pid_t pid = spawnWithFiles(shell, in, out, err);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

TEST(Receive, SocketCreationFailures) {
  // The forwarding target's socket takes the last descriptor.
  RunResult v6 = runWithoutFreeDescriptors({"-f", "127.0.0.1/9", "-6"});
  EXPECT_EQ(v6.err, "v6 socket() creation failed, Too many open files\n");
  EXPECT_EQ(v6.exitCode, exitCode(-6));

  RunResult v4 = runWithoutFreeDescriptors({"-f", "127.0.0.1/9"});
  EXPECT_EQ(v4.err, "v4 socket() creation failed, Too many open files\nunable to open UDP read socket\n");
  EXPECT_EQ(v4.exitCode, exitCode(-7));

  const unsigned char pcapHeader[] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0xff, 0xff, 0, 0, 147, 0, 0, 0};
  // The capture file takes the last descriptor.
  std::string capture = writeTempFile(std::string(reinterpret_cast<const char*>(pcapHeader), 24));
  RunResult netflow = runWithoutFreeDescriptors({"-r", capture, "-c", "127.0.0.1", "-d", "2055"});
  EXPECT_EQ(netflow.err, std::string(kPcapBanner) + "netflow output socket open failed\n");
  EXPECT_EQ(netflow.exitCode, exitCode(-4));
}

TEST(Receive, FailedForwardIsReportedAndTheNextTargetServed) {
  UdpReceiver target;
  int port = freeUdpPort();
  // A broadcast address without SO_BROADCAST: the send is refused.
  BackgroundRun run({"-p", std::to_string(port), "-f", "127.0.0.1/" + std::to_string(target.port()), "-f",
                     "255.255.255.255/9"});
  Xdr d = emptyDatagram(4);
  EXPECT_EQ(sendUntilForwarded(port, d, target), d.data());
  RunResult r = run.stop();
  // The line names the target that refused.
  EXPECT_NE(r.err.find("-f 255.255.255.255/9: sendto returned -1 (expected 28): Permission denied\n"),
            std::string::npos)
      << r.err;
}

TEST(Receive, CaptureFileThatIsADirectory) {
  RunResult r = runSflowdump({"-r", "/"});
  EXPECT_EQ(r.err, "unable to read pcap header from / : Is a directory\n");
  EXPECT_EQ(r.exitCode, exitCode(-30));
}

}  // namespace

namespace {

// SIGTERM and SIGINT end a live run cleanly: what was received is written
// whole (no partial line or pcap record) and the exit code is 0.
TEST(Receive, StopSignalsEndTheRunCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    for (const char* mode : {"-l", "-t"}) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(signal));
      int port = freeUdpPort();
      BackgroundRun run({"-p", std::to_string(port), mode});
      const std::vector<uint8_t> d = datagram({flowSample({}, {sampledHeaderRecord({.header = Bytes(60, 0)})})}).data();
      // Sent until the first datagram's output shows the socket is open.
      ASSERT_TRUE(eventually([&] {
        sendUdp(port, d);
        return run.currentOutput().size() > (std::string(mode) == "-t" ? 24u : 0u);
      }));
      for (int i = 0; i < 50; ++i) sendUdp(port, d);
      RunResult r = run.stop(signal);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.err, "");
      if (std::string(mode) == "-l") {
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.out.rfind("FLOW,", 0), 0u);
      } else {
        // Whole records after the 24-byte file header: each is 16 bytes and
        // the 60 bytes of the default sampled header.
        ASSERT_GE(r.out.size(), 24u + 76u);
        EXPECT_EQ((r.out.size() - 24) % 76, 0u);
      }
    }
  }
}

}  // namespace

namespace {

TEST(Receive, AnIPv6TargetGetsTheDatagramsUnchanged) {
  UdpReceiver target(true);
  int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-f", "[::1]/" + std::to_string(target.port())});
  Xdr d = emptyDatagram(7);
  EXPECT_EQ(sendUntilForwarded(port, d, target), d.data());
  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

// The statistics lines: on SIGUSR1 while running, and at the end with -S.
TEST(Receive, StatisticsOnSignalAndAtExit) {
  int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-l", "-S"});
  const Xdr first = datagram(DatagramHeader{5, {10, 0, 0, 9}, 0, 1, 1000}, {flowSample({.sequence = 1}, {})});
  ASSERT_TRUE(eventually([&] {
    sendUdp(port, first.data());
    return run.currentOutput().find("FLOW,") != std::string::npos;
  }));
  // One more datagram, two numbers on: one datagram and one sample lost.
  const Xdr third = datagram(DatagramHeader{5, {10, 0, 0, 9}, 0, 3, 3000}, {flowSample({.sequence = 3}, {})});
  sendUdp(port, third.data());
  ASSERT_TRUE(eventually([&] { return run.currentOutput().find("FLOW,", run.currentOutput().find("FLOW,") + 1) != std::string::npos; }));
  run.signal(SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0);
  // Datagrams sent before the socket opened are not received, so the first
  // may have arrived several times: only the line shapes and the loss are
  // checked.
  const std::string agentLine = "stats agent=10.0.0.9 sub_agent=0 datagrams=";
  size_t firstStats = r.err.find("stats datagrams=");
  ASSERT_NE(firstStats, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stats datagrams=", firstStats + 1), std::string::npos) << r.err;  // USR1, then the exit
  size_t agent = r.err.rfind(agentLine);
  ASSERT_NE(agent, std::string::npos) << r.err;
  std::string line = r.err.substr(agent, r.err.find('\n', agent) - agent);
  EXPECT_NE(line.find(" decode_errors=0 lost_datagrams=1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" resets=0 lost_samples=1"), std::string::npos) << line;
}

}  // namespace

namespace {

// The text dump of every datagram received, each as one block from its
// startDatagram line to its endDatagram line, clock masked, without the
// readiness probes of agent 10.9.9.9; empty when a block is broken.
std::multiset<std::string> datagramBlocks(const std::string& out, bool* whole) {
  std::multiset<std::string> blocks;
  *whole = true;
  const std::string start = "startDatagram =================================\n";
  const std::string end = "endDatagram   =================================\n";
  std::string text = maskClock(out);
  for (size_t at = 0; at < text.size();) {
    size_t close = text.find(end, at);
    if (text.compare(at, start.size(), start) != 0 || close == std::string::npos ||
        text.find(start, at + 1) < close) {
      *whole = false;
      return blocks;
    }
    std::string block = text.substr(at, close + end.size() - at);
    if (block.find("agent 10.9.9.9\n") == std::string::npos) blocks.insert(block);
    at = close + end.size();
  }
  return blocks;
}

// Several workers decode what one does, and the lines of each datagram
// stay together. The datagrams come from 16 source addresses, so that
// they are spread over the workers (which are chosen by address).
TEST(Receive, FourWorkersWriteWhatOneWrites) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint32_t i = 0; i < 400; ++i) {
    std::vector<Xdr> samples;
    for (uint32_t k = 0; k < 1 + i % 5; ++k)
      samples.push_back(flowSample({.sequence = i * 8 + k}, {sampledHeaderRecord({.header = Bytes(60 + k, 0)})}));
    datagrams.push_back(datagram(DatagramHeader{5, {10, 0, 1, static_cast<uint8_t>(i % 16)}, 0, i, 1000 + i}, samples).data());
  }
  const std::vector<uint8_t> probe = datagram(DatagramHeader{5, {10, 9, 9, 9}, 0, 1, 1}, {}).data();
  std::multiset<std::string> expected;
  for (const char* workers : {"1", "4"}) {
    SCOPED_TRACE(workers);
    int port = freeUdpPort();
    BackgroundRun run({"-p", std::to_string(port), "-w", workers});
    ASSERT_TRUE(eventually([&] {
      sendUdp(port, probe);
      return run.currentOutput().find("agent 10.9.9.9") != std::string::npos;
    }));
    std::vector<int> senders;
    for (int s = 0; s < 16; ++s) {
      senders.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + s);  // 127.0.0.2 on
      ASSERT_EQ(bind(senders.back(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    for (size_t i = 0; i < datagrams.size(); ++i) {
      sendto(senders[i % 16], datagrams[i].data(), datagrams[i].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // within the socket buffers
    }
    for (int s : senders) close(s);
    ASSERT_TRUE(eventually([&] {
      bool whole;
      return datagramBlocks(run.currentOutput(), &whole).size() == datagrams.size();
    }, std::chrono::seconds(30)));
    RunResult r = run.stop();
    EXPECT_EQ(r.exitCode, 0);
    bool whole = false;
    std::multiset<std::string> blocks = datagramBlocks(r.out, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(blocks.size(), datagrams.size());
    if (expected.empty()) {
      expected = blocks;
    } else {
      EXPECT_TRUE(blocks == expected);
    }
  }
}

}  // namespace
