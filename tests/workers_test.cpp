// Several receive workers on one port: each agent's datagrams reach one
// worker whatever its source port, and a second collector cannot share
// the port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Sockets bound to one loopback address, each on a port of its own, that
// take turns sending to the collector.
class PortSpreadSender {
 public:
  PortSpreadSender(const std::string& source, int ports) {
    const bool ipv6 = source.find(':') != std::string::npos;
    for (int i = 0; i < ports; ++i) {
      sockaddr_storage from{};
      socklen_t length = bindable(source, ipv6, &from);
      int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), length), 0) << source;
      fds_.push_back(fd);
    }
    ipv6_ = ipv6;
  }
  ~PortSpreadSender() {
    for (int fd : fds_) close(fd);
  }
  void send(int port, const std::vector<uint8_t>& bytes) {
    sockaddr_storage to{};
    socklen_t length = bindable(ipv6_ ? "::1" : "127.0.0.1", ipv6_, &to, port);
    sendto(fds_[next_++ % fds_.size()], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
  }

 private:
  static socklen_t bindable(const std::string& address, bool ipv6, sockaddr_storage* a, int port = 0) {
    if (ipv6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(a);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
      in6->sin6_port = htons(static_cast<uint16_t>(port));
      return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(a);
    in4->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
    in4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in);
  }

  std::vector<int> fds_;
  bool ipv6_ = false;
  size_t next_ = 0;
};

// The "stats agent=" lines of one agent.
std::vector<std::string> agentLines(const std::string& err, const std::string& agent) {
  std::vector<std::string> lines;
  const std::string prefix = "stats agent=" + agent + " ";
  for (size_t at = 0; (at = err.find(prefix, at)) != std::string::npos; ++at)
    lines.push_back(err.substr(at, err.find('\n', at) - at));
  return lines;
}

// Waits until the collector decodes the probe of agent 10.9.9.9: every
// worker's sockets are bound by then.
bool collectorReady(BackgroundRun& run, int port) {
  const std::vector<uint8_t> probe = datagram(DatagramHeader{5, {10, 9, 9, 9}, 0, 1, 1}, {}).data();
  return eventually([&] {
    sendUdp(port, probe);
    return run.currentOutput().find("agent 10.9.9.9") != std::string::npos;
  });
}

// Four workers, agents that each send from 16 source ports (three from
// their own IPv4 loopback address, one from ::1), some skipping sequence
// numbers: each agent has one statistics line, its loss counted exactly.
TEST(Workers, EachAgentReachesOneWorkerWhateverItsSourcePort) {
  struct Agent {
    std::string source;
    uint8_t last;  // agent 10.0.0.last
    uint32_t firstSkipped, skipped;
  };
  const Agent agents[] = {
      {"127.0.0.1", 1, 0, 0},
      {"127.0.0.2", 2, 100, 7},
      {"127.0.0.3", 3, 50, 1},
      {"::1", 6, 0, 0},
  };
  const uint32_t kSequences = 240;
  int port = freeUdpPort();
  BackgroundRun run({"+4", "-p", std::to_string(port), "-w", "4", "-S"});
  ASSERT_TRUE(collectorReady(run, port));
  std::vector<std::unique_ptr<PortSpreadSender>> senders;
  for (const Agent& a : agents) senders.push_back(std::make_unique<PortSpreadSender>(a.source, 16));
  for (uint32_t sequence = 1; sequence <= kSequences; ++sequence) {
    for (size_t i = 0; i < std::size(agents); ++i) {
      const Agent& a = agents[i];
      if (sequence >= a.firstSkipped && sequence < a.firstSkipped + a.skipped) continue;
      senders[i]->send(port, datagram(DatagramHeader{5, {10, 0, 0, a.last}, 0, sequence, 1000 + sequence}, {}).data());
    }
    if (sequence % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // within the socket buffers
  }
  // The last datagram of each agent decoded: everything before it was too.
  ASSERT_TRUE(eventually([&] {
    std::string out = run.currentOutput();
    size_t seen = 0;
    for (size_t at = 0; (at = out.find("packetSequenceNo " + std::to_string(kSequences) + "\n", at)) != std::string::npos; ++at)
      ++seen;
    return seen == std::size(agents);
  }));
  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find(" kernel_drops=0 ring_drops=0 "), std::string::npos) << r.err;
  for (const Agent& a : agents) {
    const std::string agent = "10.0.0." + std::to_string(a.last);
    SCOPED_TRACE(agent);
    const uint32_t received = kSequences - a.skipped;
    std::vector<std::string> lines = agentLines(r.err, agent);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // 28 bytes each: seven words of header, no sample.
    EXPECT_EQ(lines[0].rfind("stats agent=" + agent + " sub_agent=0 datagrams=" + std::to_string(received) +
                                 " samples=0 bytes=" + std::to_string(28 * received) +
                                 " decode_errors=0 lost_datagrams=" + std::to_string(a.skipped) +
                                 " duplicates=0 resets=0 ",
                             0),
              0u)
        << lines[0];
  }
}

// Every worker forwards to the target of the command line: its statistics
// are one line, the workers' sends summed.
TEST(Workers, ATargetHasOneStatisticsLine) {
  UdpReceiver target;
  int port = freeUdpPort();
  const std::string targetText = "127.0.0.1/" + std::to_string(target.port());
  BackgroundRun run({"-p", std::to_string(port), "-w", "3", "-f", targetText, "-S"});
  const std::vector<uint8_t> bytes = datagram(DatagramHeader{5, {10, 0, 0, 2}, 0, 1, 1}, {}).data();
  // Every datagram forwarded is counted here, the probes too.
  size_t received = 0;
  ASSERT_TRUE(eventually([&] {
    sendUdpFrom("127.0.0.1", port, bytes);
    return !target.receive(std::chrono::milliseconds(50)).empty();
  }));
  ++received;
  // Six senders: with three workers, more than one of them forwards.
  for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
    for (int i = 0; i < 20; ++i) sendUdpFrom(source, port, bytes);
  while (!target.receive(std::chrono::milliseconds(500)).empty()) ++received;
  RunResult r = run.stop();
  EXPECT_EQ(r.exitCode, 0);
  size_t lines = 0;
  for (size_t at = 0; (at = r.err.find("stats target=" + targetText + " ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << r.err;
  EXPECT_NE(r.err.find("stats target=" + targetText + " sent=" + std::to_string(received) + " dropped=0 errors=0\n"),
            std::string::npos)
      << "received " << received << "\n" << r.err;
}

// A collector holding the port as one socket or as a group of workers
// refuses a second one of either kind, as a single socket's bind is refused.
TEST(Workers, ASecondCollectorOnThePortIsRefused) {
  struct Case {
    std::vector<std::string> first, second;
    std::string family;
  };
  const Case cases[] = {
      {{"-w", "2"}, {"-w", "2"}, "v4"},
      {{"-w", "2"}, {"-w", "1"}, "v4"},
      {{"-w", "1"}, {"-w", "4"}, "v4"},
      {{"+4", "-w", "2"}, {"-6", "-w", "2"}, "v6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first) + " then " + testing::PrintToString(c.second));
    int port = freeUdpPort();
    std::vector<std::string> first = {"-p", std::to_string(port)};
    first.insert(first.end(), c.first.begin(), c.first.end());
    BackgroundRun holder(first);
    ASSERT_TRUE(collectorReady(holder, port));
    std::vector<std::string> second = {"-p", std::to_string(port)};
    second.insert(second.end(), c.second.begin(), c.second.end());
    RunResult r = runSflowdump(second, "", std::chrono::seconds(5));
    EXPECT_EQ(r.err, c.family + " bind() failed, port = " + std::to_string(port) +
                         " : Address already in use\nunable to open UDP read socket\n");
    EXPECT_EQ(r.exitCode, exitCode(-7));
    EXPECT_TRUE(holder.running());
  }
}

}  // namespace
