// -P across a veth pair between two network namespaces that the test
// makes: the agents (addresses on the first namespace's loopback) and
// sflowdump on one side, the targets on the other. What arrives is read
// twice: by the targets' UDP sockets (which also drop any datagram whose
// checksum is wrong) and by tcpdump -vv on the receiving interface, which
// verifies the IP and UDP checksums of each packet itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kit/harness.h"
#include "kit/netns.h"
#include "kit/packets.h"
#include "kit/pcap.h"
#include "kit/peers.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Endpoint {
  bool ipv6;
  std::string address;
  uint16_t port;
};

sockaddr_storage socketAddress(const Endpoint& e, socklen_t* length) {
  sockaddr_storage s{};
  if (e.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, e.address.c_str(), &in6.sin6_addr);
    in6.sin6_port = htons(e.port);
    *length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(s);
    in4.sin_family = AF_INET;
    inet_pton(AF_INET, e.address.c_str(), &in4.sin_addr);
    in4.sin_port = htons(e.port);
    *length = sizeof in4;
  }
  return s;
}

Endpoint endpointOf(const sockaddr_storage& s) {
  char text[INET6_ADDRSTRLEN] = "";
  if (s.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {true, text, ntohs(in6.sin6_port)};
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(s);
  inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
  return {false, text, ntohs(in4.sin_port)};
}

// A UDP socket of the namespace bound to the endpoint (-1 on failure).
int boundSocket(const NetworkNamespace& ns, const Endpoint& e) {
  int fd = ns.socket(e.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  socklen_t length = 0;
  sockaddr_storage a = socketAddress(e, &length);
  int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The next datagram and its source, or an empty one after `timeoutMs`.
std::pair<Bytes, Endpoint> receiveFrom(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return {};
  Bytes buffer(65536);
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return {};
  buffer.resize(static_cast<size_t>(n));
  return {buffer, endpointOf(from)};
}

// The two namespaces and the veth pair between them. The agents'
// addresses are on the first namespace's loopback, inside the veth's
// subnets, so that the targets' side takes them as on-link.
struct Topology {
  NetworkNamespace agents{"agents"};
  NetworkNamespace targets{"targets"};
  bool ready = false;

  Topology() { ready = agents.created() && targets.created() && build(); }

  bool build() {
    // Addresses usable at once: no duplicate address detection.
    for (const NetworkNamespace* ns : {&agents, &targets})
      if (!runQuietly("ip netns exec " + ns->name() +
                      " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0"))
        return false;
    if (!runQuietly("ip link add va netns " + agents.name() + " type veth peer name vb netns " + targets.name()))
      return false;
    const char* agentSide[] = {"link set lo up", "link set va up", "addr add 192.0.2.1/24 dev va",
                               "addr add 2001:db8::1/64 dev va nodad", "addr add 192.0.2.10/32 dev lo",
                               "addr add 192.0.2.11/32 dev lo", "addr add 2001:db8::10/128 dev lo nodad",
                               "addr add 2001:db8::11/128 dev lo nodad"};
    const char* targetSide[] = {"link set lo up", "link set vb up", "addr add 192.0.2.2/24 dev vb",
                                "addr add 192.0.2.3/24 dev vb", "addr add 2001:db8::2/64 dev vb nodad",
                                "addr add 2001:db8::3/64 dev vb nodad"};
    for (const char* c : agentSide)
      if (!agents.ip(c)) return false;
    for (const char* c : targetSide)
      if (!targets.ip(c)) return false;
    return true;
  }
};

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What a target received: each datagram's bytes and where it came from.
std::map<std::string, Endpoint> receiveAll(int fd, size_t expected) {
  std::map<std::string, Endpoint> got;
  const Bytes probe = {'p', 'r', 'o', 'b', 'e'};
  for (int quiet = 0; got.size() < expected && quiet < 30;) {
    auto [bytes, from] = receiveFrom(fd, 100);
    if (bytes.empty() && from.address.empty()) {
      ++quiet;
      continue;
    }
    if (bytes != probe) got[asText(bytes)] = from;
  }
  return got;
}

// The value of `key` in the statistics line of the target, or -1.
long long targetStat(const std::string& err, const std::string& target, const std::string& key) {
  std::smatch m;
  std::regex line("stats target=" + std::regex_replace(target, std::regex(R"([\[\]\.])"), R"(\$&)") +
                  " [^\n]*\\b" + key + "=([0-9]+)");
  return std::regex_search(err, m, line) ? std::stoll(m[1]) : -1;
}

long long processStat(const std::string& err, const std::string& key) {
  std::smatch line, m;
  if (!std::regex_search(err, line, std::regex("stats datagrams=[^\n]*"))) return -1;
  const std::string text = line.str();
  return std::regex_search(text, m, std::regex("\\b" + key + "=([0-9]+)")) ? std::stoll(m[1]) : -1;
}

// An agent's datagram: its number and the datagram's own number first, so
// that every datagram of the run differs, then a pattern; cut to `length`.
Bytes agentDatagram(size_t agent, size_t number, size_t length) {
  Bytes d(length);
  for (size_t k = 0; k < length; ++k) d[k] = static_cast<uint8_t>(agent * 37 + number * 11 + k);
  if (length > 0) d[0] = static_cast<uint8_t>(agent);
  if (length > 1) d[1] = static_cast<uint8_t>(number);
  return d;
}

// Lengths of each agent's datagrams on a 1500-byte MTU: the largest that
// fit one packet with the family's headers (1472 and 1452 bytes), and two
// that do not and so go unspoofed.
size_t largestInOnePacket(bool ipv6) { return ipv6 ? 1452 : 1472; }
std::vector<size_t> lengthsFor(bool ipv6) {
  const size_t fit = largestInOnePacket(ipv6);
  return {1, 7, 1000, fit, fit + 1, 3000};
}

TEST(Replication, AgentsKeepTheirSourceAddressesAndPortsAcrossAVethPair) {
  if (!canMakeNamespaces()) GTEST_SKIP() << "needs root to make network namespaces and raw sockets";
  if (!havePeer("tcpdump")) GTEST_SKIP() << "tcpdump not installed";
  Topology net;
  if (!net.agents.created() || !net.targets.created()) GTEST_SKIP() << "network namespaces cannot be made here";
  ASSERT_TRUE(net.ready) << "the veth pair and its addresses could not be set up";

  // Ports no dissector of tcpdump claims, so that it prints plain UDP.
  const Endpoint agents[] = {{false, "192.0.2.10", 45010}, {false, "192.0.2.11", 45011},
                             {true, "2001:db8::10", 45012}, {true, "2001:db8::11", 45013}};
  const Endpoint targets[] = {{false, "192.0.2.2", 47001}, {false, "192.0.2.3", 47002},
                              {true, "2001:db8::2", 47003}, {true, "2001:db8::3", 47004}};
  const std::string targetText[] = {"192.0.2.2/47001", "192.0.2.3/47002", "[2001:db8::2]/47003",
                                    "[2001:db8::3]/47004"};
  int agentSockets[4], targetSockets[4];
  for (int i = 0; i < 4; ++i) {
    agentSockets[i] = boundSocket(net.agents, agents[i]);
    targetSockets[i] = boundSocket(net.targets, targets[i]);
    ASSERT_GE(agentSockets[i], 0);
    ASSERT_GE(targetSockets[i], 0);
  }
  std::vector<std::string> command = {"ip", "netns", "exec", net.agents.name(), SFLOWDUMP_BINARY, "-p", "6343", "+4",
                                      "-P", "-S"};
  for (const std::string& t : targetText) command.insert(command.end(), {"-f", t});
  BackgroundRun run(BackgroundRun::Command{command});

  auto sendFrom = [&](int agent, const Bytes& d) {
    socklen_t length = 0;
    sockaddr_storage to = socketAddress({agents[agent].ipv6, agents[agent].ipv6 ? "2001:db8::1" : "192.0.2.1", 6343},
                                        &length);
    return sendto(agentSockets[agent], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
  };
  // Probes until sflowdump listens, then whatever is still on its way.
  const Bytes probe = {'p', 'r', 'o', 'b', 'e'};
  ASSERT_TRUE(eventually([&] {
    sendFrom(0, probe);
    return !receiveFrom(targetSockets[0], 100).first.empty();
  }, std::chrono::seconds(20)));
  for (int t = 0; t < 4; ++t)
    for (int quiet = 0; quiet < 3;) quiet = receiveFrom(targetSockets[t], 100).first.empty() ? quiet + 1 : 0;

  // From here on, tcpdump on the targets' interface takes every packet
  // with an agent's source address: four datagrams of each agent keep
  // their source, to two targets each.
  const int spoofedPackets = 4 * 4 * 2;
  PeerProcess tcpdump({"timeout", "30", "ip", "netns", "exec", net.targets.name(), "tcpdump", "-i", "vb", "-nn", "-vv",
                       "-l", "-c", std::to_string(spoofedPackets),
                       "udp and (src host 192.0.2.10 or src host 192.0.2.11 or src host 2001:db8::10 or "
                       "src host 2001:db8::11)"});
  ASSERT_TRUE(eventually([&] { return tcpdump.currentError().find("listening on vb") != std::string::npos; },
                         std::chrono::seconds(10)))
      << tcpdump.currentError();

  std::map<std::string, int> sent;  // datagram -> agent
  for (int a = 0; a < 4; ++a) {
    const std::vector<size_t> lengths = lengthsFor(agents[a].ipv6);
    for (size_t i = 0; i < lengths.size(); ++i) {
      Bytes d = agentDatagram(static_cast<size_t>(a), i, lengths[i]);
      ASSERT_EQ(sendFrom(a, d), static_cast<ssize_t>(d.size()));
      sent[asText(d)] = a;
    }
  }
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(targetText[t]);
    std::map<std::string, Endpoint> got = receiveAll(targetSockets[t], sent.size());
    EXPECT_EQ(got.size(), sent.size());
    for (const auto& [bytes, agent] : sent) {
      if (got.count(bytes) == 0) {
        ADD_FAILURE() << "missing: agent " << agent << ", " << bytes.size() << " bytes";
        continue;
      }
      const Endpoint& from = got[bytes];
      const bool keepsSource = agents[agent].ipv6 == targets[t].ipv6 && bytes.size() <= largestInOnePacket(targets[t].ipv6);
      if (keepsSource) {
        EXPECT_EQ(from.address, agents[agent].address) << bytes.size();
        EXPECT_EQ(from.port, agents[agent].port) << bytes.size();
      } else {
        // From sflowdump's own address on the veth.
        EXPECT_EQ(from.address, targets[t].ipv6 ? "2001:db8::1" : "192.0.2.1") << bytes.size();
      }
    }
  }
  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // Each of those packets once, both checksums right: tcpdump flags a
  // wrong IPv4 header checksum ("bad cksum") and a wrong UDP checksum
  // ("bad udp cksum"), and says "udp sum ok" of a right one.
  PeerResult seen = tcpdump.wait(std::chrono::seconds(10));
  EXPECT_EQ(seen.exitCode, 0) << seen.err;
  auto occurrences = [&](const std::string& word) {
    size_t n = 0;
    for (size_t at = seen.out.find(word); at != std::string::npos; at = seen.out.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences("[udp sum ok]"), static_cast<size_t>(spoofedPackets)) << seen.out;
  EXPECT_EQ(occurrences("bad"), 0u) << seen.out;
  for (const Endpoint& a : agents) {
    const std::string source = a.address + "." + std::to_string(a.port) + " > ";
    EXPECT_EQ(occurrences(source), 4u * 2u) << source << "\n" << seen.out;
  }

  // The probes were agent 0's (IPv4): what the statistics count beside
  // the datagrams above.
  const long long datagrams = processStat(r.err, "datagrams");
  const long long probes = datagrams - static_cast<long long>(sent.size());
  ASSERT_GE(probes, 1) << r.err;
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(targetText[t]);
    // The other family's 12 datagrams (and the probes, for the IPv6
    // targets) and the 2 of each of the own family's agents that were too large.
    const long long unspoofed = 12 + 4 + (targets[t].ipv6 ? probes : 0);
    EXPECT_EQ(targetStat(r.err, targetText[t], "sent"), datagrams) << r.err;
    EXPECT_EQ(targetStat(r.err, targetText[t], "dropped"), 0);
    EXPECT_EQ(targetStat(r.err, targetText[t], "errors"), 0);
    EXPECT_EQ(targetStat(r.err, targetText[t], "unspoofed"), unspoofed) << r.err;
  }
  for (int fd : agentSockets) close(fd);
  for (int fd : targetSockets) close(fd);
}

// Without CAP_NET_RAW, -P refuses to start instead of sending from this
// host's address.
// A capture replayed with -P: each datagram leaves with the source address
// and port of its frame in the capture (addresses this host does not have),
// IPv4 and IPv6. (The order of a replay is the loopback replay test's.)
TEST(Replication, ReplayedCaptureKeepsTheCapturedSenders) {
  if (!canMakeNamespaces()) GTEST_SKIP() << "needs root to make network namespaces and raw sockets";
  Topology net;
  if (!net.agents.created() || !net.targets.created()) GTEST_SKIP() << "network namespaces cannot be made here";
  ASSERT_TRUE(net.ready) << "the veth pair and its addresses could not be set up";

  const Endpoint senders[] = {{false, "192.0.2.77", 45077}, {true, "2001:db8::77", 45078}};
  const Endpoint targets[] = {{false, "192.0.2.2", 47011}, {true, "2001:db8::2", 47013}};
  int targetSockets[2];
  for (int i = 0; i < 2; ++i) {
    targetSockets[i] = boundSocket(net.targets, targets[i]);
    ASSERT_GE(targetSockets[i], 0);
  }
  // Five datagrams of each sender, alternating, a second apart in the
  // capture (sent at once with -F 0).
  PcapWriter capture;
  std::vector<Bytes> sent[2];
  const MacAddress mac{2, 0, 0, 0, 0, 1};
  for (uint32_t i = 0; i < 10; ++i) {
    const int s = static_cast<int>(i % 2);
    Bytes d = agentDatagram(static_cast<size_t>(s), i, 60);
    sent[s].push_back(d);
    const uint16_t udpLength = static_cast<uint16_t>(8 + d.size());
    Bytes frame;
    if (s == 0) {
      frame = ethernetIPv4Udp(d, {192, 0, 2, 77}, {192, 0, 2, 1}, senders[0].port, 6343);
    } else {
      IPv6Fields ip;
      ip.payloadLength = udpLength;
      ip.nextHeader = kIpProtocolUdp;
      ip.src = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};
      frame = packetBytes({ethernetHeader(mac, mac, kEtherTypeIPv6), ipv6Header(ip),
                           udpHeader(senders[1].port, 6343, udpLength), d});
    }
    capture.record(frame, 1000 + i);
  }
  // The neighbours on the veth found first (ARP, NDP), so that the
  // replay's first datagrams do not wait on them, then nothing pending.
  const Bytes probe = {'p', 'r', 'o', 'b', 'e'};
  for (int t = 0; t < 2; ++t) {
    int fd = boundSocket(net.agents, {targets[t].ipv6, targets[t].ipv6 ? "2001:db8::1" : "192.0.2.1", 0});
    ASSERT_GE(fd, 0);
    socklen_t length = 0;
    sockaddr_storage to = socketAddress(targets[t], &length);
    ASSERT_TRUE(eventually([&] {
      sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
      return !receiveFrom(targetSockets[t], 100).first.empty();
    }, std::chrono::seconds(10)));
    close(fd);
    while (!receiveFrom(targetSockets[t], 100).first.empty()) {
    }
  }
  const std::string path = writeTempFile(capture.str(), "replay.pcap");
  PeerProcess replay({"timeout", "30", "ip", "netns", "exec", net.agents.name(), SFLOWDUMP_BINARY, "-r", path, "-P",
                      "-F", "0", "-S", "-f", "192.0.2.2/47011", "-f", "[2001:db8::2]/47013"});
  PeerResult r = replay.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // Each target gets every datagram: its own family's from the captured
  // sender, the other family's from this host's address.
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(targets[t].address);
    std::map<std::string, Endpoint> got;
    for (int n = 0; n < 10; ++n) {
      auto [bytes, from] = receiveFrom(targetSockets[t], 2000);
      if (bytes.empty()) break;
      got[asText(bytes)] = from;
    }
    EXPECT_EQ(got.size(), 10u);
    for (int s = 0; s < 2; ++s) {
      for (const Bytes& d : sent[s]) {
        auto it = got.find(asText(d));
        if (it == got.end()) {
          ADD_FAILURE() << "sender " << s << " datagram " << static_cast<int>(d[1]) << " missing";
          continue;
        }
        const bool keepsSource = senders[s].ipv6 == targets[t].ipv6;
        EXPECT_EQ(it->second.address, keepsSource ? senders[s].address : targets[t].ipv6 ? "2001:db8::1" : "192.0.2.1");
        if (keepsSource) {
          EXPECT_EQ(it->second.port, senders[s].port);
        }
      }
    }
  }
  for (int fd : targetSockets) close(fd);
}

TEST(Replication, WithoutRawSocketsStartUpRefuses) {
  std::vector<std::string> command;
  if (geteuid() == 0) command = {"setpriv", "--bounding-set=-net_raw", "--inh-caps=-net_raw"};
  command.push_back(SFLOWDUMP_BINARY);
  for (const char* a : {"-p", "1", "-P", "-f", "127.0.0.1/9"}) command.push_back(a);
  BackgroundRun run(BackgroundRun::Command{command});
  RunResult r = run.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.err,
            "-P: no raw socket (for 127.0.0.1/9): Operation not permitted; sending with the agents' addresses needs "
            "CAP_NET_RAW\n");
  EXPECT_EQ(r.exitCode, exitCode(-37));
}

// A loopback target that counts what arrives, in a thread of its own: the
// probes, and the datagrams numbered in their first four bytes and
// whether they came in order.
class CountingTarget {
 public:
  // On a loopback port of this namespace.
  CountingTarget() : CountingTarget(loopbackSocket()) {}
  // On a bound socket, which it takes.
  explicit CountingTarget(int fd) : fd_(fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    int big = 64 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    reader_ = std::thread([this] { read(); });
  }
  ~CountingTarget() {
    stop_ = true;
    reader_.join();
    close(fd_);
  }
  int port() const { return port_; }
  uint64_t probes() const { return probes_.load(); }
  uint64_t numbered() const { return numbered_.load(); }
  uint64_t outOfOrder() const { return outOfOrder_.load(); }

 private:
  void read() {
    uint8_t buffer[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n == 5 && buffer[0] == 'p') {
        probes_.fetch_add(1);
        continue;
      }
      if (n < 4) continue;
      const uint32_t number = static_cast<uint32_t>(buffer[0]) << 24 | static_cast<uint32_t>(buffer[1]) << 16 |
                              static_cast<uint32_t>(buffer[2]) << 8 | buffer[3];
      if (number != next_) outOfOrder_.fetch_add(1);
      next_ = number + 1;
      numbered_.fetch_add(1);
    }
  }

  static int loopbackSocket() {
    int port = 0;
    return bindUdpSocket(false, false, &port);
  }

  int fd_ = -1;
  int port_ = 0;
  uint32_t next_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> probes_{0}, numbered_{0}, outOfOrder_{0};
  std::thread reader_;
};

// Sends `count` numbered datagrams of 100 bytes to 127.0.0.1:port from the
// socket (this namespace's when -1) at `perSecond`, a batch each
// millisecond, paced against the clock.
void sendNumbered(int port, uint32_t count, uint32_t perSecond, int fd = -1) {
  if (fd < 0) fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  const uint32_t perBatch = perSecond / 1000;
  const auto start = std::chrono::steady_clock::now();
  uint8_t d[100] = {};
  for (uint32_t number = 0; number < count; ++number) {
    if (number % perBatch == 0)
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000ull * number / perSecond));
    d[0] = static_cast<uint8_t>(number >> 24);
    d[1] = static_cast<uint8_t>(number >> 16);
    d[2] = static_cast<uint8_t>(number >> 8);
    d[3] = static_cast<uint8_t>(number);
    send(fd, d, sizeof d, 0);
  }
  close(fd);
}

size_t occurrencesIn(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The end of a run with a live target and another: every datagram that
// arrived was sent to the live one, and the other accounts for each of
// its own (sent, dropped by its full queue, or failed). Returns the
// other's dropped and errors.
std::pair<long long, long long> expectEveryDatagramAccountedFor(const std::string& err, const std::string& liveText,
                                                                const std::string& otherText, long long datagrams) {
  EXPECT_EQ(processStat(err, "datagrams"), datagrams) << err;
  EXPECT_EQ(targetStat(err, liveText, "sent"), datagrams) << err;
  EXPECT_EQ(targetStat(err, liveText, "dropped"), 0) << err;
  EXPECT_EQ(targetStat(err, liveText, "errors"), 0) << err;
  const long long sent = targetStat(err, otherText, "sent");
  const long long dropped = targetStat(err, otherText, "dropped");
  const long long errors = targetStat(err, otherText, "errors");
  EXPECT_EQ(sent + dropped + errors, datagrams) << err;
  return {dropped, errors};
}

// Beside a live target, one that cannot take the datagrams: closed (no
// listener: each send may meet the ICMP port unreachable of an earlier
// one, ECONNREFUSED) or never reading (its socket buffer full after a few
// datagrams).
enum class OtherTarget { closed, neverReads };

class BesideALiveTarget : public ::testing::TestWithParam<OtherTarget> {};

// At 100 000 datagrams/s the live target receives every datagram, in
// order, and the other accounts for every one of its own on its
// statistics line: sent, dropped by its full queue, or failed.
TEST_P(BesideALiveTarget, TheLiveTargetReceivesEveryDatagram) {
  constexpr uint32_t kDatagrams = 200000;
  constexpr uint32_t kPerSecond = 100000;
  CountingTarget live;
  int otherPort = 0;
  int other = bindUdpSocket(false, false, &otherPort);
  if (GetParam() == OtherTarget::closed) {
    close(other);
    other = -1;
  } else {
    int smallest = 1;
    setsockopt(other, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  }
  const std::string liveText = "127.0.0.1/" + std::to_string(live.port());
  const std::string otherText = "127.0.0.1/" + std::to_string(otherPort);
  const int port = freeUdpPort();
  const auto start = std::chrono::steady_clock::now();
  // A receive buffer deep enough that a slow build (the sanitizers) on a
  // busy machine loses nothing before the forwarding is reached.
  BackgroundRun run({"-p", std::to_string(port), "-S", "-B", "256m", "-f", liveText, "-f", otherText});

  // Probes until sflowdump forwards; those sent before it listened are
  // lost, the others each count as a datagram.
  const std::vector<uint8_t> probe = {'p', 'r', 'o', 'b', 'e'};
  ASSERT_TRUE(eventually([&] {
    sendUdp(port, probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return live.probes() > 0;
  }, std::chrono::seconds(20)));

  sendNumbered(port, kDatagrams, kPerSecond);
  EXPECT_TRUE(eventually([&] { return live.numbered() >= kDatagrams; }, std::chrono::seconds(60)))
      << live.numbered() << " of " << kDatagrams;
  RunResult r = run.stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (other >= 0) close(other);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(live.numbered(), kDatagrams);
  EXPECT_EQ(live.outOfOrder(), 0u);

  const long long datagrams = static_cast<long long>(kDatagrams + live.probes());
  const long long errors = expectEveryDatagramAccountedFor(r.err, liveText, otherText, datagrams).second;
  if (GetParam() == OtherTarget::closed) {
    EXPECT_GT(errors, 0) << r.err;
    // The first refusal may be of a probe (5 bytes) or of a numbered
    // datagram (100); it names the target.
    EXPECT_GE(occurrencesIn(r.err, "-f " + otherText + ": sendto returned -1 (expected 100): Connection refused\n") +
                  occurrencesIn(r.err, "-f " + otherText + ": sendto returned -1 (expected 5): Connection refused\n"),
              1u)
        << r.err;
  }
  // The failed sends told at most once a second (the first failure, then
  // a line for those held back once each second is over), and at the end
  // one line for the rest.
  EXPECT_LE(occurrencesIn(r.err, "sendto returned") +
                occurrencesIn(r.err, "more send errors for " + otherText + " in the last second\n"),
            static_cast<size_t>(seconds) + 2)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Replication, BesideALiveTarget,
                         ::testing::Values(OtherTarget::closed, OtherTarget::neverReads),
                         [](const ::testing::TestParamInfo<OtherTarget>& info) {
                           return info.param == OtherTarget::closed ? std::string("Closed")
                                                                    : std::string("NeverReads");
                         });

// A target behind a slow link (the veth shaped to 1 Mbit/s, with a queue
// long enough that the sends wait): its sender waits on every send, its
// queue fills and drops, for it alone; the live target beside it receives
// every datagram, and at the end the slow one's queue does not hold the
// run back (it has 2 s, then the rest is counted as dropped).
TEST(Replication, ASlowTargetDropsForItselfAlone) {
  constexpr uint32_t kDatagrams = 200000;
  constexpr uint32_t kPerSecond = 100000;
  if (!canMakeNamespaces()) GTEST_SKIP() << "needs root to make network namespaces";
  Topology net;
  if (!net.agents.created() || !net.targets.created()) GTEST_SKIP() << "network namespaces cannot be made here";
  ASSERT_TRUE(net.ready) << "the veth pair and its addresses could not be set up";
  ASSERT_TRUE(runQuietly("ip netns exec " + net.agents.name() +
                         " tc qdisc add dev va root tbf rate 1mbit burst 32kbit latency 10s"));

  const Endpoint liveEnd{false, "127.0.0.1", 47011}, slowEnd{false, "192.0.2.2", 47012};
  CountingTarget live(boundSocket(net.agents, liveEnd));
  CountingTarget slow(boundSocket(net.targets, slowEnd));
  const std::string liveText = "127.0.0.1/47011", slowText = "192.0.2.2/47012";
  BackgroundRun run(BackgroundRun::Command{{"ip", "netns", "exec", net.agents.name(), SFLOWDUMP_BINARY, "-p", "6343",
                                            "-S", "-f", liveText, "-f", slowText}});
  const int agent = net.agents.socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(agent, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(6343);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t probe[] = {'p', 'r', 'o', 'b', 'e'};
  ASSERT_TRUE(eventually([&] {
    sendto(agent, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return live.probes() > 0;
  }, std::chrono::seconds(20)));

  sendNumbered(6343, kDatagrams, kPerSecond, agent);
  EXPECT_TRUE(eventually([&] { return live.numbered() >= kDatagrams; }, std::chrono::seconds(60)))
      << live.numbered() << " of " << kDatagrams;
  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(live.numbered(), kDatagrams);
  EXPECT_EQ(live.outOfOrder(), 0u);
  EXPECT_GT(slow.numbered(), 0u);

  const long long datagrams = static_cast<long long>(kDatagrams + live.probes());
  EXPECT_GT(expectEveryDatagramAccountedFor(r.err, liveText, slowText, datagrams).first, 0) << r.err;
}

}  // namespace
